// The window as an assistive tool sees it over AT-SPI, with a real client
// (atspi_reader, libatspi) in a process of its own. Runs under with-atspi.sh
// on a real X server. While the client reads both lists, 停 止 still ends a
// fast run over a silent /16 within its click, and what the client reads
// afterwards is what the lists hold; a moved selection and the pop-up
// menus' items are announced by name, and every control of the main and the
// watch window is named. Judged by the order of events, never by time.
#include <QAccessible>
#include <QProcess>
#include <QTableView>

#include "tests/window/NamespacesQt.h"
#include "tests/window/WindowTestSupport.h"
#include "window/watch/WatchWindow.h"

using namespace batchping;

namespace {

// What the client last read of one list.
struct ListRead {
  int ticks = 0;
  int count = -1;
  QString last;  // the name of its last row
};

// atspi_reader in its reading mode, its output parsed as it comes.
class Reader {
 public:
  explicit Reader(const QStringList& lists) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Parse(); });
    process_.start(QStringLiteral(BP_ATSPI_READER),
                   QStringList{QStringLiteral("read"), QApplication::applicationName(),
                               QStringLiteral("100000"), QStringLiteral("50")} +
                       lists);
  }
  ~Reader() {
    // The client's last calls are answered while it winds down.
    process_.closeWriteChannel();
    for (int i = 0; i < 500 && process_.state() != QProcess::NotRunning; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      process_.waitForFinished(10);
    }
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(1000);
    }
  }
  bool Ready() const { return ready_; }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  ListRead Of(const QString& list) const { return reads_.value(list); }
  // The names of the objects that took the focus, in order.
  const QStringList& Focused() const { return focused_; }

 private:
  void Parse() {
    while (process_.canReadLine()) {
      const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
      if (line == QLatin1String("ready")) ready_ = true;
      if (line.startsWith(QLatin1String("focus "))) focused_ << line.mid(6);
      const QStringList words = line.split(QLatin1Char(' '));
      if (words.value(0) != QLatin1String("tick") || words.size() < 6) continue;
      ListRead& read = reads_[words[2]];
      ++read.ticks;
      read.count = words[3].toInt();
      read.last = line.section(QLatin1Char(' '), 6);
    }
  }

  QProcess process_;
  bool ready_ = false;
  QHash<QString, ListRead> reads_;
  QStringList focused_;
};

// Handles events until the condition holds; false if it does not within
// the bound (a hang, not a slow machine). Unlike QTRY_*, no pause between
// passes: the client's calls are answered as they come.
template <class Condition>
bool HandleEventsUntil(Condition done, int boundMs) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// The names of the application's accessibles, as the client reads them
// (the rows of lists and tables left out).
QStringList NamesReadOverAtSpi() {
  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(QStringLiteral(BP_ATSPI_READER),
               {QStringLiteral("names"), QApplication::applicationName()});
  // The client's calls are answered by this event loop while it waits.
  if (!HandleEventsUntil([&] { return client.state() == QProcess::NotRunning; }, 60000) ||
      client.exitCode() != 0) {
    return {};
  }
  QStringList seen;
  for (const QByteArray& line : client.readAllStandardOutput().split('\n')) {
    seen << QString::fromUtf8(line).section(QLatin1Char('\t'), 0, 0);
  }
  return seen;
}

}  // namespace

class AccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form_ = ShowForm(); }
  void cleanup() { form_.reset(); }

  void StopWhileAToolReadsTheLists();
  void TheSelectedLineIsAnnounced();
  void EveryControlIsNamed();

 private:
  std::unique_ptr<TForm1> form_;
};

