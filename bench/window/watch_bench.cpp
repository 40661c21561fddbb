// Benchmark of the watch window, each figure beside a peer in the same run:
//
//   watch_bench history [hosts] [hours]
//     the memory a history of hosts addresses needs after hours at a round a
//     second (simulated clock, 1 % loss), beside keeping every sample;
//   watch_bench repaint [rows]
//     the table sorted by loss over rows addresses with statistics: the time
//     of a refresh (re-sort) and of a repaint of the view, beside a
//     QStandardItemModel table sorting the same numbers; the memory of the
//     rows;
//   sandbox --answer 198.18.0.0/16 --silent 198.19.0.0/16 --
//     watch_bench run BLOCK hosts seconds path/to/batchping-cli
//     the watch over hosts addresses from BLOCK's first (a round a second)
//     for seconds: CPU share of a core and peak memory of the process,
//     beside the CPU of `batchping-cli -l -p 1000` over the same addresses
//     as long.
//
// Offscreen platform; only addresses the sandbox holds are pinged.
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/IpAddress.h"
#include "window/qt/Application.h"
#include "window/watch/WatchWindow.h"

using namespace batchping;

extern char** environ;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::uint32_t g_seed = 12345;
std::uint32_t Random(std::uint32_t below) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 8) % below;
}

PingOutcome Probe(bool lost, std::uint32_t rttUs) {
  PingOutcome o;
  o.outcome = lost ? roTimedOut : roEcho;
  o.roundTripUs = rttUs;
  return o;
}

std::vector<std::string> Addresses(std::uint32_t first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(IpAddress::FromV4Number(first + static_cast<std::uint32_t>(i)).ToString());
  }
  return out;
}

int History(int hosts, int hours) {
  WatchTable table(Addresses(0xC0000200, hosts),
                   WatchHistoryOptions(static_cast<std::size_t>(hosts), 600, 1000));
  const std::int64_t seconds = std::int64_t{hours} * 3600;
  QElapsedTimer timer;
  timer.start();
  for (std::int64_t s = 0; s < seconds; ++s) {
    for (int h = 0; h < hosts; ++h) {
      table.Apply(static_cast<std::size_t>(h), Probe(Random(100) == 0, 300 + Random(700)),
                  s * 1000);
    }
  }
  const double ms = static_cast<double>(timer.elapsed());
  std::size_t bytes = sizeof(WatchRow) * table.Size();
  for (std::size_t i = 0; i < table.Size(); ++i) bytes += table.Row(i).history.HeapBytes();
  const double whole = static_cast<double>(hosts) * static_cast<double>(seconds) *
                       sizeof(LatencySample);
  std::printf("history of %d addresses over %d h at 1 s: %.1f MiB (%.1f KiB each), "
              "every sample kept: %.1f MiB, ratio %.3f; %.2f us per outcome\n",
              hosts, hours, bytes / 1048576.0, bytes / 1024.0 / hosts, whole / 1048576.0,
              static_cast<double>(bytes) / whole, ms * 1000.0 / static_cast<double>(seconds * hosts));
  return 0;
}

