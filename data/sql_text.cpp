#include "data/sql_text.h"

#include "platform/text.h"
#include "core/utils.h"

namespace {

bool NeedsCleaning(std::u16string_view text) {
  return text.find(u'\'') != std::u16string_view::npos || qxml::HasLoneSurrogate(text);
}

}  // namespace

std::u16string SqlTextValue(std::u16string_view text) {
  if (!NeedsCleaning(text)) return std::u16string(text);
  // Surrogates first: a lone high surrogate must not stand before a quote
  // when the quote is doubled.
  return qxml::EscapeSqlQuotes(qxml::ReplaceLoneSurrogates(text));
}

void AppendSqlText(std::u16string* out, std::u16string_view text) {
  out->push_back(u'\'');
  if (NeedsCleaning(text)) {
    out->append(SqlTextValue(text));
  } else {
    out->append(text);
  }
  out->push_back(u'\'');
}

void AppendSqlIdentifier(std::u16string* out, std::u16string_view name) {
  out->push_back(u'"');
  for (char16_t ch : name) {
    if (ch == u'"') out->push_back(u'"');
    out->push_back(ch);
  }
  out->push_back(u'"');
}
