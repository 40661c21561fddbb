// The window's additions to the specified run: the fast mode against real
// hosts (loopback that answers, silent loopback and a silent neighbour in
// namespaces, an address without a route), paste and import of address
// items, copy and export of the results, the lists painted while a ping
// waits, the focus after a run, and the accessible names.
#include <QAccessible>
#include <QClipboard>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "run/ResultLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/ItemFiles.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"
#include "tests/support/Skip.h"
#include "tests/window/NamespacesQt.h"
#include "tests/window/WindowTestSupport.h"

using namespace batchping;

namespace {

QStringList Lines(const TListBox* list) {
  QStringList lines;
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// Round trips differ from run to run; everything else must not.
QStringList WithoutRoundTrips(QStringList lines) {
  static const QRegularExpression rtt(QStringLiteral("：\\d+$"));
  for (QString& line : lines) line.replace(rtt, QStringLiteral("：N"));
  return lines;
}

void Fill(TForm1& f, const QStringList& entries) {
  for (const QString& e : entries) f.List1->Append(e.toStdString());
}

// Runs the list in the mode given and waits for the run's end (a fast run
// returns to the event loop at once).
void RunAndWait(TForm1& f, bool fast) {
  f.SetFastMode(fast);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kHangGuardMs);
}

std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos;
       start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  if (start != text.size()) lines.push_back("<no line end>" + text.substr(start));
  return lines;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Whether most of a row's pixels in image have the highlight colour.
bool Highlighted(const QImage& image, const QRect& row, const QColor& highlight) {
  int hits = 0, all = 0;
  for (int y = row.top() + 1; y < row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x, ++all) {
      if (image.pixelColor(x, y).rgb() == highlight.rgb()) ++hits;
    }
  }
  return all > 0 && hits * 2 > all;
}

}  // namespace

class FastTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { form_ = ShowForm(); }
  void cleanup() { form_.reset(); }

  void FastRunGivesTheSequentialLines();
  void StopEndsAFastRunAtOnce();
  void SendFailureGivesAnErrorLine();
  void FastModeIsRemembered();
  void PasteAndImport_data();
  void PasteAndImport();
  void ImportReadsItemFilesAsTheCommandLineDoes();
  void CopyAndExport();
  void ExportMatchesTheCommandLine();
  void ListsPaintedWhileThePingWaits();
  void AccessibleNames();

 private:
  std::unique_ptr<TForm1> form_;
};

// Answering loopback, a silent neighbour and the client's own address, in
// both modes: the same lines in the same order, the last address selected
// and the focus back on the start button.
void FastTest::FastRunGivesTheSequentialLines() {
  REQUIRE_NAMESPACES_QT();
  netns::PeerLink link;  // 192.0.2.2 answers nothing: no peer is started
  netns::ScopedEnter inside(link.client);
  TForm1& f = *form_;
  Fill(f,
       {"127.0.0.1", "192.0.2.2", "192.0.2.1", "127.0.0.010", "192.0.2.2", "127.0.0.3"});
  f.Nedit2->SetValue(300);
  RunAndWait(f, false);
  const QStringList sequential = Lines(f.list2);
  QCOMPARE(f.List1->SelectedIndex(), 5);
  QCOMPARE(QApplication::focusWidget(), f.Button2);
  f.list2->Clear();
  RunAndWait(f, true);
  QCOMPARE(WithoutRoundTrips(Lines(f.list2)), WithoutRoundTrips(sequential));
  QCOMPARE(
      WithoutRoundTrips(Lines(f.list2)),
      (QStringList{"127.0.0.1  成功  耗时(毫秒)：N", "192.0.2.2  超时  ",
                   "192.0.2.1  成功  耗时(毫秒)：N", "127.0.0.10  成功  耗时(毫秒)：N",
                   "192.0.2.2  超时  ", "127.0.0.3  成功  耗时(毫秒)：N"}));
  QCOMPARE(f.list2->SelectedIndex(), 5);
  QCOMPARE(f.List1->SelectedIndex(), 5);
  QCOMPARE(QApplication::focusWidget(), f.Button2);
  QVERIFY(f.Button1->isEnabled() && f.N1->isEnabled() && f.PasteItem->isEnabled());
}

