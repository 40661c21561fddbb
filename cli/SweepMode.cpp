#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "cli/InvalidItems.h"
#include "cli/Messages.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/RunStatus.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

// Turns the sweep's outcomes into records. The outcomes come round after
// round, each round in list order and without gaps (a stop cuts the list
// short), so a reader walking the list beside them names each address as
// the list holds it.
class ResultPrinter {
 public:
  ResultPrinter(const CliOptions& options, LineBuffer& out, RunStatus& status)
      : options_(options),
        naming_(options.addresses),
        total_(static_cast<std::uint64_t>(options.addresses.Count())),
        out_(out),
        results_(options.format, out),
        invalid_(options, out),
        status_(status) {
    if (options.statistics) stats_.resize(total_);
  }

  void operator()(const SweepResult& result) {
    if (result.round != round_) {  // the list again from its start
      round_ = result.round;
      naming_.Restart();
    }
    naming_.Next(entry_);
    invalid_.Before(result.index);
    const ListedOutcome listed{entry_.text.empty() ? result.address.ToString() : entry_.text,
                               result};
    const bool echoed = result.outcome == roEcho;
    if (Shown(options_, echoed)) results_.Add(listed);
    status_.Count(result);
    if (!stats_.empty()) stats_[result.index % total_].Add(result.outcome, result.roundTripUs);
    if (!echoed && !options_.statistics) allEchoed_ = false;
    if (result.outcome == roError) {
      out_.Flush();  // the result before its message
      status_.Message(FailureLine(listed.listed, ErrorReason(result)));
    }
  }

  // The statistics of every address pinged, in list order: on standard
  // error as text, as summary records in the other forms.
  void WriteStatistics() {
    invalid_.Rest();
    if (stats_.empty()) {
      out_.Flush();
      return;
    }
    SegmentList::Reader naming(options_.addresses);
    SegmentList::Entry entry;
    std::string text;
    for (const ProbeStats& stats : stats_) {
      if (!naming.Next(entry) || stats.sent == 0) break;
      if (stats.received == 0) allEchoed_ = false;
      if (!Shown(options_, stats.received > 0)) continue;
      const std::string address = entry.text.empty() ? entry.address.ToString() : entry.text;
      switch (options_.format) {
        case OutputFormat::Text:
          text += "batchping-cli: " + FormatStatsText(address, stats) + "\n";
          break;
        case OutputFormat::JsonLines:
          out_.Add(FormatStatsJsonLine(address, stats));
          break;
        case OutputFormat::Csv:
          out_.Add(FormatStatsCsvRow(address, stats));
          break;
      }
    }
    out_.Flush();
    if (!text.empty()) status_.Message(text);
  }

  bool AllEchoed() const { return allEchoed_; }

 private:
  const CliOptions& options_;
  SegmentList::Reader naming_;
  SegmentList::Entry entry_;
  std::uint64_t total_;
  std::uint32_t round_ = 0;
  LineBuffer& out_;
  ResultStream results_;
  InvalidRecords invalid_;
  RunStatus& status_;
  // One per address, only with --count or --loop.
  std::vector<ProbeStats> stats_;
  bool allEchoed_ = true;
};

// The sends at the rate, rounds at least a period apart, then the last
// request's time-outs.
ProgressPlan SweepPlan(const CliOptions& options, const SweepOptions& sweep) {
  ProgressPlan plan;
  const auto total = static_cast<double>(options.addresses.Count());
  plan.probes = options.count == 0
                    ? 0
                    : static_cast<std::uint64_t>(options.addresses.Count()) * options.count;
  plan.waitSeconds = std::max(sweep.timeoutMs, 0) * (sweep.retries + 1) / 1000.0;
  if (options.rate > 0) {
    const double round = std::max(total / options.rate, options.count > 1 ? options.periodMs / 1000.0 : 0.0);
    plan.probesPerSecond = total / round;
  } else if (options.count > 1) {
    plan.probesPerSecond = total * 1000.0 / options.periodMs;
  }
  return plan;
}

}  // namespace

int RunSweep(const CliOptions& options, SocketKind socket) {
  SweepOptions sweepOptions;
  sweepOptions.timeoutMs = TimeoutFromValue(options.timeoutMs);
  sweepOptions.rate = options.rate;
  sweepOptions.retries = options.retries;
  sweepOptions.rounds = options.count;
  sweepOptions.periodMs = options.periodMs;
  sweepOptions.socket.kind = socket;
  sweepOptions.socket.ttl = options.ttl;
  sweepOptions.socket.tos = options.tos;
  sweepOptions.dataSize = options.size;
  sweepOptions.socket.source = options.source;
  sweepOptions.socket.interfaceName = options.interfaceName;
  // A stop prints what was measured at once: the requests still out count
  // as unanswered, as with fping and ping.
  sweepOptions.drainOnStop = false;
  Sweep sweep(sweepOptions);

  const auto total = static_cast<std::uint64_t>(options.addresses.Count());
  RunStatus status(total, SweepPlan(options, sweepOptions), options.summary,
                   options.statistics);

  SegmentList::Reader sending(options.addresses);
  SegmentList::Entry next;
  std::uint64_t pulled = 0;  // of the first round
  std::uint64_t sent = 0;    // of all rounds
  const SweepSource source = [&](IpAddress& address) {
    if (!sending.Next(next)) {
      sending.Restart();  // the next round
      return false;
    }
    if (pulled < total) ++pulled;
    ++sent;
    address = next.address;
    return true;
  };
  // Results are gathered and written before each wait, so a reader of the
  // output sees every one as soon as the sweep knows it.
  LineBuffer out(kStandardOutput);
  ResultPrinter printer(options, out, status);
  const SweepSink sink = [&](const SweepResult& result) { printer(result); };
  const SweepIdle beforeWait = [&] {
    out.Flush();
    status.Tick(sent, sweep.StopRequested());
  };

  const auto finish = [&](bool complete) {
    status.Finish(complete ? RunEnd::Complete : RunEnd::Interrupted, total - pulled);
  };
  try {
    StopTarget target(sweep);
    sweep.Run(source, sink, beforeWait);
    out.Flush();
    printer.WriteStatistics();
  } catch (const OutputError& e) {
    finish(false);
    return OutputFailed(e.error);
  } catch (const std::exception& e) {
    try {
      out.Flush();  // the results known before the failure
      printer.WriteStatistics();
    } catch (const OutputError&) {
    }
    status.Message(SourceFailureText(e, options.source));
    finish(false);
    return kRunFailed;
  }
  finish(StopSignalNumber() == 0);
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  // A send the system refused (an unroutable address) ended its address
  // only: it did not answer.
  return printer.AllEchoed() ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
