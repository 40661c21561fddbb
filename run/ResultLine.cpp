/*
 * Words one ping's outcome as a result line, or wraps a bare line as a record.
 */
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
    // An expired TTL lands here too, though StateOf counts it as unreachable.
    default:
      return host + "  其他未知错误  ";
  }
}

ListedOutcome RecordOfBareLine(const std::string& line) {
  ListedOutcome result;
  result.listed = line;
  result.outcome.outcome = roOther;
  result.outcome.timed = false;
  return result;
}

void AppendResultLine(ListControl& results, const std::string& host,
                      const TReplyStatus& reply) {
  results.Append(FormatResultLine(reply, host));
  // Count is read after the append, so it points at the new line, not the one before.
  results.SetSelectedIndex(results.Count() - 1);
}

}  // namespace batchping
