/*
 * Supplies the clock, processor count, random bytes, table memory and wake-ups from Linux system
 * calls. The functions share no state; a Waker owns one eventfd, whose kernel counter carries a
 * wake-up from Wake to whoever waits on the descriptor until Clear reads it away.
 */
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/System.h"

namespace batchping {

std::uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the mask cannot be read, the count falls back to 1, which keeps the result usable as a
  // divisor or thread count.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

bool FillRandom(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest from where it stopped.
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Without the eventfd, a wake-up waits for the loop's next turn.
void* AllocateTable(std::size_t bytes, bool largePages) {
  if (!largePages) return std::malloc(bytes);
  // The alignment matches the large page size so that whole large pages can back the table.
  void* table = std::aligned_alloc(kLargePageBytes, bytes);
  // Only advice: where transparent huge pages are off, ordinary pages.
  if (table != nullptr) ::madvise(table, bytes, MADV_HUGEPAGE);
  return table;
}

void FreeTable(void* table) noexcept { std::free(table); }

// Non-blocking, so that Clear returns at once when no wake-up is pending and Wake cannot hang in a
// signal handler.
Waker::Waker() : native_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
}

bool Waker::Valid() const { return native_ >= 0; }

void Waker::Wake() noexcept {
  if (native_ < 0) return;
  const std::uint64_t one = 1;
  const int saved = errno;  // a signal handler must leave errno as it found it
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(native_), &one, sizeof one);
  errno = saved;
}

void Waker::Clear() noexcept {
  if (native_ < 0) return;
  std::uint64_t count = 0;
  // One read takes the whole counter and sets it to zero, so three earlier wake-ups are gone after
  // a single Clear.
  [[maybe_unused]] const ssize_t n =
      ::read(static_cast<int>(native_), &count, sizeof count);
}

}  // namespace batchping
