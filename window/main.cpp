// Start-up: the display check, the application with its title, the main
// window, the message loop until the window is closed.
#include <QApplication>
#include <cstdio>

#include "window/Application.h"
#include "window/DisplayCheck.h"
#include "window/StartupMessages.h"
#include "window/Unit1.h"

int main(int argc, char** argv) {
  using namespace batchping;
  DisplayCheck display = CheckDisplay(argc, argv);
  if (!display.opened) {
    std::fprintf(stderr, "%s\n", display.failure.c_str());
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
