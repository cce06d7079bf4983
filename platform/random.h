// Random bytes from the kernel's generator. Thread-safe.
#ifndef QXML_PLATFORM_RANDOM_H_
#define QXML_PLATFORM_RANDOM_H_

#include <cstddef>

namespace qxml {

// Fills buf with n random bytes, reading again after a short read or an
// interruption. False when the generator fails.
[[nodiscard]] bool RandomBytes(void* buf, size_t n);

}  // namespace qxml

#endif  // QXML_PLATFORM_RANDOM_H_
