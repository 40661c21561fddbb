/*
 * Turns ping outcomes, running statistics and rejected items into JSON lines, CSV rows and plain
 * text, without adding a line end. From, RttMs, RttUs and ErrorCode decide which parts of an
 * outcome may appear; both probe formats and SameRecord ask them, so they agree on what is absent.
 * Probe and statistics records are written through RecordWriter straight into the target string,
 * while records of invalid items are built from a JSON object or by walking the CSV header. Probe
 * and statistics rows share one column layout held together by literal runs of commas, so a change
 * of columns must be made in both.
 */
#include "run/ResultFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "echo/IcmpException.h"
#include "platform/IdStack.h"

namespace batchping {

std::string_view OutcomeName(TReplyOutcome outcome) {
  switch (outcome) {
    case roEcho:
      return "echo";
    case roTimedOut:
      return "timeout";
    case roUnreachable:
      return "unreachable";
    case roTtlExpired:
      return "ttl-expired";
    case roError:
      return "error";
    case roOther:
      break;
  }
  return "other";
}

// The stopped mark wins over the outcome field, which StoppedResult leaves at its default.
std::string_view OutcomeName(const PingOutcome& outcome) {
  return outcome.stopped ? "stopped" : OutcomeName(outcome.outcome);
}

namespace {

using Json = nlohmann::ordered_json;

// What of an outcome the records write: the answering address, the round
// trip of an answer (whole and to the microsecond) and a failure's code.
std::optional<IpAddress> From(const PingOutcome& o) {
  if (!o.from || o.stopped) return std::nullopt;
  return o.from;
}

std::optional<std::uint32_t> RttMs(const PingOutcome& o) {
  // An unreachable or expired answer still has a round trip when it was timed; a time-out or an
  // error has none, whatever roundTripMs holds.
  if (!o.timed || o.stopped || o.outcome == roTimedOut || o.outcome == roError) {
    return std::nullopt;
  }
  return o.roundTripMs;
}

std::optional<std::uint32_t> RttUs(const PingOutcome& o) {
  // Asking RttMs applies the same exclusions here, so a record cannot show microseconds without
  // milliseconds.
  if (!o.microseconds || !RttMs(o)) return std::nullopt;
  return o.roundTripUs;
}

std::optional<int> ErrorCode(const PingOutcome& o) {
  // Code 0 counts as no error code, and the record then has neither a code nor a reason.
  if (o.stopped || o.outcome != roError || o.errorCode == 0) return std::nullopt;
  return o.errorCode;
}

template <typename T>
Json Nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string Dump(const Json& object) {
  // Compact output with UTF-8 left as it is. The replace handler puts U+FFFD in place of invalid
  // bytes, where the library's default would throw.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text added at the end of a string through a pointer, room made a record
// at a time: a sweep writes millions of records, and a string's append is
// a call of its own for every piece. The string takes its length when the
// writer ends.
class RecordWriter {
 public:
  // From here until the destructor runs, the string is longer than its content and ends in filler,
  // so nothing else may read or change it while a writer is alive.
  explicit RecordWriter(std::string& text) : text_(text), used_(text.size()) { Room(kRecord); }
  ~RecordWriter() { text_.resize(used_); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  template <std::size_t N>
  void Put(const char (&literal)[N]) {
    // N counts the literal's terminating zero, which must not reach the text.
    Put(std::string_view(literal, N - 1));
  }
  void Put(std::string_view piece) {
    // Growth may move the string's buffer, so a piece must not point into the text being written,
    // and the target address is taken only after Room.
    Room(piece.size());
    std::memcpy(text_.data() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  void Put(char c) {
    Room(1);
    text_[used_++] = c;
  }
  template <typename Number>
  void Decimal(Number value) {
    // Enough for 64-bit integers, which need at most 20 characters with the sign.
    constexpr std::size_t kDigits = 24;
    Room(kDigits);
    char* at = text_.data() + used_;
    used_ += static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at);
  }
  void Address(const IpAddress& address) {
    Room(IpAddress::kTextRoom);
    char* at = text_.data() + used_;
    used_ += static_cast<std::size_t>(address.Write(at) - at);
  }

  // Microseconds as seconds: "1734480000.000042".
  void UnixSeconds(std::int64_t unixUs) {
    if (unixUs < 0) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%lld.%06lld",
                    static_cast<long long>(unixUs / 1'000'000),
                    static_cast<long long>(unixUs % 1'000'000));
      Put(std::string_view(digits));
      return;
    }
    Decimal(unixUs / 1'000'000);
    // Filled from the back, so leading zeros stay: 42 microseconds become ".000042".
    char fraction[7] = {'.'};
    std::int64_t micros = unixUs % 1'000'000;
    for (int i = 6; i > 0; --i, micros /= 10) fraction[i] = static_cast<char>('0' + micros % 10);
    Put(std::string_view(fraction, sizeof fraction));
  }

  // A JSON string: printable ASCII as it is; anything to escape, UTF-8 or a
  // byte that is none as the library writes it.
  void JsonString(std::string_view value) {
    for (const char c : value) {
      // Where char is signed, bytes from 0x80 up are negative and caught by the first test; where
      // it is unsigned, the second test catches them.
      if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
        // The library writes the whole string with its quotes, so nothing may have been put out
        // before this point.
        Put(Dump(Json(value)));
        return;
      }
    }
    Put('"');
    Put(value);
    Put('"');
  }
  template <typename Number>
  void JsonNumber(const std::optional<Number>& value) {
    if (value) {
      Decimal(*value);
    } else {
      Put("null");
    }
  }
  // A JSON number in the library's own shortest form of a double (which
  // now and then takes a 17th digit; "25.0" for a whole one).
  void JsonDouble(double value) {
    // JSON has no form for infinity or NaN, and the library's to_chars expects a finite value.
    if (!std::isfinite(value)) {
      Put("null");
      return;
    }
    constexpr std::size_t kDigits = 64;
    Room(kDigits);
    char* at = text_.data() + used_;
    used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + kDigits, value) - at);
  }
  // A time as a JSON number of seconds, null when not known.
  void JsonTime(std::int64_t unixUs) {
    if (unixUs <= 0) {
      Put("null");
      return;
    }
    // Present-day times in microseconds, about 1.7e15, lie below 2^53, so the conversion to double
    // is exact before the division.
    JsonDouble(static_cast<double>(unixUs) / 1e6);
  }

