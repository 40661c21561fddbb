#include "window/Application.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "window/AppIcon.h"

namespace batchping {

void InitApplication(QApplication& app) {
  // The application name, not the display name: Qt appends a display name
  // to every window caption, and the caption differs from the title.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  app.setWindowIcon(QIcon(QPixmap::fromImage(DrawAppIcon())));
}

QString ApplicationTitle() { return QString::fromUtf8(kApplicationTitle); }

}  // namespace batchping
