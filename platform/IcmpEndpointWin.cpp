// The ICMP endpoint over Winsock (raw sockets, Administrator rights) and
// over the ICMP helper API (IcmpSendEcho2 / Icmp6SendEcho2: the
// unprivileged kind). Winsock has no batched calls: datagrams go one call
// each. A raw IPv6 socket delivers the ICMPv6 message alone; WSARecvMsg
// gives its sender, hop limit and our address, from which the IPv6 header
// is rebuilt. The helper's requests complete in APCs that run during the
// endpoint's alertable waits, on the thread that sent them.
#include "platform/WinsockApi.h"
// clang-format off
#include <mswsock.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/IcmpEndpoint.h"
#include "platform/IcmpWire.h"

namespace batchping {
namespace {

constexpr std::size_t kIpv6Header = kIpv6HeaderSize;
constexpr std::size_t kIcmpHeader = 8;

// The helper's IPv6 answer (ICMPV6_ECHO_REPLY), followed by the data.
struct Icmp6Reply {
  IPV6_ADDRESS_EX Address;
  ULONG Status;
  unsigned int RoundTripTime;
};

DWORD WaitMs(std::uint64_t deadlineNs) {
  const std::uint64_t now = MonotonicNs();
  const std::uint64_t left = deadlineNs > now ? deadlineNs - now : 0;
  const std::uint64_t ms = (left + 999'999) / 1'000'000;  // never wake early
  return static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1));
}

// Asks for bytes of buffer; returns what the system granted.
int SetBuffer(SOCKET s, int option, int bytes) {
  ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  int granted = 0;
  int length = sizeof granted;
  ::getsockopt(s, SOL_SOCKET, option, reinterpret_cast<char*>(&granted), &length);
  return granted;
}

SOCKET NewSocket(int family, int type, int protocol) {
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = WSASocketW(family, type, protocol, nullptr, 0, 0);
  }
  return s;
}

SocketError LastWsaError() { return {WSAGetLastError()}; }

// A socket address of either family.
union Address {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

Address AddressOf(const IpAddress& to, int port) {
  Address a{};
  if (to.IsV4()) {
    a.v4.sin_family = AF_INET;
    a.v4.sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&a.v4.sin_addr, to.Bytes().data(), 4);
  } else {
    a.v6.sin6_family = AF_INET6;
    a.v6.sin6_port = htons(static_cast<u_short>(port));
    std::memcpy(&a.v6.sin6_addr, to.Bytes().data(), 16);
  }
  return a;
}

