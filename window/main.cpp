// Start-up: the application with its title, the main window, the message
// loop until the window is closed.
#include <QApplication>
#include <cstdio>

#include "window/Application.h"
#include "window/Unit1.h"

int main(int argc, char** argv) {
  if (!DisplayAvailable(argc, argv)) {
    std::fprintf(
        stderr,
        "batchping: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
        "are not set); use the headless front end batchping-cli instead.\n");
    return 2;
  }
  QApplication app(argc, argv);
  InitApplication(app);
  TForm1 Form1;
  Form1.show();
  return app.exec();
}
