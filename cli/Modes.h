// The two ways batchping-cli pings its list, each returning the exit status.
#pragma once

#include "cli/CliOptions.h"

namespace batchping {

enum ExitCode {
  kAllEchoed = 0,
  kSomeNotEchoed = 1,
  kBadUsage = 2,
  kInvalidItem = 3,
  kPingFailed = 4,
  kOutputFailed = 5,
};

// The window's batch run over the list: one ping at a time with the echo
// client, each line written as its ping ends; a failed ping ends the run.
int RunSequential(CliOptions& options);

// A sweep over the list: many requests in flight, lines in list order as
// soon as they are known; a failed send ends only its address.
int RunSweep(const CliOptions& options);

// Writes "cannot write the results: <reason>" to standard error.
int OutputFailed(int error);

}  // namespace batchping
