// The address texts this tool accepts: four dot-separated runs of decimal
// digits, each 0..255, leading zeros allowed, nothing else (no spaces, signs
// or letters, no trimming).
#pragma once

#include <cstdint>
#include <string_view>

namespace batchping {

bool IsAddressText(std::string_view text);

// The four octets of an accepted text, the first in bits 0..7 (so the value's
// bytes in memory, least significant first, are the address in network
// order). Raises Error "非法IP" for a text IsAddressText rejects.
std::uint32_t PackOctets(std::string_view text);

}  // namespace batchping
