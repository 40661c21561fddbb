#include "sweep/SweepTransport.h"

#include "platform/IdException.h"
#include "platform/IdStack.h"

namespace batchping {
namespace {

[[noreturn]] void Raise(SocketError error) {
  TIdStack::SetLastError(error.code);
  TIdStack::RaiseSocketError(error.code);
}

void Check(SocketError error) {
  if (error) Raise(error);
}

// The MonotonicNs reading timeoutNs from now, saturating.
std::uint64_t DeadlineAfter(std::uint64_t timeoutNs) {
  const std::uint64_t now = MonotonicNs();
  return timeoutNs > ~now ? ~std::uint64_t{0} : now + timeoutNs;
}

class IcmpTransport final : public SweepTransport {
 public:
  explicit IcmpTransport(const TransportOptions& options) {
    EndpointOptions open;
    open.kind = options.kind;
    open.answerWaitMs = options.answerWaitMs;
    if (const SocketError error = endpoint_.Open(open)) {
      TIdStack::SetLastError(error.code);
      throw EIdInvalidSocket();
    }
    // A raw socket passes only what may answer a request; a datagram
    // socket gets only what concerns its own requests anyway.
    // Where the system filters nothing, the decoder judges every datagram.
    if (endpoint_.Kind() == SocketKind::Raw) {
      const SocketError error = endpoint_.SetTypeFilter(kAnswerTypesV4);
      if (error.code != SocketErrors::NotSupported) Check(error);
    }
    Check(endpoint_.SetTtl(options.ttl));
    if (options.tos != 0) Check(endpoint_.SetTos(options.tos));
    if (!options.interfaceName.empty()) {
      const SocketError error = endpoint_.BindToDevice(options.interfaceName);
      if (error.code == SocketErrors::NotSupported) {
        throw EIdException("sending from a named interface is not offered here");
      }
      Check(error);
    }
    if (!options.source.empty()) {
      // A datagram socket took its address and identifier when it opened.
      if (endpoint_.Kind() != SocketKind::Raw) {
        throw EIdException("a source address needs a raw ICMP socket");
      }
      Check(endpoint_.BindSource(IpAddress::FromV4(TIdStack::DottedQuadBytes(options.source))));
    }
    // Not every stack takes it, and a small request never needs fragments.
    if (options.dontFragment) endpoint_.SetDontFragment(true);
    receiveBuffer_ = endpoint_.SetReceiveBuffer(options.receiveBufferBytes);
    endpoint_.SetSendBuffer(options.sendBufferBytes);
    endpoint_.ReportDrops();
    stampsArrivals_ = endpoint_.ReportArrivalTimes();
  }

  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    const SendReport report = endpoint_.SendBatch(requests);
    if (report.errorCode != 0) TIdStack::SetLastError(report.errorCode);
    return report;
  }
  std::size_t Receive(std::span<IncomingDatagram> slots, int& errorCode) override {
    SocketError error;
    const std::size_t count = endpoint_.ReceiveBatch(slots, error);
    errorCode = error.code;
    return count;
  }
  SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return endpoint_.Wait(wantWritable, DeadlineAfter(timeoutNs), waker);
  }
  bool StampsArrivals() const override { return stampsArrivals_; }
  SocketReadiness Doze(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return endpoint_.Wait(wantWritable, DeadlineAfter(timeoutNs), waker, false);
  }
  std::uint64_t KernelDrops() const override { return endpoint_.Drops(); }
  int ReceiveBufferBytes() const override { return receiveBuffer_; }
  SocketKind Kind() const override { return endpoint_.Kind(); }
  std::optional<std::uint16_t> FixedIdentifier() const override {
    return endpoint_.Identifier();
  }

 private:
  TIdComponent stack_;  // keeps the system's socket library started
  IcmpEndpoint endpoint_;
  int receiveBuffer_ = 0;
  bool stampsArrivals_ = false;
};

}  // namespace

std::unique_ptr<SweepTransport> OpenTransport(const TransportOptions& options) {
  return std::make_unique<IcmpTransport>(options);
}

}  // namespace batchping
