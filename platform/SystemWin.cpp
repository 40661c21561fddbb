// The clock, process identifier, random source and wake-ups of Windows.
#include "platform/WinsockApi.h"
// BCryptGenRandom
#include <bcrypt.h>

#include <cstdlib>

#include "platform/System.h"

namespace batchping {

std::uint64_t MonotonicNs() {
  // The counter's frequency is fixed while the system runs, so it is read once, on the first call.
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Whole seconds and the remainder are converted apart, because ticks times 1000000000 would
  // overflow 64 bits: at 10 MHz after about half an hour. There, 25000003 ticks give 2000000000 +
  // 500000300 ns.
  return ticks / frequency * 1'000'000'000u +
         ticks % frequency * 1'000'000'000u / frequency;
}

// No large pages here: they need a privilege a user seldom has.
void* AllocateTable(std::size_t bytes, bool) { return std::malloc(bytes); }

void FreeTable(void* table) noexcept { std::free(table); }

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  // Each turn clears the lowest set bit, so the turns count the processors: mask 1011 goes to
  // 1010, 1000, 0, which makes 3.
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

bool FillRandom(std::span<std::uint8_t> bytes) {
  // The null algorithm handle is allowed only together with the system-preferred flag; status 0
  // means success.
  return BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// An auto-reset event: one wake-up ends one wait.
Waker::Waker()
    : native_(
          reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr))) {
}

Waker::~Waker() {
  if (Valid()) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

// CreateEventW reports failure with a null handle, not with INVALID_HANDLE_VALUE, so 0 is the
// value to test.
bool Waker::Valid() const { return native_ != 0; }

void Waker::Wake() noexcept {
  // Setting an event that is already set changes nothing, so several wake-ups before a wait end
  // just one wait.
  if (Valid()) SetEvent(reinterpret_cast<HANDLE>(native_));
}

void Waker::Clear() noexcept {
  if (Valid()) ResetEvent(reinterpret_cast<HANDLE>(native_));
}

}  // namespace batchping
