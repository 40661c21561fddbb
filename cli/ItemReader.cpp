/*
 * Feeds a descriptor's bytes to an ItemLineReader in chunks of 64 KiB, calling Finish only at the
 * end of input: a failed read returns its errno without it.
 */
#include "cli/ItemReader.h"

#include "cli/Console.h"

namespace batchping {

int ReadItemLines(int fd, std::size_t headBytes, const ItemLineHandler& onLine) {
  ItemLineReader reader(headBytes, onLine);
  char buffer[64 * 1024];
  for (;;) {
    const std::ptrdiff_t n = ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) break;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  reader.Finish();
  return 0;
}

}  // namespace batchping
