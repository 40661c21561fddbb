// What a run of batchping-cli tells besides its results: the records in the
// chosen form, the progress display on a terminal's standard error, the
// messages that share standard error with it, and the summary at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/Output.h"
#include "run/ResultFormat.h"

namespace batchping {

// Writes each record in the form chosen into the buffer; the CSV header
// goes in first. The text form is the window's result line, made from the
// reply as the window makes it.
class ResultStream {
 public:
  ResultStream(OutputFormat format, LineBuffer& out);
  void Add(const ResultRecord& record, const TReplyStatus& reply);

 private:
  OutputFormat format_;
  LineBuffer& out_;
};

// Tallies of a run: counts per outcome, round trips of the echoes, time.
class RunTally {
 public:
  void Count(const ResultRecord& record);
  std::uint64_t Done() const { return done_; }
  std::uint64_t Answered() const { return answered_; }
  // "N addresses: A echo, B timeout; rtt min/avg/max X/Y/Z ms; S s" (no rtt
  // part without echoes).
  std::string SummaryText(double elapsedSeconds) const;

 private:
  std::uint64_t done_ = 0;
  std::uint64_t answered_ = 0;  // any answer at all (echo or an ICMP error)
  std::uint64_t counts_[6] = {};
  std::uint64_t echoes_ = 0;
  std::uint32_t rttMin_ = 0, rttMax_ = 0;
  std::uint64_t rttSum_ = 0;
};

// The progress display and the other writes to standard error during a
// run. The display is shown only when standard error is a terminal and the
// run looks like taking more than about two seconds; it is redrawn in
// place at most four times a second and erased before any message and at
// the end.
class RunStatus {
 public:
  // total: addresses listed; expectedSeconds: the run's length as its
  // options foretell it, used until the first outcomes tell better.
  RunStatus(std::uint64_t total, double expectedSeconds, bool summary);

  void Count(const ResultRecord& record) { tally_.Count(record); }
  // Redraws the display when it is due.
  void Tick();
  // Erases the display, then writes text to standard error.
  void Message(std::string_view text);
  // Erases the display and writes the summary when asked for.
  void Finish();

  // The progress line as shown (without \r), for total addresses of which
  // done have an outcome, answered an answer, secondsLeft to go.
  static std::string ProgressText(std::uint64_t done, std::uint64_t total,
                                  std::uint64_t answered, double secondsLeft);

 private:
  double Elapsed() const;
  void Erase();

  std::uint64_t total_;
  double expectedSeconds_;
  bool summary_;
  bool terminal_;
  bool shown_ = false;
  double lastDraw_ = 0;
  std::chrono::steady_clock::time_point start_;
  RunTally tally_;
};

}  // namespace batchping
