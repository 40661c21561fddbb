/*
 * Filters probe outcomes and appends those that pass to a LineBuffer, as a full record or as the
 * item alone. Add decides probe by probe, while AddUnanswered covers the silence that is certain
 * only after an address's last probe. The options and the buffer are held by reference and must
 * outlive the stream.
 */
#include "cli/ResultStream.h"

#include "cli/TextLines.h"

namespace batchping {

ResultStream::ResultStream(const CliOptions& options, LineBuffer& out)
    : options_(options),
      out_(out),
      itemsAlone_(options.format == OutputFormat::Text &&
                  (options.aliveOnly || options.unreachableOnly)) {
  if (options_.format == OutputFormat::Csv) out_.Add(kProbeCsvHeader);
}

void ResultStream::Add(const ListedOutcome& result, const ProbeStats* running) {
  // An echo marked as stopped counts as not echoed, for the filters too.
  const bool echoed = result.outcome.outcome == roEcho && !result.outcome.stopped;
  if (itemsAlone_) {
    // -a: the first echo; -u: a single probe's silence (a count's is known
    // at the end).
    const bool first = running == nullptr || (echoed && running->received == 1);
    // For echo, timeout, echo the received count runs 1, 1, 2; asking for an echo as well keeps
    // the timeout from listing the item twice.
    if (first && Shown(options_, echoed) && (echoed || running == nullptr)) {
      out_.Add(GivenItem(result));
    }
    return;
  }
  if (options_.quiet || !Shown(options_, echoed)) return;
  // Written in place at the end of the buffer.
  std::string& text = out_.Text();
  switch (options_.format) {
    case OutputFormat::Text:
      if (options_.timestamps != TimestampForm::None) {
        AppendTimestamp(text, result.sentUs != 0 ? result.sentUs : WallClockUs(),
                        options_.timestamps);
      }
      lines_.Append(text, result, running);
      break;
    case OutputFormat::JsonLines:
      AppendProbeJsonLine(text, result);
      break;
    case OutputFormat::Csv:
      AppendProbeCsvRow(text, result);
      break;
  }
  out_.EndLine();
}

void ResultStream::AddUnanswered(const std::string& item) {
  if (itemsAlone_ && options_.unreachableOnly) out_.Add(item);
}

}  // namespace batchping
