// A library object whose record writes and queries are faked in memory, for
// the tests of record batches, commits and change notifications that need
// no database. Writes mark each record inserted or updated (or failed, for
// the paths named in failPaths) and log the calls; Query answers with the
// rows that `rows` holds for the table asked.
#ifndef QXML_TESTS_SCAN_FAKE_LIBRARY_H_
#define QXML_TESTS_SCAN_FAKE_LIBRARY_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/query_result.h"
#include "data/record.h"
#include "media/record_set.h"
#include "qxml/result_codes.h"
#include "server/media_library.h"

class FakeLibrary : public CMediaLibrary {
 public:
  struct Call {
    char op;  // 'I' insert, 'U' update, 'D' delete
    DBKind kind;
    DBLocation location;
    size_t count;
  };

  FakeLibrary() : CMediaLibrary(u"Morvane MediaLibrary", nullptr) { NonDelegatingAddRef(); }
  void Destroy() { NonDelegatingRelease(); }

  HRESULT InsertRecords(IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                        uint32_t flag, DBLocation location, DBKind kind) override {
    return Write('I', records, count, results, location, kind);
  }
  HRESULT UpdateRecords(IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                        uint32_t flag, DBLocation location, DBKind kind) override {
    return Write('U', records, count, results, location, kind);
  }
  HRESULT DeleteRecordsNoResult(IMediaLibraryRecord** records, uint32_t count, uint32_t flag,
                                DBLocation location, DBKind kind) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back({'D', kind, location, count});
    if (deleteAnswers.empty()) return S_OK;
    const HRESULT hr = deleteAnswers.front();
    if (deleteAnswers.size() > 1) deleteAnswers.erase(deleteAnswers.begin());
    return hr;
  }
  HRESULT Query(ISQLQuery* query, IQueryResult** result, DBLocation location,
                DBKind kind) override {
    std::lock_guard<std::mutex> g(mu);
    queries.push_back(query->GetSQL());
    *result = nullptr;
    if (failQueries) return E_FAIL;
    CQueryResult* r = CQueryResult::Create(u"CQueryResult");
    for (IMediaLibraryRecord* row : rows[static_cast<DWORD>(query->GetTableFlag())]) {
      if (FAILED(r->Append(row))) {
        r->Release();
        return E_OUTOFMEMORY;
      }
    }
    *result = r;
    return S_OK;
  }
  BOOL IsDisplayFolder(int mediaType, const WCHAR* path) override {
    return displayFolders.count({mediaType, path != nullptr ? path : u""}) != 0;
  }

  // Rows that Query hands out, by table flag (the fake holds a reference).
  void AddRow(DWORD table, IMediaLibraryRecord* row) { rows[table].push_back(row); }
  ~FakeLibrary() override {
    for (auto& [table, list] : rows) {
      for (IMediaLibraryRecord* r : list) r->Release();
    }
  }

  std::mutex mu;
  std::vector<Call> calls;
  std::vector<std::u16string> queries;
  std::vector<HRESULT> deleteAnswers;  // answers in turn; the last repeats
  std::set<std::u16string> failPaths;  // mediaFullPath values whose write fails
  std::set<std::pair<int, std::u16string>> displayFolders;
  bool failQueries = false;

 private:
  HRESULT Write(char op, IMediaLibraryRecord** records, uint32_t count, HRESULT* results,
                DBLocation location, DBKind kind) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back({op, kind, location, count});
    for (uint32_t i = 0; i < count; ++i) {
      auto* rec = dynamic_cast<CMediaLibraryRecord*>(records[i]);
      bool fail = false;
      for (DWORD f : {FID_PictureInfo_mediaFullPath, FID_ThumbnailSmall_mediaFullPath,
                      FID_ThumbnailLarge_mediaFullPath, FID_MusicInfo_mediaFullPath}) {
        std::u16string p;
        if (SUCCEEDED(GetFieldText(records[i], f, &p)) && failPaths.count(p)) fail = true;
      }
      if (rec != nullptr)
        rec->SetRecordState(fail ? RS_FAILED : (op == 'I' ? RS_INSERTED : RS_UPDATED));
      if (results != nullptr) results[i] = fail ? E_FAIL : S_OK;
    }
    return S_OK;
  }

  std::map<DWORD, std::vector<IMediaLibraryRecord*>> rows;
};

// A new record of the table with the text fields given, one reference.
inline IMediaLibraryRecord* MakeRecord(
    DWORD table, std::initializer_list<std::pair<DWORD, std::u16string>> texts,
    std::initializer_list<std::pair<DWORD, DWORD>> dwords = {},
    std::initializer_list<std::pair<DWORD, uint64_t>> int64s = {}) {
  CMediaLibraryRecord* r = CMediaLibraryRecord::Create(table);
  for (const auto& [id, text] : texts) {
    r->SetFieldValue_WSTR(id, text.c_str(), static_cast<DWORD>(text.size() + 1));
  }
  for (const auto& [id, v] : dwords) r->SetFieldValue_DWORD_Any(id, v);
  for (const auto& [id, v] : int64s) r->SetFieldValue_INT64(id, v);
  return r;
}

#endif  // QXML_TESTS_SCAN_FAKE_LIBRARY_H_
