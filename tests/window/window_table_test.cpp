// The Qt form against the control table that the Win32 face is built from:
// places, texts, the numeric fields' settings and the pop-up menus' items.
#include <QtTest>

#include "WindowTestSupport.h"
#include "window/behaviour/FormTable.h"

namespace batchping {

// Each slot shows a fresh form and walks the constant tables of FormTable.h, looking up the
// matching widget or menu and comparing what Qt reports with the entry. The tables are the
// reference: a changed place, text, limit or menu item has to change there and in the Qt form
// together.
class TableTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsMatchTheTable() {
    auto form = ShowForm();
    QCOMPARE(form->size(), QSize(kFormWidth, kFormHeight));
    QCOMPARE(form->windowTitle(), QString::fromUtf8(kFormCaption));
    for (const ControlEntry& entry : kFormControls) {
      const QString name = QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
      auto* widget = form->findChild<QWidget*>(name);
      // A failed check returns from the slot, so a missing widget is reported by name and not
      // dereferenced below.
      QVERIFY2(widget != nullptr, qPrintable(name));
      // Labels are sized to their text; their place is the table's.
      const QRect want(entry.x, entry.y, entry.width, entry.height);
      if (entry.kind == ControlKind::Label) {
        QCOMPARE(widget->pos(), want.topLeft());
      } else {
        QCOMPARE(widget->geometry(), want);
      }
      const QString text = QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size()));
      // Which text is compared depends on the widget's class; one that is no label, button or line
      // edit has only its place checked.
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), text);
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) QCOMPARE(button->text(), text);
      if (auto* field = qobject_cast<QLineEdit*>(widget)) QCOMPARE(field->text(), text);
    }
    for (const NumericRule& entry : kNumericFields) {
      // The name is taken as six bytes, the length of "Nedit1".
      auto* field = form->findChild<TNumericEdit*>(QString::fromUtf8(entry.name.data(), 6));
      QVERIFY(field != nullptr);
      QCOMPARE(field->Min(), entry.min);
      QCOMPARE(field->Max(), entry.max);
      QCOMPARE(field->DisplayFormat().toStdString(), std::string(entry.displayFormat));
      // A table length of 0 means no limit, which in Qt is QLineEdit's default of 32767.
      QCOMPARE(field->maxLength(), entry.maxLength > 0 ? entry.maxLength : 32767);
    }
  }

  void MenusMatchTheTable() {
    auto form = ShowForm();
    auto items = [](QMenu* menu, const auto& table) {
      QStringList seen, want;
      for (const QAction* action : menu->actions()) {
        if (action->objectName() == QStringLiteral("WatchItem")) continue;  // Qt's own
        // Both sides are reduced to strings of the form text|shortcut, with "-" for a separator,
        // so one list comparison covers order, number, texts and keys.
        seen << (action->isSeparator() ? QStringLiteral("-")
                                       : action->text() + QLatin1Char('|') +
                                             action->shortcut().toString(QKeySequence::PortableText));
      }
      for (const MenuItemEntry& item : table) {
        // The table marks a separator by "-" in the shortcut, not in the text.
        want << (item.shortcut == "-"
                     ? QStringLiteral("-")
                     : QString::fromUtf8(item.text.data(), static_cast<qsizetype>(item.text.size())) +
                           QLatin1Char('|') +
                           QString::fromUtf8(item.shortcut.data(),
                                             static_cast<qsizetype>(item.shortcut.size())));
      }
      // On a mismatch QCOMPARE returns from the lambda only, so the second menu is still compared
      // after the first has failed.
      QCOMPARE(seen, want);
    };
    items(form->PopupMenu1, kAddressMenu);
    items(form->PopupMenu2, kResultMenu);
  }
};

}  // namespace batchping

QTEST_MAIN(batchping::TableTest)
#include "window_table_test.moc"
