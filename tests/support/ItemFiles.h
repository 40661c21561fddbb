// Item files as editors and shells write them, with what each lists: the
// window's import and batchping-cli -f read the same table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace batchping {

// text (ASCII, and U+3000) in UTF-16 with its byte-order mark.
inline std::string Utf16WithMark(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

struct ItemFileCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> listed;      // the addresses listed, in order
  std::vector<std::uint64_t> refused;   // the lines of the invalid items
};

inline std::vector<ItemFileCase> ItemFileCases() {
  return {
      {"UTF-8, LF", "192.0.2.1\n198.51.100.0/30\n",
       {"192.0.2.1", "198.51.100.1", "198.51.100.2"}, {}},
      {"UTF-8 with its mark, CR LF", "\xEF\xBB\xBF" "192.0.2.1\r\n010.0.0.1+1\r\n",
       {"192.0.2.1", "010.0.0.1", "10.0.0.2"}, {}},
      {"comments, blanks, several items a line, no last LF",
       "# hosts\n\n  192.0.2.1 # one\n192.0.2.2\t192.0.2.3\r\n#192.0.2.4\n192.0.2.5",
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.5"}, {}},
      {"UTF-16 LE with its mark, CR LF (Notepad, PowerShell)",
       Utf16WithMark(u"192.0.2.1\r\n203.0.113.254+1\r\n", false),
       {"192.0.2.1", "203.0.113.254", "203.0.113.255"}, {}},
      {"UTF-16 BE with its mark, comments, ideographic space",
       Utf16WithMark(u"# list\n192.0.2.1\u3000192.0.2.2\n192.0.2.8-192.0.2.9 # two", true),
       {"192.0.2.1", "192.0.2.2", "192.0.2.8", "192.0.2.9"}, {}},
      {"UTF-16 LE, an invalid item on its line",
       Utf16WithMark(u"192.0.2.1\r\n192.0.2.300\r\n192.0.2.2\r\n", false), {}, {2}},
  };
}

}  // namespace batchping
