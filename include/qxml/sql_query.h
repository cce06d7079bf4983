// The query object a host hands to the library's record and query methods:
// a statement text plus the TableFlag of the rows it yields.
#ifndef QXML_SQL_QUERY_H_
#define QXML_SQL_QUERY_H_

#include "qxml/base.h"

// An abstract class without interface identifier or reference count; its
// two methods are ordinary virtual member functions (slots 0 and 1), so a
// host's own query class needs nothing more. The library reads both values
// during the call that is given the object and neither keeps nor destroys
// it (the asynchronous query copies them). No virtual destructor: it would
// take slots.
class ISQLQuery {
 public:
  // 0: the statement text (UTF-16, NUL-terminated), valid while the object
  // lives and is not changed.
  virtual const WCHAR* GetSQL() = 0;
  // 1: the TableFlag of the rows the statement yields (0 where it yields
  // none).
  virtual int GetTableFlag() = 0;

 protected:
  ~ISQLQuery() = default;
};

#endif  // QXML_SQL_QUERY_H_
