// Benchmark of the window: time from process start to the first shown
// window and peak memory, beside a bare Qt window of the same size; and a
// run over 127.0.0.1 to 127.0.0.254 from the window beside
// `batchping-cli 127.0.0.1+253`. Each figure is the median of several runs
// in fresh processes, under the offscreen platform. Only loopback is pinged.
//
//   window_bench [path/to/batchping-cli]     (REPS=5 by default)
//
// With --fast, the window's fast mode beside batchping-cli (same rate, same
// time-out), inside a sandbox where 198.18.0.0/16 is silent:
//   sandbox --silent 198.18.0.0/16 -- window_bench --fast [path/to/batchping-cli]
// a silent /24 at 1000 ms; 10,000 answering loopback addresses; the time
// from a synthetic key press to its effect during a fast run over the
// silent /16; adding 65,534 entries by paste and the peak memory with them
// and as many result lines. With ATSPI_READER (the test's atspi_reader) set
// and on an X display with an accessibility stack, the same /16 with an
// assistive-technology client reading the lists, stopped at 20,000 lines:
//   xvfb-run -a tests/window/with-atspi.sh sandbox --silent 198.18.0.0/16 --
//     env ATSPI_READER=build/bin/atspi_reader window_bench --fast
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/ResultLine.h"
#include "tests/support/Privileges.h"
#include "window/qt/Application.h"
#include "window/qt/ListBox.h"
#include "window/qt/NumericEdit.h"
#include "window/qt/Unit1.h"

using namespace batchping;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  double wallMs = 0;      // spawn to the child's first line
  double reportedMs = 0;  // the number the child printed, if any
  std::string line;       // the child's first line
  long peakKb = 0;        // ru_maxrss of the child
  bool ok = false;
};

// Spawns argv with stdout to a pipe; the clock stops at the first line.
ChildResult Spawn(const std::vector<std::string>& args) {
  ChildResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  result.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  while (read(out[0], &c, 1) == 1) {
  }  // drain until the child exits
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.peakKb = usage.ru_maxrss;
  result.reportedMs = std::atof(line.c_str());
  result.line = line;
  result.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int childArgc = 1;
char childName[] = "window_bench";
char* childArgv[] = {childName, nullptr};

int ChildShown(bool form) {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  std::unique_ptr<QWidget> window;
  if (form) {
    window = std::make_unique<TForm1>();
  } else {
    window = std::make_unique<QWidget>();
    window->setFixedSize(390, 342);
  }
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) return 3;
  std::printf("shown\n");
  std::fflush(stdout);
  return 0;
}

int ChildRun() {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  form.Edit1->setText(QStringLiteral("127.0.0.1"));
  form.CheckBox1->setChecked(true);
  form.Nedit1->SetValue(253);
  form.Button1->click();
  if (form.List1->Count() != 254) return 4;
  const auto start = Clock::now();
  form.Button2->click();
  const double ms =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (form.list2->Count() != 254) return 5;
  std::printf("%.3f\n", ms);
  std::fflush(stdout);
  return 0;
}

