#include "window/qt/Application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

#include "window/qt/AppIcon.h"

namespace batchping {

void InitApplication(QApplication& app) {
  // The application name, not the display name: Qt appends a display name
  // to every window caption, and the caption differs from the title.
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  app.setWindowIcon(QIcon(QPixmap::fromImage(DrawAppIcon())));
  // Qt's own texts (the message boxes' buttons, the file dialogs) in the
  // window's language, from Qt's translations where they are installed
  // (Debian's qt6-translations-l10n); without them Qt's English stays.
  if (app.property("batchpingTranslated").toBool()) return;
  app.setProperty("batchpingTranslated", true);
  auto* qtTexts = new QTranslator(&app);
  if (qtTexts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(qtTexts);
  }
}

QString ApplicationTitle() { return QString::fromUtf8(kApplicationTitle); }

}  // namespace batchping
