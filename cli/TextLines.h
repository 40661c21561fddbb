// batchping-cli's text for people, in the user's language (Tr): the line of
// each probe, the statistics of an address, the time in front of a line.
// In English a probe's line reads as fping's and ping's do; in Chinese it
// is the window's result line, word for word.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/ResultFormat.h"

namespace batchping {

// How -D writes the time before a line: Unix seconds to the microsecond
// ("[1734480000.123456]"), or local time as ctime, ISO 8601 or RFC 3339
// do.
enum class TimestampForm { None, Unix, Ctime, Iso, Rfc3339 };

// The system's wall clock: microseconds since the Unix epoch.
std::int64_t WallClockUs();

// "[1734480000.123456] " and the like, with its space; empty for None.
std::string TimestampText(std::int64_t unixUs, TimestampForm form);
void AppendTimestamp(std::string& text, std::int64_t unixUs, TimestampForm form);

// "HH:MM:SS" of the local time.
std::string LocalClockText(std::int64_t unixUs);

// A round trip in milliseconds with the digits the measure holds: to the
// microsecond below 10 ms ("0.042", "3.517"), one digit fewer per tenfold
// above ("12.35", "250.1", "1200"); whole milliseconds when it was measured
// in milliseconds.
std::string RoundTripText(std::uint32_t us, bool microseconds = true);
void AppendRoundTrip(std::string& text, std::uint32_t us, bool microseconds = true);

// The item as text shows it: "web1 (192.0.2.10)" for a name, the address
// as listed otherwise.
std::string ShownItem(const ListedOutcome& result);
// The item as given: the name, or the address as listed.
const std::string& GivenItem(const ListedOutcome& result);

// One probe's line. running: with -c or -l, the address's statistics with
// this probe counted, for fping's form with the probe number, the running
// average and the loss; nullptr for a single probe.
std::string FormatProbeText(const ListedOutcome& result, const ProbeStats* running);

// FormatProbeText's lines with the texts of the user's language looked up
// and taken apart once, for a run that writes many.
class ProbeLines {
 public:
  ProbeLines();
  // The line added to the end of text.
  void Append(std::string& text, const ListedOutcome& result, const ProbeStats* running) const;

 private:
  // A text taken apart into runs of its own words, each followed by the
  // place of a value ({1} is 0) or by none (-1).
  struct Piece {
    std::size_t at, length;
    int value;
  };
  struct Form {
    std::string text;
    std::vector<Piece> pieces;
  };
  static Form Parse(const char* text);

  // Per outcome, alone and in a count.
  std::array<std::array<Form, 2>, 7> forms_;
  std::string unknownError_;
};

// FormatStatsText in the user's language: "web1 (192.0.2.1): 10 sent, 9
// received, 10% loss, rtt min/avg/max/stddev 0.041/0.052/0.070/0.008 ms".
std::string StatsLine(const std::string& shown, const ProbeStats& stats);

}  // namespace batchping
