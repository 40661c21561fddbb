#include <unistd.h>

#include <exception>
#include <string>

#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "run/ResultLine.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

// The message of a failed send or a refused request, as the window's error
// display shows it.
std::string ErrorMessage(int errorCode) {
  const std::string message = errorCode == kNonEchoTypeResponse
                                  ? std::string("Non-echo type response received")
                                  : SocketErrorMessage(errorCode);
  return ErrorDisplayText(message) + "\n";
}

// Turns the sweep's outcomes into result lines. The outcomes come in list
// order and without gaps (a stop cuts the list short), so a reader walking
// the list beside them names each address as the list holds it.
class ResultPrinter {
 public:
  ResultPrinter(const SegmentList& addresses, LineBuffer& out)
      : naming_(addresses), out_(out) {}

  void operator()(const SweepResult& result) {
    naming_.Next(entry_);
    TReplyStatus reply;
    reply.Outcome = result.outcome;
    reply.RoundTripMs = result.roundTripMs;
    reply.IcmpType = result.icmpType;
    reply.SourceAddress = TIdStack::DottedQuadText(result.address.data());
    out_.Add(
        FormatResultLine(reply, entry_.text.empty() ? reply.SourceAddress : entry_.text));
    if (result.outcome != roEcho) allEchoed_ = false;
    if (result.outcome == roError) {
      failed_ = true;
      out_.Flush();  // the line before its message
      WriteAll(STDERR_FILENO, ErrorMessage(result.errorCode));
    }
  }

  bool AllEchoed() const { return allEchoed_; }
  bool Failed() const { return failed_; }

 private:
  SegmentList::Reader naming_;
  SegmentList::Entry entry_;
  LineBuffer& out_;
  bool allEchoed_ = true;
  bool failed_ = false;
};

}  // namespace

int RunSweep(const CliOptions& options) {
  SweepOptions sweepOptions;
  sweepOptions.timeoutMs = TimeoutFromValue(options.timeoutMs);
  sweepOptions.rate = options.rate;
  sweepOptions.retries = options.retries;
  Sweep sweep(sweepOptions);

  SegmentList::Reader sending(options.addresses);
  SegmentList::Entry next;
  const SweepSource source = [&](TIdIPv4Bytes& address) {
    if (!sending.Next(next)) return false;
    address = next.address;
    return true;
  };
  // Lines are gathered and written before each wait, so a reader of the
  // output sees every line as soon as the sweep knows it.
  LineBuffer out(STDOUT_FILENO);
  ResultPrinter printer(options.addresses, out);
  const SweepSink sink = [&](const SweepResult& result) { printer(result); };
  const SweepIdle beforeWait = [&] { out.Flush(); };

  try {
    StopTarget target(sweep);
    sweep.Run(source, sink, beforeWait);
    out.Flush();
  } catch (const OutputError& e) {
    return OutputFailed(e.error);
  } catch (const std::exception& e) {
    try {
      out.Flush();  // the lines known before the failure
    } catch (const OutputError&) {
    }
    WriteAll(STDERR_FILENO, ErrorDisplayText(e.what()) + "\n");
    return kPingFailed;
  }
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  if (printer.Failed()) return kPingFailed;
  return printer.AllEchoed() ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
