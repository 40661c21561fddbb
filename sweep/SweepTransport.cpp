#include "sweep/SweepTransport.h"

#include "echo/IcmpClient.h"
#include "platform/IdException.h"
#include "platform/IdStack.h"

namespace batchping {
namespace {

class IcmpTransport final : public SweepTransport {
 public:
  explicit IcmpTransport(const TransportOptions& options) {
    kind_ = socket_.OpenIcmp(options.kind);
    socket_.SetAnswerWait(options.answerWaitMs);
    if (kind_ == SocketKind::Raw) {
      socket_.SetIcmpTypeFilter(TIdIcmpClient::kAnswerTypes);
    } else {
      identifier_ = socket_.DatagramIdentifier();
    }
    socket_.SetTtl(options.ttl);
    if (options.tos != 0) socket_.SetTos(options.tos);
    if (!options.interfaceName.empty()) socket_.BindToDevice(options.interfaceName);
    if (!options.source.empty()) {
      // A datagram socket took its address and identifier when it opened.
      if (kind_ != SocketKind::Raw) {
        throw EIdException("a source address needs a raw ICMP socket");
      }
      socket_.BindSource(TIdStack::DottedQuadBytes(options.source));
    }
    if (options.dontFragment) socket_.SetDontFragment(true);
    receiveBuffer_ = socket_.SetReceiveBuffer(options.receiveBufferBytes);
    socket_.SetSendBuffer(options.sendBufferBytes);
    socket_.ReportDrops();
    stampsArrivals_ = socket_.ReportArrivalTimes();
  }

  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    return socket_.SendBatch(requests);
  }
  std::size_t Receive(std::span<IncomingDatagram> slots, int& errorCode) override {
    return socket_.ReceiveBatch(slots, errorCode);
  }
  SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return socket_.Wait(wantWritable, timeoutNs, waker);
  }
  bool StampsArrivals() const override { return stampsArrivals_; }
  SocketReadiness Doze(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return socket_.Wait(wantWritable, timeoutNs, waker, false);
  }
  std::uint64_t KernelDrops() const override { return socket_.Drops(); }
  int ReceiveBufferBytes() const override { return receiveBuffer_; }
  SocketKind Kind() const override { return kind_; }
  std::optional<std::uint16_t> FixedIdentifier() const override { return identifier_; }

 private:
  IcmpBatchSocket socket_;
  SocketKind kind_ = SocketKind::Raw;
  std::optional<std::uint16_t> identifier_;
  int receiveBuffer_ = 0;
  bool stampsArrivals_ = false;
};

}  // namespace

std::unique_ptr<SweepTransport> OpenTransport(const TransportOptions& options) {
  return std::make_unique<IcmpTransport>(options);
}

}  // namespace batchping
