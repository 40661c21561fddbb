#include "cli/TextLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "cli/Catalogue.h"

namespace batchping {

namespace {

// value with the decimals printf writes, added to the end of text.
void AppendFixed(std::string& text, double value, int decimals) {
  char digits[64];
  const int length = std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
  text.append(digits, static_cast<std::size_t>(std::max(length, 0)));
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

void AppendStrftime(std::string& text, const char* format, std::int64_t unixUs) {
  const std::tm local = LocalTime(unixUs);
  char digits[96];
  text.append(digits, std::strftime(digits, sizeof digits, format, &local));
}

// The outcomes with texts of their own.
enum Kind { kStopped, kEcho, kTimedOut, kUnreachable, kTtlExpired, kError, kOther, kKinds };

int KindOf(const PingOutcome& o) {
  if (o.stopped) return kStopped;
  switch (o.outcome) {
    case roEcho:
      return kEcho;
    case roTimedOut:
      return kTimedOut;
    case roUnreachable:
      return kUnreachable;
    case roTtlExpired:
      return kTtlExpired;
    case roError:
      return kError;
    case roOther:
      break;
  }
  return kOther;
}

// The texts of an outcome: alone, and in fping's form with -c or -l.
std::array<const char*, 2> TextsOf(int kind) {
  // TRANSLATORS: the result lines. {1} is the item ("192.0.2.1", or
  // "web1 (192.0.2.10)" for a name), {2} the round trip in milliseconds
  // with decimals, {3} in whole milliseconds, {4} the address that
  // answered, {5} the probe's number (from 0), {6} the average round trip
  // so far ("NaN" before the first echo), {7} the loss so far in percent,
  // {8} the reason of a failure. Any of them may be left out.
  switch (kind) {
    case kStopped:
      return {Tr("{1} was stopped before an answer"),
              Tr("{1} : [{5}], stopped ({6} avg, {7}% loss)")};
    case kEcho:
      return {Tr("{1} is alive ({2} ms)"), Tr("{1} : [{5}], {2} ms ({6} avg, {7}% loss)")};
    case kTimedOut:
      return {Tr("{1} is unreachable"), Tr("{1} : [{5}], timed out ({6} avg, {7}% loss)")};
    case kUnreachable:
      return {Tr("{1} is unreachable (destination unreachable)"),
              Tr("{1} : [{5}], destination unreachable ({6} avg, {7}% loss)")};
    case kTtlExpired:
      return {Tr("{1} is unreachable (time to live exceeded)"),
              Tr("{1} : [{5}], time to live exceeded ({6} avg, {7}% loss)")};
    case kError:
      return {Tr("{1} error: {8}"), Tr("{1} : [{5}], error: {8} ({6} avg, {7}% loss)")};
    default:
      break;
  }
  return {Tr("{1} is unreachable (unknown answer)"),
          Tr("{1} : [{5}], unknown answer ({6} avg, {7}% loss)")};
}

// "web1 (192.0.2.10)" for a name, the address alone otherwise.
void AppendNamed(std::string& text, const std::string& item, const auto& appendAddress) {
  if (item.empty()) {
    appendAddress();
    return;
  }
  text += item;
  text += " (";
  appendAddress();
  text += ')';
}

}  // namespace

std::int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TimestampText(std::int64_t unixUs, TimestampForm form) {
  std::string text;
  AppendTimestamp(text, unixUs, form);
  return text;
}

void AppendTimestamp(std::string& text, std::int64_t unixUs, TimestampForm form) {
  if (form == TimestampForm::None) return;
  text += '[';
  switch (form) {
    case TimestampForm::None:
    case TimestampForm::Unix:
      AppendUnixSeconds(text, unixUs);
      break;
    case TimestampForm::Ctime:
      AppendStrftime(text, "%c", unixUs);
      break;
    case TimestampForm::Iso:
      AppendStrftime(text, "%Y-%m-%dT%H:%M:%S%z", unixUs);
      break;
    case TimestampForm::Rfc3339:
      AppendStrftime(text, "%Y-%m-%d %H:%M:%S", unixUs);
      break;
  }
  text += "] ";
}

std::string LocalClockText(std::int64_t unixUs) {
  std::string text;
  AppendStrftime(text, "%H:%M:%S", unixUs);
  return text;
}

std::string RoundTripText(std::uint32_t us, bool microseconds) {
  std::string text;
  AppendRoundTrip(text, us, microseconds);
  return text;
}

void AppendRoundTrip(std::string& text, std::uint32_t us, bool microseconds) {
  const double ms = us / 1000.0;
  if (!microseconds) return AppendDecimal(text, us / 1000);
  if (us < 10'000) return AppendFixed(text, ms, 3);
  if (us < 100'000) return AppendFixed(text, ms, 2);
  if (us < 1'000'000) return AppendFixed(text, ms, 1);
  AppendFixed(text, ms, 0);
}

const std::string& GivenItem(const ListedOutcome& result) {
  return result.item.empty() ? result.listed : result.item;
}

std::string ShownItem(const ListedOutcome& result) {
  return result.item.empty() ? result.listed : result.item + " (" + result.listed + ")";
}

std::string FormatProbeText(const ListedOutcome& result, const ProbeStats* running) {
  std::string line;
  ProbeLines().Append(line, result, running);
  return line;
}

ProbeLines::ProbeLines() : unknownError_(Tr("unknown error")) {
  for (int kind = 0; kind < kKinds; ++kind) {
    const std::array<const char*, 2> texts = TextsOf(kind);
    forms_[kind] = {Parse(texts[0]), Parse(texts[1])};
  }
}

ProbeLines::Form ProbeLines::Parse(const char* source) {
  // The places Fill fills: {1} to {8}; any other brace is the text's own.
  constexpr std::size_t kValues = 8;
  Form form{source, {}};
  const std::string_view text = form.text;
  std::size_t run = 0;
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const std::size_t index = static_cast<std::size_t>(text[i + 1] - '1');
      if (index < kValues) {
        form.pieces.push_back({run, i - run, static_cast<int>(index)});
        i += 2;
        run = i + 1;
      }
    }
  }
  form.pieces.push_back({run, text.size() - run, -1});
  return form;
}

void ProbeLines::Append(std::string& text, const ListedOutcome& result,
                        const ProbeStats* running) const {
  const PingOutcome& o = result.outcome;
  const Form& form = forms_[KindOf(o)][running != nullptr ? 1 : 0];
  for (const Piece& piece : form.pieces) {
    text.append(form.text, piece.at, piece.length);
    switch (piece.value) {
      case 0:  // the item
        AppendNamed(text, result.item, [&] { text += result.listed; });
        break;
      case 1:  // an echo's round trip
        if (o.outcome == roEcho && !o.stopped) AppendRoundTrip(text, o.roundTripUs, o.microseconds);
        break;
      case 2:
        AppendDecimal(text, o.roundTripMs);
        break;
      case 3:  // the window names the address that answered an echo
        AppendNamed(text, result.item, [&] { (o.from ? *o.from : o.address).AppendTo(text); });
        break;
      case 4:
        if (running != nullptr) AppendDecimal(text, o.round);
        break;
      case 5:
        if (running == nullptr) break;
        if (running->received > 0) {
          AppendRoundTrip(text, static_cast<std::uint32_t>(running->MeanUs()));
        } else {
          text += "NaN";
        }
        break;
      case 6:
        if (running != nullptr) text += LossText(running->LossPercent());
        break;
      case 7:  // only a failure's texts name a reason
        if (o.outcome == roError) {
          const std::string reason = ErrorReason(o);
          text += reason.empty() ? unknownError_ : reason;
        }
        break;
      default:
        break;
    }
  }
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
