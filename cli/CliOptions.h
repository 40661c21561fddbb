// The command line of batchping-cli: options, address items and the item
// files, checked and turned into the address list before anything is sent.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// One ADDRESS[+N] item and where it came from (for messages).
struct CliItem {
  std::string text;    // the whole item as given
  std::string origin;  // "" for the command line, "FILE:LINE" for a file
};

struct CliOptions {
  bool help = false;
  double timeoutMs = 1000;  // read like the window's time-out field
  std::vector<CliItem> items;
};

// Bad usage: unknown option, missing value, a time-out that is not an
// integer, an unreadable item file, no items at all.
struct CliUsageError {
  std::string message;
};

// Parses argv (without argv[0]); "-f -" reads items from `in`. Throws
// CliUsageError.
CliOptions ParseCommandLine(const std::vector<std::string>& args, std::istream& in);

// Builds the address list from the items with the window's add command:
// the run option is on when "+N" is given, with N (0..255) as the count.
// Returns the texts of the invalid items (each with its origin and the
// window's invalid-address text), in order; the list is only meaningful
// when that is empty.
std::vector<std::string> BuildAddressList(const std::vector<CliItem>& items,
                                          std::vector<std::string>& addresses);

extern const char* const kCliUsage;
