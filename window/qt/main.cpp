// Start-up: --version (answered without a display), the display check, the application
// with its title, the main window, the message loop until the window is closed.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "window/qt/Application.h"
#include "window/qt/StartupMessages.h"
#include "window/system/StartupPlatform.h"
#include "window/qt/Unit1.h"

int main(int argc, char** argv) {
  using namespace batchping;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      const bool written = ConnectStandardStream(stdout) &&
                           std::printf("batchping %s\n", BATCHPING_VERSION) >= 0 &&
                           std::fflush(stdout) == 0;
      return written ? 0 : 1;
    }
  }
  DisplayCheck display = CheckDisplay(argc, argv);
  if (!display.opened) {
    ReportStartupFailure(display.failure);
    return 2;
  }
  StartupMessages startup(display.displays);
  QApplication app(argc, argv);
  InitApplication(app);
  TForm1 Form1;
  Form1.show();
  startup.Release();
  display.connection.reset();
  return app.exec();
}
