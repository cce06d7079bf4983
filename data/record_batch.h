// Record batches: records waiting to be written, gathered so that each list
// is written by one call of an IAgent record method.
//
// CRecordBatch is one list: records in the order they were added, written
// through one IAgent face (the library object's own). RecordBatchSet is the
// set of fourteen lists a scan fills: entry k (0 to 6) holds new records of
// DBKind k to insert, entry 7 + k records read from DBKind k to update.
// A builder creates the entries its records can reach and leaves the others
// NULL; every reader skips NULL entries.
//
// Thread-safety: a batch and a set belong to the one thread that fills and
// writes them. The IAgent calls serialise themselves.
#ifndef QXML_DATA_RECORD_BATCH_H_
#define QXML_DATA_RECORD_BATCH_H_

#include <vector>

#include "qxml/base.h"
#include "qxml/record.h"

class IAgent;

class CRecordBatch {
 public:
  // An empty list written through agent (which may be NULL: such a list
  // writes nothing). The list takes no reference on agent.
  explicit CRecordBatch(IAgent* agent);
  // Releases every record (ReleaseAll).
  ~CRecordBatch();
  CRecordBatch(const CRecordBatch&) = delete;
  CRecordBatch& operator=(const CRecordBatch&) = delete;

  // Appends record; the list takes over the one reference the caller hands
  // it. NULL is ignored.
  void Add(IMediaLibraryRecord* record);
  size_t Count() const { return records.size(); }
  bool Empty() const { return records.empty(); }

  // One IAgent::InsertRecords (records, count, results, 2, location, kind)
  // and its result; results receives one HRESULT per record. E_FAIL without
  // a call when the list is empty or has no agent. The records stay in the
  // list.
  [[nodiscard]] HRESULT InsertAll(HRESULT* results, DBLocation location, DBKind kind);
  // The same with IAgent::UpdateRecords.
  [[nodiscard]] HRESULT UpdateAll(HRESULT* results, DBLocation location, DBKind kind);
  // IAgent::DeleteRecordsNoResult (records, count, 2, location, kind); while
  // it answers QXML_E_DB_BUSY, sleeps 100 ms and calls again, at most 10
  // more times. Returns the last result; E_FAIL without a call as above.
  [[nodiscard]] HRESULT DeleteAll(DBLocation location, DBKind kind);
  // Releases every record once, in list order, and frees the storage; the
  // list stays usable. S_OK.
  HRESULT ReleaseAll();

  // The records, each holding one reference of the list.
  std::vector<IMediaLibraryRecord*> records;
  // The face the list is written through; may be NULL.
  IAgent* agent;
};

// Fourteen lists: 0..6 inserts by DBKind, 7..13 updates by DBKind.
constexpr int kRecordBatchSetSize = 14;
constexpr int kBatchUpdateBase = 7;
typedef CRecordBatch* RecordBatchSet[kRecordBatchSetSize];

// Fills every entry of set with a new empty list bound to agent.
void CreateRecordBatchSet(RecordBatchSet& set, IAgent* agent);
// Deletes every non-NULL list (releasing its records) and sets it to NULL.
void DestroyRecordBatchSet(RecordBatchSet& set);

// A set that owns its fourteen lists for the time of one scope.
class ScopedRecordBatchSet {
 public:
  explicit ScopedRecordBatchSet(IAgent* agent) { CreateRecordBatchSet(set, agent); }
  ~ScopedRecordBatchSet() { DestroyRecordBatchSet(set); }
  ScopedRecordBatchSet(const ScopedRecordBatchSet&) = delete;
  ScopedRecordBatchSet& operator=(const ScopedRecordBatchSet&) = delete;

  RecordBatchSet set;
};

// Sorts the records of *list into set: a record read from the database
// (state 3) of DBKind k goes to entry 7 + k, any other record to entry k,
// each with a reference of its own (the list keeps its references). Records
// of a kind outside 0 to 6, records whose target entry is NULL, and items
// that cannot be fetched are left out. Nothing happens when list or *list
// is NULL or the list is empty.
void DispatchRecordsToBatches(IQueryResult** list, CRecordBatch** set);

#endif  // QXML_DATA_RECORD_BATCH_H_
