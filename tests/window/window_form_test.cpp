// The main window as a user meets it: start-up state, keyboard, short cuts,
// pop-up menus, the add and remove commands, the message boxes, the web-site
// command and a rendering of the window.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QSignalSpy>

#include "tests/window/WindowTestSupport.h"
#include "window/qt/MessageBoxes.h"
#include "window/WebSite.h"

using namespace batchping;

// Drives a shown TForm1 with synthesized keys, clicks and context-menu events, then checks what
// its controls, lists and message boxes hold. Qt Test runs the private slots in declaration order
// and calls init and cleanup around every test function and every data row, so lists, selections
// and focus start afresh. Menus and message boxes block the call that opens them, so a test arms
// OnNextPopup or CloseNextBox first, sends the event, and checks the captured record once the
// event returns. Only opened_ outlives a single test.
class FormTest : public QObject {
  Q_OBJECT

 public slots:
  // A public slot, because Qt Test would take a private one for a test. QDesktopServices finds it
  // by the string "OpenUrl", so the name and the QUrl parameter must stay in step with the
  // setUrlHandler call.
  void OpenUrl(const QUrl& url) { opened_.append(url); }

 private slots:
  void init() { form_ = ShowForm(); }
  // Runs even after a failed check, since QCOMPARE and QVERIFY merely return from the test
  // function. The window is gone before init shows the next one.
  void cleanup() { form_.reset(); }

  void StartUpState();
  void TabOrder();
  void EnterAndSpacePressTheFocusedButtonOnly();
  // The _data suffix ties this slot to ShortCuts: Qt Test calls it once for the rows and then runs
  // ShortCuts for each row.
  void ShortCuts_data();
  void ShortCuts();
  void DisabledShortCutIsSwallowedSilently();
  void PopupMenuOpensAtListAndActsOnSelection();
  void ShiftF10OpensTheFocusedListsMenu();
  void AddAndRemoveThroughTheWindow();
  void InvalidAddressBox();
  void AddStopsAtTheListsCap();
  void EscapedErrorText_data();
  void EscapedErrorText();
  void EscapedErrorEndsTheRunAndCommandsWorkAfterwards();
  void WebSiteCommandHandsTheUrlToTheDesktop();
  void CloseOutsideARunEndsAtOnce();
  void RendersToPng();

 private:
  std::unique_ptr<TForm1> form_;
  // Belongs to the test object, not to the window, so cleanup does not empty it.
  QList<QUrl> opened_;
};

