// batchping-cli's texts for people: the message catalogues and the lines
// written from them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/Catalogue.h"
#include "cli/TextLines.h"
#include "run/ResultLine.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"
#include "tests/support/Skip.h"

using namespace batchping;

namespace {

// Switches the catalogue for one test; English again afterwards.
class Language {
 public:
  // Tr and TrN take no catalogue argument, so the choice is shared by the whole process. The
  // destructor goes back to "C", not to whatever was in use before, so two nested objects would
  // leave English after the inner one ends.
  explicit Language(const char* locale) { UseCatalogue(locale); }
  ~Language() { UseCatalogue("C"); }
};

// The bytes are read in binary mode exactly as they lie on disk. A file that cannot be opened
// gives an empty string, which the size check in DamagedFilesAreReadSafely turns into a failure.
std::string ChineseMo() {
  std::ifstream file(BP_LOCALE_DIR "/zh_CN/LC_MESSAGES/batchping-cli.mo", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Catalogue, NamesFollowTheLocaleAsGettextDoes) {
  const struct {
    const char* locale;
    const char* languages;
    // The names in the order they are tried, since comparing vectors also compares order.
    // "zh_CN.GB18030@stroke" loses its codeset and modifier to give zh_CN, then its territory to
    // give zh. With "zh_CN:en" beside de_DE.UTF-8, the listed languages and their shorter forms
    // come before the locale's own.
    std::vector<std::string> names;
  } cases[] = {
      {"C", "zh_CN", {}},  // LANGUAGE counts only beside a real locale
      {"POSIX", "", {}},
      {"C.UTF-8", "zh_CN", {}},
      {"", "", {}},
      {"zh_CN.UTF-8", "", {"zh_CN", "zh"}},
      {"zh_CN.GB18030@stroke", "", {"zh_CN", "zh"}},
      {"de_DE.UTF-8", "zh_CN:en", {"zh_CN", "zh", "en", "de_DE", "de"}},
      {"en", "", {"en"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CatalogueNames(c.locale, c.languages), c.names) << c.locale << " " << c.languages;
  }
}

TEST(Catalogue, ChineseLocaleTakesTheWindowsWordsEnglishOtherwise) {
  {
    Language chinese("zh_CN.UTF-8");
    EXPECT_STREQ(Tr("{1} is unreachable"), "{1}  超时  ");
    // The two texts name different values: English uses {1} and {2}, the translation {4} and {3}.
    // A caller must therefore hand Fill all four whatever the language, because Fill leaves a
    // number without a value standing in the text.
    EXPECT_STREQ(Tr("{1} is alive ({2} ms)"), "{4}  成功  耗时(毫秒)：{3}");
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 1), "{1} 个地址");
    // Chinese has a single plural form, so 1 and 7 give the same text, while the English fallback
    // below chooses between two.
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 7), "{1} 个地址");
    EXPECT_STREQ(Tr("a text no catalogue holds"), "a text no catalogue holds");
  }
  // zh_TW is a real locale but must not borrow the zh_CN words. English treats 0 as a plural,
  // hence "addresses" there.
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "zh_TW.UTF-8"}) {
    Language other(locale);
    EXPECT_STREQ(Tr("{1} is unreachable"), "{1} is unreachable") << locale;
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 1), "{1} address") << locale;
    EXPECT_STREQ(TrN("{1} address", "{1} addresses", 0), "{1} addresses") << locale;
  }
}

