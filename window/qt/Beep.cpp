/*
 * Each beep goes to the hook, held in a function-local static, or to Qt while that hook is empty.
 */
#include "window/qt/Beep.h"

#include <QApplication>
#include <utility>

namespace batchping {

namespace {
std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void Beep() {
  if (Hook()) {
    Hook()();
  } else {
    QApplication::beep();
  }
}

void SetBeepHook(std::function<void()> hook) { Hook() = std::move(hook); }

}  // namespace batchping