void FormTest::StartUpState() {
  TForm1& f = *form_;
  // The title and the application name differ in one letter, "Ping" against "ping". The error
  // boxes take the second form as their caption, so the two strings are not interchangeable.
  QCOMPARE(f.windowTitle(), QStringLiteral("岫云工坊批量Ping软件"));
  QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("岫云工坊批量ping软件"));
  QCOMPARE(f.size(), QSize(390, 342));
  // Equal minimum and maximum sizes are what makes the window impossible to resize.
  QCOMPARE(f.minimumSize(), f.maximumSize());
  const Qt::WindowFlags flags = f.windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
  QCOMPARE(f.windowIcon().actualSize(QSize(32, 32)), QSize(32, 32));
  QCOMPARE(f.palette().color(QPalette::Window), f.palette().color(QPalette::Button));
  // pixelSize() is -1 for a font set in points, so this also checks that the size was given in
  // pixels.
  QCOMPARE(f.font().pixelSize(), 11);

  // Object names paired with captions. The lookup is case-sensitive, so "label2" and "Label1" must
  // keep their differing first letters.
  const QList<std::pair<QString, QString>> texts = {
      {"label2", "IP地址"},
      {"Button1", "添加到列表"},
      {"Button2", "开始Ping"},
      {"CheckBox1", "按最后一段连续添加"},
      {"Label1", "个"},
      {"Button3", "停 止"},
      {"Label3", "超时设置"},
      {"Label4", "毫秒"},
      {"Button4", "官方网站"},
      {"Label5", "Ping地址列表" + QString(34, ' ') + "Ping结果"}};
  for (const auto& [name, text] : texts) {
    QObject* control = f.findChild<QObject*>(name);
    // Returns with the control's name in the message before the next line could use a null
    // pointer.
    QVERIFY2(control != nullptr, qPrintable(name));
    // Reading the text as a property serves labels, buttons and the check box alike, without a
    // cast for each type.
    QCOMPARE(control->property("text").toString(), text);
  }
  QCOMPARE(f.Edit1->text(), QStringLiteral("192.168.1.1"));
  QCOMPARE(f.Nedit1->text(), QStringLiteral("1"));
  QCOMPARE(f.Nedit1->maxLength(), 3);
  QCOMPARE(f.Nedit2->text(), QStringLiteral("1000"));
  QVERIFY(!f.CheckBox1->isChecked());
  QCOMPARE(f.List1->Count(), 0);
  QCOMPARE(f.list2->Count(), 0);
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.Button1, f.Button2, f.Button3, f.Button4})
    QVERIFY(w->isEnabled());
  for (QAction* a : {f.N1, f.N2, f.N3, f.N4}) QVERIFY(a->isEnabled());
  QCOMPARE(f.N1->text(), QStringLiteral("删除"));
  QCOMPARE(f.N2->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
  QCOMPARE(f.IdIcmp.Port(), 10024);
  // The same 1000 that Nedit2 shows at the start, so the field and the ping component agree before
  // anything is edited.
  QCOMPARE(f.IdIcmp.ReceiveTimeout(), 1000);
  QVERIFY(f.IdIcmp.Host().empty());

  // Focus in the address field with its text selected: typing replaces it.
  QCOMPARE(QApplication::focusWidget(), f.Edit1);
  QCOMPARE(f.Edit1->selectedText(), QStringLiteral("192.168.1.1"));
  QTest::keyClicks(f.Edit1, "10.0.0.1");
  QCOMPARE(f.Edit1->text(), QStringLiteral("10.0.0.1"));
}

void FormTest::TabOrder() {
  TForm1& f = *form_;
  // The expected focus chain. It starts with Edit1, which has the focus when the window opens, so
  // both loops can begin without setting it.
  const QList<QWidget*> order = {f.Edit1, f.Button1, f.Button2, f.Nedit1, f.CheckBox1,
                                 f.List1, f.list2,   f.Button3, f.Nedit2, f.Button4};
  // The keys go to whichever widget has the focus, as keyClick delivers to the widget it is given.
  // With ten controls, i = 10 gives index 0, so the last step checks the wrap from Button4 back to
  // Edit1.
  for (int i = 1; i <= order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), order[i % order.size()]);
  }
  // The forward loop ended on Edit1, so the first Shift+Tab must wrap to index 9, Button4, and the
  // last one lands on Edit1 again.
  for (int i = order.size() - 1; i >= 0; --i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), order[i]);
  }
  // A disabled button drops out of the chain in both directions: Tab from Button1 reaches Nedit1,
  // and Shift+Tab from there returns to Button1.
  f.Button2->setEnabled(false);  // as during a run
  QTest::keyClick(f.Edit1, Qt::Key_Tab);
  QTest::keyClick(f.Button1, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), f.Nedit1);
  QTest::keyClick(f.Nedit1, Qt::Key_Tab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), f.Button1);
}

