#include "platform/IpAddress.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace batchping {

namespace {

// The digits of a byte ("0" to "255") and how many there are.
struct ByteText {
  char digits[4];
  std::uint8_t length;
};

constexpr std::array<ByteText, 256> kByteTexts = [] {
  std::array<ByteText, 256> texts{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    ByteText& text = texts[byte];
    if (byte >= 100) text.digits[text.length++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) text.digits[text.length++] = static_cast<char>('0' + byte / 10 % 10);
    text.digits[text.length++] = static_cast<char>('0' + byte % 10);
  }
  return texts;
}();

}  // namespace

std::optional<IpAddress> IpAddress::ParseV4(std::string_view text) {
  V4Bytes bytes{};
  std::size_t part = 0;
  int digits = 0;
  unsigned value = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || part == 3) return std::nullopt;
      bytes[part++] = static_cast<std::uint8_t>(value);
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;  // checked per digit: never overflows
    } else {
      return std::nullopt;
    }
  }
  if (part != 3 || digits == 0) return std::nullopt;
  bytes[3] = static_cast<std::uint8_t>(value);
  return FromV4(bytes);
}

std::optional<IpAddress> IpAddress::ParseV6(std::string_view text) {
  // The longest IPv6 text is 45 characters; inet_pton needs a terminated copy.
  char copy[64];
  if (text.empty() || text.size() >= sizeof copy) return std::nullopt;
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  V6Bytes bytes{};
  if (inet_pton(AF_INET6, copy, bytes.data()) != 1) return std::nullopt;
  return FromV6(bytes);
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ParseV6(text);
  return ParseV4(text);
}

std::string IpAddress::ToString() const {
  std::string text;
  AppendTo(text);
  return text;
}

void IpAddress::AppendTo(std::string& out) const {
  char text[kTextRoom];
  out.append(text, Write(text));
}

char* IpAddress::Write(char* out) const {
  if (IsV4()) {
    // Written by hand from a table of the bytes' digits: a sweep's output
    // formats millions of these. Each byte's four table bytes are copied
    // whole, the dot overwriting what lies past its digits.
    for (std::size_t i = 0; i < 4; ++i) {
      const ByteText& byte = kByteTexts[bytes_[i]];
      std::memcpy(out, byte.digits, 4);
      out += byte.length;
      *out++ = '.';
    }
    return out - 1;
  }
  if (inet_ntop(AF_INET6, bytes_.data(), out, kTextRoom) == nullptr) return out;
  return out + std::strlen(out);
}

}  // namespace batchping
