// The one place where text enters SQL.
//
// Every text value written into a statement goes through AppendSqlText:
// unpaired surrogates become U+FFFD first (SQLite's UTF-16 decoder would
// swallow the unit after a lone high surrogate, which can eat a doubled
// quote and let the rest of a value run as SQL), then single quotes are
// doubled, and the value is put between single quotes. Identifiers go
// through AppendSqlIdentifier: double quotes around the name, inner double
// quotes doubled, so names ending in a blank stay one identifier.
//
// Stateless; thread-safe.
#ifndef QXML_DATA_SQL_TEXT_H_
#define QXML_DATA_SQL_TEXT_H_

#include <string>
#include <string_view>

// Appends 'text' (sanitised, quotes doubled) to *out.
void AppendSqlText(std::u16string* out, std::u16string_view text);
// The value with lone surrogates replaced and quotes doubled, without the
// surrounding quotes: for callers whose format already has them.
std::u16string SqlTextValue(std::u16string_view text);
// Appends "name" to *out.
void AppendSqlIdentifier(std::u16string* out, std::u16string_view name);

#endif  // QXML_DATA_SQL_TEXT_H_
