// A catalogue file that is not an SQLite database at all (an empty file
// left by a tool, random bytes) would make every later write fail without a
// word. Before a file is opened it is looked at: such a file is set aside
// under a new name, with a log line, so that it is made again from the
// template.
#ifndef QXML_DATA_CATALOGUE_REPAIR_H_
#define QXML_DATA_CATALOGUE_REPAIR_H_

#include <string>

namespace qxml {

// True when the Windows path names an existing file that is empty or does
// not begin with the SQLite header and it was renamed to
// "<path>.damaged-<n>" (its -wal, -shm and -journal removed). False when
// the file is missing, looks like a database, or cannot be moved (then it
// stays as it is).
bool SetAsideDamagedCatalogue(const std::u16string& path);

}  // namespace qxml

#endif  // QXML_DATA_CATALOGUE_REPAIR_H_
