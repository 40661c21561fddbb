// batchping-cli's result forms (JSON Lines, CSV), its socket choice, the
// summary, the progress display and --version.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run/ResultFormat.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/NobodyFolder.h"
#include "tests/support/Privileges.h"

using namespace batchping;
using Json = nlohmann::json;

namespace {

using CsvRecord = std::vector<std::string>;

// The records of a CSV text per RFC 4180, each ended by LF (CR LF taken as
// well, and the last one may lack it); nullopt when the text breaks the
// rules (a quote, CR or LF inside an unquoted field, an unclosed quote, text
// after a closing quote).
std::optional<std::vector<CsvRecord>> ReadCsv(const std::string& text) {
  std::vector<CsvRecord> records;
  std::size_t i = 0;
  while (i < text.size()) {
    CsvRecord fields(1);
    for (;;) {
      std::string& field = fields.back();
      if (i < text.size() && text[i] == '"') {
        for (++i;; ++i) {
          if (i >= text.size()) return std::nullopt;
          if (text[i] != '"') {
            field += text[i];
          } else if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        }
      } else {
        for (; i < text.size() && text[i] != ',' && text[i] != '\n'; ++i) {
          if (text[i] == '"') return std::nullopt;
          if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) {
            return std::nullopt;
          }
          if (text[i] != '\r') field += text[i];
        }
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i == text.size() || text[i] == '\n') break;
      if (text[i] != ',') return std::nullopt;
      ++i;
      fields.emplace_back();
    }
    ++i;
    records.push_back(std::move(fields));
  }
  return records;
}

