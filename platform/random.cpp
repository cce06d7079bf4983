/*
 * Loops over getrandom, with got counting the bytes already stored so a retry continues behind
 * them; n of 0 succeeds at once.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace qxml {

bool RandomBytes(void* buf, size_t n) {
  auto* b = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(b + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace qxml
