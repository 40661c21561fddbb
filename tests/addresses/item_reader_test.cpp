// The reader of item files and pasted text: encodings chosen by the
// byte-order mark, line ends, a bounded head of each line, and the same
// lines however the bytes are cut into pieces.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "addresses/ItemReader.h"
#include "tests/support/ItemFiles.h"

using namespace batchping;

namespace {

struct Line {
  std::string head;
  std::uint64_t length;
  std::uint64_t number;
  bool blank;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& l, std::ostream* os) {
  *os << l.number << ": \"" << l.head << "\" (" << l.length << (l.blank ? ", blank)" : ")");
}

// The lines of bytes fed in pieces of piece bytes (0: all at once).
std::vector<Line> Read(const std::string& bytes, std::size_t headBytes, std::size_t piece) {
  std::vector<Line> lines;
  ItemLineReader reader(headBytes, [&](const ItemLine& l) {
    lines.push_back({std::string(l.head), l.length, l.number, l.blank});
  });
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    reader.Feed(std::string_view(bytes).substr(i, piece));
  }
  reader.Finish();
  return lines;
}

TEST(ItemReader, LinesOfEveryEncodingWhateverThePieces) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"empty", "", {}},
      {"a mark alone", "\xEF\xBB\xBF", {}},
      {"UTF-8, CR LF, blank lines, no last LF", "a b\r\n \t\r\n\r\nc",
       {{"a b", 3, 1, false}, {" \t", 2, 2, true}, {"", 0, 3, true}, {"c", 1, 4, false}}},
      {"UTF-8 mark dropped, a lone CR kept", "\xEF\xBB\xBF" "a\rb\n",
       {{"a\rb", 3, 1, false}}},
      {"no mark: bytes as they are", "\xFF" "a\n", {{"\xFF" "a", 2, 1, false}}},
      {"UTF-16 LE, CR LF", Utf16WithMark(u"1.2\r\n\r\nx", false),
       {{"1.2", 3, 1, false}, {"", 0, 2, true}, {"x", 1, 3, false}}},
      {"UTF-16 BE, U+3000 and U+4E00 as UTF-8", Utf16WithMark(u"a\u3000\u4E00\n", true),
       {{"a\xE3\x80\x80\xE4\xB8\x80", 7, 1, false}}},
      {"UTF-16 LE, a surrogate pair", std::string("\xFF\xFE" "=\xD8\x00\xDE\n\0", 8),
       {{"\xF0\x9F\x98\x80", 4, 1, false}}},
      {"UTF-16 LE, lone surrogates and an odd last byte",
       std::string("\xFF\xFE" "\x00\xDC" "\x00\xD8" "a\0" "\x00\xD8" "b", 11),
       {{"\xEF\xBF\xBD\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD", 13, 1, false}}},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Read(c.bytes, kWholeLines, piece), c.lines);
    }
  }
}

// Only the head of a long line is kept; its length is whole, in UTF-8
// bytes; a CR LF is not counted.
TEST(ItemReader, LongLinesKeepTheirHead) {
  const std::string line(10000, '7');
  for (const std::size_t piece : {0, 1, 4096}) {
    EXPECT_EQ(Read(line + "\r\nab\n", 8, piece),
              (std::vector<Line>{{"77777777", 10000, 1, false}, {"ab", 2, 2, false}}));
  }
  EXPECT_EQ(Read(Utf16WithMark(u"\u3000\u3000\u3000\r\n", false), 4, 1),
            (std::vector<Line>{{"\xE3\x80\x80\xE3", 9, 1, false}}));
}

// A line's items with their lengths; a line cut short is one item.
TEST(ItemReader, ItemsOfALine) {
  std::vector<std::pair<std::string, std::uint64_t>> items;
  const auto collect = [&](std::string_view item, std::uint64_t length) {
    items.emplace_back(item, length);
  };
  ForEachLineItem({"a\xE3\x80\x80" "bb\t# c d", 12, 1, false}, collect);
  ForEachLineItem({"eeee", 5000, 2, false}, collect);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"a", 1}, {"bb", 2}, {"eeee", 5000}}));
}

}  // namespace
