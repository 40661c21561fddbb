// Feeds arbitrary bytes to the reply decoder. Input: a mode byte, an
// identifier and sequence (little-endian), then the datagram. Bit 6 of the
// mode byte picks the family: clear, an IPv4 datagram as a raw socket
// delivers it; set, an IPv6 one as the socket layer hands it over (a 40-byte
// IPv6 header in front of the ICMPv6 message). The mode's low bits make
// matching datagrams easy to reach: 0 uses the given pair, 1 the pair, the
// source and the data where an echo header would carry them, 2 the pair and
// destination where a quoted request would. With bit 5 set, the datagram's
// first half is also read as a datagram cut to fit a buffer (its true size
// given), which may match as nothing but an echo reply too long to take.
// Unless the mode byte's top bit
// is set, the datagram's checksums are made right first (IPv4: the header's
// and the ICMP message's; IPv6: the ICMPv6 message's over the pseudo-header
// of the header's addresses), so that the judging behind the checksum gate
// is reached as often as the gate itself (a random checksum holds once in
// 65,536 tries). EIdIcmpException is a valid answer to bad input; anything
// else escaping, any read outside the datagram, any broken result and any
// answer taken whose checksum does not hold abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "echo/IcmpClient.h"
#include "echo/ReplyDecoder.h"
#include "platform/Checksum.h"

using namespace batchping;

namespace {

// Reads identifier and sequence at offset at of d, if they are there.
void PairAt(const std::uint8_t* d, std::size_t size, std::size_t at,
            std::uint16_t& identifier, std::uint16_t& sequence) {
  if (at + 4 > size) return;
  identifier = static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
  sequence = static_cast<std::uint16_t>(d[at + 2] | (d[at + 3] << 8));
}

// The address of the family at offset at of d, if it is there.
void AddressAt(const std::uint8_t* d, std::size_t size, std::size_t at, IpFamily family,
               IpAddress& address) {
  if (family == IpFamily::V4) {
    if (at + 4 > size) return;
    address = IpAddress::FromV4({d[at], d[at + 1], d[at + 2], d[at + 3]});
    return;
  }
  if (at + 16 > size) return;
  IpAddress::V6Bytes bytes;
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = d[at + i];
  address = IpAddress::FromV6(bytes);
}

// The length of the IP header the decoder reads (0 if no byte is there).
std::size_t HeaderLength(const std::uint8_t* d, std::size_t size, IpFamily family) {
  if (family == IpFamily::V6) return 40;
  return size > 0 ? (d[0] & 0x0Fu) * 4 : 0;
}

// Whether the ICMP or ICMPv6 message after a header of hl bytes carries a
// right checksum.
bool ChecksumHolds(const std::uint8_t* d, std::size_t size, std::size_t hl,
                   IpFamily family) {
  if (family == IpFamily::V4) return OnesComplementChecksum(d + hl, size - hl) == 0;
  IpAddress source, destination;
  AddressAt(d, size, 8, family, source);
  AddressAt(d, size, 24, family, destination);
  return Icmp6Checksum(source.ToV6(), destination.ToV6(), {d + hl, size - hl}) == 0;
}

// Makes the checksums right where their fields are there: IPv4's header and
// ICMP message, or the ICMPv6 message over the IPv6 header's addresses.
void Seal(std::uint8_t* d, std::size_t size, IpFamily family) {
  const std::size_t hl = HeaderLength(d, size, family);
  if (hl < 20 || hl + 8 > size) return;
  if (family == IpFamily::V4) {
    SealChecksum({d, hl}, 10);
    SealChecksum({d + hl, size - hl}, 2);
    return;
  }
  IpAddress source, destination;
  AddressAt(d, size, 8, family, source);
  AddressAt(d, size, 24, family, destination);
  SealIcmp6Checksum(source.ToV6(), destination.ToV6(), {d + hl, size - hl});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int mode = (data[0] & 0x1F) % 3;
  const IpFamily family = (data[0] & 0x40) != 0 ? IpFamily::V6 : IpFamily::V4;
  std::uint16_t identifier = 0, sequence = 0;
  PairAt(data, size, 1, identifier, sequence);
  // A copy of exactly the datagram's size, so ASan flags any read past it.
  const std::size_t length = size - 5;
  auto* datagram = static_cast<std::uint8_t*>(std::malloc(length == 0 ? 1 : length));
  for (std::size_t i = 0; i < length; ++i) datagram[i] = data[5 + i];
  if ((data[0] & 0x80) == 0) Seal(datagram, length, family);
  const std::size_t hl = HeaderLength(datagram, length, family);
  EchoProbe probe;
  if (family == IpFamily::V6) probe.destination = IpAddress::FromV6({});
  if (mode == 1) {
    PairAt(datagram, length, hl + 4, identifier, sequence);
    AddressAt(datagram, length, family == IpFamily::V4 ? 12 : 8, family,
              probe.destination);
    if (hl + 8 <= length) probe.echoData = {datagram + hl + 8, length - hl - 8};
  }
  if (mode == 2 && hl + 8 < length) {
    const std::size_t quotedHl =
        family == IpFamily::V4 ? (datagram[hl + 8] & 0x0Fu) * 4 : 40;
    PairAt(datagram, length, hl + 8 + quotedHl + 4, identifier, sequence);
    AddressAt(datagram, length, hl + 8 + (family == IpFamily::V4 ? 16 : 24), family,
              probe.destination);
  }
  probe.identifier = identifier;
  probe.sequence = sequence;

  TReplyStatus status;
  try {
    const bool matched =
        DecodeDatagram(std::span<const std::uint8_t>(datagram, length), probe, status);
    if (matched) {
      const bool outcomeKnown = status.Outcome == roEcho ||
                                status.Outcome == roUnreachable ||
                                status.Outcome == roTtlExpired;
      if (!outcomeKnown || status.ReceivedBytes != static_cast<std::int32_t>(length) ||
          status.Sequence != sequence || status.SourceAddress.empty() ||
          !ChecksumHolds(datagram, length, hl, family)) {
        std::abort();
      }
    }
  } catch (const EIdIcmpException&) {
  } catch (const EIdSocketError& e) {
    if (e.LastError() != 10040 || length <= kReplyAreaLimit) std::abort();
  }
  if ((data[0] & 0x20) != 0 && length >= 2) {
    try {
      const std::optional<IcmpDatagram> cut =
          ReadIcmpDatagram({datagram, length / 2}, length, family);
      if (cut) {
        const ProbeMatch match = MatchProbe(*cut, probe);
        if (!cut->cut || cut->size != length ||
            (match != ProbeMatch::None && match != ProbeMatch::TooLong) ||
            (match == ProbeMatch::TooLong && length <= kReplyAreaLimit)) {
          std::abort();
        }
      }
    } catch (const EIdIcmpException&) {
    }
  }
  std::free(datagram);
  return 0;
}
