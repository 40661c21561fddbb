// The echo client: one complete ICMP echo exchange per PingHost call.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "echo/EchoRequest.h"
#include "echo/IcmpException.h"
#include "platform/IcmpWire.h"
#include "echo/RawBase.h"
#include "echo/ReplyDecoder.h"
#include "echo/ReplyStatus.h"
#include "platform/IdException.h"

namespace batchping {

class TIdIcmpClient : public TIdRawClient {
 public:
  static constexpr std::uint16_t kFirstSequence = 3489;
  // Received datagrams are read whole, up to the largest IPv4 datagram, so
  // each is judged by its content whatever its size.
  static constexpr std::size_t kReplyAreaSize = 65536;
  // The ICMP types the raw socket lets through: echo replies and the
  // messages that may quote a request. Others never reach the client.
  static constexpr std::uint32_t kAnswerTypes =
      1u << IcmpHeaderView::kEchoReply | 1u << IcmpHeaderView::kDestinationUnreachable |
      1u << IcmpHeaderView::kSourceQuench | 1u << IcmpHeaderView::kTimeExceeded |
      1u << IcmpHeaderView::kParameterProblem;

  TIdIcmpClient();

  // Sends the echo request to Host, waits up to ReceiveTimeout for the
  // answer, then raises OnReply once and advances the sequence. A non-zero
  // sequence argument replaces the current sequence first. Only an answer
  // from the address pinged, carrying our identifier, sequence and data
  // (or an error quoting that request), ends the wait early. Failures raise
  // an EId... exception; the socket is closed and the sequence is kept.
  void PingHost(std::string_view text = {}, std::uint16_t sequence = 0);

  // Builds the request for Host: an ICMPv6 echo request (type 128, its
  // checksum left to the system) when Host is an IPv6 address text, the
  // ICMP one otherwise.
  void FillEchoRequest(std::string_view text);
  std::uint16_t InternetChecksum() const;

  const std::uint8_t* RequestBytes() const { return RequestArea.data(); }
  int RequestSize() const { return FRequestSize; }
  std::uint16_t CurrentSequence() const { return FCurrentSequence; }
  // The last exchange's outcome, and the window's record made from it.
  const PingOutcome& LastOutcome() const { return FLastOutcome; }
  const TReplyStatus& LastReply() const { return FLastReply; }
  const TOnReplyEvent& OnReply() const { return FOnReply; }
  void SetOnReply(TOnReplyEvent handler) { FOnReply = std::move(handler); }

  // Whether the kernel drops, before waking the client, echo replies that
  // cannot answer the request under way (on by default; off only to measure
  // what it saves). Raw sockets only: a datagram socket is given only the
  // replies carrying its own identifier.
  bool ReplyFilter() const { return FReplyFilter; }
  void SetReplyFilter(bool on) { FReplyFilter = on; }

  // The identifier written into every request: the low 16 bits of the
  // process identifier. On an ICMP datagram socket the kernel puts the
  // socket's own identifier in its place (SocketInUse() == Datagram); the
  // request area is then rewritten to hold it, as it goes on the wire.
  static std::uint16_t Identifier();

  // The family a host text is pinged over: IPv6 for an IPv6 address text
  // (the forms inet_pton takes), used as it stands without a lookup; IPv4
  // for anything else, which is looked up as before (LOCALHOST, a dotted
  // quad, or the first IPv4 address of a name).
  static IpFamily HostFamily(const std::string& host);

 private:
  void TransmitRequest();
  void CollectReply();
  void NotifyReply();

  std::array<std::uint8_t, kReplyAreaSize> ReplyArea{};
  std::array<std::uint8_t, EchoRequest::kAreaSize> RequestArea{};
  std::uint16_t FCurrentSequence = kFirstSequence;
  EchoProbe FProbe;  // the request under way
  std::uint32_t FSentAt = 0;  // its send's tick
  bool FReplyFilter = true;
  int FRequestSize = EchoRequest::kSize;
  PingOutcome FLastOutcome;
  TReplyStatus FLastReply;
  TOnReplyEvent FOnReply;
};

}  // namespace batchping
