// An IPv4 ICMP socket, raw or datagram, for many datagrams at a time:
// non-blocking, batched sends and receives (sendmmsg / recvmmsg on Linux),
// a large receive buffer, the kernel's ICMP type filter (raw) and its count
// of datagrams dropped for a full receive queue. A datagram socket's
// messages are received as a raw socket delivers them (platform/IcmpSocket.h);
// on Windows the datagram kind is the ICMP helper API, whose answers are
// rebuilt the same way (platform/IcmpHelper.h).
// Failures of single datagrams are reported as socket error codes
// (ErrnoToSocketError numbering), so a caller can go on with the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/IdStack.h"
#include "platform/NativeSocket.h"
#include "platform/SocketKind.h"
#include "platform/System.h"

namespace batchping {

// One datagram to send: its bytes and where to.
struct OutgoingDatagram {
  std::span<const std::uint8_t> bytes;
  TIdIPv4Bytes to{};  // network order
};

// One place to receive a datagram into. size is the datagram's whole size,
// which exceeds buffer.size() when it was cut to fit.
// ageNs: how long before the receive returned the datagram arrived, by the
// system's receive stamp (see ReportArrivalTimes); nullopt when unknown.
struct IncomingDatagram {
  std::span<std::uint8_t> buffer;
  std::size_t size = 0;
  std::optional<std::uint64_t> ageNs;
};

// How a batch send went: the first `sent` datagrams left; when errorCode is
// not 0, datagram [sent] failed with it and the rest were not tried.
struct SendReport {
  std::size_t sent = 0;
  int errorCode = 0;
};

// What a wait found: datagrams to read, room to send.
struct SocketReadiness {
  bool readable = false;
  bool writable = false;
};

// Whether a failed send only means "not now": the send buffer or the
// device queue is full. Such a datagram can be sent again later.
bool IsTransientSendError(int code);

class IcmpBatchSocket {
 public:
  IcmpBatchSocket();
  ~IcmpBatchSocket();
  IcmpBatchSocket(const IcmpBatchSocket&) = delete;
  IcmpBatchSocket& operator=(const IcmpBatchSocket&) = delete;

  // Opens a non-blocking raw IPv4 socket for protocol; a refusal (no right
  // to raw sockets, among others) raises EIdInvalidSocket.
  void Open(int protocol);
  // Opens a non-blocking ICMP socket of the kind wanted (Auto: raw, else
  // datagram) and returns the kind opened; a refusal of every kind tried
  // raises EIdInvalidSocket.
  SocketKind OpenIcmp(SocketKind wanted);
  void Close();
  bool IsOpen() const;
  SocketKind Kind() const { return FKind; }
  // The identifier the kernel writes into the requests of a datagram
  // socket (see IcmpDatagramIdentifier).
  std::uint16_t DatagramIdentifier() const;

  // How long the ICMP helper waits for each request's answer before it gives
  // up on its own (Windows' datagram kind); sockets ignore it.
  void SetAnswerWait(int ms) { FAnswerWaitMs = ms; }

  // Raises EIdSocketError with the system's code when the option is refused.
  void SetOption(int level, int option, const void* value, int length);
  void SetTtl(int ttl);
  // The type of service byte of every datagram sent.
  void SetTos(int tos);
  // Sends from this local address (network order); raises EIdSocketError
  // when it is not one of the host's (a raw socket only: a datagram socket
  // is bound when it opens).
  void BindSource(const TIdIPv4Bytes& address);
  // Sends and receives only through the named interface (Linux); raises
  // EIdSocketError when the system refuses.
  void BindToDevice(const std::string& name);
  // Sets the don't-fragment bit on every datagram (path MTU discovery on);
  // the kernel then skips choosing an IP identification for each one.
  void SetDontFragment(bool on);
  // The ICMP types (bit n for type n) the kernel passes to a raw socket.
  void SetIcmpTypeFilter(std::uint32_t passedTypes);
  // Asks for bytes of receive (send) buffer, beyond the system's maximum
  // when the process may (SO_RCVBUFFORCE); returns what the kernel granted.
  // Never raises: a smaller buffer is not a failure.
  int SetReceiveBuffer(int bytes);
  int SetSendBuffer(int bytes);
  // Asks the kernel to report, with received datagrams, how many it dropped
  // for a full receive queue (SO_RXQ_OVFL). False when it is not available.
  // A datagram socket reports none with its datagrams; its count is read
  // from the socket (SO_MEMINFO) when asked for.
  bool ReportDrops();
  // The kernel's latest count of dropped datagrams (0 until reported).
  std::uint32_t Drops() const;
  // Asks the system to stamp each received datagram with the time it
  // arrived (SO_TIMESTAMPNS), so ReceiveBatch can tell each one's age. False
  // when it is not available (Windows).
  bool ReportArrivalTimes();

  // Sends the datagrams in order, in as few system calls as it can; stops
  // at the first one that fails. Never waits.
  SendReport SendBatch(std::span<const OutgoingDatagram> datagrams);
  // Receives the datagrams already queued, up to one per slot, without
  // waiting; returns how many arrived. A failed receive returns 0 and sets
  // errorCode (would-block is not a failure: 0 and errorCode 0). A datagram
  // socket's error queue is read first; a slot's size for a message cut to
  // fit is then only known to exceed the slot.
  std::size_t ReceiveBatch(std::span<IncomingDatagram> slots, int& errorCode);

  // Waits up to timeoutNs until datagrams can be read (or, with
  // wantWritable, a send would go: also when the socket reports an error),
  // or the waker wakes it (the wake-up is taken). Nothing ready: the time
  // is up, or the wait was woken or cut short by a signal. Without
  // wantReadable, datagrams arriving do not end the wait (on Linux; Windows
  // may still end it).
  SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs, Waker* waker,
                       bool wantReadable = true);

 private:
  int SendOne(const OutgoingDatagram& datagram);
  // POSIX only: the batched calls' areas and a datagram socket's error queue.
  void PrepareCalls(std::size_t n);
  std::size_t ReceiveErrors(std::span<IncomingDatagram> slots, int& errorCode);

  TIdComponent FStack;  // keeps the system's socket library started
  NativeSocket FHandle = kNoSocket;
  SocketKind FKind = SocketKind::Raw;
  std::uint32_t FDrops = 0;
  bool FDropsReported = false;
  bool FArrivalTimes = false;
  int FAnswerWaitMs = 1000;
  // The system's call areas, reused and grown to the largest batch seen
  // (and, on Windows, the ICMP helper's requests in flight).
  struct Calls;
  std::unique_ptr<Calls> FCalls;
};

}  // namespace batchping
