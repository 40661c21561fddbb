// What the core needs of the operating system besides sockets: a monotonic
// clock, the process identifier, random bytes, and a wake-up that another
// thread or a signal handler can give a waiting loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace batchping {

// Nanoseconds on a clock that never goes back; its start is arbitrary.
std::uint64_t MonotonicNs();

// The MonotonicNs reading ms milliseconds from now (now for 0 or less):
// the deadline of a wait.
inline std::uint64_t DeadlineIn(int ms) {
  return MonotonicNs() + static_cast<std::uint64_t>(ms > 0 ? ms : 0) * 1'000'000u;
}

// The identifier of the running process.
std::uint32_t ProcessId();

// The processors the process may run on (its affinity), at least 1.
unsigned UsableProcessors();

// Fills bytes from the system's random source; false when it has none.
bool FillRandom(std::span<std::uint8_t> bytes);

// Memory for a large table filled throughout and kept a while (a sweep's
// records): bytes, not zeroed, given back with FreeTable. With largePages,
// aligned to kLargePageBytes (bytes a multiple of it) and in the system's
// large pages where it offers them (Linux: transparent huge pages, one page
// fault per 2 MiB instead of 512); without, ordinary memory (a small list
// never takes a whole large page). Nullptr when there is no memory.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;
void* AllocateTable(std::size_t bytes, bool largePages);
void FreeTable(void* table) noexcept;

// A wake-up for a loop that waits on a socket (IcmpEndpoint::Wait): Wake
// ends the wait under way, or the next one, at once.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Safe in a signal handler and from any thread.
  void Wake() noexcept;
  // Takes back wake-ups given so far.
  void Clear() noexcept;
  // The system object waited on: an eventfd, or an event's HANDLE.
  std::intptr_t Native() const { return native_; }
  bool Valid() const;

 private:
  std::intptr_t native_;
};

}  // namespace batchping
