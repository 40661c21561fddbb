// The watch's model on a scripted clock: statistics and states of rows fed
// with outcomes, the history's summaries of old samples and its bound, and
// the export parsed back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "run/WatchTable.h"

using namespace batchping;

namespace {

PingOutcome Outcome(TReplyOutcome kind, std::uint32_t rttUs = 0) {
  PingOutcome o;
  o.outcome = kind;
  o.roundTripUs = rttUs;
  o.roundTripMs = rttUs / 1000;
  o.microseconds = true;
  return o;
}

PingOutcome Echo(std::uint32_t rttUs) { return Outcome(roEcho, rttUs); }

std::size_t Count(const WatchTable& t, WatchState s) {
  return t.StateCounts()[static_cast<std::size_t>(s)];
}

}  // namespace

TEST(WatchTable, StatisticsOfARow) {
  WatchTable table({"192.0.2.1"});
  // Echoes of 1.5, 2.5 and 1.0 ms, a time-out between the first two.
  table.Apply(0, Echo(1500), 0);
  table.Apply(0, Outcome(roTimedOut), 1000);
  table.Apply(0, Echo(2500), 2000);
  table.Apply(0, Echo(1000), 3000);
  PingOutcome stopped = Echo(9000);
  stopped.stopped = true;
  EXPECT_FALSE(table.Apply(0, stopped, 3500));  // no probe
  const WatchRow& row = table.Row(0);
  EXPECT_EQ(row.stats.sent, 4u);
  EXPECT_EQ(row.stats.received, 3u);
  EXPECT_DOUBLE_EQ(row.stats.LossPercent(), 25.0);
  EXPECT_EQ(row.stats.minUs, 1000u);
  EXPECT_EQ(row.stats.maxUs, 2500u);
  EXPECT_DOUBLE_EQ(row.stats.MeanUs(), 5000.0 / 3);
  EXPECT_EQ(row.lastUs, 1000u);
  EXPECT_TRUE(row.lastAnswered);
  // |2500-1500| and |1000-2500|: consecutive echoes, the loss between skipped.
  EXPECT_DOUBLE_EQ(row.JitterUs(), 1250.0);
  ASSERT_EQ(row.history.Samples().size(), 4u);
  EXPECT_EQ(row.history.Samples()[1], (LatencySample{1000, 0, true}));
  EXPECT_EQ(row.history.Samples()[3], (LatencySample{3000, 1000, false}));
}

// Each outcome's state; a change after the first state is counted, marked
// and timed; the marks clear; a reset forgets everything. Here every
// outcome that differs changes the state.
TEST(WatchTable, StatesAndChanges) {
  WatchTable table({"a", "b", "c"}, {}, 1);
  EXPECT_EQ(Count(table, WatchState::Waiting), 3u);
  const struct {
    TReplyOutcome kind;
    WatchState state;
  } kinds[] = {{roEcho, WatchState::Answering},
               {roTimedOut, WatchState::Silent},
               {roUnreachable, WatchState::Unreachable},
               {roTtlExpired, WatchState::Unreachable},
               {roError, WatchState::Error},
               {roOther, WatchState::Error}};
  for (const auto& k : kinds) EXPECT_EQ(StateOf(Outcome(k.kind)), k.state) << k.kind;

  EXPECT_FALSE(table.Apply(0, Echo(100), 10));  // the first state is no change
  EXPECT_FALSE(table.Apply(1, Outcome(roTimedOut), 10));
  EXPECT_FALSE(table.Apply(0, Echo(100), 20));
  EXPECT_EQ(table.Row(0).changedMs, 10);
  EXPECT_TRUE(table.Apply(0, Outcome(roUnreachable), 30));
  EXPECT_TRUE(table.Apply(0, Echo(100), 40));
  EXPECT_TRUE(table.Apply(1, Echo(100), 40));
  EXPECT_EQ(table.Row(0).changes, 2u);
  EXPECT_EQ(table.Row(0).changedMs, 40);
  EXPECT_TRUE(table.Row(0).marked && table.Row(1).marked && !table.Row(2).marked);
  EXPECT_EQ(table.Changes(), 3u);
  EXPECT_EQ(table.MarkedRows(), 2u);
  EXPECT_EQ(Count(table, WatchState::Answering), 2u);
  EXPECT_EQ(Count(table, WatchState::Waiting), 1u);

  table.ClearMarks();
  EXPECT_EQ(table.MarkedRows(), 0u);
  EXPECT_FALSE(table.Row(0).marked);
  EXPECT_EQ(table.Changes(), 3u);

  table.Reset();
  EXPECT_EQ(table.Row(0).listed, "a");
  EXPECT_EQ(table.Row(0).stats.sent, 0u);
  EXPECT_EQ(table.Row(0).state, WatchState::Waiting);
  EXPECT_TRUE(table.Row(0).history.Samples().empty());
  EXPECT_EQ(Count(table, WatchState::Waiting), 3u);
  EXPECT_EQ(table.Changes(), 0u);
}

