// CINI: the reader of the library's INI file (QXML.ini). GetPrivateProfile
// semantics (platform/ini_file.h) over a file named by its Windows path.
// The file is read at the first query and kept for the object's life.
// Not thread-safe; made on the stack by its users.
#ifndef QXML_CORE_INI_H_
#define QXML_CORE_INI_H_

#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "qxml/base.h"

class CINI {
 public:
  // Keeps a copy of the path (NULL: no file).
  explicit CINI(const WCHAR* fileName);
  virtual ~CINI() {}

  // GetPrivateProfileStringW into a 1024-unit buffer: the value, at most
  // 1023 units (never cutting a surrogate pair); a missing key gives def.
  // *cut (may be NULL) tells whether the value was longer and was cut.
  std::u16string GetString(const WCHAR* section, const WCHAR* key, const WCHAR* def,
                           bool* cut = nullptr);
  // GetPrivateProfileIntW.
  int GetInt(const WCHAR* section, const WCHAR* key, int def);
  // The key read as text (at most 9 units) with the default "TRUE" or
  // "FALSE", upper-cased (a-z): TRUE only when it then equals "TRUE".
  BOOL GetBool(const WCHAR* section, const WCHAR* key, BOOL def);
  // Whether the file could be read.
  bool Exists();

 private:
  const qxml::IniFile& Content();
  std::u16string m_strFileName;  // Windows path of the INI file
  bool m_bLoaded = false;
  qxml::IniFile m_content;
};

#endif  // QXML_CORE_INI_H_
