// batchping-cli on a terminal and under stop signals: the progress line
// under a pseudo-terminal, read back through a small model of the screen,
// and the statistics a stop leaves, against what the scripted peer saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"

namespace {

// --- a terminal, as far as the program's output needs one -----------------

// The visible cells of a terminal of a given width that never scrolls
// anything away, fed with what the program wrote (the pseudo-terminal's
// output side, LF already turned into CR LF). Knows CR, LF, BS, erase to
// the end of the line (ESC [ K, ESC [ 0 K), UTF-8 (East Asian wide
// characters two cells) and the deferred wrap at the right margin; any
// other control or escape is kept as an error, so that nothing passes
// unseen.
class Screen {
 public:
  explicit Screen(int columns) : columns_(columns) { rows_.emplace_back(); }

  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == '\r') {
        column_ = 0;
        ++i;
      } else if (c == '\n') {
        if (++row_ == rows_.size()) rows_.emplace_back();
        ++i;
      } else if (c == '\b') {
        if (column_ > 0) --column_;
        ++i;
      } else if (c == 0x1b) {
        std::size_t end = i + 1;
        if (end < bytes.size() && bytes[end] == '[') {
          ++end;
          while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) ||
                                        bytes[end] == ';')) {
            ++end;
          }
        }
        const std::string sequence = bytes.substr(i, end + 1 - i);
        if (sequence == "\x1b[K" || sequence == "\x1b[0K") {
          Line& line = rows_[row_];
          if (static_cast<std::size_t>(column_) < line.size()) line.resize(column_);
        } else {
          errors_.push_back(sequence);
        }
        i = end + 1;
      } else if (c < 0x20 || c == 0x7f) {
        errors_.push_back(std::string(1, static_cast<char>(c)));
        ++i;
      } else {
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // Each row, its trailing blanks left out; wide characters' second cells
  // left out.
  std::vector<std::string> Rows() const {
    std::vector<std::string> text;
    for (const Line& line : rows_) {
      std::string row;
      for (const std::string& cell : line) row += cell;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      text.push_back(row);
    }
    return text;
  }
  std::size_t CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  const std::vector<std::string>& Errors() const { return errors_; }

 private:
  using Line = std::vector<std::string>;  // cells: a character, "" after a wide one

  static int Width(const std::string& utf8) {
    std::uint32_t c = static_cast<unsigned char>(utf8[0]);
    if (utf8.size() > 1) {
      c &= 0x7Fu >> utf8.size();
      for (std::size_t i = 1; i < utf8.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3Fu);
      }
    }
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
  }

  void Put(const std::string& character) {
    const int width = Width(character);
    if (column_ + width > columns_) {  // the deferred wrap
      column_ = 0;
      if (++row_ == rows_.size()) rows_.emplace_back();
    }
    Line& line = rows_[row_];
    if (line.size() < static_cast<std::size_t>(column_ + width)) {
      line.resize(column_ + width, " ");
    }
    line[column_] = character;
    if (width == 2) line[column_ + 1] = "";
    column_ += width;
  }

  int columns_;
  std::vector<Line> rows_;
  std::size_t row_ = 0;
  int column_ = 0;
  std::vector<std::string> errors_;
};

// The progress line's draws ("\r", its text, erase to the end of the line)
// and erasures ("\r" and the erasure alone).
const std::regex kStatusDraw("\r[^\r\n\x1b]*\x1b\\[K");

// What the program wrote with the progress line and the terminal's echo of
// Ctrl+C taken out: what a screen must show in the end.
std::string WithoutStatus(const std::string& raw) {
  std::string clean = std::regex_replace(raw, kStatusDraw, "");
  for (std::size_t at; (at = clean.find("^C")) != std::string::npos;) clean.erase(at, 2);
  return clean;
}

int StatusDraws(const std::string& raw) {
  int draws = 0;
  for (auto it = std::sregex_iterator(raw.begin(), raw.end(), kStatusDraw);
       it != std::sregex_iterator(); ++it) {
    if (it->length() > 4) ++draws;  // not a bare erasure
  }
  return draws;
}

