// Outside bytes (items, file names, option values) as a message shows them:
// nothing in them can drive the terminal, hide itself or run on for pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace batchping {

// Texts up to this many bytes are shown whole.
inline constexpr std::size_t kShownWholeBytes = 64;
// Of a longer text, about this many bytes are shown (cut back to a
// character boundary), then "... (N bytes)".
inline constexpr std::size_t kShownCutBytes = 40;

// Shows a text of `length` bytes that begins with `text` (which holds at
// least the bytes that are shown). Written as \xNN, byte by byte: control
// bytes, the backslash, bytes that are not valid UTF-8, C1 controls, the
// byte-order mark and the invisible or reordering format characters
// (U+200B..U+200F, U+2028..U+202E, U+2060..U+2069), and trailing spaces of
// a text shown whole (tabs are control bytes already). Other UTF-8 text,
// Chinese included, stays as it is.
std::string ShownText(std::string_view text, std::uint64_t length);
inline std::string ShownText(std::string_view text) {
  return ShownText(text, text.size());
}
// A message that quotes outside bytes among its own (a parser's): escaped
// as ShownText escapes, but never cut and with its spaces as they are.
std::string EscapedText(std::string_view text);

}  // namespace batchping
