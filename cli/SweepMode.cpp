#include <algorithm>
#include <chrono>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "cli/InvalidItems.h"
#include "cli/Messages.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/ResultStream.h"
#include "cli/RunStatus.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

// Turns the sweep's outcomes into records. The outcomes come round after
// round, each round in list order (of the shard's addresses) and without
// gaps (a stop cuts the list short), so a reader walking the shard beside
// them names each address as the list holds it and gives its position; the
// send times the source noted come in the same order.
class ResultPrinter {
 public:
  ResultPrinter(const CliOptions& options, LineBuffer& out, RunStatus& status)
      : options_(options),
        naming_(options.addresses, options.shard),
        total_(static_cast<std::uint64_t>(options.addresses.Count())),
        shardSize_(options.shard.Size(total_)),
        out_(out),
        results_(options, out),
        invalid_(options, out),
        status_(status),
        keepsSendTimes_(options.format != OutputFormat::Text ||
                        options.timestamps != TimestampForm::None) {
    if (options.statistics) stats_.resize(shardSize_);
    if (options.intervalSeconds > 0) {
      interval_.resize(shardSize_);
      intervalStart_ = std::chrono::steady_clock::now();
    }
  }

  // When the source handed out the next address: its request leaves now.
  // (With sender threads the source is called on one of them.)
  void Sending() {
    if (!keepsSendTimes_) return;
    const std::int64_t now = WallClockUs();
    const std::lock_guard lock(sentAtMutex_);
    sentAt_.push_back(now);
  }

  void operator()(const SweepResult& result) {
    if (result.round == 0) ++firstRound_;
    if (result.round != round_) {  // the list again from its start
      round_ = result.round;
      naming_.Restart();
    }
    naming_.Next(entry_);
    const std::uint64_t position = naming_.Position();
    invalid_.Before(std::uint64_t{result.round} * total_ + position);
    ListedOutcome listed{entry_.text.empty() ? result.address.ToString() : entry_.text,
                         result};
    listed.position = position;
    if (const std::string* name = NameAt(options_, position)) listed.item = *name;
    if (keepsSendTimes_) {
      const std::lock_guard lock(sentAtMutex_);
      if (!sentAt_.empty()) {
        listed.sentUs = sentAt_.front();
        sentAt_.pop_front();
      }
    }
    const bool echoed = result.outcome == roEcho;
    const std::uint64_t at = result.index % shardSize_;
    ProbeStats* running = nullptr;
    if (!stats_.empty()) {
      running = &stats_[at];
      running->Add(result.outcome, result.roundTripUs);
    }
    if (!interval_.empty()) interval_[at].Add(result.outcome, result.roundTripUs);
    results_.Add(listed, running);
    status_.Count(result);
    if (!echoed && !options_.statistics) allEchoed_ = false;
    if (result.outcome == roError) {
      out_.Flush();  // the result before its message
      status_.Message(FailureLine(ShownItem(listed), ErrorReason(result)));
    }
  }

