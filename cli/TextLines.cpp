#include "cli/TextLines.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "cli/Catalogue.h"

namespace batchping {

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The local time of a Unix time, as the C library keeps it.
std::tm LocalTime(std::int64_t unixUs) {
  const auto seconds = static_cast<std::time_t>(unixUs / 1'000'000);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string Strftime(const char* format, std::int64_t unixUs) {
  const std::tm local = LocalTime(unixUs);
  char text[96];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

// The texts of one outcome: alone, and in fping's form with -c or -l.
struct OutcomeTexts {
  const char* single;
  const char* counted;
};

OutcomeTexts TextsOf(const PingOutcome& o) {
  // TRANSLATORS: the result lines. {1} is the item ("192.0.2.1", or
  // "web1 (192.0.2.10)" for a name), {2} the round trip in milliseconds
  // with decimals, {3} in whole milliseconds, {4} the address that
  // answered, {5} the probe's number (from 0), {6} the average round trip
  // so far ("NaN" before the first echo), {7} the loss so far in percent,
  // {8} the reason of a failure. Any of them may be left out.
  if (o.stopped) {
    return {Tr("{1} was stopped before an answer"),
            Tr("{1} : [{5}], stopped ({6} avg, {7}% loss)")};
  }
  switch (o.outcome) {
    case roEcho:
      return {Tr("{1} is alive ({2} ms)"), Tr("{1} : [{5}], {2} ms ({6} avg, {7}% loss)")};
    case roTimedOut:
      return {Tr("{1} is unreachable"), Tr("{1} : [{5}], timed out ({6} avg, {7}% loss)")};
    case roUnreachable:
      return {Tr("{1} is unreachable (destination unreachable)"),
              Tr("{1} : [{5}], destination unreachable ({6} avg, {7}% loss)")};
    case roTtlExpired:
      return {Tr("{1} is unreachable (time to live exceeded)"),
              Tr("{1} : [{5}], time to live exceeded ({6} avg, {7}% loss)")};
    case roError:
      return {Tr("{1} error: {8}"), Tr("{1} : [{5}], error: {8} ({6} avg, {7}% loss)")};
    case roOther:
      break;
  }
  return {Tr("{1} is unreachable (unknown answer)"),
          Tr("{1} : [{5}], unknown answer ({6} avg, {7}% loss)")};
}

}  // namespace

std::int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TimestampText(std::int64_t unixUs, TimestampForm form) {
  std::string time;
  switch (form) {
    case TimestampForm::None:
      return {};
    case TimestampForm::Unix:
      time = UnixSecondsText(unixUs);
      break;
    case TimestampForm::Ctime:
      time = Strftime("%c", unixUs);
      break;
    case TimestampForm::Iso:
      time = Strftime("%Y-%m-%dT%H:%M:%S%z", unixUs);
      break;
    case TimestampForm::Rfc3339:
      time = Strftime("%Y-%m-%d %H:%M:%S", unixUs);
      break;
  }
  std::string text = "[";
  text.append(time).append("] ");
  return text;
}

std::string LocalClockText(std::int64_t unixUs) { return Strftime("%H:%M:%S", unixUs); }

std::string RoundTripText(std::uint32_t us, bool microseconds) {
  const double ms = us / 1000.0;
  if (!microseconds) return std::to_string(us / 1000);
  if (us < 10'000) return Fixed(ms, 3);
  if (us < 100'000) return Fixed(ms, 2);
  if (us < 1'000'000) return Fixed(ms, 1);
  return Fixed(ms, 0);
}

const std::string& GivenItem(const ListedOutcome& result) {
  return result.item.empty() ? result.listed : result.item;
}

std::string ShownItem(const ListedOutcome& result) {
  return result.item.empty() ? result.listed : result.item + " (" + result.listed + ")";
}

std::string FormatProbeText(const ListedOutcome& result, const ProbeStats* running) {
  const PingOutcome& o = result.outcome;
  const OutcomeTexts texts = TextsOf(o);
  const std::string shown = ShownItem(result);
  // The window names the address that answered an echo.
  const std::string from = o.from ? o.from->ToString() : o.address.ToString();
  const std::string shownFrom = result.item.empty() ? from : result.item + " (" + from + ")";
  const bool echo = o.outcome == roEcho && !o.stopped;
  const std::string rtt = echo ? RoundTripText(o.roundTripUs, o.microseconds) : "";
  const std::string wholeMs = std::to_string(o.roundTripMs);
  std::string reason;  // only a failure's texts name one
  if (o.outcome == roError) {
    reason = ErrorReason(o);
    if (reason.empty()) reason = Tr("unknown error");
  }
  if (running == nullptr) {
    return Fill(texts.single, {shown, rtt, wholeMs, shownFrom, "", "", "", reason});
  }
  const std::string average =
      running->received > 0 ? RoundTripText(static_cast<std::uint32_t>(running->MeanUs()))
                            : std::string("NaN");
  return Fill(texts.counted,
              {shown, rtt, wholeMs, shownFrom, std::to_string(o.round), average,
               LossText(running->LossPercent()), reason});
}

std::string StatsLine(const std::string& shown, const ProbeStats& stats) {
  const StatsNumbers n = StatsNumbersOf(stats);
  if (stats.received == 0) {
    // TRANSLATORS: the statistics of an address: {1} the address, {2} the
    // probes sent, {3} the echoes received, {4} the loss in percent.
    return Fill(Tr("{1}: {2} sent, {3} received, {4}% loss"),
                {shown, n.sent, n.received, n.loss});
  }
  // TRANSLATORS: as above, with the round trips' least, average, greatest
  // and standard deviation in milliseconds ({5} to {8}).
  return Fill(Tr("{1}: {2} sent, {3} received, {4}% loss, rtt min/avg/max/stddev "
                 "{5}/{6}/{7}/{8} ms"),
              {shown, n.sent, n.received, n.loss, n.min, n.avg, n.max, n.stddev});
}

}  // namespace batchping
