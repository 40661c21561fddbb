// batchping-cli --merge: the JSON Lines or CSV outputs of a list's shards
// (--shard I/N, one file each) written back as one output in the order a
// single run over the whole list writes it.
//
// Each part is in that order already, so the parts are merged as they are
// read, a record from each at a time, by its key: the probe records and
// the invalid items' by (probe, position), an invalid item before the
// address at its position; then the summaries by position. An interval's
// statistics (-Q) stay after the record before them in their part.
#pragma once

#include <string>
#include <vector>

namespace batchping {

// Writes the merged records on standard output (a CSV header once) and
// returns the exit status: 0, kBadUsage for a file that cannot be read or
// holds something else than such records (named on standard error), or
// kRunFailed when the output cannot be written.
int RunMerge(const std::vector<std::string>& files);

}  // namespace batchping
