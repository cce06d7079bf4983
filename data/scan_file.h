// What the per-file scan entry learned of one file on disk and hands to the
// parse wrapper of its media kind (the stand-in of the find data).
#ifndef QXML_DATA_SCAN_FILE_H_
#define QXML_DATA_SCAN_FILE_H_

#include <cstdint>
#include <string>

#include "qxml/base.h"

struct ScanFileData {
  // The name with its extension, in the case it has on disk.
  std::u16string fileName;
  // The file's own path on disk: the passes open the file by it (the
  // upper-cased Windows form is only for SQL and the record fields).
  std::string posixPath;
  DWORD attributes = 0;
  uint64_t size = 0;
  FILETIME lastWrite{0, 0};   // UTC
  FILETIME lastAccess{0, 0};  // UTC
};

#endif  // QXML_DATA_SCAN_FILE_H_
