// What the window's start-up needs of the desktop system, before Qt starts
// or after it has failed to. One source file per system, chosen by the
// build: window/qt/StartupPlatformLinux.cpp (X11 and Wayland) and
// StartupPlatformWin.cpp here (both faces on Windows).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace batchping {

// Whether the window can open a display, checked before Qt tries: Qt aborts
// the process when no platform plugin starts, while this program ends with
// one line that names the display and exit code 2.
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

// Linux reads what Qt reads at start-up: a -platform argument, else
// QT_QPA_PLATFORM (a ';'-separated list of names, each with optional ':'
// options), else the displays set in WAYLAND_DISPLAY and DISPLAY (or a
// -display argument). "xcb" connects to the X server, "wayland..." to the
// compositor's socket; any other platform needs its plugin in one of Qt's
// plugin folders. On Windows the desktop is always there: the check succeeds.
DisplayCheck CheckDisplay(int argc, char** argv);

// Whether `stream` (stdout or stderr) leads somewhere, for the few lines the
// program writes before it ends. A Windows GUI program has no standard
// streams unless they are redirected; one started from a console is then
// attached to that console. On Linux the streams are always there.
bool ConnectStandardStream(std::FILE* stream);

// Shows a line (without its newline) that ends the start-up: on standard
// error, or, on Windows where that leads nowhere, in a message box.
void ReportStartupFailure(const std::string& line);

}  // namespace batchping
