/*
 * Turns the texts of an iTunes library into paths, file times and integers, with no state kept
 * between calls. WideTextToInt is the base: the date conversion reads its fields with it, and the
 * model its Track IDs. A date goes through a range check, a day count and a scaling to 100-ns
 * units; a location is cut, slash-converted and decoded, in that order.
 */
#include "itunes/itunes_convert.h"

#include <climits>

#include "platform/text.h"
#include "core/utils.h"

namespace qxml {

int WideTextToInt(std::u16string_view s) {
  size_t i = 0;
  // iswspace of the C locale: blank, tab, new line, vertical tab, form
  // feed, carriage return.
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    // Holding v at INT_MAX + 1 rules out 64-bit overflow however many digits follow, and still
    // leaves room for the magnitude of INT_MIN.
    if (v > static_cast<int64_t>(INT_MAX) + 1) v = static_cast<int64_t>(INT_MAX) + 1;  // saturate
  }
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

}  // namespace qxml

std::u16string CITunesConvert::LocationToPath(std::u16string location) const {
  std::u16string s = std::move(location);
  if (s.size() >= 4 && qxml::EqualsNoCase(std::u16string_view(s).substr(0, 4), u"FILE")) {
    s = s.size() > 7 ? s.substr(7) : std::u16string();
    // Drop the host name and its slash. Without a slash nothing is
    // dropped: the rest is taken for the path.
    const size_t slash = s.find(u'/');
    if (slash != std::u16string::npos) s.erase(0, slash + 1);
    if (!s.empty() && s[0] == u'/') s.insert(s.begin(), u'/');
  }
  std::u16string slashed;
  // Slashes first, escapes second: a "/" decoded from %2F is not turned into "\".
  CUtils::ReplaceAll(s, u"/", u"\\", &slashed);
  std::u16string decoded;
  CUtils::URLDecodeW(slashed, &decoded);
  return decoded;
}

namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m indexes the table, so it must be 1 to 12; DateToFileTime tests the month before it calls
  // this.
  return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which makes the leap day the last
  // day of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0, so 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

uint64_t CITunesConvert::DateToFileTime(std::u16string date) const {
  if (date.size() < 19) return 0;
  const std::u16string_view d(date);
  const int year = qxml::WideTextToInt(d.substr(0, 4));
  const int month = qxml::WideTextToInt(d.substr(5, 2));
  const int day = qxml::WideTextToInt(d.substr(8, 2));
  const int hour = qxml::WideTextToInt(d.substr(11, 2));
  const int minute = qxml::WideTextToInt(d.substr(14, 2));
  const int second = qxml::WideTextToInt(d.substr(17, 2));
  // The ranges SystemTimeToFileTime accepts.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return 0;
  }
  // 1970-01-01 gives 0 - (-134774) days, which is 11644473600 seconds or 116444736000000000 units.
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       DaysFromCivil(1601, 1, 1);
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<uint64_t>(seconds) * 10000000ull;
}
