// Feeds what a datagram ICMP socket may hand over to the rebuilding of raw
// datagrams and then to the reply decoder. Input: a flags byte (bit 0: the
// error queue, bit 1: cut by the kernel, bit 2: with a TTL, bit 3: with an
// extended error), the extended error's origin, type and code, the offender
// and the destination (4 bytes each), then the message as received. The
// control data is well formed, as the kernel writes it; everything in it is
// the input's. Unless bit 4 of the flags is set, the received message gets
// a right ICMP checksum (as the kernel has checked it), so that the judging
// behind the decoder's checksum gate is reached. Any read or write outside
// the buffers, any exception but the decoder's own, any rebuilt size that
// does not fit and any whole rebuilt error whose checksums do not hold
// aborts.
// clang-format off
#include <time.h>  // errqueue.h uses struct timespec without including it
#include <linux/errqueue.h>
// clang-format on
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "echo/IcmpClient.h"
#include "echo/ReplyDecoder.h"
#include "platform/Checksum.h"
#include "platform/IcmpDatagramLinux.h"

using namespace batchping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 12;
  if (size < kHead) return 0;
  const bool errorQueue = (data[0] & 1) != 0;
  const bool cut = (data[0] & 2) != 0;
  const bool withTtl = (data[0] & 4) != 0;
  const bool withError = (data[0] & 8) != 0;
  const std::size_t prefix = errorQueue ? kRebuiltErrorPrefix : kRebuiltReplyPrefix;
  const std::size_t received = size - kHead;

  // The buffer recvmsg would have filled, exactly as large as needed.
  std::vector<std::uint8_t> buffer(prefix + received);
  std::memcpy(buffer.data() + prefix, data + kHead, received);
  if ((data[0] & 16) == 0 && received >= 4) {
    SealChecksum(std::span(buffer).subspan(prefix), 2);
  }

  sockaddr_in name{};
  name.sin_family = AF_INET;
  std::memcpy(&name.sin_addr, data + 8, 4);

  alignas(cmsghdr)
      std::uint8_t control[CMSG_SPACE(sizeof(int)) +
                           CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))] =
          {};
  msghdr msg{};
  msg.msg_name = &name;
  msg.msg_namelen = sizeof name;
  msg.msg_control = control;
  msg.msg_controllen = 0;
  msg.msg_flags = cut ? MSG_TRUNC : 0;
  cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
  if (withTtl) {
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_TTL;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int ttl = data[3];
    std::memcpy(CMSG_DATA(c), &ttl, sizeof ttl);
    msg.msg_controllen += CMSG_SPACE(sizeof(int));
    c = reinterpret_cast<cmsghdr*>(control + msg.msg_controllen);
  }
  if (withError) {
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_RECVERR;
    c->cmsg_len = CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in));
    sock_extended_err error{};
    error.ee_origin = data[1];
    error.ee_type = data[2];
    error.ee_code = data[3];
    std::memcpy(CMSG_DATA(c), &error, sizeof error);
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    std::memcpy(&offender.sin_addr, data + 4, 4);
    std::memcpy(CMSG_DATA(c) + sizeof error, &offender, sizeof offender);
    msg.msg_controllen += CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in));
  }
  if (msg.msg_controllen == 0) msg.msg_control = nullptr;

  const std::size_t rebuilt = RebuildIcmpDatagram(buffer, received, msg, errorQueue);
  if (rebuilt > buffer.size() && !cut) std::abort();
  if (rebuilt == 0 || rebuilt > buffer.size()) return 0;
  // What is rebuilt carries right checksums: the IPv4 header always, the
  // ICMP message of an error too.
  if (OnesComplementChecksum(buffer.data(), kRebuiltReplyPrefix) != 0) std::abort();
  if (errorQueue && OnesComplementChecksum(buffer.data() + kRebuiltReplyPrefix,
                                           rebuilt - kRebuiltReplyPrefix) != 0) {
    std::abort();
  }

  EchoProbe probe;
  IpAddress::V4Bytes destination;
  std::memcpy(destination.data(), data + 8, 4);
  probe.destination = IpAddress::FromV4(destination);
  TReplyStatus status;
  try {
    DecodeDatagram(std::span<const std::uint8_t>(buffer.data(), rebuilt), probe, status);
  } catch (const EIdIcmpException&) {
  } catch (const EIdSocketError&) {
  }
  return 0;
}
