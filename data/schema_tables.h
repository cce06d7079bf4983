// The constant table list behind data/schema.h (internal to the schema).
#ifndef QXML_DATA_SCHEMA_TABLES_H_
#define QXML_DATA_SCHEMA_TABLES_H_

#include "data/schema.h"

extern const TableDef kSchemaTables[kTableCount];

#endif  // QXML_DATA_SCHEMA_TABLES_H_
