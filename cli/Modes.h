// The two ways batchping-cli pings its list, each returning the exit status.
#pragma once

#include "cli/CliOptions.h"
#include "platform/SocketKind.h"

namespace batchping {

// fping's exit statuses, so scripts written for it read ours alike. When
// several apply the highest wins (an invalid item over a silent address);
// a stop signal ends with 128 + its number.
enum ExitCode {
  kAllEchoed = 0,
  // Some address never answered: a time-out, an ICMP error, a send the
  // system refused (an unroutable address); the run went on.
  kSomeNotEchoed = 1,
  kInvalidItem = 2,  // an item could not be used; the others were pinged
  kBadUsage = 3,     // nothing was pinged
  // A failure of the system stopped the run: no socket, a ping the window's
  // run cannot go past, results that could not be written.
  kRunFailed = 4,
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
