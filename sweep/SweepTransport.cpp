#include "sweep/SweepTransport.h"

#include <netinet/in.h>

#include "echo/IcmpClient.h"

namespace batchping {
namespace {

class RawTransport final : public SweepTransport {
 public:
  explicit RawTransport(const RawTransportOptions& options) {
    socket_.Open(IPPROTO_ICMP);
    socket_.SetIcmpTypeFilter(TIdIcmpClient::kAnswerTypes);
    socket_.SetTtl(options.ttl);
    if (options.dontFragment) socket_.SetDontFragment(true);
    receiveBuffer_ = socket_.SetReceiveBuffer(options.receiveBufferBytes);
    socket_.SetSendBuffer(options.sendBufferBytes);
    socket_.ReportDrops();
  }

  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    return socket_.SendBatch(requests);
  }
  std::size_t Receive(std::span<IncomingDatagram> slots, int& errorCode) override {
    return socket_.ReceiveBatch(slots, errorCode);
  }
  int Handle() const override { return socket_.Handle(); }
  std::uint64_t KernelDrops() const override { return socket_.Drops(); }
  int ReceiveBufferBytes() const override { return receiveBuffer_; }

 private:
  IcmpBatchSocket socket_;
  int receiveBuffer_ = 0;
};

}  // namespace

std::unique_ptr<SweepTransport> OpenRawTransport(const RawTransportOptions& options) {
  return std::make_unique<RawTransport>(options);
}

}  // namespace batchping