// A fast run over the items at the time-out: prints its milliseconds, from
// the click to the last line.
int ChildFast(const char* items, int timeoutMs) {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  form.AddAddressItems(items);
  const int count = form.List1->Count();
  form.Nedit2->SetValue(timeoutMs);
  form.SetFastMode(true);
  const auto start = Clock::now();
  form.Button2->click();
  while (form.Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  form.SetFastMode(false);  // leaves the remembered setting as it found it
  if (form.list2->Count() != count) return 5;
  std::printf("%.3f\n", ms);
  std::fflush(stdout);
  return 0;
}

// Times key presses posted to the address field, each from its posting to
// the field's text changed, while a run goes on.
class KeyPresses {
 public:
  explicit KeyPresses(TForm1& form) : field_(form.Edit1) {
    field_->clear();
    field_->setFocus();
    QObject::connect(field_, &QLineEdit::textChanged,
                     [this] { times_.push_back(posted_.nsecsElapsed() / 1e6); });
  }
  // Lets the event loop run for 100 ms, then posts a press and handles
  // events until its effect (for at most boundMs).
  void PressAfterAPause(int boundMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const std::size_t seen = times_.size();
    field_->setFocus();
    posted_.start();
    QCoreApplication::postEvent(field_,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_1, {}, QStringLiteral("1")));
    while (times_.size() == seen && posted_.elapsed() < boundMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
  }
  const std::vector<double>& Times() const { return times_; }

 private:
  QLineEdit* field_;
  QElapsedTimer posted_;
  std::vector<double> times_;
};

// During a fast run over a silent /16 at 10 s, a key press is posted to the
// address field every 100 ms; its effect (the field's text changed) is
// timed. Prints the median and the worst, then the time from the stop to
// the commands back.
int ChildLatency() {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  form.AddAddressItems("198.18.0.0/16");
  form.Nedit2->SetValue(10000);
  form.SetFastMode(true);
  KeyPresses keys(form);
  form.Button2->click();
  if (!form.Running()) return 4;
  for (int i = 0; i < 50; ++i) keys.PressAfterAPause(5000);
  std::vector<double> latencies = keys.Times();
  const auto stop = Clock::now();
  form.Button3->click();
  while (form.Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
  form.SetFastMode(false);
  if (latencies.size() != 50) return 5;
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%.3f %.3f %.3f %d\n", sorted[sorted.size() / 2], sorted.back(), stopMs,
              form.list2->Count());
  std::fflush(stdout);
  return 0;
}

// The fast run over a silent /16 once more, on a real X server with an
// assistive-technology client (atspi_reader, under with-atspi.sh) reading
// both lists every 100 ms. Key presses are timed as above until the result
// list holds `lines` lines; then a click on the stop button is posted, as a
// user's click arrives, and timed to the commands back. Prints the key
// press's median and worst, the client's slowest call (median, worst), the
// stop's milliseconds, and the lines at the posting, at the click's
// handling and at the end.
int ChildAccessible(const char* reader, int lines) {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  form.AddAddressItems("198.18.0.0/16");
  form.Nedit2->SetValue(1000);
  form.SetFastMode(true);
  QProcess client;
  client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  client.start(QString::fromLocal8Bit(reader),
               {QStringLiteral("read"), QApplication::applicationName(), QStringLiteral("100000"), QStringLiteral("100"),
                form.List1->accessibleName(), QLatin1Char('+') + form.list2->accessibleName()});
  std::vector<double> callMs;
  bool ready = false;
  QObject::connect(&client, &QProcess::readyReadStandardOutput, [&] {
    while (client.canReadLine()) {
      const QList<QByteArray> words = client.readLine().trimmed().split(' ');
      if (words.value(0) == "ready") ready = true;
      if (words.value(0) == "tick" && words.size() >= 5) callMs.push_back(words[4].toDouble());
    }
  });
  QElapsedTimer waited;
  waited.start();
  while (!ready && client.state() != QProcess::NotRunning && waited.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (!ready) return 6;

  KeyPresses keys(form);
  form.Button2->click();
  if (!form.Running()) return 4;
  for (int i = 0; form.list2->Count() < lines && i < 1200; ++i) keys.PressAfterAPause(30000);
  std::vector<double> latencies = keys.Times();
  const int atPost = form.list2->Count();
  int atClick = -1;
  QObject::connect(form.Button3, &QPushButton::pressed, [&] { atClick = form.list2->Count(); });
  const QPointF centre = QRectF(form.Button3->rect()).center();
  const auto stop = Clock::now();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QCoreApplication::postEvent(
        form.Button3, new QMouseEvent(type, centre, form.Button3->mapToGlobal(centre),
                                      Qt::LeftButton, type == QEvent::MouseButtonPress
                                                          ? Qt::LeftButton : Qt::NoButton,
                                      Qt::NoModifier));
  }
  while (form.Running() && Clock::now() - stop < std::chrono::seconds(120)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
  form.SetFastMode(false);
  // The client's calls are answered while it winds down.
  client.closeWriteChannel();
  QElapsedTimer ending;
  ending.start();
  while (client.state() != QProcess::NotRunning && ending.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
  if (client.state() != QProcess::NotRunning) {
    client.kill();
    client.waitForFinished(1000);
  }
  if (form.Running() || latencies.empty() || callMs.empty()) return 5;
  std::sort(latencies.begin(), latencies.end());
  std::sort(callMs.begin(), callMs.end());
  std::printf("%.3f %.3f %.3f %.3f %.3f %d %d %d\n", latencies[latencies.size() / 2],
              latencies.back(), callMs[callMs.size() / 2], callMs.back(), stopMs, atPost,
              atClick, form.list2->Count());
  std::fflush(stdout);
  return 0;
}

// Pastes 65,534 entries (timed), then appends as many result lines with
// their records, as a fast run hands them over; the parent reads the peak.
int ChildMemory() {
  QApplication app(childArgc, childArgv);
  InitApplication(app);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 3;
  const auto start = Clock::now();
  form.AddAddressItems("198.18.0.0/16");
  QCoreApplication::processEvents();
  const double addMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::vector<FastLine> lines;
  for (int i = 0; i < form.List1->Count(); ++i) {
    const std::string address = form.List1->At(i);
    ListedOutcome result;
    result.listed = address;
    result.outcome.address = IpAddress::Parse(address).value_or(IpAddress());
    lines.push_back({FormatResultLine(ReplyStatusOf(result.outcome), address), result});
    if (lines.size() == 4096 || i + 1 == form.List1->Count()) {
      form.list2->AppendLines(lines);
      lines.clear();
      QCoreApplication::processEvents();
    }
  }
  if (form.List1->Count() != 65534 || form.list2->Count() != 65534) return 5;
  std::printf("%.3f\n", addMs);
  std::fflush(stdout);
  return 0;
}

// batchping-cli over the items, timed to its exit.
ChildResult RunCli(const std::string& cli, const std::vector<std::string>& items,
                   int timeoutMs) {
  ChildResult result;
  const auto start = Clock::now();
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {cli, "-t", std::to_string(timeoutMs)};
  args.insert(args.end(), items.begin(), items.end());
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  result.peakKb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  return result;
}

int FastBench(const std::string& me, const std::string& cli, int reps) {
  if (!CanOpenRawSockets()) {
    std::printf("fast mode: skipped (needs root or cap_net_raw)\n");
    return 0;
  }
  const struct {
    const char* name;
    const char* items;
    const char* timeout;
  } cases[] = {{"silent /24 at 1000 ms", "198.18.0.0/24", "1000"},
               {"10,000 answering loopback", "127.0.0.1-127.0.39.16", "1000"}};
  std::printf("fast mode beside batchping-cli (both at %u requests/s), median of %d\n",
              kDefaultSweepRate, reps);
  for (const auto& c : cases) {
    std::vector<double> windowMs, cliMs;
    for (int r = 0; r < reps; ++r) {
      const ChildResult w = Spawn({me, "--child", "fast", c.items, c.timeout});
      const ChildResult k = RunCli(cli, {c.items}, std::atoi(c.timeout));
      if (!w.ok || !k.ok) {
        std::fprintf(stderr, "%s: a run failed\n", c.name);
        return 1;
      }
      windowMs.push_back(w.reportedMs);
      cliMs.push_back(k.wallMs);
    }
    std::printf("  %-28s window %8.1f ms   cli %8.1f ms   ratio %.2fx\n", c.name,
                Median(windowMs), Median(cliMs), Median(windowMs) / Median(cliMs));
  }
  const ChildResult latency = Spawn({me, "--child", "latency"});
  if (!latency.ok) {
    std::fprintf(stderr, "the latency run failed\n");
    return 1;
  }
  std::printf("key press to its effect during a fast run over a silent /16 (50 presses): %s"
              "  (median ms, worst ms, stop to commands back ms, lines at the stop)\n",
              latency.line.c_str());
  if (const char* reader = std::getenv("ATSPI_READER")) {
    const ChildResult a11y = Spawn({me, "--child", "accessible", reader, "20000"});
    if (!a11y.ok) {
      std::fprintf(stderr, "the run with an accessibility client failed\n");
      return 1;
    }
    std::printf("the same with an AT-SPI client reading both lists, stopped at 20,000 lines: %s"
                "  (key press median ms, worst ms; client's slowest call per tick median ms, "
                "worst ms; stop to commands back ms; lines at the posted click, at its "
                "handling, at the end)\n",
                a11y.line.c_str());
  }
  const ChildResult memory = Spawn({me, "--child", "memory"});
  if (!memory.ok) {
    std::fprintf(stderr, "the memory run failed\n");
    return 1;
  }
  std::printf("65,534 entries pasted in %.1f ms; peak with them and 65,534 lines: %.1f MiB\n",
              memory.reportedMs, static_cast<double>(memory.peakKb) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "--child") == 0 &&
      std::strcmp(argv[2], "accessible") == 0) {
    QStandardPaths::setTestModeEnabled(true);
    return ChildAccessible(argv[3], std::atoi(argv[4]));  // on the display it was given
  }
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);  // the fast-mode tick stays out of ~/.config
    if (std::strcmp(argv[2], "form") == 0) return ChildShown(true);
    if (std::strcmp(argv[2], "bare") == 0) return ChildShown(false);
    if (std::strcmp(argv[2], "run") == 0) return ChildRun();
    if (std::strcmp(argv[2], "fast") == 0 && argc == 5) {
      return ChildFast(argv[3], std::atoi(argv[4]));
    }
    if (std::strcmp(argv[2], "latency") == 0) return ChildLatency();
    if (std::strcmp(argv[2], "memory") == 0) return ChildMemory();
    return 2;
  }
  const bool fast = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
  if (fast) {
    --argc;
    ++argv;
  }
  const std::string self = "/proc/self/exe";
  char path[4096] = {};
  if (readlink(self.c_str(), path, sizeof path - 1) <= 0) return 2;
  const std::string me = path;
  const std::string cli =
      argc > 1 ? argv[1] : me.substr(0, me.rfind('/')) + "/batchping-cli";
  const char* repsText = std::getenv("REPS");
  const int reps = std::clamp(repsText ? std::atoi(repsText) : (fast ? 3 : 5), 1, 99);
  if (fast) return FastBench(me, cli, reps);

  std::vector<double> formMs, bareMs, formKb, bareKb;
  for (int r = 0; r < reps; ++r) {  // interleaved, so drift hits both alike
    const ChildResult f = Spawn({me, "--child", "form"});
    const ChildResult b = Spawn({me, "--child", "bare"});
    if (!f.ok || !b.ok) {
      std::fprintf(stderr, "a start-up child failed\n");
      return 1;
    }
    formMs.push_back(f.wallMs);
    bareMs.push_back(b.wallMs);
    formKb.push_back(static_cast<double>(f.peakKb));
    bareKb.push_back(static_cast<double>(b.peakKb));
  }
  std::printf("start to first shown window (offscreen), median of %d\n", reps);
  std::printf("  %-28s %8.1f ms  %8.0f KiB peak\n", "batchping window", Median(formMs),
              Median(formKb));
  std::printf("  %-28s %8.1f ms  %8.0f KiB peak\n", "bare Qt window 390x342",
              Median(bareMs), Median(bareKb));
  std::printf("  ratio window/bare: time %.2fx, peak memory %.2fx\n",
              Median(formMs) / Median(bareMs), Median(formKb) / Median(bareKb));

  if (!CanOpenRawSockets()) {
    std::printf("run over 127.0.0.1..254: skipped (needs root or cap_net_raw)\n");
    return 0;
  }
  const bool haveCli = access(cli.c_str(), X_OK) == 0;
  std::vector<double> runMs, runWallMs, runKb, cliMs, cliKb;
  for (int r = 0; r < reps; ++r) {
    const ChildResult w = Spawn({me, "--child", "run"});
    if (!w.ok) {
      std::fprintf(stderr, "the window run failed\n");
      return 1;
    }
    runMs.push_back(w.reportedMs);
    runKb.push_back(static_cast<double>(w.peakKb));
    if (haveCli) {
      // The cli prints a line per ping; it is timed to its exit.
      const auto start = Clock::now();
      pid_t pid = 0;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      std::vector<std::string> args = {cli, "-t", "1000", "127.0.0.1+253"};
      std::vector<char*> cargv;
      for (std::string& a : args) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, cargv.data(), environ) != 0) {
        return 1;
      }
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "batchping-cli failed\n");
        return 1;
      }
      cliMs.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cliKb.push_back(static_cast<double>(usage.ru_maxrss));
    }
  }
  std::printf("run over 127.0.0.1..127.0.0.254, median of %d\n", reps);
  std::printf("  %-28s %8.1f ms  %8.0f KiB peak (run only, inside the window)\n",
              "batchping window", Median(runMs), Median(runKb));
  if (!haveCli) {
    std::printf("  batchping-cli not found at %s: no comparison\n", cli.c_str());
    return 0;
  }
  std::printf("  %-28s %8.1f ms  %8.0f KiB peak (whole process)\n", "batchping-cli",
              Median(cliMs), Median(cliKb));
  std::printf("  ratio window/cli: time %.2fx, peak memory %.2fx\n",
              Median(runMs) / Median(cliMs), Median(runKb) / Median(cliKb));
  return 0;
}
