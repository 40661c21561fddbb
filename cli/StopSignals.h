// SIGINT and SIGTERM as the front end's stop command: while the items are
// read they end the program at once (nothing sent or written yet); during a
// run they stop the run that is registered, and a second signal of the same
// kind ends the program the default way.
#pragma once

namespace batchping {

class BatchRun;
class Sweep;

// No SA_RESTART: a blocked wait returns EINTR and the waiting code goes on
// for the time still allowed. SA_RESETHAND: the second signal kills.
void InstallStopHandlers();
void SetReadingItems(bool reading);
// The signal that came during a run, or 0.
int StopSignalNumber();

// Registers what a stop signal stops for the life of the object. A signal
// that came before is passed on to a sweep here; the batch run takes it in
// through its view before its first address.
class StopTarget {
 public:
  explicit StopTarget(BatchRun& run);
  explicit StopTarget(Sweep& sweep);
  ~StopTarget();
  StopTarget(const StopTarget&) = delete;
  StopTarget& operator=(const StopTarget&) = delete;
};

}  // namespace batchping
