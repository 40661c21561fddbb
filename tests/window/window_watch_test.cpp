// The watch window against hosts in namespaces: a scripted peer owns
// 192.0.2.64 and up and answers each as told (always, never, a known set of
// requests, until a point, with known delays, unreachable). The rows'
// counts equal the requests the peer took; sorting, filtering, the marked
// changes, the graph's data, export, save and load, ping again, the keys
// and the remembered settings.
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/support/HangGuard.h"
#include "tests/window/NamespacesQt.h"
#include "tests/window/WindowTestSupport.h"
#include "window/watch/WatchWindow.h"

using namespace batchping;

namespace {

std::string Host(int i) { return "192.0.2." + std::to_string(64 + i); }

// What each host does with the requests to it, in order (the last step
// repeats), and what the watch must show after kRounds rounds.
constexpr std::uint32_t kRounds = 6;
struct HostCase {
  const char* script;
  std::uint32_t received;
  WatchState state;
  std::uint32_t changes;
};
const HostCase kHosts[] = {
    {"reply", 6, WatchState::Answering, 0},
    {"none", 0, WatchState::Silent, 0},
    {"reply,none,reply,reply,none,reply", 4, WatchState::Answering, 0},
    {"reply,reply,reply,none", 3, WatchState::Silent, 1},
    {"wait:20+reply,wait:40+reply,wait:60+reply", 6, WatchState::Answering, 0},
    {"unreach", 0, WatchState::Unreachable, 0},
};
constexpr int kHostCount = static_cast<int>(std::size(kHosts));

QStringList Column(const WatchWindow& w, int column) {
  QStringList out;
  const QAbstractItemModel* m = w.TableView->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
  return out;
}

QStringList Hosts(std::initializer_list<int> indices) {
  QStringList out;
  for (int i : indices) out << QString::fromStdString(Host(i));
  return out;
}

std::vector<std::string> SplitLines(const QByteArray& bytes) {
  std::vector<std::string> lines;
  for (const QByteArray& line : bytes.split('\n')) {
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  }
  return lines;
}

}  // namespace

class WatchTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = ShowForm();
  }
  void cleanup() { form_.reset(); }

  void RowsShowWhatTheHostsDid();
  void OpensFromTheAddressListAndRemembersItsSettings();
  void SaveAndLoadTheAddressList();
  void StopEndsTheWatchAtOnce();
  void KeysAndAccessibleNames();
  void RendersToPng();

 private:
  std::unique_ptr<TForm1> form_;
};

