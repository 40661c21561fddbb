// The socket handle over POSIX sockets.
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/IcmpSocket.h"
#include "platform/IdException.h"
#include "platform/IdSocketHandle.h"
#include "platform/IdStack.h"
#include "platform/TickDeadline.h"

namespace batchping {

// Never used on POSIX: an ICMP datagram socket is a socket.
struct TIdSocketHandle::HelperExchange {};

TIdSocketHandle::TIdSocketHandle() = default;
// Harmless after an explicit close, since ShutAndClose returns at once when FHandle is negative.
TIdSocketHandle::~TIdSocketHandle() { ShutAndClose(); }

// Descriptor 0 is valid, so only negative values mean closed.
bool TIdSocketHandle::HandleAllocated() const { return FHandle >= 0; }

void TIdSocketHandle::OpenSocket(int type, int protocol) {
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started through exec.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    // errno is read straight after the failed call, before another library call can overwrite it.
    TIdStack::SetLastErrorFromErrno(errno);
    throw EIdInvalidSocket();
  }
  FHandle = fd;
  FKind = SocketKind::Raw;
}

SocketKind TIdSocketHandle::OpenIcmpSocket(SocketKind wanted, int protocol) {
  // The namespace qualifier is needed: inside the class the plain name finds this member, not the
  // free function. The kind returned must be stored along with the descriptor, because the filter,
  // send and receive methods choose their path by it.
  const OpenedIcmpSocket opened = batchping::OpenIcmpSocket(wanted, protocol);
  FHandle = opened.fd;
  FKind = opened.kind;
  return FKind;
}

std::uint16_t TIdSocketHandle::IcmpIdentifier() const {
  return IcmpDatagramIdentifier(FHandle);
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  const int result =
      ::setsockopt(FHandle, level, option, value, static_cast<socklen_t>(length));
  // CheckResult raises from the stored last error, so the code has to be stored first; otherwise
  // an older failure would be reported.
  if (result == -1) TIdStack::SetLastErrorFromErrno(errno);
  TIdStack::CheckResult(result);
}

void TIdSocketHandle::SetTtl(int ttl) {
  const std::int32_t value = ttl;
  SetOption(IPPROTO_IP, IP_TTL, &value, sizeof value);
}

bool TIdSocketHandle::SetIcmpTypeFilter(std::uint32_t passedTypes) {
  if (FKind != SocketKind::Raw) return false;
  // The mask covers types 0 to 31. Passing only type 0 (0x00000001) blocks 0xFFFFFFFE, that is
  // types 1 to 31.
  const std::uint32_t blocked = ~passedTypes;  // the kernel takes the types to block
  SetOption(SOL_RAW, ICMP_FILTER, &blocked, sizeof blocked);
  return true;
}

bool TIdSocketHandle::AttachFilter(std::span<const SocketFilterInstruction> program) {
  // Guards the pointer cast below: a size difference would make the kernel read the instructions
  // at wrong offsets.
  static_assert(sizeof(SocketFilterInstruction) == sizeof(sock_filter));
  if (FKind != SocketKind::Raw) return false;
  // The instruction layout is the kernel's own.
  const sock_fprog filter{static_cast<unsigned short>(program.size()),
                          reinterpret_cast<sock_filter*>(
                              const_cast<SocketFilterInstruction*>(program.data()))};
  // The kernel copies the program during this call, so the span need not outlive it. The length in
  // sock_fprog counts instructions, not bytes.
  SetOption(SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
  return true;
}

void TIdSocketHandle::TransmitTo(const std::string& address, int port, const void* buffer,
                                 int length) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  const TIdIPv4Bytes bytes = TIdStack::DottedQuadBytes(address);
  std::memcpy(&to.sin_addr, bytes.data(), bytes.size());

  const auto size = static_cast<std::size_t>(length);
  // Both branches must report failure as -1 with errno set, since the one check below serves them
  // both.
  const ssize_t sent = FKind == SocketKind::Datagram
                           ? SendIcmpDatagram(FHandle, buffer, size, 0, to)
                           : ::sendto(FHandle, buffer, size, 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == -1) TIdStack::RaiseSendError(ErrnoToSocketError(errno));
  if (sent != length) throw EIdNotAllBytesSent();
}

bool TIdSocketHandle::WaitReadable(int ms) {
  if (!HandleAllocated()) throw EIdConnClosedGracefully();
  if (ms < 0) return false;

  // Started before the first poll so that time spent before a signal counts: a 1000 ms wait
  // interrupted after 300 ms goes on for about 700.
  const TickDeadline deadline(ms);
  int remaining = ms;
  for (;;) {
    pollfd pfd{FHandle, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, remaining);
    if (ready == 1) return true;  // a pending error is read (and raised) by the receive
    if (ready == 0) return false;
    if (errno != EINTR) return false;  // a failed wait counts as not readable
    // Interrupted by a signal: wait on for the time still allowed.
    const std::int64_t left = deadline.Remaining();
    // Stops here rather than passing a negative timeout to poll, which would wait without limit.
    if (left <= 0) return false;
    remaining = static_cast<int>(left);
  }
}

int TIdSocketHandle::ReceiveInto(void* buffer, int length) {
  if (FKind == SocketKind::Datagram) {
    const long size = ReceiveIcmpDatagram(
        FHandle,
        std::span(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length)));
    // A result of -1 is not above length, so it falls through and is returned as it is.
    if (size > length) {
      TIdStack::SetLastError(SocketErrors::MessageTooLong);
      return -1;
    }
    return static_cast<int>(size);
  }
  // recvmsg is used because it hands back msg_flags, where a cut datagram shows. With a 1000-byte
  // buffer and a 1500-byte datagram, received is 1000 and only MSG_TRUNC tells that bytes were
  // lost.
  iovec iov{buffer, static_cast<std::size_t>(length)};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t received;
  do {
    received = ::recvmsg(FHandle, &msg, 0);
  } while (received == -1 && errno == EINTR);
  if (received == -1) {
    TIdStack::SetLastErrorFromErrno(errno);
    return -1;
  }
  // The system cuts an oversize datagram silently; report it as too long.
  if ((msg.msg_flags & MSG_TRUNC) != 0) {
    TIdStack::SetLastError(SocketErrors::MessageTooLong);
    return -1;
  }
  return static_cast<int>(received);
}

void TIdSocketHandle::ShutAndClose() {
  if (FHandle < 0) return;
  const int fd = FHandle;
  // Cleared before the close so that a repeated call does nothing; the system may soon give the
  // same number to another file.
  FHandle = -1;
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace batchping