// By default a state changes only when two outcomes in a row say so, timed
// from the first of them; a single other outcome between is forgotten.
TEST(WatchTable, ChangesConfirmedByOutcomesInARow) {
  WatchTable table({"a"});
  const struct {
    TReplyOutcome kind;
    std::int64_t atMs;
    bool changes;
    WatchState state;
    std::int64_t changedMs;
  } steps[] = {
      {roEcho, 0, false, WatchState::Answering, 0},  // the first state at once
      {roTimedOut, 1000, false, WatchState::Answering, 0},
      {roEcho, 2000, false, WatchState::Answering, 0},
      {roTimedOut, 3000, false, WatchState::Answering, 0},
      {roUnreachable, 4000, false, WatchState::Answering, 0},  // another kind starts over
      {roUnreachable, 5000, true, WatchState::Unreachable, 4000},
      {roEcho, 6000, false, WatchState::Unreachable, 4000},
      {roEcho, 7000, true, WatchState::Answering, 6000},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(table.Apply(0, Outcome(step.kind), step.atMs), step.changes) << step.atMs;
    EXPECT_EQ(table.Row(0).state, step.state) << step.atMs;
    EXPECT_EQ(table.Row(0).changedMs, step.changedMs) << step.atMs;
  }
  EXPECT_EQ(table.Row(0).changes, 2u);
  EXPECT_EQ(table.Row(0).stats.sent, 8u);
  EXPECT_EQ(table.Row(0).stats.received, 4u);
}

TEST(LatencyHistory, SpreadOfAnInterval) {
  const struct {
    std::vector<std::uint32_t> rtts;
    LatencyBand band;  // min, low, median, high, max
  } cases[] = {
      {{5}, {0, 0, 0, 5, 5, 5, 5, 5}},
      {{4, 1, 3, 2}, {0, 0, 0, 1, 2, 2, 3, 4}},
      {{9, 1, 5, 3, 7}, {0, 0, 0, 1, 3, 5, 7, 9}},
      {{}, {}},
  };
  for (auto c : cases) EXPECT_EQ(SummarizeSamples(c.rtts), c.band);
}

// A probe a second for 26 hours, the round trip its second within the
// minute in milliseconds, every tenth lost: the newest samples one by one,
// the intervals before them summarized, nothing older than the span, and
// memory that stops growing.
TEST(LatencyHistory, OldSamplesSummarizedAndBounded) {
  HistoryOptions options;
  options.keptSamples = 600;
  options.intervalMs = 5 * 60 * 1000;
  options.spanMs = 24 * 3600 * 1000;
  LatencyHistory history;
  std::size_t bytesAt25h = 0;
  const std::int64_t seconds = 26 * 3600;
  for (std::int64_t s = 0; s < seconds; ++s) {
    const bool lost = s % 10 == 9;
    history.Add({s * 1000, static_cast<std::uint32_t>(s % 60) * 1000, lost}, options);
    if (s == 25 * 3600) bytesAt25h = history.HeapBytes();
    ASSERT_LE(history.Samples().size(), 600u + 300u);
  }
  EXPECT_EQ(history.HeapBytes(), bytesAt25h);
  EXPECT_LE(history.HeapBytes(), 32u << 10);

  const auto& samples = history.Samples();
  EXPECT_EQ(samples.back().atMs, (seconds - 1) * 1000);
  EXPECT_GE(samples.size(), 600u);
  // The samples continue where the summaries end.
  const auto& bands = history.Bands();
  ASSERT_FALSE(bands.empty());
  EXPECT_EQ(bands.back().startMs + options.intervalMs, samples.front().atMs);
  EXPECT_LE(bands.front().startMs, samples.back().atMs - options.spanMs + options.intervalMs);
  EXPECT_GT(bands.front().startMs + options.intervalMs, samples.back().atMs - options.spanMs);
  for (std::size_t i = 1; i < bands.size(); ++i) {
    ASSERT_EQ(bands[i].startMs, bands[i - 1].startMs + options.intervalMs);
  }
  // Every interval: 300 probes, 30 lost, the echoes' round trips 0..58 ms
  // five times each (second 59 of each minute is lost with the others
  // ending in 9).
  for (const LatencyBand& band : bands) {
    ASSERT_EQ(band.sent, 300u);
    ASSERT_EQ(band.lost, 30u);
    ASSERT_EQ(band.minUs, 0u);
    ASSERT_EQ(band.maxUs, 58000u);
    ASSERT_EQ(band.medianUs, 29000u);
  }
}

