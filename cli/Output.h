// Writing the front end's results and messages to a descriptor: whole
// texts, unbuffered (WriteAll) or gathered into a buffer, failures as errno
// values.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cli/Console.h"

namespace batchping {

// Writes "cannot write the results: <reason>" to standard error and returns
// the exit status of a failed output (kRunFailed).
int OutputFailed(int error);

// A write of the results failed; error is its errno.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(int error);
  int error;
};

// Lines gathered in memory and written in one call when Flush is called or
// the buffer has passed flushBytes. Throws OutputError; after a failure
// nothing more is written.
class LineBuffer {
 public:
  explicit LineBuffer(int fd, std::size_t flushBytes = 64 * 1024);
  // Adds the line and a LF.
  void Add(std::string_view line);
  // The text gathered, for a writer that adds a line to its end in place;
  // EndLine then ends the line.
  std::string& Text() { return pending_; }
  void EndLine();
  void Flush();

 private:
  int fd_;
  std::size_t flushBytes_;
  std::string pending_;
  int error_ = 0;
};

}  // namespace batchping
