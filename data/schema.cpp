#include "data/schema.h"

#include <array>
#include <iterator>

#include "data/schema_tables.h"
#include "platform/text.h"

const DWORD kTableSearchOrder[kTableCount] = {
    TF_PictureInfo, TF_MusicInfo, TF_VideoInfo, TF_PlaylistInfo, TF_MediaPlayListInfo,
    TF_MediaThumbnail, TF_VideoScene, TF_ChannelInfo, TF_Schedule, TF_EPGChannelInfo,
    TF_EPGOriginalChannelMapping, TF_EPGCustomizedChannelMapping, TF_EPGProgram,
    TF_EPGConnectInfo, TF_EPGLocalProvider, TF_ThumbnailAlbumArt, TF_ThumbnailSmall,
    TF_ThumbnailMedium, TF_ThumbnailLarge, TF_ThumbnailMini, TF_WatchingList};

namespace {

constexpr const WCHAR kCountName[] = u"COUNT";

struct FieldSlot {
  int16_t table = -1;   // index into kSchemaTables
  int16_t column = -1;  // index into its columns
};

// FieldId -> (table, column), built once from the lists. The lists are
// constant, so a function-local static gives a thread-safe one-time build
// and nothing to free.
const std::array<FieldSlot, kMaxFieldId + 1>& FieldSlots() {
  static const std::array<FieldSlot, kMaxFieldId + 1> slots = [] {
    std::array<FieldSlot, kMaxFieldId + 1> s{};
    for (size_t t = 0; t < kTableCount; ++t) {
      const TableDef& def = kSchemaTables[t];
      for (size_t c = 0; c < def.columnCount; ++c) {
        DWORD id = def.columns[c].fieldId;
        if (id <= kMaxFieldId) {
          s[id].table = static_cast<int16_t>(t);
          s[id].column = static_cast<int16_t>(c);
        }
      }
    }
    return s;
  }();
  return slots;
}

bool NameEquals(const WCHAR* listed, const WCHAR* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (listed[i] != name[i] || listed[i] == 0) return false;
  }
  return listed[length] == 0;
}

std::string Utf8(const WCHAR* s) { return qxml::Utf16ToUtf8(std::u16string_view(s)); }

// Double quotes around an identifier, inner double quotes doubled, so names
// with blanks (and any other character) stay one identifier.
std::string QuoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace

const TableDef* GetTableDefs() { return kSchemaTables; }

const TableDef* GetTableDefByFlag(DWORD flag) {
  for (const TableDef& def : kSchemaTables) {
    if (def.flag == flag) return &def;
  }
  return nullptr;
}

const ColumnDef* GetColumnDef(DWORD fieldId) {
  if (fieldId > kMaxFieldId) return nullptr;
  const FieldSlot& slot = FieldSlots()[fieldId];
  if (slot.table < 0) return nullptr;
  return &kSchemaTables[slot.table].columns[slot.column];
}

bool IsPrimaryKeyField(DWORD fieldId) {
  const ColumnDef* col = GetColumnDef(fieldId);
  return col != nullptr && (col->constraints & kColPrimaryKey) != 0;
}

void InitFieldNameMaps() { (void)FieldSlots(); }

void FreeFieldNameMaps() {
  // Records may outlive the last library object and still look their
  // fields up, so the constant maps stay.
}

HRESULT GetTableFlagByName(const WCHAR* table, DWORD* flag) {
  if (table == nullptr) return E_FAIL;
  for (const TableDef& def : kSchemaTables) {
    if (qxml::WcsCmp(def.name, table) == 0) {
      if (flag != nullptr) *flag = def.flag;
      return S_OK;
    }
  }
  return E_FAIL;
}

const WCHAR* GetTableNameByFlag(DWORD flag) {
  const TableDef* def = GetTableDefByFlag(flag);
  return def != nullptr ? def->name : nullptr;
}

HRESULT GetFieldIdByName(DWORD tableMask, const WCHAR* column, size_t length, DWORD* fieldId) {
  if (column == nullptr) return E_FAIL;
  for (DWORD flag : kTableSearchOrder) {
    if ((tableMask & flag) == 0) continue;
    const TableDef* def = GetTableDefByFlag(flag);
    // Each name occurs once per table, so walking the list finds the same
    // column as walking it in id order would.
    for (size_t c = 0; c < def->columnCount; ++c) {
      if (NameEquals(def->columns[c].name, column, length)) {
        if (fieldId != nullptr) *fieldId = def->columns[c].fieldId;
        return S_OK;
      }
    }
  }
  if (NameEquals(kCountName, column, length)) {
    if (fieldId != nullptr) *fieldId = FID_COUNT;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT GetFieldIdByName(DWORD tableMask, const WCHAR* column, DWORD* fieldId) {
  if (column == nullptr) return E_FAIL;
  return GetFieldIdByName(tableMask, column, qxml::WcsLen(column), fieldId);
}

DWORD GetTableOfField(DWORD fieldId) {
  if (fieldId > kMaxFieldId) return 0;
  const FieldSlot& slot = FieldSlots()[fieldId];
  return slot.table < 0 ? 0 : kSchemaTables[slot.table].flag;
}

const WCHAR* GetFieldNameInMask(DWORD tableMask, DWORD fieldId) {
  // Every id belongs to one table only, so the first table of the search
  // order that has it is that table, when its bit is in the mask.
  const ColumnDef* col = GetColumnDef(fieldId);
  if (col != nullptr && (GetTableOfField(fieldId) & tableMask) != 0) return col->name;
  if (fieldId == FID_COUNT) return kCountName;
  return nullptr;
}

std::vector<std::string> BuildSchemaStatements() {
  std::vector<std::string> out;
  for (const TableDef& def : kSchemaTables) {
    std::string sql = "CREATE TABLE " + QuoteIdentifier(Utf8(def.name)) + " (";
    for (size_t c = 0; c < def.columnCount; ++c) {
      const ColumnDef& col = def.columns[c];
      if (c != 0) sql += ", ";
      sql += QuoteIdentifier(Utf8(col.name));
      sql += ' ';
      sql += col.sqlType;
      if (col.constraints & kColPrimaryKey) sql += " PRIMARY KEY";
      if (col.constraints & kColUnique) sql += " UNIQUE";
    }
    sql += ")";
    out.push_back(std::move(sql));
  }
  // Bookkeeping of the statements applied to a new file from the settings.
  out.push_back(
      "CREATE TABLE \"VersionList\" (\"version\" INTEGER, \"sequence\" INTEGER, "
      "\"command\" TEXT)");
  for (const TableDef& def : kSchemaTables) {
    for (size_t i = 0; i < def.indexCount; ++i) {
      const IndexDef& ix = def.indexes[i];
      std::string sql = "CREATE INDEX " + QuoteIdentifier(ix.name) + " ON " +
                        QuoteIdentifier(Utf8(def.name)) + " (";
      for (size_t f = 0; f < std::size(ix.fields) && ix.fields[f] != 0; ++f) {
        if (f != 0) sql += ", ";
        sql += QuoteIdentifier(Utf8(GetColumnDef(ix.fields[f])->name));
      }
      sql += ")";
      out.push_back(std::move(sql));
    }
  }
  return out;
}
