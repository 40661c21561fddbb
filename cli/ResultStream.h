// The records of batchping-cli's probes on standard output, in the form
// and with the filters the options ask for.
#pragma once

#include <string>

#include "cli/CliOptions.h"
#include "cli/Output.h"
#include "cli/TextLines.h"
#include "run/ResultFormat.h"

namespace batchping {

// Writes each probe's record into the buffer; the CSV header goes in
// first. Text is a line per probe in the user's language (TextLines.h),
// after -D's time; with -a or -u it is the item alone, once: -a at the
// item's first echo, -u at its result (with -c or -l: at the end, by
// AddUnanswered). JSON Lines and CSV keep the records -a or -u asks for.
// -q drops the probes' records (the items of -a and -u stay).
class ResultStream {
 public:
  ResultStream(const CliOptions& options, LineBuffer& out);
  // running: with -c or -l, the address's statistics with this probe
  // counted; nullptr otherwise.
  void Add(const ListedOutcome& result, const ProbeStats* running = nullptr);
  // With -c or -l, after an address's last probe: its item (as given) for
  // -u's list when it never answered.
  void AddUnanswered(const std::string& item);

 private:
  const CliOptions& options_;
  LineBuffer& out_;
  // Text with -a or -u: items alone.
  bool itemsAlone_;
  ProbeLines lines_;
};

}  // namespace batchping
