// The scan exclusion list: upper-cased path fragments that no scan enters.
// A path is excluded when its upper-cased form contains any entry
// (PathContainsAnyOf, core/paths.h).
//
// Entries, in order: the system and application folders of the shell
// (Windows, Program Files - and, for a "(X86)" one, the same without that
// suffix -, application data, common application data, local application
// data, cookies, Internet cache, recent documents), each drive-less (the
// text from its first ":\" on, so the same folder is excluded on every
// drive); then the "|"-separated pieces of [Scan] FilterPath of the INI
// file, upper-cased, with "..\" pieces taken relative to the INI file.
#ifndef QXML_CORE_FILTER_PATHS_H_
#define QXML_CORE_FILTER_PATHS_H_

#include <string>
#include <vector>

#include "qxml/base.h"

namespace qxml {

// What the list is built from, so the building can be tested apart from
// the shell and the INI file.
struct FilterPathSources {
  // The eight shell folders in the order above, Windows form, each ending
  // with a backslash; "" for one that could not be found.
  std::u16string windows, programFiles, appData, commonAppData, localAppData, cookies,
      internetCache, recent;
  // The full path of the INI file and its [Scan] FilterPath value ("" when
  // the file is missing).
  std::u16string iniFilePath;
  std::u16string filterPathSetting;
};

// The eight shell folders (without creating them) and, when the INI file
// exists, its path and FilterPath value. A FilterPath value too long for
// the INI reader is skipped with a log line.
FilterPathSources GetFilterPathSources();

// Builds the list. A FilterPath piece of 1024 units or more is skipped with
// a log line; a "..\" piece whose base has fewer components than "..\"
// occurrences (or none left) adds nothing.
std::vector<std::u16string> BuildFilterPaths(const FilterPathSources& sources);

}  // namespace qxml

#endif  // QXML_CORE_FILTER_PATHS_H_