int AddressLength(IpFamily family) {
  return family == IpFamily::V6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// One echo request sent through the ICMP helper and the area its answer is
// written to; the area must live until the helper has finished with it.
class HelperRequest {
 public:
  // Room for the helper's reply structure, up to room bytes echoed, an
  // error's quote and the status block the system keeps at the end.
  explicit HelperRequest(std::size_t room)
      : reply_(sizeof(ICMP_ECHO_REPLY) + sizeof(Icmp6Reply) + room + kIpv6Header +
               kIcmpHeader + sizeof(IO_STATUS_BLOCK) + 16) {}

  // Sends request (its ICMP message: header, then data) to destination,
  // giving up after timeoutMs; completion runs apc(context) in an
  // alertable wait of the sending thread. Returns 0 when under way or
  // answered at once, else the socket error code of the failure.
  int Send(HANDLE helper, PIO_APC_ROUTINE apc, void* context,
           std::span<const std::uint8_t> request, const IpAddress& destination, int ttl,
           int timeoutMs) {
    request_.assign(request.begin(), request.end());
    destination_ = destination;
    std::fill(reply_.begin(), reply_.end(), 0);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(ttl);
    // The helper writes its own ICMP header: it is given the data alone.
    const std::size_t dataSize =
        request_.size() > kIcmpHeader ? request_.size() - kIcmpHeader : 0;
    void* data = dataSize != 0 ? request_.data() + kIcmpHeader : nullptr;
    const DWORD timeout = static_cast<DWORD>(std::max(timeoutMs, 1));
    const auto routine = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(apc));
    pending_ = true;
    DWORD answered;
    if (destination.IsV4()) {
      IPAddr to = 0;
      std::memcpy(&to, destination.Bytes().data(), sizeof to);
      answered = IcmpSendEcho2(helper, nullptr, routine, context, to, data,
                               static_cast<WORD>(dataSize), &options, reply_.data(),
                               static_cast<DWORD>(reply_.size()), timeout);
    } else {
      Address from{};
      from.v6.sin6_family = AF_INET6;
      Address to = AddressOf(destination, 0);
      answered = Icmp6SendEcho2(helper, nullptr, routine, context, &from.v6, &to.v6, data,
                                static_cast<WORD>(dataSize), &options, reply_.data(),
                                static_cast<DWORD>(reply_.size()), timeout);
    }
    const DWORD error = GetLastError();
    if (answered == 0 && error == ERROR_IO_PENDING) return 0;
    pending_ = false;
    return answered != 0 ? 0 : HelperFailureCode(error);
  }

  // After completion: the answer rebuilt as a raw socket delivers it.
  RebuiltAnswer Rebuild(std::span<std::uint8_t> buffer) {
    return destination_.IsV4() ? Rebuild4(buffer) : Rebuild6(buffer);
  }
  bool Pending() const { return pending_; }
  void SetDone() { pending_ = false; }

 private:
  // The data as far as it lies inside the reply area.
  std::span<const std::uint8_t> DataAt(const void* at, std::size_t size) const {
    const auto* begin = static_cast<const std::uint8_t*>(at);
    const std::uint8_t* end = reply_.data() + reply_.size();
    if (begin < reply_.data() || begin > end || size > static_cast<std::size_t>(end - begin))
      return {};
    return {begin, size};
  }

  RebuiltAnswer Rebuild4(std::span<std::uint8_t> buffer) {
    const DWORD count = IcmpParseReplies(reply_.data(), static_cast<DWORD>(reply_.size()));
    const DWORD parseError = GetLastError();
    ICMP_ECHO_REPLY reply{};
    std::memcpy(&reply, reply_.data(), sizeof reply);
    HelperAnswer answer;
    answer.status = reply.Status;
    if (count == 0 && answer.status == HelperStatus::Success) answer.status = parseError;
    IpAddress::V4Bytes from{};
    std::memcpy(from.data(), &reply.Address, 4);
    answer.from = IpAddress::FromV4(from);
    answer.ttl = reply.Options.Ttl;
    answer.data = DataAt(reply.Data, reply.DataSize);
    return RebuildHelperAnswer(buffer, answer, request_, destination_);
  }

  RebuiltAnswer Rebuild6(std::span<std::uint8_t> buffer) {
    const DWORD count = Icmp6ParseReplies(reply_.data(), static_cast<DWORD>(reply_.size()));
    const DWORD parseError = GetLastError();
    Icmp6Reply reply{};
    std::memcpy(&reply, reply_.data(), sizeof reply);
    HelperAnswer answer;
    answer.status = reply.Status;
    if (count == 0 && answer.status == HelperStatus::Success) answer.status = parseError;
    IpAddress::V6Bytes from{};
    std::memcpy(from.data(), reply.Address.sin6_addr, 16);
    answer.from = IpAddress::FromV6(from);
    // The echoed data follows the reply; as long as the request's.
    const std::size_t dataSize =
        request_.size() > kIcmpHeader ? request_.size() - kIcmpHeader : 0;
    answer.data = DataAt(reply_.data() + sizeof reply, dataSize);
    return RebuildHelperAnswer(buffer, answer, request_, destination_);
  }

  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> reply_;
  IpAddress destination_;
  bool pending_ = false;
};

}  // namespace

struct IcmpEndpoint::System {
  // Raw kind: the event FD_READ and FD_WRITE set, and WSARecvMsg (IPv6).
  WSAEVENT socketEvent = WSA_INVALID_EVENT;
  LPFN_WSARECVMSG recvMsg = nullptr;
  // Helper kind: the helper and its requests.
  struct Request {
    System* owner = nullptr;
    HelperRequest exchange;
    explicit Request(std::size_t room) : exchange(room) {}
  };
  HANDLE helper = INVALID_HANDLE_VALUE;
  int ttl = 128;
  std::size_t answerRoom = 2048;
  std::vector<std::unique_ptr<Request>> all;
  std::vector<Request*> idle;
  std::deque<Request*> done;
  std::size_t pending = 0;

