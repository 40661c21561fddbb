// A wait of a fixed length measured on the millisecond tick counter, for
// loops that wait in several steps (a wait cut short by a signal, datagrams
// that do not match) and must not wait longer in all.
#pragma once

#include <cstdint>

#include "platform/IdStack.h"

namespace batchping {

class TickDeadline {
 public:
  explicit TickDeadline(int waitMs) : FStart(TIdStack::TickCount()), FWaitMs(waitMs) {}

  // Milliseconds still allowed from now; 0 or less once the wait is used up.
  std::int64_t Remaining() const {
    return static_cast<std::int64_t>(FWaitMs) -
           static_cast<std::int64_t>(
               TIdStack::TickDifference(FStart, TIdStack::TickCount()));
  }

 private:
  std::uint32_t FStart;
  int FWaitMs;
};

}  // namespace batchping
