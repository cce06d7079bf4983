// qxml insert / query / sql / commit: the database operations of the library
// in local mode, against the database folder of the QXML.ini beside the
// library.
//
//   qxml insert [OPTIONS] TABLE FIELD=VALUE...
//   qxml query  [OPTIONS] [--table TABLE] SQL
//   qxml query  [OPTIONS] KIND [TEXT...]
//   qxml sql    [OPTIONS] SQL
//   qxml commit
//
// A query prints one line per row: "row N:" and the row's fields in
// FieldId order as name=value (numbers unsigned, as the record holds them;
// texts in double quotes, control characters escaped; blobs as their byte
// count), then "rows: N". Rows are printed as they are taken from the
// result, into one output buffer; Ctrl-C stops the printing (exit 130).
//
// The host knows tables and columns by the names of qxml/field_names.h. A
// statement kind of the library's catalogue is built by qxml-query-text,
// the program beside the host that holds the library's text builders.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/text.h"
#include "qxml/field_names.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_library.h"
#include "tools/host/host_programs.h"
#include "tools/host/host_text.h"

namespace {

using qxmlhost::kExitFailure;
using qxmlhost::kExitOk;
using qxmlhost::kExitUsage;

// Shared tail of the insert, query and sql usage texts. PrintCommitUsage has its own option list,
// because commit takes neither --location nor --kind.
const char kAddressHelp[] =
    "  --location L  the database set: a drive letter A-Z (or 0-25), -1 the\n"
    "                main set (default), -3 the iTunes set\n"
    "  --kind K      the file of the set: 0 info (default for queries), 1 small,\n"
    "                2 medium, 3 large, 4 album art, 5 video scenes, 6 mini\n"
    "  --lib PATH    the library to load\n"
    "  --help        this text\n";

void PrintInsertUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml insert [--location L] [--kind K] TABLE FIELD=VALUE...\n"
               "\n"
               "Inserts one record into TABLE (a table name of the schema). A value is\n"
               "read by its column's kind: 32-bit and 64-bit numbers in decimal (negative\n"
               "allowed) or 0x hexadecimal, texts as given, blobs as hexadecimal digits or\n"
               "@FILE for a file's bytes. A POSIX path given for mediaFullPath or\n"
               "folderPath is turned into the library's Windows form and upper-cased, as\n"
               "the catalogue stores paths. The default kind is the file kind that keeps\n"
               "the table's rows.\n"
               "\n%s",
               kAddressHelp);
}

void PrintQueryUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml query [--location L] [--kind K] [--table TABLE] SQL\n"
               "       qxml query --async [--location L] [--kind K] [--table TABLE] SQL...\n"
               "       qxml query [--location L] [--kind K] [--offset N] [--count N] KIND "
               "[TEXT...]\n"
               "\n"
               "Runs a query and prints its rows. SQL is any statement text; its rows are\n"
               "read as rows of TABLE (default: every table). KIND is a statement kind of\n"
               "the library's catalogue: kinds 65 to 72 take MEDIATYPE [TEXT1 [TEXT2\n"
               "[OLD [NEW [FLAG]]]]], the others up to five texts and the LIMIT numbers\n"
               "--offset and --count. POSIX paths among the texts are turned into the\n"
               "library's Windows form.\n"
               "\n"
               "  --table TABLE the table whose columns the rows carry\n"
               "  --async       run every SQL at once on the library's query thread; rows\n"
               "                are printed as they arrive, each tagged [qN] with the\n"
               "                number of its query, then \"[qN] end\"; Ctrl-C cancels\n"
               "%s",
               kAddressHelp);
}

void PrintSqlUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml sql [--location L] [--kind K] SQL\n"
               "\n"
               "Runs one SQL statement on a database file and reports its outcome. A\n"
               "text of several statements is refused.\n"
               "\n%s",
               kAddressHelp);
}

void PrintCommitUsage(FILE* out) {
  std::fprintf(out,
               "usage: qxml commit\n"
               "\n"
               "Opens the library in local mode and commits every open connection\n"
               "(IAgent::CommitAll).\n"
               "\n"
               "  --lib PATH    the library to load\n"
               "  --help        this text\n");
}

