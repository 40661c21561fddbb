// 停 止 ends a fast run within its click, whatever the event loop still
// holds: judged by the order of events, not by time. Once the click's
// handler has returned the commands are back, and no line is added after.
#include "tests/support/HangGuard.h"
#include "tests/window/NamespacesQt.h"
#include "tests/window/WindowTestSupport.h"

using namespace batchping;

class StopTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form_ = ShowForm(); }
  void cleanup() { form_.reset(); }

  void StopEndsAFastRunWithinTheClick();

 private:
  std::unique_ptr<TForm1> form_;
};

void StopTest::StopEndsAFastRunWithinTheClick() {
  REQUIRE_NAMESPACES_QT();
  netns::Namespace sandbox("stop");  // its loopback answers every 127.x address
  netns::ScopedEnter inside(sandbox);
  TForm1& f = *form_;
  f.AddAddressItems("127.0.0.0/16");
  QCOMPARE(f.List1->Count(), 65534);
  f.Nedit2->SetValue(1000);
  f.SetFastMode(true);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(f.list2->Count() >= 500, kHangGuardMs);
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QVERIFY(!f.Running());
  QVERIFY(f.Button2->isEnabled() && f.N1->isEnabled() && f.PasteItem->isEnabled());
  const int lines = f.list2->Count();
  QVERIFY(lines < 65534);
  // What the event loop still held (the run's notices, all posted before
  // the run's thread ended) adds nothing.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  QCOMPARE(f.list2->Count(), lines);
  for (int i = 0; i < lines; ++i) {
    const std::string line = f.list2->At(i);
    QVERIFY2(line.find("  成功  ") != std::string::npos ||
                 line.find("  已停止  ") != std::string::npos,
             line.c_str());
  }
}

QTEST_MAIN(StopTest)
#include "window_stop_test.moc"
