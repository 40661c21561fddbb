#include "cli/Output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batchping {

int WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

OutputError::OutputError(int errorValue)
    : std::runtime_error(std::strerror(errorValue)), error(errorValue) {}

LineBuffer::LineBuffer(int fd, std::size_t flushBytes)
    : fd_(fd), flushBytes_(flushBytes) {
  pending_.reserve(flushBytes + 128);
}

void LineBuffer::Add(std::string_view line) {
  pending_ += line;
  pending_ += '\n';
  if (pending_.size() >= flushBytes_) Flush();
}

void LineBuffer::Flush() {
  if (error_ != 0) throw OutputError(error_);
  if (pending_.empty()) return;
  error_ = WriteAll(fd_, pending_);
  pending_.clear();
  if (error_ != 0) throw OutputError(error_);
}

}  // namespace batchping