void FormTest::EnterAndSpacePressTheFocusedButtonOnly() {
  TForm1& f = *form_;
  // A valid address, so that a Return which wrongly pressed Button1 would add an entry and show in
  // the count.
  f.Edit1->setText(QStringLiteral("127.0.0.1"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);  // not a command
  QTest::keyClick(f.Edit1, Qt::Key_Escape);
  QCOMPARE(f.List1->Count(), 0);

  f.Button1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.Button1, Qt::Key_Return);
  QCOMPARE(f.List1->Count(), 1);
  // The keypad's Enter has a key code of its own, apart from Return. The address is the same for
  // all three presses, so the counts also show that duplicates are accepted.
  QTest::keyClick(f.Button1, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(f.List1->Count(), 2);
  QTest::keyClick(f.Button1, Qt::Key_Space);
  QCOMPARE(f.List1->Count(), 3);
  // A default or auto-default button could take Return while another control has the focus, which
  // is what the first half of the test rules out.
  for (QPushButton* b : {f.Button1, f.Button2, f.Button3, f.Button4}) {
    QVERIFY(!b->isDefault());
    QVERIFY(!b->autoDefault());
  }
}

// Each row names the focused control, the key with its modifiers, whether the second entry of both
// lists is selected, and what the two lists must hold afterwards.
void FormTest::ShortCuts_data() {
  QTest::addColumn<QString>("focus");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("selected");
  QTest::addColumn<QStringList>("addresses");
  QTest::addColumn<QStringList>("results");
  // The contents ShortCuts puts into the lists before the key press. They are written out again
  // there, so a change here needs the same change there.
  const QStringList a = {"1.1.1.1", "2.2.2.2", "3.3.3.3"};
  const QStringList r = {"r1", "r2"};
  const int ctrl = Qt::ControlModifier;
  const int shift = Qt::ControlModifier | Qt::ShiftModifier;
  const int alt = Qt::ControlModifier | Qt::AltModifier;
  const int shiftAlt = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
  // In a text field neither key edits, moves the cursor or beeps.
  const struct {
    const char* field;
    Qt::Key key;
    int modifiers;
    const char* name;
  } fieldKeys[] = {
      {"Edit1", Qt::Key_D, ctrl, "Ctrl+D"},
      {"Edit1", Qt::Key_E, ctrl, "Ctrl+E"},
      {"Edit1", Qt::Key_D, shift, "Ctrl+Shift+D"},
      {"Edit1", Qt::Key_E, alt, "Ctrl+Alt+E"},
      {"Edit1", Qt::Key_D, shiftAlt, "Ctrl+Shift+Alt+D"},
      {"Nedit1", Qt::Key_D, ctrl, "Ctrl+D"},
      {"Nedit1", Qt::Key_E, ctrl, "Ctrl+E"},
      {"Nedit1", Qt::Key_E, shift, "Ctrl+Shift+E"},
      {"Nedit2", Qt::Key_D, ctrl, "Ctrl+D"},
      {"Nedit2", Qt::Key_E, ctrl, "Ctrl+E"},
      {"Nedit2", Qt::Key_D, alt, "Ctrl+Alt+D"},
      {"Nedit2", Qt::Key_E, shiftAlt, "Ctrl+Shift+Alt+E"},
  };
  // Entries are selected in these rows, so a short cut that reached a list from a text field would
  // remove something and be noticed.
  for (const auto& k : fieldKeys) {
    QTest::addRow("%s in %s", k.name, k.field)
        << k.field << int(k.key) << k.modifiers << true << a << r;
  }
  // The selection alone is not enough: with the focus on a button, Ctrl+D leaves both lists as
  // they are.
  QTest::newRow("Ctrl+D on start button")
      << "Button2" << int(Qt::Key_D) << ctrl << true << a << r;
  QTest::newRow("Ctrl+D in address list") << "List1" << int(Qt::Key_D) << ctrl << true
                                          << QStringList{"1.1.1.1", "3.3.3.3"} << r;
  QTest::newRow("Ctrl+D without selection")
      << "List1" << int(Qt::Key_D) << ctrl << false << a << r;
  QTest::newRow("Ctrl+E in address list")
      << "List1" << int(Qt::Key_E) << ctrl << true << QStringList{} << r;
  // Index 1 is "r2" here, which leaves "r1"; the address list has a selection too but must not
  // change.
  QTest::newRow("Ctrl+D in result list")
      << "list2" << int(Qt::Key_D) << ctrl << true << a << QStringList{"r1"};
  QTest::newRow("Ctrl+E in result list")
      << "list2" << int(Qt::Key_E) << ctrl << true << a << QStringList{};
  // Delete removes the selected address, as Ctrl+D does; the result list
  // keeps its lines (its menu's Ctrl+D removes one there).
  QTest::newRow("Delete in address list") << "List1" << int(Qt::Key_Delete) << 0 << true
                                          << QStringList{"1.1.1.1", "3.3.3.3"} << r;
  QTest::newRow("Delete without selection")
      << "List1" << int(Qt::Key_Delete) << 0 << false << a << r;
  QTest::newRow("Delete in result list")
      << "list2" << int(Qt::Key_Delete) << 0 << true << a << r;
  // The short cuts match their modifiers exactly, so an extra Shift or Alt makes the key do
  // nothing.
  QTest::newRow("Ctrl+Shift+D")
      << "List1" << int(Qt::Key_D) << int(Qt::ControlModifier | Qt::ShiftModifier) << true
      << a << r;
  QTest::newRow("Ctrl+Alt+E") << "list2" << int(Qt::Key_E)
                              << int(Qt::ControlModifier | Qt::AltModifier) << true << a
                              << r;
}

// Copies the entries in list order, so that one comparison covers count, order and text. The
// stored strings are read as UTF-8.
static QStringList Entries(const TListBox* list) {
  QStringList out;
  for (int i = 0; i < list->Count(); ++i) out << QString::fromStdString(list->At(i));
  return out;
}

void FormTest::ShortCuts() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, selected);
  QFETCH(QStringList, addresses);
  QFETCH(QStringList, results);
  TForm1& f = *form_;
  // Filled directly rather than through the add command, so the test does not depend on address
  // checking.
  for (const char* e : {"1.1.1.1", "2.2.2.2", "3.3.3.3"}) f.List1->Append(e);
  f.list2->Append("r1");
  f.list2->Append("r2");
  // Both lists get a selection, whichever has the focus, so a command acting on the wrong list
  // shows up.
  if (selected) {
    f.List1->SetSelectedIndex(1);
    f.list2->SetSelectedIndex(1);
  }
  auto* target = f.findChild<QWidget*>(focus);
  target->setFocus(Qt::TabFocusReason);
  // A text field holds "1234" with the "2" selected, the cursor after it:
  // deleting, moving to the end or extending the selection all show.
  auto* field = qobject_cast<QLineEdit*>(target);
  if (field != nullptr) {
    field->setText(QStringLiteral("1234"));
    field->setSelection(1, 1);
  }
  // Created before the key press so that it covers the press itself.
  BeepCounter beeps;
  QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  QCOMPARE(Entries(f.List1), addresses);
  QCOMPARE(Entries(f.list2), results);
  QCOMPARE(beeps.Count(), 0);
  if (field != nullptr) {
    // Nedit1 takes at most three characters, so the "1234" set above was already cut to "123"
    // before the key; the other two fields keep all four.
    QCOMPARE(field->text(), QString::fromLatin1(field == f.Nedit1 ? "123" : "1234"));
    QCOMPARE(field->selectionStart(), 1);
    QCOMPARE(field->selectedText(), QStringLiteral("2"));
    // The selection starts at 1 and is one character long, so the cursor stands at 1 + 1 = 2, as
    // it did before the key.
    QCOMPARE(field->cursorPosition(), 2);
  }
}

