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
  if (format_ == OutputFormat::Csv) out_.Add(kCsvHeader);
}

void ResultStream::Add(const ResultRecord& record, const TReplyStatus& reply) {
  switch (format_) {
    case OutputFormat::Text:
      out_.Add(FormatResultLine(reply, record.address));
      break;
    case OutputFormat::JsonLines:
      out_.Add(FormatJsonLine(record));
      break;
    case OutputFormat::Csv:
      out_.Add(FormatCsvRow(record));
      break;
  }
}

void RunTally::Count(const ResultRecord& record) {
  ++done_;
  ++counts_[TallySlot(record.outcome)];
  if (record.outcome != roTimedOut && record.outcome != roError) ++answered_;
  if (record.outcome == roEcho && record.rttMs) {
    const std::uint32_t rtt = *record.rttMs;
    rttMin_ = echoes_ == 0 ? rtt : std::min(rttMin_, rtt);
    rttMax_ = echoes_ == 0 ? rtt : std::max(rttMax_, rtt);
    rttSum_ += rtt;
    ++echoes_;
  }
}

std::string RunTally::SummaryText(double elapsedSeconds) const {
  std::string text = std::to_string(done_) + (done_ == 1 ? " address" : " addresses");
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

RunStatus::RunStatus(std::uint64_t total, double expectedSeconds, bool summary)
    : total_(total),
      expectedSeconds_(expectedSeconds),
      summary_(summary),
      terminal_(IsTerminal(kStandardError)),
      start_(std::chrono::steady_clock::now()) {}

double RunStatus::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string RunStatus::ProgressText(std::uint64_t done, std::uint64_t total,
                                    std::uint64_t answered, double secondsLeft) {
  return "batchping-cli: " + std::to_string(done) + "/" + std::to_string(total) +
         " done, " + std::to_string(answered) + " answered, about " +
         std::to_string(static_cast<long long>(std::ceil(std::max(secondsLeft, 0.0)))) +
         " s left";
}

void RunStatus::Tick() {
  if (!terminal_) return;
  const double elapsed = Elapsed();
  if (elapsed - lastDraw_ < kRedrawInterval) return;
  const std::uint64_t done = tally_.Done();
  // The pace so far once there is one, else what the options foretell.
  const double left =
      done > 0 ? elapsed * static_cast<double>(total_ - std::min(done, total_)) /
                     static_cast<double>(done)
               : expectedSeconds_ - elapsed;
  if (!shown_ && elapsed + left <= kShowAbove) return;
  lastDraw_ = elapsed;
  shown_ = true;
  std::string line = "\r";
  line += ProgressText(done, total_, tally_.Answered(), left);
  line += "\x1b[K";  // erases what a longer line left
  WriteAll(kStandardError, line);
}

void RunStatus::Erase() {
  if (!shown_) return;
  shown_ = false;
  WriteAll(kStandardError, "\r\x1b[K");
}

void RunStatus::Message(std::string_view text) {
  Erase();
  WriteAll(kStandardError, text);
}

void RunStatus::Finish() {
  Erase();
  if (summary_) {
    WriteAll(kStandardError, "batchping-cli: " + tally_.SummaryText(Elapsed()) + "\n");
  }
}

}  // namespace batchping
