#include "addresses/ShownText.h"

#include <algorithm>

namespace batchping {

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// The length of the valid UTF-8 sequence at text[i] (2..4) and its code
// point, or 0 when the bytes there are not one (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t size = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + size > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  codePoint = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  return size;
}

// Characters that print as nothing or reorder what follows.
bool Invisible(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xFEFF || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069);
}

std::string Escaped(std::string_view text, bool markTrailingSpaces) {
  std::size_t trailing = text.size();
  if (markTrailingSpaces) {
    while (trailing > 0 && (text[trailing - 1] == ' ' || text[trailing - 1] == '\t'))
      --trailing;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == '\\' || i >= trailing) {
        AppendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t size = Utf8Sequence(text, i, codePoint);
    if (size == 0) {
      AppendEscaped(out, c);
      ++i;
      continue;
    }
    for (std::size_t k = 0; k < size; ++k) {
      if (Invisible(codePoint)) {
        AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
      } else {
        out += text[i + k];
      }
    }
    i += size;
  }
  return out;
}

}  // namespace

std::string EscapedText(std::string_view text) { return Escaped(text, false); }

std::string ShownText(std::string_view text, std::uint64_t length) {
  if (length <= kShownWholeBytes) return Escaped(text.substr(0, length), true);
  // Cut before a character that would be split, looking back at most three
  // continuation bytes (beyond that the bytes are no UTF-8 anyway).
  std::size_t cut = std::min(kShownCutBytes, text.size());
  for (int back = 0; back < 3 && cut > 0 && cut < text.size() &&
                     (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return Escaped(text.substr(0, cut), false) + "... (" + std::to_string(length) +
         " bytes)";
}

}  // namespace batchping
