#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "addresses/AddressItem.h"
#include "addresses/AddressList.h"
#include "addresses/ShownText.h"
#include "cli/Console.h"
#include "cli/ItemReader.h"

namespace batchping {

const char* const kCliUsage =
    "Usage: batchping-cli [OPTION]... [-f FILE] ITEM ...\n"
    "\n"
    "Pings every address of the items once over ICMP and prints one result per\n"
    "address, in the order of the items. By default it sweeps: many requests in\n"
    "flight at once, paced by --rate, each result printed as soon as the\n"
    "addresses before it have theirs. --sequential pings one address at a time\n"
    "and waits for each, exactly as the window's run does.\n"
    "\n"
    "Options:\n"
    "  -t, --timeout MS    wait for each answer, in milliseconds (integer, default\n"
    "                      1000; 0 or less: no wait)\n"
    "  -f, --file FILE     read one item per line ('-' for standard input); blank\n"
    "                      lines and lines starting with '#' are skipped\n"
    "      --rate PPS      requests per second of a sweep, retries included\n"
    "                      (default 1000: well under a megabit per second, gentle\n"
    "                      on any office network; 0: as fast as the system sends)\n"
    "      --retries N     ask an address still silent at its time-out again, up\n"
    "                      to N more times (0..254, default 0); its result reports\n"
    "                      the first answer\n"
    "      --sequential    one ping at a time, as the window's run (no --rate or\n"
    "                      --retries)\n"
    "      --socket KIND   raw, dgram (a datagram socket on Linux, the ICMP helper\n"
    "                      API on Windows) or auto (the default: raw, else dgram)\n"
    "      --verbose       name the socket kind on standard error before pinging\n"
    "      --format FORM   text (default: the window's result lines), jsonl (one\n"
    "                      JSON object per address: address, outcome, from,\n"
    "                      rtt_ms, error) or csv (the same fields, header first)\n"
    "      --summary       counts per outcome, round trips and time on standard\n"
    "                      error at the end\n"
    "      --help          show this text\n"
    "      --version       show the version\n"
    "\n"
    "A run that takes more than about two seconds shows its progress on standard\n"
    "error when that is a terminal.\n"
    "\n"
    "Items, on the command line or one per line in a file:\n"
    "  A.B.C.D[+N]      the address as typed, and up to N (0..255) following\n"
    "                   addresses in its last segment, never past 255\n"
    "  A.B.C.D/N        the block's addresses (N 0..32), without its network and\n"
    "                   broadcast addresses up to /30; an address with host bits\n"
    "                   set stands for its block (192.0.2.7/24 is 192.0.2.0/24)\n"
    "  A.B.C.D-E.F.G.H  every address from the first to the second, both included\n"
    "Address parts may have leading zeros; spaces are not allowed. An item\n"
    "longer than 64 bytes is invalid; one call takes at most 16777216 addresses.\n"
    "\n"
    "Exit status:\n"
    "  0    every address answered with an echo\n"
    "  1    some did not\n"
    "  2    bad usage (also an unreadable item file or more than 16777216\n"
    "       addresses)\n"
    "  3    invalid item (nothing sent)\n"
    "  4    a ping failed (a sweep goes on with the other addresses), or no\n"
    "       socket of the kind asked for\n"
    "  5    the results could not be written\n"
    "  130  stopped by SIGINT (Ctrl+C); 143 by SIGTERM (on Windows: Ctrl+Break,\n"
    "       the console closed)\n";

const char* const kCliVersion = "batchping-cli " BATCHPING_VERSION "\n";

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

// Decimal digits only, at most `high`.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t high) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > high) return std::nullopt;
  return value;
}

