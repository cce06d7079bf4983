// Text pieces of the query builders: values, identifiers, id lists, LIKE
// prefixes and the number readers of the statement kinds. Stateless and
// thread-safe.
#ifndef QXML_DATA_SQL_QUERY_TEXT_H_
#define QXML_DATA_SQL_QUERY_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// A text argument of a query constructor as it stands between single
// quotes (lone surrogates replaced, quotes doubled: data/sql_text.h); NULL
// gives the empty value.
std::u16string QueryTextValue(const WCHAR* s);
// name as a double-quoted identifier (an inner double quote doubled).
std::u16string QuoteSqlIdentifier(std::u16string_view name);
// The comma-separated list of SQL string literals of texts ('a','b'), each
// written by AppendSqlText; "" for an empty list.
std::u16string BuildSqlTextList(const std::vector<std::u16string>& texts);
// Parses a host's id list ("1, 2,3": decimal integers that fit 64 bits,
// optional sign, separated by commas, blanks allowed around each) and
// writes it again in canonical form ("1,2,3"). False (and *out untouched)
// for anything else, an empty list included.
[[nodiscard]] bool CanonicalIdList(std::u16string_view list, std::u16string* out);
// A LIKE pattern (to be used with " ESCAPE '|'") that matches exactly the
// texts beginning with prefix: '%', '_' and the escape character '|' are
// escaped with '|', and '%' is appended. Quotes are left as they are.
std::u16string LikePrefixPattern(std::u16string_view prefix);

// boundSql with each "?" outside quotes replaced by the next value as an
// SQL string literal (AppendSqlText); a "?" beyond the values stays.
std::u16string InlineValues(std::u16string_view boundSql,
                            const std::vector<std::u16string>& values);
// The least text above every text that begins with prefix, in code point
// order (the order of SQLite's binary compare of UTF-8 text): prefix with
// its last code point incremented (the surrogate range skipped). False
// when there is none (an empty prefix, one ending in U+10FFFF).
[[nodiscard]] bool PrefixUpperBound(std::u16string_view prefix, std::u16string* out);
// The condition "column begins with prefix", compared exactly (no case
// folding, no wildcards), as "(column >= ? AND column < ?)" so that the
// column's index serves it, or, when the prefix has no upper bound,
// "substr(column, 1, length(?)) = ?". The values of its "?" are appended
// to *values.
std::u16string PrefixCondition(std::u16string_view column, const std::u16string& prefix,
                               std::vector<std::u16string>* values);

// The leading decimal number of s, as the runtime's _wtoi64 reads it:
// blanks, an optional sign, digits up to the first other character; 0 when
// there are none. Values beyond 64 bits stop at the limit.
int64_t LeadingInt64(std::u16string_view s);
// The same into an int (_wtoi), clamped to its range.
int LeadingInt(std::u16string_view s);
// folder with a backslash appended when it does not end in one: the prefix
// of every path below the folder ("C:\A" -> "C:\A\", "C:\" stays).
std::u16string FolderPrefix(std::u16string folder);
// The last component of a folder path, or all of it when it has 3 units or
// fewer ("C:\"); a final backslash is ignored.
std::u16string LastPathComponent(std::u16string_view folder);

}  // namespace qxml

#endif  // QXML_DATA_SQL_QUERY_TEXT_H_
