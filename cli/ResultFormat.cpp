/*
 * Maps format names and outcomes to fixed words and turns a ResultRecord into one JSON object or
 * one CSV row. Both forms take the outcome from OutcomeName and leave the line end to the caller.
 * An absent optional becomes null in JSON and an empty field in CSV, so a row keeps its five
 * columns.
 */
#include "cli/ResultFormat.h"

#include <nlohmann/json.hpp>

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
  // roOther has no case above and ends here.
  return "other";
}

std::string FormatJsonLine(const ResultRecord& record) {
  // ordered_json keeps the keys in the order of insertion; the plain json type would sort them by
  // name.
  nlohmann::ordered_json object;
  object["address"] = record.address;
  object["outcome"] = OutcomeName(record.outcome);
  object["from"] = record.from ? nlohmann::ordered_json(*record.from) : nullptr;
  object["rtt_ms"] = record.rttMs ? nlohmann::ordered_json(*record.rttMs) : nullptr;
  object["error"] = record.error ? nlohmann::ordered_json(*record.error) : nullptr;
  // An indent of -1 keeps the object on one line.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Quotes a field only when it needs it, doubling the quotes inside: a"b,c becomes "a""b,c".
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
  row += OutcomeName(record.outcome);
  row += ',';
  if (record.from) AppendCsvField(row, *record.from);
  row += ',';
  if (record.rttMs) row += std::to_string(*record.rttMs);
  row += ',';
  if (record.error) AppendCsvField(row, *record.error);
  return row;
}

}  // namespace batchping
