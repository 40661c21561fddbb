// Item files read as a stream of lines with a bounded memory: of each line
// only its first bytes are kept, however long it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace batchping {

// One line without its LF and without a CR before it.
struct ItemLine {
  std::string_view head;  // the first min(length, headBytes) bytes
  std::uint64_t length;   // the whole line's length in bytes
  std::uint64_t number;   // 1 for the first line
  bool blank;             // empty or only spaces and tabs
};

// Reads fd to its end in chunks and hands each line, the last one also
// without a LF, to onLine, keeping at most headBytes of it. A read cut short
// by a signal (EINTR) is taken up again. Returns 0 at the end of the input,
// or the errno of a read that failed. onLine may throw to stop the reading.
int ReadItemLines(int fd, std::size_t headBytes,
                  const std::function<void(const ItemLine&)>& onLine);

}  // namespace batchping
