// The batchping binary started as a child process: when it cannot open a
// display it ends by itself with one line on stderr and exit code 2, never
// an abort; when it can, it starts and stays up.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/HangGuard.h"
#include "tests/support/Skip.h"

namespace {

// The test's own environment without any display setting, plus settings
// ("NAME=value").
QProcessEnvironment Environment(const QStringList& settings) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM",
        "QT_QPA_PLATFORM_PLUGIN_PATH", "XDG_SESSION_TYPE"}) {
    env.remove(QString::fromLatin1(name));
  }
  for (const QString& setting : settings) {
    env.insert(setting.section('=', 0, 0), setting.section('=', 1));
  }
  return env;
}

// An X display number no server has taken: no socket, no lock file.
QString FreeX11Display() {
  for (int n = 87; n < 200; ++n) {
    if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
        !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
      return QStringLiteral(":%1").arg(n);
    }
  }
  return {};
}

// Asks a child to end, then kills it if it does not within 5 s.
void End(QProcess& child) {
  if (child.state() == QProcess::NotRunning) return;
  child.terminate();
  if (!child.waitForFinished(5000)) {
    child.kill();
    child.waitForFinished(5000);
  }
}

void Start(QProcess& child, const QStringList& settings, const QStringList& args) {
  child.setProcessEnvironment(Environment(settings));
  child.start(QStringLiteral(BATCHPING_WINDOW_BINARY), args);
  QVERIFY(child.waitForStarted(kHangGuardMs));
}

// batchping starts and is still up a second later.
void ExpectStarts(const QStringList& settings, const QStringList& args) {
  QProcess child;
  Start(child, settings, args);
  const bool ended = child.waitForFinished(1000);
  End(child);
  QVERIFY2(!ended, child.readAllStandardError().constData());
}

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void RefusedWithOneLine_data();
  void RefusedWithOneLine();
  void FatalQtStartUpEndsWithOneLine();
  void Starts_data();
  void Starts();
  void StartsOnXvfb();

 private:
  // Ends batchping's start-up with exit code 2 and one line on stderr that
  // points to batchping-cli and contains each of mentions.
  void ExpectRefused(const QStringList& settings, const QStringList& args,
                     const QStringList& mentions);

  QString noServer_;
  QTemporaryDir plugins_;
};

void StartupTest::initTestCase() {
  noServer_ = FreeX11Display();
  QVERIFY(!noServer_.isEmpty());
  // Named like a platform plugin, but no library: the start-up check finds
  // it, Qt then fails to load it.
  QVERIFY(plugins_.isValid());
  QFile broken(plugins_.filePath(QStringLiteral("libqbroken.so")));
  QVERIFY(broken.open(QIODevice::WriteOnly));
  broken.write("not a shared object\n");
}

void StartupTest::ExpectRefused(const QStringList& settings, const QStringList& args,
                                const QStringList& mentions) {
  QProcess child;
  Start(child, settings, args);
  const bool ended = child.waitForFinished(kHangGuardMs);
  End(child);
  QVERIFY2(ended, "batchping did not end");
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);  // no signal, no abort
  QCOMPARE(child.exitCode(), 2);
  const QString err = QString::fromUtf8(child.readAllStandardError());
  QVERIFY2(err.count('\n') == 1 && err.endsWith('\n'), qPrintable(err));
  QVERIFY2(err.startsWith("batchping: "), qPrintable(err));
  QVERIFY2(err.contains("use the headless front end batchping-cli instead."),
           qPrintable(err));
  QVERIFY2(!err.contains("Reinstalling"), qPrintable(err));
  for (const QString& mention : mentions)
    QVERIFY2(err.contains(mention), qPrintable(err));
}

void StartupTest::RefusedWithOneLine_data() {
  QTest::addColumn<QStringList>("settings");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QStringList>("mentions");
  const QString x = '"' + noServer_ + '"';
  QTest::newRow("no X server") << QStringList{"DISPLAY=" + noServer_} << QStringList{}
                               << QStringList{"the display " + x, "no X server answers"};
  QTest::newRow("-display without a server")
      << QStringList{} << QStringList{"-display", noServer_}
      << QStringList{"the display " + x};
  QTest::newRow("no such platform")
      << QStringList{"QT_QPA_PLATFORM=bogus"} << QStringList{}
      << QStringList{"the platform \"bogus\""};
  QTest::newRow("-platform list, none opens")
      << QStringList{"DISPLAY=" + noServer_, "QT_QPA_PLATFORM=offscreen"}
      << QStringList{"--platform", "Bogus:option=1;xcb"}
      << QStringList{"the platform \"bogus\"", "nor the display " + x};
  QTest::newRow("no Wayland compositor")
      << QStringList{"WAYLAND_DISPLAY=/nonexistent/wayland-bp"} << QStringList{}
      << QStringList{"the Wayland display \"/nonexistent/wayland-bp\""};
  QTest::newRow("nothing set") << QStringList{} << QStringList{}
                               << QStringList{"DISPLAY and WAYLAND_DISPLAY are not set"};
}

void StartupTest::RefusedWithOneLine() {
  QFETCH(QStringList, settings);
  QFETCH(QStringList, args);
  QFETCH(QStringList, mentions);
  ExpectRefused(settings, args, mentions);
}

void StartupTest::FatalQtStartUpEndsWithOneLine() {
  // The check passes (the plugin file exists), Qt's start-up then fails.
  ExpectRefused(
      {"QT_QPA_PLATFORM=broken", "QT_QPA_PLATFORM_PLUGIN_PATH=" + plugins_.path()}, {},
      {"the platform \"broken\""});
}

void StartupTest::Starts_data() {
  QTest::addColumn<QStringList>("settings");
  QTest::addColumn<QStringList>("args");
  QTest::newRow("offscreen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{};
  QTest::newRow("second platform of a list")
      << QStringList{"QT_QPA_PLATFORM=bogus;offscreen"} << QStringList{};
  QTest::newRow("-platform over DISPLAY")
      << QStringList{"DISPLAY=" + noServer_} << QStringList{"-platform", "offscreen"};
}

void StartupTest::Starts() {
  QFETCH(QStringList, settings);
  QFETCH(QStringList, args);
  ExpectStarts(settings, args);
}

void StartupTest::StartsOnXvfb() {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) QSKIP_OR_FAIL("Xvfb is not installed");
  // With -displayfd Xvfb takes a free display and writes its number once
  // it accepts clients.
  QProcess server;
  server.start(xvfb,
               {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
  QByteArray number;
  const QDeadlineTimer deadline(kHangGuardMs);
  while (!number.contains('\n') &&
         server.waitForReadyRead(int(deadline.remainingTime()))) {
    number += server.readAllStandardOutput();
  }
  if (!number.contains('\n')) {
    End(server);
    QSKIP_OR_FAIL("Xvfb did not start");
  }
  ExpectStarts({"DISPLAY=:" + QString::fromLatin1(number.trimmed())}, {});
  End(server);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "window_startup_test.moc"