  // -Q: the statistics of the interval when one has passed since the last.
  void IntervalDue() {
    if (interval_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> since = now - intervalStart_;
    if (since.count() < options_.intervalSeconds) return;
    intervalStart_ = now;
    WriteStatistics(interval_, "interval");
    for (ProbeStats& stats : interval_) stats = {};
  }

  // The statistics of every address pinged, in list order: on standard
  // error as text, as summary records in the other forms; with -u in text
  // the items that never answered. The invalid items' records not yet
  // written come first.
  void WriteStatistics() {
    invalid_.Rest();
    WriteStatistics(stats_, "summary");
  }

  bool AllEchoed() const { return allEchoed_; }
  // Addresses of the first round with an outcome: those pinged.
  std::uint64_t FirstRound() const { return firstRound_; }

 private:
  void WriteStatistics(const std::vector<ProbeStats>& all, std::string_view kind) {
    if (all.empty()) {
      out_.Flush();
      return;
    }
    const bool summary = kind == "summary";
    const std::int64_t now = WallClockUs();
    std::string clock;  // an interval's lines begin with the local time
    if (!summary) clock.append("[").append(LocalClockText(now)).append("] ");
    ShardReader naming(options_.addresses, options_.shard);
    SegmentList::Entry entry;
    std::string text;
    for (std::uint64_t i = 0; i < all.size(); ++i) {
      const ProbeStats& stats = all[i];
      if (!naming.Next(entry)) break;
      const std::uint64_t position = naming.Position();
      if (stats.sent == 0) {
        if (summary) break;  // the run stopped before
        continue;            // nothing in this interval
      }
      if (summary && stats.received == 0) allEchoed_ = false;
      if (!Shown(options_, stats.received > 0)) continue;
      ListedOutcome named;
      named.listed = entry.text.empty() ? entry.address.ToString() : entry.text;
      named.position = position;
      if (const std::string* name = NameAt(options_, position)) named.item = *name;
      if (summary && stats.received == 0) results_.AddUnanswered(GivenItem(named));
      switch (options_.format) {
        case OutputFormat::Text:
          text += "batchping-cli: " + clock + StatsLine(ShownItem(named), stats) + "\n";
          break;
        case OutputFormat::JsonLines:
          out_.Add(FormatStatsJsonLine(named.listed, stats, {named.item, kind, now, position}));
          break;
        case OutputFormat::Csv:
          out_.Add(FormatStatsCsvRow(named.listed, stats, {named.item, kind, now, position}));
          break;
      }
    }
    out_.Flush();
    if (!text.empty()) status_.Message(text);
  }

  const CliOptions& options_;
  ShardReader naming_;
  SegmentList::Entry entry_;
  std::uint64_t total_;      // addresses in the list
  std::uint64_t shardSize_;  // of them in the shard pinged
  std::uint32_t round_ = 0;
  LineBuffer& out_;
  ResultStream results_;
  InvalidRecords invalid_;
  RunStatus& status_;
  // One per address, only with --count or --loop.
  std::vector<ProbeStats> stats_;
  // With -Q: one per address, for the interval under way.
  std::vector<ProbeStats> interval_;
  std::chrono::steady_clock::time_point intervalStart_;
  // The send times of the addresses handed out and not yet reported, when
  // the output shows them.
  const bool keepsSendTimes_;
  std::deque<std::int64_t> sentAt_;
  std::mutex sentAtMutex_;
  bool allEchoed_ = true;
  std::uint64_t firstRound_ = 0;
};

// The sends at the rate, rounds at least a period apart, then the last
// request's time-outs.
ProgressPlan SweepPlan(const CliOptions& options, const SweepOptions& sweep) {
  ProgressPlan plan;
  const std::uint64_t addresses =
      options.shard.Size(static_cast<std::uint64_t>(options.addresses.Count()));
  const auto total = static_cast<double>(addresses);
  plan.probes = options.count == 0 ? 0 : addresses * options.count;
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
  sweepOptions.threads = SweepThreads(options, UsableProcessors());
  Sweep sweep(sweepOptions);

  const std::uint64_t total =
      options.shard.Size(static_cast<std::uint64_t>(options.addresses.Count()));
  RunStatus status(total, SweepPlan(options, sweepOptions), options.summary,
                   options.statistics);

  // Results are gathered and written before each wait, so a reader of the
  // output sees every one as soon as the sweep knows it.
  LineBuffer out(kStandardOutput);
  ResultPrinter printer(options, out, status);
  ShardReader sending(options.addresses, options.shard);
  SegmentList::Entry next;
  std::atomic<std::uint64_t> sent = 0;  // of all rounds
  const SweepSource source = [&](IpAddress& address) {
    if (!sending.Next(next)) {
      sending.Restart();  // the next round
      return false;
    }
    ++sent;
    address = next.address;
    printer.Sending();
    return true;
  };
  const SweepSink sink = [&](const SweepResult& result) { printer(result); };
  const SweepIdle beforeWait = [&] {
    out.Flush();
    printer.IntervalDue();
    status.Tick(sent, sweep.StopRequested());
  };

  const auto finish = [&](bool complete) {
    // Pulled is not pinged: a stop forgets what was not sent yet (and with
    // threads what lies past the first address never sent).
    status.Finish(complete ? RunEnd::Complete : RunEnd::Interrupted,
                  total - std::min(total, printer.FirstRound()));
  };
  const auto fail = [&](const std::string& message) {
    try {
      out.Flush();  // the results known before the failure
      printer.WriteStatistics();
    } catch (const OutputError&) {
    }
    status.Message(message);
    finish(false);
    return kRunFailed;
  };
  try {
    StopTarget target(sweep);
    if (const TransportError refused = sweep.Open()) {
      return fail(SweepFailureText(refused, options.source));
    }
    sweep.Run(source, sink, beforeWait);
    out.Flush();
    printer.WriteStatistics();
  } catch (const OutputError& e) {
    finish(false);
    return OutputFailed(e.error);
  } catch (const std::exception& e) {
    return fail(FailureText(e));
  }
  finish(StopSignalNumber() == 0);
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  // A send the system refused (an unroutable address) ended its address
  // only: it did not answer.
  return printer.AllEchoed() ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