int Repaint(int rows) {
  int argc = 1;
  char name[] = "watch_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  InitApplication(app);
  const long before = CurrentKb();
  WatchWindow w;
  w.SetAddresses(Addresses(0xC6120001, rows));
  WatchTable& t = w.Model()->Table();
  for (int round = 0; round < 10; ++round) {
    for (int r = 0; r < rows; ++r) {
      t.Apply(static_cast<std::size_t>(r), Probe(Random(100) < static_cast<std::uint32_t>(r % 7),
                                                 300 + Random(5000)),
              round * 1000);
    }
  }
  w.resize(980, 640);
  w.show();
  w.RefreshNow();
  w.TableView->sortByColumn(kColLoss, Qt::DescendingOrder);
  QCoreApplication::processEvents();
  const long withRows = CurrentKb();

  std::vector<double> refresh, paint;
  for (int i = 0; i < 15; ++i) {
    for (int r = 0; r < rows; r += 3) {
      t.Apply(static_cast<std::size_t>(r), Probe(Random(10) == 0, 300 + Random(5000)),
              10000 + i * 1000);
    }
    QElapsedTimer timer;
    timer.start();
    w.Model()->RowsUpdated();
    w.Filter()->Refresh();
    refresh.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    timer.restart();
    w.TableView->viewport()->repaint();
    paint.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }

  // The peer: Qt's stock table of items, the same numbers, sorted by loss.
  QStandardItemModel items(rows, kWatchColumns);
  for (int r = 0; r < rows; ++r) {
    const WatchRow& row = t.Row(static_cast<std::size_t>(r));
    items.setItem(r, kColAddress, new QStandardItem(QString::fromStdString(row.listed)));
    auto* loss = new QStandardItem;
    loss->setData(row.stats.LossPercent(), Qt::DisplayRole);
    items.setItem(r, kColLoss, loss);
  }
  QTableView stock;
  stock.setModel(&items);
  stock.resize(980, 500);
  stock.show();
  QCoreApplication::processEvents();
  std::vector<double> stockSort, stockPaint;
  for (int i = 0; i < 15; ++i) {
    QElapsedTimer timer;
    timer.start();
    items.sort(kColLoss, i % 2 == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
    stockSort.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    timer.restart();
    stock.viewport()->repaint();
    stockPaint.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("%d rows sorted by loss: refresh (re-sort) %.1f ms, repaint %.2f ms; "
              "QStandardItemModel: sort %.1f ms, repaint %.2f ms; ratios %.2f / %.2f; "
              "rows' memory %.1f MiB, peak %.1f MiB\n",
              rows, Median(refresh), Median(paint), Median(stockSort), Median(stockPaint),
              Median(refresh) / Median(stockSort), Median(paint) / Median(stockPaint),
              (withRows - before) / 1024.0, PeakKb() / 1024.0);
  return 0;
}

int Run(const std::string& block, int hosts, int seconds, const std::string& cli) {
  const std::optional<IpAddress> first = IpAddress::ParseV4(block);
  if (!first) return 2;
  std::uint32_t number = 0;
  for (std::uint8_t b : first->ToV4()) number = number << 8 | b;
  int argc = 1;
  char name[] = "watch_bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  InitApplication(app);
  rusage start{};
  getrusage(RUSAGE_SELF, &start);
  const auto wallStart = std::chrono::steady_clock::now();
  {
    WatchWindow w;
    w.SetAddresses(Addresses(number, hosts));
    w.show();
    w.Start();
    QTimer::singleShot(seconds * 1000, &app, [&] { w.Stop(); app.quit(); });
    app.exec();
    std::printf("watch: %zu outcomes, %u rounds begun\n",
                static_cast<std::size_t>(w.Table().Row(0).stats.sent), w.RoundsBegun());
  }
  rusage end{};
  getrusage(RUSAGE_SELF, &end);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double watchShare = (CpuSeconds(end) - CpuSeconds(start)) / wall * 100;

  // The peer: batchping-cli looping over the same addresses.
  const std::string item =
      block + "-" + IpAddress::FromV4Number(number + static_cast<std::uint32_t>(hosts - 1)).ToString();
  std::vector<std::string> args = {cli, "-l", "-p", "1000", item};
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto cliStart = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, cargv.data(), environ) != 0) return 3;
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  kill(pid, SIGINT);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double cliWall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cliStart).count();
  const double cliShare = CpuSeconds(usage) / cliWall * 100;
  // (The child's ru_maxrss counts the pages of this process it was spawned
  // from, so the peer's memory is not compared here: see bench_counts.sh.)
  std::printf("%d addresses from %s for %d s: watch %.1f %% of a core, peak %.1f MiB; "
              "batchping-cli -l %.1f %% of a core; ratio %.2f\n",
              hosts, block.c_str(), seconds, watchShare, PeakKb() / 1024.0, cliShare,
              watchShare / cliShare);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto number = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  if (mode == "history") return History(number(2, 1000), number(3, 24));
  if (mode == "repaint") return Repaint(number(2, 65534));
  if (mode == "run" && argc > 5) return Run(argv[2], number(3, 1000), number(4, 60), argv[5]);
  std::fprintf(stderr,
               "usage: watch_bench history [hosts] [hours] | repaint [rows] | "
               "run BLOCK hosts seconds batchping-cli\n");
  return 2;
}
