#include "addresses/AddressText.h"

#include "platform/IdException.h"

namespace batchping {

bool IsAddressText(std::string_view text) {
  int segmentDigits = 0;
  unsigned segmentValue = 0;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      if (segmentDigits == 0) return false;
      segmentDigits = 0;
      segmentValue = 0;
      ++dots;
    } else if (c >= '0' && c <= '9') {
      ++segmentDigits;
      segmentValue = segmentValue * 10 + static_cast<unsigned>(c - '0');
      if (segmentValue > 255) return false;  // checked per digit: never overflows
    } else {
      return false;
    }
  }
  return dots == 3 && segmentDigits > 0;
}

std::uint32_t PackOctets(std::string_view text) {
  if (!IsAddressText(text)) throw Error("非法IP");
  std::uint32_t octets[4] = {0, 0, 0, 0};
  int index = 0;
  for (char c : text) {
    if (c == '.') {
      ++index;
    } else {
      octets[index] = octets[index] * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  return octets[0] | (octets[1] << 8) | (octets[2] << 16) | (octets[3] << 24);
}

}  // namespace batchping
