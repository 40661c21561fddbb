#include <algorithm>
#include <exception>
#include <string>

#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/RunStatus.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

// Turns the sweep's outcomes into records. The outcomes come in list order
// and without gaps (a stop cuts the list short), so a reader walking the
// list beside them names each address as the list holds it.
class ResultPrinter {
 public:
  ResultPrinter(const SegmentList& addresses, OutputFormat format, LineBuffer& out,
                RunStatus& status)
      : naming_(addresses), out_(out), results_(format, out), status_(status) {}

  void operator()(const SweepResult& result) {
    naming_.Next(entry_);
    const SweepOutcome outcome = OutcomeOfSweep(result, entry_.text);
    const ResultRecord& record = outcome.record;
    results_.Add(record, outcome.reply);
    status_.Count(record);
    if (result.outcome != roEcho) allEchoed_ = false;
    if (result.outcome == roError) {
      failed_ = true;
      out_.Flush();  // the result before its message
      status_.Message(*record.error + "\n");
    }
  }

  bool AllEchoed() const { return allEchoed_; }
  bool Failed() const { return failed_; }

 private:
  SegmentList::Reader naming_;
  SegmentList::Entry entry_;
  LineBuffer& out_;
  ResultStream results_;
  RunStatus& status_;
  bool allEchoed_ = true;
  bool failed_ = false;
};

}  // namespace

int RunSweep(const CliOptions& options, SocketKind socket) {
  SweepOptions sweepOptions;
  sweepOptions.timeoutMs = TimeoutFromValue(options.timeoutMs);
  sweepOptions.rate = options.rate;
  sweepOptions.retries = options.retries;
  sweepOptions.socket.kind = socket;
  Sweep sweep(sweepOptions);

  const auto total = static_cast<std::uint64_t>(options.addresses.Count());
  // The sending at the rate, then the last address's time-outs.
  const double expected =
      (options.rate > 0 ? static_cast<double>(total) / options.rate : 0.0) +
      std::max(sweepOptions.timeoutMs, 0) * (sweepOptions.retries + 1) / 1000.0;
  RunStatus status(total, expected, options.summary);

  SegmentList::Reader sending(options.addresses);
  SegmentList::Entry next;
  const SweepSource source = [&](TIdIPv4Bytes& address) {
    if (!sending.Next(next)) return false;
    address = next.address;
    return true;
  };
  // Results are gathered and written before each wait, so a reader of the
  // output sees every one as soon as the sweep knows it.
  LineBuffer out(kStandardOutput);
  ResultPrinter printer(options.addresses, options.format, out, status);
  const SweepSink sink = [&](const SweepResult& result) { printer(result); };
  const SweepIdle beforeWait = [&] {
    out.Flush();
    status.Tick();
  };

  try {
    StopTarget target(sweep);
    sweep.Run(source, sink, beforeWait);
    out.Flush();
  } catch (const OutputError& e) {
    status.Finish();
    return OutputFailed(e.error);
  } catch (const std::exception& e) {
    try {
      out.Flush();  // the results known before the failure
    } catch (const OutputError&) {
    }
    status.Message(ErrorDisplayText(e.what()) + "\n");
    status.Finish();
    return kPingFailed;
  }
  status.Finish();
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  if (printer.Failed()) return kPingFailed;
  return printer.AllEchoed() ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
