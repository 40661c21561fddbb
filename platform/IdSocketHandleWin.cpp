// The socket handle over Winsock, and over the ICMP helper API when raw
// sockets are refused (they need Administrator rights).
#include <cstring>

#include "platform/IdException.h"
#include "platform/IdSocketHandle.h"
#include "platform/IdStack.h"
#include "platform/System.h"
#include "platform/WinsockApi.h"

namespace batchping {
namespace {

// Answers of up to the largest IPv4 datagram fit, so none is cut.
constexpr std::size_t kHelperReplyData = 65536;

[[noreturn]] void Refuse(int code) {
  TIdStack::SetLastError(code);
  throw EIdInvalidSocket();
}

void RaiseLastError() {
  TIdStack::SetLastError(WSAGetLastError());
  TIdStack::CheckResult(-1);
}

SOCKET NewSocket(int type, int protocol) {
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = WSASocketW(AF_INET, type, protocol, nullptr, 0, 0);
  }
  return s;
}

}  // namespace

// One exchange through the ICMP helper: its handle, the event its
// completion sets, and the request with its answer area.
struct TIdSocketHandle::HelperExchange {
  HANDLE helper = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  HelperRequest request{kHelperReplyData};
  int ttl = 128;
  int waitMs = 0;
  bool answerTaken = true;

  ~HelperExchange() {
    // The system writes the answer area until the request ends: it is let
    // go only then, which the helper's own time limit bounds.
    if (request.Pending() && event != nullptr) {
      WaitForSingleObject(event, static_cast<DWORD>(waitMs) + 2000);
    }
    if (helper != INVALID_HANDLE_VALUE) IcmpCloseHandle(helper);
    if (event != nullptr) CloseHandle(event);
  }
};

TIdSocketHandle::TIdSocketHandle() = default;
TIdSocketHandle::~TIdSocketHandle() { ShutAndClose(); }

bool TIdSocketHandle::HandleAllocated() const { return FHandle != kNoSocket || FHelper; }

void TIdSocketHandle::OpenSocket(int type, int protocol) {
  const SOCKET s = NewSocket(type, protocol);
  if (s == INVALID_SOCKET) Refuse(WSAGetLastError());
  FHandle = s;
  FKind = SocketKind::Raw;
}

SocketKind TIdSocketHandle::OpenIcmpSocket(SocketKind wanted, int protocol) {
  if (wanted != SocketKind::Datagram) {
    const SOCKET s = NewSocket(SOCK_RAW, protocol);
    if (s != INVALID_SOCKET) {
      FHandle = s;
      FKind = SocketKind::Raw;
      return FKind;
    }
    if (wanted == SocketKind::Raw || protocol != IPPROTO_ICMP) Refuse(WSAGetLastError());
  }
  if (protocol != IPPROTO_ICMP) Refuse(WSAEPROTONOSUPPORT);
  auto exchange = std::make_unique<HelperExchange>();
  exchange->helper = IcmpCreateFile();
  if (exchange->helper == INVALID_HANDLE_VALUE) Refuse(HelperFailureCode(GetLastError()));
  exchange->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (exchange->event == nullptr) Refuse(HelperFailureCode(GetLastError()));
  FHelper = std::move(exchange);
  FKind = SocketKind::Datagram;
  return FKind;
}

std::uint16_t TIdSocketHandle::IcmpIdentifier() const {
  // The helper writes an identifier of its own, and answers come back
  // rebuilt with the request's: any identifier serves.
  return static_cast<std::uint16_t>(ProcessId() & 0xFFFF);
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  if (FHelper) return;  // no socket: nothing takes socket options
  if (::setsockopt(FHandle, level, option, static_cast<const char*>(value), length) ==
      SOCKET_ERROR) {
    RaiseLastError();
  }
}

void TIdSocketHandle::SetTtl(int ttl) {
  if (FHelper) {
    FHelper->ttl = ttl;
    return;
  }
  const DWORD value = static_cast<DWORD>(ttl);
  SetOption(IPPROTO_IP, IP_TTL, &value, sizeof value);
}

// Winsock filters nothing in the kernel: the decoder judges every datagram.
bool TIdSocketHandle::SetIcmpTypeFilter(std::uint32_t) { return false; }
bool TIdSocketHandle::AttachFilter(std::span<const SocketFilterInstruction>) {
  return false;
}

void TIdSocketHandle::TransmitTo(const std::string& address, int port, const void* buffer,
                                 int length) {
  const TIdIPv4Bytes bytes = TIdStack::DottedQuadBytes(address);
  if (FHelper) {
    HelperExchange& x = *FHelper;
    x.waitMs = FAnswerWaitMs;
    const int code = x.request.Send(x.helper, x.event, nullptr, nullptr,
                                    std::span(static_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(length)),
                                    bytes, x.ttl, FAnswerWaitMs);
    if (code != 0) TIdStack::RaiseSendError(code);
    x.answerTaken = false;
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  std::memcpy(&to.sin_addr, bytes.data(), bytes.size());
  const int sent = ::sendto(FHandle, static_cast<const char*>(buffer), length, 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == SOCKET_ERROR) TIdStack::RaiseSendError(WSAGetLastError());
  if (sent != length) throw EIdNotAllBytesSent();
}

bool TIdSocketHandle::WaitReadable(int ms) {
  if (!HandleAllocated()) throw EIdConnClosedGracefully();
  if (ms < 0) return false;
  if (FHelper) {
    HelperExchange& x = *FHelper;
    if (x.answerTaken) {
      // Nothing more will come: wait out the time as a socket would.
      if (ms > 0) Sleep(static_cast<DWORD>(ms));
      return false;
    }
    if (x.request.Pending()) {
      if (WaitForSingleObject(x.event, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        return false;
      x.request.SetDone();
    }
    return true;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(FHandle, &readable);
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &timeout) == 1;
}

int TIdSocketHandle::ReceiveInto(void* buffer, int length) {
  const std::span area(static_cast<std::uint8_t*>(buffer),
                       static_cast<std::size_t>(length));
  if (FHelper) {
    HelperExchange& x = *FHelper;
    if (x.answerTaken || x.request.Pending()) return 0;
    x.answerTaken = true;
    const RebuiltAnswer answer = x.request.Rebuild(area);
    if (answer.errorCode != 0) {
      TIdStack::SetLastError(answer.errorCode);
      return -1;
    }
    if (answer.size > area.size()) {
      TIdStack::SetLastError(SocketErrors::MessageTooLong);
      return -1;
    }
    return static_cast<int>(answer.size);
  }
  const int received =
      ::recvfrom(FHandle, static_cast<char*>(buffer), length, 0, nullptr, nullptr);
  if (received == SOCKET_ERROR) {
    // WSAEMSGSIZE (10040): the datagram was longer than the buffer.
    TIdStack::SetLastError(WSAGetLastError());
    return -1;
  }
  return received;
}

SocketKind ProbeIcmpSocket(SocketKind wanted) {
  const TIdComponent stack;  // the socket library, started for the probe
  TIdSocketHandle handle;
  return handle.OpenIcmpSocket(wanted, IPPROTO_ICMP);
}

void TIdSocketHandle::ShutAndClose() {
  FHelper.reset();
  if (FHandle == kNoSocket) return;
  const SOCKET s = FHandle;
  FHandle = kNoSocket;
  ::shutdown(s, SD_SEND);
  ::closesocket(s);
}

}  // namespace batchping
