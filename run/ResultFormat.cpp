#include "run/ResultFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "echo/IcmpException.h"
#include "platform/IdStack.h"
#include "run/ErrorDisplay.h"

namespace batchping {

std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
  if (text == "text") return OutputFormat::Text;
  if (text == "jsonl") return OutputFormat::JsonLines;
  if (text == "csv") return OutputFormat::Csv;
  return std::nullopt;
}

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
  }
  return "other";
}

std::string_view OutcomeName(const ResultRecord& record) {
  return record.stopped ? "stopped" : OutcomeName(record.outcome);
}

std::string FormatJsonLine(const ResultRecord& record) {
  nlohmann::ordered_json object;
  object["address"] = record.address;
  object["outcome"] = OutcomeName(record);
  object["from"] = record.from ? nlohmann::ordered_json(*record.from) : nullptr;
  object["rtt_ms"] = record.rttMs ? nlohmann::ordered_json(*record.rttMs) : nullptr;
  object["error"] = record.error ? nlohmann::ordered_json(*record.error) : nullptr;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

void AppendCsvField(std::string& row, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    row += field;
    return;
  }
  row += '"';
  for (char c : field) {
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

}  // namespace

std::string FormatCsvRow(const ResultRecord& record) {
  std::string row;
  AppendCsvField(row, record.address);
  row += ',';
  row += OutcomeName(record);
  row += ',';
  if (record.from) AppendCsvField(row, *record.from);
  row += ',';
  if (record.rttMs) row += std::to_string(*record.rttMs);
  row += ',';
  if (record.error) AppendCsvField(row, *record.error);
  return row;
}

std::string ErrorReason(const ResultRecord& record) {
  std::string reason;
  if (record.errorCode) {
    reason = *record.errorCode == kNonEchoTypeResponse
                 ? std::string(kNonEchoTypeText)
                 : SocketErrorText(*record.errorCode);
  } else if (record.error) {
    reason = *record.error;
  }
  return OneLineReason(reason);
}

std::string OneLineReason(const std::string& message) {
  // "Socket Error # <code>" CR LF "<text>": the text alone.
  std::string_view text = message;
  if (text.starts_with("Socket Error # ")) {
    if (const std::size_t end = text.find("\r\n"); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    line += c == '\n' ? ' ' : c;
  }
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  return line;
}

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
Json Nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string Dump(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Loss in percent: whole when it is whole, else one decimal.
std::string LossText(double percent) {
  std::string text = Decimal(percent, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

bool Failed(const ResultRecord& record) {
  return record.outcome == roError && (record.error || record.errorCode);
}

}  // namespace

std::string FormatProbeJsonLine(const ResultRecord& record) {
  Json object;
  object["address"] = record.address;
  object["probe"] = Nullable(record.probe);
  object["outcome"] = OutcomeName(record);
  object["from"] = Nullable(record.from);
  object["rtt_ms"] = Nullable(record.rttMs);
  object["rtt_us"] = Nullable(record.rttUs);
  object["error"] = Failed(record) ? Json(ErrorReason(record)) : Json(nullptr);
  object["error_code"] = Nullable(record.errorCode);
  return Dump(object);
}

std::string FormatProbeCsvRow(const ResultRecord& record) {
  std::string row;
  AppendCsvField(row, record.address);
  row += ',';
  if (record.probe) row += std::to_string(*record.probe);
  row += ',';
  row += OutcomeName(record);
  row += ',';
  if (record.from) AppendCsvField(row, *record.from);
  row += ',';
  if (record.rttMs) row += std::to_string(*record.rttMs);
  row += ',';
  if (record.rttUs) row += std::to_string(*record.rttUs);
  row += ',';
  if (Failed(record)) AppendCsvField(row, ErrorReason(record));
  row += ',';
  if (record.errorCode) row += std::to_string(*record.errorCode);
  row += ",,,,,,,";
  return row;
}

void ProbeStats::Add(TReplyOutcome outcome, std::uint32_t rttUs) {
  ++sent;
  if (outcome != roEcho) return;
  minUs = received == 0 ? rttUs : std::min(minUs, rttUs);
  maxUs = received == 0 ? rttUs : std::max(maxUs, rttUs);
  ++received;
  sumUs += rttUs;
  sumSquares += static_cast<double>(rttUs) * rttUs;
}

double ProbeStats::LossPercent() const {
  return sent == 0 ? 0.0 : 100.0 * (sent - received) / sent;
}

double ProbeStats::MeanUs() const {
  return received == 0 ? 0.0 : static_cast<double>(sumUs) / received;
}

double ProbeStats::StddevUs() const {
  if (received == 0) return 0.0;
  const double mean = MeanUs();
  return std::sqrt(std::max(0.0, sumSquares / received - mean * mean));
}

std::string FormatStatsText(const std::string& address, const ProbeStats& stats) {
  std::string text = address + ": " + std::to_string(stats.sent) + " sent, " +
                     std::to_string(stats.received) + " received, " +
                     LossText(stats.LossPercent()) + "% loss";
  if (stats.received > 0) {
    text += ", rtt min/avg/max/stddev " + Decimal(stats.minUs / 1000.0, 3) + "/" +
            Decimal(stats.MeanUs() / 1000.0, 3) + "/" + Decimal(stats.maxUs / 1000.0, 3) +
            "/" + Decimal(stats.StddevUs() / 1000.0, 3) + " ms";
  }
  return text;
}

std::string FormatStatsJsonLine(const std::string& address, const ProbeStats& stats) {
  Json object;
  object["address"] = address;
  object["outcome"] = "summary";
  object["sent"] = stats.sent;
  object["received"] = stats.received;
  object["loss_pct"] = std::round(stats.LossPercent() * 10) / 10;
  const bool echoed = stats.received > 0;
  object["rtt_min_us"] = echoed ? Json(stats.minUs) : Json(nullptr);
  object["rtt_avg_us"] = echoed ? Json(std::llround(stats.MeanUs())) : Json(nullptr);
  object["rtt_max_us"] = echoed ? Json(stats.maxUs) : Json(nullptr);
  object["rtt_stddev_us"] = echoed ? Json(std::llround(stats.StddevUs())) : Json(nullptr);
  return Dump(object);
}

std::string FormatStatsCsvRow(const std::string& address, const ProbeStats& stats) {
  std::string row;
  AppendCsvField(row, address);
  row += ",,summary,,,,,,";
  row += std::to_string(stats.sent) + "," + std::to_string(stats.received) + "," +
         LossText(stats.LossPercent()) + ",";
  if (stats.received > 0) {
    row += std::to_string(stats.minUs) + "," +
           std::to_string(std::llround(stats.MeanUs())) + "," +
           std::to_string(stats.maxUs) + "," +
           std::to_string(std::llround(stats.StddevUs()));
  } else {
    row += ",,,";
  }
  return row;
}

ResultRecord RecordOfReply(const TReplyStatus& reply, const std::string& host) {
  ResultRecord record;
  record.address = host;
  record.outcome = reply.Outcome;
  if (reply.Outcome != roTimedOut && reply.Outcome != roError) {
    if (!reply.SourceAddress.empty() && reply.SourceAddress != "0.0.0.0") {
      record.from = reply.SourceAddress;
    }
    record.rttMs = reply.RoundTripMs;
  }
  return record;
}

std::string SweepErrorMessage(int errorCode) {
  const std::string message = errorCode == kNonEchoTypeResponse
                                  ? std::string(kNonEchoTypeText)
                                  : SocketErrorMessage(errorCode);
  return ErrorDisplayText(message);
}

SweepOutcome OutcomeOfSweep(const SweepResult& result, const std::string& listed) {
  SweepOutcome out;
  TReplyStatus& reply = out.reply;
  reply.Outcome = result.outcome;
  reply.RoundTripMs = result.roundTripMs;
  reply.IcmpType = result.icmpType;
  reply.SourceAddress = TIdStack::DottedQuadText(result.address.data());
  ResultRecord& record = out.record;
  record.address = listed.empty() ? reply.SourceAddress : listed;
  record.outcome = result.outcome;
  // An echo comes from the address asked; who sent an ICMP error the
  // sweep does not keep.
  if (result.outcome == roEcho) record.from = reply.SourceAddress;
  if (result.outcome != roTimedOut && result.outcome != roError) {
    record.rttMs = result.roundTripMs;
  }
  if (result.outcome == roEcho) record.rttUs = result.roundTripUs;
  record.probe = result.round;
  if (result.outcome == roError) {
    record.error = SweepErrorMessage(result.errorCode);
    record.errorCode = result.errorCode;
  }
  return out;
}

ResultRecord StoppedRecord(const std::string& listed) {
  ResultRecord record;
  record.address = listed;
  record.stopped = true;
  return record;
}

}  // namespace batchping