// Silent loopback at a time-out longer than any test: the stop, once some
// requests were seen going out, ends the run; every address sent has its
// line, in list order, marked stopped (none timed out); none after them.
void FastTest::StopEndsAFastRunAtOnce() {
  REQUIRE_NAMESPACES_QT();
  netns::Namespace silent("silent");
  silent.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  netns::ScopedEnter inside(silent);
  TForm1& f = *form_;
  netns::IcmpWatch requests(silent);
  f.AddAddressItems("127.0.0.1-127.0.63.255");  // some 16 s of requests at 1000 a second
  QCOMPARE(f.List1->Count(), 16383);
  f.Nedit2->SetValue(kHangGuardMs);
  f.SetFastMode(true);
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QVERIFY(f.Running());
  QVERIFY(!f.Button2->isEnabled() && !f.N1->isEnabled() && !f.PasteItem->isEnabled() &&
          !f.FastModeItem->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(requests.WaitFor(10, {}, 0), kHangGuardMs);  // some requests out
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!f.Running(), kHangGuardMs);
  const QStringList lines = Lines(f.list2);
  QVERIFY2(lines.size() >= 10 && lines.size() < 16383,
           qPrintable(QString::number(lines.size())));
  for (int i = 0; i < lines.size(); ++i) {
    QCOMPARE(lines[i],
             QString::fromStdString(f.List1->At(i)) + QStringLiteral("  已停止  "));
  }
  QVERIFY(f.Button2->isEnabled() && f.N1->isEnabled());
  QCOMPARE(QApplication::focusWidget(), f.Button2);
}

// No route to 198.51.100.7 in a bare namespace: its send fails, it gets the
// "错误" line and the run goes on, as in batchping-cli; the export says why.
void FastTest::SendFailureGivesAnErrorLine() {
  REQUIRE_NAMESPACES_QT();
  netns::Namespace bare("bare");
  netns::ScopedEnter inside(bare);
  TForm1& f = *form_;
  Fill(f, {"127.0.0.1", "198.51.100.7", "127.0.0.2"});
  RunAndWait(f, true);
  QCOMPARE(WithoutRoundTrips(Lines(f.list2)),
           (QStringList{"127.0.0.1  成功  耗时(毫秒)：N", "198.51.100.7  错误  ",
                        "127.0.0.2  成功  耗时(毫秒)：N"}));
  const std::vector<std::string> json =
      SplitLines(f.ResultsText(OutputFormat::JsonLines));
  const auto failed = nlohmann::json::parse(json.at(1));
  QCOMPARE(failed["outcome"].get<std::string>(), std::string("error"));
  QVERIFY(failed["error"].get<std::string>().find("unreachable") != std::string::npos);
}

void FastTest::FastModeIsRemembered() {
  form_->SetFastMode(false);
  for (bool on : {true, false}) {
    form_->FastModeItem->trigger();  // as the menu toggles it
    QCOMPARE(form_->FastMode(), on);
    form_ = ShowForm(true);
    QCOMPARE(form_->FastMode(), on);
    QVERIFY(form_->FastModeItem->isCheckable());
  }
}

void FastTest::PasteAndImport_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<bool>("fromFile");
  QTest::addColumn<QStringList>("entries");
  QTest::addColumn<QString>("box");  // a part of the box's text; empty: no box
  QTest::newRow("forms, comments, blanks")
      << QByteArray(
             "# hosts\n192.0.2.1 192.0.2.6/30\n\n  198.51.100.254+9 # to the end\n"
             "010.0.0.1-10.0.0.2\n")
      << false
      << QStringList{"1.1.1.1",        "192.0.2.1",      "192.0.2.5", "192.0.2.6",
                     "198.51.100.254", "198.51.100.255", "10.0.0.1",  "10.0.0.2"}
      << QString();
  QTest::newRow("file with BOM and CRLF")
      << QByteArray(
             "\xEF\xBB\xBF"
             "192.0.2.1\r\n192.0.2.2\r\n")
      << true << QStringList{"1.1.1.1", "192.0.2.1", "192.0.2.2"} << QString();
  QTest::newRow("invalid items listed with line and reason")
      << QByteArray("192.0.2.1\nfoo 192.0.2.9-192.0.2.1\n192.0.2.0/33\n") << false
      << QStringList{"1.1.1.1", "192.0.2.1"}
      << QStringLiteral(
             "以下条目无效，未添加：\n第2行：foo：不是合法的IP地址\n"
             "第2行：192.0.2.9-192.0.2.1：范围的结束地址小于起始地址\n"
             "第3行：192.0.2.0/33：前缀长度须为0到32");
  QByteArray many;
  for (int i = 0; i < 25; ++i) many += "bad" + QByteArray::number(i) + "\n";
  QTest::newRow("first 20, then a count")
      << many << true << QStringList{"1.1.1.1"}
      << QStringLiteral("第20行：bad19：不是合法的IP地址\n……另有5个无效条目");
  QTest::newRow("over the cap: nothing added")
      << QByteArray("192.0.2.1\n10.0.0.0/15\n") << false << QStringList{"1.1.1.1"}
      << QStringLiteral(
             "地址列表最多容纳65536个地址，已有1个；这些条目共有131071个地址，"
             "未添加任何地址。");
}