// Counts the presses of D and E that reach the controls it watches.
class KeySpy : public QObject {
 public:
  int presses = 0;
  // Returning false lets the event go on, so watching does not alter what is tested. Modifiers are
  // not looked at: a plain D counts as well.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_D || key == Qt::Key_E) ++presses;
    }
    return false;
  }
};

void FormTest::DisabledShortCutIsSwallowedSilently() {
  TForm1& f = *form_;
  f.List1->Append("1.1.1.1");
  f.List1->SetSelectedIndex(0);
  f.list2->Append("r1");
  // Comes after the lists are filled and before any key, so the short cuts are tried only in the
  // running state.
  f.ShowRunning(true);  // the state of a run
  KeySpy spy;
  // A key press that a widget does not accept passes to its parent. A press let through by the
  // lists would therefore be counted on its way up, and zero means it was consumed before that.
  f.Panel1->installEventFilter(&spy);
  f.installEventFilter(&spy);
  BeepCounter beeps;
  for (TListBox* list : {f.List1, f.list2}) {
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
  }
  QCOMPARE(f.List1->Count(), 1);
  QCOMPARE(f.list2->Count(), 1);
  QCOMPARE(beeps.Count(), 0);
  QCOMPARE(spy.presses, 0);
}

void FormTest::PopupMenuOpensAtListAndActsOnSelection() {
  TForm1& f = *form_;
  for (const char* e : {"1.1.1.1", "2.2.2.2", "3.3.3.3"}) f.List1->Append(e);
  f.List1->SetSelectedIndex(2);
  f.List1->setFocus(Qt::TabFocusReason);

  // The context-menu key: the menu opens at the list's top left corner.
  QPoint openedAt;
  QStringList captions;
  // Armed before the event because the menu blocks until it closes. The callback writes to locals
  // by reference, so it must run before this function returns.
  OnNextPopup([&](QMenu* menu) {
    openedAt = menu->pos();
    // Caption and short cut joined by a tab: a separator gives a bare tab, and a command without a
    // short cut ends in one.
    for (QAction* a : menu->actions())
      captions << a->text() + "\t" + a->shortcut().toString();
    f.N1->trigger();
  });
  // The platform turns the context-menu key into this event for the focused
  // control (the offscreen platform does not, so the test sends it).
  QContextMenuEvent keyMenu(QContextMenuEvent::Keyboard, QPoint(40, 40),
                            f.List1->mapToGlobal(QPoint(40, 40)));
  // The event carries the point (40, 40), away from the corner, so a menu placed by the event's
  // position would fail the next check.
  QApplication::sendEvent(f.List1, &keyMenu);
  QCOMPARE(openedAt, f.List1->mapToGlobal(QPoint(0, 0)));
  // The two commands first; the added items below a separator.
  QCOMPARE(captions, (QStringList{"删除\tCtrl+D", "清空\tCtrl+E", "\t", "粘贴地址\tCtrl+V",
                                  "从文件添加…\t", "快速Ping（并发）\t", "监视…\tCtrl+M"}));
  QCOMPARE(Entries(f.List1), (QStringList{"1.1.1.1", "2.2.2.2"}));

  // A right click on another entry opens the menu at the pointer and leaves
  // the selection as it was; the command removes the selected entry.
  f.List1->SetSelectedIndex(1);
  // visualItemRect answers in viewport coordinates, so the mouse events below go to the viewport
  // and not to the list itself.
  const QRect first = f.List1->visualItemRect(f.List1->item(0));
  QMenu* shown = nullptr;
  OnNextPopup([&](QMenu* menu) {
    shown = menu;
    openedAt = menu->pos();
    // Checked while the menu is up, after the right press. A mismatch returns from the callback
    // alone, without triggering the command, and still marks the test as failed.
    QCOMPARE(f.List1->SelectedIndex(), 1);
    f.N1->trigger();
  });
  // The press is sent separately from the menu event, as it is the press that could move the
  // selection.
  QTest::mousePress(f.List1->viewport(), Qt::RightButton, {}, first.center());
  QContextMenuEvent mouseMenu(QContextMenuEvent::Mouse, first.center(),
                              f.List1->viewport()->mapToGlobal(first.center()));
  QApplication::sendEvent(f.List1->viewport(), &mouseMenu);
  QCOMPARE(shown, f.PopupMenu1);
  QCOMPARE(openedAt, f.List1->viewport()->mapToGlobal(first.center()));
  QCOMPARE(Entries(f.List1), QStringList{"1.1.1.1"});
}

