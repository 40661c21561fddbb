#include "echo/IcmpClient.h"

#include <cstring>
#include <span>

#include "echo/KernelFilter.h"
#include "echo/ReplyDecoder.h"
#include "platform/System.h"
#include "platform/TickDeadline.h"

namespace batchping {

TIdIcmpClient::TIdIcmpClient() {
  SetProtocol(1);
  SetReceiveTimeout(5000);
  SetIcmpTypeFilter(kAnswerTypes);
}

std::uint16_t TIdIcmpClient::Identifier() {
  return static_cast<std::uint16_t>(ProcessId() & 0xFFFF);
}

void TIdIcmpClient::FillEchoRequest(std::string_view text) {
  FProbe.identifier = Identifier();
  FProbe.sequence = FCurrentSequence;
  FRequestSize = BuildEchoRequest(RequestArea.data(), FProbe.identifier, FCurrentSequence,
                                  TIdStack::TickCount(), text);
  FProbe.echoData = std::span<const std::uint8_t>(RequestArea.data(),
                                                  static_cast<std::size_t>(FRequestSize))
                        .subspan(IcmpHeaderView::kLength);
}

std::uint16_t TIdIcmpClient::InternetChecksum() const {
  return OnesComplementChecksum(RequestArea.data(),
                                static_cast<std::size_t>(FRequestSize));
}

void TIdIcmpClient::PingHost(std::string_view text, std::uint16_t sequence) {
  if (sequence != 0) FCurrentSequence = sequence;
  FillEchoRequest(text);
  const std::uint32_t start = TIdStack::TickCount();
  try {
    TransmitRequest();
    CollectReply();
  } catch (...) {
    // A failed exchange leaves no socket behind, so datagrams queued for it
    // never reach the next exchange.
    RawSocket.ShutAndClose();
    throw;
  }
  const std::uint32_t elapsed = TIdStack::TickDifference(start, TIdStack::TickCount());
  RawSocket.ShutAndClose();
  FLastReply.RoundTripMs = elapsed;
  NotifyReply();
  ++FCurrentSequence;  // wraps from 65535 to 0
}

void TIdIcmpClient::TransmitRequest() {
  // Resolved here too, so answers can be checked against the address the
  // request really went to; a dotted quad passes the second lookup as is.
  const std::string address = TIdStack::LookupHost(Host());
  FProbe.destination = IpAddress::FromV4(TIdStack::DottedQuadBytes(address));
  TIdSocketHandle& socket = OpenRawSocket();
  if (socket.Kind() == SocketKind::Datagram) {
    // The kernel sends the socket's identifier: answers must carry that one.
    FProbe.identifier = socket.IcmpIdentifier();
    SetEchoIdentifier(RequestArea.data(), FRequestSize, FProbe.identifier);
  } else if (FReplyFilter) {
    socket.AttachFilter(EchoReplyFilter(FProbe));
  }
  WriteDatagram(address, Port(), RequestArea.data(), FRequestSize);
}

void TIdIcmpClient::CollectReply() {
  TReplyStatus status;
  AwaitReply(ReceiveTimeout(), status);
  FLastReply = status;
}

void TIdIcmpClient::AwaitReply(int waitMs, TReplyStatus& status) {
  ReplyArea.fill(0);
  const TickDeadline deadline(waitMs);
  int remaining = waitMs;
  for (;;) {
    const int count =
        ReadDatagram(ReplyArea.data(), static_cast<int>(ReplyArea.size()), remaining);
    TIdStack::CheckResult(count);
    if (ParseDatagram(count, status)) return;
    const std::int64_t left = deadline.Remaining();
    if (left <= 0) break;
    remaining = static_cast<int>(left);
  }
  FillTimedOut(status, FCurrentSequence);
}

bool TIdIcmpClient::ParseDatagram(int count, TReplyStatus& status) {
  if (count == 0) {
    FillTimedOut(status, FCurrentSequence);
    return true;
  }
  return DecodeDatagram(
      std::span<const std::uint8_t>(ReplyArea.data(), static_cast<std::size_t>(count)),
      FProbe, status);
}

void TIdIcmpClient::NotifyReply() {
  if (FOnReply) FOnReply(*this, FLastReply);
}

}  // namespace batchping
