// Item files and pasted text read as lines, one reader for both faces.
// The first bytes decide the encoding: a UTF-8 byte-order mark is skipped,
// UTF-16 with its mark (little or big endian, what Notepad and PowerShell
// write) is turned into UTF-8, anything else is taken as UTF-8. A line ends
// at LF, a CR before it is dropped. Of each line only its first bytes are
// kept, however long it is, so a stream is read in bounded memory.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace batchping {

// One line without its LF and without a CR before it, as UTF-8.
struct ItemLine {
  std::string_view head;  // the first min(length, headBytes) bytes
  std::uint64_t length;   // the whole line's length in bytes
  std::uint64_t number;   // 1 for the first line
  bool blank;             // empty or only spaces and tabs
};

using ItemLineHandler = std::function<void(const ItemLine&)>;

// Keeps each line whole.
inline constexpr std::size_t kWholeLines = std::numeric_limits<std::size_t>::max();

// Takes the bytes in pieces of any size and hands each line to onLine as
// soon as it is complete; Finish hands the last one, also without a LF.
// onLine may throw to stop the reading.
class ItemLineReader {
 public:
  ItemLineReader(std::size_t headBytes, ItemLineHandler onLine);
  void Feed(std::string_view bytes);
  void Finish();

 private:
  enum class Encoding { Undecided, Utf8, Utf16Le, Utf16Be };

  void Decide();
  void Decode(std::string_view bytes);
  void DecodeUnit(std::uint16_t unit);
  void Split(std::string_view utf8);
  void TakePart(std::string_view part);
  void HandLine();

  std::size_t headBytes_;
  ItemLineHandler onLine_;
  Encoding encoding_ = Encoding::Undecided;
  std::string start_;    // the first bytes, until the encoding is known
  std::string decoded_;  // UTF-16 text turned into UTF-8, one piece at a time
  int oddByte_ = -1;     // UTF-16: the first byte of a unit cut in two
  std::uint16_t highSurrogate_ = 0;
  // The line being read.
  std::string head_;
  std::uint64_t length_ = 0;
  std::uint64_t number_ = 0;
  int nonBlank_ = 0;
  char last_ = 0;
};

// Reads a whole text.
void ReadItemLines(std::string_view text, std::size_t headBytes, const ItemLineHandler& onLine);

// Walks a UTF-8 text item by item: items are separated by white space
// (spaces, tabs, line ends of either kind, the ideographic space U+3000); an
// item that begins with '#' comments out the rest of its line. line counts
// from 1.
void ForEachTextItem(std::string_view text,
                     const std::function<void(std::string_view item, std::uint64_t line)>& onItem);

// The items of a line, each with its length in bytes: separated by white
// space, up to a comment (ForEachTextItem); a line cut short is one item,
// too long for any form.
void ForEachLineItem(const ItemLine& line,
                     const std::function<void(std::string_view item, std::uint64_t length)>& onItem);

}  // namespace batchping
