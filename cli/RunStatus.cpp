#include "cli/RunStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Catalogue.h"
#include "cli/Console.h"
#include "cli/TextLines.h"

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

// "3 echo" and the like: a count of one outcome in the summary.
const char* OutcomeCountText(TReplyOutcome outcome) {
  switch (outcome) {
    case roEcho:
      return Tr("{1} echo");
    case roTimedOut:
      return Tr("{1} timeout");
    case roUnreachable:
      return Tr("{1} unreachable");
    case roTtlExpired:
      return Tr("{1} ttl-expired");
    case roError:
      return Tr("{1} error");
    case roOther:
      break;
  }
  return Tr("{1} other");
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

constexpr double kShowAbove = 2.0;        // seconds a run must look like taking
constexpr double kRedrawInterval = 0.25;  // seconds between redraws

}  // namespace

void RunTally::Count(const PingOutcome& outcome) {
  ++done_;
  ++counts_[TallySlot(outcome.outcome)];
  if (outcome.outcome != roTimedOut && outcome.outcome != roError) ++answered_;
  if (outcome.outcome == roEcho && outcome.timed) {
    const std::uint32_t rtt = outcome.microseconds ? outcome.roundTripUs
                                                   : outcome.roundTripMs * 1000;
    microseconds_ = microseconds_ || outcome.microseconds;
    rttMin_ = echoes_ == 0 ? rtt : std::min(rttMin_, rtt);
    rttMax_ = echoes_ == 0 ? rtt : std::max(rttMax_, rtt);
    rttSum_ += rtt;
    ++echoes_;
  }
}

std::string RunTally::SummaryText(double elapsedSeconds, const char* noun) const {
  // TRANSLATORS: the summary (--summary): "4 addresses: 3 echo, 1 timeout;
  // rtt min/avg/max 0.031/0.045/0.062 ms; 1.02 s".
  const std::string count = std::to_string(done_);
  std::string text = std::string_view(noun) == "probe"
                         ? Fill(TrN("{1} probe", "{1} probes", done_), {count})
                         : Fill(TrN("{1} address", "{1} addresses", done_), {count});
  const char* separator = Tr(": ");
  for (std::size_t i = 0; i <= std::size(kSummaryOrder); ++i) {
    if (counts_[i] == 0) continue;
    text += separator;
    text += Fill(OutcomeCountText(i < std::size(kSummaryOrder) ? kSummaryOrder[i]
                                                               : roOther),
                 {std::to_string(counts_[i])});
    separator = Tr(", ");
  }
  if (echoes_ > 0) {
    // Whole milliseconds measured: whole extremes, the average to a tenth.
    const double averageUs = static_cast<double>(rttSum_) / static_cast<double>(echoes_);
    const auto us = [](double value) { return static_cast<std::uint32_t>(std::lround(value)); };
    text += Fill(Tr("; rtt min/avg/max {1}/{2}/{3} ms"),
                 {microseconds_ ? RoundTripText(rttMin_) : std::to_string(rttMin_ / 1000),
                  microseconds_ ? RoundTripText(us(averageUs)) : Fixed(averageUs / 1000, 1),
                  microseconds_ ? RoundTripText(rttMax_) : std::to_string(rttMax_ / 1000)});
  }
  return text + Fill(Tr("; {1} s"), {Fixed(elapsedSeconds, 2)});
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
  if (!stoppedAt.empty()) text += Fill(Tr("; stopped at {1}"), {stoppedAt});
  if (end == RunEnd::Interrupted) text += Tr("; interrupted");
  if (neverPinged > 0) {
    text += Fill(TrN(", {1} address never pinged", ", {1} addresses never pinged", neverPinged),
                 {std::to_string(neverPinged)});
  }
  WriteAll(kStandardError, text + "\n");
}

}  // namespace batchping
