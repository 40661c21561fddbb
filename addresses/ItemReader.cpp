/*
 * Turns bytes arriving in arbitrary pieces into numbered UTF-8 lines, and lines into items. Feed
 * holds back the first bytes until Decide has settled the encoding; UTF-8 then goes straight to
 * Split, and UTF-16 passes through Decode first. TakePart gathers a line across pieces and
 * HandLine delivers it and resets the line state. Finish must follow the last Feed, or a short
 * text, an unfinished unit or a last line without LF would stay undelivered.
 */
#include "addresses/ItemReader.h"

#include <algorithm>
#include <cstring>

namespace batchping {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The length of the separator at text[i], 0 when none starts there.
std::size_t SeparatorAt(std::string_view text, std::size_t i) {
  if (IsSpaceByte(text[i])) return 1;
  // Near the end substr gives fewer than three bytes, which simply compare unequal.
  if (text.substr(i, 3) == "\xE3\x80\x80") return 3;  // U+3000
  return 0;
}

// Writes one to four bytes by the size of c, six bits in each continuation byte: U+4E2D becomes E4
// B8 AD.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

ItemLineReader::ItemLineReader(std::size_t headBytes, ItemLineHandler onLine)
    : headBytes_(headBytes), onLine_(std::move(onLine)) {
  // Capped because kWholeLines would otherwise ask for the largest possible size; head_ still
  // grows as needed.
  head_.reserve(std::min<std::size_t>(headBytes, 4096));
}

void ItemLineReader::Feed(std::string_view bytes) {
  if (encoding_ == Encoding::Undecided) {
    start_.append(bytes);
    // The longest mark has three bytes, and it may arrive split over several calls. Shorter texts
    // wait here until Finish calls Decide.
    if (start_.size() < 3) return;
    Decide();
    return;
  }
  if (encoding_ == Encoding::Utf8) {
    Split(bytes);
  } else {
    Decode(bytes);
  }
}

// The byte-order mark, if any, is dropped; what follows it is read in the
// encoding it names.
void ItemLineReader::Decide() {
  std::string_view bytes = start_;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding_ = Encoding::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding_ = Encoding::Utf16Le;
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding_ = Encoding::Utf16Be;
    bytes.remove_prefix(2);
  } else {
    encoding_ = Encoding::Utf8;
  }
  // A copy, since bytes points into start_, which is cleared next. Feed now finds the encoding
  // decided and does not come back here.
  const std::string first = std::string(bytes);
  start_.clear();
  start_.shrink_to_fit();
  Feed(first);
}

void ItemLineReader::Decode(std::string_view bytes) {
  decoded_.clear();
  std::size_t i = 0;
  // Completes the unit whose first byte ended the previous piece. An empty piece must leave that
  // byte waiting.
  if (oddByte_ >= 0 && !bytes.empty()) {
    const auto first = static_cast<unsigned char>(oddByte_);
    const auto second = static_cast<unsigned char>(bytes[0]);
    oddByte_ = -1;
    i = 1;
    DecodeUnit(encoding_ == Encoding::Utf16Le ? static_cast<std::uint16_t>(first | second << 8)
                                              : static_cast<std::uint16_t>(first << 8 | second));
  }
  for (; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    DecodeUnit(encoding_ == Encoding::Utf16Le ? static_cast<std::uint16_t>(a | b << 8)
                                              : static_cast<std::uint16_t>(a << 8 | b));
  }
  if (i < bytes.size()) oddByte_ = static_cast<unsigned char>(bytes[i]);
  Split(decoded_);
}

