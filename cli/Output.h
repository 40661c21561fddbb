// Writing the front end's results and messages to a descriptor: whole
// texts, unbuffered or gathered into a buffer, failures as errno values.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace batchping {

// Writes the whole text; a write cut short by a stop signal goes on, and an
// output set non-blocking by someone else is waited for. Returns 0 or the
// errno of the failed write. A closed pipe ends the program by SIGPIPE as
// usual (EPIPE only comes back when SIGPIPE was ignored by whoever started
// us).
int WriteAll(int fd, std::string_view text);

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
  void Flush();

 private:
  int fd_;
  std::size_t flushBytes_;
  std::string pending_;
  int error_ = 0;
};

}  // namespace batchping
