// The two ways batchping-cli pings its list, each returning the exit status.
#pragma once

#include "cli/CliOptions.h"
#include "platform/SocketKind.h"

namespace batchping {

enum ExitCode {
  kAllEchoed = 0,
  kSomeNotEchoed = 1,
  kBadUsage = 2,
  kInvalidItem = 3,
  kPingFailed = 4,
  kOutputFailed = 5,
};

// Both write the results in options.format, show the progress and the
// summary as asked, and ping over a socket of the kind given.

// The window's batch run over the list: one ping at a time with the echo
// client, each result written as its ping ends; a failed ping ends the run.
int RunSequential(CliOptions& options, SocketKind socket);

// A sweep over the list: many requests in flight, results in list order as
// soon as they are known; a failed send ends only its address.
int RunSweep(const CliOptions& options, SocketKind socket);

}  // namespace batchping