// Ctrl+V in the address list pastes the clipboard; import reads a file.
void FastTest::PasteAndImport() {
  QFETCH(QByteArray, text);
  QFETCH(bool, fromFile);
  QFETCH(QStringList, entries);
  QFETCH(QString, box);
  TForm1& f = *form_;
  f.List1->Append("1.1.1.1");
  auto seen = std::make_shared<BoxSeen>();
  if (!box.isEmpty()) CloseNextBox(seen);
  if (fromFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("items.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    f.ImportAddresses(path);
  } else {
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
    f.List1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.List1, Qt::Key_V, Qt::ControlModifier);
  }
  QCOMPARE(Lines(f.List1), entries);
  QCOMPARE(seen->shown, !box.isEmpty());
  if (!box.isEmpty()) {
    QVERIFY2(seen->text.contains(box), qPrintable(seen->text));
    QCOMPARE(seen->caption, QStringLiteral("错误"));
  }
}

// The item file table batchping-cli reads too (cli_items_test): the same
// addresses in the same order, the invalid items on the same lines.
void FastTest::ImportReadsItemFilesAsTheCommandLineDoes() {
  TForm1& f = *form_;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("items.txt"));
  for (const ItemFileCase& c : ItemFileCases()) {
    f.List1->Clear();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(c.bytes.data(), static_cast<qint64>(c.bytes.size())),
             static_cast<qint64>(c.bytes.size()));
    file.close();
    auto seen = std::make_shared<BoxSeen>();
    if (!c.refused.empty()) CloseNextBox(seen);
    f.ImportAddresses(path);
    QCOMPARE(seen->shown, !c.refused.empty());
    if (c.refused.empty()) {
      QStringList listed;
      for (const std::string& address : c.listed) listed << QString::fromStdString(address);
      QVERIFY2(Lines(f.List1) == listed, c.name);
      continue;
    }
    const QStringList boxLines = seen->text.split(QLatin1Char('\n'));
    QCOMPARE(boxLines.size(), static_cast<qsizetype>(c.refused.size() + 1));
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
      QVERIFY2(boxLines[static_cast<qsizetype>(i + 1)].startsWith(
                   QStringLiteral("第%1行：").arg(c.refused[i])),
               qPrintable(seen->text));
    }
  }
}

