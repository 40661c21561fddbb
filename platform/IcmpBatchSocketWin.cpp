// The batch socket over Winsock (raw, needs Administrator rights) and over
// the ICMP helper API (the datagram kind, for everyone). Winsock has no
// batched calls: datagrams go one call each. The helper's requests complete
// in APCs that run during the socket's alertable waits, on the thread that
// sent them.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/IcmpBatchSocket.h"
#include "platform/IdException.h"
#include "platform/WinsockApi.h"

namespace batchping {
namespace {

constexpr int kWouldBlock = 10035;
constexpr int kNoBufferSpace = 10055;
// Answers of up to this many data bytes come back whole; a longer one is
// reported as cut, and so taken as too long.
constexpr std::size_t kHelperReplyData = 2048;

DWORD WaitMs(std::uint64_t timeoutNs) {
  const std::uint64_t ms = (timeoutNs + 999'999) / 1'000'000;  // never wake early
  return static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1));
}

// Asks for bytes of buffer; returns what the system granted.
int SetBuffer(SOCKET s, int option, int bytes) {
  ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
  int granted = 0;
  int length = sizeof granted;
  ::getsockopt(s, SOL_SOCKET, option, reinterpret_cast<char*>(&granted), &length);
  return granted;
}

}  // namespace

struct IcmpBatchSocket::Calls {
  // Raw kind: the event FD_READ and FD_WRITE set.
  WSAEVENT socketEvent = WSA_INVALID_EVENT;
  // Datagram kind: the helper and its requests.
  struct Request {
    Calls* owner = nullptr;
    HelperRequest exchange{kHelperReplyData};
  };
  HANDLE helper = INVALID_HANDLE_VALUE;
  int ttl = 128;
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
  std::size_t TakeAnswers(std::span<IncomingDatagram> slots, int& errorCode) {
    SleepEx(0, TRUE);  // runs the completions already queued
    std::size_t count = 0;
    while (count < slots.size() && !done.empty()) {
      Request* request = done.front();
      const RebuiltAnswer answer = request->exchange.Rebuild(slots[count].buffer);
      if (answer.errorCode != 0 && count != 0) break;  // reported on the next call
      done.pop_front();
      idle.push_back(request);
      if (answer.errorCode != 0) {
        errorCode = answer.errorCode;
        return 0;
      }
      if (answer.size == 0) continue;  // the helper gave up: no answer
      slots[count++].size = answer.size;
    }
    return count;
  }

  Request* Take() {
    if (idle.empty()) {
      all.push_back(std::make_unique<Request>());
      all.back()->owner = this;
      return all.back().get();
    }
    Request* r = idle.back();
    idle.pop_back();
    return r;
  }
};

bool IsTransientSendError(int code) {
  return code == kWouldBlock || code == kNoBufferSpace;
}

IcmpBatchSocket::IcmpBatchSocket() = default;
IcmpBatchSocket::~IcmpBatchSocket() { Close(); }

bool IcmpBatchSocket::IsOpen() const {
  return FHandle != kNoSocket || (FCalls && FCalls->helper != INVALID_HANDLE_VALUE);
}

void IcmpBatchSocket::Open(int protocol) {
  Close();
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_RAW, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    TIdStack::SetLastError(WSAGetLastError());
    throw EIdInvalidSocket();
  }
  FCalls = std::make_unique<Calls>();
  FCalls->socketEvent = WSACreateEvent();
  // Also makes the socket non-blocking.
  if (FCalls->socketEvent == WSA_INVALID_EVENT ||
      WSAEventSelect(s, FCalls->socketEvent, FD_READ | FD_WRITE) == SOCKET_ERROR) {
    TIdStack::SetLastError(WSAGetLastError());
    ::closesocket(s);
    throw EIdInvalidSocket();
  }
  FHandle = s;
  FKind = SocketKind::Raw;
  FDrops = 0;
  FDropsReported = false;
  FArrivalTimes = false;
}