// A number in decimal, or in hexadecimal after "0x"; a leading zero does
// not make it octal. Negative values down to INT64_MIN, positive ones up to
// UINT64_MAX (stored as the same 64 bits). *fitsDword: the value also fits
// a 32-bit field, as a signed or an unsigned number.
bool ParseInt64(const char* s, int64_t* out, bool* fitsDword = nullptr) {
  // A null or empty text is refused, and *out is written only once the whole text has been
  // accepted. On false the caller's value is therefore unchanged.
  if (s == nullptr || *s == '\0') return false;
  const bool negative = s[0] == '-';
  const char* digits = negative ? s + 1 : s;
  // The prefix is looked for after the sign, so "-0x10" gives -16. Without it the base is fixed at
  // 10, so "010" gives 10.
  const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  // strtoull would take a sign or blanks of its own; only digits may follow.
  if (!std::isxdigit(static_cast<unsigned char>(digits[hex ? 2 : 0]))) return false;
  // strtoull reports overflow through errno and does not clear it on success, so a value left by
  // an earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits, &end, hex ? 16 : 10);
  // Parsing must have used up the text: "12abc" stops at 'a' and is refused, and so is a number
  // above UINT64_MAX, which sets errno.
  if (errno != 0 || *end != '\0') return false;
  if (negative) {
    // The magnitude may be one above INT64_MAX because INT64_MIN is -(INT64_MAX + 1). The negation
    // is done on the unsigned value: for "-5", 0 - 5 wraps to 2^64 - 5, which is -5 as int64_t.
    // Negating a signed value would overflow for INT64_MIN.
    if (magnitude > static_cast<unsigned long long>(INT64_MAX) + 1) return false;
    *out = static_cast<int64_t>(0 - magnitude);
    // -2147483648 has the magnitude 0x80000000 and still fits; -2147483649 does not.
    if (fitsDword != nullptr) *fitsDword = magnitude <= 0x80000000ull;
  } else {
    *out = static_cast<int64_t>(magnitude);
    // Positive numbers are measured against the unsigned range: 4294967295 fits and 4294967296
    // does not.
    if (fitsDword != nullptr) *fitsDword = magnitude <= 0xFFFFFFFFull;
  }
  return true;
}

// The options every database command takes. Returns true when argv[*i] was
// one (advancing *i); *error is set when its value is bad.
struct Address {
  DBLocation location = -1;
  DBKind kind = 0;
  // Tells an explicit "--kind 0" from the default 0, so that insert replaces the kind by the
  // table's own only when the user gave none.
  bool kindGiven = false;
};

// Accepts both "NAME VALUE" and "NAME=VALUE". True means that the argument was this option, not
// that it had a value: when the value is missing, *error is set and *value is null, so callers
// test *value before they use it. *i then moves past argc, which ends the callers' "i < argc"
// loops. On false *i is unchanged and the next option can be tried.
bool TakeValue(int argc, char** argv, int* i, const char* name, const char** value,
               std::string* error) {
  const size_t n = std::strlen(name);
  const char* arg = argv[*i];
  if (std::strcmp(arg, name) == 0) {
    if (*i + 1 >= argc) {
      *error = std::string(name) + " needs a value";
      *value = nullptr;
    } else {
      *value = argv[*i + 1];
    }
    *i += 2;
    return true;
  }
  // The character after the name must be '=', so a longer option that merely starts with the same
  // letters is not taken. "--kind=" yields an empty value, which ParseInt64 then refuses.
  if (std::strncmp(arg, name, n) == 0 && arg[n] == '=') {
    *value = arg + n + 1;
    *i += 1;
    return true;
  }
  return false;
}

// Tries --location, then --kind. A bad value still returns true, with *error set and *a keeping
// its former kind, so the caller has to look at the error text before it goes on.
bool TakeAddressOption(int argc, char** argv, int* i, Address* a, std::string* error) {
  const char* v = nullptr;
  if (TakeValue(argc, argv, i, "--location", &v, error)) {
    if (v == nullptr) return true;
    if (!qxmlhost::ParseLocation(v, &a->location)) {
      *error = std::string("bad --location '") + v + "'";
    }
    return true;
  }
  if (TakeValue(argc, argv, i, "--kind", &v, error)) {
    if (v == nullptr) return true;
    int64_t n = 0;
    // The accepted range is the list of kinds in kAddressHelp, 0 to 6; a new kind has to be added
    // in both places.
    if (ParseInt64(v, &n) && n >= 0 && n <= 6) {
      a->kind = static_cast<DBKind>(n);
      a->kindGiven = true;
    } else {
      *error = std::string("bad --kind '") + v + "'";
    }
    return true;
  }
  return false;
}

bool IsHelp(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

// The arguments of a command that takes --lib, the address options and
// positional arguments (into *positional, in order). kGoOn when the command
// goes on; otherwise its exit code: kExitOk after --help (usage printed),
// kExitUsage for an option in error ("qxml <command>: ..." on stderr).
constexpr int kGoOn = -1;
// Shared by insert and sql. The loop has no step of its own: an option parser or the push_back at
// the end advances i. Whatever no parser takes counts as positional, even with a leading dash,
// which leaves its checking to the command.
int ReadAddressArguments(int argc, char** argv, const char* command, void (*printUsage)(FILE*),
                         Address* address, std::vector<const char*>* positional) {
  for (int i = 1; i < argc;) {
    // A fresh string for each argument, so a non-empty text always belongs to the option just
    // taken.
    std::string error;
    if (IsHelp(argv[i])) {
      printUsage(stdout);
      return kExitOk;
    }
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error) ||
        TakeAddressOption(argc, argv, &i, address, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml %s: %s\n", command, error.c_str());
        return kExitUsage;
      }
      continue;
    }
    positional->push_back(argv[i++]);
  }
  return kGoOn;
}