// Shift+F10 opens the pop-up menu of the focused list, as the context-menu
// key does: at the list's top left corner, its commands acting on the
// selection. In a text field it opens nothing.
void FormTest::ShiftF10OpensTheFocusedListsMenu() {
  TForm1& f = *form_;
  for (const char* e : {"1.1.1.1", "2.2.2.2"}) f.List1->Append(e);
  f.list2->Append("r1");
  f.List1->SetSelectedIndex(0);
  f.list2->SetSelectedIndex(0);
  // Pairs each list with its own menu and remove command, so a menu opened for the wrong list
  // fails the comparison.
  const struct {
    TListBox* list;
    QMenu* menu;
    QAction* remove;
  } lists[] = {{f.List1, f.PopupMenu1, f.N1}, {f.list2, f.PopupMenu2, f.N3}};
  for (const auto& l : lists) {
    l.list->setFocus(Qt::TabFocusReason);
    // Starts as null for each list, so a menu that never opens fails the check below instead of
    // passing on the previous result.
    QMenu* shown = nullptr;
    QPoint openedAt;
    OnNextPopup([&](QMenu* menu) {
      shown = menu;
      openedAt = menu->pos();
      l.remove->trigger();
    });
    QTest::keyClick(l.list, Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(shown, l.menu);
    QCOMPARE(openedAt, l.list->mapToGlobal(QPoint(0, 0)));
  }
  QCOMPARE(Entries(f.List1), QStringList{"2.2.2.2"});
  QCOMPARE(f.list2->Count(), 0);

  // F10 alone, or with Ctrl, is no menu key; nor is Shift+F10 in a field.
  bool opened = false;
  // A menu opened by mistake would block inside keyClick. The timer still fires in the menu's own
  // event loop, notes the menu and closes it, so the test fails rather than hangs.
  auto* watch = new QTimer;
  QObject::connect(watch, &QTimer::timeout, [&] {
    if (QApplication::activePopupWidget() != nullptr) {
      opened = true;
      QApplication::activePopupWidget()->close();
    }
  });
  watch->start(5);
  f.List1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.List1, Qt::Key_F10);
  QTest::keyClick(f.List1, Qt::Key_F10, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(f.Edit1, Qt::Key_F10, Qt::ShiftModifier);
  delete watch;  // a menu opens modally: had one opened, it was closed by now
  QVERIFY(!opened);
}

void FormTest::AddAndRemoveThroughTheWindow() {
  TForm1& f = *form_;
  f.Edit1->setText(QStringLiteral("192.168.1.250"));
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(Entries(f.List1), QStringList{"192.168.1.250"});

  f.CheckBox1->setChecked(true);
  f.Nedit1->setFocus(Qt::TabFocusReason);
  // Focus gained by Tab selects the field's text, so "10" replaces the initial "1".
  QTest::keyClicks(f.Nedit1, "10");
  QTest::mouseClick(f.Button1, Qt::LeftButton);  // leaves the field first
  QCOMPARE(f.Nedit1->text(), QStringLiteral("5"));
  // One entry from the first click plus six from the second, .250 to .255, makes seven; index 6 is
  // the last, .255.
  QCOMPARE(f.List1->Count(), 7);
  QCOMPARE(f.List1->At(6), std::string("192.168.1.255"));

  f.List1->setFocus(Qt::TabFocusReason);
  f.List1->SetSelectedIndex(0);
  QTest::keyClick(f.List1, Qt::Key_D, Qt::ControlModifier);
  QCOMPARE(f.List1->Count(), 6);
  // The first two entries were both .250, one from each click, so removing index 0 brings the
  // second one to the front.
  QCOMPARE(f.List1->At(0), std::string("192.168.1.250"));
  QTest::keyClick(f.List1, Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(f.List1->Count(), 0);
}

void FormTest::InvalidAddressBox() {
  TForm1& f = *form_;
  f.CheckBox1->setChecked(true);
  f.Edit1->setText(QStringLiteral("1.2.3"));
  f.Edit1->setFocus(Qt::TabFocusReason);
  // Shared ownership lets the record outlive this function if the helper still holds it, for
  // instance when no box appears.
  auto seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  // Tab moves the focus to Button1, and Space then presses it. That is why the focus is expected
  // on Button1 at the end, not on the address field.
  QTest::keyClick(f.Edit1, Qt::Key_Tab);
  QTest::keyClick(f.Button1, Qt::Key_Space);
  QVERIFY(seen->shown);
  QCOMPARE(seen->caption, QStringLiteral("错误"));
  QCOMPARE(seen->text, QStringLiteral("你输入的IP不合法。"));
  QCOMPARE(seen->icon, QMessageBox::Critical);
  QCOMPARE(seen->buttons, 1);
  QCOMPARE(f.List1->Count(), 0);
  // The focus goes back where it was when the window is active again (the
  // offscreen platform does not hand the activation back by itself).
  f.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&f, kHangGuardMs));
  QCOMPARE(QApplication::focusWidget(), f.Button1);
}

