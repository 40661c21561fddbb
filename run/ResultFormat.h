// The forms results leave in, batchping-cli's output and the window's
// export alike: the window's result lines, JSON Lines or CSV, one record per
// address; and the records made from the echo client's and the sweep's
// outcomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "echo/ReplyStatus.h"
#include "sweep/Sweep.h"

namespace batchping {

enum class OutputFormat { Text, JsonLines, Csv };

// "text", "jsonl", "csv"; nullopt for any other text.
std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

// One address's result, whatever the form it is written in.
struct ResultRecord {
  std::string address;                 // as listed ("010.0.0.1" stays so)
  TReplyOutcome outcome = roTimedOut;  // roError: a failed send or another ICMP type
  std::optional<std::string> from;     // the replying address, when known
  std::optional<std::uint32_t> rttMs;
  std::optional<std::string> error;  // the message of a failure
  // Sent, but the run was stopped before its outcome was known (the
  // window's fast mode); written as the outcome "stopped".
  bool stopped = false;
  // batchping-cli's records only: the probe number (from 0), the round trip
  // to the microsecond and the failed send's socket error code (the
  // project's numbering, kNonEchoTypeResponse for another ICMP type).
  std::optional<std::uint32_t> probe{};
  std::optional<std::uint32_t> rttUs{};
  std::optional<int> errorCode{};

  bool operator==(const ResultRecord&) const = default;
};

// "echo", "timeout", "unreachable", "ttl-expired", "other", "error".
std::string_view OutcomeName(TReplyOutcome outcome);
// The record's outcome as written: OutcomeName, or "stopped".
std::string_view OutcomeName(const ResultRecord& record);

// The header row of the CSV form, without line end.
inline constexpr std::string_view kCsvHeader = "address,outcome,from,rtt_ms,error";

// One JSON object on one line: "address", "outcome", "from", "rtt_ms",
// "error" (absent values null). Bytes that are not UTF-8 are replaced by
// U+FFFD instead of breaking the line.
std::string FormatJsonLine(const ResultRecord& record);
// One CSV row in the header's order, quoted per RFC 4180 where a field
// holds a comma, a quote, CR or LF.
std::string FormatCsvRow(const ResultRecord& record);

// batchping-cli's records: one per probe, and one summary per address after
// a count or a loop. Each probe record holds "address", "probe", "outcome",
// "from", "rtt_ms", "rtt_us", "error" (the reason, on one line) and
// "error_code"; a summary record has the outcome "summary" and "sent",
// "received", "loss_pct" and "rtt_min_us", "rtt_avg_us", "rtt_max_us",
// "rtt_stddev_us" (null without echoes). The CSV form has one header for
// both; a row leaves the other kind's fields empty.
inline constexpr std::string_view kProbeCsvHeader =
    "address,probe,outcome,from,rtt_ms,rtt_us,error,error_code,sent,received,"
    "loss_pct,rtt_min_us,rtt_avg_us,rtt_max_us,rtt_stddev_us";

// The reason of a record's failure on one line, without a code: the
// system's text for a socket error, "Non-echo type response received", or
// the message with its line breaks turned into spaces.
std::string ErrorReason(const ResultRecord& record);
// A message on one line, without a socket error's "Socket Error # <code>"
// line: line breaks as spaces, CRs and trailing periods and spaces dropped.
std::string OneLineReason(const std::string& message);

std::string FormatProbeJsonLine(const ResultRecord& record);
std::string FormatProbeCsvRow(const ResultRecord& record);

// The statistics of one address over its probes, in constant memory.
struct ProbeStats {
  std::uint32_t sent = 0;      // probes with an outcome
  std::uint32_t received = 0;  // of them echoed
  std::uint32_t minUs = 0, maxUs = 0;
  std::uint64_t sumUs = 0;
  double sumSquares = 0;  // of the round trips in microseconds

  void Add(TReplyOutcome outcome, std::uint32_t rttUs);
  double LossPercent() const;
  double MeanUs() const;
  double StddevUs() const;  // population standard deviation
};

// "ADDRESS: 10 sent, 9 received, 10% loss, rtt min/avg/max/stddev
// 0.041/0.052/0.070/0.008 ms" (no rtt part without echoes).
std::string FormatStatsText(const std::string& address, const ProbeStats& stats);
std::string FormatStatsJsonLine(const std::string& address, const ProbeStats& stats);
std::string FormatStatsCsvRow(const std::string& address, const ProbeStats& stats);

// The record of one ping of the echo client to host (as listed).
ResultRecord RecordOfReply(const TReplyStatus& reply, const std::string& host);

// The message of a failed send or of another ICMP type's answer, as the
// window's error display shows it.
std::string SweepErrorMessage(int errorCode);

// One outcome of a sweep as the echo client would have reported it (for
// the result line) and as a record; listed is the address as the list holds
// it, empty when that is the plain dotted quad.
struct SweepOutcome {
  TReplyStatus reply;
  ResultRecord record;
};
SweepOutcome OutcomeOfSweep(const SweepResult& result, const std::string& listed);

// The record of an address whose request was sent when the run was
// stopped.
ResultRecord StoppedRecord(const std::string& listed);

}  // namespace batchping
