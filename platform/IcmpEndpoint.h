// One ICMP endpoint: the one way the program sends echo requests and reads
// what comes back, over IPv4 or IPv6, on Linux (IcmpEndpointLinux.cpp) and
// on Windows (IcmpEndpointWin.cpp).
//
// Kinds: a raw socket (root or cap_net_raw; Administrator on Windows) or
// the unprivileged kind: Linux's ICMP datagram socket (allowed to the
// groups in net.ipv4.ping_group_range, for both families) or Windows' ICMP
// helper (IcmpSendEcho2 / Icmp6SendEcho2). Auto opens a raw socket and, when
// that is refused, the unprivileged kind; the choice is made here only.
//
// Whatever the kind, every message is handed over as the raw datagram it
// was on the wire, IP header first, so one decoder judges them all:
// - IPv4: what a raw IPv4 socket delivers; the datagram kind's messages get
//   an IPv4 header rebuilt in front (platform/IcmpDatagramLinux.h).
// - IPv6: a 40-byte IPv6 header rebuilt in front of the ICMPv6 message as
//   received (version 6, traffic class and flow label 0, payload length,
//   next header 58, hop limit as received or 0, source the sender,
//   destination our address it came to), for every kind. An error read
//   from a datagram socket's error queue is rebuilt as the error the
//   sender sent, quoting our request; its checksum is sealed over the
//   rebuilt header's addresses.
// Requests go out as given, except that the system writes the checksum of
// an ICMPv6 message, and a datagram socket its own identifier (Identifier).
//
// Errors are values: a SocketError carries a code of the socket error table
// (platform/IdStack.h), 0 for success. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/IdStack.h"
#include "platform/IpAddress.h"
#include "platform/NativeSocket.h"
#include "platform/SocketFilter.h"
#include "platform/SocketKind.h"
#include "platform/System.h"

namespace batchping {

// One datagram to send and the address it goes to.
struct OutgoingDatagram {
  std::span<const std::uint8_t> bytes;
  IpAddress to{};
};

// One place to receive a datagram into. size is the datagram's whole size,
// which exceeds buffer.size() when it was cut to fit.
// ageNs: how long before the receive returned the datagram arrived, by the
// system's receive stamp (see ReportArrivalTimes); nullopt when unknown,
// also when the system stamped it only as it was read.
struct IncomingDatagram {
  std::span<std::uint8_t> buffer;
  std::size_t size = 0;
  std::optional<std::uint64_t> ageNs;
};

// How a batch send went: the first `sent` datagrams left; on an error,
// datagram [sent] failed with it and the rest were not tried.
struct SendReport {
  std::size_t sent = 0;
  SocketError error{};
};

// What a wait found: datagrams to read, room to send.
struct SocketReadiness {
  bool readable = false;
  bool writable = false;
};

// Whether a failed send only means "not now": the send buffer or the
// device queue is full. Such a datagram can be sent again later.
inline bool IsTransientSendError(SocketError error) {
  return error.code == SocketErrors::WouldBlock || error.code == SocketErrors::NoBufferSpace;
}

struct EndpointOptions {
  IpFamily family = IpFamily::V4;
  SocketKind kind = SocketKind::Auto;
  // 0: ICMP of the family (1, or 58 for IPv6). Any other protocol opens a
  // raw socket only, whose datagrams are read as they come.
  int protocol = 0;
  // Windows' helper: the room for each answer's data (a longer one is
  // reported cut) and how long it waits for an answer before it gives up.
  std::size_t answerRoom = 2048;
  int answerWaitMs = 1000;
};

class IcmpEndpoint {
 public:
  IcmpEndpoint();
  ~IcmpEndpoint();
  IcmpEndpoint(const IcmpEndpoint&) = delete;
  IcmpEndpoint& operator=(const IcmpEndpoint&) = delete;

  // Opens the kind asked for (closing what was open). A refusal gives the
  // reason for the last kind tried (10013 for a missing right).
  SocketError Open(const EndpointOptions& options);
  // Closes the socket, sending shut down first; waits for the helper's
  // requests under way, within its own time limit.
  void Close();
  bool IsOpen() const;
  // Raw or Datagram once open.
  SocketKind Kind() const { return kind_; }
  IpFamily Family() const { return family_; }
  // The identifier every echo request leaves with whatever it carries, as
  // the requests hold it (low byte first): the kernel's on a datagram
  // socket, a fixed one of the helper's kind; nullopt on a raw socket.
  std::optional<std::uint16_t> Identifier() const { return identifier_; }
  NativeSocket Handle() const { return handle_; }

