/*
 * Drives BatchRun against a fake window and a fake pinger that write to one shared log, so a test
 * can compare the order of locking, timeout, input passes and pings across both. Callbacks in the
 * fakes press stop, edit the timeout or throw at a chosen pass or ping. The last tests swap the
 * fake pinger for the real ICMP client on loopback and judge the run by its result lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "addresses/ListControl.h"
#include "echo/IcmpClient.h"
#include "platform/IdException.h"
#include "run/BatchRun.h"
#include "run/ResultLine.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Privileges.h"

using namespace batchping;

namespace {

using Log = std::vector<std::string>;

// Records every command change and message pass; onProcess plays the
// clicks that the message pass would handle.
class FakeWindow : public RunView {
 public:
  // Keeps a reference to the log, which must therefore outlive the window.
  FakeWindow(Log& log, std::vector<std::string> entries, double timeoutValue)
      : addresses(std::move(entries)), timeout(timeoutValue), log_(log) {}
  void ShowRunning(bool running) override {
    log_.push_back(running ? "show running" : "show idle");
  }
  double TimeoutValue() override { return timeout; }
  ListControl& AddressList() override { return addresses; }
  // Passes count from 1, so endAtPass = 0 never ends a run, while 3 lets two addresses through and
  // returns false on the third. The callback runs before the return, so whatever it changes is in
  // place when BatchRun goes on.
  bool PassPendingInput() override {
    ++processCalls;
    log_.push_back("process");
    if (onProcess) onProcess(processCalls);
    return processCalls != endAtPass;
  }

  MemoryList addresses;
  MemoryList results;
  double timeout;
  int processCalls = 0;
  int endAtPass = 0;  // the pass of pending input that ends the run
  std::function<void(int)> onProcess;

 private:
  Log& log_;
};

// Answers every ping with a time-out line; onPing runs inside the ping and
// may throw or press stop.
class ScriptedPinger : public Pinger {
 public:
  ScriptedPinger(Log& log, FakeWindow& window) : log_(log), window_(window) {}
  void SetHost(const std::string& host) override {
    host_ = host;
    log_.push_back("host " + host);
  }
  void SetReceiveTimeout(int ms) override {
    log_.push_back("timeout " + std::to_string(ms));
  }
  // The ping is counted and logged before onPing runs: one that throws still shows in pings and in
  // the log but adds no result line. Logging the selection here proves that the entry was selected
  // before its ping began.
  void PingHost() override {
    ++pings;
    log_.push_back("ping selected " + std::to_string(window_.addresses.SelectedIndex()));
    if (onPing) onPing(pings);
    TReplyStatus reply;
    reply.Outcome = roTimedOut;
    AppendResultLine(window_.results, host_, reply);
  }

  int pings = 0;
  std::function<void(int)> onPing;

 private:
  Log& log_;
  FakeWindow& window_;
  std::string host_;
};

const Log kRunning{"show running"};
const Log kIdle{"show idle"};

Log Concat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What follows the host in a time-out line, spelled as hex escapes so that the comparison is on
// exact bytes.
const std::string kTimedOut = "  \xE8\xB6\x85\xE6\x97\xB6  ";

TEST(BatchRun, PingsEachEntryInOrderWithItSelected) {
  Log log;
  FakeWindow window(log, {"192.0.2.1", "010.0.0.1", "192.0.2.1"}, 1500.9);
  // The first pass already changes the value, so reading the timeout again for a later address
  // would log "timeout 7".
  window.onProcess = [&](int) { window.timeout = 7; };  // field edited mid-run
  ScriptedPinger pinger(log, window);
  BatchRun run(window, pinger);
  run.Run();

  EXPECT_EQ(log, Concat({kRunning,
                         {"timeout 1500"},
                         {"process", "host 192.0.2.1", "ping selected 0"},
                         {"process", "host 010.0.0.1", "ping selected 1"},
                         {"process", "host 192.0.2.1", "ping selected 2"},
                         kIdle}));
  EXPECT_EQ(window.results.entries,
            (std::vector<std::string>{"192.0.2.1" + kTimedOut, "010.0.0.1" + kTimedOut,
                                      "192.0.2.1" + kTimedOut}));
  EXPECT_EQ(window.addresses.SelectedIndex(), 2);
  EXPECT_FALSE(run.Running());
}

TEST(BatchRun, EmptyListLocksCopiesTimeoutAndPingsNothing) {
  Log log;
  FakeWindow window(log, {}, -3);
  ScriptedPinger pinger(log, window);
  BatchRun run(window, pinger);
  run.Run();
  // The timeout is set even with nothing to ping, and a negative one goes through unchanged;
  // without an address there is no input pass either.
  EXPECT_EQ(log, Concat({kRunning, {"timeout -3"}, kIdle}));
  EXPECT_TRUE(window.results.entries.empty());
}

// Stop is looked at before an address's input pass, not after it. A click handled in pass 2 thus
// still lets the second ping go out, and the run ends at the third address: 2 pings. A false
// return from the pass acts sooner: at pass 3 it leaves 2 pings.
TEST(BatchRun, StopIsTakenInAtTheNextAddress) {
  enum When { BeforeRun, AtProcess, InsidePing, PassEndsRun };
  struct Case {
    const char* what;
    When when;
    int call;  // which message pass or ping
    int pings;
  };
  const Case cases[] = {
      {"clicked while the first ping waits", AtProcess, 2, 2},
      {"clicked while the fourth ping waits", AtProcess, 5, 5},
      {"set from outside the message loop during the first ping", InsidePing, 1, 1},
      {"set during the third ping", InsidePing, 3, 3},
      {"set during the last ping", InsidePing, 5, 5},
      {"left over from before the run", BeforeRun, 0, 5},
      {"the third pass of input ends the run before its address", PassEndsRun, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    FakeWindow window(log, {"a", "b", "c", "d", "e"}, 1000);
    ScriptedPinger pinger(log, window);
    BatchRun run(window, pinger);
    // Run must clear an old stop request when it starts, or this case would ping nothing instead
    // of all 5.
    if (c.when == BeforeRun) run.RequestStop();
    if (c.when == PassEndsRun) window.endAtPass = c.call;
    window.onProcess = [&](int n) {
      if (c.when == AtProcess && n == c.call) run.RequestStop();
    };
    pinger.onPing = [&](int n) {
      if (c.when == InsidePing && n == c.call) run.RequestStop();
    };
    run.Run();
    EXPECT_EQ(pinger.pings, c.pings);
    EXPECT_EQ(window.results.Count(), c.pings);
    // Selection moves only once the input pass has let the address through: when pass 3 ends the
    // run, index 1 is still selected.
    EXPECT_EQ(window.addresses.SelectedIndex(), c.pings - 1);
    EXPECT_EQ(log.back(), "show idle");
  }
}

TEST(BatchRun, FailedPingEndsRunUnlocksAndPassesErrorOn) {
  Log log;
  FakeWindow window(log, {"a", "b", "c", "d"}, 1000);
  ScriptedPinger pinger(log, window);
  pinger.onPing = [](int n) {
    if (n == 2)
      throw EIdSocketError(10051, "Socket Error # 10051\r\nNetwork is unreachable.");
  };
  BatchRun run(window, pinger);
  try {
    run.Run();
    ADD_FAILURE() << "the error did not pass on";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10051);
    EXPECT_STREQ(e.what(), "Socket Error # 10051\r\nNetwork is unreachable.");
  }
  // Only the first ping left a line; the second threw before writing its own.
  EXPECT_EQ(window.results.entries, std::vector<std::string>{"a" + kTimedOut});
  EXPECT_EQ(pinger.pings, 2);
  // The window is unlocked even though Run leaves by an exception; otherwise it would stay locked
  // after a failed ping.
  EXPECT_EQ(log.back(), "show idle");
  EXPECT_FALSE(run.Running());

  // The next start runs normally again.
  pinger.onPing = nullptr;
  run.Run();
  // The second run starts again at the top and keeps the old lines: 1 + 4 = 5 results, and 2 + 4 =
  // 6 pings with the failed one counted.
  EXPECT_EQ(window.results.Count(), 5);
  EXPECT_EQ(pinger.pings, 6);
}

// Fractions are cut toward zero, so -1.9 gives -1 and -0.5 gives 0. Converting a double outside
// the range of int is undefined in C++, so values beyond it, infinities included, must be clamped
// first; NaN has no nearest end and gives 0.
TEST(BatchRun, TimeoutFromValueTruncatesAndClamps) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const struct {
    double value;
    int ms;
  } cases[] = {
      {1000, 1000},
      {1500.9, 1500},
      {0, 0},
      {-0.5, 0},
      {-1.9, -1},
      {-250, -250},
      {2147483647.0, kMax},
      {2147483647.9, kMax},
      {1e12, kMax},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {-1e12, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TimeoutFromValue(c.value), c.ms);
  }
}

// The real echo client on loopback, wired as the window wires it.
struct LoopbackRun {
  LoopbackRun(std::vector<std::string> entries, double timeoutValue)
      : window(log, std::move(entries), timeoutValue),
        pinger(client),
        run(window, pinger) {
    // The line carries the host that was asked for, not the source address in the reply. Capturing
    // this ties the callback to the object's address, so a LoopbackRun must stay where it was
    // built.
    client.SetOnReply([this](TIdComponent&, const TReplyStatus& r) {
      AppendResultLine(window.results, client.Host(), r);
    });
  }
  // Declaration order matters: window refers to log, pinger to client, and run to window and
  // pinger, so each is built after what it uses and destroyed before it.
  Log log;
  FakeWindow window;
  TIdIcmpClient client;
  ClientPinger pinger;
  BatchRun run;
};

const std::string kSuccess =
    "  \xE6\x88\x90\xE5\x8A\x9F  "
    "\xE8\x80\x97\xE6\x97\xB6(\xE6\xAF\xAB\xE7\xA7\x92)\xEF\xBC\x9A";

// A success line names exactly the address pinged: only its own reply
// counts, never our request looped back from 127.0.0.1.
bool IsSuccessLine(const std::string& line, const std::string& host) {
  const std::string head = host + kSuccess;
  // A line that ends right after the head has to be refused here: the digit search below would
  // find nothing wrong in an empty rest and call it a success.
  if (line.compare(0, head.size(), head) != 0 || line.size() == head.size()) return false;
  return line.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

TEST(BatchRunLoopback, ThreeAddressesGiveThreeLinesInOrder) {
  REQUIRE_RAW_SOCKETS();
  LoopbackRun r({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, kHangGuardMs);  // answered at once
  r.run.Run();
  ASSERT_EQ(r.window.results.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const std::string from = "127.0.0." + std::to_string(i + 1);
    EXPECT_TRUE(IsSuccessLine(r.window.results.At(i), from)) << r.window.results.At(i);
  }
  EXPECT_EQ(r.window.addresses.SelectedIndex(), 2);
  // The newest result line is the selected one, just as the last address is.
  EXPECT_EQ(r.window.results.SelectedIndex(), 2);
  EXPECT_EQ(r.client.ReceiveTimeout(), kHangGuardMs);
}

TEST(BatchRunLoopback, NegativeAndZeroTimeouts) {
  REQUIRE_RAW_SOCKETS();
  // A negative timeout does not mean waiting forever: both pings time out, though the same
  // addresses answer in the test above.
  LoopbackRun negative({"127.0.0.1", "127.0.0.2"}, -1);
  negative.run.Run();
  EXPECT_EQ(negative.window.results.entries,
            (std::vector<std::string>{"127.0.0.1" + kTimedOut, "127.0.0.2" + kTimedOut}));

  // With no wait a ping ends at once: a time-out unless the reply is
  // already there.
  LoopbackRun zero({"127.0.0.1", "127.0.0.2"}, 0);
  zero.run.Run();
  ASSERT_EQ(zero.window.results.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const std::string host = "127.0.0." + std::to_string(i + 1);
    const std::string& line = zero.window.results.At(i);
    // Either outcome is accepted because it depends on whether the reply has arrived when the
    // client looks; the count and order of the lines do not.
    EXPECT_TRUE(line == host + kTimedOut || IsSuccessLine(line, host)) << line;
  }
  EXPECT_EQ(zero.client.ReceiveTimeout(), 0);
}

}  // namespace
