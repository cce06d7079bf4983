// Module folder: GetModuleFileNameW(the library's own module). The folder of
// the shared library (or, when the library's objects are linked into a
// program, of that program), found with dladdr on a function of the
// library, so QXML.ini, the template QXDB.db and the helper programs are
// found beside it whatever the host's working folder is.
#ifndef QXML_PLATFORM_MODULE_H_
#define QXML_PLATFORM_MODULE_H_

#include <string>

namespace qxml {

// Absolute POSIX path of the module file, symbolic links resolved; "" when
// it cannot be found. Computed once per process; thread-safe.
std::string GetModuleFilePathPosix();
// Its folder, without a trailing slash ("/" for the root); "" when unknown.
std::string GetModuleDirectoryPosix();

}  // namespace qxml

#endif  // QXML_PLATFORM_MODULE_H_