// A surrogate without its partner becomes U+FFFD.
void ItemLineReader::DecodeUnit(std::uint16_t unit) {
  if (highSurrogate_ != 0) {
    const std::uint16_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      AppendUtf8(decoded_, 0x10000 + ((char32_t{high} - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    // The pending half is replaced, but the current unit is still unhandled and goes on to the
    // tests below; it may itself start a new pair.
    AppendUtf8(decoded_, kReplacement);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    AppendUtf8(decoded_, kReplacement);
  } else {
    AppendUtf8(decoded_, unit);
  }
}

// Works on decoded text, so a 0x0A byte inside a UTF-16 unit is not mistaken for a line end. A
// rest without LF stays in the line state for the next piece.
void ItemLineReader::Split(std::string_view utf8) {
  while (!utf8.empty()) {
    const char* const lf = static_cast<const char*>(std::memchr(utf8.data(), '\n', utf8.size()));
    if (!lf) {
      TakePart(utf8);
      return;
    }
    const auto end = static_cast<std::size_t>(lf - utf8.data());
    TakePart(utf8.substr(0, end));
    HandLine();
    utf8.remove_prefix(end + 1);
  }
}

void ItemLineReader::TakePart(std::string_view part) {
  if (part.empty()) return;
  // Fills head_ up to headBytes_ and ignores the rest, while length_ below counts everything. That
  // difference is how ForEachLineItem recognises a line cut short.
  head_.append(part.substr(0, headBytes_ - std::min(headBytes_, head_.size())));
  // Up to two bytes other than space and tab are counted: a single one may
  // be the CR that is dropped.
  for (std::size_t i = 0; i < part.size() && nonBlank_ < 2; ++i) {
    if (part[i] != ' ' && part[i] != '\t') ++nonBlank_;
  }
  length_ += part.size();
  last_ = part.back();
}

void ItemLineReader::HandLine() {
  ++number_;
  std::uint64_t length = length_;
  bool blank = nonBlank_ == 0;
  if (length > 0 && last_ == '\r') {
    --length;
    // The CR is in head_ only if the whole line fitted. With headBytes_ 4, "abc\r" loses its
    // fourth byte, while "abcd\r" already has just "abcd" in head_.
    if (head_.size() > length) head_.pop_back();
    blank = nonBlank_ == 1;
  }
  // The line's head is a view of head_, valid only during this call; a handler that wants to keep
  // it must copy it.
  onLine_(ItemLine{head_, length, number_, blank});
  head_.clear();
  length_ = 0;
  nonBlank_ = 0;
  last_ = 0;
}

void ItemLineReader::Finish() {
  if (encoding_ == Encoding::Undecided) Decide();
  // A surrogate without its partner, a unit cut short.
  decoded_.clear();
  // Both can be pending at once: a high surrogate followed by a single byte yields two replacement
  // characters.
  if (highSurrogate_ != 0) AppendUtf8(decoded_, kReplacement);
  if (oddByte_ >= 0) AppendUtf8(decoded_, kReplacement);
  highSurrogate_ = 0;
  oddByte_ = -1;
  Split(decoded_);
  // A text ending in LF has length_ 0 here, so no extra empty line is delivered.
  if (length_ > 0) HandLine();
}

void ForEachTextItem(std::string_view text,
                     const std::function<void(std::string_view, std::uint64_t)>& onItem) {
  std::uint64_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t separator = SeparatorAt(text, i); separator > 0) {
      if (text[i] == '\n') ++line;
      i += separator;
      continue;
    }
    // Tested only where an item would start, so "a#b" is one item. Stopping at the LF rather than
    // behind it lets the separator branch count the line.
    if (text[i] == '#') {  // a comment: up to the line's end
      const std::size_t lf = text.find('\n', i);
      i = lf == std::string_view::npos ? text.size() : lf;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && SeparatorAt(text, i) == 0) ++i;
    onItem(text.substr(start, i - start), line);
  }
}

void ReadItemLines(std::string_view text, std::size_t headBytes, const ItemLineHandler& onLine) {
  ItemLineReader reader(headBytes, onLine);
  reader.Feed(text);
  reader.Finish();
}

void ForEachLineItem(const ItemLine& line,
                     const std::function<void(std::string_view, std::uint64_t)>& onItem) {
  // Passes the full length with the shortened head, so the handler can tell that bytes are
  // missing. Such a line is not searched for comments or separators.
  if (line.length > line.head.size()) {
    onItem(line.head, line.length);
    return;
  }
  ForEachTextItem(line.head,
                  [&](std::string_view item, std::uint64_t) { onItem(item, item.size()); });
}

}  // namespace batchping
