// Benchmark of the window: time from process start to the first shown
// window and peak memory, beside a bare Qt window of the same size; and a
// run over 127.0.0.1 to 127.0.0.254 from the window beside
// `batchping-cli 127.0.0.1+253`. Each figure is the median of several runs
// in fresh processes, under the offscreen platform. Only loopback is pinged.
//
//   window_bench [path/to/batchping-cli]     (REPS=5 by default)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Privileges.h"
#include "window/Application.h"
#include "window/ListBox.h"
#include "window/NumericEdit.h"
#include "window/Unit1.h"

using namespace batchping;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  double wallMs = 0;      // spawn to the child's first line
  double reportedMs = 0;  // the number the child printed, if any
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::strcmp(argv[2], "form") == 0) return ChildShown(true);
    if (std::strcmp(argv[2], "bare") == 0) return ChildShown(false);
    if (std::strcmp(argv[2], "run") == 0) return ChildRun();
    return 2;
  }
  const std::string self = "/proc/self/exe";
  char path[4096] = {};
  if (readlink(self.c_str(), path, sizeof path - 1) <= 0) return 2;
  const std::string me = path;
  const std::string cli =
      argc > 1 ? argv[1] : me.substr(0, me.rfind('/')) + "/batchping-cli";
  const char* repsText = std::getenv("REPS");
  const int reps = std::clamp(repsText ? std::atoi(repsText) : 5, 1, 99);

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