  // Any socket option, as the system takes it (none for the helper).
  SocketError SetOption(int level, int option, const void* value, int length);
  // Time-to-live (IPv4) or hop limit (IPv6) of what is sent from now on.
  SocketError SetTtl(int ttl);
  // Type of service (IPv4) or traffic class (IPv6).
  SocketError SetTos(int tos);
  // Sends from address (raw sockets; a datagram socket is bound when it
  // opens) or only through the named interface (Linux).
  SocketError BindSource(const IpAddress& address);
  SocketError BindToDevice(const std::string& name);
  // Path MTU discovery on: the don't-fragment bit (IPv4), no fragments
  // (IPv6).
  SocketError SetDontFragment(bool on);
  // Only the ICMP (ICMPv6) types listed reach a raw socket (ICMP_FILTER,
  // ICMP6_FILTER); NotSupported where the system filters nothing. IPv4
  // types above 31 cannot be named and always pass.
  SocketError SetTypeFilter(std::span<const std::uint8_t> passedTypes);
  // Runs the classic filter program on every datagram of a raw socket
  // before it is queued (Linux); NotSupported elsewhere.
  SocketError AttachFilter(std::span<const SocketFilterInstruction> program);
  // Asks for bytes of receive (send) buffer, beyond the system's maximum
  // when the process may; returns what was granted. Never fails.
  int SetReceiveBuffer(int bytes);
  int SetSendBuffer(int bytes);
  // Asks the kernel to report the datagrams it dropped for a full receive
  // queue; false when it cannot. Drops() is the latest count of those
  // dropped since this call (made once the socket is set up, before it
  // sends).
  bool ReportDrops();
  std::uint32_t Drops() const;
  // Asks the system to stamp each received datagram with the time it
  // arrived (SO_TIMESTAMPNS), so ReceiveBatch can tell each one's age. False
  // when it is not available (Windows).
  bool ReportArrivalTimes();
  // Whether the system offers those stamps at all. Stamping costs every
  // datagram the system receives a clock reading, whichever socket it is
  // for, from the first socket that asks until the last one closes.
  static bool ArrivalTimesOffered();
  // How long the helper waits for each answer from now on.
  void SetAnswerWait(int ms) { answerWaitMs_ = ms; }

  // Sends one datagram whole (port: the destination's, for a raw socket of
  // another protocol); a send that took fewer bytes reports how many.
  struct Sent {
    std::size_t bytes = 0;
    SocketError error;
  };
  Sent SendTo(std::span<const std::uint8_t> bytes, const IpAddress& to, int port = 0);
  // Sends in order, in as few system calls as it can, without waiting;
  // stops at the first failure (10047 for an address of the other family).
  SendReport SendBatch(std::span<const OutgoingDatagram> datagrams);
  // Reads the datagrams already queued, one per slot, without waiting, and
  // returns how many. A failed receive returns 0 with error set; nothing
  // queued is no failure. Something to read may still give 0: an error
  // report whose message was taken already, or none of ours.
  std::size_t ReceiveBatch(std::span<IncomingDatagram> slots, SocketError& error);

  // One wait over a set of endpoints (at most kMaxWaited, of one kind;
  // those not open are passed over): until datagrams can be read on any of
  // them (or, with wantWritable, a send would go on the first), the waker
  // wakes it (the wake-up is taken), a signal comes or the MonotonicNs clock
  // reaches deadlineNs. Without wantReadable only the first is watched and
  // datagrams arriving do not end the wait (on Linux; Windows may still end
  // it).
  static constexpr std::size_t kMaxWaited = 2;
  static SocketReadiness Wait(std::span<const IcmpEndpoint* const> endpoints,
                              bool wantWritable, std::uint64_t deadlineNs, Waker* waker,
                              bool wantReadable = true);
  // Waits once until datagrams can be read or the deadline passes; false
  // at the deadline, when a signal or a completion of nothing of ours ended
  // the wait, or when the system's wait failed: the caller's loop, on its
  // deadline, decides whether to wait again.
  bool WaitReadable(std::uint64_t deadlineNs);

 private:
  NativeSocket handle_ = kNoSocket;
  SocketKind kind_ = SocketKind::Raw;
  IpFamily family_ = IpFamily::V4;
  bool icmp_ = true;  // the family's ICMP, not another protocol
  std::optional<std::uint16_t> identifier_;
  std::uint32_t drops_ = 0;        // the kernel's count, from the opening
  std::uint32_t dropsBefore_ = 0;  // its value when drops began to be reported
  bool dropsReported_ = false;
  bool arrivalTimes_ = false;
  int answerWaitMs_ = 1000;
  // The system's call areas (and, on Windows, the helper and its requests).
  struct System;
  std::unique_ptr<System> system_;
};

// The ICMP types that may answer an echo request, for SetTypeFilter: echo
// reply and the errors that may quote a request.
inline constexpr std::uint8_t kAnswerTypesV4[] = {0, 3, 4, 11, 12};
inline constexpr std::uint8_t kAnswerTypesV6[] = {129, 1, 2, 3, 4};

}  // namespace batchping
