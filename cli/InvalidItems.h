// Items that could not be used, as a run shows them: a message each on
// standard error before anything is sent, and in JSON Lines and CSV a
// record each in its place among the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/CliOptions.h"
#include "cli/Output.h"

namespace batchping {

// "batchping-cli: [FILE:LINE: ]ITEM: REASON" for every invalid item, in
// order; past kMaxInvalidItems the first kMaxShownInvalid of them and the
// refusal of the run.
std::string InvalidItemMessages(const CliOptions& options);

// Whether the invalid items leave nothing to ping, or are too many for the
// list to be one of hosts: the run then sends nothing.
bool NothingToPing(const CliOptions& options);

// Writes the records of the invalid items between the results: those
// before the address at an index before its result, the rest at the end;
// with --shard, only those whose position the shard holds (the one of the
// address after each). Nothing in text (the messages stand for them) or
// under --alive.
class InvalidRecords {
 public:
  InvalidRecords(const CliOptions& options, LineBuffer& out);
  // index counts list positions over all rounds (round * list size +
  // position): the items are written in the first.
  void Before(std::uint64_t index);
  void Rest() { Before(UINT64_MAX); }

 private:
  const CliOptions& options_;
  LineBuffer& out_;
  std::size_t next_ = 0;
};

}  // namespace batchping
