// CQueryResult: the list of records a query hands back, also used as a plain
// record list (IRecordList) to hand records to the batches.
//
// The result holds one reference on each record. Records are put in by the
// code that builds the result (Append, Adopt), never through the interface;
// once handed out the result is read-only. Not thread-safe while it is being
// filled; reading and reference counting are safe from any thread after.
#ifndef QXML_DATA_QUERY_RESULT_H_
#define QXML_DATA_QUERY_RESULT_H_

#include <vector>

#include "qxml/base.h"
#include "qxml/record.h"
#include "core/com_base.h"

class CQueryResult : public CUnknown, public IQueryResult {
 public:
  // Named "CQueryResult" by the query workers and the stream readers,
  // "IRecordList" by code that only uses it as a record list. Starts with
  // reference count 0; the creator takes the first reference.
  CQueryResult(const WCHAR* name, IUnknown* outer);
  // Releases every record.
  ~CQueryResult() override;

  // A new, empty result holding one reference for the caller; NULL when out
  // of memory.
  static CQueryResult* Create(const WCHAR* name);

  // IUnknown of the face: forwards to the owner unknown. Without an outer
  // unknown the owner is this object's own non-delegating face, which is
  // called directly rather than through a reinterpreted pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IID_IQueryResult gives this face; anything else goes to CUnknown.
  [[nodiscard]] HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IRecordList / IQueryResult. E_POINTER for a NULL output pointer.
  HRESULT GetCount(DWORD* count) override;
  HRESULT GetItem(DWORD index, IMediaLibraryRecord** record) override;

  // Appends record with a reference of its own. E_POINTER for NULL,
  // E_OUTOFMEMORY (nothing added).
  [[nodiscard]] HRESULT Append(IMediaLibraryRecord* record);
  // Appends record taking over the caller's reference; on failure the
  // reference stays with the caller.
  [[nodiscard]] HRESULT Adopt(IMediaLibraryRecord* record);
  void Reserve(size_t n);
  size_t Size() const { return m_records.size(); }
  IMediaLibraryRecord* At(size_t i) const { return m_records[i]; }

  // Live results while the DumpRef switch is on.
  static int32_t LiveCountForTest();

 private:
  bool OwnsItself() const;
  std::vector<IMediaLibraryRecord*> m_records;
};

#endif  // QXML_DATA_QUERY_RESULT_H_
