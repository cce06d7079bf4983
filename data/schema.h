// The catalogue's schema as constant lists: 21 tables, each known by one
// TableFlag bit, and their columns, each known by a FieldId unique across
// all tables, plus the pseudo-column COUNT (FieldId 1).
//
// The same lists give the field-name lookups that records, the SQL builders
// and the row reader use, and the CREATE statements from which the build
// writes the template database. They are constant data: built at compile
// time, never freed, safe to read from any thread at any time, so a record
// that outlives the last library object keeps working.
#ifndef QXML_DATA_SCHEMA_H_
#define QXML_DATA_SCHEMA_H_

#include <cstddef>
#include <string>
#include <vector>

#include "qxml/base.h"
#include "qxml/record.h"

// Value kind with which the library reads and writes a column; kNone for a
// column whose values travel only as its declared SQL type gives them.
enum class ValueKind : uint8_t { kNone, kDword, kInt64, kText, kBlob };

// Column constraints in the template.
enum : uint8_t {
  kColPrimaryKey = 0x1,  // INTEGER PRIMARY KEY: the database assigns it
  kColUnique = 0x2,      // UNIQUE
};

struct ColumnDef {
  DWORD fieldId;
  const WCHAR* name;     // exact, case and trailing blanks included
  ValueKind kind;
  const char* sqlType;   // declared type: "INTEGER", "BIGINT", "TEXT" or "BLOB"
  uint8_t constraints;   // kColPrimaryKey | kColUnique
};

struct IndexDef {
  const char* name;
  DWORD fields[2];       // columns in order; 0 ends the list early
};

struct TableDef {
  DWORD flag;            // TableFlag
  const WCHAR* name;
  const ColumnDef* columns;  // in table order
  size_t columnCount;
  DWORD keyFieldId;      // the key column of the key list, 0 when none
  int32_t dbKind;        // DBKind of the file that keeps the rows, -1 none
  const IndexDef* indexes;
  size_t indexCount;
};

constexpr size_t kTableCount = 21;
constexpr DWORD kMaxFieldId = 318;
// Every TableFlag ORed together.
constexpr DWORD kAllTablesMask = 0x3F7FFF;

// The 21 tables in table-list order.
const TableDef* GetTableDefs();
// The table of exactly this flag, or NULL.
const TableDef* GetTableDefByFlag(DWORD flag);
// The order in which tables are visited wherever a field id or a column
// name is looked for in several tables.
extern const DWORD kTableSearchOrder[kTableCount];
// The column of this id in its table, or NULL (also for COUNT).
const ColumnDef* GetColumnDef(DWORD fieldId);
// True for the ids of the key list (_id, ThumbnailID, and ID of ChannelInfo
// and EPGProgram).
bool IsPrimaryKeyField(DWORD fieldId);

// The field-name maps. The maps are constant data, so building and freeing
// do nothing and every lookup works at any time; the functions exist for the
// library object's start-up and shutdown, which call them.
void InitFieldNameMaps();
void FreeFieldNameMaps();

// S_OK and the flag of the table of exactly this name (case-sensitive);
// E_FAIL for NULL or an unknown name (*flag untouched).
[[nodiscard]] HRESULT GetTableFlagByName(const WCHAR* table, DWORD* flag);
// The name of the table of exactly this flag; NULL for 0, for a mask of two
// or more bits and for a bit that names no table.
const WCHAR* GetTableNameByFlag(DWORD flag);
// S_OK and the id of the column of this exact name in the first table of
// the search order whose bit is in tableMask; when none has it, "COUNT"
// gives FID_COUNT under any mask. E_FAIL for NULL or a name found nowhere.
[[nodiscard]] HRESULT GetFieldIdByName(DWORD tableMask, const WCHAR* column, DWORD* fieldId);
// The same with a counted name (not NUL-terminated).
[[nodiscard]] HRESULT GetFieldIdByName(DWORD tableMask, const WCHAR* column, size_t length, DWORD* fieldId);
// The flag of the table that has the id; 0 for COUNT and unknown ids.
DWORD GetTableOfField(DWORD fieldId);
// The column name of the id in the first table of tableMask (search order)
// that has it, else "COUNT" for FID_COUNT, else NULL.
const WCHAR* GetFieldNameInMask(DWORD tableMask, DWORD fieldId);

// The statements that make an empty catalogue database (UTF-8): one CREATE
// TABLE per table, in table-list order, then "VersionList", then one CREATE
// INDEX per index. Identifiers are double-quoted.
std::vector<std::string> BuildSchemaStatements();

#endif  // QXML_DATA_SCHEMA_H_
