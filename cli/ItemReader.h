// Item files and standard input read to their end through the shared
// reader (addresses/ItemReader.h), a chunk at a time.
#pragma once

#include <cstddef>

#include "addresses/ItemReader.h"

namespace batchping {

// Reads fd to its end and hands each line to onLine, keeping at most
// headBytes of it. A read cut short by a signal (EINTR) is taken up again.
// Returns 0 at the end of the input, or the errno of a read that failed.
// onLine may throw to stop the reading.
int ReadItemLines(int fd, std::size_t headBytes, const ItemLineHandler& onLine);

}  // namespace batchping