SocketKind IcmpBatchSocket::OpenIcmp(SocketKind wanted) {
  Close();
  if (wanted != SocketKind::Datagram) {
    try {
      Open(IPPROTO_ICMP);
      return FKind;
    } catch (const EIdInvalidSocket&) {
      if (wanted == SocketKind::Raw) throw;
    }
  }
  auto calls = std::make_unique<Calls>();
  calls->helper = IcmpCreateFile();
  if (calls->helper == INVALID_HANDLE_VALUE) {
    TIdStack::SetLastError(HelperFailureCode(GetLastError()));
    throw EIdInvalidSocket();
  }
  FCalls = std::move(calls);
  FKind = SocketKind::Datagram;
  FDrops = 0;
  FDropsReported = false;
  FArrivalTimes = false;
  return FKind;
}

std::uint16_t IcmpBatchSocket::DatagramIdentifier() const {
  // The helper writes an identifier of its own; answers come back rebuilt
  // with the request's, so any fixed one serves.
  return static_cast<std::uint16_t>(ProcessId() & 0xFFFF);
}

void IcmpBatchSocket::Close() {
  if (FHandle != kNoSocket) {
    ::closesocket(FHandle);
    FHandle = kNoSocket;
  }
  if (!FCalls) return;
  if (FCalls->socketEvent != WSA_INVALID_EVENT) WSACloseEvent(FCalls->socketEvent);
  if (FCalls->helper != INVALID_HANDLE_VALUE) {
    // The system writes each request's area until it ends, within the
    // helper's own time limit: the areas are let go only after that.
    const std::uint64_t until =
        MonotonicNs() + (static_cast<std::uint64_t>(FAnswerWaitMs) + 2000) * 1'000'000;
    while (FCalls->pending > 0) {
      const std::uint64_t now = MonotonicNs();
      if (now >= until) break;
      SleepEx(WaitMs(until - now), TRUE);
    }
    IcmpCloseHandle(FCalls->helper);
    if (FCalls->pending > 0) {
      FCalls.release();  // still in the system's hands: never freed
      return;
    }
  }
  FCalls.reset();
}

void IcmpBatchSocket::SetOption(int level, int option, const void* value, int length) {
  if (FHandle == kNoSocket) return;  // the helper takes no socket options
  if (::setsockopt(FHandle, level, option, static_cast<const char*>(value), length) ==
      SOCKET_ERROR) {
    TIdStack::SetLastError(WSAGetLastError());
    TIdStack::CheckResult(-1);
  }
}

void IcmpBatchSocket::SetTtl(int ttl) {
  if (FCalls) FCalls->ttl = ttl;
  const DWORD value = static_cast<DWORD>(ttl);
  SetOption(IPPROTO_IP, IP_TTL, &value, sizeof value);
}

void IcmpBatchSocket::SetTos(int tos) {
  const DWORD value = static_cast<DWORD>(tos);
  SetOption(IPPROTO_IP, IP_TOS, &value, sizeof value);
}

