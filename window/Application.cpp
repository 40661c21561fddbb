#include "window/Application.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdlib>
#include <cstring>

#include "window/AppIcon.h"

void InitApplication(QApplication& app) {
  // The application name, not the display name: Qt appends a display name
  // to every window caption, and the caption differs from the title.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  app.setWindowIcon(QIcon(QPixmap::fromImage(DrawAppIcon())));
}

QString ApplicationTitle() { return QString::fromUtf8(kApplicationTitle); }

bool DisplayAvailable(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 ||
        std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
  return false;
}