  // A CSV field, quoted per RFC 4180 when it holds a separator, a quote or
  // a line break.
  void CsvField(std::string_view field) {
    const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
    if (std::none_of(field.begin(), field.end(), special)) {
      Put(field);
      return;
    }
    Put('"');
    for (char c : field) {
      // A quote inside a quoted field is doubled: a"b becomes "a""b".
      if (c == '"') Put('"');
      Put(c);
    }
    Put('"');
  }

  // ",ITEM,TIME,POSITION" at the end of a row.
  void CsvItemAndTime(std::string_view item, std::int64_t unixUs,
                      std::optional<std::uint64_t> position) {
    Put(',');
    CsvField(item);
    Put(',');
    // An unknown time or position leaves its field empty, but the commas are still written so that
    // the columns stay in place.
    if (unixUs > 0) UnixSeconds(unixUs);
    Put(',');
    if (position) Decimal(*position);
  }

 private:
  // Room for a sweep's usual record; a longer one (long names) grows.
  static constexpr std::size_t kRecord = 256;

  // Kept apart from the rare growth, so that the pieces' writes stay inline.
  void Room(std::size_t size) {
    // used_ does not exceed the string's size, so the subtraction cannot wrap around.
    if (text_.size() - used_ < size) [[unlikely]] Grow(size);
  }
  // Adds a record's room on top of the need, so the small writes that follow seldom grow the
  // string again.
  void Grow(std::size_t size) { text_.resize(used_ + size + kRecord); }

  std::string& text_;
  std::size_t used_;
};

}  // namespace

// Compares what a record would show, not the raw fields: a round trip left over in a timed-out
// result makes no difference. The item, the time and the position are not compared.
bool SameRecord(const ListedOutcome& a, const ListedOutcome& b) {
  return a.listed == b.listed && a.outcome.round == b.outcome.round &&
         OutcomeName(a.outcome) == OutcomeName(b.outcome) &&
         From(a.outcome) == From(b.outcome) && RttMs(a.outcome) == RttMs(b.outcome) &&
         RttUs(a.outcome) == RttUs(b.outcome) && ErrorCode(a.outcome) == ErrorCode(b.outcome);
}