// The screen after raw must be the screen after the output alone: nothing
// of the progress line (or of "^C") left in a line, on a line of its own or
// at the end, the cursor at the start of an empty last line.
void ExpectCleanScreen(const std::string& raw, int columns) {
  Screen actual(columns), expected(columns);
  actual.Feed(raw);
  expected.Feed(WithoutStatus(raw));
  EXPECT_EQ(actual.Errors(), std::vector<std::string>{});
  EXPECT_EQ(actual.Rows(), expected.Rows());
  EXPECT_EQ(actual.CursorRow(), actual.Rows().size() - 1);
  EXPECT_EQ(actual.Rows().back(), "");
  EXPECT_EQ(actual.CursorColumn(), 0);
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// batchping-cli on the slave side of a pseudo-terminal as its controlling
// terminal (so a typed Ctrl+C signals it), in a named namespace, with TERM
// as given (nullopt: unset); standard output to a file instead when
// stdoutFile is set. The test reads and types on the master side.
class PtyCli {
 public:
  PtyCli(const std::vector<std::string>& args, const std::string& netns,
         std::optional<std::string> term, int columns, const std::string& stdoutFile = "") {
    std::vector<std::string> argv{BP_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int nsfd = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) throw std::runtime_error("cannot open the namespace " + netns);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::setns(nsfd, CLONE_NEWNET) != 0) ::_exit(121);
      // Ctrl+C must not throw away what the test has not read yet.
      termios modes{};
      if (::tcgetattr(0, &modes) != 0) ::_exit(125);
      modes.c_lflag |= NOFLSH;
      if (::tcsetattr(0, TCSANOW, &modes) != 0) ::_exit(125);
      if (term) {
        ::setenv("TERM", term->c_str(), 1);
      } else {
        ::unsetenv("TERM");
      }
      if (!stdoutFile.empty()) {
        const int out = ::open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::dup2(out, 1) < 0) ::_exit(124);
      }
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(nsfd);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
  }
  ~PtyCli() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  PtyCli(const PtyCli&) = delete;
  PtyCli& operator=(const PtyCli&) = delete;

  // Reads until the output so far satisfies done, or it ends, or timeoutMs
  // pass (only a failing case waits that long); whether done came.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    const long long end = NowMs() + timeoutMs;
    while (!done(output_)) {
      const long long left = end - NowMs();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) return false;
    }
    return true;
  }
  pid_t Pid() const { return pid_; }
  void Type(const std::string& keys) {
    const ssize_t n = ::write(master_, keys.data(), keys.size());
    (void)n;
  }
  // Everything until the program ends, and its exit status (128 + the
  // signal when one ended it).
  int Finish(int timeoutMs = kHangGuardMs) {
    ReadUntil([](const std::string&) { return false; }, timeoutMs);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }
  const std::string& Output() const { return output_; }

 private:
  // False once the slave side is closed (EIO) or nothing came in time.
  bool ReadSome(int timeoutMs) {
    pollfd in{master_, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<int> status_;
};

bool HasStatusDraw(const std::string& raw) { return StatusDraws(raw) > 0; }

// A count of three probes to two loopback addresses takes over two
// seconds: the progress line comes, results push it aside, and nothing of
// it is left: on an ordinary and a narrow terminal (the line is cut to
// fit, never wrapped), and with standard output in a file, where the
// results never touch the terminal and the line stays until the end.
TEST(CliTerminal, ProgressLineGivesWayToResults) {
  REQUIRE_NETNS();
  netns::Namespace ns("term");
  const std::vector<std::string> args = {"-c", "3", "127.0.0.1", "127.0.0.2"};
  const struct {
    int columns;
    bool stdoutToFile;
  } cases[] = {{80, false}, {24, false}, {80, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + (c.stdoutToFile ? " columns, > file" : " columns"));
    const std::string file = c.stdoutToFile ? ::testing::TempDir() + "cli_terminal_out" : "";
    PtyCli cli(args, ns.Name(), "xterm", c.columns, file);
    EXPECT_EQ(cli.Finish(), 0);
    const std::string& raw = cli.Output();
    EXPECT_GE(StatusDraws(raw), 2) << raw;  // drawn, and drawn again after results
    ExpectCleanScreen(raw, c.columns);
    const std::string clean = WithoutStatus(raw);
    EXPECT_EQ(clean.find("done, "), std::string::npos) << clean;
    // Six probe lines and the statistics of two addresses, whatever their
    // words: with standard output in a file, only the statistics come to
    // the terminal.
    EXPECT_EQ(std::count(clean.begin(), clean.end(), '\n'), c.stdoutToFile ? 2 : 8) << clean;
    if (c.stdoutToFile) {
      const std::string results = (std::stringstream() << std::ifstream(file).rdbuf()).str();
      EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 6) << results;
      EXPECT_EQ(results.find_first_of("\r\x1b"), std::string::npos);
      std::remove(file.c_str());
    }
  }
}

