// ScanRunControl: what a long step of a scan (a run of an external program)
// obeys on the scanning thread that runs it. The scanning threads (scan/)
// implement it and the passes (media/) ask it; the library object wires the
// two, which do not include each other.
#ifndef QXML_DATA_SCAN_RUN_CONTROL_H_
#define QXML_DATA_SCAN_RUN_CONTROL_H_

#include "platform/sync.h"

namespace qxml {

// The events of one scanning thread. Each is owned by the scanning threads
// and outlives the thread's run of a file; NULL where the thread has none.
struct ScanRunEvents {
  // Auto-reset; set to cut the thread's current run short (a pause of the
  // thumbnail scan, a close of the thread). Each thread has its own.
  Event* interrupt = nullptr;
  // Manual-reset; signalled while the thread may run (the thumbnail run
  // gate; only the thumbnail thread has one).
  Event* runGate = nullptr;
  // Signalled once the thread is asked to end.
  Event* stop = nullptr;
};

class ScanRunControl {
 public:
  // The events of the scanning thread that calls; all NULL on any other
  // thread (a host's own thread).
  virtual ScanRunEvents CurrentRunEvents() const = 0;

 protected:
  ~ScanRunControl() = default;
};

}  // namespace qxml

#endif  // QXML_DATA_SCAN_RUN_CONTROL_H_
