// The thumbnail the desktop keeps for a file: the freedesktop.org thumbnail
// cache ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails), whose PNG
// files are named by the MD5 of the file's URI and record the file's
// modification time. An entry whose recorded time differs from the file's
// is stale and not used.
#ifndef QXML_PLATFORM_DESKTOP_THUMBNAIL_H_
#define QXML_PLATFORM_DESKTOP_THUMBNAIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qxml {

// Largest cache entry read.
constexpr uint64_t kMaxDesktopThumbnailBytes = uint64_t{16} << 20;

// "file://" and the absolute path, every byte outside the unreserved set
// and "/" percent-encoded (upper-case hexadecimal).
std::string FileUriOf(const std::string& absolutePosixPath);
// The MD5 of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

// The PNG bytes of the largest current cache entry for the file (sizes
// xx-large, x-large, large, normal in that order). False when there is
// none, it is stale (its Thumb::MTime is not the file's modification time
// in whole seconds) or it is larger than the cap.
bool FindDesktopThumbnail(const std::string& absolutePosixPath, std::vector<uint8_t>* png);

}  // namespace qxml

#endif  // QXML_PLATFORM_DESKTOP_THUMBNAIL_H_
