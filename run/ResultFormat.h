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