void IcmpBatchSocket::BindSource(const TIdIPv4Bytes& address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  std::memcpy(&local.sin_addr, address.data(), 4);
  if (::bind(FHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    TIdStack::SetLastError(WSAGetLastError());
    TIdStack::CheckResult(-1);
  }
}

void IcmpBatchSocket::BindToDevice(const std::string&) {
  throw EIdException("sending from a named interface is not offered on Windows");
}

void IcmpBatchSocket::SetDontFragment(bool on) {
  if (FHandle == kNoSocket) return;
  // Not every stack takes it; a request this small never needs fragments.
  const DWORD value = on ? 1 : 0;
  ::setsockopt(FHandle, IPPROTO_IP, IP_DONTFRAGMENT,
               reinterpret_cast<const char*>(&value), sizeof value);
}

// Winsock filters nothing in the kernel: the decoder judges every datagram.
void IcmpBatchSocket::SetIcmpTypeFilter(std::uint32_t) {}

int IcmpBatchSocket::SetReceiveBuffer(int bytes) {
  return FHandle == kNoSocket ? 0 : SetBuffer(FHandle, SO_RCVBUF, bytes);
}

int IcmpBatchSocket::SetSendBuffer(int bytes) {
  return FHandle == kNoSocket ? 0 : SetBuffer(FHandle, SO_SNDBUF, bytes);
}

// Winsock does not count datagrams dropped for a full queue.
bool IcmpBatchSocket::ReportDrops() { return false; }
bool IcmpBatchSocket::ReportArrivalTimes() { return false; }
std::uint32_t IcmpBatchSocket::Drops() const { return FDrops; }

int IcmpBatchSocket::SendOne(const OutgoingDatagram& datagram) {
  if (FKind == SocketKind::Datagram) {
    Calls::Request* request = FCalls->Take();
    const int code =
        request->exchange.Send(FCalls->helper, nullptr, &Calls::Completed, request,
                               datagram.bytes, datagram.to, FCalls->ttl, FAnswerWaitMs);
    if (code != 0) {
      FCalls->idle.push_back(request);
      return code;
    }
    if (request->exchange.Pending()) {
      ++FCalls->pending;
    } else {
      FCalls->done.push_back(request);  // answered at once
    }
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, datagram.to.data(), datagram.to.size());
  const int sent = ::sendto(FHandle, reinterpret_cast<const char*>(datagram.bytes.data()),
                            static_cast<int>(datagram.bytes.size()), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == SOCKET_ERROR ? WSAGetLastError() : 0;
}

SendReport IcmpBatchSocket::SendBatch(std::span<const OutgoingDatagram> datagrams) {
  SendReport report;
  for (const OutgoingDatagram& datagram : datagrams) {
    const int code = SendOne(datagram);
    if (code != 0) {
      report.errorCode = code;
      TIdStack::SetLastError(code);
      break;
    }
    ++report.sent;
  }
  return report;
}

std::size_t IcmpBatchSocket::ReceiveBatch(std::span<IncomingDatagram> slots,
                                          int& errorCode) {
  errorCode = 0;
  if (FKind == SocketKind::Datagram) return FCalls->TakeAnswers(slots, errorCode);
  std::size_t count = 0;
  while (count < slots.size()) {
    IncomingDatagram& slot = slots[count];
    const int received =
        ::recvfrom(FHandle, reinterpret_cast<char*>(slot.buffer.data()),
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
    if (count == 0) errorCode = code;
    break;
  }
  return count;
}

SocketReadiness IcmpBatchSocket::Wait(bool wantWritable, std::uint64_t timeoutNs,
                                      Waker* waker, bool /*wantReadable*/) {
  SocketReadiness readiness;
  const bool wakeable = waker != nullptr && waker->Valid();
  const HANDLE wake = wakeable ? reinterpret_cast<HANDLE>(waker->Native()) : nullptr;
  if (FKind == SocketKind::Datagram) {
    readiness.writable = true;  // the helper takes requests at any time
    SleepEx(0, TRUE);
    if (FCalls->done.empty()) {
      const DWORD ms = WaitMs(timeoutNs);
      if (wakeable) {
        WaitForSingleObjectEx(wake, ms, TRUE);
      } else {
        SleepEx(ms, TRUE);
      }
    }
    readiness.readable = !FCalls->done.empty();
    return readiness;
  }
  HANDLE handles[2] = {FCalls->socketEvent, wake};
  const DWORD result =
      WaitForMultipleObjects(wakeable ? 2 : 1, handles, FALSE, WaitMs(timeoutNs));
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED) return readiness;
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(FHandle, FCalls->socketEvent, &events) == 0) {
    readiness.readable = (events.lNetworkEvents & FD_READ) != 0;
    readiness.writable = (events.lNetworkEvents & FD_WRITE) != 0;
  }
  (void)wantWritable;  // FD_WRITE is only set after a send found no room
  return readiness;
}

}  // namespace batchping