// The address list holds 65,536 entries whichever way they come: the add
// command fills it to the last entry, then refuses (and says so) what would
// pass it, as paste and import do.
void FormTest::AddStopsAtTheListsCap() {
  TForm1& f = *form_;
  // Goes straight into the list, leaving room for 65536 - 65533 = 3 entries.
  f.List1->AppendMany(std::vector<std::string>(65533, "192.0.2.1"));
  f.Edit1->setText(QStringLiteral("10.0.0.1"));
  f.CheckBox1->setChecked(true);
  // With the box ticked, the command adds the address itself and this many after it: 3 gives 4
  // entries, one more than fits.
  f.Nedit1->SetValue(3);
  auto seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  QTest::mouseClick(f.Button1, Qt::LeftButton);  // 4 entries, room for 3
  QVERIFY(seen->shown);
  QCOMPARE(seen->caption, QStringLiteral("错误"));
  QCOMPARE(seen->text,
           QStringLiteral("地址列表最多容纳65536个地址，已有65533个；这些条目共有4个地址，"
                          "未添加任何地址。"));
  // The command adds everything or nothing: the three entries that would have fitted are not added
  // either, and the number field keeps its value.
  QCOMPARE(f.List1->Count(), 65533);
  QCOMPARE(f.Nedit1->Value(), 3.0);

  f.Nedit1->SetValue(2);
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.List1->Count(), 65536);
  QCOMPARE(f.List1->At(65535), std::string("10.0.0.3"));
  f.CheckBox1->setChecked(false);
  // A new record, because the old one already has shown set and would satisfy the check without a
  // second box.
  seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QVERIFY(seen->shown);
  QCOMPARE(f.List1->Count(), 65536);
}

