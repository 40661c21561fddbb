/*
 * Gathers result lines and writes them in batches, turning a failed write into an OutputError.
 * LineBuffer does not flush on destruction, so its owner must call Flush after the last line.
 */
#include "cli/Output.h"

#include <cstring>
#include <string>

#include "cli/Modes.h"

namespace batchping {

int OutputFailed(int error) {
  WriteAll(kStandardError, std::string("batchping-cli: cannot write the results: ") +
                               std::strerror(error) + "\n");
  return kRunFailed;
}

OutputError::OutputError(int errorValue)
    : std::runtime_error(std::strerror(errorValue)), error(errorValue) {}

LineBuffer::LineBuffer(int fd, std::size_t flushBytes)
    : fd_(fd), flushBytes_(flushBytes) {
  // Leaves room for the line that crosses flushBytes: up to 128 bytes, LF included, need no
  // reallocation.
  pending_.reserve(flushBytes + 128);
}

void LineBuffer::Add(std::string_view line) {
  pending_ += line;
  EndLine();
}

void LineBuffer::EndLine() {
  pending_ += '\n';
  if (pending_.size() >= flushBytes_) Flush();
}

void LineBuffer::Flush() {
  // Tested before the empty check, so an earlier failure is reported again even with nothing
  // pending.
  if (error_ != 0) throw OutputError(error_);
  if (pending_.empty()) return;
  error_ = WriteAll(fd_, pending_);
  pending_.clear();
  if (error_ != 0) throw OutputError(error_);
}

}  // namespace batchping
