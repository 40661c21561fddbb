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

ListedOutcome ResultOfLine(const std::string& line) {
  ListedOutcome result;
  PingOutcome& o = result.outcome;
  // A line tells no error's round trip.
  o.timed = false;
  static constexpr std::string_view kSuccess = "  成功  耗时(毫秒)：";
  if (const std::size_t at = line.find(kSuccess); at != std::string::npos) {
    const std::string digits = line.substr(at + kSuccess.size());
    if (!digits.empty() && digits.size() <= 9 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      result.listed = line.substr(0, at);
      // A success line names the address that answered, a dotted quad.
      o.address = IpAddress::Parse(result.listed).value_or(IpAddress());
      o.from = o.address;
      o.outcome = roEcho;
      o.timed = true;
      o.roundTripMs = static_cast<std::uint32_t>(std::stoul(digits));
      o.roundTripUs = o.roundTripMs * 1000;
      return result;
    }
  }
  static constexpr struct {
    std::string_view text;
    TReplyOutcome outcome;
    bool stopped;
  } kEndings[] = {{"  错误  ", roError, false},
                  {"  超时  ", roTimedOut, false},
                  {"  地址错误  ", roUnreachable, false},
                  {"  其他未知错误  ", roOther, false},
                  {"  已停止  ", roTimedOut, true}};
  for (const auto& ending : kEndings) {
    if (line.size() > ending.text.size() && line.ends_with(ending.text)) {
      result.listed = line.substr(0, line.size() - ending.text.size());
      o.address = IpAddress::Parse(result.listed).value_or(IpAddress());
      o.outcome = ending.outcome;
      o.stopped = ending.stopped;
      return result;
    }
  }
  result.listed = line;
  o.outcome = roOther;
  return result;
}

void AppendResultLine(ListControl& results, const std::string& host,
                      const TReplyStatus& reply) {
  results.Append(FormatResultLine(reply, host));
  results.SetSelectedIndex(results.Count() - 1);
}

}  // namespace batchping
