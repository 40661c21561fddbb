// icmp_peer: a scripted ICMP peer for end-to-end tests. It reads echo
// requests on a raw socket and answers each one as its script says. It has
// its own small wire code on purpose: it shares nothing with the client.
//
//   icmp_peer [--ipv6] [--ttl N] [--deadline-ms N] SCRIPT...
//   icmp_peer [--ipv6] [--ttl N] [--deadline-ms N] [--requests N] --by-address
//             ADDRESS=SCRIPTS... [*=SCRIPTS]
//   icmp_peer [--ipv6] --flood-to ADDRESS --flood-pps N [--deadline-ms N]
//
// With --ipv6 it speaks ICMPv6 on a raw ICMPv6 socket: it answers echo
// requests (type 128) with the ICMPv6 counterparts of the steps below (echo
// reply 129, unreachable 1 code 3, packet too big 2, time exceeded 3,
// parameter problem 4), the other addresses in 2001:db8::/32 (from-other:
// 2001:db8::99, unreach-elsewhere: 2001:db8::7), "ttl" meaning the hop
// limit and "tos" the traffic class. It rebuilds each request's IPv6 header
// (the socket delivers none) to quote it, and sends every answer with an
// IPv6 header of its own, from the address the request went to, its ICMPv6
// checksum computed over that header's addresses. redirect and
// redirect-other are IPv4's only.
//
// One SCRIPT per echo request, in the order the requests arrive; a script is
// a list of steps joined by '+':
//   reply            echo reply (type 0) returning the request unchanged
//   wait:MS          sleep MS milliseconds
//   hold             wait for a line on standard input (or its end): the
//                    test releases the answer once it has seen the request
//                    (the whole peer waits meanwhile; with --by-address only
//                    this request's timeline, each line releasing the one
//                    held longest)
//   wrong-seq        echo reply whose sequence is one more than the request's
//   foreign          echo reply whose identifier is one more than the request's
//   other-data       echo reply whose data differs in one byte
//   from-other       echo reply sent from 203.0.113.99 instead of this host
//   request-back     the request itself (type 8) sent back to its sender
//   oversize         echo reply with the request's header and 1200 data bytes
//   oversize-foreign the same with an identifier one more than the request's
//   reply-stamp:MS   echo reply whose send stamp (bytes 8..11, little-endian)
//                    is MS milliseconds later than the request's
//   reply-bad-sum    echo reply with a wrong ICMP checksum
//   unreach          destination unreachable (3, code 1) quoting the request
//   too-big          packet too big: IPv4's fragmentation needed (3, code 4,
//                    next-hop MTU 576) quoting the request's first 8 bytes;
//                    ICMPv6's (2, MTU 1280) quoting the whole request
//   unreach-bad-sum  the same with a wrong ICMP checksum
//   unreach-full     the same quoting the whole request, data included
//   unreach-other-data  the same with the last byte of the quoted data changed
//   unreach-elsewhere  the same, but the quote names 203.0.113.7 as its
//                    destination
//   unreach-options  (IPv6) the same, its quote showing the request behind
//                    a destination-options header, as a router that added
//                    one would quote it
//   ttl-exceeded     time exceeded (11, code 0) quoting the request
//   redirect         redirect (5, code 1) quoting the request
//   param-problem    parameter problem (12, code 0) quoting the request
//   redirect-other   redirect quoting a UDP datagram of someone else
//   foreign-unreach  destination unreachable quoting a request with another
//                    identifier
//   forge:N          N echo replies with random identifiers and sequences,
//                    the request's data otherwise
//   forge-seq:N      N echo replies with the request's identifier and
//                    random sequences other than the request's, its data
//                    otherwise (what reaches an ICMP datagram socket)
//   from-neighbour   echo reply sent from the address one above the one the
//                    request went to (a host that may be probed as well)
//   none             no answer
//
// Prints "ready" once its socket is open, then "request ID SEQ" for every
// echo request (its identifier and sequence bytes in wire order, as hex);
// with --describe the line goes on with what the request arrived with:
// " from SOURCE ttl N tos N size N" (size: the ICMP message's bytes).
// Exits 0 when every script has run, 3 when --deadline-ms (default 60000,
// a guard against a hang: a busy machine never makes a test's peer wait so
// long) passes first, 2 on bad usage or a socket error.
//
// With --by-address (for peers that own many addresses) every echo request
// is answered by the script of the address it went to, '*' standing for any
// other address (without it, other addresses are not answered). SCRIPTS is
// one script, or several joined by ',' for the first, second, ... request to
// that address, the last one repeating. Each request runs on its own
// timeline: wait:MS delays only its own later steps. Answers leave from the
// address the request went to. Prints only "ready"; exits 0 once
// --requests N requests have come and their scripts have run (without
// --requests: at the deadline), 3 when the deadline passes first.
//
// With --flood-to it answers nothing and instead sends echo replies of
// another program (identifier 0xFFFF, 56 data bytes) to ADDRESS at N per
// second until the deadline, then exits 0.
#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The family spoken: IPv4, or IPv6 with --ipv6. Every request is kept with
// its IP header in front, as an IPv4 raw socket delivers it; for IPv6 the
// header is rebuilt from what the socket reports.
bool g_v6 = false;