  static void NTAPI Completed(PVOID context, PIO_STATUS_BLOCK, ULONG) {
    auto* request = static_cast<Request*>(context);
    request->exchange.SetDone();
    --request->owner->pending;
    request->owner->done.push_back(request);
  }

  // The helper's answers that have come in, rebuilt into slots; a failed
  // one ends the batch (and is reported alone, when it comes first).
  std::size_t TakeAnswers(std::span<IncomingDatagram> slots, SocketError& error) {
    SleepEx(0, TRUE);  // runs the completions already queued
    std::size_t count = 0;
    while (count < slots.size() && !done.empty()) {
      Request* request = done.front();
      const RebuiltAnswer answer = request->exchange.Rebuild(slots[count].buffer);
      if (answer.error && count != 0) break;  // reported on the next call
      done.pop_front();
      idle.push_back(request);
      if (answer.error) {
        error = answer.error;
        return 0;
      }
      if (answer.size == 0) continue;  // the helper gave up: no answer
      slots[count++].size = answer.size;
    }
    return count;
  }

  Request* Take() {
    if (idle.empty()) {
      all.push_back(std::make_unique<Request>(answerRoom));
      all.back()->owner = this;
      return all.back().get();
    }
    Request* r = idle.back();
    idle.pop_back();
    return r;
  }
};

IcmpEndpoint::IcmpEndpoint() = default;
IcmpEndpoint::~IcmpEndpoint() { Close(); }

bool IcmpEndpoint::IsOpen() const {
  return handle_ != kNoSocket || (system_ && system_->helper != INVALID_HANDLE_VALUE);
}

