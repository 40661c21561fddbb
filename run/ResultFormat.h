// The forms results leave in, batchping-cli's output and the window's
// export alike: the window's result lines, JSON Lines or CSV, one record per
// probe, each written from the outcome record both engines give.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "echo/PingOutcome.h"

namespace batchping {

enum class OutputFormat { Text, JsonLines, Csv };

// One address's result, whatever the form it is written in: its outcome
// and the address as the list holds it ("010.0.0.1" stays so; an IPv6
// address as inet_ntop writes it).
struct ListedOutcome {
  ListedOutcome() = default;
  ListedOutcome(std::string listedText, const PingOutcome& result, std::string given = {},
                std::int64_t sentAtUs = 0)
      : listed(std::move(listedText)), outcome(result), item(std::move(given)),
        sentUs(sentAtUs) {}

  std::string listed;
  PingOutcome outcome;
  // The item as given when it was a name ("web1"); empty when it was the
  // address (or a block, a range) itself.
  std::string item;
  // When the probe's request left: microseconds since the Unix epoch; 0
  // when not known.
  std::int64_t sentUs = 0;
  // The address's place in the whole list, from 0 (the same in every
  // round and in every shard); nullopt when the list has no order to keep.
  std::optional<std::uint64_t> position;

  bool operator==(const ListedOutcome&) const = default;
};

// Whether two results write the same records: every field of
// FormatProbeJsonLine and FormatProbeCsvRow.
bool SameRecord(const ListedOutcome& a, const ListedOutcome& b);

// "echo", "timeout", "unreachable", "ttl-expired", "other", "error".
std::string_view OutcomeName(TReplyOutcome outcome);
// The outcome as written: OutcomeName, or "stopped".
std::string_view OutcomeName(const PingOutcome& outcome);

// The records of batchping-cli and of the window's export: one per probe,
// and (batchping-cli) one summary per address after a count or a loop. Each probe record holds "address", "probe", "outcome",
// "from", "rtt_ms", "rtt_us", "error" (the reason, on one line) and
// "error_code"; a summary record has the outcome "summary" (or "interval",
// for the statistics of an interval) and "sent", "received", "loss_pct" and
// "rtt_min_us", "rtt_avg_us", "rtt_max_us", "rtt_stddev_us" (null without
// echoes). Both end with "item" (the item as given: a name, or the address
// as listed), "time" (Unix seconds to the microsecond: when the probe's
// request left; when a summary was made; null when not known) and
// "position" (the address's place in the list, from 0, by which the
// outputs of a list's shards merge back into its order; null when not
// known). The CSV form has one header for both; a row leaves the other
// kind's fields empty.
inline constexpr std::string_view kProbeCsvHeader =
    "address,probe,outcome,from,rtt_ms,rtt_us,error,error_code,sent,received,"
    "loss_pct,rtt_min_us,rtt_avg_us,rtt_max_us,rtt_stddev_us,item,time,position";

// A whole number in decimal added to the end of text.
template <typename Number>
void AppendDecimal(std::string& text, Number value) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "1734480000.123456": microseconds since the Unix epoch as seconds.
std::string UnixSecondsText(std::int64_t unixUs);
void AppendUnixSeconds(std::string& text, std::int64_t unixUs);

// The reason of a failure on one line, without a code: the system's text
// for a socket error or "Non-echo type response received".
std::string ErrorReason(const PingOutcome& outcome);
// A message on one line, without a socket error's "Socket Error # <code>"
// line: line breaks as spaces, CRs and trailing periods and spaces dropped.
std::string OneLineReason(const std::string& message);

std::string FormatProbeJsonLine(const ListedOutcome& result);
std::string FormatProbeCsvRow(const ListedOutcome& result);
// The same records added to the end of text, for writers that gather many
// in one buffer.
void AppendProbeJsonLine(std::string& text, const ListedOutcome& result);
void AppendProbeCsvRow(std::string& text, const ListedOutcome& result);

// The record of an item that could not be used, in its place among the
// probe records: nothing was sent, so it has the outcome "invalid", the
// item as given, the reason as "error", no address or probe fields, and as
// its position that of the address after it.
std::string FormatInvalidJsonLine(const std::string& item, const std::string& reason,
                                  std::optional<std::uint64_t> position = std::nullopt);
std::string FormatInvalidCsvRow(const std::string& item, const std::string& reason,
                                std::optional<std::uint64_t> position = std::nullopt);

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

// A loss in percent as the records write it: whole when it is whole, else
// to one decimal ("66.7").
std::string LossText(double percent);

// The numbers of an address's statistics as text: the counts, the loss
// (LossText) and, with echoes, the round trips in milliseconds to the
// microsecond ("0.041").
struct StatsNumbers {
  std::string sent, received, loss, min, avg, max, stddev;
};
StatsNumbers StatsNumbersOf(const ProbeStats& stats);

// "ADDRESS: 10 sent, 9 received, 10% loss, rtt min/avg/max/stddev
// 0.041/0.052/0.070/0.008 ms" (no rtt part without echoes).
std::string FormatStatsText(const std::string& address, const ProbeStats& stats);

// A summary record of an address: its item as given (empty: the address),
// its kind ("summary" or "interval") and when it was made (0: not known).
struct StatsRecord {
  std::string_view item;
  std::string_view kind = "summary";
  std::int64_t timeUs = 0;
  std::optional<std::uint64_t> position;  // the address's place in the list
};
std::string FormatStatsJsonLine(const std::string& address, const ProbeStats& stats,
                                const StatsRecord& record = {});
std::string FormatStatsCsvRow(const std::string& address, const ProbeStats& stats,
                              const StatsRecord& record = {});

// The result of an address whose request was sent when the run was stopped.
ListedOutcome StoppedResult(const std::string& listed);

}  // namespace batchping
