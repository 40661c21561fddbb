/*
 * Moves batches of ICMP datagrams over a non-blocking IPv4 socket and makes a datagram socket's
 * messages look like a raw socket's. FKind, set on opening, picks the path: on a datagram socket,
 * messages land behind space left free in the slot, RebuildIcmpDatagram completes them, and the
 * error queue is read ahead of the ordinary one. Sends and receives share the arrays in Calls, so
 * they must not overlap on one object. Opening resets drop and arrival reporting, so both must be
 * asked for again afterwards.
 */
#include <linux/icmp.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/IcmpBatchSocket.h"
#include "platform/IcmpSocket.h"
#include "platform/IdException.h"

namespace batchping {
namespace {

// Socket error numbering, as LastErrnoCode returns it; a raw errno value would not match.
constexpr int kWouldBlock = 10035;
constexpr int kNoBufferSpace = 10055;

// Must directly follow the failed call, before anything else can change errno.
int LastErrnoCode() { return ErrnoToSocketError(errno); }

// The port stays zero, as ICMP has none, and the address is copied unswapped because it is already
// in network order.
sockaddr_in AddressOf(const TIdIPv4Bytes& to) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  std::memcpy(&sin.sin_addr, to.data(), to.size());
  return sin;
}

int GetIntOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  // A failed query reads as 0, which callers cannot tell from a real value of 0.
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return 0;
  return value;
}

// Asks for bytes with the forcing option first (allowed to privileged
// processes), then the ordinary one, which the system caps.
int SetBuffer(int fd, int force, int plain, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, force, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
  }
  // Reports the size in force, whichever of the two options took effect. Linux doubles a requested
  // size, so the result can exceed the number asked for.
  return GetIntOption(fd, plain);
}

std::uint64_t Nanoseconds(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// The system's receive stamp of a datagram (CLOCK_REALTIME), if it gave one.
std::optional<std::uint64_t> ArrivalStamp(msghdr& h) {
  // Walks the control data for the stamp. The length is checked before copying, and memcpy is used
  // because control data need not be aligned for a timespec.
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
        c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
      timespec t;
      std::memcpy(&t, CMSG_DATA(c), sizeof t);
      return Nanoseconds(t);
    }
  }
  return std::nullopt;
}

}  // namespace

// Entries with the same index belong together: headers[i] points at vectors[i], at addresses[i]
// where an address is wanted, and into its own stretch of control. Growing an array can move its
// elements, so the pointers are set afresh for each call.
struct IcmpBatchSocket::Calls {
  std::vector<mmsghdr> headers;
  std::vector<iovec> vectors;
  std::vector<sockaddr_in> addresses;
  std::vector<std::uint8_t> control;
  // The system clock less the monotonic one at the last receive: when it
  // moves, the clock was set, and stamps say nothing of the time passed.
  std::optional<std::int64_t> clockOffset;