SocketError IcmpEndpoint::Open(const EndpointOptions& options) {
  Close();
  const bool v6 = options.family == IpFamily::V6;
  const int icmp = v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
  const int protocol = options.protocol == 0 ? icmp : options.protocol;
  icmp_ = protocol == icmp;
  family_ = options.family;
  answerWaitMs_ = options.answerWaitMs;
  auto system = std::make_unique<System>();
  system->answerRoom = options.answerRoom;
  SocketError refused;
  if (options.kind != SocketKind::Datagram) {
    const SOCKET s = NewSocket(v6 ? AF_INET6 : AF_INET, SOCK_RAW, protocol);
    if (s != INVALID_SOCKET) {
      system->socketEvent = WSACreateEvent();
      DWORD on = 1;
      GUID id = WSAID_WSARECVMSG;
      DWORD bytes = 0;
      // The event select also makes the socket non-blocking.
      const bool ready =
          system->socketEvent != WSA_INVALID_EVENT &&
          WSAEventSelect(s, system->socketEvent, FD_READ | FD_WRITE) == 0 &&
          (!v6 || (::setsockopt(s, IPPROTO_IPV6, IPV6_PKTINFO,
                                reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
                   ::setsockopt(s, IPPROTO_IPV6, IPV6_HOPLIMIT,
                                reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
                   WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                            &system->recvMsg, sizeof system->recvMsg, &bytes, nullptr,
                            nullptr) == 0));
      if (!ready) {
        const SocketError error = LastWsaError();
        if (system->socketEvent != WSA_INVALID_EVENT) WSACloseEvent(system->socketEvent);
        ::closesocket(s);
        return error;
      }
      handle_ = s;
      kind_ = SocketKind::Raw;
      system_ = std::move(system);
      return {};
    }
    refused = LastWsaError();
    if (options.kind == SocketKind::Raw || !icmp_) return refused;
  }
  if (!icmp_) return {WSAEPROTONOSUPPORT};
  system->helper = v6 ? Icmp6CreateFile() : IcmpCreateFile();
  if (system->helper == INVALID_HANDLE_VALUE) return {HelperFailureCode(GetLastError())};
  kind_ = SocketKind::Datagram;
  // The helper writes an identifier of its own; answers come back rebuilt
  // with the request's, so any fixed one serves.
  identifier_ = static_cast<std::uint16_t>(ProcessId() & 0xFFFF);
  system_ = std::move(system);
  return {};
}

void IcmpEndpoint::Close() {
  if (handle_ != kNoSocket) {
    ::shutdown(handle_, SD_SEND);  // its result does not matter: the socket goes
    ::closesocket(handle_);
    handle_ = kNoSocket;
  }
  identifier_.reset();
  if (!system_) return;
  if (system_->socketEvent != WSA_INVALID_EVENT) WSACloseEvent(system_->socketEvent);
  if (system_->helper != INVALID_HANDLE_VALUE) {
    // The system writes each request's area until it ends, within the
    // helper's own time limit: the areas are let go only after that.
    const std::uint64_t until = DeadlineIn(answerWaitMs_ + 2000);
    while (system_->pending > 0 && MonotonicNs() < until) SleepEx(WaitMs(until), TRUE);
    IcmpCloseHandle(system_->helper);
    if (system_->pending > 0) {
      system_.release();  // still in the system's hands: never freed
      return;
    }
  }
  system_.reset();
}

SocketError IcmpEndpoint::SetOption(int level, int option, const void* value, int length) {
  if (handle_ == kNoSocket) return {};  // the helper takes no socket options
  if (::setsockopt(handle_, level, option, static_cast<const char*>(value), length) ==
      SOCKET_ERROR) {
    return LastWsaError();
  }
  return {};
}

SocketError IcmpEndpoint::SetTtl(int ttl) {
  if (system_) system_->ttl = ttl;
  const DWORD value = static_cast<DWORD>(ttl);
  return family_ == IpFamily::V6 ? SetOption(IPPROTO_IPV6, IPV6_UNICAST_HOPS, &value, sizeof value)
                                 : SetOption(IPPROTO_IP, IP_TTL, &value, sizeof value);
}

SocketError IcmpEndpoint::SetTos(int tos) {
  const DWORD value = static_cast<DWORD>(tos);
  return family_ == IpFamily::V6 ? SetOption(IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value)
                                 : SetOption(IPPROTO_IP, IP_TOS, &value, sizeof value);
}

SocketError IcmpEndpoint::BindSource(const IpAddress& address) {
  if (address.Family() != family_) return {WSAEAFNOSUPPORT};
  if (handle_ == kNoSocket) return {SocketErrors::NotSupported};
  const Address local = AddressOf(address, 0);
  if (::bind(handle_, &local.any, AddressLength(family_)) != 0) return LastWsaError();
  return {};
}

SocketError IcmpEndpoint::BindToDevice(const std::string&) {
  return {SocketErrors::NotSupported};
}

SocketError IcmpEndpoint::SetDontFragment(bool on) {
  const DWORD value = on ? 1 : 0;
  return family_ == IpFamily::V6 ? SetOption(IPPROTO_IPV6, IPV6_DONTFRAG, &value, sizeof value)
                                 : SetOption(IPPROTO_IP, IP_DONTFRAGMENT, &value, sizeof value);
}

// Winsock filters nothing in the kernel: the decoder judges every datagram.
SocketError IcmpEndpoint::SetTypeFilter(std::span<const std::uint8_t>) {
  return {SocketErrors::NotSupported};
}
SocketError IcmpEndpoint::AttachFilter(std::span<const SocketFilterInstruction>) {
  return {SocketErrors::NotSupported};
}

int IcmpEndpoint::SetReceiveBuffer(int bytes) {
  return handle_ == kNoSocket ? 0 : SetBuffer(handle_, SO_RCVBUF, bytes);
}

int IcmpEndpoint::SetSendBuffer(int bytes) {
  return handle_ == kNoSocket ? 0 : SetBuffer(handle_, SO_SNDBUF, bytes);
}

// Winsock does not count datagrams dropped for a full queue.
bool IcmpEndpoint::ReportDrops() { return false; }
bool IcmpEndpoint::ReportArrivalTimes() { return false; }
bool IcmpEndpoint::ArrivalTimesOffered() { return false; }
std::uint32_t IcmpEndpoint::Drops() const { return drops_; }

IcmpEndpoint::Sent IcmpEndpoint::SendTo(std::span<const std::uint8_t> bytes,
                                        const IpAddress& to, int port) {
  if (to.Family() != family_) return {0, {WSAEAFNOSUPPORT}};
  if (kind_ == SocketKind::Datagram) {
    System& s = *system_;
    System::Request* request = s.Take();
    const int code = request->exchange.Send(s.helper, &System::Completed, request, bytes, to,
                                            s.ttl, answerWaitMs_);
    if (code != 0) {
      s.idle.push_back(request);
      return {0, {code}};
    }
    if (request->exchange.Pending()) {
      ++s.pending;
    } else {
      s.done.push_back(request);  // answered at once
    }
    return {bytes.size(), {}};
  }
  const Address address = AddressOf(to, port);
  const int sent = ::sendto(handle_, reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int>(bytes.size()), 0, &address.any,
                            AddressLength(family_));
  if (sent == SOCKET_ERROR) return {0, LastWsaError()};
  return {static_cast<std::size_t>(sent), {}};
}

// Sends one datagram at a time: Winsock and the helper have no batches.
SendReport IcmpEndpoint::SendBatch(std::span<const OutgoingDatagram> datagrams) {
  SendReport report;
  for (const OutgoingDatagram& datagram : datagrams) {
    if (datagram.to.Family() != family_) {
      report.error = {SocketErrors::AddressFamilyNotSupported};
      break;
    }
    report.error = SendTo(datagram.bytes, datagram.to).error;
    if (report.error) break;
    ++report.sent;
  }
  return report;
}

namespace {

// One ICMPv6 message of a raw IPv6 socket, read after room for the IPv6
// header that is rebuilt in front of it from the sender, the hop limit and
// our address. The datagram's size (beyond the slot when cut), 0 when
// nothing was queued, or the failure's code.
int ReceiveIcmp6(SOCKET s, LPFN_WSARECVMSG recvMsg, IncomingDatagram& slot,
                 std::size_t& size) {
  const std::size_t room =
      slot.buffer.size() > kIpv6Header ? slot.buffer.size() - kIpv6Header : 0;
  WSABUF data{static_cast<ULONG>(room),
              reinterpret_cast<CHAR*>(room != 0 ? slot.buffer.data() + kIpv6Header : nullptr)};
  sockaddr_in6 from{};
  alignas(WSACMSGHDR) char control[256] = {};
  WSAMSG msg{};
  msg.name = reinterpret_cast<sockaddr*>(&from);
  msg.namelen = sizeof from;
  msg.lpBuffers = &data;
  msg.dwBufferCount = 1;
  msg.Control = {sizeof control, control};
  DWORD received = 0;
  std::size_t cut = 0;
  if (recvMsg(s, &msg, &received, nullptr, nullptr) == SOCKET_ERROR) {
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return -1;
    if (code != WSAEMSGSIZE) return code;
    cut = slot.buffer.size() + 1;  // only known to exceed the slot
    received = static_cast<DWORD>(room);
  }
  std::uint8_t hopLimit = 0;
  IN6_ADDR local{};
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c != nullptr; c = WSA_CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IPV6) continue;
    if (c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= WSA_CMSG_LEN(sizeof(int))) {
      int value = 0;
      std::memcpy(&value, WSA_CMSG_DATA(c), sizeof value);
      hopLimit = static_cast<std::uint8_t>(value);
    } else if (c->cmsg_type == IPV6_PKTINFO &&
               c->cmsg_len >= WSA_CMSG_LEN(sizeof(IN6_PKTINFO))) {
      IN6_PKTINFO info{};
      std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
      local = info.ipi6_addr;
    }
  }
  std::uint8_t header[kIpv6Header];
  WriteIpv6Header(header, received, hopLimit, &from.sin6_addr, &local);
  std::memcpy(slot.buffer.data(), header, std::min(kIpv6Header, slot.buffer.size()));
  size = cut != 0 ? cut : kIpv6Header + received;
  return 0;
}

}  // namespace