std::uint8_t EchoReplyType() { return g_v6 ? 129 : 0; }
std::uint8_t EchoRequestType() { return g_v6 ? 128 : 8; }
std::uint8_t UnreachableType() { return g_v6 ? 1 : 3; }
std::uint8_t UnreachableCode() { return g_v6 ? 3 : 1; }  // address / host unreachable
std::uint8_t TimeExceededType() { return g_v6 ? 3 : 11; }
std::uint8_t ParameterProblemType() { return g_v6 ? 4 : 12; }

// The IP header's length and where its addresses are.
std::size_t HeaderLength(const std::uint8_t* packet) {
  return g_v6 ? 40 : static_cast<std::size_t>(packet[0] & 0x0F) * 4;
}
std::size_t SourceAt() { return g_v6 ? 8 : 12; }
std::size_t DestinationAt() { return g_v6 ? 24 : 16; }

socklen_t Length(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::uint16_t Checksum(const Bytes& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) sum += (b[i] << 8) | b[i + 1];
  if (b.size() % 2 != 0) sum += b.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Sets the ICMP checksum of message (bytes 2..3, network order).
void Seal(Bytes& message) {
  message[2] = message[3] = 0;
  const std::uint16_t sum = Checksum(message);
  message[2] = static_cast<std::uint8_t>(sum >> 8);
  message[3] = static_cast<std::uint8_t>(sum);
}

// Sets the ICMPv6 checksum of message over the pseudo-header of source and
// destination (16 bytes each).
void Seal6(Bytes& message, const std::uint8_t* source, const std::uint8_t* destination) {
  message[2] = message[3] = 0;
  Bytes sum(source, source + 16);
  sum.insert(sum.end(), destination, destination + 16);
  const std::size_t n = message.size();
  const std::uint8_t tail[8] = {static_cast<std::uint8_t>(n >> 24),
                                static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(n),
                                0,
                                0,
                                0,
                                58};
  sum.insert(sum.end(), tail, tail + 8);
  sum.insert(sum.end(), message.begin(), message.end());
  const std::uint16_t value = Checksum(sum);
  message[2] = static_cast<std::uint8_t>(value >> 8);
  message[3] = static_cast<std::uint8_t>(value);
}

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// An ICMP error of type/code quoting the IP header and first `bytes` bytes
// (what follows the header: 8, RFC 792's minimum, by default) of quoted.
Bytes ErrorQuoting(std::uint8_t type, std::uint8_t code, const Bytes& quoted,
                   std::size_t bytes = 8) {
  const std::size_t hl = HeaderLength(quoted.data());
  const std::size_t n = std::min(quoted.size(), hl + bytes);
  Bytes m(8 + n, 0);
  m[0] = type;
  m[1] = code;
  if (type == 5) m[4] = 192, m[5] = 0, m[6] = 2, m[7] = 254;  // gateway
  std::memcpy(m.data() + 8, quoted.data(), n);
  Seal(m);
  return m;
}

// A UDP datagram between two documentation hosts, for an unrelated redirect.
Bytes OtherDatagram() {
  Bytes d(28, 0);
  d[0] = 0x45;
  d[3] = 28;
  d[8] = 64;
  d[9] = 17;  // UDP
  const std::uint8_t source[4] = {192, 0, 2, 1}, dest[4] = {203, 0, 113, 9};
  std::memcpy(&d[12], source, 4);
  std::memcpy(&d[16], dest, 4);
  d[20] = 0x30, d[21] = 0x39, d[22] = 0x00, d[23] = 0x35, d[25] = 8;
  return d;
}

// Sends message as an ICMPv6 datagram from source to `to` through a socket
// that writes its own IPv6 header, its checksum computed for that header
// (and then made wrong when corrupt).
bool SendFrom6(const char* source, const sockaddr_in6& to, Bytes message, int ttl,
               bool corrupt) {
  static const int fd = socket(AF_INET6, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return false;
  Bytes d(40, 0);
  d[0] = 0x60;
  d[4] = static_cast<std::uint8_t>(message.size() >> 8);
  d[5] = static_cast<std::uint8_t>(message.size());
  d[6] = 58;
  d[7] = static_cast<std::uint8_t>(ttl);
  if (inet_pton(AF_INET6, source, &d[8]) != 1) return false;
  std::memcpy(&d[24], &to.sin6_addr, 16);
  Seal6(message, &d[8], &d[24]);
  if (corrupt) message[3] ^= 1;
  d.insert(d.end(), message.begin(), message.end());
  sockaddr_in6 address = to;
  address.sin6_port = 0;
  const ssize_t sent =
      sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address);
  return sent == static_cast<ssize_t>(d.size());
}

// Sends message as an ICMP datagram from source to `to` through a socket
// that writes its own IP header.
bool SendFrom(const char* source, const sockaddr_storage& storage, const Bytes& message,
              int ttl) {
  static const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
  if (fd < 0) return false;
  const auto& to = reinterpret_cast<const sockaddr_in&>(storage);
  Bytes d(20, 0);
  d[0] = 0x45;
  d[8] = static_cast<std::uint8_t>(ttl);
  d[9] = 1;
  inet_pton(AF_INET, source, &d[12]);
  std::memcpy(&d[16], &to.sin_addr, 4);
  d.insert(d.end(), message.begin(), message.end());
  d[2] = static_cast<std::uint8_t>(d.size() >> 8);
  d[3] = static_cast<std::uint8_t>(d.size());
  const ssize_t sent = sendto(fd, d.data(), d.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(d.size());
}

// The address at (4 bytes, or 16 with --ipv6) as text, plus add on the last
// byte.
std::string AddressText(const std::uint8_t* at, int add = 0) {
  if (g_v6) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, at, 16);
    bytes[15] = static_cast<std::uint8_t>(bytes[15] + add);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", at[0], at[1], at[2],
                static_cast<unsigned>((at[3] + add) & 0xFF));
  return text;
}

