// The command line of batchping-cli: options, address items and the item
// files, turned into the address list item by item as they are read, before
// anything is sent.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CompactList.h"

namespace batchping {

// An item longer than this is invalid (the longest address text of the
// usual forms has 15 bytes); of a line in a file no more is kept.
inline constexpr std::size_t kMaxItemBytes = 64;
// More addresses than this in one call are bad usage.
inline constexpr int kMaxAddresses = 1 << 24;
// Messages kept for invalid items; the others are only counted.
inline constexpr std::size_t kMaxInvalidMessages = 100;

struct CliOptions {
  bool help = false;
  double timeoutMs = 1000;  // read like the window's time-out field
  CompactList addresses;
  // "ORIGIN: ITEM: <invalid-address text>" of the first invalid items, in
  // order, and the count of all of them; the list is only meaningful when
  // the count is 0.
  std::vector<std::string> invalid;
  std::uint64_t invalidCount = 0;
};

// Bad usage: unknown option, missing value, a time-out that is not an
// integer, an unreadable item file, no items at all, too many addresses.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv (without argv[0]) in order and adds each item to
// options.addresses with the window's add command: the run option is on
// when "+N" is given, with N (0..255) as the count. "-f -" reads stdinFd.
// Throws UsageError.
void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options);

extern const char* const kCliUsage;

}  // namespace batchping
