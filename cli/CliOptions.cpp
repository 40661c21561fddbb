#include "cli/CliOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "addresses/AddressList.h"
#include "cli/ItemReader.h"
#include "cli/ShownText.h"

namespace batchping {

const char* const kCliUsage =
    "Usage: batchping-cli [-t MS | --timeout MS] [-f FILE | --file FILE] ADDRESS[+N] "
    "...\n"
    "\n"
    "Pings each address once, in order, over raw ICMP and prints one result\n"
    "line per ping. ADDRESS[+N] adds the address and up to N (0..255) following\n"
    "addresses in its last segment, never past 255. An item longer than 64\n"
    "bytes is invalid; one call takes at most 16777216 addresses.\n"
    "\n"
    "  -t, --timeout MS  time-out per ping in milliseconds (integer, default 1000)\n"
    "  -f, --file FILE   read one item per line ('-' for standard input); blank\n"
    "                    lines and lines starting with '#' are skipped\n"
    "      --help        show this text\n"
    "\n"
    "Exit status: 0 every ping got an echo, 1 some did not, 2 bad usage (also\n"
    "an unreadable item file or more than 16777216 addresses), 3 invalid item\n"
    "(nothing sent), 4 a ping failed, 5 the results could not be written,\n"
    "130/143 stopped by SIGINT/SIGTERM.\n";

namespace {

// An optional sign and decimal digits; the value as the numeric field would
// hold it (the run truncates and clamps it to 32 bits).
std::optional<double> ParseInteger(const std::string& text) {
  const std::size_t digits =
      (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (text.size() == digits) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::strtod(text.c_str(), nullptr);
}

// "+N" with N a decimal number 0..255 (at most three digits, so no
// overflow); nullopt otherwise.
std::optional<int> ParseRunCount(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return std::nullopt;
  return n;
}

// Adds items to the list as they come, keeps the first invalid-item
// messages and watches the address cap.
class ListBuilder {
 public:
  explicit ListBuilder(CliOptions& options) : options_(options) {}

  std::uint64_t Items() const { return items_; }

  // An item of `length` bytes beginning with `text` (all of it when it is
  // not too long); file and line say where it came from (no file: the
  // command line).
  void Add(std::string_view text, std::uint64_t length, const std::string* file,
           std::uint64_t line) {
    ++items_;
    bool valid = false;
    if (length <= kMaxItemBytes) {
      const std::size_t plus = text.find('+');
      const bool run = plus != std::string_view::npos;
      const std::optional<int> count = run ? ParseRunCount(text.substr(plus + 1)) : 0;
      if (count) {
        MemoryAddressForm form(std::string(text.substr(0, plus)), run, *count);
        AddTypedAddress(form, options_.addresses);
        valid = form.invalidReports == 0;
      }
    }
    if (!valid) {
      if (options_.invalid.size() < kMaxInvalidMessages) {
        const std::string where =
            file ? ShownText(*file) + ":" + std::to_string(line) + ": " : "";
        options_.invalid.push_back(where + ShownText(text, length) + ": " +
                                   kInvalidAddressText);
      }
      ++options_.invalidCount;
    }
    if (options_.addresses.Count() > kMaxAddresses) {
      throw UsageError("more than " + std::to_string(kMaxAddresses) +
                       " addresses in one call");
    }
  }

 private:
  CliOptions& options_;
  std::uint64_t items_ = 0;
};

void ReadItems(int fd, const std::string& name, const std::string& shownName,
               ListBuilder& builder) {
  const int error = ReadItemLines(fd, kMaxItemBytes + 1, [&](const ItemLine& line) {
    if (line.blank || line.head[0] == '#') return;
    builder.Add(line.head, line.length, &name, line.number);
  });
  // A read error (a directory, say) must not pass for the end of the items.
  if (error != 0) {
    throw UsageError("cannot read " + shownName + ": " + std::strerror(error));
  }
}

// Opens an item file; an open cut short by a signal is taken up again.
int OpenItemFile(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options) {
  ListBuilder builder(options);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool isTimeout = arg == "-t" || arg == "--timeout";
    const bool isFile = arg == "-f" || arg == "--file";
    if (arg == "--help") {
      options.help = true;
      return;
    }
    if (isTimeout || isFile) {
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      const std::string& value = args[++i];
      if (isTimeout) {
        const std::optional<double> ms = ParseInteger(value);
        if (!ms) throw UsageError("time-out is not an integer: " + ShownText(value));
        options.timeoutMs = *ms;
      } else if (value == "-") {
        ReadItems(stdinFd, value, "standard input", builder);
      } else {
        const int fd = OpenItemFile(value);
        if (fd < 0) {
          throw UsageError("cannot read " + ShownText(value) + ": " +
                           std::strerror(errno));
        }
        try {
          ReadItems(fd, value, ShownText(value), builder);
        } catch (...) {
          ::close(fd);
          throw;
        }
        ::close(fd);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + ShownText(arg));
    } else {
      builder.Add(arg, arg.size(), nullptr, 0);
    }
  }
  if (builder.Items() == 0) throw UsageError("no addresses given");
}

}  // namespace batchping