// The one record of a row.
std::optional<CsvRecord> ReadCsvRow(const std::string& row) {
  const auto records = ReadCsv(row);
  if (!records || records->size() != 1) return std::nullopt;
  return records->front();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An outcome as the engines give it, with the address as listed: rtt unset
// for an outcome without a round trip.
ListedOutcome Result(const char* listed, TReplyOutcome outcome, const char* from,
                     std::optional<std::uint32_t> rtt, int errorCode = 0) {
  ListedOutcome r;
  r.listed = listed;
  r.outcome.address = IpAddress::Parse(listed).value_or(IpAddress());
  r.outcome.outcome = outcome;
  if (from) r.outcome.from = IpAddress::Parse(from);
  r.outcome.timed = rtt.has_value();
  r.outcome.roundTripMs = rtt.value_or(0);
  r.outcome.errorCode = errorCode;
  return r;
}

// The fields of a probe record of the first round as JSON values, in the
// header's order: no round trip to the microsecond (the echo client's
// outcomes), a failure's reason with its code.
Json Expected(const char* address, const char* outcome, const char* from,
              std::optional<int> rtt, const char* error, std::optional<int> errorCode = {}) {
  return Json{{"address", address},
              {"probe", 0},
              {"outcome", outcome},
              {"from", from ? Json(from) : Json(nullptr)},
              {"rtt_ms", rtt ? Json(*rtt) : Json(nullptr)},
              {"rtt_us", nullptr},
              {"error", error ? Json(error) : Json(nullptr)},
              {"error_code", errorCode ? Json(*errorCode) : Json(nullptr)}};
}

// batchping-cli's probe records and their CSV header.
const char* const kProbeFields[] = {"address", "probe",  "outcome", "from",
                                    "rtt_ms",  "rtt_us", "error",   "error_code"};
constexpr std::size_t kProbeCsvFields = 18;

const std::string kNoSocket =
    "batchping-cli: Cannot allocate socket.\nbatchping-cli: give the program the right "
    "to raw ICMP sockets (sudo setcap cap_net_raw+ep \"$(command -v batchping-cli)\") or "
    "let your group open ICMP datagram sockets (sudo sysctl -w "
    "net.ipv4.ping_group_range=\"0 2147483647\")\n";

// A JSON value as the CSV row holds it: empty for null.
std::string CsvText(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

TEST(CliFormat, RecordsParseBack) {
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  const std::string unreachable = "Network is unreachable";
  const std::string nonEcho = "Non-echo type response received";
  const struct {
    ListedOutcome record;
    Json expected;
  } cases[] = {
      {Result("127.0.0.1", roEcho, "127.0.0.1", 3),
       Expected("127.0.0.1", "echo", "127.0.0.1", 3, nullptr)},
      {Result("010.0.0.1", roTimedOut, nullptr, std::nullopt),
       Expected("010.0.0.1", "timeout", nullptr, std::nullopt, nullptr)},
      {Result("192.0.2.9", roUnreachable, "192.0.2.1", 0),
       Expected("192.0.2.9", "unreachable", "192.0.2.1", 0, nullptr)},
      {Result("192.0.2.9", roTtlExpired, "192.0.2.1", 7),
       Expected("192.0.2.9", "ttl-expired", "192.0.2.1", 7, nullptr)},
      {Result("192.0.2.9", static_cast<TReplyOutcome>(9), "192.0.2.9", 1),
       Expected("192.0.2.9", "other", "192.0.2.9", 1, nullptr)},
      {Result("192.0.2.0", roError, nullptr, 5, 10051),
       Expected("192.0.2.0", "error", nullptr, std::nullopt, unreachable.c_str(), 10051)},
      // Made-up item texts: separators and quotes, a byte that is no UTF-8.
      {Result("a,\"b\"", roError, nullptr, std::nullopt, kNonEchoTypeResponse),
       Expected("a,\"b\"", "error", nullptr, std::nullopt, nonEcho.c_str(),
                kNonEchoTypeResponse)},
      {Result("1.2.3.\xff", roTimedOut, nullptr, std::nullopt),
       Expected(("1.2.3." + replacement).c_str(), "timeout", nullptr, std::nullopt,
                nullptr)},
      // IPv6: the addresses as inet_ntop writes them, however they were typed.
      {Result("2001:db8::1", roEcho, "2001:DB8:0::1", 2),
       Expected("2001:db8::1", "echo", "2001:db8::1", 2, nullptr)},
      {Result("2001:db8::2", roUnreachable, "2001:db8:0:0:0:0:0:fe", 4),
       Expected("2001:db8::2", "unreachable", "2001:db8::fe", 4, nullptr)},
      // A stopped address: nothing known of it.
      {StoppedResult("::1"), Expected("::1", "stopped", nullptr, std::nullopt, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    const std::string line = FormatProbeJsonLine(c.record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The item as given is the address as listed; no send time known.
    Json expected = c.expected;
    expected["item"] = c.record.listed;
    expected["time"] = nullptr;
    expected["position"] = nullptr;
    EXPECT_EQ(Json::parse(line, nullptr, true, false).dump(-1, ' ', false, Json::error_handler_t::replace),
              expected.dump(-1, ' ', false, Json::error_handler_t::replace));

    const std::optional<std::vector<std::string>> row =
        ReadCsvRow(FormatProbeCsvRow(c.record));
    ASSERT_TRUE(row) << FormatProbeCsvRow(c.record);
    ASSERT_EQ(row->size(), kProbeCsvFields);
    // CSV passes the bytes through as they are; a summary's fields are empty.
    EXPECT_EQ((*row)[0], c.record.listed);
    for (std::size_t i = 1; i < row->size(); ++i) {
      const std::string field = i < std::size(kProbeFields) ? CsvText(c.expected[kProbeFields[i]])
                                : i == kProbeCsvFields - 3 ? c.record.listed
                                                           : "";
      EXPECT_EQ((*row)[i], field) << i;
    }
  }
  EXPECT_EQ(FormatProbeCsvRow(cases[6].record),
            "\"a,\"\"b\"\"\",0,error,,,," + nonEcho + ",-1,,,,,,,,\"a,\"\"b\"\"\",,");
}

// The probe records and the statistics of an address: fields, numbers and
// one line per failure, whatever its message holds.
TEST(CliFormat, ProbeRecordsAndStatistics) {
  ListedOutcome failed = Result("192.0.2.0", roError, nullptr, std::nullopt, 10051);
  failed.outcome.round = 3;
  failed.item = "gw1";
  failed.sentUs = 1734480000'000042;  // the time to the microsecond, exactly
  failed.position = 7;
  EXPECT_EQ(FormatProbeJsonLine(failed),
            "{\"address\":\"192.0.2.0\",\"probe\":3,\"outcome\":\"error\",\"from\":null,"
            "\"rtt_ms\":null,\"rtt_us\":null,\"error\":\"Network is unreachable\","
            "\"error_code\":10051,\"item\":\"gw1\",\"time\":1734480000.000042,"
            "\"position\":7}");
  EXPECT_EQ(FormatProbeCsvRow(failed),
            "192.0.2.0,3,error,,,,Network is unreachable,10051,,,,,,,,gw1,1734480000.000042,7");
  ListedOutcome other = Result("a", roError, nullptr, std::nullopt, kNonEchoTypeResponse);
  EXPECT_EQ(Json::parse(FormatProbeJsonLine(other))["error"], "Non-echo type response received");
  EXPECT_EQ(ReadCsvRow(FormatProbeCsvRow(other))->at(7), "-1");
  // The microseconds of a sweep's echo; an outcome of the echo client has none.
  ListedOutcome echo = Result("2001:db8::1", roEcho, "2001:db8::1", 1);
  EXPECT_EQ(FormatProbeCsvRow(echo), "2001:db8::1,0,echo,2001:db8::1,1,,,,,,,,,,,2001:db8::1,,");
  echo.outcome.roundTripUs = 1234;
  echo.outcome.microseconds = true;
  EXPECT_EQ(FormatProbeJsonLine(echo),
            "{\"address\":\"2001:db8::1\",\"probe\":0,\"outcome\":\"echo\","
            "\"from\":\"2001:db8::1\",\"rtt_ms\":1,\"rtt_us\":1234,\"error\":null,"
            "\"error_code\":null,\"item\":\"2001:db8::1\",\"time\":null,\"position\":null}");
  EXPECT_EQ(OneLineReason("Socket Error # 10040\r\nMessage too long."), "Message too long");
  EXPECT_EQ(ReadCsvRow(std::string(kProbeCsvHeader))->size(), kProbeCsvFields);

  ProbeStats stats;
  for (std::uint32_t us : {100u, 300u, 200u}) stats.Add(roEcho, us);
  stats.Add(roTimedOut, 500000);
  EXPECT_EQ(FormatStatsText("010.0.0.1", stats),
            "010.0.0.1: 4 sent, 3 received, 25% loss, rtt min/avg/max/stddev "
            "0.100/0.200/0.300/0.082 ms");
  EXPECT_EQ(FormatStatsJsonLine("010.0.0.1", stats),
            "{\"address\":\"010.0.0.1\",\"outcome\":\"summary\",\"sent\":4,\"received\":3,"
            "\"loss_pct\":25.0,\"rtt_min_us\":100,\"rtt_avg_us\":200,\"rtt_max_us\":300,"
            "\"rtt_stddev_us\":82,\"item\":\"010.0.0.1\",\"time\":null,\"position\":null}");
  EXPECT_EQ(FormatStatsCsvRow("010.0.0.1", stats),
            "010.0.0.1,,summary,,,,,,4,3,25,100,200,300,82,010.0.0.1,,");
  EXPECT_EQ(FormatStatsCsvRow("192.0.2.1", stats, {"web1", "interval", 1'500'000, 12}),
            "192.0.2.1,,interval,,,,,,4,3,25,100,200,300,82,web1,1.500000,12");
  ProbeStats lost;
  for (int i = 0; i < 3; ++i) lost.Add(roTimedOut, 0);
  EXPECT_EQ(FormatStatsText("a", lost), "a: 3 sent, 0 received, 100% loss");
  EXPECT_EQ(FormatStatsCsvRow("a", lost), "a,,summary,,,,,,3,0,100,,,,,a,,");
  EXPECT_TRUE(Json::parse(FormatStatsJsonLine("a", lost))["rtt_avg_us"].is_null());
  ProbeStats third;
  third.Add(roEcho, 1);
  third.Add(roTimedOut, 0);
  third.Add(roTimedOut, 0);
  EXPECT_EQ(FormatStatsText("a", third).substr(0, 35), "a: 3 sent, 1 received, 66.7% loss, ");
  // Every byte of the summaries: a loss with a decimal, none, all; a name,
  // an interval's time and position; a text to escape.
  ProbeStats none;
  none.Add(roEcho, 1'234'567);
  const struct {
    std::string address;
    const ProbeStats& stats;
    StatsRecord record;
    const char* json;
    const char* csv;
  } summaries[] = {
      {"192.0.2.1", third, {"web1", "interval", 1734480000'000000, 12},
       "{\"address\":\"192.0.2.1\",\"outcome\":\"interval\",\"sent\":3,\"received\":1,"
       "\"loss_pct\":66.7,\"rtt_min_us\":1,\"rtt_avg_us\":1,\"rtt_max_us\":1,"
       "\"rtt_stddev_us\":0,\"item\":\"web1\",\"time\":1734480000.0,\"position\":12}",
       "192.0.2.1,,interval,,,,,,3,1,66.7,1,1,1,0,web1,1734480000.000000,12"},
      {"2001:db8::1", none, {"", "summary", 1797584458'000790, 0},
       "{\"address\":\"2001:db8::1\",\"outcome\":\"summary\",\"sent\":1,\"received\":1,"
       "\"loss_pct\":0.0,\"rtt_min_us\":1234567,\"rtt_avg_us\":1234567,\"rtt_max_us\":1234567,"
       "\"rtt_stddev_us\":0,\"item\":\"2001:db8::1\",\"time\":1797584458.0007901,\"position\":0}",
       "2001:db8::1,,summary,,,,,,1,1,0,1234567,1234567,1234567,0,2001:db8::1,1797584458.000790,0"},
      {"a,\"b\"", lost, {"\x01", "summary", 0, std::nullopt},
       "{\"address\":\"a,\\\"b\\\"\",\"outcome\":\"summary\",\"sent\":3,\"received\":0,"
       "\"loss_pct\":100.0,\"rtt_min_us\":null,\"rtt_avg_us\":null,\"rtt_max_us\":null,"
       "\"rtt_stddev_us\":null,\"item\":\"\\u0001\",\"time\":null,\"position\":null}",
       "\"a,\"\"b\"\"\",,summary,,,,,,3,0,100,,,,,\x01,,"},
  };
  for (const auto& c : summaries) {
    EXPECT_EQ(FormatStatsJsonLine(c.address, c.stats, c.record), c.json);
    EXPECT_EQ(FormatStatsCsvRow(c.address, c.stats, c.record), c.csv);
  }
}

// Every byte of the probe records, in both forms: each outcome, a sweep's
// microseconds, names, positions, send times as a JSON writer writes the
// double (".0" for a whole second, the odd 17th digit, an exponent), and
// item texts that must be escaped or quoted.
TEST(CliFormat, ProbeRecordsByteForByte) {
  const auto with = [](ListedOutcome r, std::uint32_t round, const char* item,
                       std::int64_t sentUs, std::optional<std::uint64_t> position) {
    r.outcome.round = round;
    r.item = item;
    r.sentUs = sentUs;
    r.position = position;
    return r;
  };
  ListedOutcome swept = Result("127.16.0.1", roEcho, "127.16.0.1", 0);
  swept.outcome.roundTripUs = 42;
  swept.outcome.microseconds = true;
  ListedOutcome v6 = Result("2001:db8::2", roUnreachable, "2001:db8::fe", 4);
  v6.outcome.roundTripUs = 4321;
  v6.outcome.microseconds = true;
  ListedOutcome noCode = Result("192.0.2.3", roError, nullptr, std::nullopt, 0);
  ListedOutcome stopped = StoppedResult("192.0.2.4");
  stopped.outcome.from = IpAddress::Parse("192.0.2.4");
  const struct {
    ListedOutcome record;
    const char* json;
    const char* csv;
  } cases[] = {
      {with(Result("127.16.0.1", roTimedOut, nullptr, std::nullopt), 0, "",
            1797584458'000790, 0),
       "{\"address\":\"127.16.0.1\",\"probe\":0,\"outcome\":\"timeout\",\"from\":null,"
       "\"rtt_ms\":null,\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"127.16.0.1\",\"time\":1797584458.0007901,\"position\":0}",
       "127.16.0.1,0,timeout,,,,,,,,,,,,,127.16.0.1,1797584458.000790,0"},
      {with(swept, 3, "web1", 1734480000'000000, 12345678901),
       "{\"address\":\"127.16.0.1\",\"probe\":3,\"outcome\":\"echo\",\"from\":\"127.16.0.1\","
       "\"rtt_ms\":0,\"rtt_us\":42,\"error\":null,\"error_code\":null,\"item\":\"web1\","
       "\"time\":1734480000.0,\"position\":12345678901}",
       "127.16.0.1,3,echo,127.16.0.1,0,42,,,,,,,,,,web1,1734480000.000000,12345678901"},
      {with(v6, 0, "", 1734480000'123456, 1),
       "{\"address\":\"2001:db8::2\",\"probe\":0,\"outcome\":\"unreachable\","
       "\"from\":\"2001:db8::fe\",\"rtt_ms\":4,\"rtt_us\":4321,\"error\":null,\"error_code\":null,"
       "\"item\":\"2001:db8::2\",\"time\":1734480000.123456,\"position\":1}",
       "2001:db8::2,0,unreachable,2001:db8::fe,4,4321,,,,,,,,,,2001:db8::2,1734480000.123456,1"},
      {with(Result("192.0.2.9", roTtlExpired, "198.51.100.1", 17), 1, "", 1'500'000, 2),
       "{\"address\":\"192.0.2.9\",\"probe\":1,\"outcome\":\"ttl-expired\","
       "\"from\":\"198.51.100.1\",\"rtt_ms\":17,\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"192.0.2.9\",\"time\":1.5,\"position\":2}",
       "192.0.2.9,1,ttl-expired,198.51.100.1,17,,,,,,,,,,,192.0.2.9,1.500000,2"},
      {with(Result("192.0.2.0", roError, nullptr, std::nullopt, 10051), 0, "gw", 1, 3),
       "{\"address\":\"192.0.2.0\",\"probe\":0,\"outcome\":\"error\",\"from\":null,"
       "\"rtt_ms\":null,\"rtt_us\":null,\"error\":\"Network is unreachable\",\"error_code\":10051,"
       "\"item\":\"gw\",\"time\":1e-06,\"position\":3}",
       "192.0.2.0,0,error,,,,Network is unreachable,10051,,,,,,,,gw,0.000001,3"},
      {with(noCode, 2, "", 0, std::nullopt),
       "{\"address\":\"192.0.2.3\",\"probe\":2,\"outcome\":\"error\",\"from\":null,"
       "\"rtt_ms\":null,\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"192.0.2.3\",\"time\":null,\"position\":null}",
       "192.0.2.3,2,error,,,,,,,,,,,,,192.0.2.3,,"},
      {with(stopped, 0, "", 999'999, 4),
       "{\"address\":\"192.0.2.4\",\"probe\":0,\"outcome\":\"stopped\",\"from\":null,"
       "\"rtt_ms\":null,\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"192.0.2.4\",\"time\":0.999999,\"position\":4}",
       "192.0.2.4,0,stopped,,,,,,,,,,,,,192.0.2.4,0.999999,4"},
      {with(Result("192.0.2.5", static_cast<TReplyOutcome>(9), "192.0.2.5", 1), 0, "", 0, 5),
       "{\"address\":\"192.0.2.5\",\"probe\":0,\"outcome\":\"other\",\"from\":\"192.0.2.5\","
       "\"rtt_ms\":1,\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"192.0.2.5\",\"time\":null,\"position\":5}",
       "192.0.2.5,0,other,192.0.2.5,1,,,,,,,,,,,192.0.2.5,,5"},
      {with(Result("::1", roEcho, "::1", 0), 0, "tab\there \"q\" \\ \x01\x7f 网关 \xff,\r\n", 0, 6),
       "{\"address\":\"::1\",\"probe\":0,\"outcome\":\"echo\",\"from\":\"::1\",\"rtt_ms\":0,"
       "\"rtt_us\":null,\"error\":null,\"error_code\":null,"
       "\"item\":\"tab\\there \\\"q\\\" \\\\ \\u0001\x7f \xe7\xbd\x91\xe5\x85\xb3 \xef\xbf\xbd,\\r\\n\","
       "\"time\":null,\"position\":6}",
       "::1,0,echo,::1,0,,,,,,,,,,,\"tab\there \"\"q\"\" \\ \x01\x7f \xe7\xbd\x91\xe5\x85\xb3 \xff,\r\n\",,6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProbeJsonLine(c.record), c.json);
    EXPECT_EQ(FormatProbeCsvRow(c.record), c.csv);
  }
  // A name far longer than the room a record starts with.
  const std::string name(1000, 'n');
  const ListedOutcome named =
      with(Result("192.0.2.1", roTimedOut, nullptr, std::nullopt), 0, name.c_str(), 0, 1);
  EXPECT_EQ(FormatProbeJsonLine(named),
            "{\"address\":\"192.0.2.1\",\"probe\":0,\"outcome\":\"timeout\",\"from\":null,"
            "\"rtt_ms\":null,\"rtt_us\":null,\"error\":null,\"error_code\":null,\"item\":\"" +
                name + "\",\"time\":null,\"position\":1}");
  EXPECT_EQ(FormatProbeCsvRow(named), "192.0.2.1,0,timeout,,,,,,,,,,,,," + name + ",,1");
}

// Both forms in both modes: one record per text line, in the same order,
// naming each address as listed; a failed send's message is its error.
TEST(CliFormat, StreamedInListOrder) {
  REQUIRE_RAW_SOCKETS();
  REQUIRE_NETNS();
  CliPlace fresh;
  fresh.freshNetns = true;
  // The first run where loopback answers no echo: time-outs as listed.
  netns::Namespace silent("clifmtsilent");
  silent.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  CliPlace quiet;
  quiet.netns = silent.Name();
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "1", "127.0.0.3", "127.0.0.1+1", "010.0.0.1"},
      {"127.0.0.3", "127.0.0.1+1", "192.0.2.0/31", "127.0.0.2"},
  };
  for (const std::string mode : {"", "--sequential"}) {
    for (const auto& base : runs) {
      std::vector<std::string> args = base;
      if (!mode.empty()) args.insert(args.begin(), mode);
      std::string trace = mode;
      for (const auto& a : base) trace += " " + a;
      SCOPED_TRACE(trace);
      const CliPlace& place = base[0] == "-t" ? quiet : fresh;
      const CliResult text = RunCli(args, "", place);
      args.insert(args.begin(), {"--format", "jsonl"});
      const CliResult jsonl = RunCli(args, "", place);
      args[1] = "csv";
      const CliResult csv = RunCli(args, "", place);

      EXPECT_EQ(jsonl.exitCode, text.exitCode);
      EXPECT_EQ(csv.exitCode, text.exitCode);
      EXPECT_EQ(jsonl.err, text.err);
      const std::vector<std::string> textLines = Lines(text.out);
      const std::vector<std::string> jsonLines = Lines(jsonl.out);
      std::optional<std::vector<CsvRecord>> csvRows = ReadCsv(csv.out);
      ASSERT_TRUE(csvRows && !csvRows->empty()) << csv.out;
      EXPECT_EQ(csvRows->front(), ReadCsvRow(std::string(kProbeCsvHeader)));
      csvRows->erase(csvRows->begin());
      ASSERT_EQ(jsonLines.size(), textLines.size()) << jsonl.out;
      ASSERT_EQ(csvRows->size(), textLines.size()) << csv.out;
      ASSERT_FALSE(textLines.empty());
      for (std::size_t i = 0; i < textLines.size(); ++i) {
        const Json record = Json::parse(jsonLines[i]);
        const std::string address = record["address"];
        const std::string outcome = record["outcome"];
        // The text line starts with the address.
        EXPECT_EQ(textLines[i].rfind(address + " ", 0), 0u) << textLines[i];
        EXPECT_EQ(outcome == "echo", textLines[i].find(" is alive (") != std::string::npos);
        if (outcome == "echo") {
          EXPECT_EQ(record["from"], address);
          EXPECT_TRUE(record["rtt_ms"].is_number_unsigned());
          // The window's run measures whole milliseconds only.
          EXPECT_EQ(record["rtt_us"].is_number_unsigned(), mode.empty());
        } else {
          EXPECT_TRUE(record["from"].is_null());
          EXPECT_TRUE(record["rtt_ms"].is_null());
          EXPECT_TRUE(record["rtt_us"].is_null());
        }
        EXPECT_EQ(record["probe"], 0);
        EXPECT_EQ(record["error"].is_null(), outcome != "error");
        if (outcome == "error") {
          EXPECT_EQ(record["error"], "Network is unreachable");
          EXPECT_EQ(record["error_code"], 10051);
        }
        // The CSV run's row holds the same fields (its round trip may
        // differ by a millisecond).
        const CsvRecord& row = (*csvRows)[i];
        ASSERT_EQ(row.size(), kProbeCsvFields);
        for (std::size_t f = 0; f < std::size(kProbeFields); ++f) {
          const std::string field = kProbeFields[f];
          if (field == "rtt_ms" || field == "rtt_us") {
            EXPECT_EQ(row[f].empty(), record[field].is_null());
          } else {
            EXPECT_EQ(row[f], CsvText(record[field])) << field;
          }
        }
      }
    }
  }
}

// A record with what a rerun cannot repeat (round trips, send times) left
// out: a JSON Lines record, or a CSV row's fields joined.
std::string Stable(const std::string& line, bool csv) {
  if (!csv) {
    Json record = Json::parse(line);
    for (const char* field : {"rtt_ms", "rtt_us", "time", "rtt_min_us", "rtt_avg_us",
                              "rtt_max_us", "rtt_stddev_us"}) {
      record.erase(field);
    }
    return record.dump();
  }
  CsvRecord row = *ReadCsvRow(line);
  for (const std::size_t field : {4, 5, 11, 12, 13, 14, 16}) row.at(field).clear();
  std::string joined;
  for (const std::string& f : row) joined += f + "|";
  return joined;
}

// Shards: the parts of a list (--shard I/4) ping every address exactly
// once between them, each record carrying its list position, the I-th part
// those at I, I + 4, ...; --merge writes their outputs back as the single
// run writes them, record for record, with the invalid item in its place
// and the statistics after the probes.
TEST(CliShard, PartsCoverTheListOnceAndMergeBack) {
  REQUIRE_RAW_SOCKETS();
  REQUIRE_NETNS();
  CliPlace fresh;
  fresh.freshNetns = true;
  NobodyFolder folder;
  // 14 + 1 + 3 addresses; the invalid item stands before position 14.
  const std::vector<std::string> items = {"-c", "2", "-p", "20", "127.0.0.1/28", "x_",
                                          "127.0.0.010", "127.0.1.1+2"};
  for (const std::string format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    const bool csv = format == "csv";
    std::vector<std::string> args = {"--format", format};
    args.insert(args.end(), items.begin(), items.end());
    const CliResult single = RunCli(args, "", fresh);
    EXPECT_EQ(single.exitCode, 2) << single.err;
    std::vector<std::string> whole = Lines(single.out);
    if (csv) whole.erase(whole.begin());
    ASSERT_EQ(whole.size(), 18u * 2 + 1 + 18);

    std::multiset<std::string> union_;
    std::vector<std::string> merge = {"--merge"};
    for (int shard = 0; shard < 4; ++shard) {
      std::vector<std::string> part = args;
      part.insert(part.begin(), {"--shard", std::to_string(shard) + "/4"});
      const CliResult r = RunCli(part, "", fresh);
      EXPECT_EQ(r.exitCode, 2) << r.err;
      merge.push_back(folder.Path() + "/part" + std::to_string(shard) + "." + format);
      std::ofstream(merge.back()) << r.out;
      std::vector<std::string> lines = Lines(r.out);
      if (csv) lines.erase(lines.begin());
      for (const std::string& line : lines) {
        const std::string position =
            csv ? ReadCsvRow(line)->back() : Json::parse(line)["position"].dump();
        EXPECT_EQ(std::stoi(position) % 4, shard) << line;
        union_.insert(Stable(line, csv));
      }
    }
    std::multiset<std::string> all;
    for (const std::string& line : whole) all.insert(Stable(line, csv));
    EXPECT_EQ(union_, all);

    const CliResult merged = RunCli(merge);
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    std::vector<std::string> mergedLines = Lines(merged.out);
    if (csv) {
      ASSERT_FALSE(mergedLines.empty());
      EXPECT_EQ(mergedLines.front(), std::string(kProbeCsvHeader));
      mergedLines.erase(mergedLines.begin());
    }
    ASSERT_EQ(mergedLines.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(Stable(mergedLines[i], csv), Stable(whole[i], csv)) << i;
    }
  }
  // A part with no address of a short list sends nothing and writes nothing.
  const CliResult empty = RunCli({"--shard", "7/8", "--format", "jsonl", "127.0.0.1+2"}, "", fresh);
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
  // What is no record of a part is refused, naming the line.
  const std::string text = folder.Path() + "/text.out";
  std::ofstream(text) << "127.0.0.1 is alive (0 ms)\n";
  const CliResult refused = RunCli({"--merge", text});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("text.out:1: not a JSON Lines or CSV record"), std::string::npos)
      << refused.err;
}

// --merge takes any valid form of a record (keys in any order, spaces,
// escapes, nested values, a repeated key's last value; quoted CSV fields
// with separators and line breaks) and refuses what is not one, naming the
// file and line.
TEST(CliShard, MergeReadsRecordsByTheirFields) {
  NobodyFolder folder;
  int files = 0;
  const auto part = [&](const std::string& text) {
    const std::string path = folder.Path() + "/part" + std::to_string(files++);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const std::string a0 = R"({ "outcome" : "echo", "probe" : 0, "position" : 0, "item" : "a\"b,\u00e9" } )";
  const std::string a2 = R"({"position":2,"outcome":"timeout","probe":0,"address":"x"})";
  const std::string a9 = R"({"outcome":"summary","position":0,"probe":null,"rtt":[1,{"position":7}]})";
  const std::string b1 = R"({"outcome":"invalid","position":1,"x":{"position":99,"outcome":[1]}})";
  const std::string b3 = R"({"outcome":"timeout","probe":0,"position":1,"position":3})";
  CliResult merged = RunCli({"--merge", part(a0 + "\n" + a2 + "\r\n" + a9 + "\n"), part(b1 + "\n" + b3)});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, a0 + "\n" + b1 + "\n" + a2 + "\n" + b3 + "\n" + a9 + "\n");

  const std::string header = std::string(kProbeCsvHeader) + "\n";
  const std::string c0 = "\"a,b\",0,timeout,,,,,,,,,,,,,\"x \"\"y\"\", z\",,0\n";
  const std::string c2 = "\"two\nlines\",0,timeout,,,,,,,,,,,,,m,,2\n";
  const std::string d1 = "q,0,\"echo\",q,1,,,,,,,,,,,q,,\"1\"\n";
  merged = RunCli({"--merge", part(header + c0 + c2), part(header + d1)});
  EXPECT_EQ(merged.exitCode, 0) << merged.err;
  EXPECT_EQ(merged.out, header + c0 + d1 + c2);

  const std::string good = R"({"outcome":"timeout","probe":0,"position":0})";
  const char* const refused[] = {
      R"({"outcome":"timeout","probe":0,"position":-1})",
      R"({"outcome":"timeout","probe":0,"position":1.0})",
      R"({"outcome":"timeout","probe":0,"position":{"a":1}})",
      R"({"outcome":"timeout","probe":0,"position":1,"position":"1"})",
      R"({"outcome":"timeout","probe":0,"position":1} x)",
      R"({"outcome":"timeout","probe":0,"position":1)",
      "{\"outcome\":\"timeout\",\"probe\":0,\"position\":1,\"item\":\"\xff\"}",
      R"({"outcome":1,"probe":0,"position":1})",
      R"({"outcome":"timeout","position":1})",
      R"(["outcome","timeout"])",
      "q,0,timeout,,,,,,,,,,,,,q,,1\n",  // CSV after JSON: not of the same form
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    const CliResult r = RunCli({"--merge", part(good + "\n" + line + "\n")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find(":2: not a JSON Lines or CSV record"), std::string::npos) << r.err;
  }
  for (const std::string& rows : {header + "q,0,timeout\n", header + "\"q,0,timeout,,,,,,,,,,,,,q,,1\n"}) {
    SCOPED_TRACE(rows);
    const CliResult r = RunCli({"--merge", part(rows)});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find(":2: not a JSON Lines or CSV record"), std::string::npos) << r.err;
  }
}

// --socket forces a kind; --verbose names the kind in use before the first
// ping; --summary tells the counts at the end.
TEST(CliSocket, ForcedKindVerboseAndSummary) {
  REQUIRE_NETNS();
  netns::Namespace open("clifmtdgram"), closed("clifmtnone");
  open.AllowPingSockets(netns::Namespace::kAllGroups);
  const std::string rawLine = "batchping-cli: pinging over a raw ICMP socket\n";
  const std::string dgramLine = "batchping-cli: pinging over an ICMP datagram socket\n";
  for (const std::string mode : {"", "--sequential"}) {
    SCOPED_TRACE(mode);
    const auto with = [&](std::vector<std::string> args) {
      if (!mode.empty()) args.insert(args.begin(), mode);
      return args;
    };
    CliPlace place;
    place.netns = open.Name();
    const CliResult raw = RunCli(with({"--verbose", "127.0.0.1"}), "", place);
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(raw.err, rawLine);

    const CliResult dgram = RunCli(with({"--socket", "dgram", "--verbose", "--summary",
                                         "127.0.0.1+1", "-t", "300", "0.0.0.0"}),
                                   "", place);
    EXPECT_EQ(dgram.exitCode, 1);  // 0.0.0.0 answers from another address
    EXPECT_TRUE(std::regex_match(
        dgram.err,
        std::regex(dgramLine + "batchping-cli: 3 addresses: 2 echo, 1 timeout; "
                               "rtt min/avg/max [0-9.]+/[0-9.]+/[0-9.]+ ms; "
                               "[0-9]+\\.[0-9]{2} s\n")))
        << dgram.err;

    // Without the right to raw sockets a forced raw socket sends nothing.
    place.unprivileged = true;
    const CliResult refused =
        RunCli(with({"--socket", "raw", "--verbose", "127.0.0.1"}), "", place);
    if (refused.exitCode == 127 && refused.err.empty()) {
      SKIP_OR_FAIL("the user nobody cannot run a copy of "
                   << BP_CLI_PATH << " in /tmp (mounted noexec?)");
    }
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, kNoSocket);
    const CliResult refusedQuietly =
        RunCli(with({"--socket", "raw", "127.0.0.1"}), "", place);
    EXPECT_EQ(refusedQuietly.exitCode, 4);
    EXPECT_EQ(refusedQuietly.err, kNoSocket);
    // Datagram sockets where the namespace refuses them.
    place.unprivileged = false;
    place.netns = closed.Name();
    const CliResult noDgram = RunCli(with({"--socket", "dgram", "127.0.0.1"}), "", place);
    EXPECT_EQ(noDgram.exitCode, 4);
    EXPECT_EQ(noDgram.err, kNoSocket);
  }
}

// What the cli showed on a terminal, how it ended and how long it ran.
struct TerminalRun {
  std::string shown;
  int exitCode = -1;
  double seconds = 0;
};

// Runs the cli (inside netns when given) with a pseudo-terminal as its
// standard error (raw mode, so the bytes come as written) and standard
// output on /dev/null; returns what the terminal got, once the cli ended
// (killed by its pid should it hang). It is interrupted (SIGINT, once) as
// soon as interruptWhen holds for what the terminal got so far.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& netns = {},
                          const std::function<bool(const std::string&)>& interruptWhen = {}) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  std::vector<char*> argv{const_cast<char*>(BP_CLI_PATH)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int nsfd =
      netns.empty() ? -1 : ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (nsfd >= 0 && ::setns(nsfd, CLONE_NEWNET) != 0) ::_exit(121);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(slave, 2);
    ::setenv("TERM", "xterm", 1);  // one that takes control sequences, whatever runs the test
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (nsfd >= 0) ::close(nsfd);
  ::close(slave);
  TerminalRun run;
  bool interrupted = !interruptWhen;
  int status = 0;
  for (;;) {
    if (!interrupted && interruptWhen(run.shown)) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
    pollfd in{master, POLLIN, 0};
    if (::poll(&in, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) run.shown.append(buffer, static_cast<std::size_t>(n));
      if (n > 0) continue;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kHangGuardMs)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What the cli wrote last, still in the terminal.
  for (char buffer[4096];;) {
    pollfd in{master, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0) break;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A sweep of about 2.5 s: the progress line on a terminal, redrawn in place
// (at most four times a second of the run's own length) and erased before
// the summary; nothing of it in a pipe. A short run shows none.
TEST(CliProgress, OnlyOnTerminalAndLongRuns) {
  REQUIRE_RAW_SOCKETS();
  for (const std::string mode : {"", "--sequential"}) {
    SCOPED_TRACE(mode);
    // The sequential run: 3 time-outs of 1 s (0.0.0.0 answers from another
    // address).
    const std::vector<std::string> args =
        mode.empty()
            ? std::vector<std::string>{"--summary", "--rate", "400", "127.0.0.0/22"}
            : std::vector<std::string>{"--summary", "--sequential", "-t",     "1000",
                                       "0.0.0.0",   "0.0.0.0",      "0.0.0.0"};
    const std::string total = mode.empty() ? "1022" : "3";
    const TerminalRun run = RunOnTerminal(args);
    const std::string& shown = run.shown;
    EXPECT_EQ(run.exitCode, mode.empty() ? 0 : 1);
    const std::regex progress("\rbatchping-cli: [0-9]+/" + total +
                              " done, [0-9]+ answered, about [0-9]+ s left\x1b\\[K");
    const auto draws =
        std::distance(std::sregex_iterator(shown.begin(), shown.end(), progress),
                      std::sregex_iterator());
    EXPECT_GE(draws, 2) << shown;
    EXPECT_LE(draws, 4 * run.seconds + 2) << shown;  // at most about four a second
    const std::string erased = "\r\x1b[Kbatchping-cli: " + total + " addresses: ";
    EXPECT_NE(shown.find(erased), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\n');

    const CliResult piped = RunCli(args);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.rfind("batchping-cli: " + total + " addresses: ", 0), 0u);
  }
  const TerminalRun quick = RunOnTerminal({"127.0.0.1+9"});
  EXPECT_EQ(quick.exitCode, 0);
  EXPECT_EQ(quick.shown, "");
}

// Ctrl+C during a sweep of silent addresses (0.0.0.0 answers from another
// address), sent slowly, once two requests went out (a raw socket of the
// test's own sees them) and the line was drawn: the sweep ends at once (the
// line never says it is stopping), the summary says the run was
// interrupted and how many were never pinged. The estimate never rises.
TEST(CliProgress, StoppingAndInterruptedSummary) {
  REQUIRE_NETNS();
  netns::Namespace ns("progress");
  netns::IcmpWatch requests(ns);
  std::vector<std::string> args = {"--summary", "--rate", "2", "-t", "1500"};
  for (int i = 0; i < 8; ++i) args.push_back("0.0.0.0");
  const std::regex progress("\rbatchping-cli: [0-9]+/8 done, [0-9]+ answered, about ([0-9]+) s left");
  const TerminalRun run = RunOnTerminal(args, ns.Name(), [&](const std::string& shown) {
    return requests.WaitFor(2, {}, 0) && std::regex_search(shown, progress);
  });
  const std::string& shown = run.shown;
  EXPECT_EQ(run.exitCode, 130);
  long long last = 1 << 30;
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), progress);
       it != std::sregex_iterator(); ++it) {
    const long long left = std::stoll((*it)[1]);
    EXPECT_LE(left, last) << shown;
    last = left;
  }
  EXPECT_NE(last, 1 << 30) << shown;
  EXPECT_EQ(shown.find(" answered, stopping"), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("batchping-cli: [1-4] addresses: [1-4] timeout; [0-9.]+ s; "
                        "interrupted, [4-7] addresses never pinged\n$")))
      << shown;
}

TEST(CliUsage, Version) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "batchping-cli " BATCHPING_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