std::string TooManyAddresses() {
  return "more than " + std::to_string(kMaxAddresses) + " addresses in one call";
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
    AddressItem item;  // a line cut short in a file is too long
    item.fault = ItemFault::TooLong;
    if (length <= kMaxItemBytes) item = ParseAddressItem(text);
    if (item.Valid() && item.block) {
      // Sized before anything is made of it: a /0 is refused as it is.
      const auto listed = static_cast<std::uint64_t>(options_.addresses.Count());
      if (listed + item.count > kMaxAddresses) {
        throw UsageError(TooManyAddresses() + " (" + ShownText(text) + " holds " +
                         std::to_string(item.count) + ")");
      }
      options_.addresses.AppendRun(item.first, static_cast<std::uint32_t>(item.count));
    } else if (item.Valid()) {
      AppendTypedItem(item, options_.addresses);
    } else {
      if (options_.invalid.size() < kMaxInvalidMessages) {
        const std::string where =
            file ? ShownText(*file) + ":" + std::to_string(line) + ": " : "";
        options_.invalid.push_back(where + ShownText(text, length) + ": " +
                                   kInvalidAddressText);
      }
      ++options_.invalidCount;
    }
    if (static_cast<std::uint64_t>(options_.addresses.Count()) > kMaxAddresses) {
      throw UsageError(TooManyAddresses());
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

void ReadItemFile(const std::string& path, int stdinFd, ListBuilder& builder) {
  if (path == "-") {
    ReadItems(stdinFd, path, "standard input", builder);
    return;
  }
  const int fd = OpenForReading(path);
  if (fd < 0) {
    throw UsageError("cannot read " + ShownText(path) + ": " + std::strerror(-fd));
  }
  try {
    ReadItems(fd, path, ShownText(path), builder);
  } catch (...) {
    CloseFile(fd);
    throw;
  }
  CloseFile(fd);
}

// A parse error of CLI11 in our words; the arguments it quotes are escaped.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // Items are taken whatever they look like, so only options are left.
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
      std::string text = "unknown option " + ShownText(extras.front());
      if (extras.size() > 1) {
        text += " (and " + std::to_string(extras.size() - 1) + " more)";
      }
      return text;
    }
  }
  return EscapedText(error.what());
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options) {
  CLI::App app("", "batchping-cli");
  app.set_help_flag("--help");
  app.add_flag("--version", options.version)->disable_flag_override();
  std::string timeout, rate, retries, socket, format;
  app.add_option("-t,--timeout", timeout)
      ->type_name("MS")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* files = app.add_option("-f,--file")
                           ->type_name("FILE")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* rateOption = app.add_option("--rate", rate)
                                ->type_name("PPS")
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* retriesOption =
      app.add_option("--retries", retries)
          ->type_name("N")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* sequential =
      app.add_flag("--sequential", options.sequential)->disable_flag_override();
  sequential->excludes(rateOption)->excludes(retriesOption);
  app.add_option("--socket", socket)
      ->type_name("KIND")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--verbose", options.verbose)->disable_flag_override();
  app.add_option("--format", format)
      ->type_name("FORM")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--summary", options.summary)->disable_flag_override();
  // Every argument that is not an option is an item, whatever it looks like.
  CLI::Option* items = app.add_option("items")->expected(0, -1)->allow_extra_args();

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11's order
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    options.help = true;
    return;
  } catch (const CLI::ParseError& e) {
    throw UsageError(ParseErrorText(app, e));
  }

  if (options.version) return;

  if (!timeout.empty() || app.count("--timeout") > 0) {
    const std::optional<double> ms = ParseInteger(timeout);
    if (!ms) throw UsageError("time-out is not an integer: " + ShownText(timeout));
    options.timeoutMs = *ms;
  }
  if (app.count("--rate") > 0) {
    const std::optional<std::uint64_t> value = ParseCount(rate, kMaxRate);
    if (!value) {
      throw UsageError("rate is not a whole number of requests per second (0.." +
                       std::to_string(kMaxRate) + "): " + ShownText(rate));
    }
    options.rate = static_cast<std::uint32_t>(*value);
  }
  if (app.count("--retries") > 0) {
    const std::optional<std::uint64_t> value = ParseCount(retries, kMaxRetries);
    if (!value) {
      throw UsageError("retries is not a whole number 0.." + std::to_string(kMaxRetries) +
                       ": " + ShownText(retries));
    }
    options.retries = static_cast<int>(*value);
  }

  if (app.count("--socket") > 0) {
    const std::optional<SocketKind> kind = ParseSocketKind(socket);
    if (!kind) throw UsageError("socket is not auto, raw or dgram: " + ShownText(socket));
    options.socket = *kind;
  }
  if (app.count("--format") > 0) {
    const std::optional<OutputFormat> form = ParseOutputFormat(format);
    if (!form) throw UsageError("format is not text, jsonl or csv: " + ShownText(format));
    options.format = *form;
  }

  // The items and files in the order given: CLI11 keeps each option's
  // values in order and the order in which values of all options came.
  ListBuilder builder(options);
  std::size_t nextItem = 0, nextFile = 0;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == items) {
      const std::string& item = items->results().at(nextItem++);
      builder.Add(item, item.size(), nullptr, 0);
    } else if (option == files) {
      ReadItemFile(files->results().at(nextFile++), stdinFd, builder);
    }
  }
  if (builder.Items() == 0) throw UsageError("no addresses given");
}

}  // namespace batchping
