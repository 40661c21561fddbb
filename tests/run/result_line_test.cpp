/*
 * Checks the text of result lines byte for byte, on replies built in memory and without any
 * network. One table hands TReplyStatus values straight to FormatResultLine; another starts from
 * PingOutcome records and goes through ReplyStatusOf first, so both ways must end in the same
 * wording. The last test appends a line to a list and looks at the selection.
 */
#include <gtest/gtest.h>

#include <string>

#include "addresses/ListControl.h"
#include "run/ResultLine.h"

using namespace batchping;

namespace {

// The fixed texts spelled as bytes, so a wrong source or execution charset
// cannot hide behind matching literals on both sides.
constexpr const char* kSuccess =
    "  \xE6\x88\x90\xE5\x8A\x9F  "
    "\xE8\x80\x97\xE6\x97\xB6(\xE6\xAF\xAB\xE7\xA7\x92)\xEF\xBC\x9A";
constexpr const char* kError = "  \xE9\x94\x99\xE8\xAF\xAF  ";
constexpr const char* kTimedOut = "  \xE8\xB6\x85\xE6\x97\xB6  ";
constexpr const char* kUnreachable =
    "  \xE5\x9C\xB0\xE5\x9D\x80\xE9\x94\x99\xE8\xAF\xAF  ";
constexpr const char* kOther =
    "  \xE5\x85\xB6\xE4\xBB\x96\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF  ";

// Takes the outcome as an int so that the table below can also pass 5 and 255 beside the named
// enumerators; the cast hands them on unchanged.
TReplyStatus Reply(int outcome, std::string source, std::uint32_t ms) {
  TReplyStatus r;
  r.Outcome = static_cast<TReplyOutcome>(outcome);
  r.SourceAddress = std::move(source);
  r.RoundTripMs = ms;
  return r;
}

TEST(ResultLine, ExactBytesPerOutcome) {
  struct Case {
    TReplyStatus reply;
    std::string host;
    std::string line;
  };
  const Case cases[] = {
      {Reply(roEcho, "192.168.1.1", 0), "192.168.001.001",
       std::string("192.168.1.1") + kSuccess + "0"},
      {Reply(roEcho, "10.0.0.2", 1234), "x", std::string("10.0.0.2") + kSuccess + "1234"},
      {Reply(roEcho, "10.0.0.2", 4294967295u), "x",
       std::string("10.0.0.2") + kSuccess + "4294967295"},
      {Reply(roError, "1.1.1.1", 5), "010.0.0.1", std::string("010.0.0.1") + kError},
      {Reply(roTimedOut, "0.0.0.0", 1000), "010.0.0.1",
       std::string("010.0.0.1") + kTimedOut},
      {Reply(roUnreachable, "192.0.2.9", 3), "192.0.2.1",
       std::string("192.0.2.1") + kUnreachable},
      {Reply(roTtlExpired, "192.0.2.9", 3), "192.0.2.1",
       std::string("192.0.2.1") + kOther},
      {Reply(5, "192.0.2.9", 3), "192.0.2.1", std::string("192.0.2.1") + kOther},
      {Reply(255, "192.0.2.9", 3), "192.0.2.1", std::string("192.0.2.1") + kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatResultLine(c.reply, c.host), c.line);
  }
}

// The outcome record as both engines give it: its line made through the
// window's TReplyStatus. IPv6 addresses are written as inet_ntop writes them.
TEST(ResultLine, OutcomeRecordGivesItsLine) {
  const auto outcome = [](TReplyOutcome o, const char* address, const char* from,
                          std::uint32_t ms) {
    PingOutcome r;
    // The parse result is dereferenced unchecked, so each address in the table must be one that
    // Parse accepts.
    r.address = *IpAddress::Parse(address);
    r.outcome = o;
    // A null from leaves the field unset, as in the time-out case, where nobody replied.
    if (from) r.from = IpAddress::Parse(from);
    r.roundTripMs = ms;
    return r;
  };
  const struct {
    PingOutcome outcome;
    std::string listed;
    std::string line;
  } cases[] = {
      {outcome(roEcho, "192.0.2.1", "192.0.2.1", 3), "192.000.002.001",
       std::string("192.0.2.1") + kSuccess + "3"},
      {outcome(roEcho, "2001:db8::1", "2001:DB8::1", 7), "2001:db8::1",
       std::string("2001:db8::1") + kSuccess + "7"},
      {outcome(roTimedOut, "2001:db8::2", nullptr, 1000), "2001:db8::2",
       std::string("2001:db8::2") + kTimedOut},
      {outcome(roUnreachable, "::1", "2001:db8::fe", 4), "::1",
       std::string("::1") + kUnreachable},
      {outcome(roTtlExpired, "010.0.0.1", "192.0.2.254", 4), "010.0.0.1",
       std::string("010.0.0.1") + kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatResultLine(ReplyStatusOf(c.outcome), c.listed), c.line);
  }
}

TEST(ResultLine, ReplyAppendsAndSelectsNewestLine) {
  MemoryList results({"old 1", "old 2"});
  results.SetSelectedIndex(0);  // the user picked an older line
  AppendResultLine(results, "127.0.0.1", Reply(roTimedOut, "0.0.0.0", 0));
  ASSERT_EQ(results.Count(), 3);
  EXPECT_EQ(results.entries.back(), std::string("127.0.0.1") + kTimedOut);
  // The new line is the third, at index 2, so the selection has moved there from index 0.
  EXPECT_EQ(results.SelectedIndex(), 2);
}

}  // namespace
