// What the sweep needs of a socket: send a batch of requests, read the
// datagrams already queued (IP header first), a descriptor to wait on, and
// the kernel's count of dropped datagrams. The raw ICMP socket is the one
// transport for now.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/IcmpBatchSocket.h"

namespace batchping {

class SweepTransport {
 public:
  virtual ~SweepTransport() = default;

  // Sends in order, without waiting; stops at the first failure.
  virtual SendReport Send(std::span<const OutgoingDatagram> requests) = 0;
  // Reads queued datagrams, IP header first, without waiting (see
  // IcmpBatchSocket::ReceiveBatch).
  virtual std::size_t Receive(std::span<IncomingDatagram> slots, int& errorCode) = 0;
  // Readable when datagrams are queued, writable when a send would go.
  virtual int Handle() const = 0;
  // Datagrams the kernel dropped for a full receive queue, so far.
  virtual std::uint64_t KernelDrops() const = 0;
  // The receive buffer granted, in bytes.
  virtual int ReceiveBufferBytes() const = 0;
};

struct RawTransportOptions {
  int ttl = 128;
  // The don't-fragment bit: a 52-byte request never needs fragments, and
  // without it the kernel draws an IP identification per datagram, a large
  // share of what a send costs it.
  bool dontFragment = true;
  int receiveBufferBytes = 8 << 20;
  int sendBufferBytes = 1 << 20;
};

// A raw ICMP socket that passes only echo replies and the messages that may
// quote a request (types 0, 3, 4, 11, 12). Raises EIdInvalidSocket "Cannot
// allocate socket." when the system refuses it.
std::unique_ptr<SweepTransport> OpenRawTransport(const RawTransportOptions& options);

}  // namespace batchping
