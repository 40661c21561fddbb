// What the sweep needs of its sockets: send a batch of requests, read the
// datagrams already queued (IP header first), a wait for either, the
// kernel's count of dropped datagrams, and which kind of ICMP socket it is.
// The one transport is an ICMP endpoint per family (platform/IcmpEndpoint.h),
// raw or datagram: the IPv4 one opened at once, the IPv6 one when the first
// IPv6 address comes (Open), of the kind the IPv4 one got, so that both
// families' tags span the same indices (ProbeTag.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/IcmpEndpoint.h"
#include "platform/SocketFilter.h"
#include "platform/SocketKind.h"

namespace batchping {

class SweepTransport {
 public:
  virtual ~SweepTransport() = default;

  // Opens the family's socket unless open: the IPv4 one is open from the
  // start, the IPv6 one opens on the first call (a refusal is kept and
  // given again; 10047 where IPv6 is not offered at all).
  virtual SocketError Open(IpFamily family) {
    return family == IpFamily::V4 ? SocketError{}
                                  : SocketError{SocketErrors::AddressFamilyNotSupported};
  }
  // Sends in order, without waiting, each datagram from the socket of its
  // address's family (opened if need be); stops at the first failure.
  virtual SendReport Send(std::span<const OutgoingDatagram> requests) = 0;
  // Reads the family's queued datagrams, IP header first, without waiting
  // (see IcmpEndpoint::ReceiveBatch); a failed receive gives 0 and its
  // error; a family whose socket is not open gives 0.
  virtual std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                              SocketError& error) = 0;
  // Waits for datagrams to read on any open socket, for room to send
  // (wantWritable), for the waker or for timeoutNs to pass (see
  // IcmpEndpoint::Wait).
  virtual SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs,
                               Waker* waker) = 0;
  // Whether received datagrams carry the time they arrived
  // (IncomingDatagram::ageNs), so they need not be read at once. The first
  // ones read may come without it (the sockets ask for stamps only then).
  virtual bool StampsArrivals() const { return false; }
  // Waits as Wait does but not for datagrams to read (they stay queued);
  // may still end when one arrives.
  virtual SocketReadiness Doze(bool wantWritable, std::uint64_t timeoutNs, Waker* waker) {
    return Wait(wantWritable, timeoutNs, waker);
  }
  // Has the system drop, before they are queued, the IPv4 socket's
  // datagrams that program refuses (a classic filter over a raw socket's
  // datagrams, IP header first: ProbeTag::ReplyFilter); false where it
  // cannot, and every datagram is read and judged.
  virtual bool FilterV4(std::span<const SocketFilterInstruction> /*program*/) {
    return false;
  }
  // Datagrams the kernel dropped for a full receive queue, so far.
  virtual std::uint64_t KernelDrops() const = 0;
  // The receive buffer granted, in bytes.
  virtual int ReceiveBufferBytes() const = 0;
  // Raw or Datagram.
  virtual SocketKind Kind() const { return SocketKind::Raw; }
  // The run over the transport has ended: nothing more is sent or read
  // (on a sender thread: its last call).
  virtual void Close() {}
  // The identifier every request to the family leaves with whatever it
  // carries (the kernel's, on a datagram socket); nullopt when requests
  // keep their own or the family's socket is not open.
  virtual std::optional<std::uint16_t> FixedIdentifier(IpFamily) const { return std::nullopt; }
};

struct TransportOptions {
  // Auto: a raw socket, or a datagram socket when the raw one is refused.
  SocketKind kind = SocketKind::Auto;
  int ttl = 128;
  // The type of service byte (IPv4) or traffic class (IPv6) of every request;
  // ttl is the hop limit of IPv6 requests.
  int tos = 0;
  // The address requests of its family leave from (an IPv4 or IPv6
  // address; empty: the system's choice; the other family's socket is
  // refused, 10047) and the interface they leave by (empty: the route's).
  std::string source{};
  std::string interfaceName{};
  // The don't-fragment bit: a 52-byte request never needs fragments, and
  // without it the kernel draws an IP identification per datagram, a large
  // share of what a send costs it.
  bool dontFragment = true;
  int receiveBufferBytes = 8 << 20;
  int sendBufferBytes = 1 << 20;
  // How long the ICMP helper (Windows' datagram kind) waits for an answer
  // before it gives up on its own: the sweep's time-out.
  int answerWaitMs = 1000;
};

// Why a sweep's sockets could not be had; false when they could.
struct TransportError {
  enum class Kind : std::uint8_t {
    None,
    Refused,  // the system refused every kind of socket tried (error: its reason)
    Socket,   // the system refused an option asked for (error)
    Setting,  // an option that cannot be had here, as a message
  };
  Kind kind = Kind::None;
  SocketError error;
  std::string setting;

  static TransportError Refused(SocketError reason) { return {Kind::Refused, reason, {}}; }
  static TransportError Socket(SocketError failure) { return {Kind::Socket, failure, {}}; }
  static TransportError Setting(std::string message) {
    return {Kind::Setting, {}, std::move(message)};
  }
  explicit operator bool() const { return kind != Kind::None; }
  // "Cannot allocate socket.", "Socket Error # <code>" CR LF "<text>", or
  // the setting's message: the texts of the exceptions Raise throws.
  std::string Message() const;
  // For a caller that ends on it: EIdInvalidSocket, EIdSocketError or
  // EIdException, with those texts.
  [[noreturn]] void Raise() const;
};

// An ICMP socket of the kind asked for, or nullptr and error set when it
// cannot be had. A raw one passes only echo replies and the messages that
// may quote a request (types 0, 3, 4, 11, 12); a datagram one gets only the
// echo replies and errors that concern its own requests.
std::unique_ptr<SweepTransport> OpenTransport(const TransportOptions& options,
                                              TransportError& error);

}  // namespace batchping
