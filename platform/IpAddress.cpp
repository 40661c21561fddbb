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
  return WriteV6(out);
}

#ifdef _WIN32
char* IpAddress::WriteV6(char* out) const {
  // Windows' own forms differ from the C library's on Linux (it writes
  // "::ffff:0:a.b.c.d" with a dotted quad too): left to the system.
  if (inet_ntop(AF_INET6, bytes_.data(), out, kTextRoom) == nullptr) return out;
  return out + std::strlen(out);
}
#else
char* IpAddress::WriteV6(char* out) const {
  // As glibc's inet_ntop writes it (RFC 5952), by hand: its sprintf per
  // group cost an IPv6 sweep's output most of its time. The longest run of
  // two or more zero groups (the first of equal ones) is "::"; an
  // IPv4-mapped address, or one of six zero groups and two more, ends in a
  // dotted quad.
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes_[2 * i]} << 8) | bytes_[2 * i + 1];
  std::size_t bestAt = 8, bestLength = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestAt = i;
      bestLength = end - i;
    }
    i = end;
  }
  if (bestLength < 2) bestAt = 8, bestLength = 0;
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i >= bestAt && i < bestAt + bestLength) {
      if (i == bestAt) *out++ = ':';
      continue;
    }
    if (i != 0) *out++ = ':';
    if (i == 6 && bestAt == 0 && (bestLength == 6 || (bestLength == 5 && groups[5] == 0xffff))) {
      return FromV4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]}).Write(out);
    }
    const unsigned group = groups[i];
    if (group >= 0x1000) *out++ = kHex[group >> 12];
    if (group >= 0x100) *out++ = kHex[(group >> 8) & 15];
    if (group >= 0x10) *out++ = kHex[(group >> 4) & 15];
    *out++ = kHex[group & 15];
  }
  if (bestLength > 0 && bestAt + bestLength == 8) *out++ = ':';
  return out;
}
#endif

}  // namespace batchping
