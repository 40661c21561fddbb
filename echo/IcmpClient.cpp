#include "echo/IcmpClient.h"

#include <cstring>
#include <span>

#include "echo/KernelFilter.h"
#include "echo/ReplyDecoder.h"
#include "platform/System.h"

namespace batchping {

TIdIcmpClient::TIdIcmpClient() {
  SetProtocol(1);
  SetReceiveTimeout(5000);
  SetIcmpTypeFilter(kAnswerTypes);
}

std::uint16_t TIdIcmpClient::Identifier() {
  return static_cast<std::uint16_t>(ProcessId() & 0xFFFF);
}

IpFamily TIdIcmpClient::HostFamily(const std::string& host) {
  return IpAddress::ParseV6(host) ? IpFamily::V6 : IpFamily::V4;
}

void TIdIcmpClient::FillEchoRequest(std::string_view text) {
  FProbe.identifier = Identifier();
  FProbe.sequence = FCurrentSequence;
  FRequestSize = BuildEchoRequest(RequestArea.data(), FProbe.identifier, FCurrentSequence,
                                  TIdStack::TickCount(), text, 0, HostFamily(Host()));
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
  try {
    TransmitRequest();
    CollectReply();
  } catch (...) {
    // A failed exchange leaves no socket behind, so datagrams queued for it
    // never reach the next exchange.
    RawSocket.ShutAndClose();
    throw;
  }
  const std::uint32_t elapsed = TIdStack::TickDifference(FSentAt, TIdStack::TickCount());
  RawSocket.ShutAndClose();
  FLastOutcome.roundTripMs = elapsed;
  FLastOutcome.roundTripUs = elapsed * 1000;
  FLastReply = ReplyStatusOf(FLastOutcome);
  NotifyReply();
  ++FCurrentSequence;  // wraps from 65535 to 0
}

void TIdIcmpClient::TransmitRequest() {
  // Looked up once: the request goes to this address, and answers are
  // checked against it. An IPv6 address text needs no lookup.
  std::string address;
  if (const std::optional<IpAddress> v6 = IpAddress::ParseV6(Host())) {
    FProbe.destination = *v6;
    address = v6->ToString();
  } else {
    address = TIdStack::LookupHost(Host());
    FProbe.destination = IpAddress::FromV4(TIdStack::DottedQuadBytes(address));
  }
  SetFamily(FProbe.destination.Family());
  TIdSocketHandle& socket = OpenRawSocket();
  if (socket.Kind() == SocketKind::Datagram) {
    // The system sends its identifier: answers must carry that one.
    FProbe.identifier = socket.IcmpIdentifier();
    SetEchoIdentifier(RequestArea.data(), FRequestSize, FProbe.identifier);
  } else if (FReplyFilter && FProbe.destination.IsV4()) {
    // The program reads IPv4 headers; a raw ICMPv6 socket's messages come
    // without one, so IPv6 answers are judged by the decoder alone.
    socket.AttachFilter(EchoReplyFilter(FProbe));
  }
  socket.SetAnswerWait(ReceiveTimeout());
  // The round trip counts from here: the lookup and the socket's opening
  // are no network time.
  FSentAt = TIdStack::TickCount();
  socket.TransmitTo(address, Port(), RequestArea.data(), FRequestSize);
}

void TIdIcmpClient::CollectReply() {
  FLastOutcome = TimedOutOutcome(FProbe.destination, FCurrentSequence);
  // A negative wait is not waited: the exchange ends as a time-out without
  // reading what may be queued.
  const int waitMs = ReceiveTimeout();
  if (waitMs < 0) return;
  ReplyArea.fill(0);
  // The exchange's one loop, on its one deadline (the steady clock): every
  // datagram that does not answer the request is read within it; a signal
  // or a wake-up for nothing of ours waits on.
  const std::uint64_t deadline = DeadlineIn(waitMs);
  IcmpEndpoint& endpoint = RawSocket.Endpoint();
  IncomingDatagram slot;
  slot.buffer = ReplyArea;
  do {
    if (!endpoint.WaitReadable(deadline)) continue;
    SocketError error;
    if (endpoint.ReceiveBatch({&slot, 1}, error) == 0) {
      // Nothing: an error report whose message was taken already.
      if (error) TIdStack::RaiseSocketError(error.code);
      continue;
    }
    if (slot.size > slot.buffer.size()) TIdStack::RaiseSocketError(SocketErrors::MessageTooLong);
    if (const std::optional<PingOutcome> answer = DecodeReply(slot.buffer.first(slot.size), FProbe)) {
      FLastOutcome = *answer;
      return;
    }
  } while (MonotonicNs() < deadline);
}

void TIdIcmpClient::NotifyReply() {
  if (FOnReply) FOnReply(*this, FLastReply);
}

}  // namespace batchping
