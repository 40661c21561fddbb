/*
 * Drives FormBehaviour with no window on screen. A test scripts the user's side through FakeFace's
 * public fields, calls the behaviour directly, then reads back what it showed in the lists, boxes,
 * settings and clipboard. Form ties one face, one ICMP client and one behaviour together and
 * passes the client's replies on to the behaviour. A sequential run finishes inside the call that
 * starts it, while a fast run posts tasks from its own thread, so its results arrive only as the
 * test drains the face's queue. The two loopback tests send real pings and need raw sockets; the
 * export and import test works on real files in a scratch folder.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "echo/IcmpClient.h"
#include "run/ResultLine.h"
#include "tests/support/Privileges.h"
#include "window/behaviour/FormBehaviour.h"

using namespace batchping;

namespace {

// A list box without a screen that keeps each line's record.
class FakeList : public FormList {
 public:
  int Count() const override { return static_cast<int>(entries.size()); }
  int Capacity() const override { return capacity; }
  void SetCapacity(int value) override { capacity = value; }
  std::string At(int index) const override { return entries.at(static_cast<std::size_t>(index)); }
  // A bare line still gets a record, derived from its text, so entries and records stay the same
  // length.
  void Append(const std::string& text) override { AppendLine(text, RecordOfBareLine(text)); }
  void AppendLine(const std::string& text, const ListedOutcome& result) override {
    entries.push_back(text);
    records.push_back(result);
  }
  void DeleteAt(int index) override {
    entries.erase(entries.begin() + index);
    records.erase(records.begin() + index);
    if (selected >= Count()) selected = -1;
  }
  void Clear() override {
    entries.clear();
    records.clear();
    selected = -1;
  }
  int SelectedIndex() const override { return selected; }
  // An index past the end selects nothing. -1 passes the comparison unchanged and so clears the
  // selection.
  void SetSelectedIndex(int index) override { selected = index < Count() ? index : -1; }
  // An index outside the list gives nullopt here, whereas At throws std::out_of_range for it.
  std::optional<ListedOutcome> Record(int index) const override {
    if (index < 0 || index >= Count()) return std::nullopt;
    return records[static_cast<std::size_t>(index)];
  }

  // Parallel vectors: position i in both is the same line. A test that assigns entries directly
  // must size records to match.
  std::vector<std::string> entries;
  std::vector<ListedOutcome> records;
  // Unlimited until the behaviour sets a cap. The fake only stores the number and does not hold
  // appends to it, so any refusal a test sees comes from the behaviour.
  int capacity = std::numeric_limits<int>::max();
  int selected = -1;
};

// A face that records what the behaviour shows and plays the user's part
// from scripts. Tasks posted from the fast run's thread wait in a queue the
// test drains, as a window's event loop would.
class FakeFace : public FormFace {
 public:
  std::string AddressText() const override { return address; }
  bool RunOption() const override { return runOption; }
  double RunCount() override { return runCount; }
  void SetRunCount(double value) override { runCount = value; }
  double TimeoutValue() override { return timeout; }
  FormList& Addresses() override { return addresses; }
  FormList& Results() override { return results; }
  // Only commands that were switched get a key, so comparing the whole map also catches a command
  // that should have been left alone.
  void SetEnabled(Command command, bool on) override { enabled[command] = on; }
  void SetFastModeChecked(bool on) override { fastChecked = on; }
  bool HasFocus(Command button) const override { return focus == button; }
  void SetFocus(Command button) override { focus = button; }
  // Caption and text are joined by a bar so that one string comparison checks both.
  void ShowErrorBox(const std::string& text, const std::string& caption) override {
    boxes.push_back(caption + "|" + text);
  }
  // The counter goes up first, so the script sees 1 on the first pass. The script may call back
  // into the behaviour, as a click handled in the middle of a run would.
  void PassPendingInput() override {
    ++passes;
    if (onPass) onPass(passes);
  }
  void PaintLists() override { ++paints; }
  // The one member meant to be called from another thread; only the queue is guarded, the other
  // fields have no lock. Notifying after the lock is released lets the woken thread take the mutex
  // at once.
  void PostToWindow(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  void CloseWindow() override { ++closes; }
  std::string ClipboardText() override { return clipboard; }
  void SetClipboardText(const std::string& text) override { clipboard = text; }
  // The address is noted even when the scripted browser fails, so a test can check what was
  // attempted.
  bool OpenUrl(const std::string& url) override {
    opened.push_back(url);
    return browserWorks;
  }
  // A key never written gives nullopt, which keeps "not remembered yet" apart from a stored false.
  std::optional<bool> ReadSetting(const std::string& key) override {
    const auto at = settings.find(key);
    return at == settings.end() ? std::nullopt : std::optional<bool>(at->second);
  }
  void WriteSetting(const std::string& key, bool value) override { settings[key] = value; }
  // Title and filters are ignored; the scripted answer is returned as it stands, and nullopt plays
  // a cancelled dialog.
  std::optional<std::string> AskOpenFile(const std::string&,
                                         const std::vector<FileFilter>&) override {
    return openAnswer;
  }
  std::optional<SaveDialogResult> AskSaveFile(const std::string&,
                                              const std::vector<FileFilter>&) override {
    return saveAnswer;
  }

  // Runs posted tasks until done() holds; false when nothing came for a
  // minute (a hung run, not a slow one).
  bool DrainUntil(const std::function<bool()>& done) {
    // done() is asked before each task and without the lock, so draining stops as soon as it holds
    // and later tasks stay queued. The predicate on the wait covers tasks posted before the wait
    // began as well as spurious wake-ups.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, std::chrono::seconds(60), [&] { return !posted_.empty(); })) {
        return false;
      }
      auto task = std::move(posted_.front());
      posted_.pop_front();
      // The task must run unlocked: it may post another task, and locking this non-recursive mutex
      // twice on one thread would hang. The posting thread can also go on meanwhile.
      lock.unlock();
      task();
    }
    return true;
  }

  std::string address = "192.168.1.1";
  bool runOption = false;
  double runCount = 1, timeout = 1000;
  FakeList addresses, results;
  std::map<Command, bool> enabled;
  bool fastChecked = false;
  Command focus = Command::Add;
  std::vector<std::string> boxes;
  int passes = 0, paints = 0, closes = 0;
  std::function<void(int)> onPass;
  std::string clipboard;
  std::vector<std::string> opened;
  bool browserWorks = true;
  std::map<std::string, bool> settings;
  std::optional<std::string> openAnswer;
  std::optional<SaveDialogResult> saveAnswer;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

// The behaviour is declared last and so destroyed first, while the face and the client it was
// given still exist.
struct Form {
  explicit Form(std::map<std::string, bool> settings = {}) {
    // Settings go in before the behaviour is built, because it reads the remembered fast mode
    // during construction.
    face.settings = std::move(settings);
    behaviour = std::make_unique<FormBehaviour>(face, client);
    // The handler captures this, so the Form must stay where it was built; the mutex inside the
    // face already rules out copying and moving it. The host comes from the client, not from the
    // reply.
    client.SetOnReply([this](TIdComponent&, const TReplyStatus& reply) {
      behaviour->Reply(client.Host(), reply);
    });
  }
  FakeFace face;
  TIdIcmpClient client;
  std::unique_ptr<FormBehaviour> behaviour;
};

// How each error box under the invalid-address caption begins, in the "caption|text" form FakeFace
// records.
const std::string kError = std::string(kInvalidAddressCaption) + "|";

// A scratch folder with a Chinese name, removed afterwards.
struct Scratch {
  Scratch() {
    dir = std::filesystem::temp_directory_path() /
          std::filesystem::path(u8"bp-行为-" + std::u8string(reinterpret_cast<const char8_t*>(
                                                    std::to_string(::testing::UnitTest::GetInstance()
                                                                       ->random_seed())
                                                        .c_str())));
    std::filesystem::create_directories(dir);
  }
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the whole test program.
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Takes and returns UTF-8. Going through char8_t makes the path library read the name as UTF-8,
  // where a plain char string would be read in the system code page on Windows.
  std::string Path(const char* name) const {
    const std::u8string path = (dir / std::u8string(reinterpret_cast<const char8_t*>(name))).u8string();
    return std::string(path.begin(), path.end());
  }
  std::filesystem::path dir;
};

TEST(FormBehaviour, StartsWithTheRememberedFastModeAndRemembersChanges) {
  Form fresh;
  EXPECT_FALSE(fresh.behaviour->FastMode());
  EXPECT_FALSE(fresh.face.fastChecked);
  // The fake starts at the largest int, so equality here shows that the constructor set the cap.
  EXPECT_EQ(fresh.face.addresses.Capacity(), FormBehaviour::kMaxAddresses);
  fresh.behaviour->SetFastMode(true);
  EXPECT_TRUE(fresh.face.fastChecked);
  // Handing the first form's settings to a second one plays a restart of the program.
  Form again(fresh.face.settings);
  EXPECT_TRUE(again.behaviour->FastMode());
  EXPECT_TRUE(again.face.fastChecked);
}

TEST(FormBehaviour, AddRemoveAndClear) {
  Form f;
  f.face.address = "10.0.0.254";
  f.face.runOption = true;
  f.face.runCount = 5;
  f.behaviour->AddAddress();
  // The run count is the number of addresses after the first. 254 + 5 would reach 259, so it is
  // cut to 1, and the list gets 254 and 255.
  EXPECT_EQ(f.face.addresses.entries,
            (std::vector<std::string>{"10.0.0.254", "10.0.0.255"}));
  EXPECT_EQ(f.face.runCount, 1);  // lowered to what fits below 256
  f.face.address = "10.0.0.256";
  f.behaviour->AddAddress();
  EXPECT_EQ(f.face.boxes, std::vector<std::string>{kError + kInvalidAddressText});
  EXPECT_EQ(f.face.addresses.Count(), 2);

  f.behaviour->RemoveAddress();  // nothing selected: nothing happens
  EXPECT_EQ(f.face.addresses.Count(), 2);
  f.face.addresses.SetSelectedIndex(0);
  f.behaviour->RemoveAddress();
  EXPECT_EQ(f.face.addresses.entries, std::vector<std::string>{"10.0.0.255"});
  // One line in the results shows that clearing the addresses leaves the other list alone.
  f.face.results.Append("x");
  f.behaviour->ClearAddresses();
  EXPECT_EQ(f.face.addresses.Count(), 0);
  EXPECT_EQ(f.face.results.Count(), 1);
  f.behaviour->ClearResults();
  EXPECT_EQ(f.face.results.Count(), 0);
}

// Which commands a run locks, and where the focus on the start button goes.
TEST(FormBehaviour, RunLocksCommandsAndMovesTheFocus) {
  Form f;
  // The focus starts on a button that the run is about to disable, which is why it has to move.
  f.face.focus = Command::Start;
  f.behaviour->ShowRunning(true);
  const std::map<Command, bool> locked{
      {Command::Start, false},         {Command::Add, false},
      {Command::RemoveAddress, false}, {Command::ClearAddresses, false},
      {Command::RemoveResult, false},  {Command::ClearResults, false},
      {Command::Paste, false},         {Command::Import, false},
      {Command::FastMode, false}};
  EXPECT_EQ(f.face.enabled, locked);  // stop, web site, copy and export stay
  EXPECT_EQ(f.face.focus, Command::Stop);
  // The address is valid, so only the lock can explain why the list stays empty.
  f.face.clipboard = "127.0.0.1";
  f.behaviour->Paste();  // Ctrl+V reaches a locked item: nothing
  EXPECT_EQ(f.face.addresses.Count(), 0);
  f.behaviour->ShowRunning(false);
  for (const auto& [command, on] : f.face.enabled) EXPECT_TRUE(on);
  EXPECT_EQ(f.face.focus, Command::Start);

  // A focus the user moved during the run stays where it is.
  f.behaviour->ShowRunning(true);
  f.face.focus = Command::WebSite;
  f.behaviour->ShowRunning(false);
  EXPECT_EQ(f.face.focus, Command::WebSite);
}

TEST(FormBehaviour, PasteAddsValidItemsAndListsTheRefused) {
  Form f;
  f.face.clipboard = "127.0.0.1\r\nnot an address\n127.0.0.8/30\n";
  f.behaviour->Paste();
  EXPECT_EQ(f.face.addresses.entries,
            (std::vector<std::string>{"127.0.0.1", "127.0.0.9", "127.0.0.10"}));
  ASSERT_EQ(f.face.boxes.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The reason that
  // follows the line number is left open.
  EXPECT_EQ(f.face.boxes[0].rfind(kError + "以下条目无效，未添加：\n第2行：", 0), 0u)
      << f.face.boxes[0];

  // Past the cap nothing is added, and the box says why.
  f.face.boxes.clear();
  // Three addresses are held and two more come in: 3 + 2 = 5 exceeds 4. The one free place stays
  // unused, as a paste over the cap is refused whole.
  f.face.addresses.capacity = 4;
  f.face.clipboard = "127.0.0.1\n127.0.0.2";
  f.behaviour->Paste();
  EXPECT_EQ(f.face.addresses.Count(), 3);
  EXPECT_EQ(f.face.boxes, std::vector<std::string>{
                              kError + "地址列表最多容纳4个地址，已有3个；这些条目共有2个地址，"
                                       "未添加任何地址。"});
}

TEST(FormBehaviour, ExportTargetAndFilters) {
  struct Case {
    std::string typed;
    int filter;
    std::string path;
    OutputFormat format;
  };
  // The filter's extension is added only to a name without one. A typed extension beats the
  // filter, whatever its case, and keeps its spelling; an unknown one such as .log means text. A
  // dot in a folder name or at the start of a file name does not count as an extension.
  const Case cases[] = {
      {"out", 0, "out.txt", OutputFormat::Text},
      {"out", 1, "out.csv", OutputFormat::Csv},
      {"out", 2, "out.jsonl", OutputFormat::JsonLines},
      {"out.CSV", 0, "out.CSV", OutputFormat::Csv},
      {"out.jsonl", 1, "out.jsonl", OutputFormat::JsonLines},
      {"out.log", 1, "out.log", OutputFormat::Text},
      {"C:\\a.b\\out", 1, "C:\\a.b\\out.csv", OutputFormat::Csv},
      {"/tmp/.hidden", 2, "/tmp/.hidden.jsonl", OutputFormat::JsonLines},
  };
  for (const Case& c : cases) {
    const ExportTarget target = ExportTargetFor(c.typed, c.filter);
    EXPECT_EQ(target.path, c.path) << c.typed;
    EXPECT_EQ(target.format, c.format) << c.typed;
  }
  EXPECT_EQ(ExportFilters().size(), 3u);
}

TEST(FormBehaviour, ExportImportAndTheirFailures) {
  Scratch scratch;
  Form f;
  PingOutcome timedOut;
  f.face.results.AppendLine("198.51.100.7 超时", ListedOutcome("198.51.100.7", timedOut));
  // This line's record is derived from its text while the one above was given explicitly, so the
  // exports below cover both kinds.
  f.face.results.Append("127.0.0.1" + std::string("  成功  耗时(毫秒)：1"));

  // Twice to the same name: the second replaces the first whole.
  const std::string text = scratch.Path("结果");
  // The name has no extension and filter 0 is text, so the file to read back is 结果.txt.
  f.face.saveAnswer = SaveDialogResult{text, 0};
  f.behaviour->ExportFromDialog();
  f.behaviour->ExportFromDialog();
  ASSERT_TRUE(f.face.boxes.empty()) << f.face.boxes[0];
  // Binary mode keeps line ends untranslated, so the comparison is byte for byte.
  std::ifstream written(std::filesystem::path(scratch.dir / u8"结果.txt"), std::ios::binary);
  std::stringstream bytes;
  bytes << written.rdbuf();
  EXPECT_EQ(bytes.str(), f.behaviour->ResultsText(OutputFormat::Text));
  EXPECT_EQ(f.behaviour->ResultsText(OutputFormat::Text),
            "198.51.100.7 超时\n127.0.0.1  成功  耗时(毫秒)：1\n");
  const std::string csv = f.behaviour->ResultsText(OutputFormat::Csv);
  EXPECT_EQ(csv.rfind(std::string(kProbeCsvHeader) + "\n", 0), 0u);
  // One header and two results, each ending in a line feed.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  f.behaviour->CopyAll();
  EXPECT_EQ(f.face.clipboard, bytes.str());

  // An item file with a byte-order mark, CR LF and a comment.
  std::ofstream(std::filesystem::path(scratch.dir / u8"地址.txt"), std::ios::binary)
      << "\xEF\xBB\xBF" "127.0.0.5\r\n# a comment\r\n127.0.0.6\r\n";
  // A byte-order mark left on the first item would make it invalid, so two entries and no box show
  // that the mark, the CRs and the comment line were all dropped.
  f.face.openAnswer = scratch.Path("地址.txt");
  f.behaviour->ImportFromDialog();
  EXPECT_EQ(f.face.addresses.entries, (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));
  EXPECT_TRUE(f.face.boxes.empty()) << f.face.boxes[0];

  // The text after the colon is not compared; only the caption, the message and the path are.
  f.behaviour->Import(scratch.Path("无此文件.txt"));
  ASSERT_EQ(f.face.boxes.size(), 1u);
  EXPECT_EQ(f.face.boxes[0].rfind(kError + "无法读取 " + scratch.Path("无此文件.txt") + "：", 0),
            0u)
      << f.face.boxes[0];
  // The folder does not exist, so the file cannot be created. The failure shows both in the return
  // value and in a box.
  EXPECT_FALSE(f.behaviour->Export(scratch.Path("无此目录/x.txt"), OutputFormat::Text));
  ASSERT_EQ(f.face.boxes.size(), 2u);
  EXPECT_EQ(f.face.boxes[1].rfind(kError + "无法写入 ", 0), 0u) << f.face.boxes[1];

  // Cancelled dialogs do nothing.
  f.face.openAnswer.reset();
  f.face.saveAnswer.reset();
  f.behaviour->ImportFromDialog();
  f.behaviour->ExportFromDialog();
  EXPECT_EQ(f.face.boxes.size(), 2u);
}

TEST(FormBehaviour, WebSiteAndEscapedErrors) {
  Form f;
  f.behaviour->OpenWebSite();
  EXPECT_TRUE(f.face.boxes.empty());
  f.face.browserWorks = false;
  f.behaviour->OpenWebSite();
  ASSERT_EQ(f.face.opened.size(), 2u);
  // The box must name the address passed to the browser; using the first attempt's entry also
  // expects both attempts to open the same one.
  EXPECT_EQ(f.face.boxes,
            std::vector<std::string>{kError + "无法启动浏览器打开 " + f.face.opened[0]});

  // An exception from the handler ends in a box under the application's title. CR LF becomes a
  // single LF, and a full stop is added where the message lacks one; the next case shows that an
  // existing one is not doubled.
  f.behaviour->FromEvent([] { throw std::runtime_error("Socket Error # 10013\r\nDenied"); });
  EXPECT_EQ(f.face.boxes.back(),
            std::string(kApplicationTitle) + "|Socket Error # 10013\nDenied.");
  f.behaviour->FromEvent([] { throw std::runtime_error("ends in a dot."); });
  EXPECT_EQ(f.face.boxes.back(), std::string(kApplicationTitle) + "|ends in a dot.");
}

// Follows the address in a success line. The measured time comes after it and is never compared,
// since it varies.
const std::string kSuccessMark = "  成功  耗时(毫秒)：";

// The sequential run over loopback: a line per address in order, the stop
// honoured after the ping that follows it, and a close asked for during the
// run carried out at its end.
TEST(FormBehaviourLoopback, SequentialRunStopAndClose) {
  REQUIRE_RAW_SOCKETS();
  Form f;
  f.face.addresses.entries = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  // Filling entries directly bypasses AppendLine, so the records are brought to the same length by
  // hand.
  f.face.addresses.records.resize(4);
  f.face.focus = Command::Start;
  // Runs on the test's own thread, inside StartFromEvent. Calling CloseRequested is itself the
  // request: false means not now, and the close shows up as closes == 1 once the run is over. Stop
  // during pass 2 still lets that ping finish, hence two lines from four addresses.
  f.face.onPass = [&](int pass) {
    if (pass != 2) return;
    EXPECT_FALSE(f.behaviour->CloseRequested());
    EXPECT_EQ(f.face.enabled[Command::Add], false);
    f.behaviour->Stop();
  };
  f.behaviour->StartFromEvent();
  ASSERT_EQ(f.face.results.Count(), 2) << f.face.boxes.size();
  for (int i = 0; i < 2; ++i) {
    const std::string line = f.face.results.At(i);
    EXPECT_EQ(line.rfind("127.0.0." + std::to_string(i + 1) + kSuccessMark, 0), 0u) << line;
    EXPECT_EQ(f.face.results.Record(i)->outcome.outcome, roEcho);
  }
  EXPECT_EQ(f.face.results.SelectedIndex(), 1);
  EXPECT_EQ(f.face.closes, 1);
  EXPECT_FALSE(f.behaviour->Running());
  // The start button had the focus when the run began, so it gets it back.
  EXPECT_EQ(f.face.focus, Command::Start);
  EXPECT_TRUE(f.face.enabled[Command::Add]);
}

// The fast mode: lines come back through the window's queue in list order,
// the address list's selection follows, and the commands come back at the
// end; a close asked for meanwhile follows it.
TEST(FormBehaviourLoopback, FastRunHandsLinesOverInOrder) {
  REQUIRE_RAW_SOCKETS();
  Form f({{kFastModeSetting, true}});
  for (int i = 1; i <= 20; ++i) f.face.addresses.Append("127.0.0." + std::to_string(i));
  // Returns with the run still going. No posted task can run before DrainUntil, so the checks that
  // follow see the form in mid-run however fast loopback answers.
  f.behaviour->StartFromEvent();
  EXPECT_TRUE(f.behaviour->Running());
  EXPECT_FALSE(f.face.enabled[Command::Start]);
  // Asks for the close and expects it to be put off; it is counted in closes after the run.
  EXPECT_TRUE(f.behaviour->CloseRequested() == false);
  ASSERT_TRUE(f.face.DrainUntil([&] { return !f.behaviour->Running(); }));
  ASSERT_EQ(f.face.results.Count(), 20) << (f.face.boxes.empty() ? "" : f.face.boxes[0]);
  for (int i = 0; i < 20; ++i) {
    const std::string line = f.face.results.At(i);
    EXPECT_EQ(line.rfind("127.0.0." + std::to_string(i + 1) + kSuccessMark, 0), 0u) << line;
  }
  // Twenty lines make 19 the last index, in both lists.
  EXPECT_EQ(f.face.addresses.SelectedIndex(), 19);
  EXPECT_EQ(f.face.results.SelectedIndex(), 19);
  EXPECT_TRUE(f.face.enabled[Command::Start]);
  EXPECT_EQ(f.face.closes, 1);
  EXPECT_TRUE(f.face.boxes.empty());
}

}  // namespace