  // The system clock now, to tell stamped datagrams' ages by; nullopt when
  // it was set since the last receive.
  std::optional<std::uint64_t> StampClock() {
    timespec real{}, steady{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    // The unsigned difference wraps when the real clock is behind the monotonic one; the cast to
    // signed turns that into a negative offset.
    const auto offset =
        static_cast<std::int64_t>(Nanoseconds(real) - Nanoseconds(steady));
    // The offset may differ by less than 1 ms from the last one, which leaves room for slight
    // clock correction and for the gap between the two readings. A change of 400,000 ns passes;
    // one of 3,000,000 ns, or a first call with nothing to compare, does not.
    const bool steadyClock = clockOffset && *clockOffset - offset < 1'000'000 &&
                             offset - *clockOffset < 1'000'000;
    // Stored even when the clock was found to have been set, so that only this reading is lost and
    // the next one compares with the new offset.
    clockOffset = offset;
    if (!steadyClock) return std::nullopt;
    return Nanoseconds(real);
  }
};

namespace {

// How long before `now` a datagram stamped at `stamp` arrived.
std::optional<std::uint64_t> AgeOf(std::optional<std::uint64_t> stamp,
                                   std::optional<std::uint64_t> now) {
  if (!stamp || !now) return std::nullopt;
  // Stamp 900 and now 1,000 give 100. A stamp later than now gives 0, where the unsigned
  // subtraction would wrap to a huge age.
  return *now > *stamp ? *now - *stamp : 0;
}

}  // namespace

bool IsTransientSendError(int code) {
  return code == kWouldBlock || code == kNoBufferSpace;
}

// Constructor and destructor are defined here, after Calls, because the unique_ptr member needs
// the complete type to delete it.
IcmpBatchSocket::IcmpBatchSocket() = default;
IcmpBatchSocket::~IcmpBatchSocket() { Close(); }

bool IcmpBatchSocket::IsOpen() const { return FHandle >= 0; }

void IcmpBatchSocket::Open(int protocol) {
  // Closing first means a refused open leaves the object closed, not holding its former socket.
  Close();
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    TIdStack::SetLastErrorFromErrno(errno);
    throw EIdInvalidSocket();
  }
  FHandle = fd;
  FKind = SocketKind::Raw;
  FDrops = 0;
  FDropsReported = false;
  FArrivalTimes = false;
}

// The kind actually opened is kept in FKind, and with Auto it may differ from what the caller
// expects. Sending, receiving and Drops all branch on it.
SocketKind IcmpBatchSocket::OpenIcmp(SocketKind wanted) {
  Close();
  const OpenedIcmpSocket opened = OpenIcmpSocket(wanted, IPPROTO_ICMP, SOCK_NONBLOCK);
  FHandle = opened.fd;
  FKind = opened.kind;
  FDrops = 0;
  FDropsReported = false;
  FArrivalTimes = false;
  return FKind;
}

std::uint16_t IcmpBatchSocket::DatagramIdentifier() const {
  return IcmpDatagramIdentifier(FHandle);
}

void IcmpBatchSocket::Close() {
  if (FHandle < 0) return;
  ::close(FHandle);
  FHandle = -1;
}

void IcmpBatchSocket::SetOption(int level, int option, const void* value, int length) {
  const int result =
      ::setsockopt(FHandle, level, option, value, static_cast<socklen_t>(length));
  // errno is stored ahead of CheckResult, so that the exception it raises can carry the system's
  // code.
  if (result == -1) TIdStack::SetLastErrorFromErrno(errno);
  TIdStack::CheckResult(result);
}

void IcmpBatchSocket::SetTtl(int ttl) { SetOption(IPPROTO_IP, IP_TTL, &ttl, sizeof ttl); }

void IcmpBatchSocket::SetTos(int tos) { SetOption(IPPROTO_IP, IP_TOS, &tos, sizeof tos); }

// Binds with port zero, which ICMP does not use. It has to come before sending for the chosen
// address to be the source.
void IcmpBatchSocket::BindSource(const TIdIPv4Bytes& address) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  std::memcpy(&local.sin_addr, address.data(), 4);
  const int result =
      ::bind(FHandle, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  if (result == -1) TIdStack::SetLastErrorFromErrno(errno);
  TIdStack::CheckResult(result);
}

void IcmpBatchSocket::BindToDevice(const std::string& name) {
  // The length leaves out the terminating zero, which Linux adds itself. An empty name removes an
  // existing binding.
  SetOption(SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<int>(name.size()));
}

