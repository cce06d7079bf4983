// The process-wide folders of the library (module folder, INI file, service
// executable, database folder, cache folder) and the two folder helpers
// they are built with. Paths are in Windows form.
//
// Each folder is built on its first use, kept for the life of the process
// and returned as a copy; building is serialised, so threads that ask for
// one at the same moment see one value. A folder that would not fit the
// library's 1024-unit path buffers (more than 1023 units)
// is not used cut: it is logged and left empty, and so is every folder
// built from it. All functions are thread-safe.
#ifndef QXML_CORE_FOLDERS_H_
#define QXML_CORE_FOLDERS_H_

#include <string>

#include "qxml/base.h"

namespace qxml {

// Drive and folder of this library's own file, with a trailing backslash
// ("Z:\opt\qxml\lib\"); "" when it is unknown, has no Windows form or is too
// long.
std::u16string GetModuleFolder();
// The module folder joined with "QXML.ini"; "" without a module folder.
std::u16string GetIniFilePath();
// The module folder joined with "MusicQXMLSvc.exe"; "" without a module
// folder.
std::u16string GetServiceExePath();
// The database folder, with a trailing backslash: [General] DBFolderPath of
// the INI file (default "Lumastage\QXML"; a value too long for the reader
// is skipped and the default used) taken unchanged when it contains ":\",
// else joined to the Local AppData folder. The folder tree is created.
// "" when the folder is too long.
std::u16string ResolveDatabaseFolder();
// The database folder joined with "Cache", without trailing backslash; the
// folder is created when this value is built. "" without a database folder.
std::u16string GetCacheFolder();

// SHGetFolderPathW with the create flag: the special folder of csidl in
// Windows form, created when missing; when it still does not exist, the
// user's Documents folder (also created). "" when neither can be had.
std::u16string GetSpecialFolderPath(int csidl);
// Walks the path one backslash-separated component at a time and creates
// every prefix that does not exist. TRUE when the whole path is a folder
// afterwards.
[[nodiscard]] BOOL CreateDirectoryTree(const std::u16string& path);

// Test hooks. SetModuleFolderForTest replaces the module folder (a
// Windows-form folder with or without trailing backslash; "" restores the
// real one) and forgets every folder built from it;
// ResetProcessFoldersForTest forgets the built folders so the next use
// builds them again (after a test changed XDG_DATA_HOME or the INI file).
void SetModuleFolderForTest(const std::u16string& folder);
void ResetProcessFoldersForTest();

}  // namespace qxml

#endif  // QXML_CORE_FOLDERS_H_
