// Conversions of iTunes library values: a track's file URL to a Windows
// path, an ISO date text to a FILETIME, and integer texts as the runtime's
// _wtoi reads them.
#ifndef QXML_ITUNES_ITUNES_CONVERT_H_
#define QXML_ITUNES_ITUNES_CONVERT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "qxml/base.h"

// Stateless; may be used from any thread.
class CITunesConvert {
 public:
  // "file://host/C:/a%20b.mp3" -> "C:\a b.mp3": for a file URL the scheme
  // and the host are dropped (a path that then starts with "/" gets a
  // second one, so "file://localhost//server/share/x" keeps its UNC form);
  // then every "/" becomes "\" and the %-escapes are decoded as UTF-8. Any
  // other text is only slash-converted and decoded.
  std::u16string LocationToPath(std::u16string location) const;
  // "YYYY-MM-DDTHH:MM:SSZ" -> 100-ns intervals since 1601-01-01, the time
  // taken as it stands (no time-zone conversion; the Z is not looked at).
  // 0 for a text shorter than its 19 characters or fields that form no
  // valid time (year 1601-30827, a real day of the month, 00:00:00 to
  // 23:59:59).
  uint64_t DateToFileTime(std::u16string date) const;
};

namespace qxml {

// _wtoi: leading white space, an optional sign, then decimal digits up to
// the first other character; 0 when there are none; INT_MAX / INT_MIN
// when the value does not fit.
int WideTextToInt(std::u16string_view s);

}  // namespace qxml

#endif  // QXML_ITUNES_ITUNES_CONVERT_H_
