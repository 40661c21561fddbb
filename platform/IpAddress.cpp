#include "platform/IpAddress.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace batchping {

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
  if (IsV4()) {
    // Written by hand: a sweep's output formats millions of these.
    char text[16];
    char* at = text;
    for (std::size_t i = 0; i < 4; ++i) {
      const unsigned byte = bytes_[i];
      if (i) *at++ = '.';
      if (byte >= 100) *at++ = static_cast<char>('0' + byte / 100);
      if (byte >= 10) *at++ = static_cast<char>('0' + byte / 10 % 10);
      *at++ = static_cast<char>('0' + byte % 10);
    }
    out.append(text, at);
    return;
  }
  char text[64];
  if (inet_ntop(AF_INET6, bytes_.data(), text, sizeof text) == nullptr) return;
  out += text;
}

}  // namespace batchping
