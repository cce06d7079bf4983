// The library's own result codes (facility 0x32).
#ifndef QXML_RESULT_CODES_H_
#define QXML_RESULT_CODES_H_

#include "qxml/base.h"

enum MediaLibraryHResult : HRESULT {
  QXML_S_ROW = 0x00320064,  // a statement step returned a row
  QXML_E_FIELD_NOT_SET = static_cast<HRESULT>(0x80320064u),
  QXML_RT_ERROR = static_cast<HRESULT>(0x80320065u),
  QXML_E_FIELD_NOT_ALLOWED = static_cast<HRESULT>(0x80320066u),
  QXML_E_DB_BUSY = static_cast<HRESULT>(0x80320067u),
  QXML_E_NO_ROWS = static_cast<HRESULT>(0x80320068u),
  QXML_E_NOT_INITIALIZED = static_cast<HRESULT>(0x8032006Au),
  QXML_E_SCAN_RUNNING = static_cast<HRESULT>(0x8032006Bu),
  QXML_E_NO_SCAN_RUNNING = static_cast<HRESULT>(0x8032006Cu),
};

#endif  // QXML_RESULT_CODES_H_
