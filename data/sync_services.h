// SyncServices: what the iTunes sync (itunes/) needs of the folders beside
// it, the commit batches of the scans (scan/) and the sort keys of the
// media parsers (media/). The sync and those folders do not include each
// other; the library object implements this interface over them and hands
// it to the sync.
#ifndef QXML_DATA_SYNC_SERVICES_H_
#define QXML_DATA_SYNC_SERVICES_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "data/record_batch.h"

namespace qxml {

class SyncServices {
 public:
  // CMediaLibrary::CommitBatch of set on the calling thread, with stopFlag
  // registered as that thread's commit stop flag for the call: a set flag
  // ends the commit (and its change notices) without writing.
  virtual void CommitBatch(RecordBatchSet* set, int32_t location, uint32_t flags,
                           uint32_t threshold, const std::atomic<int32_t>* stopFlag) = 0;
  // The sort key of text (the catalogue's byTitle, byArtist ... columns)
  // with the flags of MakeSortKey.
  virtual std::u16string MakeSortKey(const std::u16string& text, uint32_t flags) = 0;

 protected:
  ~SyncServices() = default;
};

}  // namespace qxml

#endif  // QXML_DATA_SYNC_SERVICES_H_
