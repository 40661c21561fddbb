#include "cli/ItemReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "cli/Console.h"

namespace batchping {

namespace {

// The line being read, across reads.
class PendingLine {
 public:
  explicit PendingLine(std::size_t headBytes) : headBytes_(headBytes) {
    head_.reserve(headBytes);
  }

  bool Empty() const { return length_ == 0; }

  void Take(const char* begin, const char* end) {
    if (begin == end) return;
    const std::size_t size = static_cast<std::size_t>(end - begin);
    head_.append(begin, std::min(size, headBytes_ - head_.size()));
    // Up to two bytes other than space and tab are counted: a single one
    // may be the CR that is dropped.
    for (const char* p = begin; p < end && nonBlank_ < 2; ++p) {
      if (*p != ' ' && *p != '\t') ++nonBlank_;
    }
    length_ += size;
    last_ = end[-1];
  }

  void Hand(const std::function<void(const ItemLine&)>& onLine) {
    ++number_;
    std::uint64_t length = length_;
    bool blank = nonBlank_ == 0;
    if (length > 0 && last_ == '\r') {
      --length;
      if (head_.size() > length) head_.pop_back();
      blank = nonBlank_ == 1;
    }
    onLine(ItemLine{head_, length, number_, blank});
    head_.clear();
    length_ = 0;
    nonBlank_ = 0;
    last_ = 0;
  }

 private:
  std::size_t headBytes_;
  std::string head_;
  std::uint64_t length_ = 0;
  std::uint64_t number_ = 0;
  int nonBlank_ = 0;
  char last_ = 0;
};

}  // namespace

int ReadItemLines(int fd, std::size_t headBytes,
                  const std::function<void(const ItemLine&)>& onLine) {
  PendingLine line(headBytes);
  char buffer[64 * 1024];
  for (;;) {
    const std::ptrdiff_t n = ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) break;
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p < end) {
      const char* const lf = static_cast<const char*>(
          std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      line.Take(p, lf ? lf : end);
      if (!lf) break;
      line.Hand(onLine);
      p = lf + 1;
    }
  }
  if (!line.Empty()) line.Hand(onLine);
  return 0;
}

}  // namespace batchping
