#include "echo/IcmpClient.h"

#include <unistd.h>

#include <cstring>
#include <span>

#include "echo/ReplyDecoder.h"

TIdIcmpClient::TIdIcmpClient() {
  SetProtocol(1);
  SetReceiveTimeout(5000);
}

std::uint16_t TIdIcmpClient::Identifier() {
  return static_cast<std::uint16_t>(::getpid() & 0xFFFF);
}

void TIdIcmpClient::FillEchoRequest(std::string_view text) {
  FIdentifier = Identifier();
  FRequestSize = BuildEchoRequest(RequestArea.data(), FIdentifier, FCurrentSequence,
                                  TIdStack::TickCount(), text);
}

std::uint16_t TIdIcmpClient::InternetChecksum() const {
  return ::InternetChecksum(RequestArea.data(), static_cast<std::size_t>(FRequestSize));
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
  WriteDatagram(Host(), Port(), RequestArea.data(), FRequestSize);
}

void TIdIcmpClient::CollectReply() {
  TReplyStatus status;
  AwaitReply(ReceiveTimeout(), status);
  FLastReply = status;
}

void TIdIcmpClient::AwaitReply(int waitMs, TReplyStatus& status) {
  ReplyArea.fill(0);
  const std::uint32_t start = TIdStack::TickCount();
  int remaining = waitMs;
  for (;;) {
    const int count =
        ReadDatagram(ReplyArea.data(), static_cast<int>(ReplyArea.size()), remaining);
    TIdStack::CheckResult(count);
    if (ParseDatagram(count, status)) return;
    const std::int64_t left =
        static_cast<std::int64_t>(waitMs) -
        static_cast<std::int64_t>(TIdStack::TickDifference(start, TIdStack::TickCount()));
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
      FIdentifier, FCurrentSequence, status);
}

void TIdIcmpClient::NotifyReply() {
  if (FOnReply) FOnReply(*this, FLastReply);
}