// A text argument of a query: a POSIX path becomes the library's form.
bool QueryText(const char* arg, std::u16string* out, std::string* error) {
  // A leading slash is the whole test for a POSIX path; other texts, the empty one included, are
  // only converted to UTF-16. ToWindowsPath needs the library's drive table, so the session must
  // be open by now.
  if (arg[0] == '/') return qxmlhost::ToWindowsPath(arg, out, error);
  *out = qxml::Utf8ToUtf16(arg);
  return true;
}

// Reads two digits per byte in either case: "0AfF" gives 0x0A, 0xFF. An odd length is refused
// before anything is stored, and an empty text is a valid blob of no bytes. After a bad digit *out
// still holds the bytes before it, so callers must drop it on false.
bool HexBytes(const char* s, std::vector<BYTE>* out) {
  const size_t n = std::strlen(s);
  if (n % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i += 2) {
    const int hi = nibble(s[i]);
    const int lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi * 16 + lo));
  }
  return true;
}

// Converts the text by the column's kind and stores it through the record's setter for that kind.
// On false *error holds the complete message without the command prefix, and rec still belongs to
// the caller, who must release it.
bool SetField(IMediaLibraryRecord* rec, const FieldNameInfo& col, const char* value,
              std::string* error) {
  const std::string name = col.name;
  // Starts as a failure so that a column kind without a case below ends in the error message and
  // is not reported as set.
  HRESULT hr = E_FAIL;
  switch (col.kind) {
    case FieldKind::kDword:
    case FieldKind::kInt64: {
      int64_t n = 0;
      bool fitsDword = false;
      if (!ParseInt64(value, &n, &fitsDword)) {
        *error = "the value of " + name + " is not a number: '" + value + "'";
        return false;
      }
      // A 32-bit column takes -2147483648 to 4294967295; nothing is cut.
      if (col.kind == FieldKind::kDword && !fitsDword) {
        *error = "the value of " + name + " does not fit 32 bits: '" + value + "'";
        return false;
      }
      // The cast keeps the low 32 bits, which the check above made lossless: -1 is stored as
      // 0xFFFFFFFF, and a query prints it as 4294967295.
      hr = col.kind == FieldKind::kDword
               ? rec->SetFieldValue_DWORD(col.fieldId, static_cast<DWORD>(n))
               : rec->SetFieldValue_INT64(col.fieldId, static_cast<uint64_t>(n));
      break;
    }
    case FieldKind::kBlob: {
      std::vector<BYTE> bytes;
      if (value[0] == '@') {
        // Binary mode, so that the bytes are taken without any line-end translation.
        std::ifstream in(value + 1, std::ios::binary);
        if (!in) {
          *error = std::string("cannot read ") + (value + 1);
          return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (!HexBytes(value, &bytes)) {
        *error = "the value of " + name + " is neither hexadecimal nor @FILE";
        return false;
      }
      hr = rec->SetFieldValue_BLOB(col.fieldId, bytes.data(), static_cast<DWORD>(bytes.size()));
      break;
    }
    case FieldKind::kText: {
      std::u16string text;
      // Just these two columns get the path treatment, and just for values that start with a
      // slash. A path already typed in Windows form is stored as given, without being upper-cased.
      const bool isPath = name == "mediaFullPath" || name == "folderPath";
      if (isPath && value[0] == '/') {
        if (!qxmlhost::ToWindowsPath(value, &text, error)) return false;
        qxml::ToUpperInPlace(text);
      } else {
        text = qxml::Utf8ToUtf16(value);
      }
      // The length passed counts the terminating zero: "abc" is passed as 4 and an empty text as
      // 1. RowPrinter::Print takes that one off again when it reads a text back.
      hr = rec->SetFieldValue_WSTR(col.fieldId, text.c_str(), static_cast<DWORD>(text.size() + 1));
      break;
    }
  }
  if (FAILED(hr)) {
    *error = "cannot set " + name + ": " + qxmlhost::HresultText(hr);
    return false;
  }
  return true;
}

// The name of each FieldId and the flag of its table, looked up once.
struct FieldLabel {
  uint32_t table = 0;
  std::string text;  // " name="
};

// The vector is indexed by FieldId itself, so a lookup is one array access. Ids that belong to no
// table leave entries whose table flag is 0; these match no mask. The static is built on the first
// call, and C++ makes that initialisation happen once even if two threads arrive together.
const std::vector<FieldLabel>& FieldLabels() {
  static const std::vector<FieldLabel> labels = [] {
    std::vector<FieldLabel> v;
    for (const TableNameInfo& t : kTableNames) {
      for (size_t i = 0; i < t.fieldCount; ++i) {
        const uint32_t id = t.fields[i].fieldId;
        // Ids need not come in order: the vector grows to the largest id met so far, and the gaps
        // are filled with default labels.
        if (id >= v.size()) v.resize(id + 1);
        v[id] = {t.flag, std::string(" ") + t.fields[i].name + "="};
      }
    }
    return v;
  }();
  return labels;
}

// " name=" of the id among the tables of mask; "COUNT" for the aggregate
// column, "?" for an id of no table in the mask.
std::string_view LabelOf(DWORD mask, DWORD id) {
  // The view returned points into the static labels or a string literal, so it stays valid after
  // the call. The mask test keeps a column of a table outside the result from lending its name to
  // an id.
  const std::vector<FieldLabel>& labels = FieldLabels();
  if (id < labels.size() && (labels[id].table & mask) != 0) return labels[id].text;
  // Tested after the table lookup, so a column of the mask's tables wins should it carry the same
  // id.
  if (id == FID_COUNT) return " COUNT=";
  return " ?=";
}

// Prints the rows of a query result as they are taken from it. The lists
// the record fills are kept from row to row.
class RowPrinter {
 public:
  explicit RowPrinter(qxmlhost::OutputBuffer* out) : out_(out) {}

  // Writes one line for record r; index counts from 0 and is printed from 1. The caller keeps
  // ownership of r and must hold it until this returns, because the text lists hold pointers and
  // not copies. The member lists are reused, so one printer must not be used by two threads at
  // once; the asynchronous form calls it under AsyncPrint::lock.
  void Print(IMediaLibraryRecord* r, DWORD index) {
    const DWORD mask = r->GetTableFlag();
    // clear() keeps a vector's capacity, so later rows can reuse the memory of earlier ones.
    dwordIds_.clear();
    dwords_.clear();
    wideIds_.clear();
    wides_.clear();
    textIds_.clear();
    texts_.clear();
    lengths_.clear();
    blobIds_.clear();
    blobs_.clear();
    sizes_.clear();
    // Ids and values come as parallel lists: the value of dwordIds_[i] is dwords_[i], and likewise
    // for the other three kinds.
    r->GetDWORDFields(&dwordIds_, &dwords_);
    r->GetINT64Fields(&wideIds_, &wides_);
    r->GetStringFields(&textIds_, &texts_, &lengths_);
    r->GetBlobFields(&blobIds_, &blobs_, &sizes_);
    // Each list is in FieldId order; the line takes them merged.
    fields_.clear();
    // Each entry notes the list and the position a value came from, so that the small entries are
    // sorted while the value lists stay in place. With 32-bit ids 1 and 5 and text id 3, the sort
    // gives 1, 3, 5.
    for (size_t i = 0; i < dwordIds_.size(); ++i) fields_.push_back({dwordIds_[i], 0, i});
    for (size_t i = 0; i < wideIds_.size(); ++i) fields_.push_back({wideIds_[i], 1, i});
    for (size_t i = 0; i < textIds_.size(); ++i) fields_.push_back({textIds_[i], 2, i});
    for (size_t i = 0; i < blobIds_.size(); ++i) fields_.push_back({blobIds_[i], 3, i});
    std::stable_sort(fields_.begin(), fields_.end(),
                     [](const Field& a, const Field& b) { return a.id < b.id; });
    std::string& text = out_->Text();
    text.append("row ");
    // The 1ull makes the sum 64-bit, so the largest DWORD index does not wrap to 0.
    out_->AppendNumber(index + 1ull);
    text.push_back(':');
    for (const Field& f : fields_) {
      text.append(LabelOf(mask, f.id));
      switch (f.kind) {
        case 0:
          out_->AppendNumber(dwords_[f.index]);
          break;
        case 1:
          out_->AppendNumber(wides_[f.index]);
          break;
        case 2: {
          const DWORD cch = lengths_[f.index];
          text.push_back('"');
          // The length includes the terminating zero: 4 means three characters to print. The test
          // for 0 keeps the subtraction from wrapping to a huge length.
          qxmlhost::AppendPrintable(&text,
                                    std::u16string_view(texts_[f.index], cch > 0 ? cch - 1 : 0));
          text.push_back('"');
          break;
        }
        default:
          text.push_back('<');
          // The size alone is printed; the bytes behind blobs_ are not read.
          out_->AppendNumber(sizes_[f.index]);
          text.append(" bytes>");
      }
    }
    text.push_back('\n');
    out_->Commit();
  }

 private:
  struct Field {
    DWORD id;
    // Must agree with the push_back lines and the switch in Print, which use these numbers
    // directly.
    int kind;  // 0 32-bit, 1 64-bit, 2 text, 3 blob
    size_t index;
  };
  qxmlhost::OutputBuffer* out_;
  std::vector<DWORD> dwordIds_, dwords_, wideIds_, textIds_, lengths_, blobIds_, sizes_;
  std::vector<uint64_t> wides_;
  std::vector<const WCHAR*> texts_;
  std::vector<BYTE*> blobs_;
  std::vector<Field> fields_;
};

// The statement of a query kind, from qxml-query-text; its messages go to
// stderr. The exit code to return when it gave none, else kGoOn.
int KindStatement(const std::vector<std::string>& args, std::u16string* sql, int* flag) {
  // Runs the program with args and splits its output at the first newline: the table flag in
  // decimal comes before it, the statement after it. An output of "5" and then "SELECT 1" on the
  // next line gives flag 5 and the SQL text "SELECT 1". *sql and *flag are written only on
  // success.
  std::vector<std::string> argv = {qxmlhost::SiblingProgram("qxml-query-text")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, error;
  const int rc = qxmlhost::RunProgram(argv, &out, &error);
  // A negative result means that there is no exit code to interpret, and the reason is in error.
  if (rc < 0) {
    std::fprintf(stderr, "qxml query: %s\n", error.c_str());
    return kExitFailure;
  }
  // A usage error of the program stays a usage error of qxml; its other non-zero codes become a
  // plain failure.
  if (rc != 0) return rc == kExitUsage ? kExitUsage : kExitFailure;
  const size_t eol = out.find('\n');
  char* end = nullptr;
  const long value = std::strtol(out.c_str(), &end, 10);
  // The missing newline is tested first, because npos must not be added to the pointer. The number
  // has to end exactly at the newline, so "5 x" before it is refused.
  if (eol == std::string::npos || end != out.c_str() + eol) {
    std::fprintf(stderr, "qxml query: qxml-query-text gave no statement\n");
    return kExitFailure;
  }
  *flag = static_cast<int>(value);
  *sql = qxml::Utf8ToUtf16(std::string_view(out).substr(eol + 1));
  return kGoOn;
}

}  // namespace

// Checks the command line and the table name before it loads the library, then fills one record
// field by field and inserts it. From CreateRecord on, each way out has to release rec. A bad
// field ends the command before InsertRecords, so nothing is written in that case.
int RunInsertCommand(int argc, char** argv) {
  Address address;
  std::vector<const char*> positional;
  const int done = ReadAddressArguments(argc, argv, "insert", PrintInsertUsage, &address, &positional);
  if (done != kGoOn) return done;
  if (positional.size() < 2) {
    std::fprintf(stderr, "qxml insert: a table and at least one FIELD=VALUE are needed\n");
    PrintInsertUsage(stderr);
    return kExitUsage;
  }
  const TableNameInfo* table = FindTableByName(positional[0]);
  if (table == nullptr) {
    std::fprintf(stderr, "qxml insert: no table '%s'\n",
                 qxmlhost::Printable(positional[0]).c_str());
    return kExitUsage;
  }
  const DWORD flag = table->flag;
  // A negative dbKind in the table list means there is no file kind to take from it, and the
  // default stays.
  if (!address.kindGiven && table->dbKind >= 0) address.kind = static_cast<DBKind>(table->dbKind);

  // Opened before the fields are read, since turning a POSIX path into the Windows form depends on
  // the library's drive table.
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "insert")) return kExitFailure;
  IAgent* agent = session.Agent();
  IMediaLibraryRecord* rec = nullptr;
  HRESULT hr = agent->CreateRecord(flag, &rec);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml insert: CreateRecord failed: %s\n",
                 qxmlhost::HresultText(hr).c_str());
    return kExitFailure;
  }
  for (size_t p = 1; p < positional.size(); ++p) {
    // The first '=' separates field and value, so a value may contain more of them: "title=a=b"
    // sets title to "a=b", and "title=" sets an empty text.
    const char* eq = std::strchr(positional[p], '=');
    if (eq == nullptr) {
      std::fprintf(stderr, "qxml insert: '%s' is not FIELD=VALUE\n", positional[p]);
      rec->Release();
      return kExitUsage;
    }
    const std::string field(positional[p], eq);
    const FieldNameInfo* col = FindFieldByName(*table, field);
    if (col == nullptr) {
      std::fprintf(stderr, "qxml insert: table %s has no column '%s'\n", positional[0],
                   qxmlhost::Printable(field).c_str());
      rec->Release();
      return kExitUsage;
    }
    std::string error;
    if (!SetField(rec, *col, eq + 1, &error)) {
      std::fprintf(stderr, "qxml insert: %s\n", error.c_str());
      rec->Release();
      return kExitUsage;
    }
  }
  // The call takes arrays of records and of results, here of length one. Both the call and the
  // record's own result must succeed; starting with E_FAIL makes a result that was not filled in
  // count as a failure.
  HRESULT result = E_FAIL;
  hr = agent->InsertRecords(&rec, 1, &result, 0, address.location, address.kind);
  // Read before Release, because the error message needs it and rec may be gone afterwards.
  const int32_t state = rec->GetRecordState();
  rec->Release();
  if (FAILED(hr) || FAILED(result)) {
    std::fprintf(stderr, "qxml insert: the insert failed: %s (record state %d; %s)\n",
                 qxmlhost::HresultText(FAILED(hr) ? hr : result).c_str(), state,
                 qxmlhost::DatabaseWhere(agent, address.location, address.kind).c_str());
    return kExitFailure;
  }
  std::printf("inserted 1 row into %s (location %d, kind %u)\n", positional[0],
              address.location, address.kind);
  return kExitOk;
}