// Sends message to `to`, from source when it is not empty (else the
// kernel picks the source; IPv6 answers always name theirs), with a wrong
// checksum when corrupt.
bool SendAnswer(int fd, const sockaddr_storage& to, const std::string& source,
                Bytes message, int ttl, bool corrupt = false) {
  if (g_v6) {
    if (SendFrom6(source.c_str(), reinterpret_cast<const sockaddr_in6&>(to), message, ttl,
                  corrupt)) {
      return true;
    }
    std::perror(("icmp_peer: send from " + source).c_str());
    return false;
  }
  if (corrupt) message[3] ^= 1;
  if (!source.empty()) {
    if (SendFrom(source.c_str(), to, message, ttl)) return true;
    std::perror(("icmp_peer: send from " + source).c_str());
    return false;
  }
  const ssize_t sent = sendto(fd, message.data(), message.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), Length(to));
  if (sent != static_cast<ssize_t>(message.size())) {
    std::perror("icmp_peer: sendto");
    return false;
  }
  return true;
}

// Reads standard input up to the end of its next line; false at its end.
bool ReadInputLine() {
  for (char c = 0; c != '\n';) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
  }
  return true;
}

// Runs one step for the request in packet. source: where answers come
// from (empty: the kernel's choice).
bool Step(int fd, const sockaddr_storage& to, const std::string& step,
          const Bytes& packet, int ttl, std::string source = {}) {
  const std::size_t hl = HeaderLength(packet.data());
  const Bytes request(packet.begin() + static_cast<long>(hl), packet.end());
  if (g_v6 && source.empty()) source = AddressText(&packet[DestinationAt()]);
  Bytes message;
  bool corrupt = false;
  if (step == "none") return true;
  const bool forgeAll = step.rfind("forge:", 0) == 0;
  if (forgeAll || step.rfind("forge-seq:", 0) == 0) {
    message = request;
    message[0] = EchoReplyType();
    for (long n = std::atol(step.c_str() + step.find(':') + 1); n > 0; --n) {
      const long r = random();
      if (forgeAll) {
        message[4] = static_cast<std::uint8_t>(r);
        message[5] = static_cast<std::uint8_t>(r >> 8);
      }
      message[6] = static_cast<std::uint8_t>(r >> 16);
      message[7] = static_cast<std::uint8_t>(r >> 24);
      if (!forgeAll && message[6] == request[6] && message[7] == request[7]) ++message[6];
      Seal(message);
      if (!SendAnswer(fd, to, source, message, ttl)) return false;
    }
    return true;
  }
  if (step.rfind("wait:", 0) == 0) {
    SleepMs(std::atol(step.c_str() + 5));
    return true;
  } else if (step == "hold") {
    ReadInputLine();
    return true;
  } else if (step == "reply" || step == "wrong-seq" || step == "foreign" ||
             step == "other-data" || step == "from-other" || step == "from-neighbour" ||
             step == "reply-bad-sum" || step.rfind("reply-stamp:", 0) == 0) {
    message = request;
    message[0] = EchoReplyType();
    // The fields are little-endian on the wire; +1 on the low byte changes them.
    if (step == "wrong-seq") ++message[6];
    if (step == "foreign") ++message[4];
    if (step == "other-data") message.back() ^= 0x20;
    if (step.rfind("reply-stamp:", 0) == 0 && message.size() >= 12) {
      std::uint32_t stamp = 0;
      for (int i = 3; i >= 0; --i)
        stamp = stamp << 8 | message[8 + static_cast<std::size_t>(i)];
      stamp += static_cast<std::uint32_t>(std::atol(step.c_str() + 12));
      for (std::size_t i = 0; i < 4; ++i)
        message[8 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    }
    Seal(message);
    corrupt = step == "reply-bad-sum";
    if (step == "from-other") {
      return SendAnswer(fd, to, g_v6 ? "2001:db8::99" : "203.0.113.99", message, ttl);
    }
    if (step == "from-neighbour") {
      return SendAnswer(fd, to, AddressText(&packet[DestinationAt()], 1), message, ttl);
    }
  } else if (step == "request-back") {
    message = request;
  } else if (step == "oversize" || step == "oversize-foreign") {
    message = Bytes(request.begin(), request.begin() + 8);
    message.resize(8 + 1200, 0x45);
    message[0] = EchoReplyType();
    if (step == "oversize-foreign") ++message[4];
    Seal(message);
  } else if (step == "unreach-elsewhere") {
    Bytes elsewhere = packet;
    inet_pton(g_v6 ? AF_INET6 : AF_INET, g_v6 ? "2001:db8::7" : "203.0.113.7",
              &elsewhere[DestinationAt()]);
    message = ErrorQuoting(UnreachableType(), UnreachableCode(), elsewhere);
  } else if (step == "unreach-options") {
    if (!g_v6) {
      std::fprintf(stderr, "icmp_peer: %s is IPv6's only\n", step.c_str());
      return false;
    }
    // Next header 60, then 8 bytes of options (PadN) leading to the request.
    Bytes quoted = packet;
    const std::uint8_t options[8] = {quoted[6], 0, 1, 4, 0, 0, 0, 0};
    quoted.insert(quoted.begin() + 40, options, options + 8);
    quoted[6] = 60;
    const std::size_t length = quoted.size() - 40;
    quoted[4] = static_cast<std::uint8_t>(length >> 8);
    quoted[5] = static_cast<std::uint8_t>(length);
    message = ErrorQuoting(UnreachableType(), UnreachableCode(), quoted, 16);
  } else if (step == "param-problem") {
    message = ErrorQuoting(ParameterProblemType(), 0, packet);
  } else if (step == "unreach") {
    message = ErrorQuoting(UnreachableType(), UnreachableCode(), packet);
  } else if (step == "unreach-bad-sum") {
    message = ErrorQuoting(UnreachableType(), UnreachableCode(), packet);
    corrupt = true;
  } else if (step == "unreach-full" || step == "unreach-other-data") {
    Bytes quoted = packet;
    if (step == "unreach-other-data") quoted.back() ^= 0x20;
    message = ErrorQuoting(UnreachableType(), UnreachableCode(), quoted, quoted.size());
  } else if (step == "too-big") {
    if (g_v6) {
      message = ErrorQuoting(2, 0, packet, packet.size());
      message[6] = 1280 >> 8, message[7] = 1280 & 0xFF;
    } else {
      message = ErrorQuoting(3, 4, packet);
      message[6] = 576 >> 8, message[7] = 576 & 0xFF;
    }
    Seal(message);
  } else if (step == "ttl-exceeded") {
    message = ErrorQuoting(TimeExceededType(), 0, packet);
  } else if (g_v6 && (step == "redirect" || step == "redirect-other")) {
    std::fprintf(stderr, "icmp_peer: %s is IPv4's only\n", step.c_str());
    return false;
  } else if (step == "redirect") {
    message = ErrorQuoting(5, 1, packet);
  } else if (step == "redirect-other") {
    message = ErrorQuoting(5, 1, OtherDatagram());
  } else if (step == "foreign-unreach") {
    Bytes other = packet;
    ++other[hl + 4];
    message = ErrorQuoting(3, 1, other);
  } else {
    std::fprintf(stderr, "icmp_peer: unknown step %s\n", step.c_str());
    return false;
  }
  return SendAnswer(fd, to, source, message, ttl, corrupt);
}

bool RunScript(int fd, const sockaddr_storage& to, const std::string& script,
               const Bytes& packet, int ttl) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = script.find('+', begin);
    if (!Step(fd, to, script.substr(begin, end - begin), packet, ttl)) return false;
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// Echo replies of another program to `to` at pps per second until deadline.
int Flood(int fd, const sockaddr_storage& to, long pps, long long deadline) {
  Bytes reply{EchoReplyType(), 0, 0, 0, 0xFF, 0xFF, 0, 0};
  reply.resize(8 + 56, 0x61);
  const long long start = NowMs();
  long long sent = 0;
  while (NowMs() < deadline) {
    const long long due = (NowMs() - start) * pps / 1000;
    for (; sent < due; ++sent) {
      reply[6] = static_cast<std::uint8_t>(sent);
      reply[7] = static_cast<std::uint8_t>(sent >> 8);
      Seal(reply);
      sendto(fd, reply.data(), reply.size(), MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&to), Length(to));
    }
    SleepMs(1);
  }
  std::printf("flooded %lld\n", sent);
  return 0;
}

