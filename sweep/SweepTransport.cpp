#include "sweep/SweepTransport.h"

#include <netinet/in.h>

#include "echo/IcmpClient.h"

namespace batchping {
namespace {

class TRawTransport final : public TSweepTransport {
 public:
  explicit TRawTransport(const TRawTransportOptions& options) {
    FSocket.Open(IPPROTO_ICMP);
    FSocket.SetIcmpTypeFilter(TIdIcmpClient::kAnswerTypes);
    FSocket.SetTtl(options.ttl);
    if (options.dontFragment) FSocket.SetDontFragment(true);
    FReceiveBuffer = FSocket.SetReceiveBuffer(options.receiveBufferBytes);
    FSocket.SetSendBuffer(options.sendBufferBytes);
    FSocket.ReportDrops();
  }

  TIdSendReport Send(std::span<const TIdOutgoingDatagram> requests) override {
    return FSocket.SendBatch(requests);
  }
  std::size_t Receive(std::span<TIdIncomingDatagram> slots, int& errorCode) override {
    return FSocket.ReceiveBatch(slots, errorCode);
  }
  int Handle() const override { return FSocket.Handle(); }
  std::uint64_t KernelDrops() const override { return FSocket.Drops(); }
  int ReceiveBufferBytes() const override { return FReceiveBuffer; }

 private:
  TIdIcmpBatchSocket FSocket;
  int FReceiveBuffer = 0;
};

}  // namespace

std::unique_ptr<TSweepTransport> OpenRawTransport(const TRawTransportOptions& options) {
  return std::make_unique<TRawTransport>(options);
}

}  // namespace batchping