// The asynchronous form of the query command: the rows of every query come
// through the host callback on the library's query thread.
struct AsyncPrint {
  // Guards the members below and the buffer and printer they point to: the query thread prints
  // through them while the main thread reports start errors and watches ended.
  std::mutex lock;
  qxmlhost::OutputBuffer* out = nullptr;
  RowPrinter* printer = nullptr;
  std::vector<DWORD> rows;  // per query: rows printed
  // Counts finished queries and those that could not start. The main thread stops waiting when it
  // reaches the number of statements, so each query must be counted exactly once.
  size_t ended = 0;
};
// The callback finds its state here, because its context argument carries the query's identity and
// no pointer of ours. Null means that nothing is to be printed.
static AsyncPrint* g_asyncPrint = nullptr;

// A call with a payload prints one row; a call with the end code or without a payload prints the
// closing line and counts the query as ended. The tag, the row and the flush happen under one
// lock, so output of different queries cannot mix within a line.
static uint32_t OnAsyncQuery(uint32_t code, void* payload, uint32_t arg, void* context) {
  AsyncPrint* p = g_asyncPrint;
  if (p == nullptr || code != HOST_CALLBACK_ASYNC_QUERY || context == nullptr) return 0;
  // The identity block: WCHAR queryId[512], then the tag (unused here).
  const auto* id = static_cast<const WCHAR*>(context);
  // Stops at the terminating zero or after 511 characters, so an id that fills the block is not
  // read past its end.
  size_t n = 0;
  while (n < 511 && id[n] != 0) ++n;
  const std::string name = qxml::Utf16ToUtf8(std::u16string_view(id, n));
  // Ids are "q" and the query's number from 1.
  const size_t index = static_cast<size_t>(std::strtoul(name.c_str() + 1, nullptr, 10)) - 1;
  std::lock_guard<std::mutex> guard(p->lock);
  // "q3" gives index 2. A number of 0 wraps to the largest size_t when 1 is taken off, and this
  // test drops it along with numbers beyond the queries started here.
  if (index >= p->rows.size()) return 0;
  std::string& text = p->out->Text();
  text.append("[" + name + "] ");
  if (arg == HOST_CALLBACK_ASYNC_END || payload == nullptr) {
    text.append(std::string(arg == HOST_CALLBACK_ASYNC_CUT_SHORT ? "cut short" : "end") +
                ", rows: " + std::to_string(p->rows[index]) + "\n");
    p->out->Commit();
    ++p->ended;
  } else {
    IMediaLibraryRecord* r = nullptr;
    auto* result = static_cast<IQueryResult*>(payload);
    if (SUCCEEDED(result->GetItem(0, &r)) && r != nullptr) {
      // The post-increment passes the 0-based number of this row and leaves the count for the
      // closing line.
      p->printer->Print(r, p->rows[index]++);
      r->Release();
    } else {
      p->out->Commit();
    }
  }
  // Flushed on each call so that rows show as they arrive; the synchronous form leaves them to the
  // buffer.
  p->out->Flush();
  return 0;
}