// Reads the next datagram; true when it is an echo request, then in packet
// with its IP header in front (for IPv6 rebuilt: version and traffic class,
// payload length, next header 58, hop limit, source, the address it came
// to) and its sender in from.
bool ReceiveRequest(int fd, Bytes& packet, sockaddr_storage& from) {
  std::uint8_t buffer[2048];
  iovec io{buffer, sizeof buffer};
  alignas(cmsghdr) std::uint8_t control[256];
  msghdr msg{};
  from = {};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(fd, &msg, 0);
  if (n <= 0) return false;
  const auto size = static_cast<std::size_t>(n);
  if (!g_v6) {
    const std::size_t hl = size >= 20 ? HeaderLength(buffer) : 0;
    if (hl < 20 || size < hl + 8 || buffer[hl] != EchoRequestType()) return false;
    packet.assign(buffer, buffer + n);
    return true;
  }
  if (size < 8 || buffer[0] != EchoRequestType() || from.ss_family != AF_INET6)
    return false;
  int hopLimit = 0, trafficClass = 0;
  in6_addr to{};
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IPV6) continue;
    if (c->cmsg_type == IPV6_HOPLIMIT)
      std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
    if (c->cmsg_type == IPV6_TCLASS) {
      std::memcpy(&trafficClass, CMSG_DATA(c), sizeof trafficClass);
    }
    if (c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      to = info.ipi6_addr;
    }
  }
  packet.assign(40, 0);
  packet[0] = static_cast<std::uint8_t>(0x60 | (trafficClass >> 4));
  packet[1] = static_cast<std::uint8_t>(trafficClass << 4);
  packet[4] = static_cast<std::uint8_t>(size >> 8);
  packet[5] = static_cast<std::uint8_t>(size);
  packet[6] = 58;
  packet[7] = static_cast<std::uint8_t>(hopLimit);
  std::memcpy(&packet[8], &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, 16);
  std::memcpy(&packet[24], &to, 16);
  packet.insert(packet.end(), buffer, buffer + n);
  return true;
}

