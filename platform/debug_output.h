// Debugger output: OutputDebugStringW / OutputDebugStringA. There is no
// debugger channel here, so the text goes to the file named by the
// environment variable QXML_DEBUG_LOG (opened for appending, created with
// mode 0600 when missing), else to stderr.
//
// Each call is one write() of the whole text, so the lines of several
// threads and processes never interleave; callers that want a line pass the
// text together with its line break. The text ends at its first NUL.
// Thread-safe.
#ifndef QXML_PLATFORM_DEBUG_OUTPUT_H_
#define QXML_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

#include "qxml/base.h"

namespace qxml {

// UTF-16 text, written as UTF-8 (lone surrogates become U+FFFD).
void OutputDebugStringW(std::u16string_view text);
// 8-bit text, written as it stands.
void OutputDebugStringA(std::string_view text);

}  // namespace qxml

#endif  // QXML_PLATFORM_DEBUG_OUTPUT_H_
