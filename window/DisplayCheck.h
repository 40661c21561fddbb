// Whether the window can open a display, checked before Qt tries: Qt aborts
// the process when no platform plugin starts, while this program ends with
// one line that names the display and exit code 2.
#pragma once

#include <memory>
#include <string>

namespace batchping {

struct DisplayCheck {
  bool opened = false;
  // The displays Qt will choose among, for messages: `the display ":0"`,
  // `the platform "offscreen"`, joined by " or ".
  std::string displays;
  // When none can be opened: the line to print, without its newline.
  std::string failure;
  // The check's connection to the X server, to be kept until Qt has its
  // own: an X server with no other client resets (or ends) when the last
  // one leaves, and Qt's connection would then fail.
  std::shared_ptr<void> connection;
};

// Reads what Qt reads at start-up: a -platform argument, else QT_QPA_PLATFORM
// (a ';'-separated list of names, each with optional ':' options), else the
// displays set in WAYLAND_DISPLAY and DISPLAY (or a -display argument).
// "xcb" connects to the X server, "wayland..." to the compositor's socket;
// any other platform needs its plugin in one of Qt's plugin folders.
DisplayCheck CheckDisplay(int argc, char** argv);

// The line for a failure after the check: Qt could not start on displays
// (DisplayCheck::displays) for reason.
std::string StartupFailureLine(const std::string& displays, const std::string& reason);

}  // namespace batchping
