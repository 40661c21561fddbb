// Helpers for the window tests: a beep counter, closing the next modal box
// or pop-up menu from the test, and a shown main window.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "tests/support/HangGuard.h"
#include "window/qt/Application.h"
#include "window/qt/Beep.h"
#include "window/qt/ListBox.h"
#include "window/qt/NumericEdit.h"
#include "window/qt/Panel.h"
#include "window/qt/Unit1.h"

namespace batchping {

// Counts beeps instead of sounding them while it lives.
class BeepCounter {
 public:
  BeepCounter() {
    SetBeepHook([this] { ++count_; });
  }
  ~BeepCounter() { SetBeepHook({}); }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

// What a modal message box showed.
struct BoxSeen {
  bool shown = false;
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QAbstractButton*>::size_type buttons = 0;
};

// Polls (every 10 ms, for at most 5 s) for a modal message box, records it
// into seen and presses its OK button.
inline void CloseNextBox(std::shared_ptr<BoxSeen> seen) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (box == nullptr) return;
    seen->shown = true;
    seen->caption = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->buttons().size();
    box->button(QMessageBox::Ok)->click();
  });
  timer->start(10);
}

// Polls for an open pop-up menu, hands it to act, then closes it.
inline void OnNextPopup(std::function<void(QMenu*)> act) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr && ++*tries < 500) return;
    timer->stop();
    timer->deleteLater();
    if (menu == nullptr) return;
    act(menu);
    menu->close();
  });
  timer->start(10);
}

// A fresh main window, shown and active. Its remembered settings live in
// Qt's test location, never in the user's, and start empty unless kept from
// the window before (keepSettings).
inline std::unique_ptr<TForm1> ShowForm(bool keepSettings = false) {
  QStandardPaths::setTestModeEnabled(true);
  if (!keepSettings) QSettings(QStringLiteral("batchping"), QStringLiteral("batchping")).clear();
  InitApplication(*static_cast<QApplication*>(QCoreApplication::instance()));
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  if (!QTest::qWaitForWindowActive(form.get(), kHangGuardMs)) qWarning("window not active");
  return form;
}

}  // namespace batchping