// Where TERM says the terminal takes no control sequences, or says
// nothing, there is no progress line at all: not one escape, and every CR
// is the terminal's own before a LF.
TEST(CliTerminal, NoControlSequencesWithoutTerm) {
  REQUIRE_NETNS();
  netns::Namespace ns("term");
  for (const std::optional<std::string>& term :
       {std::optional<std::string>("dumb"), std::optional<std::string>()}) {
    SCOPED_TRACE(term.value_or("(unset)"));
    PtyCli cli({"-c", "3", "127.0.0.1"}, ns.Name(), term, 80);
    EXPECT_EQ(cli.Finish(), 0);
    const std::string& raw = cli.Output();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
    for (std::size_t at = 0; (at = raw.find('\r', at)) != std::string::npos; ++at) {
      EXPECT_EQ(raw.substr(at, 2), "\r\n") << raw;
    }
    EXPECT_EQ(raw.find("done, "), std::string::npos) << raw;
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 4) << raw;  // 3 probes, statistics
  }
}

// Ctrl+C typed on the terminal during a loop while the progress line
// shows: the statistics come at once, counting every probe that was sent,
// and neither the line nor the echoed "^C" is left; on a terminal without
// control sequences "^C" keeps a line of its own. The program is held
// stopped while the key is typed, so the terminal's echo comes before
// anything the program does about it. JSON Lines, so the counts can be
// read whatever the words.
TEST(CliTerminal, TypedCtrlCLeavesStatisticsOnACleanScreen) {
  REQUIRE_NETNS();
  netns::Namespace ns("term");
  for (const std::string term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    PtyCli cli({"--format", "jsonl", "-l", "-p", "200", "127.0.0.1"}, ns.Name(), term, 80);
    const bool capable = term != "dumb";
    // Two probes answered; on a capable terminal the line shown (after two
    // seconds of a loop).
    ASSERT_TRUE(cli.ReadUntil(
        [&](const std::string& raw) {
          return std::count(raw.begin(), raw.end(), '\n') >= 2 &&
                 (!capable || HasStatusDraw(raw));
        },
        kHangGuardMs))
        << cli.Output();
    ::kill(cli.Pid(), SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(cli.Pid(), &status, WUNTRACED), cli.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    cli.Type("\x03");
    ASSERT_TRUE(cli.ReadUntil(
        [](const std::string& raw) { return raw.find("^C") != std::string::npos; },
        kHangGuardMs));
    ::kill(cli.Pid(), SIGCONT);
    EXPECT_EQ(cli.Finish(), 130);
    const std::string& raw = cli.Output();
    if (capable) {
      ExpectCleanScreen(raw, 80);
    } else {
      EXPECT_EQ(raw.find('\x1b'), std::string::npos);
      EXPECT_NE(raw.find("^C\r\n"), std::string::npos) << raw;
    }
    // Every probe record, then the statistics counting them all.
    std::vector<nlohmann::json> records;
    std::istringstream lines(WithoutStatus(raw));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      records.push_back(nlohmann::json::parse(line));
    }
    ASSERT_GE(records.size(), 3u);
    const nlohmann::json& summary = records.back();
    EXPECT_EQ(summary["outcome"], "summary");
    EXPECT_EQ(summary["sent"], records.size() - 1);
    std::size_t echoes = 0;
    for (std::size_t i = 0; i + 1 < records.size(); ++i) echoes += records[i]["outcome"] == "echo";
    EXPECT_EQ(summary["received"], echoes);
  }
}