// Every cut of a real catalogue, and one with its string offsets pointing
// past its end: read without a fault, and whatever is found is the real
// translation.
TEST(Catalogue, DamagedFilesAreReadSafely) {
  const std::string mo = ChineseMo();
  // The loop that spoils the offsets starts at byte 28, so the file has to reach beyond it; an
  // unreadable, empty catalogue also stops the test here.
  ASSERT_GT(mo.size(), 28u);
  const MessageCatalogue whole(mo);
  ASSERT_STREQ(whole.Find("{1} error: {8}"), "{1}  错误  ");
  // Starts at 0 and stops one byte short of the full size, so each possible truncation is parsed,
  // the empty file included.
  for (std::size_t size = 0; size < mo.size(); ++size) {
    const MessageCatalogue cut(mo.substr(0, size));
    // A cut may or may not still hold this message, and both are accepted. Only a wrong or
    // shortened translation fails.
    if (const char* found = cut.Find("{1} error: {8}")) {
      EXPECT_STREQ(found, "{1}  错误  ");
    }
  }
  std::string wild = mo;
  // Overwrites the last byte of each four-byte word from 28 up to 91, sixteen words at most. In a
  // little-endian file that is the highest byte, so each value becomes at least 0x7f000000, far
  // past the end. The test on at + 4 keeps the writes inside the string.
  for (std::size_t at = 28; at + 4 <= wild.size() && at < 28 + 64; at += 4) {
    wild[at + 3] = '\x7f';
  }
  // Offsets that lead outside the file must make the whole catalogue count as empty, so that texts
  // fall back to English rather than being partly translated.
  EXPECT_TRUE(MessageCatalogue(wild).Empty());
  EXPECT_TRUE(MessageCatalogue("not a catalogue at all").Empty());
}

TEST(Catalogue, FillPutsValuesWhereTheTextNamesThem) {
  EXPECT_EQ(Fill("{1}: {2} sent", {"a", "3"}), "a: 3 sent");
  EXPECT_EQ(Fill("{2} 个, {1}", {"a", "3"}), "3 个, a");
  EXPECT_EQ(Fill("{3}{1}", {"a"}), "{3}a");  // no such value: kept
  // Braces without a number, and a number whose brace never closes, are copied through as ordinary
  // text.
  EXPECT_EQ(Fill("{} {x} {1", {"a"}), "{} {x} {1");
  EXPECT_EQ(Fill("{1}", {"{2}", "b"}), "{2}");  // values are not read again
}

// ---- The lines ----

namespace {

// Builds the result of one probe to 192.0.2.7. Only an echo gets a sender, the address itself; a
// test that wants another sender sets it afterwards. The millisecond field is cut, not rounded:
// 1234 us gives 1.
ListedOutcome Probe(TReplyOutcome outcome, std::uint32_t us = 0, bool microseconds = true) {
  ListedOutcome r;
  r.listed = "192.0.2.7";
  r.outcome.address = *IpAddress::Parse("192.0.2.7");
  r.outcome.outcome = outcome;
  if (outcome == roEcho) r.outcome.from = r.outcome.address;
  r.outcome.roundTripUs = us;
  r.outcome.roundTripMs = us / 1000;
  r.outcome.microseconds = microseconds;
  return r;
}

}  // namespace

