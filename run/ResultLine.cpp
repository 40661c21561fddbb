#include "run/ResultLine.h"

namespace batchping {

std::string FormatResultLine(const TReplyStatus& reply, const std::string& host) {
  switch (reply.Outcome) {
    case roEcho:
      return reply.SourceAddress + "  成功  耗时(毫秒)：" +
             std::to_string(reply.RoundTripMs);
    case roError:
      return host + "  错误  ";
    case roTimedOut:
      return host + "  超时  ";
    case roUnreachable:
      return host + "  地址错误  ";
    default:
      return host + "  其他未知错误  ";
  }
}

namespace {

// An outcome no ping reports: written as "other".
constexpr auto kOtherOutcome = static_cast<TReplyOutcome>(5);

}  // namespace

ResultRecord RecordOfLine(const std::string& line) {
  ResultRecord record;
  static constexpr std::string_view kSuccess = "  成功  耗时(毫秒)：";
  if (const std::size_t at = line.find(kSuccess); at != std::string::npos) {
    const std::string digits = line.substr(at + kSuccess.size());
    if (!digits.empty() && digits.size() <= 9 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      record.address = line.substr(0, at);
      record.from = record.address;
      record.outcome = roEcho;
      record.rttMs = static_cast<std::uint32_t>(std::stoul(digits));
      return record;
    }
  }
  static constexpr struct {
    std::string_view text;
    TReplyOutcome outcome;
    bool stopped;
  } kEndings[] = {{"  错误  ", roError, false},
                  {"  超时  ", roTimedOut, false},
                  {"  地址错误  ", roUnreachable, false},
                  {"  其他未知错误  ", kOtherOutcome, false},
                  {"  已停止  ", roTimedOut, true}};
  for (const auto& ending : kEndings) {
    if (line.size() > ending.text.size() && line.ends_with(ending.text)) {
      record.address = line.substr(0, line.size() - ending.text.size());
      record.outcome = ending.outcome;
      record.stopped = ending.stopped;
      return record;
    }
  }
  record.address = line;
  record.outcome = kOtherOutcome;
  return record;
}

void AppendResultLine(ListControl& results, const std::string& host,
                      const TReplyStatus& reply) {
  results.Append(FormatResultLine(reply, host));
  results.SetSelectedIndex(results.Count() - 1);
}

}  // namespace batchping
