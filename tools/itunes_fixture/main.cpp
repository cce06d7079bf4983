// itunes_fixture: writes a generated iTunes library XML file.
//
//   itunes_fixture [--tracks N] [--playlists M] [--seed S] [--variant NAME]...
//                  [--out FILE]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/itunes_fixture/itunes_fixture.h"

namespace {

// Turns the command line into an itunesfixture::Options, has GenerateLibrary build the whole
// library in memory, then writes the bytes to a file or standard output. main takes the arguments
// from left to right and uses ParseNumber for the numeric ones. The exit code is 0 after success
// or help, 1 when the output cannot be created or written, and 2 for a bad argument.
void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: itunes_fixture [--tracks N] [--playlists M] [--seed S]\n"
               "                      [--variant NAME]... [--out FILE]\n"
               "\n"
               "Writes an iTunes library XML file with N tracks (default 100) and M\n"
               "playlists (default 8, the first four being the master playlist, two of a\n"
               "distinguished kind and a smart one), made from the seed S (default 1):\n"
               "the same arguments always give the same bytes. Without --out the file\n"
               "goes to standard output.\n"
               "\n"
               "variants: bom, crlf, nodecl, real, unnamed, dupids, nonbmp, truncated\n");
}

// Accepts a whole decimal string and writes *out only on success. The cast makes values above
// 9223372036854775807 negative, so with min 0 they are refused, as is " -5", which strtoull wraps.
bool ParseNumber(const char* s, long long min, unsigned long long* out) {
  if (s == nullptr || *s == 0) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || *end != 0 || s[0] == '-' || static_cast<long long>(v) < min) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  itunesfixture::Options options;
  const char* outPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null after the last argument; the branches below then fail and the option is reported as
    // bad.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    } else if (a == "--tracks" && ParseNumber(value, 0, &n) && n <= 10000000) {
      options.tracks = static_cast<int>(n);
      ++i;
    } else if (a == "--playlists" && ParseNumber(value, 0, &n) && n <= 100000) {
      options.playlists = static_cast<int>(n);
      ++i;
    } else if (a == "--seed" && ParseNumber(value, 0, &n)) {
      options.seed = n;
      ++i;
    } else if (a == "--variant" && value != nullptr && itunesfixture::VariantFromName(value) != 0) {
      options.variants |= itunesfixture::VariantFromName(value);
      ++i;
    } else if (a == "--out" && value != nullptr) {
      outPath = value;
      ++i;
    } else {
      std::fprintf(stderr, "itunes_fixture: bad argument '%s'%s\n", a.c_str(),
                   value == nullptr ? "" : " (or its value)");
      PrintUsage(stderr);
      return 2;
    }
  }
  const std::string bytes = itunesfixture::GenerateLibrary(options);
  // Binary mode keeps the line ends as generated, on platforms that would translate them too.
  FILE* f = outPath != nullptr ? std::fopen(outPath, "wb") : stdout;
  if (f == nullptr) {
    std::fprintf(stderr, "itunes_fixture: cannot create %s: %s\n", outPath, std::strerror(errno));
    return 1;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only here, so a full disk can show up in this result rather
  // than in fwrite's.
  const bool closed = outPath != nullptr ? std::fclose(f) == 0 : std::fflush(f) == 0;
  if (!ok || !closed) {
    std::fprintf(stderr, "itunes_fixture: cannot write %s\n", outPath != nullptr ? outPath : "stdout");
    return 1;
  }
  return 0;
}