// Copy all gives the list's lines; each export form writes the records the
// lines were made from, carrying the address as listed and the error on one
// line with its code, as batchping-cli writes them.
void FastTest::CopyAndExport() {
  TForm1& f = *form_;
  // Each line with the outcome record it was made from.
  const auto listed = [&f](const char* address, TReplyOutcome outcome) {
    ListedOutcome result;
    result.listed = address;
    result.outcome.address = IpAddress::Parse(address).value_or(IpAddress());
    result.outcome.outcome = outcome;
    result.outcome.timed = outcome == roEcho;  // only the echo's round trip is known
    if (outcome == roEcho) {
      result.outcome.from = IpAddress::Parse("10.0.0.1");
      result.outcome.roundTripMs = 7;
    }
    f.list2->AppendLine(FormatResultLine(ReplyStatusOf(result.outcome), address), result);
    return result;
  };
  listed("010.0.0.1", roEcho);
  listed("192.0.2.2", roTimedOut);
  ListedOutcome failed;
  failed.listed = "198.51.100.7";
  failed.outcome.outcome = roError;
  failed.outcome.errorCode = 10051;
  const std::string error = "Network is unreachable";
  f.list2->AppendLine("198.51.100.7  错误  ", failed);
  listed("192.0.2.3", roUnreachable);
  f.list2->AppendLine("192.0.2.4  已停止  ", StoppedResult("192.0.2.4"));

  f.CopyAllItem->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), Lines(f.list2).join('\n') + '\n');

  QTemporaryDir dir;
  const QString textPath = dir.filePath("r.txt"), csvPath = dir.filePath("r.csv"),
                jsonPath = dir.filePath("r.jsonl");
  QVERIFY(f.ExportResults(textPath, OutputFormat::Text));
  QVERIFY(f.ExportResults(csvPath, OutputFormat::Csv));
  QVERIFY(f.ExportResults(jsonPath, OutputFormat::JsonLines));
  QCOMPARE(QString::fromStdString(ReadFile(textPath)), Lines(f.list2).join('\n') + '\n');

  const struct {
    const char* address;
    const char* outcome;
    std::optional<int> rtt;
    const char* error;
  } expected[] = {{"010.0.0.1", "echo", 7, nullptr},
                  {"192.0.2.2", "timeout", std::nullopt, nullptr},
                  {"198.51.100.7", "error", std::nullopt, error.c_str()},
                  {"192.0.2.3", "unreachable", std::nullopt, nullptr},
                  {"192.0.2.4", "stopped", std::nullopt, nullptr}};
  const std::vector<std::string> json = SplitLines(ReadFile(jsonPath));
  QCOMPARE(json.size(), std::size(expected));
  std::string csv = std::string(kProbeCsvHeader) + "\n";
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const auto record = nlohmann::json::parse(json[i]);
    QCOMPARE(record["address"].get<std::string>(), std::string(e.address));
    QCOMPARE(record["outcome"].get<std::string>(), std::string(e.outcome));
    QCOMPARE(record["rtt_ms"].is_null(), !e.rtt.has_value());
    if (e.rtt) QCOMPARE(record["rtt_ms"].get<int>(), *e.rtt);
    QCOMPARE(record["error"].is_null(), e.error == nullptr);
    QCOMPARE(record["error_code"].is_null(), e.error == nullptr);
    // The CSV row holds the same fields, the summary's left empty.
    std::string row = std::string(e.address) + ",0," + e.outcome + ",";
    if (std::string(e.outcome) == "echo") row += "10.0.0.1";
    row += ",";
    if (e.rtt) row += std::to_string(*e.rtt);
    row += ",,";
    row += e.error ? error + ",10051" : std::string(",");
    // The item is the address as listed; a line made here has no send time.
    csv += row + ",,,,,,,," + e.address + ",," + std::to_string(i) + "\n";
  }
  QCOMPARE(ReadFile(csvPath), csv);
  QVERIFY(json[2].find("\"error\":\"Network is unreachable\",\"error_code\":10051") !=
          std::string::npos);
}

// A round trip differs from run to run: such fields are compared by
// whether they are there.
bool TimingField(const std::string& name) {
  return name.starts_with("rtt") || name.find("time") != std::string::npos;
}

// The same list in the same namespace, pinged by the fast mode and by
// batchping-cli's sweep (an echo, an address without a route, a silent
// neighbour, an address with a leading zero): the window's export and
// batchping-cli's output hold the same records, field by field.
void FastTest::ExportMatchesTheCommandLine() {
  REQUIRE_NAMESPACES_QT();
  netns::PeerLink link;  // 192.0.2.2 answers nothing: no peer is started
  netns::ScopedEnter inside(link.client);
  TForm1& f = *form_;
  const std::vector<std::string> entries = {"127.0.0.1", "198.51.100.7", "192.0.2.2",
                                            "127.0.0.010"};
  for (const std::string& entry : entries) f.List1->Append(entry);
  f.Nedit2->SetValue(300);
  RunAndWait(f, true);
  QCOMPARE(f.list2->Count(), 4);
  ChildPlace place;
  place.netns = link.client.Name();
  for (const OutputFormat format : {OutputFormat::Csv, OutputFormat::JsonLines}) {
    const bool csv = format == OutputFormat::Csv;
    std::vector<std::string> args = {BP_CLI_PATH, "-t", "300", "--format", csv ? "csv" : "jsonl"};
    args.insert(args.end(), entries.begin(), entries.end());
    const ChildResult cli = ChildProcess(args, place).Finish();
    QCOMPARE(cli.exitCode, 1);  // not every address answered
    const std::vector<std::string> theirs = SplitLines(cli.out);
    const std::vector<std::string> ours = SplitLines(f.ResultsText(format));
    QCOMPARE(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      // Neither holds a quoted field here: no address, name or reason has a
      // comma, a quote or a line break.
      std::vector<std::pair<std::string, std::string>> a, b;
      if (csv) {
        const std::vector<std::string> names = Split(theirs.front(), ',');
        const std::vector<std::string> ourFields = Split(ours[i], ','),
                                       theirFields = Split(theirs[i], ',');
        QCOMPARE(ourFields.size(), names.size());
        QCOMPARE(theirFields.size(), names.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
          a.emplace_back(names[k], ourFields[k]);
          b.emplace_back(names[k], theirFields[k]);
        }
      } else {
        const auto ourRecord = nlohmann::ordered_json::parse(ours[i]);
        const auto theirRecord = nlohmann::ordered_json::parse(theirs[i]);
        for (auto it = ourRecord.begin(); it != ourRecord.end(); ++it) {
          a.emplace_back(it.key(), it.value().dump());
        }
        for (auto it = theirRecord.begin(); it != theirRecord.end(); ++it) {
          b.emplace_back(it.key(), it.value().dump());
        }
      }
      QCOMPARE(a.size(), b.size());
      for (std::size_t k = 0; k < a.size(); ++k) {
        const std::string where = theirs[i] + ": " + b[k].first;
        QVERIFY2(a[k].first == b[k].first, where.c_str());
        if (!(csv && i == 0) && TimingField(a[k].first)) {  // not the header
          const bool absent = a[k].second.empty() || a[k].second == "null";
          QVERIFY2(absent == (b[k].second.empty() || b[k].second == "null"), where.c_str());
        } else {
          QVERIFY2(a[k].second == b[k].second, (where + " " + a[k].second).c_str());
        }
      }
    }
    const std::string all = cli.out;
    QVERIFY2(all.find("Network is unreachable") != std::string::npos, all.c_str());
  }
}

