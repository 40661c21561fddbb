// Feeds arbitrary bytes to the reply decoder. Input: a mode byte, an
// identifier and sequence (little-endian), then the datagram. The mode makes
// matching datagrams easy to reach: 0 uses the given pair, 1 the pair, the
// source and the data where an echo header would carry them, 2 the pair and
// destination where a quoted request would. Unless the mode byte's top bit
// is set, the datagram's IPv4 and ICMP checksums are made right first, so
// that the judging behind the checksum gate is reached as often as the
// gate itself (a random checksum holds once in 65,536 tries).
// EIdIcmpException is a valid answer to bad input; anything else escaping,
// any read outside the datagram and any broken result abort.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

void AddressAt(const std::uint8_t* d, std::size_t size, std::size_t at,
               TIdIPv4Bytes& address) {
  if (at + 4 > size) return;
  for (std::size_t i = 0; i < 4; ++i) address[i] = d[at + i];
}

// Makes the checksums of the IPv4 header and of the ICMP message after it
// right, where both are there.
void Seal(std::uint8_t* d, std::size_t size) {
  const std::size_t hl = size > 0 ? (d[0] & 0x0Fu) * 4 : 0;
  if (hl < 20 || hl + 8 > size) return;
  SealChecksum({d, hl}, 10);
  SealChecksum({d + hl, size - hl}, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int mode = data[0] % 3;
  std::uint16_t identifier = 0, sequence = 0;
  PairAt(data, size, 1, identifier, sequence);
  // A copy of exactly the datagram's size, so ASan flags any read past it.
  const std::size_t length = size - 5;
  auto* datagram = static_cast<std::uint8_t*>(std::malloc(length == 0 ? 1 : length));
  for (std::size_t i = 0; i < length; ++i) datagram[i] = data[5 + i];
  if ((data[0] & 0x80) == 0) Seal(datagram, length);
  const std::size_t hl = length > 0 ? (datagram[0] & 0x0Fu) * 4 : 0;
  EchoProbe probe;
  if (mode == 1) {
    PairAt(datagram, length, hl + 4, identifier, sequence);
    AddressAt(datagram, length, 12, probe.destination);
    if (hl + 8 <= length) probe.echoData = {datagram + hl + 8, length - hl - 8};
  }
  if (mode == 2 && hl + 8 < length) {
    const std::size_t quotedHl = (datagram[hl + 8] & 0x0Fu) * 4;
    PairAt(datagram, length, hl + 8 + quotedHl + 4, identifier, sequence);
    AddressAt(datagram, length, hl + 8 + 16, probe.destination);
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
          status.Sequence != sequence || status.SourceAddress.empty()) {
        std::abort();
      }
    }
  } catch (const EIdIcmpException&) {
  } catch (const EIdSocketError& e) {
    if (e.LastError() != 10040 || length <= kReplyAreaLimit) std::abort();
  }
  std::free(datagram);
  return 0;
}
