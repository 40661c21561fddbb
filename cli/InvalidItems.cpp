/*
 * Turns the items that could not be used into message text for standard error and into records
 * merged among the results. InvalidItemMessages and NothingToPing test the same kMaxInvalidItems
 * limit, so the refusal that is worded and the one that is acted on agree. InvalidRecords walks
 * options.invalid with a cursor that only moves forward, so the list must be in ascending order of
 * position.
 */
#include "cli/InvalidItems.h"

#include "cli/Catalogue.h"
#include "run/ResultFormat.h"

namespace batchping {

std::string InvalidItemMessages(const CliOptions& options) {
  const bool refused = options.invalidCount > kMaxInvalidItems;
  std::string text;
  std::size_t shown = 0;
  for (const InvalidItem& item : options.invalid) {
    if (refused && shown == kMaxShownInvalid) break;
    text += "batchping-cli: " + InvalidItemText(item) + "\n";
    ++shown;
  }
  if (refused) {
    text += "batchping-cli: " +
            Fill(Tr("... {1} more invalid items: more than {2} is not a list of hosts; "
                    "nothing was pinged"),
                 {std::to_string(options.invalidCount - shown), std::to_string(kMaxInvalidItems)}) +
            "\n";
  }
  return text;
}

bool NothingToPing(const CliOptions& options) {
  return options.addresses.Count() == 0 || options.invalidCount > kMaxInvalidItems;
}

InvalidRecords::InvalidRecords(const CliOptions& options, LineBuffer& out)
    : options_(options), out_(out) {
  // A cursor that starts at the end makes every later Before or Rest do nothing.
  if (options.format == OutputFormat::Text || !Shown(options, false)) {
    next_ = options.invalid.size();
  }
}

void InvalidRecords::Before(std::uint64_t index) {
  // An item at the index itself is written too: with positions 0, 2 and 2, Before(0) writes the
  // first and Before(2) the other two.
  for (; next_ < options_.invalid.size() && options_.invalid[next_].position <= index;
       ++next_) {
    const InvalidItem& item = options_.invalid[next_];
    // Each shard writes those that stand before one of its addresses.
    if (!options_.shard.Holds(item.position)) continue;
    out_.Add(options_.format == OutputFormat::Csv
                 ? FormatInvalidCsvRow(item.item, item.reason, item.position)
                 : FormatInvalidJsonLine(item.item, item.reason, item.position));
  }
}

}  // namespace batchping