// The rows fix how a message is adapted for display: CR LF becomes a single LF, and a full stop
// follows a letter, a Chinese character or ">", but not a space or an existing full stop.
void FormTest::EscapedErrorText_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("socket error") << "Socket Error # 11001\r\nHost not found."
                                << "Socket Error # 11001\nHost not found.";
  QTest::newRow("ends in a letter") << "Cannot allocate socket"
                                    << "Cannot allocate socket.";
  QTest::newRow("ends in Chinese") << "非法IP地址"
                                   << "非法IP地址.";
  QTest::newRow("ends in a space") << "bad "
                                   << "bad ";
  QTest::newRow("rich text stays plain") << "<b>x</b>"
                                         << "<b>x</b>.";
}

void FormTest::EscapedErrorText() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  auto seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  // Does not return until the box is closed, so CloseNextBox has to be armed first and the record
  // can be checked straight after.
  ShowEscapedError(form_.get(), message.toStdString());
  QVERIFY(seen->shown);
  QCOMPARE(seen->text, shown);
  QCOMPARE(seen->caption, QStringLiteral("岫云工坊批量ping软件"));
  QCOMPARE(seen->icon, QMessageBox::Critical);
  QCOMPARE(seen->buttons, 1);
}

void FormTest::EscapedErrorEndsTheRunAndCommandsWorkAfterwards() {
  // "1.2.3" is no dotted quad: the ping fails before any socket is opened,
  // so this runs without raw-socket rights.
  TForm1& f = *form_;
  f.List1->Append("1.2.3");  // the add command would refuse it
  // A valid address behind the bad one: the empty result list shows that the run stopped at the
  // error instead of going on to it.
  f.List1->Append("127.0.0.1");
  auto seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QVERIFY(seen->shown);
  QCOMPARE(seen->caption, QStringLiteral("岫云工坊批量ping软件"));
  QCOMPARE(seen->text, QStringLiteral("Socket Error # 11001\nHost not found."));
  QCOMPARE(seen->icon, QMessageBox::Critical);
  QCOMPARE(f.list2->Count(), 0);  // no line for the failed ping, none after it
  QVERIFY(!f.Running());
  QVERIFY(f.isVisible());

  f.activateWindow();  // the offscreen platform does not hand it back itself
  QVERIFY(QTest::qWaitForWindowActive(&f, kHangGuardMs));
  f.Edit1->setText(QStringLiteral("10.0.0.1"));
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  // Two entries from the set-up and one added now, so the add button works again after the failed
  // run.
  QCOMPARE(f.List1->Count(), 3);
  f.List1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.List1, Qt::Key_E, Qt::ControlModifier);
  QCOMPARE(f.List1->Count(), 0);
}

