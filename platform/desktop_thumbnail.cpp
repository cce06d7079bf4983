/*
 * Finds a ready-made thumbnail for a file and accepts it only if it still matches that file.
 * FindDesktopThumbnail turns the path into a URI with FileUriOf, hashes that with Md5Hex, and
 * tries the resulting file name in each size folder, largest first. PngText then pulls the
 * recorded modification time out of the PNG for comparison with the one from stat. Md5Hex pads its
 * input and runs Md5Block over it block by block. Nothing is kept between calls, so each lookup
 * reads the disk afresh.
 */
#include "platform/desktop_thumbnail.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform/media_containers.h"

namespace qxml {
namespace {

// c must be from 1 to 31, since a shift by 32 bits is undefined; the amounts in kS run from 4 to
// 23.
uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// The MD5 block function over one 64-byte block.
void Md5Block(uint32_t h[4], const uint8_t* p) {
  static constexpr uint32_t kK[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // The words are built low byte first whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    m[i] = static_cast<uint32_t>(p[4 * i]) | (static_cast<uint32_t>(p[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(p[4 * i + 2]) << 16) | (static_cast<uint32_t>(p[4 * i + 3]) << 24);
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  // Four rounds of 16 steps, each with its own mixing function f and its own order g of message
  // words. Round two starts at word (5*16+1)%16 = 1, round three at (3*32+5)%16 = 5, round four at
  // (7*48)%16 = 0.
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved because it becomes the new a, while the sum for b still needs the old a.
    // c must take b before b is overwritten.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kK[i] + m[g], kS[i]);
    a = t;
  }
  // Adding to the incoming state, not replacing it, chains the blocks: each result depends on all
  // blocks before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

// The text value of a PNG tEXt chunk with this keyword; false when absent.
bool PngText(const std::vector<uint8_t>& png, const char* keyword, std::string* value) {
  static constexpr uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) return false;
  size_t at = 8;
  const size_t keyLen = std::strlen(keyword);
  // A chunk has 12 bytes besides its body: length, type and checksum. The condition keeps the
  // header reads inside the buffer; the checksum is not verified.
  while (at + 12 <= png.size()) {
    const uint32_t len = (static_cast<uint32_t>(png[at]) << 24) | (png[at + 1] << 16) |
                         (png[at + 2] << 8) | png[at + 3];
    // Written as a subtraction so that a huge length cannot wrap around. With 100 bytes and at =
    // 8, a body of up to 80 bytes is accepted.
    if (len > png.size() - at - 12) return false;
    const uint8_t* type = &png[at + 4];
    const uint8_t* body = &png[at + 8];
    // len > keyLen comes first, so the NUL after the keyword is read inside the body. For a
    // 12-letter keyword and a 10-digit value, len is 23 and 23-12-1 = 10 bytes are copied.
    if (std::memcmp(type, "tEXt", 4) == 0 && len > keyLen && body[keyLen] == 0 &&
        std::memcmp(body, keyword, keyLen) == 0) {
      value->assign(reinterpret_cast<const char*>(body + keyLen + 1), len - keyLen - 1);
      return true;
    }
    if (std::memcmp(type, "IEND", 4) == 0) return false;
    at += 12 + len;
  }
  return false;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string msg = bytes;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  // One 0x80 byte, zeros up to 56 modulo 64, then the 8-byte bit length, low byte first. A 55-byte
  // text fits one block; a 56-byte text needs zeros up to 120 and so fills two.
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<char>(bits >> (8 * i)));
  for (size_t i = 0; i < msg.size(); i += 64) {
    Md5Block(h, reinterpret_cast<const uint8_t*>(msg.data() + i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h) {
    for (int i = 0; i < 4; ++i) {
      // The low byte is printed first, so a word 0x67452301 appears as "01234567".
      const uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string FileUriOf(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == '/') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

bool FindDesktopThumbnail(const std::string& path, std::vector<uint8_t>* png) {
  // Cleared before any check, so the caller gets an empty vector with every false result.
  png->clear();
  struct stat st {};
  if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) return false;
  std::string root;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is treated like an unset one and HOME is used instead.
  if (xdg != nullptr && xdg[0] == '/') {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return false;
    root = std::string(home) + "/.cache";
  }
  // Without the cache folder there is nothing to look up (one look instead
  // of one for each size).
  struct stat folder {};
  if (stat((root + "/thumbnails").c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
  const std::string name = Md5Hex(FileUriOf(path)) + ".png";
  const std::string mtime = std::to_string(static_cast<long long>(st.st_mtime));
  for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
    ReadOnlyFile f;
    if (f.Open(root + "/thumbnails/" + size + "/" + name) != 0) continue;
    // The size is checked before the buffer is allocated, which bounds the memory an entry can
    // take.
    if (f.Size() == 0 || f.Size() > kMaxDesktopThumbnailBytes) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(f.Size()));
    if (!f.ReadAt(0, bytes.data(), bytes.size())) continue;
    std::string recorded;
    // The times are compared as decimal text, so the recorded one must match digit for digit. A
    // mismatch rejects only this size; the next smaller one may still be current.
    if (!PngText(bytes, "Thumb::MTime", &recorded) || recorded != mtime) continue;
    *png = std::move(bytes);
    return true;
  }
  return false;
}

}  // namespace qxml
