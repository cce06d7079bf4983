#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace qxml {

namespace {

// One write() per text: O_APPEND makes each one land whole at the end of
// the file, whoever else writes to it. The file is opened per call so that
// a change of QXML_DEBUG_LOG (tests) takes effect at once; this costs
// nothing while logging is off, which is when speed matters.
void WriteText(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.empty()) return;
  const char* path = std::getenv("QXML_DEBUG_LOG");
  int fd = 2;
  bool own = false;
  if (path != nullptr && path[0] != '\0') {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    own = true;
  }
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    off += static_cast<size_t>(n);
  }
  if (own) close(fd);
}

}  // namespace

void OutputDebugStringW(std::u16string_view text) {
  const size_t nul = text.find(u'\0');
  if (nul != std::u16string_view::npos) text = text.substr(0, nul);
  WriteText(Utf16ToUtf8(text));
}

void OutputDebugStringA(std::string_view text) { WriteText(text); }

}  // namespace qxml