// A sequential run: while the second ping waits (the window blocked), what
// the window shows has the second address selected and the first address's
// line, the newest, selected too. The peer, the second address, holds its
// answer: once it has seen the request a thread takes the picture from the
// window's backing store, then lets the answer go.
void FastTest::ListsPaintedWhileThePingWaits() {
  REQUIRE_NAMESPACES_QT();
  netns::PeerLink link;
  auto peer = link.StartPeer({"hold+reply"});
  netns::ScopedEnter inside(link.client);
  TForm1& f = *form_;
  Fill(f, {"127.0.0.1", netns::PeerLink::kPeerAddress});
  f.Nedit2->SetValue(kHangGuardMs);  // the answer comes once the picture is taken
  std::atomic<int> replies{0};
  f.IdIcmp.SetOnReply([&](TIdComponent& sender, const TReplyStatus& reply) {
    f.IdIcmpReply(sender, reply);
    ++replies;
  });
  QImage during;
  int repliesDuring = -1;
  std::optional<std::string> request;
  QScreen* screen = f.screen();
  const WId window = f.winId();
  std::thread grabber([&] {
    request = peer->ReadLine(kHangGuardMs);
    repliesDuring = replies.load();
    during = screen->grabWindow(window).toImage();
    peer->Write("go\n");
  });
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  grabber.join();
  QVERIFY(request.has_value() && request->starts_with("request "));
  QCOMPARE(repliesDuring, 1);
  QCOMPARE(replies.load(), 2);
  QCOMPARE(peer->Wait(kHangGuardMs), 0);
  QVERIFY(!during.isNull());
  during = during.scaled(f.size());  // device pixels to the window's
  const auto rowRect = [&](TListBox* list, int row) {
    const QRect r = list->visualItemRect(list->item(row));
    return QRect(list->viewport()->mapTo(&f, r.topLeft()), r.size());
  };
  const QColor highlight =
      f.List1->palette().color(QPalette::Active, QPalette::Highlight);
  QVERIFY(Highlighted(during, rowRect(f.List1, 1), highlight));
  QVERIFY(!Highlighted(during, rowRect(f.List1, 0), highlight));
  QVERIFY(Highlighted(during, rowRect(f.list2, 0), highlight));
  QCOMPARE(f.list2->Count(), 2);
}

void FastTest::AccessibleNames() {
  TForm1& f = *form_;
  const struct {
    QWidget* widget;
    const char* name;
  } cases[] = {{f.Edit1, "IP地址"},
               {f.Nedit1, "按最后一段连续添加 个"},
               {f.Nedit2, "超时设置 毫秒"},
               {f.List1, "Ping地址列表"},
               {f.list2, "Ping结果"}};
  for (const auto& c : cases) {
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(c.widget);
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(QAccessible::Name), QString::fromUtf8(c.name));
  }
}

QTEST_MAIN(FastTest)
#include "window_fast_test.moc"
