// The forms of batchping-cli's results on standard output: the window's
// result lines, JSON Lines or CSV, one record per address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "echo/ReplyStatus.h"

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
};

// "echo", "timeout", "unreachable", "ttl-expired", "other", "error".
std::string_view OutcomeName(TReplyOutcome outcome);

// The header row of the CSV form, without line end.
inline constexpr std::string_view kCsvHeader = "address,outcome,from,rtt_ms,error";

// One JSON object on one line: "address", "outcome", "from", "rtt_ms",
// "error" (absent values null). Bytes that are not UTF-8 are replaced by
// U+FFFD instead of breaking the line.
std::string FormatJsonLine(const ResultRecord& record);
// One CSV row in the header's order, quoted per RFC 4180 where a field
// holds a comma, a quote, CR or LF.
std::string FormatCsvRow(const ResultRecord& record);

}  // namespace batchping