std::size_t IcmpEndpoint::ReceiveBatch(std::span<IncomingDatagram> slots,
                                       SocketError& error) {
  error = {};
  if (kind_ == SocketKind::Datagram) return system_->TakeAnswers(slots, error);
  std::size_t count = 0;
  while (count < slots.size()) {
    IncomingDatagram& slot = slots[count];
    if (family_ == IpFamily::V6 && icmp_) {
      std::size_t size = 0;
      const int code = ReceiveIcmp6(handle_, system_->recvMsg, slot, size);
      if (code < 0) break;  // nothing queued
      if (code != 0) {
        if (count == 0) error = {code};
        break;
      }
      slot.size = size;
      ++count;
      continue;
    }
    const int received =
        ::recvfrom(handle_, reinterpret_cast<char*>(slot.buffer.data()),
                   static_cast<int>(slot.buffer.size()), 0, nullptr, nullptr);
    if (received != SOCKET_ERROR) {
      slot.size = static_cast<std::size_t>(received);
      ++count;
      continue;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) break;
    if (code == WSAEMSGSIZE) {  // cut to fit: only known to exceed the slot
      slot.size = slot.buffer.size() + 1;
      ++count;
      continue;
    }
    if (count == 0) error = {code};
    break;
  }
  return count;
}