void FormTest::WebSiteCommandHandsTheUrlToTheDesktop() {
  opened_.clear();
  const QUrl site(QString::fromUtf8(WebSiteAddress));
  // While the handler is set, URLs of this scheme come to OpenUrl and no browser starts.
  QDesktopServices::setUrlHandler(site.scheme(), this, "OpenUrl");
  QTest::mouseClick(form_->Button4, Qt::LeftButton);
  // Removed before the checks, since a failed QCOMPARE returns at once and would leave the handler
  // registered for later tests.
  QDesktopServices::unsetUrlHandler(site.scheme());
  // Comparing the whole list also fails if the command opens the address twice.
  QCOMPARE(opened_, QList<QUrl>{site});
  QVERIFY(site.path().isEmpty() || site.path() == "/");
}

void FormTest::CloseOutsideARunEndsAtOnce() {
  // The application's message loop ends as the window closes.
  QTimer::singleShot(0, form_.get(), [this] { form_->close(); });
  // If closing does not end the loop, it ends here with code 1, and the check on exec() fails
  // instead of waiting for ever.
  QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });  // bound
  QCOMPARE(QApplication::exec(), 0);
  // The closed window is hidden but still owned by form_, so it can be asked here and is destroyed
  // in cleanup.
  QVERIFY(!form_->isVisible());
}

void FormTest::RendersToPng() {
  TForm1& f = *form_;
  for (const char* e : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) f.List1->Append(e);
  f.List1->SetSelectedIndex(2);
  // Written by hand rather than produced by a run, so the picture needs no network and comes out
  // with the same lines each time.
  f.list2->Append("127.0.0.1  成功  耗时(毫秒)：0");
  f.list2->Append("127.0.0.2  超时  ");
  f.list2->SetSelectedIndex(1);
  const QString path = QStringLiteral(BATCHPING_BINARY_DIR "/window.png");
  // Passes once the picture is written; its content is not compared with anything. A later run
  // replaces the file.
  QVERIFY(f.grab().save(path));
  qInfo("window rendered to %s", qPrintable(path));
}

// Supplies main() with a QApplication and runs the tests. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FormTest)
#include "window_form_test.moc"
