#include "cli/RunStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Console.h"
#include "run/ResultLine.h"

namespace batchping {

namespace {

// The order of the outcomes in the summary.
constexpr TReplyOutcome kSummaryOrder[] = {roEcho, roTimedOut, roUnreachable,
                                           roTtlExpired, roError};

std::size_t TallySlot(TReplyOutcome outcome) {
  for (std::size_t i = 0; i < std::size(kSummaryOrder); ++i) {
    if (kSummaryOrder[i] == outcome) return i;
  }
  return std::size(kSummaryOrder);  // other
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

constexpr double kShowAbove = 2.0;        // seconds a run must look like taking
constexpr double kRedrawInterval = 0.25;  // seconds between redraws

}  // namespace

ResultStream::ResultStream(OutputFormat format, LineBuffer& out)
    : format_(format), out_(out) {
  if (format_ == OutputFormat::Csv) out_.Add(kProbeCsvHeader);
}

void ResultStream::Add(const ListedOutcome& result) {
  switch (format_) {
    case OutputFormat::Text:
      out_.Add(FormatResultLine(ReplyStatusOf(result.outcome), result.listed));
      break;
    case OutputFormat::JsonLines:
      out_.Add(FormatProbeJsonLine(result));
      break;
    case OutputFormat::Csv:
      out_.Add(FormatProbeCsvRow(result));
      break;
  }
}

void RunTally::Count(const PingOutcome& outcome) {
  ++done_;
  ++counts_[TallySlot(outcome.outcome)];
  if (outcome.outcome != roTimedOut && outcome.outcome != roError) ++answered_;
  if (outcome.outcome == roEcho && outcome.timed) {
    const std::uint32_t rtt = outcome.roundTripMs;
    rttMin_ = echoes_ == 0 ? rtt : std::min(rttMin_, rtt);
    rttMax_ = echoes_ == 0 ? rtt : std::max(rttMax_, rtt);
    rttSum_ += rtt;
    ++echoes_;
  }
}

std::string RunTally::SummaryText(double elapsedSeconds, const char* noun) const {
  std::string text = std::to_string(done_) + " " + noun;
  if (done_ != 1) text += std::string_view(noun).ends_with("s") ? "es" : "s";
  const char* separator = ": ";
  for (std::size_t i = 0; i <= std::size(kSummaryOrder); ++i) {
    if (counts_[i] == 0) continue;
    const std::string_view name =
        i < std::size(kSummaryOrder) ? OutcomeName(kSummaryOrder[i]) : "other";
    text += separator + std::to_string(counts_[i]) + " " + std::string(name);
    separator = ", ";
  }
  if (echoes_ > 0) {
    text += "; rtt min/avg/max " + std::to_string(rttMin_) + "/" +
            Fixed(static_cast<double>(rttSum_) / static_cast<double>(echoes_), 1) + "/" +
            std::to_string(rttMax_) + " ms";
  }
  return text + "; " + Fixed(elapsedSeconds, 2) + " s";
}

RunStatus::RunStatus(std::uint64_t addresses, const ProgressPlan& plan, bool summary,
                     bool probes)
    : total_(addresses),
      plan_(plan),
      summary_(summary),
      probes_(probes),
      terminal_(StatusLineAvailable()),
      start_(std::chrono::steady_clock::now()) {}

// A run that ends by an exception leaves nothing of the line behind either.
RunStatus::~RunStatus() { Erase(); }

double RunStatus::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string RunStatus::ProgressText(std::uint64_t done, std::uint64_t total,
                                    std::uint64_t answered, double secondsLeft) {
  std::string text = "batchping-cli: ";
  text += std::to_string(done);
  if (total > 0) {
    text += '/';
    text += std::to_string(total);
  }
  text += " done, ";
  text += std::to_string(answered);
  text += " answered, ";
  if (secondsLeft < 0) return text + "stopping";
  if (total == 0) return text + "until stopped";
  return text + "about " +
         std::to_string(static_cast<long long>(std::ceil(secondsLeft))) + " s left";
}

// The probes still to send at the plan's pace (or at the pace measured when
// the run sends as fast as it can), then the last one's wait; once all are
// out, what is left of that wait.
double RunStatus::SecondsLeft(std::uint64_t sent, double elapsed) {
  if (plan_.probes == 0) return 0;
  if (sent >= plan_.probes) {
    if (allSentAt_ < 0) allSentAt_ = elapsed;
    return std::max(allSentAt_ + plan_.waitSeconds - elapsed, 0.0);
  }
  double pace = plan_.probesPerSecond;
  if (pace <= 0) pace = sent > 0 && elapsed > 0 ? static_cast<double>(sent) / elapsed : 0;
  const double sending =
      pace > 0 ? static_cast<double>(plan_.probes - sent) / pace : 0.0;
  return sending + plan_.waitSeconds;
}

void RunStatus::Tick(std::uint64_t sent, bool stopping) {
  if (!terminal_) return;
  const double elapsed = Elapsed();
  const double left = SecondsLeft(sent, elapsed);
  // Not held back: the first draw after a stop signal (the wait that
  // follows may be long) and a line that results or messages pushed aside.
  const bool newlyStopping = stopping && !stoppingShown_ && shown_;
  const bool pushedAside = shown_ && !StatusLineShown();
  if (elapsed - lastDraw_ < kRedrawInterval && !newlyStopping && !pushedAside) return;
  if (!shown_ && plan_.probes > 0 && elapsed + left <= kShowAbove) return;
  if (!shown_ && plan_.probes == 0 && elapsed <= kShowAbove) return;
  lastDraw_ = elapsed;
  shown_ = true;
  stoppingShown_ = stopping;
  DrawStatusLine(
      ProgressText(tally_.Done(), plan_.probes, tally_.Answered(), stopping ? -1 : left));
}

void RunStatus::Erase() {
  shown_ = false;
  EraseStatusLine();
}

// WriteAll pushes the line aside; the next tick draws it again.
void RunStatus::Message(std::string_view text) { WriteAll(kStandardError, text); }

void RunStatus::Finish(RunEnd end, std::uint64_t neverPinged, const std::string& stoppedAt) {
  Erase();
  SettleTerminal();
  if (!summary_) return;
  std::string text =
      "batchping-cli: " + tally_.SummaryText(Elapsed(), probes_ ? "probe" : "address");
  if (!stoppedAt.empty()) text += "; stopped at " + stoppedAt;
  if (end == RunEnd::Interrupted) text += "; interrupted";
  if (neverPinged > 0) {
    text += ", " + std::to_string(neverPinged) +
            (neverPinged == 1 ? " address" : " addresses") + " never pinged";
  }
  WriteAll(kStandardError, text + "\n");
}

}  // namespace batchping
