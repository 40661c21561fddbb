// The ICMP helper's asynchronous request (Windows only).
#include <algorithm>
#include <cstring>

#include "platform/WinsockApi.h"

namespace batchping {
namespace {
constexpr std::size_t kIcmpHeader = 8;
}  // namespace

// The reply area is sized once here and reused by every Send: the reply structure, replyData bytes
// of echoed data, 8 bytes for an ICMP header, an IO_STATUS_BLOCK and 16 more, so 32 data bytes add
// 72 to the two structures.
HelperRequest::HelperRequest(std::size_t replyData)
    : reply_(sizeof(ICMP_ECHO_REPLY) + replyData + kIcmpHeader + sizeof(IO_STATUS_BLOCK) +
             16) {}

int HelperRequest::Send(HANDLE helper, HANDLE event, PIO_APC_ROUTINE apc, void* context,
                        std::span<const std::uint8_t> request,
                        const TIdIPv4Bytes& destination, int ttl, int timeoutMs) {
  // Request and destination are kept as members because Rebuild needs them after this call has
  // returned.
  request_.assign(request.begin(), request.end());
  destination_ = destination;
  // Clears the previous answer, so that Rebuild cannot read it as the answer to this request.
  std::fill(reply_.begin(), reply_.end(), 0);
  IP_OPTION_INFORMATION options{};
  options.Ttl = static_cast<UCHAR>(ttl);
  IPAddr to = 0;
  std::memcpy(&to, destination.data(), sizeof to);
  // The helper writes its own ICMP header: it is given the data alone.
  const std::size_t dataSize =
      request_.size() > kIcmpHeader ? request_.size() - kIcmpHeader : 0;
  void* data = dataSize != 0 ? request_.data() + kIcmpHeader : nullptr;
  pending_ = true;
  // A timeout of zero or less is raised to 1 ms. The helper writes into reply_ after the call
  // returns, so that buffer must stay in place until the request ends.
  const DWORD answered = IcmpSendEcho2(
      helper, event, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(apc)), context, to,
      data, static_cast<WORD>(dataSize), &options, reply_.data(),
      static_cast<DWORD>(reply_.size()), static_cast<DWORD>(std::max(timeoutMs, 1)));
  const DWORD error = GetLastError();
  // Pending is the normal outcome and counts as success; pending_ stays true only on this path.
  if (answered == 0 && error == ERROR_IO_PENDING) return 0;
  pending_ = false;
  return answered != 0 ? 0 : HelperFailureCode(error);
}

RebuiltAnswer HelperRequest::Rebuild(std::span<std::uint8_t> buffer) {
  const DWORD count = IcmpParseReplies(reply_.data(), static_cast<DWORD>(reply_.size()));
  const DWORD parseError = GetLastError();
  ICMP_ECHO_REPLY reply{};
  std::memcpy(&reply, reply_.data(), sizeof reply);
  HelperAnswer answer;
  answer.status = reply.Status;
  // A zeroed area reads as status 0, which is Success; with no reply parsed, the parse error takes
  // its place.
  if (count == 0 && answer.status == HelperStatus::Success) answer.status = parseError;
  std::memcpy(answer.from.data(), &reply.Address, 4);
  answer.ttl = reply.Options.Ttl;
  // The data is taken only where it lies inside the reply area.
  const auto* begin = static_cast<const std::uint8_t*>(reply.Data);
  const std::uint8_t* areaEnd = reply_.data() + reply_.size();
  if (begin >= reply_.data() && begin <= areaEnd &&
      reply.DataSize <= static_cast<std::size_t>(areaEnd - begin)) {
    // The span points into reply_, so it is used up here, before another Send clears the area.
    answer.data = std::span<const std::uint8_t>(begin, reply.DataSize);
  }
  return RebuildHelperAnswer(buffer, answer, request_, destination_);
}

}  // namespace batchping