static int RunAsyncQueries(const std::vector<const char*>& statements, int flag,
                           const Address& address) {
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "query")) return kExitFailure;
  qxmlhost::OutputBuffer out(stdout);
  RowPrinter printer(&out);
  AsyncPrint print;
  print.out = &out;
  print.printer = &printer;
  // Sized before the first query starts and not resized later, since the callback uses its size as
  // the limit for valid query numbers.
  print.rows.assign(statements.size(), 0);
  // Must be set before the callback is registered and a query starts. The callback drops calls
  // while this is null, and a dropped end would leave the loop below waiting for a count that is
  // never reached.
  g_asyncPrint = &print;
  IAgent* agent = session.Agent();
  (void)agent->SetCallback(&OnAsyncQuery, nullptr);
  qxmlhost::InstallInterruptHandler();
  // Kept past the start loop because cancelling needs the id of each query.
  std::vector<std::u16string> ids;
  size_t started = 0;
  int rc = kExitOk;
  for (size_t i = 0; i < statements.size(); ++i) {
    ids.push_back(qxml::Utf8ToUtf16("q" + std::to_string(i + 1)));
    qxmlhost::TextQuery query(qxml::Utf8ToUtf16(statements[i]), flag);
    const HRESULT hr = agent->AsyncQuery(&query, address.location, address.kind,
                                         ids.back().c_str(), u"");
    if (FAILED(hr)) {
      // Queries started earlier may already be printing on the query thread. The flush puts their
      // rows out before the message goes to stderr. The remaining statements are still started.
      std::lock_guard<std::mutex> guard(print.lock);
      out.Flush();
      std::fprintf(stderr, "qxml query: query q%zu could not start: %s\n", i + 1,
                   qxmlhost::HresultText(hr).c_str());
      ++print.ended;  // nothing will come for it
      rc = kExitFailure;
    } else {
      ++started;
    }
  }
  for (;;) {
    {
      // The inner block gives the lock back before the sleep; holding it there would stall the
      // callback and with it the rows.
      std::lock_guard<std::mutex> guard(print.lock);
      if (print.ended >= statements.size()) break;
    }
    // Ctrl-C is noticed here within about 10 ms. The queries are cancelled by id, and the loop
    // ends without waiting for their closing calls.
    if (qxmlhost::Interrupted()) {
      for (const std::u16string& id : ids) (void)agent->CancelAsyncQuery(id.c_str());
      rc = qxmlhost::kExitInterrupted;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)agent->SetCallback(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> guard(print.lock);
    // print, printer and out are locals of this function. A callback that begins after this finds
    // null and returns at once.
    g_asyncPrint = nullptr;
    out.Flush();
  }
  if (rc == qxmlhost::kExitInterrupted) {
    std::fprintf(stderr, "qxml query: interrupted, the queries were cancelled\n");
  }
  // When no query started, the result is a failure even after Ctrl-C. Otherwise one query that
  // could not start is enough to make the exit code non-zero, although the others ran.
  return started == 0 ? kExitFailure : rc;
}