void AccessibleTest::StopWhileAToolReadsTheLists() {
  REQUIRE_NAMESPACES_QT();
  TForm1& f = *form_;
  const QString addresses = f.List1->accessibleName(),
                results = f.list2->accessibleName();
  // Started outside the namespace: the buses are reached by their paths.
  Reader reader({addresses, QLatin1Char('+') + results});
  QVERIFY(HandleEventsUntil([&] { return reader.Ready() || !reader.Running(); }, 60000));
  QVERIFY2(reader.Ready(), "the client found neither the window nor its lists");

  netns::Namespace silent("a11y");
  silent.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  netns::ScopedEnter inside(silent);
  f.AddAddressItems("127.0.0.0/16");
  QCOMPARE(f.List1->Count(), 65534);
  f.Nedit2->SetValue(1000);
  f.SetFastMode(true);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QVERIFY(f.Running());
  // The client follows the results as they come: every row it reads is one
  // more item of Qt's accessibility for the list to keep.
  QVERIFY(HandleEventsUntil([&] { return reader.Of(results).count >= 3000; }, 100000));
  QVERIFY(f.Running());

  // The click comes through the event queue, behind whatever it holds.
  const int atPost = f.list2->Count();
  int atPress = -1, afterClick = -1;
  bool backInTheClick = false;
  connect(f.Button3, &QPushButton::pressed, this, [&] { atPress = f.list2->Count(); });
  // Connected after the form's handler, so it runs when that has returned.
  connect(f.Button3, &QPushButton::clicked, this, [&] {
    backInTheClick = !f.Running() && f.Button2->isEnabled() && f.N4->isEnabled();
    afterClick = f.list2->Count();
  });
  const QPointF centre = QRectF(f.Button3->rect()).center();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QCoreApplication::postEvent(
        f.Button3,
        new QMouseEvent(type, centre, f.Button3->mapToGlobal(centre), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                        Qt::NoModifier));
  }
  QVERIFY(HandleEventsUntil([&] { return afterClick >= 0; }, 100000));
  qInfo("lines: %d when the click was posted, %d when it was handled, %d after it",
        atPost, atPress, afterClick);
  QVERIFY(backInTheClick);
  QVERIFY(afterClick < 65534);

  // The client reads what the list holds, and nothing arrives after.
  const QString lastLine = QString::fromStdString(f.list2->At(afterClick - 1));
  QVERIFY(HandleEventsUntil(
      [&] {
        return reader.Of(results).count == afterClick &&
               reader.Of(results).last == lastLine;
      },
      60000));
  QCOMPARE(f.list2->Count(), afterClick);
  QVERIFY(lastLine.contains(QStringLiteral("  已停止  ")));

  // Removals reach it too: a deleted address, a cleared result list.
  f.List1->SetSelectedIndex(0);
  f.N1Click(f.N1);
  f.N4Click(f.N4);
  QVERIFY(HandleEventsUntil(
      [&] {
        return reader.Of(results).count == 0 && reader.Of(addresses).count == 65533 &&
               reader.Of(addresses).last == QStringLiteral("127.0.255.254");
      },
      60000));
}

// A screen reader announces the line that the list's selection moves to.
void AccessibleTest::TheSelectedLineIsAnnounced() {
  TForm1& f = *form_;
  f.AddAddressItems("127.0.0.1-127.0.0.9");
  Reader reader({f.List1->accessibleName()});
  QVERIFY(HandleEventsUntil([&] { return reader.Ready() || !reader.Running(); }, 60000));
  QVERIFY(reader.Ready());
  f.List1->setFocus(Qt::OtherFocusReason);
  for (const int row : {4, 8, 0}) {
    f.List1->SetSelectedIndex(row);
    const QString line = QString::fromStdString(f.List1->At(row));
    QVERIFY2(HandleEventsUntil([&] { return reader.Focused().contains(line); }, 60000),
             qPrintable(reader.Focused().join(QLatin1Char(','))));
  }
}

void AccessibleTest::EveryControlIsNamed() {
  TForm1& f = *form_;
  WatchWindow* watch = f.OpenWatch();
  QVERIFY(QTest::qWaitForWindowExposed(watch));

  // Every control that takes the focus, as Qt names it to assistive tools.
  QStringList expected;
  for (QWidget* window : {static_cast<QWidget*>(&f), static_cast<QWidget*>(watch)}) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(window)) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (a == nullptr || a->role() == QAccessible::Client) continue;  // a viewport
      const QString name = a->text(QAccessible::Name);
      QVERIFY2(!name.isEmpty(),
               qPrintable(w->objectName() + QStringLiteral(" has no name")));
      expected << name;
    }
  }
  QVERIFY(expected.contains(watch->TableView->accessibleName()));

  const QStringList seen = NamesReadOverAtSpi();
  for (const QString& name : expected) {
    QVERIFY2(seen.contains(name),
             qPrintable(name + QStringLiteral(" not read over AT-SPI")));
  }

  // The pop-up menus' items, announced as the keyboard moves through them
  // (an open menu is no child of the application: tools follow the focus).
  Reader reader({f.List1->accessibleName()});
  QVERIFY(HandleEventsUntil([&] { return reader.Ready() || !reader.Running(); }, 60000));
  QVERIFY(reader.Ready());
  for (QMenu* menu : {f.PopupMenu1, f.PopupMenu2}) {
    menu->popup(f.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const qsizetype before = reader.Focused().size();
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      menu->setActiveAction(item);
      QVERIFY2(
          HandleEventsUntil(
              [&] { return reader.Focused().mid(before).contains(item->text()); }, 60000),
          qPrintable(item->text() + QStringLiteral(" not announced; announced: ") +
                     reader.Focused().join(QLatin1Char(','))));
    }
    menu->close();
  }
}

QTEST_MAIN(AccessibleTest)
#include "window_accessible_test.moc"
