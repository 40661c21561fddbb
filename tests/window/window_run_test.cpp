// Runs from the window against loopback (they need the right to open raw
// sockets): results and locked commands, the stop command, closing during
// a run.
#include <QDesktopServices>

#include "tests/support/HangGuard.h"
#include "tests/support/Privileges.h"
#include "tests/window/WindowTestSupport.h"

using namespace batchping;

#define REQUIRE_RAW_SOCKETS_QT()                                                  \
  do {                                                                            \
    if (!CanOpenRawSockets())                                                     \
      QSKIP_OR_FAIL("needs the right to open raw sockets (root or cap_net_raw)"); \
  } while (0)

// Records the URLs handed to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder(QList<QUrl>* urls, QObject* parent) : QObject(parent), urls_(urls) {}

 public slots:
  void Open(const QUrl& url) { urls_->append(url); }

 private:
  QList<QUrl>* urls_;
};

class RunTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form_ = ShowForm(); }
  void cleanup() { form_.reset(); }

  void RunFillsResultsAndLocksCommands();
  void StopDuringARun();
  void CloseDuringARun_data();
  void CloseDuringARun();

 private:
  // Calls act at the run's first processing of messages.
  static void DuringRun(std::function<void()> act) { QTimer::singleShot(0, act); }
  void AddAddresses(std::initializer_list<const char*> entries) {
    for (const char* e : entries) form_->List1->Append(e);
  }
  std::unique_ptr<TForm1> form_;
};

void RunTest::RunFillsResultsAndLocksCommands() {
  REQUIRE_RAW_SOCKETS_QT();
  TForm1& f = *form_;
  AddAddresses({"127.0.0.1", "127.0.0.2"});
  f.list2->Append("an earlier line");
  f.Nedit2->setText(QStringLiteral("1500"));
  QList<QUrl> opened;
  auto* handler = new UrlRecorder(&opened, &f);
  QDesktopServices::setUrlHandler(QStringLiteral("https"), handler, "Open");
  bool lockedDuringRun = false, stopLive = false;
  DuringRun([&] {
    QTest::mouseClick(f.Button4, Qt::LeftButton);  // the web site, mid-run
    lockedDuringRun = f.Running() && !f.Button1->isEnabled() && !f.Button2->isEnabled() &&
                      !f.N1->isEnabled() && !f.N2->isEnabled() && !f.N3->isEnabled() &&
                      !f.N4->isEnabled();
    stopLive = f.Button3->isEnabled() && f.Button4->isEnabled() && f.Edit1->isEnabled();
    // The pop-up commands' short cuts do nothing while the run goes on.
    for (TListBox* list : {f.List1, f.list2}) {
      list->setFocus(Qt::TabFocusReason);
      QTest::keyClick(list, Qt::Key_D, Qt::ControlModifier);
      QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
    }
  });
  BeepCounter beeps;
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  QCOMPARE(beeps.Count(), 0);
  QCOMPARE(f.List1->Count(), 2);
  QVERIFY(lockedDuringRun);
  QVERIFY(stopLive);
  QCOMPARE(opened.size(), 1);
  QCOMPARE(f.IdIcmp.ReceiveTimeout(), 1500);
  QCOMPARE(f.list2->Count(), 3);
  for (int i = 1; i < 3; ++i) {
    const QString line = QString::fromStdString(f.list2->At(i));
    // Only the address pinged can answer for it.
    const QRegularExpression success(
        QStringLiteral("^127\\.0\\.0\\.%1  成功  耗时\\(毫秒\\)：\\d+$").arg(i));
    QVERIFY2(success.match(line).hasMatch(), qPrintable(line));
  }
  QCOMPARE(f.list2->SelectedIndex(), 2);
  QCOMPARE(f.List1->SelectedIndex(), 1);
  QCOMPARE(f.IdIcmp.Host(), std::string("127.0.0.2"));
  QVERIFY(!f.Running());
  QVERIFY(f.Button1->isEnabled() && f.Button2->isEnabled() && f.N1->isEnabled() &&
          f.N4->isEnabled());
}

void RunTest::StopDuringARun() {
  REQUIRE_RAW_SOCKETS_QT();
  TForm1& f = *form_;
  AddAddresses({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
  DuringRun([&] { QTest::mouseClick(f.Button3, Qt::LeftButton); });
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  // The stop is taken in before the first ping, which still goes out.
  QCOMPARE(f.list2->Count(), 1);
  QVERIFY(f.Button2->isEnabled());
}

void RunTest::CloseDuringARun_data() {
  QTest::addColumn<bool>("stop");
  QTest::addColumn<int>("lines");
  QTest::newRow("run goes on") << false << 3;
  QTest::newRow("stopped after closing") << true << 1;
}

void RunTest::CloseDuringARun() {
  REQUIRE_RAW_SOCKETS_QT();
  QFETCH(bool, stop);
  QFETCH(int, lines);
  TForm1& f = *form_;
  AddAddresses({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  bool visibleAfterClose = false, closeAccepted = true;
  int linesAtClose = -1;
  // Within the application's message loop: the run starts from it, the
  // close comes at the run's first processing of messages, and the loop
  // must end by itself once the run is over.
  QTimer::singleShot(0, &f, [&] {
    DuringRun([&] {
      closeAccepted = f.close();
      visibleAfterClose = f.isVisible();
      linesAtClose = f.list2->Count();
      if (stop) QTest::mouseClick(f.Button3, Qt::LeftButton);  // still usable
    });
    QTest::mouseClick(f.Button2, Qt::LeftButton);
  });
  QTimer::singleShot(kHangGuardMs, qApp, [] { QCoreApplication::exit(1); });  // a hang
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!closeAccepted);
  QVERIFY(visibleAfterClose);
  QCOMPARE(linesAtClose, 0);
  QCOMPARE(f.list2->Count(), lines);
  QVERIFY(!f.isVisible());
}

QTEST_MAIN(RunTest)
#include "window_run_test.moc"