SocketReadiness IcmpEndpoint::Wait(std::span<const IcmpEndpoint* const> endpoints,
                                   bool wantWritable, std::uint64_t deadlineNs,
                                   Waker* waker, bool wantReadable) {
  SocketReadiness readiness;
  if (endpoints.empty()) return readiness;
  const IcmpEndpoint& first = *endpoints.front();
  // The others watched: open, of the first's kind.
  std::array<const IcmpEndpoint*, kMaxWaited> others{};
  std::size_t otherCount = 0;
  for (const IcmpEndpoint* e : endpoints.subspan(1)) {
    if (wantReadable && otherCount < kMaxWaited - 1 && e->IsOpen() && e->kind_ == first.kind_) {
      others[otherCount++] = e;
    }
  }
  const bool wakeable = waker != nullptr && waker->Valid();
  const HANDLE wake = wakeable ? reinterpret_cast<HANDLE>(waker->Native()) : nullptr;
  if (first.kind_ == SocketKind::Datagram) {
    // Every helper's completions run in this thread's alertable waits.
    const auto anyDone = [&] {
      if (!first.system_->done.empty()) return true;
      for (std::size_t i = 0; i < otherCount; ++i) {
        if (!others[i]->system_->done.empty()) return true;
      }
      return false;
    };
    readiness.writable = true;  // the helper takes requests at any time
    SleepEx(0, TRUE);
    if (!anyDone()) {
      const DWORD ms = WaitMs(deadlineNs);
      if (wakeable) {
        WaitForSingleObjectEx(wake, ms, TRUE);
      } else {
        SleepEx(ms, TRUE);
      }
    }
    readiness.readable = anyDone();
    return readiness;
  }
  HANDLE handles[kMaxWaited + 1] = {first.system_->socketEvent};
  DWORD count = 1;
  for (std::size_t i = 0; i < otherCount; ++i) handles[count++] = others[i]->system_->socketEvent;
  if (wakeable) handles[count++] = wake;
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, WaitMs(deadlineNs));
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED) return readiness;
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(first.handle_, first.system_->socketEvent, &events) == 0) {
    readiness.readable = (events.lNetworkEvents & FD_READ) != 0;
    readiness.writable = (events.lNetworkEvents & FD_WRITE) != 0;
  }
  for (std::size_t i = 0; i < otherCount; ++i) {
    if (WSAEnumNetworkEvents(others[i]->handle_, others[i]->system_->socketEvent, &events) == 0) {
      readiness.readable = readiness.readable || (events.lNetworkEvents & FD_READ) != 0;
    }
  }
  (void)wantWritable;  // FD_WRITE is only set after a send found no room
  return readiness;
}

bool IcmpEndpoint::WaitReadable(std::uint64_t deadlineNs) {
  if (kind_ == SocketKind::Raw) {
    // Something already queued needs no event: the event only tells of
    // arrivals since the last receive.
    u_long queued = 0;
    if (ioctlsocket(handle_, FIONREAD, &queued) == 0 && queued > 0) return true;
  }
  // An answer that arrived, or the helper's request completing.
  const IcmpEndpoint* self = this;
  return Wait({&self, 1}, false, deadlineNs, nullptr).readable;
}

}  // namespace batchping
