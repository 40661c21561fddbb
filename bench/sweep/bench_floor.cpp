// The kernel's floor for sending echo requests: a bare loop that builds the
// requests of a block and hands them to sendmmsg 64 at a time over one raw
// socket, reading nothing. Run once, and twice side by side, beside the
// sweep (bench_threads.sh) to tell what the sweep itself costs.
//
//   bench_floor FIRST COUNT      e.g. bench_floor 127.16.0.1 1048574
//
// Prints "COUNT requests in S s: R/s". Only loopback and the ranges kept for
// documentation and benchmarks are taken as FIRST..FIRST+COUNT-1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kBatch = 64;
constexpr std::size_t kRequestSize = 52;  // 8 bytes of header, 44 of data

bool Allowed(std::uint32_t first, std::uint32_t last) {
  const struct {
    std::uint32_t network;
    int bits;
  } ranges[] = {{0x7F000000, 8},  {0xC6120000, 15}, {0xC0000200, 24},
                {0xC6336400, 24}, {0xCB007100, 24}};
  for (const auto& r : ranges) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.bits);
    if ((first & mask) == r.network && (last & mask) == r.network) return true;
  }
  return false;
}

std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += bytes[i] << 8 | bytes[i + 1];
  if (size % 2 != 0) sum += bytes[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

int main(int argc, char** argv) {
  in_addr start{};
  if (argc != 3 || inet_pton(AF_INET, argv[1], &start) != 1) {
    std::fprintf(stderr, "usage: bench_floor FIRST COUNT\n");
    return 2;
  }
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  const std::uint32_t first = ntohl(start.s_addr);
  if (count == 0 || count > (1ul << 24) || !Allowed(first, first + count - 1)) {
    std::fprintf(stderr, "bench_floor: only loopback and the test ranges, 1 to 2^24\n");
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) {
    std::perror("bench_floor: socket");
    return 1;
  }
  const int buffer = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer);
  const int pmtu = IP_PMTUDISC_DO;  // as the sweep: no IP identification drawn
  ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);

  std::vector<std::uint8_t> requests(kBatch * kRequestSize);
  std::vector<sockaddr_in> to(kBatch);
  std::vector<iovec> vectors(kBatch);
  std::vector<mmsghdr> headers(kBatch);
  const auto began = std::chrono::steady_clock::now();
  unsigned long sent = 0;
  while (sent < count) {
    const unsigned n = static_cast<unsigned>(std::min<unsigned long>(kBatch, count - sent));
    for (unsigned i = 0; i < n; ++i) {
      std::uint8_t* r = requests.data() + i * kRequestSize;
      std::memset(r, 0, kRequestSize);
      r[0] = 8;
      const std::uint32_t seq = static_cast<std::uint32_t>(sent + i);
      r[4] = 0x12;
      r[5] = 0x34;
      r[6] = static_cast<std::uint8_t>(seq >> 8);
      r[7] = static_cast<std::uint8_t>(seq);
      const std::uint16_t sum = Checksum(r, kRequestSize);
      r[2] = static_cast<std::uint8_t>(sum >> 8);
      r[3] = static_cast<std::uint8_t>(sum);
      to[i] = sockaddr_in{};
      to[i].sin_family = AF_INET;
      to[i].sin_addr.s_addr = htonl(static_cast<std::uint32_t>(first + sent + i));
      vectors[i] = iovec{r, kRequestSize};
      headers[i] = mmsghdr{};
      headers[i].msg_hdr.msg_name = &to[i];
      headers[i].msg_hdr.msg_namelen = sizeof to[i];
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int done = ::sendmmsg(fd, headers.data(), n, 0);
    if (done < 0) {
      if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
      std::perror("bench_floor: sendmmsg");
      return 1;
    }
    sent += static_cast<unsigned>(done);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lu requests in %.3f s: %.0f/s\n", sent, seconds, sent / seconds);
  return 0;
}
