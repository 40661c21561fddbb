#include "sweep/SweepTransport.h"

#include "platform/IdException.h"
#include "platform/IdStack.h"

namespace batchping {
namespace {

// The MonotonicNs reading timeoutNs from now, saturating.
std::uint64_t DeadlineAfter(std::uint64_t timeoutNs) {
  const std::uint64_t now = MonotonicNs();
  return timeoutNs > ~now ? ~std::uint64_t{0} : now + timeoutNs;
}

class IcmpTransport final : public SweepTransport {
 public:
  explicit IcmpTransport(const TransportOptions& options) : options_(options) {}

  // The IPv4 socket with every option asked for; the IPv6 one opens with
  // the first IPv6 address.
  TransportError OpenFirst() {
    if (!options_.source.empty()) {
      source_ = IpAddress::Parse(options_.source);
      if (!source_) return TransportError::Setting("not a source address: " + options_.source);
    }
    EndpointOptions open;
    open.kind = options_.kind;
    open.answerWaitMs = options_.answerWaitMs;
    if (const SocketError refused = v4_.Open(open)) return TransportError::Refused(refused);
    // A datagram socket took its address and identifier when it opened.
    if (source_ && v4_.Kind() != SocketKind::Raw) {
      return TransportError::Setting("a source address needs a raw ICMP socket");
    }
    if (interfaceUnsupported(Setup(v4_))) {
      return TransportError::Setting("sending from a named interface is not offered here");
    }
    if (setupError_) return TransportError::Socket(setupError_);
    receiveBuffer_ = v4_.SetReceiveBuffer(options_.receiveBufferBytes);
    v4_.SetSendBuffer(options_.sendBufferBytes);
    v4_.ReportDrops();
    // Asked for with the first datagram read: a sweep that hears nothing
    // (a silent block) costs the system no stamp per packet.
    stampsArrivals_ = IcmpEndpoint::ArrivalTimesOffered();
    return {};
  }

  SocketError Open(IpFamily family) override {
    if (family == IpFamily::V4) return {};
    if (v6_.IsOpen() || refused6_) return refused6_;
    EndpointOptions open;
    open.family = IpFamily::V6;
    open.kind = v4_.Kind();  // the same kind: both tags span the same indices
    open.answerWaitMs = options_.answerWaitMs;
    if (source_ && !source_->IsV6()) {
      refused6_ = {SocketErrors::AddressFamilyNotSupported};
    } else if (const SocketError error = v6_.Open(open)) {
      refused6_ = error;
    } else if (const SocketError failed = Setup(v6_); failed) {
      refused6_ = failed;
      v6_.Close();
    } else {
      v6_.SetReceiveBuffer(options_.receiveBufferBytes);
      v6_.SetSendBuffer(options_.sendBufferBytes);
      v6_.ReportDrops();
      if (stamping_) v6_.ReportArrivalTimes();
    }
    return refused6_;
  }

  // Each run of one family in one batch call.
  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    SendReport report;
    while (report.sent < requests.size()) {
      const IpFamily family = requests[report.sent].to.Family();
      std::size_t end = report.sent + 1;
      while (end < requests.size() && requests[end].to.Family() == family) ++end;
      SendReport run;
      if (source_ && source_->Family() != family) {
        run.error = {SocketErrors::AddressFamilyNotSupported};
      } else if (const SocketError refused = Open(family)) {
        run.error = refused;
      } else {
        run = Endpoint(family).SendBatch(requests.subspan(report.sent, end - report.sent));
      }
      report.sent += run.sent;
      if (run.error) {
        report.error = run.error;
        blocked_ = family;
        break;
      }
    }
    return report;
  }
  std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                      SocketError& error) override {
    error = {};
    IcmpEndpoint& endpoint = Endpoint(family);
    if (!endpoint.IsOpen()) return 0;
    const std::size_t count = endpoint.ReceiveBatch(slots, error);
    if (count != 0 && stampsArrivals_ && !stamping_) {
      // These come without their age (timed as they are read), the next
      // ones with it once the system stamps.
      stamping_ = true;
      v4_.ReportArrivalTimes();
      if (v6_.IsOpen()) v6_.ReportArrivalTimes();
    }
    return count;
  }
  std::optional<std::uint16_t> FixedIdentifier(IpFamily family) const override {
    const IcmpEndpoint& endpoint = family == IpFamily::V4 ? v4_ : v6_;
    return endpoint.IsOpen() ? endpoint.Identifier() : std::nullopt;
  }

  SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return WaitOn(wantWritable, timeoutNs, waker, true);
  }
  bool StampsArrivals() const override { return stampsArrivals_; }
  SocketReadiness Doze(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return WaitOn(wantWritable, timeoutNs, waker, false);
  }
  bool FilterV4(std::span<const SocketFilterInstruction> program) override {
    return v4_.Kind() == SocketKind::Raw && !v4_.AttachFilter(program);
  }
  std::uint64_t KernelDrops() const override {
    return std::uint64_t{v4_.Drops()} + (v6_.IsOpen() ? v6_.Drops() : 0);
  }
  int ReceiveBufferBytes() const override { return receiveBuffer_; }
  SocketKind Kind() const override { return v4_.Kind(); }

 private:
  static bool interfaceUnsupported(SocketError error) {
    return error.code == SocketErrors::NotSupported;
  }

  // The probe options on one endpoint; the first failure, also kept in
  // setupError_ (a missing interface binding comes back as NotSupported).
  SocketError Setup(IcmpEndpoint& endpoint) {
    const auto fail = [&](SocketError error) {
      setupError_ = error;
      return error;
    };
    // A raw socket passes only what may answer a request; a datagram
    // socket gets only what concerns its own requests anyway.
    // Where the system filters nothing, the decoder judges every datagram.
    if (endpoint.Kind() == SocketKind::Raw) {
      const SocketError error = endpoint.Family() == IpFamily::V4
                                    ? endpoint.SetTypeFilter(kAnswerTypesV4)
                                    : endpoint.SetTypeFilter(kAnswerTypesV6);
      if (error && error.code != SocketErrors::NotSupported) return fail(error);
    }
    if (const SocketError error = endpoint.SetTtl(options_.ttl)) return fail(error);
    if (options_.tos != 0) {
      if (const SocketError error = endpoint.SetTos(options_.tos)) return fail(error);
    }
    if (!options_.interfaceName.empty()) {
      const SocketError error = endpoint.BindToDevice(options_.interfaceName);
      if (error.code == SocketErrors::NotSupported) return error;
      if (error) return fail(error);
    }
    if (source_ && source_->Family() == endpoint.Family()) {
      if (const SocketError error = endpoint.BindSource(*source_)) return fail(error);
    }
    // Not every stack takes it, and a small request never needs fragments.
    if (options_.dontFragment) endpoint.SetDontFragment(true);
    return {};
  }

  IcmpEndpoint& Endpoint(IpFamily family) { return family == IpFamily::V4 ? v4_ : v6_; }

  // Both sockets, the one whose send found no room first: room is awaited
  // there.
  SocketReadiness WaitOn(bool wantWritable, std::uint64_t timeoutNs, Waker* waker,
                         bool wantReadable) {
    const bool v6First = wantWritable && blocked_ == IpFamily::V6 && v6_.IsOpen();
    const IcmpEndpoint* const both[] = {v6First ? &v6_ : &v4_, v6First ? &v4_ : &v6_};
    return IcmpEndpoint::Wait(both, wantWritable, DeadlineAfter(timeoutNs), waker,
                              wantReadable);
  }

  TransportOptions options_;
  std::optional<IpAddress> source_;
  TIdComponent stack_;  // keeps the system's socket library started
  IcmpEndpoint v4_;
  IcmpEndpoint v6_;
  SocketError refused6_;
  SocketError setupError_;
  IpFamily blocked_ = IpFamily::V4;  // the family of the last failed send
  int receiveBuffer_ = 0;
  bool stampsArrivals_ = false;
  bool stamping_ = false;  // arrival stamps asked for (with the first datagram read)
};

}  // namespace

std::string TransportError::Message() const {
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::Refused:
      return EIdInvalidSocket().Message();
    case Kind::Socket:
      return error.Message();
    case Kind::Setting:
      break;
  }
  return setting;
}

void TransportError::Raise() const {
  switch (kind) {
    case Kind::Refused:
      throw EIdInvalidSocket();
    case Kind::Socket:
      TIdStack::RaiseSocketError(error.code);
    default:
      throw EIdException(setting);
  }
}

std::unique_ptr<SweepTransport> OpenTransport(const TransportOptions& options,
                                              TransportError& error) {
  auto transport = std::make_unique<IcmpTransport>(options);
  error = transport->OpenFirst();
  if (error) return nullptr;
  return transport;
}

}  // namespace batchping
