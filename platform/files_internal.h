// Helpers shared by the files sources; not for other code.
#ifndef QXML_PLATFORM_FILES_INTERNAL_H_
#define QXML_PLATFORM_FILES_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace qxml {
namespace files_internal {

// Splits "X:\a\b" into the POSIX root of X and the UTF-8 components.
// False (last error set) as WindowsToPosixPath.
[[nodiscard]] bool MapWindowsPath(std::u16string_view win, std::string* root, std::vector<std::string>* parts);
// dir + "/" + name, without doubling a slash.
std::string JoinPosix(const std::string& dir, const std::string& name);
// Whether two UTF-8 names are equal but for the case of a-z.
bool EqualsNoCaseUtf8(std::string_view a, std::string_view b);

}  // namespace files_internal
}  // namespace qxml

#endif  // QXML_PLATFORM_FILES_INTERNAL_H_