namespace {

void AppendCsvField(std::string& row, std::string_view field) {
  // The temporary writer ends with this statement, which cuts the row to its true length before
  // the caller adds more.
  RecordWriter(row).CsvField(field);
}

}  // namespace

std::string ErrorReason(const PingOutcome& outcome) {
  // The non-echo code is not looked up as a socket error; it has a fixed text of its own.
  if (!ErrorCode(outcome)) return {};
  return OneLineReason(outcome.errorCode == kNonEchoTypeResponse
                           ? std::string(kNonEchoTypeText)
                           : SocketErrorText(outcome.errorCode));
}

std::string OneLineReason(const std::string& message) {
  // "Socket Error # <code>" CR LF "<text>": the text alone.
  std::string_view text = message;
  if (text.starts_with("Socket Error # ")) {
    // Without a line break after the prefix there is no separate text, so the whole message is
    // kept.
    if (const std::size_t end = text.find("\r\n"); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  std::string line;
  for (char c : text) {
    // CR is dropped and LF becomes a space, so a CR LF pair leaves one space; full stops and
    // spaces at the end are then trimmed.
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  return line;
}

namespace {

std::string Decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

const std::string& ItemOf(const ListedOutcome& result) {
  return result.item.empty() ? result.listed : result.item;
}

}  // namespace

std::string LossText(double percent) {
  std::string text = Decimal(percent, 1);
  // Rounding comes first, so 99.96 gives "100.0" and then "100", while 33.3 keeps its decimal.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string UnixSecondsText(std::int64_t unixUs) {
  std::string text;
  AppendUnixSeconds(text, unixUs);
  return text;
}

void AppendUnixSeconds(std::string& text, std::int64_t unixUs) {
  RecordWriter(text).UnixSeconds(unixUs);
}

std::string FormatProbeJsonLine(const ListedOutcome& result) {
  std::string line;
  AppendProbeJsonLine(line, result);
  return line;
}

// Appends to what the text already holds. The text gets its final length when the writer ends with
// the function, so a caller can add a line break straight after the call.
void AppendProbeJsonLine(std::string& text, const ListedOutcome& result) {
  const PingOutcome& o = result.outcome;
  RecordWriter out(text);
  out.Put("{\"address\":");
  out.JsonString(result.listed);
  out.Put(",\"probe\":");
  out.Decimal(o.round);
  out.Put(",\"outcome\":\"");
  out.Put(OutcomeName(o));
  out.Put("\",\"from\":");
  if (const std::optional<IpAddress> from = From(o)) {
    out.Put('"');
    out.Address(*from);
    out.Put('"');
  } else {
    out.Put("null");
  }
  out.Put(",\"rtt_ms\":");
  out.JsonNumber(RttMs(o));
  out.Put(",\"rtt_us\":");
  out.JsonNumber(RttUs(o));
  out.Put(",\"error\":");
  const std::optional<int> code = ErrorCode(o);
  if (code) {
    // The reason is built only when there is a code, which spares the usual record the lookup of
    // an error text.
    out.JsonString(ErrorReason(o));
  } else {
    out.Put("null");
  }
  out.Put(",\"error_code\":");
  out.JsonNumber(code);
  out.Put(",\"item\":");
  out.JsonString(ItemOf(result));
  out.Put(",\"time\":");
  out.JsonTime(result.sentUs);
  out.Put(",\"position\":");
  out.JsonNumber(result.position);
  out.Put('}');
}

std::string FormatProbeCsvRow(const ListedOutcome& result) {
  std::string row;
  AppendProbeCsvRow(row, result);
  return row;
}

void AppendProbeCsvRow(std::string& row, const ListedOutcome& result) {
  const PingOutcome& o = result.outcome;
  RecordWriter out(row);
  out.CsvField(result.listed);
  out.Put(',');
  out.Decimal(o.round);
  out.Put(',');
  out.Put(OutcomeName(o));
  out.Put(',');
  if (const std::optional<IpAddress> from = From(o)) out.Address(*from);  // no quotes needed
  out.Put(',');
  if (const auto rtt = RttMs(o)) out.Decimal(*rtt);
  out.Put(',');
  if (const auto rtt = RttUs(o)) out.Decimal(*rtt);
  out.Put(',');
  const std::optional<int> code = ErrorCode(o);
  if (code) out.CsvField(ErrorReason(o));
  out.Put(',');
  if (code) out.Decimal(*code);
  // Ends the error code and leaves the seven statistics fields empty; the comma that opens the
  // item's part closes the last of them.
  out.Put(",,,,,,,");
  out.CsvItemAndTime(ItemOf(result), result.sentUs, result.position);
}

std::string FormatInvalidJsonLine(const std::string& item, const std::string& reason,
                                  std::optional<std::uint64_t> position) {
  // The ordered JSON type keeps the keys in the order they are assigned here, so moving a line
  // changes the output.
  Json object;
  object["address"] = nullptr;
  object["item"] = item;
  object["probe"] = nullptr;
  object["outcome"] = "invalid";
  object["from"] = nullptr;
  object["rtt_ms"] = nullptr;
  object["rtt_us"] = nullptr;
  object["error"] = reason;
  object["error_code"] = nullptr;
  object["position"] = Nullable(position);
  return Dump(object);
}

std::string FormatInvalidCsvRow(const std::string& item, const std::string& reason,
                                std::optional<std::uint64_t> position) {
  // Field by field along the header, so the row keeps its columns whatever
  // the header holds; without an item column the item stands where a
  // probe's listed address does.
  const bool itemColumn = ("," + std::string(kProbeCsvHeader) + ",").find(",item,") !=
                          std::string::npos;
  std::string row;
  std::string_view header = kProbeCsvHeader;
  // Testing first gives an empty header one pass; afterwards the loop ends when the last column
  // has been cut off.
  for (bool first = true; !header.empty() || first; first = false) {
    const std::size_t comma = header.find(',');
    const std::string_view column = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (!first) row += ',';
    // A column that matches none of these names adds only its comma and stays empty.
    if (column == "item" || (column == "address" && !itemColumn)) {
      AppendCsvField(row, item);
    } else if (column == "outcome") {
      row += "invalid";
    } else if (column == "error") {
      AppendCsvField(row, reason);
    } else if (column == "position" && position) {
      row += std::to_string(*position);
    }
  }
  return row;
}

void ProbeStats::Add(TReplyOutcome outcome, std::uint32_t rttUs) {
  ++sent;
  if (outcome != roEcho) return;
  // The first echo sets both limits, since a minimum starting at 0 would never rise.
  minUs = received == 0 ? rttUs : std::min(minUs, rttUs);
  maxUs = received == 0 ? rttUs : std::max(maxUs, rttUs);
  ++received;
  sumUs += rttUs;
  // The product is taken in double, because the square of a 32-bit value such as 100000 does not
  // fit in 32 bits.
  sumSquares += static_cast<double>(rttUs) * rttUs;
}

double ProbeStats::LossPercent() const {
  // Add raises received only together with sent, so the difference does not go below zero; 2 of 3
  // received gives 33.33.
  return sent == 0 ? 0.0 : 100.0 * (sent - received) / sent;
}

double ProbeStats::MeanUs() const {
  return received == 0 ? 0.0 : static_cast<double>(sumUs) / received;
}

double ProbeStats::StddevUs() const {
  if (received == 0) return 0.0;
  const double mean = MeanUs();
  // Mean of the squares less the square of the mean: for 1000 and 3000 that is 5000000 - 4000000,
  // whose root is 1000. Rounding can push the difference just below zero, so it is held at 0
  // before the root.
  return std::sqrt(std::max(0.0, sumSquares / received - mean * mean));
}

StatsNumbers StatsNumbersOf(const ProbeStats& stats) {
  StatsNumbers numbers{std::to_string(stats.sent), std::to_string(stats.received),
                       LossText(stats.LossPercent()), {}, {}, {}, {}};
  // Without echoes the four round-trip texts stay empty; otherwise microseconds become
  // milliseconds with three decimals, 1234 giving "1.234".
  if (stats.received > 0) {
    numbers.min = Decimal(stats.minUs / 1000.0, 3);
    numbers.avg = Decimal(stats.MeanUs() / 1000.0, 3);
    numbers.max = Decimal(stats.maxUs / 1000.0, 3);
    numbers.stddev = Decimal(stats.StddevUs() / 1000.0, 3);
  }
  return numbers;
}

std::string FormatStatsText(const std::string& address, const ProbeStats& stats) {
  const StatsNumbers n = StatsNumbersOf(stats);
  std::string text = address + ": " + n.sent + " sent, " + n.received + " received, " +
                     n.loss + "% loss";
  if (stats.received > 0) {
    text += ", rtt min/avg/max/stddev " + n.min + "/" + n.avg + "/" + n.max + "/" +
            n.stddev + " ms";
  }
  return text;
}

std::string FormatStatsJsonLine(const std::string& address, const ProbeStats& stats,
                                const StatsRecord& record) {
  std::string line;
  {  // the writer gives the text its length as it ends
    RecordWriter out(line);
    out.Put("{\"address\":");
    out.JsonString(address);
    out.Put(",\"outcome\":");
    out.JsonString(record.kind);
    out.Put(",\"sent\":");
    out.Decimal(stats.sent);
    out.Put(",\"received\":");
    out.Decimal(stats.received);
    out.Put(",\"loss_pct\":");
    // Rounds to a tenth as LossText does: 33.33 becomes 333.3, then 333, then 33.3.
    out.JsonDouble(std::round(stats.LossPercent() * 10) / 10);
    const bool echoed = stats.received > 0;
    // Takes any number type, since the limits and the rounded averages differ in type. Without
    // echoes null is written, so that a 0 is not read as a measured time.
    const auto rtt = [&](auto value) {
      if (echoed) {
        out.Decimal(value);
      } else {
        out.Put("null");
      }
    };
    out.Put(",\"rtt_min_us\":");
    rtt(stats.minUs);
    out.Put(",\"rtt_avg_us\":");
    rtt(std::llround(stats.MeanUs()));
    out.Put(",\"rtt_max_us\":");
    rtt(stats.maxUs);
    out.Put(",\"rtt_stddev_us\":");
    rtt(std::llround(stats.StddevUs()));
    out.Put(",\"item\":");
    out.JsonString(record.item.empty() ? std::string_view(address) : record.item);
    out.Put(",\"time\":");
    out.JsonTime(record.timeUs);
    out.Put(",\"position\":");
    out.JsonNumber(record.position);
    out.Put('}');
  }
  return line;
}

std::string FormatStatsCsvRow(const std::string& address, const ProbeStats& stats,
                              const StatsRecord& record) {
  std::string row;
  {  // the writer gives the text its length as it ends
    RecordWriter out(row);
    out.CsvField(address);
    out.Put(",,");
    out.Put(record.kind);
    // Passes over the answering address, both round trips, the error and its code, and stops at
    // the sent column.
    out.Put(",,,,,,");
    out.Decimal(stats.sent);
    out.Put(',');
    out.Decimal(stats.received);
    out.Put(',');
    out.Put(LossText(stats.LossPercent()));
    out.Put(',');
    if (stats.received > 0) {
      out.Decimal(stats.minUs);
      out.Put(',');
      out.Decimal(std::llround(stats.MeanUs()));
      out.Put(',');
      out.Decimal(stats.maxUs);
      out.Put(',');
      out.Decimal(std::llround(stats.StddevUs()));
    } else {
      // Three commas separate four empty fields, as many as the branch above writes.
      out.Put(",,,");
    }
    out.CsvItemAndTime(record.item.empty() ? std::string_view(address) : record.item,
                       record.timeUs, record.position);
  }
  return row;
}

ListedOutcome StoppedResult(const std::string& listed) {
  ListedOutcome result;
  result.listed = listed;
  // A listed text that is not an address gives a default IpAddress; the records still show the
  // listed text.
  result.outcome.address = IpAddress::Parse(listed).value_or(IpAddress());
  result.outcome.stopped = true;
  return result;
}

}  // namespace batchping
