// The system beep, replaceable so tests can count beeps instead of sounding.
#pragma once

#include <functional>

namespace batchping {

void Beep();
// An empty hook restores QApplication::beep().
void SetBeepHook(std::function<void()> hook);

}  // namespace batchping
