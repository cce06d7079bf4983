// Text helpers of the host that need no library: printing texts safely,
// buffered output, the statement-count test of `sql`, the scan-item mask
// names and the Ctrl-C flag.
#ifndef QXML_TOOLS_HOST_HOST_TEXT_H_
#define QXML_TOOLS_HOST_HOST_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qxmlhost {

// Appends text as UTF-8 with its control characters made visible: tab,
// line feed and carriage return as \t, \n and \r, the other C0 characters
// and DEL as \xHH. Lone surrogates become U+FFFD. Everything else, the
// backslash included, is written as it stands.
void AppendPrintable(std::string* out, std::u16string_view text);
void AppendPrintable(std::string* out, std::string_view utf8);
std::string Printable(std::u16string_view text);
std::string Printable(std::string_view utf8);

// Output gathered in one large buffer and written with fwrite when it is
// full, on Flush and on destruction. Ok() is false once a write failed.
class OutputBuffer {
 public:
  explicit OutputBuffer(FILE* out, size_t capacity = 1 << 20);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::string& Text() { return buf_; }  // append to it, then call Commit
  void Commit() {
    if (buf_.size() >= capacity_) Flush();
  }
  void Append(std::string_view text) {
    buf_.append(text);
    Commit();
  }
  void AppendNumber(uint64_t n);
  bool Flush();  // false when the stream refused a write
  bool Ok() const { return ok_; }

 private:
  FILE* out_;
  size_t capacity_;
  std::string buf_;
  bool ok_ = true;
};

// True when sql holds a statement after its first one: anything but blanks
// and comments after the first ';' that is outside quotes ('...', "...",
// `...`, [...]) and comments (-- to the line end, /* ... */).
bool HasSecondStatement(std::string_view sql);

// A scan-item mask written as QXML_SCANI_ITEM_* names (qxml/media_library.h)
// joined by '|', blanks around a name allowed. False for an empty text or
// a name that is not one of them.
bool ParseScanItemNames(std::string_view text, uint32_t* mask);

// Ctrl-C: after InstallInterruptHandler, SIGINT sets a flag instead of
// ending the process; a command polls Interrupted() and stops, exiting
// with kExitInterrupted.
constexpr int kExitInterrupted = 130;
void InstallInterruptHandler();
bool Interrupted();

}  // namespace qxmlhost

#endif  // QXML_TOOLS_HOST_HOST_TEXT_H_
