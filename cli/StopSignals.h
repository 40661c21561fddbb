// The front end's stop command: SIGINT and SIGTERM on POSIX; on Windows
// Ctrl+C, counted as SIGINT, and Ctrl+Break or the closing of the console
// (or the user's logoff, the system's shutdown), counted as SIGTERM. While
// the items are read a stop ends the program at once with 128 + the
// signal's number (nothing sent or written yet). During a run the first
// stop stops the run that is registered, which then writes what it
// measured; the second is taken in without effect (coreutils' timeout, for
// one, signals twice); the third ends the program at once, the signal's
// default way, erasing the progress line first.
#pragma once

namespace batchping {

inline constexpr int kStopsThatEnd = 3;

class BatchRun;
class Sweep;

void InstallStopHandlers();
void SetReadingItems(bool reading);
// The signal of the stop that came during a run, or 0.
int StopSignalNumber();

// Registers what a stop stops for the life of the object. A stop that came
// before is passed on to a sweep here; the batch run takes it in through its
// view before its first address.
class StopTarget {
 public:
  explicit StopTarget(BatchRun& run);
  explicit StopTarget(Sweep& sweep);
  ~StopTarget();
  StopTarget(const StopTarget&) = delete;
  StopTarget& operator=(const StopTarget&) = delete;
};

}  // namespace batchping
