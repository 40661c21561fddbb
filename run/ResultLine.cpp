#include "run/ResultLine.h"

std::string ResultLine(const TReplyStatus& reply, const std::string& host) {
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

void IdIcmpReply(IListControl& results, const std::string& host,
                 const TReplyStatus& reply) {
  results.Append(ResultLine(reply, host));
  results.SetSelectedIndex(results.Count() - 1);
}
