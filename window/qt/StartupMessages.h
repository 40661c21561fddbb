// Qt's messages while the window starts. A fatal one (Qt's platform plugin
// did not start after all) ends the program with one line on stderr and exit
// code 2 instead of an abort; the others are held back meanwhile, so that the
// line stands alone, and go out as usual once the window is up.
#pragma once

#include <string>

namespace batchping {

// "batchping: cannot open <what>; use the headless front end batchping-cli
// instead.", the line that ends a start-up without a window.
std::string CannotOpenLine(const std::string& what);

class StartupMessages {
 public:
  // displays: what start-up tries to open, as CheckDisplay names it.
  explicit StartupMessages(const std::string& displays);
  ~StartupMessages();
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  // The window is up: the previous message handling returns and the held
  // messages are passed to it.
  void Release();

 private:
  bool released_ = false;
};

}  // namespace batchping
