// batchping-cli's messages on standard error for failures: the program's
// name, the thing, the reason, each on one line.
#pragma once

#include <exception>
#include <string>

namespace batchping {

struct TransportError;

// "batchping-cli: ADDRESS: REASON" and a line end.
std::string FailureLine(const std::string& address, const std::string& reason);

// The message of a failure that ended a run: a socket error's reason
// without its code, "Cannot allocate socket." with a line on how to get
// the right to ICMP sockets, any other message on one line. address names
// the address whose ping failed, when there is one.
std::string FailureText(const std::exception& error, const std::string& address = {});

// The message of a sweep's sockets that could not be had, as FailureText
// words it, naming -S when the system refused the source address given as
// none of this host's.
std::string SweepFailureText(const TransportError& error, const std::string& source);

}  // namespace batchping