// Has its own option loop because it takes more options than ReadAddressArguments knows. The first
// positional argument then decides between a catalogue kind and plain SQL, and both end in one
// TextQuery whose rows are printed one at a time.
int RunQueryCommand(int argc, char** argv) {
  Address address;
  DWORD flag = kAllTableFlags;
  int64_t offset = 0;
  int64_t count = 0;
  std::vector<const char*> positional;
  bool async = false;
  for (int i = 1; i < argc;) {
    std::string error;
    if (IsHelp(argv[i])) {
      PrintQueryUsage(stdout);
      return kExitOk;
    }
    const char* v = nullptr;
    if (std::strcmp(argv[i], "--async") == 0) {
      async = true;
      ++i;
      continue;
    }
    if (TakeValue(argc, argv, &i, "--table", &v, &error)) {
      // v is null when the option came last without its value. The error is already set then and
      // is reported at the end of the loop body.
      if (v != nullptr) {
        const TableNameInfo* table = FindTableByName(v);
        if (table == nullptr) {
          error = "no table '" + qxmlhost::Printable(std::string_view(v)) + "'";
        } else {
          flag = table->flag;
        }
      }
    } else if (TakeValue(argc, argv, &i, "--offset", &v, &error)) {
      if (v != nullptr && !ParseInt64(v, &offset)) error = "bad --offset";
    } else if (TakeValue(argc, argv, &i, "--count", &v, &error)) {
      if (v != nullptr && !ParseInt64(v, &count)) error = "bad --count";
    } else if (!qxmlhost::TakeLibOption(argc, argv, &i, &error) &&
               !TakeAddressOption(argc, argv, &i, &address, &error)) {
      // No parser took the argument, so i has not moved yet. An option that was taken skips this
      // branch and reaches the error check below.
      positional.push_back(argv[i++]);
      continue;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "qxml query: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  if (positional.empty()) {
    std::fprintf(stderr, "qxml query: a statement or a statement kind is needed\n");
    PrintQueryUsage(stderr);
    return kExitUsage;
  }

  // Here each positional argument is a statement text: a number is not treated as a KIND, and
  // --offset and --count have no effect.
  if (async) return RunAsyncQueries(positional, static_cast<int>(flag), address);

  // Opened first: the paths among the texts are read with the library's
  // drive table.
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "query")) return kExitFailure;

  // The query: the statement of a kind of the catalogue, or the text itself.
  std::u16string sql;
  // Holds the --table choice for plain SQL; for a KIND, KindStatement replaces it with the flag
  // that belongs to the statement.
  int queryFlag = static_cast<int>(flag);
  int64_t kind = 0;
  // Only a first argument that is a number as a whole selects a KIND: "65" does, "SELECT 65" does
  // not. The parsed value is not used further; the argument is passed on as typed.
  if (ParseInt64(positional[0], &kind)) {
    std::vector<std::string> args = {"--offset", std::to_string(offset), "--count",
                                     std::to_string(count), positional[0]};
    for (size_t p = 1; p < positional.size(); ++p) {
      std::u16string t;
      std::string error;
      if (!QueryText(positional[p], &t, &error)) {
        std::fprintf(stderr, "qxml query: %s\n", error.c_str());
        return kExitUsage;
      }
      args.push_back(qxml::Utf16ToUtf8(t));
    }
    const int done = KindStatement(args, &sql, &queryFlag);
    if (done != kGoOn) return done;
  } else {
    // Usually a statement typed without shell quotes: SELECT and 1 arrive as two arguments.
    if (positional.size() > 1) {
      std::fprintf(stderr, "qxml query: give the statement as one argument\n");
      return kExitUsage;
    }
    sql = qxml::Utf8ToUtf16(positional[0]);
  }
  qxmlhost::TextQuery query(std::move(sql), queryFlag);

  // Installed before the query runs, so that Ctrl-C during a long query is remembered and seen by
  // the check right after it.
  qxmlhost::InstallInterruptHandler();
  IQueryResult* rows = nullptr;
  const HRESULT hr = session.Agent()->Query(&query, &rows, address.location, address.kind);
  DWORD n = 0;
  bool interrupted = qxmlhost::Interrupted();
  qxmlhost::OutputBuffer out(stdout);
  if (rows != nullptr) {
    // After Ctrl-C the count is not asked for; n stays 0 and the loop does not run.
    if (!interrupted) rows->GetCount(&n);
    RowPrinter printer(&out);
    for (DWORD i = 0; i < n && !interrupted; ++i) {
      IMediaLibraryRecord* r = nullptr;
      if (SUCCEEDED(rows->GetItem(i, &r))) {
        printer.Print(r, i);
        r->Release();
      }
      // A failed output, such as a closed pipe, also ends the loop, so the remaining rows are not
      // fetched for nothing. It is told apart below: Ctrl-C returns there, while a write error
      // goes on to the final Flush.
      interrupted = qxmlhost::Interrupted() || !out.Ok();
    }
    rows->Release();
  }
  if (qxmlhost::Interrupted()) {
    std::fprintf(stderr, "qxml query: interrupted\n");
    return qxmlhost::kExitInterrupted;
  }
  if (hr == QXML_E_NO_ROWS) n = 0;
  // QXML_E_NO_ROWS is a failure code but an ordinary outcome here: the command prints "rows: 0"
  // and exits with success.
  if (FAILED(hr) && hr != QXML_E_NO_ROWS) {
    // Puts out the rows already printed before the message appears on stderr.
    out.Flush();
    std::fprintf(stderr, "qxml query: the query failed: %s (%s)\n",
                 qxmlhost::HresultText(hr).c_str(),
                 qxmlhost::DatabaseWhere(session.Agent(), address.location, address.kind).c_str());
    return kExitFailure;
  }
  out.Append("rows: ");
  out.AppendNumber(n);
  out.Append("\n");
  if (!out.Flush()) {
    // Asked again because Ctrl-C can arrive during this last write; it then counts as an
    // interruption and not as a write error.
    if (qxmlhost::Interrupted()) {
      std::fprintf(stderr, "qxml query: interrupted\n");
      return qxmlhost::kExitInterrupted;
    }
    std::fprintf(stderr, "qxml query: cannot write the output: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  return kExitOk;
}

int RunSqlCommand(int argc, char** argv) {
  Address address;
  std::vector<const char*> positional;
  const int done = ReadAddressArguments(argc, argv, "sql", PrintSqlUsage, &address, &positional);
  if (done != kGoOn) return done;
  if (positional.size() != 1) {
    std::fprintf(stderr, "qxml sql: give the statement as one argument\n");
    PrintSqlUsage(stderr);
    return kExitUsage;
  }
  // Checked before the library is opened, so a refused text has no effect on any database.
  if (qxmlhost::HasSecondStatement(positional[0])) {
    std::fprintf(stderr,
                 "qxml sql: the text holds more than one statement; give one at a time\n");
    return kExitUsage;
  }
  // No table flag is needed, since ExecSQL hands back an outcome and no rows.
  qxmlhost::TextQuery query(qxml::Utf8ToUtf16(positional[0]), 0);
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "sql")) return kExitFailure;
  const HRESULT hr = session.Agent()->ExecSQL(&query, address.location, address.kind, 0);
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml sql: the statement failed: %s (%s)\n",
                 qxmlhost::HresultText(hr).c_str(),
                 qxmlhost::DatabaseWhere(session.Agent(), address.location, address.kind).c_str());
    return kExitFailure;
  }
  std::printf("ok\n");
  return kExitOk;
}

// Parses its own arguments because ReadAddressArguments would accept --location, --kind and
// positional arguments, which mean nothing to a commit of all connections. Here they are usage
// errors.
int RunCommitCommand(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    std::string error;
    if (IsHelp(argv[i])) {
      PrintCommitUsage(stdout);
      return kExitOk;
    }
    if (qxmlhost::TakeLibOption(argc, argv, &i, &error)) {
      if (!error.empty()) {
        std::fprintf(stderr, "qxml commit: %s\n", error.c_str());
        return kExitUsage;
      }
      continue;
    }
    std::fprintf(stderr, "qxml commit: unexpected argument '%s'\n", argv[i]);
    PrintCommitUsage(stderr);
    return kExitUsage;
  }
  qxmlhost::LibrarySession session;
  if (!qxmlhost::OpenLocal(&session, "commit")) return kExitFailure;
  const HRESULT hr = session.Agent()->CommitAll();
  if (FAILED(hr)) {
    std::fprintf(stderr, "qxml commit: the commit failed: %s (%s)\n",
                 qxmlhost::HresultText(hr).c_str(),
                 qxmlhost::DatabaseFolderText(session.Agent()).c_str());
    return kExitFailure;
  }
  std::printf("committed\n");
  return kExitOk;
}
