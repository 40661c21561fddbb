#include "run/ResultFormat.h"

#include <nlohmann/json.hpp>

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
                                  ? std::string("Non-echo type response received")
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
  if (result.outcome == roError) record.error = SweepErrorMessage(result.errorCode);
  return out;
}

ResultRecord StoppedRecord(const std::string& listed) {
  ResultRecord record;
  record.address = listed;
  record.stopped = true;
  return record;
}

}  // namespace batchping