TEST(TextLines, RoundTripsKeepTheirDigits) {
  // The text holds at most four significant digits, so decimals drop away as the time grows: 9999
  // us is "9.999", 10000 is "10.00", and 250050, or 250.05 ms, rounds to "250.1". Without
  // microsecond precision only whole milliseconds are shown, cut rather than rounded, so 999 us
  // reads "0".
  const struct {
    std::uint32_t us;
    bool microseconds;
    const char* text;
  } cases[] = {{0, true, "0.000"},       {42, true, "0.042"},     {9'999, true, "9.999"},
               {10'000, true, "10.00"},  {12'345, true, "12.35"}, {250'050, true, "250.1"},
               {1'200'400, true, "1200"}, {7'000, false, "7"},    {999, false, "0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTripText(c.us, c.microseconds), c.text) << c.us;
  }
}

// Every outcome alone and in a count, in English; in Chinese each is the
// window's own line, word for word, whatever the form.
TEST(TextLines, EnglishLinesAndTheWindowsInChinese) {
  ListedOutcome failed = Probe(roError);
  failed.outcome.errorCode = 10051;
  // The outcome stays a timeout while the stopped flag is set, which checks that the flag wins:
  // the line must say stopped, not unreachable.
  ListedOutcome stopped = Probe(roTimedOut);
  stopped.outcome.stopped = true;
  ListedOutcome named = Probe(roEcho, 1'234);
  named.item = "web1";
  // IPv6, named, and answered by a router rather than the address itself.
  ListedOutcome v6 = Probe(roEcho, 42);
  v6.listed = "2001:db8::7";
  v6.item = "web6";
  v6.outcome.address = *IpAddress::Parse(v6.listed);
  v6.outcome.from = v6.outcome.address;
  // The sender differs from the probed address, and the expected lines must still name the probed
  // one.
  ListedOutcome routed = Probe(roUnreachable);
  routed.listed = "2001:db8::7";
  routed.outcome.address = *IpAddress::Parse(routed.listed);
  routed.outcome.from = IpAddress::Parse("2001:db8::fe");
  const struct {
    ListedOutcome result;
    const char* single;
    // The figures include the 100 us echo and the timeout added in the loop below. An echo of 42
    // us averages (100 + 42) / 2 = 71 us with one of three lost, 33.3%. A failed probe leaves the
    // average at 0.100 and makes it two of three, 66.7%.
    const char* counted;  // probe 2 of an address answered once before
  } cases[] = {
      {Probe(roEcho, 42), "192.0.2.7 is alive (0.042 ms)",
       "192.0.2.7 : [2], 0.042 ms (0.071 avg, 33.3% loss)"},
      {Probe(roEcho, 3'000, false), "192.0.2.7 is alive (3 ms)",
       "192.0.2.7 : [2], 3 ms (1.550 avg, 33.3% loss)"},
      {named, "web1 (192.0.2.7) is alive (1.234 ms)",
       "web1 (192.0.2.7) : [2], 1.234 ms (0.667 avg, 33.3% loss)"},
      {v6, "web6 (2001:db8::7) is alive (0.042 ms)",
       "web6 (2001:db8::7) : [2], 0.042 ms (0.071 avg, 33.3% loss)"},
      {routed, "2001:db8::7 is unreachable (destination unreachable)",
       "2001:db8::7 : [2], destination unreachable (0.100 avg, 66.7% loss)"},
      {Probe(roTimedOut), "192.0.2.7 is unreachable",
       "192.0.2.7 : [2], timed out (0.100 avg, 66.7% loss)"},
      {Probe(roUnreachable), "192.0.2.7 is unreachable (destination unreachable)",
       "192.0.2.7 : [2], destination unreachable (0.100 avg, 66.7% loss)"},
      {Probe(roTtlExpired), "192.0.2.7 is unreachable (time to live exceeded)",
       "192.0.2.7 : [2], time to live exceeded (0.100 avg, 66.7% loss)"},
      {Probe(roOther), "192.0.2.7 is unreachable (unknown answer)",
       "192.0.2.7 : [2], unknown answer (0.100 avg, 66.7% loss)"},
      {failed, "192.0.2.7 error: Network is unreachable",
       "192.0.2.7 : [2], error: Network is unreachable (0.100 avg, 66.7% loss)"},
      {stopped, "192.0.2.7 was stopped before an answer",
       "192.0.2.7 : [2], stopped (0.100 avg, 66.7% loss)"},
  };
  for (const auto& c : cases) {
    ListedOutcome result = c.result;
    // Rounds count from 0, so this is the third probe, and it is printed as [2].
    result.outcome.round = 2;
    ProbeStats running;
    running.Add(roEcho, 100);
    running.Add(roTimedOut, 0);
    // The probe is added before its line is formatted, because the average and loss in a counted
    // line already include that probe.
    running.Add(result.outcome.outcome, result.outcome.roundTripUs);
    EXPECT_EQ(FormatProbeText(result, nullptr), c.single);
    EXPECT_EQ(FormatProbeText(result, &running), c.counted);
    // Declared after the English checks, since it changes the language for everything below it. It
    // ends with the loop body, so the next case starts in English again.
    Language chinese("zh_CN.UTF-8");
    // The window names a name's address alone; here it keeps its name.
    TReplyStatus reply = ReplyStatusOf(result.outcome);
    // The expected line is built by the window's own formatter, so the name has to be put in place
    // of the bare address before the call. Items without a name keep the address.
    if (!result.item.empty()) reply.SourceAddress = ShownItem(result);
    std::string window = ShownItem(result);
    // A stopped probe has its own wording here and does not go through FormatResultLine.
    if (result.outcome.stopped) {
      window += "  已停止  ";
    } else {
      window = FormatResultLine(reply, window);
    }
    EXPECT_EQ(FormatProbeText(result, nullptr), window);
    // Passing the running statistics must change nothing in Chinese, which has no separate counted
    // form.
    EXPECT_EQ(FormatProbeText(result, &running), window);
  }
}

TEST(TextLines, StatisticsAndTimes) {
  ProbeStats stats;
  // The mean is 200 us and the squared deviations sum to 20000. Divided by all three replies that
  // gives a deviation of about 81.6 us, shown as 0.082; dividing by two would give 0.100.
  for (std::uint32_t us : {100u, 300u, 200u}) stats.Add(roEcho, us);
  // The large time on a lost probe is there to show that it stays out of the minimum, average and
  // maximum, while the probe still counts as sent: 3 of 4 received, 25% loss.
  stats.Add(roTimedOut, 500000);
  ProbeStats lost;
  lost.Add(roTimedOut, 0);
  EXPECT_EQ(StatsLine("web1 (192.0.2.7)", stats),
            "web1 (192.0.2.7): 4 sent, 3 received, 25% loss, rtt min/avg/max/stddev "
            "0.100/0.200/0.300/0.082 ms");
  // With no reply there is nothing to average, so the whole round-trip part is left out.
  EXPECT_EQ(StatsLine("a", lost), "a: 1 sent, 0 received, 100% loss");
  {
    Language chinese("zh_CN.UTF-8");
    EXPECT_EQ(StatsLine("a", stats),
              "a：发送 4，接收 3，丢失 25%，往返时间 最小/平均/最大/标准差 "
              "0.100/0.200/0.300/0.082 毫秒");
    EXPECT_EQ(StatsLine("a", lost), "a：发送 1，接收 0，丢失 100%");
  }
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t at = 1734480000'000042;  // 2024-12-18 00:00:00 UTC
  // These checks are EXPECT and not ASSERT: a fatal failure would return before the time zone is
  // put back and would affect later tests. The Unix form pads the 42 us to six digits, and the
  // calendar forms drop the fraction.
  EXPECT_EQ(TimestampText(at, TimestampForm::None), "");
  EXPECT_EQ(TimestampText(at, TimestampForm::Unix), "[1734480000.000042] ");
  EXPECT_EQ(TimestampText(at, TimestampForm::Ctime), "[Wed Dec 18 00:00:00 2024] ");
  EXPECT_EQ(TimestampText(at, TimestampForm::Iso), "[2024-12-18T00:00:00+0000] ");
  EXPECT_EQ(TimestampText(at, TimestampForm::Rfc3339), "[2024-12-18 00:00:00] ");
  // 3723 seconds past midnight are 1 hour, 2 minutes and 3 seconds.
  EXPECT_EQ(LocalClockText(at + 3'723'000'000), "01:02:03");
  if (zone.empty()) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", zone.c_str(), 1);
  }
  ::tzset();
}

// ---- batchping-cli's text, end to end ----

namespace {

using Json = nlohmann::json;

// LOCPATH for a zh_CN.UTF-8 locale compiled into the build tree (the
// system's locales stay as they are); empty when it cannot be made.
std::string ChineseLocalePath() {
  // The static makes the script run once per process. Later calls reuse the result, a failure
  // included.
  static const std::string path = [] {
    const std::string dir = BP_TEST_LOCALE_DIR;
    const std::string command =
        std::string(BP_SOURCE_DIR "/tests/support/make-zh-locale.sh '") + dir + "'";
    return std::system(command.c_str()) == 0 ? dir : std::string();
  }();
  return path;
}

// Goes at the top of a test, before any peer is started. The do/while wrapper makes it a single
// statement that takes a semicolon.
#define REQUIRE_CHINESE_LOCALE()                                                     \
  do {                                                                               \
    if (ChineseLocalePath().empty()) {                                               \
      SKIP_OR_FAIL("needs the zh_CN locale's sources (package locales) to compile"); \
    }                                                                                \
  } while (false)

// The place with the locale's variables as a shell would set them.
CliPlace WithLocale(CliPlace place, std::vector<std::string> variables) {
  // Replaces any environment the place already had. The empty LC_ALL and LANGUAGE keep the
  // caller's own settings from deciding the language. The case's variables follow, and its
  // LC_ALL=C.UTF-8 has to win over the empty one set here.
  place.environment = {"LC_ALL=", "LANGUAGE=", "LOCPATH=" + ChineseLocalePath()};
  place.environment.insert(place.environment.end(), variables.begin(), variables.end());
  return place;
}

using TextFixture = CliPeerFixture;

const std::string kEcho = " is alive \\([0-9]+\\.[0-9]+ ms\\)\n";

}  // namespace

// The locale chooses the language as gettext does: English in C, C.UTF-8
// and a locale without a catalogue, whatever LANGUAGE says beside C; the
// window's lines and Chinese statistics in zh_CN.UTF-8.
TEST_F(TextFixture, LanguageOfTheLocale) {
  REQUIRE_CHINESE_LOCALE();
  // Loopback answers by itself, while the peer answers the first probe to the host and ignores the
  // second. Each run thus yields two echoes and one timeout, and the timeout makes the exit code
  // 1.
  const std::vector<std::string> args = {"-t", "400", "--summary", "127.0.0.1", host,
                                         host + "+0"};
  const std::string english = "127\\.0\\.0\\.1" + kEcho + "192\\.0\\.2\\.2" + kEcho +
                              "192\\.0\\.2\\.2 is unreachable\n";
  const std::string chinese =
      "127\\.0\\.0\\.1  成功  耗时\\(毫秒\\)：[0-9]+\n"
      "192\\.0\\.2\\.2  成功  耗时\\(毫秒\\)：[0-9]+\n"
      "192\\.0\\.2\\.2  超时  \n";
  // LC_MESSAGES overrides LANG, and LC_ALL overrides both, so the last case is English although
  // LANG is Chinese.
  const struct {
    std::vector<std::string> variables;
    bool chinese;
  } cases[] = {
      {{"LANG=C"}, false},
      {{"LANG=C.UTF-8"}, false},
      {{"LANG=C", "LANGUAGE=zh_CN"}, false},
      {{"LANG=en_US.UTF-8"}, false},
      {{"LANG=zh_CN.UTF-8"}, true},
      {{"LANG=C", "LC_MESSAGES=zh_CN.UTF-8"}, true},
      {{"LANG=zh_CN.UTF-8", "LC_ALL=C.UTF-8"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.variables));
    // The peer works through its list of answers once, so each run needs a fresh one.
    auto answering = link->StartPeer({"reply", "none"});
    const CliResult r = RunCli(args, "", WithLocale(client, c.variables));
    EXPECT_EQ(answering->Wait(kHangGuardMs), 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.chinese ? chinese : english))) << r.out;
    const std::string summary = c.chinese ? "batchping-cli: 3 个地址：成功 2，超时 1；往返时间 "
                                          : "batchping-cli: 3 addresses: 2 echo, 1 timeout; rtt ";
    // Only the start is compared, because the round-trip times after it vary from run to run.
    EXPECT_EQ(r.err.rfind(summary, 0), 0u) << r.err;
  }

  // A count: fping's lines in English, the window's in Chinese, and the
  // statistics in each.
  for (const bool zh : {false, true}) {
    auto answering = link->StartPeer({"reply", "none"});
    const CliResult r = RunCli({"-c", "2", "-p", "100", "-t", "300", host}, "",
                               WithLocale(client, {zh ? "LANG=zh_CN.UTF-8" : "LANG=C"}));
    EXPECT_EQ(answering->Wait(kHangGuardMs), 0);
    // Success although the second probe is lost: with a count, one answer from the address is
    // enough here.
    EXPECT_EQ(r.exitCode, 0);
    // The \1 in the English pattern ties the averages to the first round trip. After one echo the
    // average is that time, and the lost second probe must leave it unchanged while the loss rises
    // to 50%.
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(zh ? "192\\.0\\.2\\.2  成功  耗时\\(毫秒\\)：[0-9]+\n"
                               "192\\.0\\.2\\.2  超时  \n"
                             : "192\\.0\\.2\\.2 : \\[0\\], ([0-9]+\\.[0-9]+) ms \\(\\1 avg, 0% "
                               "loss\\)\n"
                               "192\\.0\\.2\\.2 : \\[1\\], timed out \\(\\1 avg, 50% loss\\)\n")))
        << r.out;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(zh ? "batchping-cli: 192\\.0\\.2\\.2：发送 2，接收 1，丢失 50%，往返时间 "
                               "最小/平均/最大/标准差 [0-9./]+ 毫秒\n"
                             : "batchping-cli: 192\\.0\\.2\\.2: 2 sent, 1 received, 50% loss, "
                               "rtt min/avg/max/stddev [0-9./]+ ms\n")))
        << r.err;
  }
}

