// Start-up of the Win32 face: --version (to the console or a redirect), the
// common controls, the form, and the message loop until it is closed.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <exception>

#include "window/system/StartupPlatform.h"
#include "window/win32/Text.h"
#include "window/win32/Unit1.h"

// Answers a version request before any window exists, exiting 0 or 1; otherwise the form lives on
// this stack frame while the loop feeds it messages, and an exception yields exit code 2.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  using namespace batchping;
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    bool version = false;
    // Starts at 1 because entry 0 is normally the program name.
    for (int i = 1; i < count; ++i) version = version || lstrcmpW(arguments[i], L"--version") == 0;
    LocalFree(arguments);
    if (version) {
      // The flush is tested too, since buffered text may fail only when it is written out.
      const bool written = ConnectStandardStream(stdout) &&
                           std::printf("batchping %s\n", BATCHPING_VERSION) >= 0 &&
                           std::fflush(stdout) == 0;
      return written ? 0 : 1;
    }
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  try {
    TForm1 Form1(instance);
    Form1.Show(show);
    MSG message;
    // WM_QUIT returns 0 and an error -1, so "> 0" ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // A true result skips normal translation and dispatch.
      if (Form1.PreTranslate(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  } catch (const std::exception& error) {
    ReportStartupFailure(error.what());
    return 2;
  }
}
