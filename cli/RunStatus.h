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
// outcome's TReplyStatus as the window makes it.
class ResultStream {
 public:
  ResultStream(OutputFormat format, LineBuffer& out);
  void Add(const ListedOutcome& result);

 private:
  OutputFormat format_;
  LineBuffer& out_;
};

// How a run ended, for the summary.
enum class RunEnd {
  Complete,
  Interrupted,  // a stop signal ended the sending
};

// What the progress estimate is built from: the probes the run will send,
// the pace it sends them at and how long the last one may wait for its
// answer. Early answers never shorten it: the run cannot end before its
// last request has waited.
struct ProgressPlan {
  std::uint64_t probes = 0;  // 0: until stopped
  double probesPerSecond = 0;  // 0: as fast as the system takes them (measured)
  double waitSeconds = 0;
};

// Tallies of a run: counts per outcome, round trips of the echoes, time.
class RunTally {
 public:
  void Count(const PingOutcome& outcome);
  std::uint64_t Done() const { return done_; }
  std::uint64_t Answered() const { return answered_; }
  // "N addresses: A echo, B timeout; rtt min/avg/max X/Y/Z ms; S s" (no rtt
  // part without echoes); noun names what was counted ("probe": "N probes").
  std::string SummaryText(double elapsedSeconds, const char* noun = "address") const;

 private:
  std::uint64_t done_ = 0;
  std::uint64_t answered_ = 0;  // any answer at all (echo or an ICMP error)
  std::uint64_t counts_[6] = {};
  std::uint64_t echoes_ = 0;
  std::uint32_t rttMin_ = 0, rttMax_ = 0;
  std::uint64_t rttSum_ = 0;
};

// The progress display and the other writes to standard error during a
// run. The display is the console's status line: shown only when standard
// error is a terminal that takes control sequences and the run looks like
// taking more than about two seconds; redrawn in place at most four times
// a second, and at the next tick after results or messages pushed it
// aside; erased at the end.
class RunStatus {
 public:
  // addresses: listed; plan: what the estimate is built from; probes: the
  // summary counts probes (a count or a loop), not addresses.
  RunStatus(std::uint64_t addresses, const ProgressPlan& plan, bool summary,
            bool probes = false);
  ~RunStatus();
  RunStatus(const RunStatus&) = delete;
  RunStatus& operator=(const RunStatus&) = delete;

  void Count(const PingOutcome& outcome) { tally_.Count(outcome); }
  std::uint64_t Done() const { return tally_.Done(); }
  // Redraws the display when it is due: sent probes so far; stopping after
  // a stop signal.
  void Tick(std::uint64_t sent, bool stopping);
  // Writes text to standard error (the display makes way).
  void Message(std::string_view text);
  // Erases the display, leaves the terminal on a clean line (after a typed
  // Ctrl+C) and writes the summary when asked for: how the run
  // ended, the addresses never pinged, and for a run that stopped early
  // where and why (empty otherwise).
  void Finish(RunEnd end = RunEnd::Complete, std::uint64_t neverPinged = 0,
              const std::string& stoppedAt = {});

  // The progress line as shown (without \r), for total probes (0: until
  // stopped) of which done have an outcome, answered an answer,
  // secondsLeft to go (negative: stopping).
  static std::string ProgressText(std::uint64_t done, std::uint64_t total,
                                  std::uint64_t answered, double secondsLeft);

 private:
  double Elapsed() const;
  void Erase();
  double SecondsLeft(std::uint64_t sent, double elapsed);

  std::uint64_t total_;
  ProgressPlan plan_;
  bool summary_;
  bool probes_;
  double allSentAt_ = -1;  // elapsed seconds when the last probe was sent
  bool terminal_;
  bool shown_ = false;  // drawn, maybe pushed aside since
  bool stoppingShown_ = false;
  double lastDraw_ = 0;
  std::chrono::steady_clock::time_point start_;
  RunTally tally_;
};

}  // namespace batchping