void WatchTest::RowsShowWhatTheHostsDid() {
  REQUIRE_NAMESPACES_QT();
  netns::PeerLink link;
  link.peer.Ip({"route", "add", "local", "192.0.2.64/26", "dev", "lo"});
  link.client.Ip({"route", "add", "192.0.2.64/26", "via", netns::PeerLink::kPeerAddress});
  // Every host kRounds times, then the silent, stopped and unreachable ones
  // once more (ping again).
  std::vector<std::string> args{"--deadline-ms", std::to_string(kHangGuardMs), "--requests",
                                std::to_string(kRounds * kHostCount + 3), "--by-address"};
  for (int i = 0; i < kHostCount; ++i) args.push_back(Host(i) + "=" + kHosts[i].script);
  auto peer = link.StartPeer(args);
  netns::ScopedEnter inside(link.client);

  TForm1& f = *form_;
  for (int i = 0; i < kHostCount; ++i) f.List1->Append(Host(i));
  WatchWindow& w = *f.OpenWatch();
  w.PeriodEdit->setValue(150);
  w.TimeoutEdit->setValue(2000);  // far beyond the delays (60 ms at most)
  QVERIFY(w.StartButton->isEnabled());
  w.Start(kRounds);
  QVERIFY(w.Running() && !w.StartButton->isEnabled() && w.StopButton->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(!w.Running(), kHangGuardMs);
  w.RefreshNow();

  const WatchTable& t = w.Table();
  QCOMPARE(t.Size(), std::size_t{kHostCount});
  for (int i = 0; i < kHostCount; ++i) {
    const WatchRow& row = t.Row(static_cast<std::size_t>(i));
    QCOMPARE(row.listed, Host(i));
    QCOMPARE(row.stats.sent, kRounds);
    QCOMPARE(row.stats.received, kHosts[i].received);
    QCOMPARE(row.state, kHosts[i].state);
    QCOMPARE(row.changes, kHosts[i].changes);
    QCOMPARE(row.marked, kHosts[i].changes > 0);
    QCOMPARE(row.history.Samples().size(), std::size_t{kRounds});
  }
  QCOMPARE(w.RoundsBegun(), kRounds);
  QCOMPARE(Column(w, kColLoss),
           (QStringList{"0.0", "100.0", "33.3", "50.0", "0.0", "100.0"}));
  QCOMPARE(Column(w, kColState),
           (QStringList{"应答", "无应答", "应答", "无应答", "应答", "不可达"}));
  QVERIFY(w.CountsLabel->text().startsWith(
      QStringLiteral("共6个地址：应答3，无应答2，不可达1，错误0，等待0；状态变化1次（1个地址）")));
  const QAbstractItemModel* shown = w.TableView->model();
  // The state in its colour; a changed row on its marked background.
  QCOMPARE(shown->index(5, kColState).data(Qt::ForegroundRole).value<QBrush>().color(),
           StateColour(WatchState::Unreachable));
  QVERIFY(shown->index(3, kColAddress).data(Qt::BackgroundRole).isValid());
  QVERIFY(!shown->index(0, kColAddress).data(Qt::BackgroundRole).isValid());

  // The host with known delays: each round trip at least its delay (less
  // the peer's clock step: it counts whole milliseconds, so an answer may
  // leave up to 1 ms early), to the microsecond, and the graph draws those
  // samples when its row is chosen.
  const WatchRow& slow = t.Row(4);
  const std::uint32_t delaysMs[kRounds] = {20, 40, 60, 60, 60, 60};
  for (std::size_t k = 0; k < kRounds; ++k) {
    const LatencySample& s = slow.history.Samples()[k];
    QVERIFY(!s.lost);
    QVERIFY2(s.rttUs + 1000 > delaysMs[k] * 1000, std::to_string(s.rttUs).c_str());
  }
  // The least round trip is the least sample, whichever round it was: a busy
  // machine may delay the peer's first answer past its later ones.
  std::uint32_t least = slow.history.Samples()[0].rttUs;
  for (const LatencySample& s : slow.history.Samples()) least = std::min(least, s.rttUs);
  QCOMPARE(slow.stats.minUs, least);
  QVERIFY(slow.stats.minUs % 1000 != 0 || slow.stats.maxUs % 1000 != 0);  // sub-ms digits
  w.TableView->selectRow(4);
  QCOMPARE(w.Graph->Shown().size(), std::size_t{1});
  QCOMPARE(w.Graph->Shown()[0].history, &slow.history);
  std::vector<std::uint32_t> drawn;
  for (const LatencyColumn& c : LatencyColumns(slow.history, 0, w.NowMs() + 1, 100000,
                                               t.History().intervalMs)) {
    if (!c.Empty()) drawn.push_back(c.spread.medianUs);
  }
  std::vector<std::uint32_t> sampled;
  for (const LatencySample& s : slow.history.Samples()) sampled.push_back(s.rttUs);
  QCOMPARE(drawn, sampled);
  // The losses where the host dropped: the second and fifth request.
  std::vector<bool> lost;
  for (const LatencySample& s : t.Row(2).history.Samples()) lost.push_back(s.lost);
  QCOMPARE(lost, (std::vector<bool>{false, true, false, false, true, false}));

  // Sorting by loss, most first (ties in the list's order), and by address.
  w.TableView->sortByColumn(kColLoss, Qt::DescendingOrder);
  QCOMPARE(Column(w, kColAddress), Hosts({1, 5, 3, 2, 0, 4}));
  w.TableView->selectRow(2);  // host 3, which stays selected through new orders
  w.TableView->sortByColumn(kColMin, Qt::AscendingOrder);
  QCOMPARE(Column(w, kColAddress).mid(4), Hosts({1, 5}));  // no echo: last
  w.TableView->sortByColumn(kColAddress, Qt::AscendingOrder);
  QCOMPARE(Column(w, kColAddress), Hosts({0, 1, 2, 3, 4, 5}));
  QCOMPARE(w.SelectedRows(), std::vector<std::size_t>{3});

  // Filters.
  const struct {
    int index;
    QStringList rows;
  } filters[] = {{1, Hosts({0, 2, 4})}, {2, Hosts({1, 3, 5})}, {3, Hosts({3})},
                 {0, Hosts({0, 1, 2, 3, 4, 5})}};
  for (const auto& filter : filters) {
    w.FilterBox->setCurrentIndex(filter.index);
    QCOMPARE(Column(w, kColAddress), filter.rows);
  }
  w.ClearMarksItem->trigger();
  w.FilterBox->setCurrentIndex(3);
  QCOMPARE(Column(w, kColAddress), QStringList{});
  w.FilterBox->setCurrentIndex(0);

  // Export through the shared formats, parsed back.
  QTemporaryDir dir;
  const QString jsonl = dir.filePath(QStringLiteral("watch.jsonl"));
  QVERIFY(w.ExportTable(jsonl, OutputFormat::JsonLines));
  QFile file(jsonl);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const std::vector<std::string> records = SplitLines(file.readAll());
  QCOMPARE(records.size(), std::size_t{kHostCount});
  for (int i = 0; i < kHostCount; ++i) {
    const auto record = nlohmann::json::parse(records[static_cast<std::size_t>(i)]);
    QCOMPARE(record["address"].get<std::string>(), Host(i));
    QCOMPARE(record["sent"].get<std::uint32_t>(), kRounds);
    QCOMPARE(record["received"].get<std::uint32_t>(), kHosts[i].received);
  }
  const QString csv = dir.filePath(QStringLiteral("watch.csv"));
  QVERIFY(w.ExportTable(csv, OutputFormat::Csv));
  QFile csvFile(csv);
  QVERIFY(csvFile.open(QIODevice::ReadOnly));
  const std::vector<std::string> rows = SplitLines(csvFile.readAll());
  QCOMPARE(rows.size(), std::size_t{kHostCount + 1});
  QCOMPARE(rows[0], std::string(kProbeCsvHeader));
  QVERIFY(rows[2].starts_with(Host(1) + ",,summary,,,,,,6,0,100,"));

  // Ping again the failed ones: each of them once more, the others not.
  w.PingFailed();
  QTRY_VERIFY_WITH_TIMEOUT(!w.PingingAgain(), kHangGuardMs);
  for (int i = 0; i < kHostCount; ++i) {
    const bool failed = kHosts[i].state != WatchState::Answering;
    QCOMPARE(t.Row(static_cast<std::size_t>(i)).stats.sent, kRounds + (failed ? 1 : 0));
  }
  QCOMPARE(peer->Wait(kHangGuardMs), 0);  // every request the peer was told of came
}

void WatchTest::OpensFromTheAddressListAndRemembersItsSettings() {
  TForm1& f = *form_;
  for (const char* e : {"192.0.2.1", "192.0.2.2"}) f.List1->Append(e);
  // On the address list's menu, and Ctrl+M anywhere in the window.
  QVERIFY(f.PopupMenu1->actions().contains(f.WatchItem));
  f.Edit1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.Edit1, Qt::Key_M, Qt::ControlModifier);
  WatchWindow* w = f.Watch();
  QVERIFY(w != nullptr && w->isVisible());
  QCOMPARE(w->Addresses(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  QCOMPARE(w->PeriodEdit->value(), WatchWindow::kDefaultPeriodMs);
  QCOMPARE(w->TimeoutEdit->value(), WatchWindow::kDefaultTimeoutMs);
  QCOMPARE(w->KeptEdit->value(), WatchWindow::kDefaultKeptRounds);
  QCOMPARE(Column(*w, kColState), (QStringList{"等待", "等待"}));
  // Opened again, it takes the list as it is now.
  f.List1->Append("192.0.2.3");
  QCOMPARE(f.OpenWatch(), w);
  QCOMPARE(w->Addresses().size(), std::size_t{3});

  w->PeriodEdit->setValue(2500);
  w->TimeoutEdit->setValue(300);
  w->KeptEdit->setValue(100);
  w->FilterBox->setCurrentIndex(2);
  w->SpanBox->setCurrentIndex(3);
  form_.reset();
  form_ = ShowForm(true);
  WatchWindow* again = form_->OpenWatch();
  QCOMPARE(again->PeriodEdit->value(), 2500);
  QCOMPARE(again->TimeoutEdit->value(), 300);
  QCOMPARE(again->KeptEdit->value(), 100);
  QCOMPARE(again->FilterBox->currentIndex(), 2);
  QCOMPARE(again->Graph->Span(), std::int64_t{24 * 3600 * 1000});
}

void WatchTest::SaveAndLoadTheAddressList() {
  TForm1& f = *form_;
  for (const char* e : {"192.0.2.1", "127.0.0.010", "198.51.100.7"}) f.List1->Append(e);
  WatchWindow& w = *f.OpenWatch();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.txt"));
  QVERIFY(w.SaveAddresses(path));
  QFile saved(path);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll(), QByteArray("192.0.2.1\n127.0.0.010\n198.51.100.7\n"));
  saved.close();

  w.SetAddresses({});
  w.LoadAddresses(path);
  QCOMPARE(w.Addresses(), (std::vector<std::string>{"192.0.2.1", "127.0.0.010", "198.51.100.7"}));

  // The import's reader: blocks expand, a bad item is named in a box.
  QFile items(dir.filePath(QStringLiteral("items.txt")));
  QVERIFY(items.open(QIODevice::WriteOnly));
  items.write("192.0.2.0/30\nnot an address\n");
  items.close();
  auto seen = std::make_shared<BoxSeen>();
  CloseNextBox(seen);
  w.LoadAddresses(items.fileName());
  QVERIFY(seen->shown);
  QVERIFY(seen->text.contains(QStringLiteral("第2行")));
  QCOMPARE(w.Addresses(), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

// A stop ends the watch at once, the requests waiting for their answers
// dropped rather than counted as lost. Outcomes come in list order, so
// loopback's later rounds wait behind the silent host's first request,
// which waits out its minute: at the stop only loopback's first answer is
// in.
void WatchTest::StopEndsTheWatchAtOnce() {
  REQUIRE_NAMESPACES_QT();
  netns::PeerLink link;  // 192.0.2.2 answers nothing
  netns::ScopedEnter inside(link.client);
  TForm1& f = *form_;
  f.List1->Append("127.0.0.1");
  f.List1->Append(netns::PeerLink::kPeerAddress);
  WatchWindow& w = *f.OpenWatch();
  w.PeriodEdit->setValue(100);
  w.TimeoutEdit->setValue(60000);
  w.Start();
  QTRY_VERIFY_WITH_TIMEOUT(w.Table().Row(0).stats.received == 1, kHangGuardMs);
  QTest::mouseClick(w.StopButton, Qt::LeftButton);
  QVERIFY(!w.Running());
  QVERIFY(w.StartButton->isEnabled() && !w.StopButton->isEnabled());
  QCOMPARE(w.Table().Row(1).stats.sent, 0u);
  QCOMPARE(w.Table().Row(1).state, WatchState::Waiting);
  QCOMPARE(w.Table().Row(0).stats.sent, 1u);
  // Nothing comes after the stop.
  QCoreApplication::processEvents();
  QCOMPARE(w.Table().Row(0).stats.sent, 1u);
}

void WatchTest::KeysAndAccessibleNames() {
  TForm1& f = *form_;
  for (const char* e : {"192.0.2.1", "192.0.2.2"}) f.List1->Append(e);
  WatchWindow& w = *f.OpenWatch();
  QVERIFY(QTest::qWaitForWindowActive(&w, kHangGuardMs));
  w.TableView->setFocus(Qt::TabFocusReason);
  w.TableView->selectRow(1);
  QMenu* shown = nullptr;
  OnNextPopup([&](QMenu* menu) { shown = menu; });
  QTest::keyClick(w.TableView, Qt::Key_F10, Qt::ShiftModifier);
  QCOMPARE(shown, w.TableMenu);
  // Ctrl+C copies the selected row's statistics.
  QTest::keyClick(w.TableView, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.0.2.2: 0 sent, 0 received, 0% loss\n"));

  // Every control a screen reader can reach has a name.
  for (QWidget* child : w.findChildren<QWidget*>()) {
    if (child->focusPolicy() == Qt::NoFocus || !child->isVisible()) continue;
    if (child->parentWidget() != nullptr &&
        qobject_cast<QAbstractSpinBox*>(child->parentWidget()) != nullptr) {
      continue;  // a spin box's own line edit
    }
    if (qobject_cast<QComboBox*>(child->parentWidget()) != nullptr) continue;
    const QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child);
    QVERIFY2(a != nullptr && !a->text(QAccessible::Name).isEmpty(),
             qPrintable(child->metaObject()->className() + QStringLiteral(" ") +
                        child->objectName()));
  }
}

// Two hours of a scripted watch, rendered to <build>/watch.png (the
// README's picture): a table sorted by loss, two rows' round trips.
void WatchTest::RendersToPng() {
  TForm1& f = *form_;
  constexpr int kRows = 16;
  for (int i = 1; i <= kRows; ++i) f.List1->Append("192.0.2." + std::to_string(i));
  WatchWindow& w = *f.OpenWatch();
  WatchTable& t = w.Model()->Table();
  std::uint32_t seed = 12345;
  const auto random = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  constexpr std::int64_t kEnd = 2 * 3600 * 1000;
  for (std::int64_t at = 0; at < kEnd; at += 1000) {
    for (int r = 0; r < kRows; ++r) {
      PingOutcome o;
      const std::uint32_t base = 300 + 700 * static_cast<std::uint32_t>(r % 5);
      // Row 2 is slow and busy in the second hour; row 4 drops a share;
      // row 7 goes silent after 90 minutes; row 11 is unreachable.
      const bool busy = r == 2 && at > kEnd / 2;
      const bool lost = (r == 4 && random(100) < 8) || (r == 7 && at > kEnd * 3 / 4);
      o.outcome = r == 11 ? roUnreachable : lost ? roTimedOut : roEcho;
      o.roundTripUs = base + random(busy ? 6000 : 400) + (busy ? 4000 : 0);
      t.Apply(static_cast<std::size_t>(r), o, at);
    }
  }
  w.Graph->SetClock([] { return kEnd; });
  w.Model()->SetStarted(QDateTime::currentDateTime().addMSecs(-kEnd));
  w.SpanBox->setCurrentIndex(2);
  w.RefreshNow();
  w.TableView->sortByColumn(kColLoss, Qt::DescendingOrder);
  w.TableView->selectionModel()->clearSelection();
  const auto select = [&](int sourceRow) {
    const QModelIndex at = w.Filter()->mapFromSource(w.Model()->index(sourceRow, 0));
    w.TableView->selectionModel()->select(
        at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  select(2);
  select(4);
  QCOMPARE(w.Graph->Shown().size(), std::size_t{2});
  w.resize(980, 640);
  const QImage image = w.grab().toImage();
  QVERIFY(image.save(QStringLiteral(BATCHPING_BINARY_DIR "/watch.png")));
}

QTEST_MAIN(WatchTest)
#include "window_watch_test.moc"
