/*
 * Moves many IPv4 datagrams per system call over one non-blocking raw socket. SendBatch and
 * ReceiveBatch describe the datagrams in the same member arrays of message headers, vectors and
 * addresses, refilled at the start of each call, so the two must not overlap on one object. A
 * socket has to be opened before options are set or datagrams moved. Trouble while opening or
 * setting options raises, while trouble with datagrams comes back as a code, so a caller can carry
 * on.
 */
#include "platform/IcmpBatchSocket.h"

#include <linux/icmp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/IdException.h"

namespace batchping {
namespace {

// In the numbering ErrnoToSocketError gives, so these compare with converted codes, not with errno
// itself.
constexpr int kWouldBlock = 10035;
constexpr int kNoBufferSpace = 10055;

// Reads errno, so it must come before any other call that could overwrite it.
int LastErrnoCode() { return ErrnoToSocketError(errno); }

sockaddr_in AddressOf(const TIdIPv4Bytes& to) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  std::memcpy(&sin.sin_addr, to.data(), to.size());
  return sin;
}

int GetIntOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return 0;
  return value;
}

// Asks for bytes with the forcing option first (allowed to privileged
// processes), then the ordinary one, which the system caps.
int SetBuffer(int fd, int force, int plain, int bytes) {
  // The fallback's own result is ignored: the value read back tells what was granted. Linux
  // doubles what it is given, so 1,000,000 granted in full reads back as 2,000,000.
  if (::setsockopt(fd, SOL_SOCKET, force, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
  }
  return GetIntOption(fd, plain);
}

}  // namespace

bool IsTransientSendError(int code) {
  return code == kWouldBlock || code == kNoBufferSpace;
}

IcmpBatchSocket::~IcmpBatchSocket() { Close(); }

void IcmpBatchSocket::Open(int protocol) {
  // Reopening would otherwise leak the descriptor still held.
  Close();
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    TIdStack::SetLastErrorFromErrno(errno);
    throw EIdInvalidSocket();
  }
  FHandle = fd;
  // Drop counting belongs to the socket, so a new one starts at zero and ReportDrops must be
  // called again.
  FDrops = 0;
  FDropsReported = false;
}

void IcmpBatchSocket::Close() {
  if (FHandle < 0) return;
  ::close(FHandle);
  // Marks the socket closed, so a second Close cannot close a descriptor number that has since
  // been given to something else.
  FHandle = -1;
}

void IcmpBatchSocket::SetOption(int level, int option, const void* value,
                                socklen_t length) {
  const int result = ::setsockopt(FHandle, level, option, value, length);
  if (result == -1) TIdStack::SetLastErrorFromErrno(errno);
  TIdStack::CheckResult(result);
}

void IcmpBatchSocket::SetTtl(int ttl) { SetOption(IPPROTO_IP, IP_TTL, &ttl, sizeof ttl); }

void IcmpBatchSocket::SetDontFragment(bool on) {
  const int mode = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  SetOption(IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
}

void IcmpBatchSocket::SetIcmpTypeFilter(std::uint32_t passedTypes) {
  // To pass only types 0 and 3, passedTypes is 0x9 and the blocked mask 0xFFFFFFF6.
  const std::uint32_t blocked = ~passedTypes;  // the kernel takes the types to block
  SetOption(SOL_RAW, ICMP_FILTER, &blocked, sizeof blocked);
}

int IcmpBatchSocket::SetReceiveBuffer(int bytes) {
  return SetBuffer(FHandle, SO_RCVBUFFORCE, SO_RCVBUF, bytes);
}

int IcmpBatchSocket::SetSendBuffer(int bytes) {
  return SetBuffer(FHandle, SO_SNDBUFFORCE, SO_SNDBUF, bytes);
}

bool IcmpBatchSocket::ReportDrops() {
  const int on = 1;
  FDropsReported = ::setsockopt(FHandle, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  return FDropsReported;
}

int IcmpBatchSocket::SendOne(const OutgoingDatagram& datagram) {
  const sockaddr_in to = AddressOf(datagram.to);
  for (;;) {
    const ssize_t sent =
        ::sendto(FHandle, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent >= 0) return 0;
    if (errno != EINTR) return LastErrnoCode();
  }
}

SendReport IcmpBatchSocket::SendBatch(std::span<const OutgoingDatagram> datagrams) {
  const std::size_t n = datagrams.size();
  // Grown before any pointer is taken, since a later resize could move the elements the headers
  // point to.
  if (FHeaders.size() < n) {
    FHeaders.resize(n);
    FVectors.resize(n);
    FAddresses.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    FAddresses[i] = AddressOf(datagrams[i].to);
    FVectors[i] = iovec{const_cast<std::uint8_t*>(datagrams[i].bytes.data()),
                        datagrams[i].bytes.size()};
    msghdr& h = FHeaders[i].msg_hdr;
    h = msghdr{};
    h.msg_name = &FAddresses[i];
    h.msg_namelen = sizeof(sockaddr_in);
    h.msg_iov = &FVectors[i];
    h.msg_iovlen = 1;
  }

  SendReport report;
  // If 4 of 10 datagrams leave, number [4] is tried alone. When that works, sent becomes 5 and
  // batching resumes at [5]; when it fails, sent stays 4 and the code belongs to [4].
  while (report.sent < n) {
    const std::size_t left = n - report.sent;
    const int sent = ::sendmmsg(FHandle, FHeaders.data() + report.sent,
                                static_cast<unsigned>(left), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent > 0) {
      report.sent += static_cast<std::size_t>(sent);
      if (static_cast<std::size_t>(sent) == left) break;
    }
    // The system keeps no error for a datagram that failed after others
    // of the same call went out: sending it alone tells (or sends it).
    const int code = sent < 0 ? LastErrnoCode() : SendOne(datagrams[report.sent]);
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
  const std::size_t n = slots.size();
  constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint32_t));
  if (FHeaders.size() < n) {
    FHeaders.resize(n);
    FVectors.resize(n);
    FAddresses.resize(n);
  }
  if (FControl.size() < n * kControlSize) FControl.resize(n * kControlSize);
  for (std::size_t i = 0; i < n; ++i) {
    FVectors[i] = iovec{slots[i].buffer.data(), slots[i].buffer.size()};
    msghdr& h = FHeaders[i].msg_hdr;
    h = msghdr{};
    h.msg_iov = &FVectors[i];
    h.msg_iovlen = 1;
    // The kernel attaches its drop count only where there is room for control data.
    if (FDropsReported) {
      h.msg_control = FControl.data() + i * kControlSize;
      h.msg_controllen = kControlSize;
    }
    FHeaders[i].msg_len = 0;
  }

  int received;
  do {
    // MSG_TRUNC: the length reported is the datagram's own, even when it
    // was cut to fit the slot.
    received = ::recvmmsg(FHandle, FHeaders.data(), static_cast<unsigned>(n),
                          MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) errorCode = LastErrnoCode();
    return 0;
  }

  const auto count = static_cast<std::size_t>(received);
  for (std::size_t i = 0; i < count; ++i) {
    // A 1500-byte datagram in a 1024-byte slot gives size 1500, with only the first 1024 bytes
    // present.
    slots[i].size = FHeaders[i].msg_len;
    msghdr& h = FHeaders[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
          c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
        // The kernel sends a running total, so it replaces the old value instead of being added to
        // it.
        std::memcpy(&FDrops, CMSG_DATA(c), sizeof FDrops);
      }
    }
  }
  return count;
}

}  // namespace batchping
