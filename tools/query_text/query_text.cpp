// qxml-query-text: the statement of one query kind of the library's
// catalogue, built by the library's own text builders (linked into this
// program; no library object is made, no database opened). `qxml query
// KIND TEXT...` runs it and hands the statement to the library object as a
// query of its own, so the host itself keeps to the library's interfaces.
//
//   qxml-query-text [--offset N] [--count N] KIND [TEXT...]
//
// Kinds 65 to 72 take MEDIATYPE [TEXT1 [TEXT2 [OLD [NEW [FLAG]]]]], the
// others up to five texts and the LIMIT numbers --offset and --count.
// Texts are taken as they stand (the host has put paths into the library's
// form). Prints the TableFlag of the rows on the first line and the
// statement (UTF-8) after it. Exit code 0, or 2 with a message on stderr
// when the kind gives no statement with these arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data/sql_query.h"
#include "platform/text.h"

namespace {

constexpr int kExitUsage = 2;

bool ParseInt(const char* s, int64_t* out) {
  if (s == nullptr || *s == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "qxml query: %s\n", message.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t offset = 0;
  int64_t count = 0;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--offset") == 0 && hasValue) {
      if (!ParseInt(argv[++i], &offset)) return Fail("bad --offset");
    } else if (std::strcmp(argv[i], "--count") == 0 && hasValue) {
      if (!ParseInt(argv[++i], &count)) return Fail("bad --count");
    } else {
      positional.push_back(argv[i]);
    }
  }
  int64_t kind = 0;
  if (positional.empty() || !ParseInt(positional[0], &kind)) {
    return Fail("usage: qxml-query-text [--offset N] [--count N] KIND [TEXT...]");
  }
  std::vector<std::u16string> texts;
  for (size_t p = 1; p < positional.size(); ++p) texts.push_back(qxml::Utf8ToUtf16(positional[p]));
  auto text = [&texts](size_t i) { return i < texts.size() ? texts[i].c_str() : nullptr; };

  std::unique_ptr<CSQLQueryBasic> query;
  if (kind >= 65 && kind <= 72) {
    // MEDIATYPE TEXT1 TEXT2 OLD NEW FLAG
    int64_t mediaType = 1;
    if (!texts.empty() && !ParseInt(positional[1], &mediaType)) {
      return Fail("kind " + std::to_string(kind) + " needs a media type first");
    }
    int numbers[3] = {0, 0, 0};
    const int* p[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
      int64_t n = 0;
      if (static_cast<size_t>(k + 4) < positional.size()) {
        if (!ParseInt(positional[k + 4], &n)) {
          return Fail(std::string("'") + positional[k + 4] + "' is not a number");
        }
        numbers[k] = static_cast<int>(n);
        p[k] = &numbers[k];
      }
    }
    query = std::make_unique<CSQLQuery>(static_cast<int>(kind), static_cast<int>(mediaType),
                                        text(1), text(2), p[0], p[1], p[2]);
  } else {
    query = std::make_unique<CSQLQuery>(static_cast<int>(kind), static_cast<int>(offset),
                                        static_cast<int>(count), 0, text(0), text(1), text(2),
                                        text(3), text(4));
  }
  if (FAILED(query->BuildResult()) || query->GetSQL()[0] == 0) {
    return Fail("kind " + std::to_string(kind) + " gives no statement with these arguments");
  }
  const std::string sql = qxml::Utf16ToUtf8(query->GetSQL());
  std::printf("%d\n%s", query->GetTableFlag(), sql.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