TEST(WatchHistoryOptions, SharesTheSampleBudget) {
  const struct {
    std::size_t rows;
    std::uint32_t kept;
    std::int64_t roundMs;
    std::uint32_t keptSamples;
    std::int64_t intervalMs;
  } cases[] = {
      {1000, 3600, 1000, 3600, 5 * 60000},
      {65534, 3600, 1000, 64, 5 * 60000},
      {65534, 3600, 65534, 64, 22 * 60000},
      {1, 0, 1000, 1, 5 * 60000},
  };
  for (const auto& c : cases) {
    const HistoryOptions o = WatchHistoryOptions(c.rows, c.kept, c.roundMs);
    EXPECT_EQ(o.keptSamples, c.keptSamples) << c.rows;
    EXPECT_EQ(o.intervalMs, c.intervalMs) << c.rows;
  }
}

TEST(WatchExport, ParsedBack) {
  WatchTable table({"192.0.2.1", "192.0.2.2"});
  table.Apply(0, Echo(1500), 0);
  table.Apply(0, Echo(2500), 1000);
  table.Apply(1, Outcome(roTimedOut), 0);
  table.Apply(1, Echo(800), 1000);
  table.Apply(1, Outcome(roTimedOut), 2000);

  std::istringstream jsonl(WatchExport(table, {1, 0}, OutputFormat::JsonLines));
  std::string line;
  std::vector<nlohmann::json> records;
  while (std::getline(jsonl, line)) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["address"], "192.0.2.2");
  EXPECT_EQ(records[0]["sent"], 3);
  EXPECT_EQ(records[0]["received"], 1);
  EXPECT_DOUBLE_EQ(records[0]["loss_pct"].get<double>(), 66.7);
  EXPECT_EQ(records[1]["rtt_min_us"], 1500);
  EXPECT_EQ(records[1]["rtt_avg_us"], 2000);

  const std::string csv = WatchExport(table, {0}, OutputFormat::Csv);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), kProbeCsvHeader);
  EXPECT_NE(csv.find("\n192.0.2.1,,summary,"), std::string::npos) << csv;
  EXPECT_EQ(WatchExport(table, {0}, OutputFormat::Text),
            "192.0.2.1: 2 sent, 2 received, 0% loss, rtt min/avg/max/stddev "
            "1.500/2.000/2.500/0.500 ms\n");
}

// The graph's columns over samples and summaries: each column the spread
// of its own samples, the summarized part from its interval's summary.
TEST(LatencyHistory, ColumnsOfASpan) {
  HistoryOptions options;
  options.keptSamples = 4;
  options.intervalMs = 4000;
  LatencyHistory history;
  // One a second: 1, 2, lost, 4, 5, 6, 7, 8, 9, 10 ms.
  for (int s = 0; s < 10; ++s) {
    history.Add({s * 1000, static_cast<std::uint32_t>(s + 1) * 1000, s == 2}, options);
  }
  ASSERT_EQ(history.Bands().size(), 1u);  // [0, 4 s): 1, 2, 4 ms and a loss
  ASSERT_EQ(history.Samples().front().atMs, 4000);
  const auto columns = LatencyColumns(history, 0, 12000, 6, options.intervalMs);
  ASSERT_EQ(columns.size(), 6u);
  for (int c : {0, 1}) {
    EXPECT_TRUE(columns[c].summarized);
    EXPECT_EQ(columns[c].sent, 4u);
    EXPECT_EQ(columns[c].lost, 1u);
    EXPECT_EQ(columns[c].spread.medianUs, 2000u);
    EXPECT_EQ(columns[c].spread.maxUs, 4000u);
  }
  // 4..5 s, 6..7 s, 8..9 s: two samples each; then nothing.
  for (int c : {2, 3, 4}) {
    EXPECT_FALSE(columns[c].summarized);
    EXPECT_EQ(columns[c].sent, 2u);
    EXPECT_EQ(columns[c].lost, 0u);
    EXPECT_EQ(columns[c].spread.minUs, static_cast<std::uint32_t>(c * 2 + 1) * 1000);
    EXPECT_EQ(columns[c].spread.medianUs, static_cast<std::uint32_t>(c * 2 + 1) * 1000 + 500);
  }
  EXPECT_TRUE(columns[5].Empty());
}