// Stop signals during a loop against the scripted peer, which answers the
// first two requests and no more: once (SIGINT, SIGTERM), twice at once,
// twice, the second once the first was taken in, and through coreutils' timeout, which passes a
// signal on to the program and to its process group (so twice). The
// signal goes once the peer has seen a third request and both answers were
// printed. Every time the statistics come, count every request the peer
// saw as sent, and the two answers as received; the exit tells the signal.
TEST(CliSignals, StopKeepsTheStatisticsThePeerSaw) {
  REQUIRE_NETNS();
  netns::PeerLink link;
  const std::string host = netns::PeerLink::kPeerAddress;
  const std::vector<std::string> loop = {"--format", "jsonl", "-l", "-p", "100", host};
  std::vector<std::string> scripts = {"reply", "reply"};
  scripts.resize(80, "none");
  const struct {
    const char* name;
    int signo;
    int second;  // a second signal: 0 none, 1 at once, 2 once the first was taken in
    bool throughTimeout;
    int exitCode;
  } cases[] = {
      {"SIGINT", SIGINT, 0, false, 130},
      {"SIGTERM", SIGTERM, 0, false, 143},
      {"SIGINT twice at once", SIGINT, 1, false, 130},
      {"SIGINT twice, the second once the first was taken in", SIGINT, 2, false, 130},
      {"timeout -s INT", SIGINT, 0, true, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = link.StartPeer(scripts);
    CliPlace client;
    client.netns = link.client.Name();
    std::unique_ptr<ChildProcess> cli;
    if (c.throughTimeout) {
      std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "INT", "600", BP_CLI_PATH};
      argv.insert(argv.end(), loop.begin(), loop.end());
      cli = std::make_unique<ChildProcess>(argv, client);
    } else {
      cli = std::make_unique<CliProcess>(loop, "", client);
    }
    for (int seen = 0; seen < 3;) {
      const std::optional<std::string> line = peer->ReadLine(kHangGuardMs);
      ASSERT_TRUE(line.has_value());
      seen += line->starts_with("request ");
    }
    for (int i = 0; i < 2; ++i) {
      const std::optional<std::string> line = cli->ReadLine(kHangGuardMs);
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(nlohmann::json::parse(*line)["outcome"], "echo");
    }
    ::kill(cli->Pid(), c.signo);
    if (c.second == 2) WaitSignalTaken(cli->Pid(), c.signo);
    if (c.second != 0) ::kill(cli->Pid(), c.signo);
    const CliResult r = cli->Finish();
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json summary = nlohmann::json::parse(lines.back());
    EXPECT_EQ(summary["outcome"], "summary");
    EXPECT_EQ(summary["received"], 2);
    const int sent = summary["sent"];
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(sent - 2 + 1));  // after the two read
    // The peer saw as many requests: the third and any that left before
    // the signal landed, and no other.
    for (int seen = 3; seen < sent;) {
      const std::optional<std::string> line = peer->ReadLine(kHangGuardMs);
      ASSERT_TRUE(line.has_value()) << seen << " of " << sent;
      seen += line->starts_with("request ");
    }
    peer->Stop();
    const ChildResult rest = peer->Finish();
    EXPECT_EQ(rest.out.find("request "), std::string::npos) << rest.out;
  }
}

// The window's run stops after the ping under way, which waits its time-out
// (as the window's does). A second signal meanwhile no longer cuts it
// short: the line and the summary still come. A third ends the program at
// once, the signal's way (a minute's wait would outlast the test's
// patience).
TEST(CliSignals, SequentialRunKeepsItsSummaryOnASecondSignal) {
  REQUIRE_NETNS();
  netns::PeerLink link;
  const std::string host = netns::PeerLink::kPeerAddress;
  for (const int signals : {2, 3}) {
    SCOPED_TRACE(signals);
    auto peer = link.StartPeer({"reply", "none", "none"});
    CliPlace client;
    client.netns = link.client.Name();
    CliProcess cli({"--sequential", "--summary", "-t", signals == 2 ? "5000" : "60000", host,
                    host, host},
                   "", client);
    for (int seen = 0; seen < 2;) {
      const std::optional<std::string> line = peer->ReadLine(kHangGuardMs);
      ASSERT_TRUE(line.has_value());
      seen += line->starts_with("request ");
    }
    ASSERT_TRUE(cli.ReadLine(kHangGuardMs).has_value());  // the first address's line
    for (int i = 0; i < signals; ++i) {
      // Each once the one before was taken in, as a user's.
      if (i > 0) {
        ASSERT_TRUE(WaitSignalTaken(cli.Pid(), SIGINT));
      }
      ::kill(cli.Pid(), SIGINT);
    }
    const CliResult r = cli.Finish();
    EXPECT_EQ(r.exitCode, 130);
    if (signals == 3) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(SplitLines(r.out).size(), 1u) << r.out;  // the second address's line
    const std::vector<std::string> err = SplitLines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(err[0].starts_with("batchping-cli: 2 addresses")) << r.err;
    EXPECT_NE(err[0].find("1 address never pinged"), std::string::npos) << r.err;
  }
}

}  // namespace