// One request's script under way in --by-address mode.
struct Timeline {
  long long due;  // when its next step runs
  Bytes packet;
  sockaddr_storage from;
  std::string rest;    // steps still to run
  bool held = false;   // at a hold step, until a line of input releases it
};

bool g_inputOpen = true;  // standard input has not ended: holds wait for it

// Runs the timeline's steps up to its next wait (which sets a new due
// time) or its end (rest left empty).
bool Advance(int fd, Timeline& t, int ttl) {
  const std::string source = AddressText(&t.packet[DestinationAt()]);
  while (!t.rest.empty()) {
    const std::size_t end = t.rest.find('+');
    const std::string step = t.rest.substr(0, end);
    t.rest = end == std::string::npos ? "" : t.rest.substr(end + 1);
    if (step.rfind("wait:", 0) == 0) {
      t.due = NowMs() + std::atol(step.c_str() + 5);
      return true;
    }
    if (step == "hold") {
      t.held = g_inputOpen;
      if (t.held) return true;
      continue;
    }
    if (!Step(fd, t.from, step, t.packet, ttl, source)) return false;
  }
  return true;
}

// The script for the count-th request (from 0) to an address: the
// count-th of its ','-joined scripts, the last one repeating.
std::string NthScript(const std::string& scripts, long count) {
  std::size_t begin = 0;
  for (long i = 0; i < count; ++i) {
    const std::size_t comma = scripts.find(',', begin);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return scripts.substr(begin, scripts.find(',', begin) - begin);
}

int ByAddress(int fd, const std::vector<std::string>& pairs, long requests, int ttl,
              long long deadline) {
  std::vector<std::pair<std::string, std::string>> scripts;  // address, scripts
  for (const std::string& p : pairs) {
    const std::size_t eq = p.find('=');
    if (eq == std::string::npos) return 2;
    scripts.emplace_back(p.substr(0, eq), p.substr(eq + 1));
  }
  std::vector<std::pair<std::string, long>> seen;  // requests per address
  std::vector<Timeline> timelines;
  long arrived = 0;
  for (;;) {
    const long long now = NowMs();
    if (requests >= 0 && arrived >= requests && timelines.empty()) return 0;
    if (now >= deadline) return requests >= 0 ? 3 : 0;
    long long wake = deadline;
    bool held = false;
    for (const Timeline& t : timelines) {
      held = held || t.held;
      if (!t.held) wake = std::min(wake, t.due);
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {held ? STDIN_FILENO : -1, POLLIN, 0}};
    Bytes packet;
    sockaddr_storage from;
    const int ready = poll(p, 2, static_cast<int>(std::max(0LL, wake - now)));
    if (ready > 0 && p[1].revents != 0) {
      // A line releases the timeline held longest, the input's end all.
      g_inputOpen = ReadInputLine();
      for (Timeline& t : timelines) {
        if (!t.held) continue;
        t.held = false;
        t.due = NowMs();
        if (g_inputOpen) break;
      }
    }
    if (ready > 0 && p[0].revents != 0 && ReceiveRequest(fd, packet, from)) {
      ++arrived;
      const std::string to = AddressText(&packet[DestinationAt()]);
      const std::string* chosen = nullptr;
      for (const auto& [address, script] : scripts) {
        if (address == to || (address == "*" && chosen == nullptr)) chosen = &script;
      }
      auto count = std::find_if(seen.begin(), seen.end(),
                                [&](const auto& s) { return s.first == to; });
      if (count == seen.end()) count = seen.insert(seen.end(), {to, 0});
      if (chosen != nullptr) {
        timelines.push_back({NowMs(), packet, from, NthScript(*chosen, count->second)});
      }
      ++count->second;
    }
    for (std::size_t i = 0; i < timelines.size();) {
      if (timelines[i].held || timelines[i].due > NowMs()) {
        ++i;
        continue;
      }
      if (!Advance(fd, timelines[i], ttl)) return 2;
      if (timelines[i].rest.empty()) {
        timelines.erase(timelines.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int ttl = 64;
  long long deadlineMs = 60000;
  std::vector<std::string> scripts;
  const char* floodTo = nullptr;
  long floodPps = 0;
  bool byAddress = false;
  long requests = -1;
  bool describe = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--flood-to" && i + 1 < argc) {
      floodTo = argv[++i];
    } else if (a == "--flood-pps" && i + 1 < argc) {
      floodPps = std::atol(argv[++i]);
    } else if (a == "--ttl" && i + 1 < argc) {
      ttl = std::atoi(argv[++i]);
    } else if (a == "--deadline-ms" && i + 1 < argc) {
      deadlineMs = std::atoll(argv[++i]);
    } else if (a == "--describe") {
      describe = true;
    } else if (a == "--ipv6") {
      g_v6 = true;
    } else if (a == "--by-address") {
      byAddress = true;
    } else if (a == "--requests" && i + 1 < argc) {
      requests = std::atol(argv[++i]);
    } else {
      scripts.push_back(a);
    }
  }
  if (scripts.empty() == (floodTo == nullptr) || (floodTo != nullptr && floodPps <= 0)) {
    std::fprintf(
        stderr,
        "usage: icmp_peer [--ipv6] [--ttl N] [--deadline-ms N] SCRIPT...\n"
        "       icmp_peer [--ipv6] [--ttl N] [--deadline-ms N] [--requests N] "
        "--by-address\n"
        "                 ADDRESS=SCRIPTS... [*=SCRIPTS]\n"
        "       icmp_peer [--ipv6] --flood-to ADDRESS --flood-pps N [--deadline-ms N]\n");
    return 2;
  }

  const int fd = g_v6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)
                      : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  bool ready = fd >= 0;
  if (ready && g_v6) {
    // Echo requests only; each with its hop limit, traffic class and the
    // address it came to.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(128, &filter);
    const int on = 1;
    ready = setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 &&
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0 &&
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0 &&
            setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on) == 0 &&
            setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0;
  } else if (ready) {
    ready = setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0;
  }
  if (!ready) {
    std::perror("icmp_peer: socket");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  const long long deadline = NowMs() + deadlineMs;
  if (floodTo != nullptr) {
    sockaddr_storage to{};
    to.ss_family = g_v6 ? AF_INET6 : AF_INET;
    void* address =
        g_v6 ? static_cast<void*>(&reinterpret_cast<sockaddr_in6&>(to).sin6_addr)
             : static_cast<void*>(&reinterpret_cast<sockaddr_in&>(to).sin_addr);
    if (inet_pton(to.ss_family, floodTo, address) != 1) return 2;
    return Flood(fd, to, floodPps, deadline);
  }
  srandom(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(NowMs()));
  if (byAddress) return ByAddress(fd, scripts, requests, ttl, deadline);
  std::size_t next = 0;
  while (next < scripts.size()) {
    const long long left = deadline - NowMs();
    if (left <= 0) return 3;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    Bytes packet;
    sockaddr_storage from;
    if (!ReceiveRequest(fd, packet, from)) continue;
    const std::size_t hl = HeaderLength(packet.data());
    std::printf("request %02x%02x %02x%02x", packet[hl + 4], packet[hl + 5],
                packet[hl + 6], packet[hl + 7]);
    if (describe) {
      const unsigned ttlSeen = g_v6 ? packet[7] : packet[8];
      const unsigned tos = g_v6 ? ((packet[0] & 0x0Fu) << 4 | packet[1] >> 4) : packet[1];
      std::printf(" from %s ttl %u tos %u size %zu",
                  AddressText(&packet[SourceAt()], 0).c_str(), ttlSeen, tos,
                  packet.size() - hl);
    }
    std::printf("\n");
    std::fflush(stdout);
    if (!RunScript(fd, from, scripts[next++], packet, ttl)) return 2;
  }
  close(fd);
  return 0;
}
