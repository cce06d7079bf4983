// Text helpers of the query builders.
#include "data/sql_query_text.h"

#include <climits>
#include <cstdint>

#include "data/sql_text.h"
#include "platform/text.h"

namespace qxml {
namespace {

// The same character as in the " ESCAPE '|'" that goes with LikePrefixPattern's result; a change
// here alone would turn escaped wildcards back into live ones.
constexpr char16_t kLikeEscape = u'|';

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

// Collects the magnitude unsigned and applies the sign at the end, because 2^63, the magnitude of
// INT64_MIN, does not fit an int64_t.
int64_t LeadingInt64(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(s[i] - u'0');
    // Tests before multiplying, so value never wraps. With limit 9223372036854775807 and value
    // 922337203685477580, a next digit 7 still passes, while 8 lowers the quotient to
    // 922337203685477579 and the result stops at the limit.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  // 2^63 is returned as INT64_MIN directly, since it cannot be cast to a positive int64_t and then
  // negated.
  if (negative) return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

int LeadingInt(std::u16string_view s) {
  const int64_t v = LeadingInt64(s);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::u16string FolderPrefix(std::u16string folder) {
  // An empty folder becomes a lone backslash; back() must not be called on it, hence the order of
  // the tests.
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

std::u16string LastPathComponent(std::u16string_view folder) {
  if (folder.size() <= 3) return std::u16string(folder);
  // One backslash is dropped, so "C:\Music\" gives "Music" rather than an empty component.
  if (folder.back() == u'\\') folder.remove_suffix(1);
  const size_t slash = folder.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? folder : folder.substr(slash + 1));
}

std::u16string QuoteSqlIdentifier(std::u16string_view name) {
  std::u16string out;
  AppendSqlIdentifier(&out, name);
  return out;
}

std::u16string QueryTextValue(const WCHAR* s) {
  // The null test comes first because a string view must not be built from a null pointer.
  return s == nullptr ? std::u16string() : SqlTextValue(s);
}

std::u16string BuildSqlTextList(const std::vector<std::u16string>& texts) {
  std::u16string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out.push_back(u',');
    AppendSqlText(&out, texts[i]);
  }
  return out;
}

// Collects into a local string and moves it to *out only after the last item has passed. Order and
// duplicates are kept, while plus signs, leading zeros and the sign of a zero are dropped: "+1,
// -0,007" becomes "1,0,7".
bool CanonicalIdList(std::u16string_view list, std::u16string* out) {
  std::u16string result;
  size_t pos = 0;
  // Ends after the item that has no comma behind it, not at the end of the text, so a trailing
  // comma ("1,") yields one more, empty item and is refused.
  for (;;) {
    const size_t comma = list.find(u',', pos);
    std::u16string_view item = list.substr(pos, comma == std::u16string_view::npos
                                                    ? std::u16string_view::npos
                                                    : comma - pos);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    bool negative = false;
    if (!item.empty() && (item.front() == u'+' || item.front() == u'-')) {
      negative = item.front() == u'-';
      item.remove_prefix(1);
    }
    if (item.empty()) return false;  // an empty item or a sign alone
    // The magnitude must fit a 64-bit integer; nothing saturates.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    for (char16_t c : item) {
      if (c < u'0' || c > u'9') return false;
      const uint64_t digit = static_cast<uint64_t>(c - u'0');
      if (value > (limit - digit) / 10) return false;
      value = value * 10 + digit;
    }
    if (!result.empty()) result.push_back(u',');
    if (negative && value != 0) result.push_back(u'-');
    result += Format(u"%llu", value);
    if (comma == std::u16string_view::npos) break;
    pos = comma + 1;
  }
  *out = std::move(result);
  return true;
}

std::u16string InlineValues(std::u16string_view boundSql,
                            const std::vector<std::u16string>& values) {
  std::u16string out;
  out.reserve(boundSql.size() + 16 * values.size());
  size_t next = 0;
  char16_t quote = 0;  // the quote of the literal or identifier being copied
  for (char16_t c : boundSql) {
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      out.push_back(c);
    } else if (c == u'\'' || c == u'"') {
      quote = c;
      out.push_back(c);
    } else if (c == u'?' && next < values.size()) {
      // The value goes straight to out and is not scanned, so a "?" or a quote inside it neither
      // takes the next value nor changes the quote state.
      AppendSqlText(&out, values[next++]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Works on whole code points, not UTF-16 units: "ab" gives "ac", and D83D DE00 (U+1F600) gives
// D83D DE01.
bool PrefixUpperBound(std::u16string_view prefix, std::u16string* out) {
  if (prefix.empty()) return false;
  size_t cut = prefix.size() - 1;
  char32_t cp = prefix[cut];
  // Only a low surrogate with a high one directly before it is joined; cut then moves back so that
  // both units are replaced.
  if (cut > 0 && cp >= 0xDC00 && cp <= 0xDFFF && prefix[cut - 1] >= 0xD800 &&
      prefix[cut - 1] <= 0xDBFF) {
    --cut;
    cp = 0x10000 + ((static_cast<char32_t>(prefix[cut]) - 0xD800) << 10) + (cp - 0xDC00);
  }
  // A lone surrogate is written as U+FFFD: its successor is U+FFFE.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp >= 0x10FFFF) return false;
  ++cp;
  // The successor of U+D7FF would be a surrogate, which is no character of its own, so it becomes
  // U+E000.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
  std::u16string bound(prefix.substr(0, cut));
  // Tested after the increment, because U+FFFF grows from one unit into the pair D800 DC00.
  if (cp >= 0x10000) {
    bound.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    bound.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    bound.push_back(static_cast<char16_t>(cp));
  }
  *out = std::move(bound);
  return true;
}

// Adds two values in either form, in the order of the "?" marks, so the caller must append its
// values in the order in which it joins the conditions. The column is inserted as it stands and
// must already be valid SQL.
std::u16string PrefixCondition(std::u16string_view column, const std::u16string& prefix,
                               std::vector<std::u16string>* values) {
  std::u16string bound;
  const std::u16string c(column);
  if (PrefixUpperBound(prefix, &bound)) {
    values->push_back(prefix);
    values->push_back(std::move(bound));
    return u"(" + c + u" >= ? AND " + c + u" < ?)";
  }
  // The prefix is bound twice, once for length(?) and once for the comparison.
  values->push_back(prefix);
  values->push_back(prefix);
  return u"substr(" + c + u", 1, length(?)) = ?";
}

// Escapes unit by unit, so "50%_a" becomes "50|%|_a%"; only the last '%' acts as a wildcard.
std::u16string LikePrefixPattern(std::u16string_view prefix) {
  std::u16string out;
  out.reserve(prefix.size() + 8);
  for (char16_t c : prefix) {
    if (c == u'%' || c == u'_' || c == kLikeEscape) out.push_back(kLikeEscape);
    out.push_back(c);
  }
  out.push_back(u'%');
  return out;
}

}  // namespace qxml