// -a and -u print the items alone, for a shell's loop: names as given.
TEST_F(TextFixture, AliveItemsInAShellLoop) {
  const struct {
    std::string option;
    std::string expected;
  } cases[] = {
      {"-a", "up 127.0.0.1\nup localhost\nup 127.0.0.2\n"},
      {"-u", "up 192.0.2.2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    auto silent = link->StartPeer({"none"});
    // The program's path arrives as $0, the argument after the script. The shell splits the output
    // at white space, so anything printed besides the bare items would show up as extra "up"
    // lines.
    const std::string script = std::string("for h in $(\"$0\" ") + c.option +
                               " -4 -t 300 127.0.0.1 192.0.2.2 localhost 127.0.0.2); do "
                               "echo \"up $h\"; done";
    ChildProcess shell({"/bin/sh", "-c", script, BP_CLI_PATH}, WithLocale(client, {"LANG=C"}));
    const ChildResult r = shell.Finish();
    EXPECT_EQ(silent->Wait(kHangGuardMs), 0);
    // This is the status of the loop's last echo, not of batchping-cli, so it says nothing about
    // unanswered items.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
  }
  // With a count, -a names an item at its first echo, -u after the last
  // probe, each once.
  auto peer1 = link->StartPeer({"none", "reply", "none"});
  // The only reply is to the middle probe. The losses around it must neither suppress the item nor
  // print it a second time.
  const CliResult alive = RunCli({"-a", "-c", "3", "-p", "100", "-t", "300", host}, "", client);
  EXPECT_EQ(peer1->Wait(kHangGuardMs), 0);
  EXPECT_EQ(alive.out, host + "\n");
  auto peer2 = link->StartPeer({"none", "none"});
  const CliResult silentOnes =
      RunCli({"-u", "-c", "2", "-p", "100", "-t", "300", "127.0.0.1", host}, "", client);
  EXPECT_EQ(peer2->Wait(kHangGuardMs), 0);
  EXPECT_EQ(silentOnes.out, host + "\n");
}

// A name given as an item is kept beside its address in every form and
// both modes.
TEST(CliText, NamesKeptInEachForm) {
  REQUIRE_RAW_SOCKETS();
  REQUIRE_NETNS();
  CliPlace fresh;
  fresh.freshNetns = true;
  const std::vector<std::string> items = {"-4", "localhost", "127.0.0.2"};
  // Takes the arguments by value and appends the items to that copy, so the caller's list can be
  // extended and used again. The -4 makes localhost resolve to 127.0.0.1.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), items.begin(), items.end());
    const CliResult r = RunCli(args, "", fresh);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  };
  for (const char* mode : {"", "--sequential"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args;
    // An empty mode is left out altogether, as an empty string would otherwise be passed on as an
    // argument of its own.
    if (*mode != '\0') args.push_back(mode);
    const CliResult text = run(args);
    EXPECT_TRUE(std::regex_match(
        text.out,
        std::regex("localhost \\(127\\.0\\.0\\.1\\) is alive \\([0-9.]+ ms\\)\n127\\.0\\.0\\.2" +
                   std::string(" is alive \\([0-9.]+ ms\\)\n"))))
        << text.out;
    args.insert(args.end(), {"--format", "jsonl"});
    const std::vector<std::string> json = SplitLines(run(args).out);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(Json::parse(json[0])["address"], "127.0.0.1");
    EXPECT_EQ(Json::parse(json[0])["item"], "localhost");
    EXPECT_EQ(Json::parse(json[1])["item"], "127.0.0.2");
    // Turns "jsonl" into "csv" in place, which works only while the format is the last argument.
    args.back() = "csv";
    const std::vector<std::string> csv = SplitLines(run(args).out);
    // A heading line and one row for each of the two items.
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_TRUE(csv[1].starts_with("127.0.0.1,0,echo,127.0.0.1,")) << csv[1];
    EXPECT_NE(csv[1].find(",localhost,"), std::string::npos) << csv[1];
  }
  // The statistics name it too, on standard error and in the records.
  const CliResult counted = run({"-c", "1"});
  EXPECT_TRUE(counted.err.starts_with("batchping-cli: localhost (127.0.0.1): 1 sent, 1 received"))
      << counted.err;
  const std::vector<std::string> records = SplitLines(run({"-c", "1", "--format", "jsonl"}).out);
  // Two probe records come first, then two summaries, so index 2 is the summary for localhost.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(Json::parse(records[2])["outcome"], "summary");
  EXPECT_EQ(Json::parse(records[2])["item"], "localhost");
}

// Every record carries when its probe left, -D puts it before each text
// line, and -q and -Q leave only statistics: the peer's log counts what
// was sent.
TEST_F(TextFixture, TimesQuietAndIntervals) {
  // Both clock readings enclose the two runs, so each stamp must fall between them, and the second
  // run's time cannot precede the last stamp of the first.
  const std::int64_t before = WallClockUs();
  auto answering = link->StartPeer({"reply", "reply"});
  const CliResult stamped = RunCli({"-D", "-c", "2", "-p", "100", host}, "", client);
  auto answering2 = link->StartPeer({"reply"});
  const CliResult json = RunCli({"--format", "jsonl", host}, "", client);
  const std::int64_t after = WallClockUs();
  EXPECT_EQ(answering->Wait(kHangGuardMs), 0);
  EXPECT_EQ(answering2->Wait(kHangGuardMs), 0);
  const std::regex stampedLine("\\[([0-9]+)\\.([0-9]{6})\\] 192\\.0\\.2\\.2 : \\[[01]\\], .*");
  const std::vector<std::string> lines = SplitLines(stamped.out);
  ASSERT_EQ(lines.size(), 2u) << stamped.out;
  std::int64_t last = before;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stampedLine)) << line;
    // The pattern demands exactly six digits after the point, which is what lets the fraction be
    // added directly as microseconds.
    const std::int64_t at = std::stoll(m[1]) * 1'000'000 + std::stoll(m[2]);
    EXPECT_GE(at, last);  // the order of events, not a duration
    EXPECT_LE(at, after);
    last = at;
  }
  const Json record = Json::parse(SplitLines(json.out).at(0));
  ASSERT_TRUE(record["time"].is_number()) << json.out;
  // The record's time is in seconds with a fraction, so it is scaled to microseconds before
  // comparing.
  EXPECT_GE(record["time"].get<double>() * 1e6, static_cast<double>(last));
  EXPECT_LE(record["time"].get<double>() * 1e6, static_cast<double>(after));

  // -q: statistics only.
  auto quietPeer = link->StartPeer({"reply", "none"});
  const CliResult quiet = RunCli({"-q", "-c", "2", "-p", "100", "-t", "300", host}, "", client);
  EXPECT_EQ(quietPeer->Wait(kHangGuardMs), 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(quiet.err.starts_with("batchping-cli: 192.0.2.2: 2 sent, 1 received, 50% loss"))
      << quiet.err;

  // -Q: twelve rounds a period apart last over a second, so half-second
  // intervals pass; their counts add up to no more than the final ones,
  // which count all the peer saw.
  for (const char* format : {"text", "jsonl"}) {
    SCOPED_TRACE(format);
    // With --describe the peer writes a line for each probe it sees, giving a count independent of
    // the program's own statistics.
    auto logging = link->StartPeer({"--describe", "reply", "reply", "reply", "reply", "reply",
                                    "reply", "reply", "reply", "reply", "reply", "reply",
                                    "reply"});
    const CliResult r =
        RunCli({"-c", "12", "-p", "100", "-Q", "0.5", "--format", format, host}, "", client);
    int seen = 0;
    while (logging->ReadLine(kHangGuardMs)) ++seen;
    EXPECT_EQ(logging->Wait(kHangGuardMs), 0);
    EXPECT_EQ(seen, 12);
    EXPECT_EQ(r.exitCode, 0);
    std::uint32_t intervals = 0, intervalSent = 0, finalSent = 0;
    if (std::string(format) == "text") {
      EXPECT_EQ(r.out, "");
      // The \1 requires as many received as sent within each interval. The clock in brackets is
      // what tells these lines from the final one, which has none.
      const std::regex interval(
          "batchping-cli: \\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] 192\\.0\\.2\\.2: ([0-9]+) sent, \\1 "
          "received, 0% loss, rtt .*");
      const std::regex total("batchping-cli: 192\\.0\\.2\\.2: ([0-9]+) sent, .*");
      for (const std::string& line : SplitLines(r.err)) {
        std::smatch m;
        if (std::regex_match(line, m, interval)) {
          ++intervals;
          intervalSent += std::stoul(m[1]);
        } else if (std::regex_match(line, m, total)) {
          // Assigned, not added up: the final line already covers the whole run.
          finalSent = std::stoul(m[1]);
        } else {
          ADD_FAILURE() << line;
        }
      }
    } else {
      for (const std::string& line : SplitLines(r.out)) {
        const Json entry = Json::parse(line);
        EXPECT_TRUE(entry["time"].is_number());
        if (entry["outcome"] == "interval") {
          ++intervals;
          intervalSent += entry["sent"].get<std::uint32_t>();
        } else {
          EXPECT_EQ(entry["outcome"], "summary");
          finalSent = entry["sent"];
        }
      }
    }
    EXPECT_GE(intervals, 1u);
    EXPECT_GE(intervalSent, intervals);
    // An upper bound rather than equality, because probes after the last interval line appear only
    // in the final statistics, which must show all twelve.
    EXPECT_LE(intervalSent, 12u);
    EXPECT_EQ(finalSent, 12u);
  }
}