void IcmpBatchSocket::SetDontFragment(bool on) {
  // With IP_PMTUDISC_DO the kernel also refuses a datagram larger than the path MTU it knows, so
  // such a send fails locally instead of being fragmented.
  const int mode = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
  SetOption(IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
}

void IcmpBatchSocket::SetIcmpTypeFilter(std::uint32_t passedTypes) {
  // Each bit is inverted: passing type 0 alone means 0x1, blocked 0xFFFFFFFE. SOL_RAW options
  // exist only on a raw socket.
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
  // ReceiveBatch looks at the remembered answer to decide whether a raw socket's headers need
  // control space.
  FDropsReported = ::setsockopt(FHandle, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  return FDropsReported;
}

std::uint32_t IcmpBatchSocket::Drops() const {
  // A raw socket's count was gathered by ReceiveBatch. On a datagram socket FDrops stays at the 0
  // set on opening, so the kernel is asked, and that 0 is the answer if it cannot tell.
  if (FKind != SocketKind::Datagram || FHandle < 0) return FDrops;
  std::uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  // The kernel sets length to what it filled in. The drops entry counts only when length reaches
  // past its start, since a kernel may return a shorter table.
  if (::getsockopt(FHandle, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
    return FDrops;
  }
  return memory[SK_MEMINFO_DROPS];
}

// Returns 0 when the datagram left, else the socket error code. On the raw path an interrupted
// call is repeated, as nothing was sent.
int IcmpBatchSocket::SendOne(const OutgoingDatagram& datagram) {
  const sockaddr_in to = AddressOf(datagram.to);
  if (FKind == SocketKind::Datagram) {
    const ssize_t sent = SendIcmpDatagram(FHandle, datagram.bytes.data(),
                                          datagram.bytes.size(), MSG_DONTWAIT, to);
    return sent >= 0 ? 0 : LastErrnoCode();
  }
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
  // Must precede the loop: it may move the arrays whose elements the headers are about to point
  // to.
  PrepareCalls(n);
  for (std::size_t i = 0; i < n; ++i) {
    FCalls->addresses[i] = AddressOf(datagrams[i].to);
    // iovec has no const form; sending only reads the bytes.
    FCalls->vectors[i] = iovec{const_cast<std::uint8_t*>(datagrams[i].bytes.data()),
                               datagrams[i].bytes.size()};
    msghdr& h = FCalls->headers[i].msg_hdr;
    // Cleared because a receive may have left control pointers and flags in the same header.
    h = msghdr{};
    h.msg_name = &FCalls->addresses[i];
    h.msg_namelen = sizeof(sockaddr_in);
    h.msg_iov = &FCalls->vectors[i];
    h.msg_iovlen = 1;
  }

  SendReport report;
  while (report.sent < n) {
    const std::size_t left = n - report.sent;
    const int sent = ::sendmmsg(FHandle, FCalls->headers.data() + report.sent,
                                static_cast<unsigned>(left), MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent > 0) {
      report.sent += static_cast<std::size_t>(sent);
      // Leaves before the single send below, which would otherwise index one past the last
      // datagram.
      if (static_cast<std::size_t>(sent) == left) break;
    }
    // The system keeps no error for a datagram that failed after others
    // of the same call went out: sending it alone tells (or sends it). So
    // it does on a datagram socket whatever failed: the call may only have
    // reported an ICMP error for an earlier request.
    const bool alone = sent >= 0 || FKind == SocketKind::Datagram;
    // With 4 of 10 gone, datagram [4] is sent alone. Success makes sent 5 and the next batch
    // starts at [5]; failure leaves sent at 4, which is the index of the failed one.
    const int code = alone ? SendOne(datagrams[report.sent]) : LastErrnoCode();
    if (code != 0) {
      report.errorCode = code;
      TIdStack::SetLastError(code);
      break;
    }
    ++report.sent;
  }
  return report;
}

// Only grows the arrays. Headers, vectors and addresses are resized together, so the size of one
// stands for all three; control has its own test, with kIcmpControlSize bytes per datagram.
void IcmpBatchSocket::PrepareCalls(std::size_t n) {
  if (!FCalls) FCalls = std::make_unique<Calls>();
  if (FCalls->headers.size() < n) {
    FCalls->headers.resize(n);
    FCalls->vectors.resize(n);
    FCalls->addresses.resize(n);
  }
  if (FCalls->control.size() < n * kIcmpControlSize)
    FCalls->control.resize(n * kIcmpControlSize);
}

bool IcmpBatchSocket::ReportArrivalTimes() {
  const int on = 1;
  FArrivalTimes = ::setsockopt(FHandle, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
  // Arrival times may be asked for before the first batch, when Calls does not exist yet.
  if (!FCalls) FCalls = std::make_unique<Calls>();
  FCalls->StampClock();  // the clocks' offset, for the first receive
  return FArrivalTimes;
}

// Reads queued errors one at a time into the leading slots and returns how many it filled. It
// borrows entry 0 of the shared arrays, so it runs either before ReceiveBatch fills them or after
// that call's receive has failed. On a real failure errorCode is set, and the messages already
// read still count.
std::size_t IcmpBatchSocket::ReceiveErrors(std::span<IncomingDatagram> slots,
                                           int& errorCode) {
  std::size_t count = 0;
  while (count < slots.size()) {
    IncomingDatagram& slot = slots[count];
    msghdr& h = FCalls->headers[0].msg_hdr;
    // The message is read in behind kRebuiltErrorPrefix bytes, left free for what is rebuilt in
    // front of it. A slot no bigger than that gets zero room, since the subtraction would wrap.
    const std::size_t room = slot.buffer.size() > kRebuiltErrorPrefix
                                 ? slot.buffer.size() - kRebuiltErrorPrefix
                                 : 0;
    FCalls->vectors[0] =
        iovec{room != 0 ? slot.buffer.data() + kRebuiltErrorPrefix : nullptr, room};
    h = msghdr{};
    // For a queued error the kernel puts the original request's destination here, and the error
    // itself in the control data.
    h.msg_name = &FCalls->addresses[0];
    h.msg_namelen = sizeof(sockaddr_in);
    h.msg_iov = &FCalls->vectors[0];
    h.msg_iovlen = 1;
    h.msg_control = FCalls->control.data();
    h.msg_controllen = kIcmpControlSize;
    const ssize_t received = ::recvmsg(FHandle, &h, MSG_DONTWAIT | MSG_ERRQUEUE);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) errorCode = LastErrnoCode();
      break;
    }
    slot.size =
        RebuildIcmpDatagram(slot.buffer, static_cast<std::size_t>(received), h, true);
    slot.ageNs =
        FArrivalTimes ? AgeOf(ArrivalStamp(h), FCalls->StampClock()) : std::nullopt;
    // A slot that is not counted is filled again by the next message.
    if (slot.size != 0) ++count;  // else a local error: nothing to judge
  }
  return count;
}

std::size_t IcmpBatchSocket::ReceiveBatch(std::span<IncomingDatagram> slots,
                                          int& errorCode) {
  errorCode = 0;
  const std::size_t n = slots.size();
  PrepareCalls(n);
  const bool datagram = FKind == SocketKind::Datagram;
  // Errors quoting our requests come first on a datagram socket, and the
  // ordinary queue reports them as a failed receive until they are read.
  const std::size_t errors = datagram ? ReceiveErrors(slots, errorCode) : 0;
  // Full slots end the call here, so datagrams in the ordinary queue wait for the next one. An
  // empty slot list also returns here, as 0 equals 0.
  if (errorCode != 0 || errors == n) return errors;

  const std::size_t prefix = datagram ? kRebuiltReplyPrefix : 0;
  for (std::size_t i = errors; i < n; ++i) {
    // The offset is capped at the buffer's size because subspan must not start past the end; a
    // tiny slot then gets empty room.
    const std::span<std::uint8_t> room =
        slots[i].buffer.subspan(std::min(prefix, slots[i].buffer.size()));
    FCalls->vectors[i] = iovec{room.data(), room.size()};
    msghdr& h = FCalls->headers[i].msg_hdr;
    h = msghdr{};
    h.msg_iov = &FCalls->vectors[i];
    h.msg_iovlen = 1;
    // A datagram socket delivers no IP header, so the sender's address has to come from the call;
    // a raw socket's datagram carries it.
    if (datagram) {
      h.msg_name = &FCalls->addresses[i];
      h.msg_namelen = sizeof(sockaddr_in);
    }
    // A datagram socket gets control space whatever was asked for, since RebuildIcmpDatagram is
    // handed the header with its control data.
    if (FDropsReported || FArrivalTimes || datagram) {
      h.msg_control = FCalls->control.data() + i * kIcmpControlSize;
      h.msg_controllen = kIcmpControlSize;
    }
    FCalls->headers[i].msg_len = 0;
  }

  int received;
  // With 8 slots and 3 errors read, this starts at headers[3] and takes at most 5. MSG_DONTWAIT
  // makes it return with what is queued, even if that is fewer.
  do {
    // MSG_TRUNC: the length reported is the datagram's own, even when it
    // was cut to fit the slot (raw sockets only).
    received =
        ::recvmmsg(FHandle, FCalls->headers.data() + errors,
                   static_cast<unsigned>(n - errors), MSG_DONTWAIT | MSG_TRUNC, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return errors;
    // A datagram socket's failed receive reports an error just queued.
    if (datagram) return errors + ReceiveErrors(slots.subspan(errors), errorCode);
    // Only a raw socket gets here, and it has no error messages in its slots, so returning 0 loses
    // nothing.
    errorCode = LastErrnoCode();
    return 0;
  }

  const auto count = errors + static_cast<std::size_t>(received);
  // Read once, after the receive, so the ages of the whole batch are measured to the same moment.
  const std::optional<std::uint64_t> now =
      FArrivalTimes ? FCalls->StampClock() : std::nullopt;
  for (std::size_t i = errors; i < count; ++i) {
    msghdr& h = FCalls->headers[i].msg_hdr;
    slots[i].ageNs = FArrivalTimes ? AgeOf(ArrivalStamp(h), now) : std::nullopt;
    if (datagram) {
      // msg_len covers only the ICMP message; the rebuilt size replaces it. The drop count below
      // is then skipped, as Drops asks a datagram socket directly.
      slots[i].size =
          RebuildIcmpDatagram(slots[i].buffer, FCalls->headers[i].msg_len, h, false);
      continue;
    }
    // May exceed the buffer: 1500 bytes received into a 1024-byte slot give 1500, which tells the
    // reader it was cut.
    slots[i].size = FCalls->headers[i].msg_len;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
          c->cmsg_len >= CMSG_LEN(sizeof(std::uint32_t))) {
        // A running total since the socket opened, so the latest report overwrites the earlier
        // one.
        std::memcpy(&FDrops, CMSG_DATA(c), sizeof FDrops);
      }
    }
  }
  return count;
}

SocketReadiness IcmpBatchSocket::Wait(bool wantWritable, std::uint64_t timeoutNs,
                                      Waker* waker, bool wantReadable) {
  std::array<pollfd, 2> fds{};
  // Without events the socket is still polled for errors (POLLERR), which
  // only a wait for room to send cares about.
  fds[0] = {wantReadable || wantWritable ? FHandle : -1,
            static_cast<short>(wantReadable ? POLLIN : 0), 0};
  if (wantWritable) fds[0].events |= POLLOUT;
  // Without a valid waker only the first entry is polled, and the wait ends by socket, time or
  // signal.
  const bool wakeable = waker != nullptr && waker->Valid();
  if (wakeable) fds[1] = {static_cast<int>(waker->Native()), POLLIN, 0};
  // 2,500,000,000 ns becomes 2 s and 500,000,000 ns; 0 makes ppoll look once without waiting.
  const timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000u),
                         static_cast<long>(timeoutNs % 1'000'000'000u)};
  const int ready = ::ppoll(fds.data(), wakeable ? 2 : 1, &timeout, nullptr);
  SocketReadiness readiness;
  if (ready <= 0) return readiness;  // time is up, or a signal came
  readiness.readable = (fds[0].revents & POLLIN) != 0;
  // poll reports POLLERR unasked, so writable can be true even when wantWritable is false. The
  // send or receive that follows finds out what the error was.
  readiness.writable = (fds[0].revents & (POLLOUT | POLLERR)) != 0;
  // Taken only when it fired. A wake-up left in place would end the next wait at once.
  if (wakeable && (fds[1].revents & POLLIN) != 0) waker->Clear();
  return readiness;
}

}  // namespace batchping
