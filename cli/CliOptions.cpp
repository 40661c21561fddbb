#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "addresses/AddressItem.h"
#include "addresses/AddressList.h"
#include "addresses/ShownText.h"
#include "cli/Catalogue.h"
#include "cli/Console.h"
#include "cli/ItemReader.h"
#include "echo/EchoRequest.h"
#include "addresses/NameLookup.h"
#include "platform/IdStack.h"
#include "platform/IpAddress.h"
#include "sweep/Sweep.h"

namespace batchping {

const char* CliUsage() {
  return Tr(
      "Usage: batchping-cli [OPTION]... [-f FILE] ITEM ...\n"
      "Pings every address of the items over ICMP and prints a result per probe, in\n"
      "the order of the items. ITEM: ADDRESS, ADDRESS+N, ADDRESS/N (a block),\n"
      "ADDRESS-ADDRESS (a range) or a host name; IPv4 and IPv6.\n"
      "\n"
      "  -t, --timeout MS      wait this long for each answer (default 1000)\n"
      "  -c, --count N         N probes per address, then statistics per address\n"
      "  -l, --loop            probe until stopped (Ctrl+C), then the statistics\n"
      "  -p, --period MS       least time between probes to one address (1000)\n"
      "  -a, --alive           show only what answered\n"
      "  -u, --unreachable     show only what did not\n"
      "  -f, --file FILE       read items from FILE ('-': standard input)\n"
      "  -g, --generate        the items are a block, or START END: a range\n"
      "      --rate PPS        requests per second (default 1000; 0: no limit)\n"
      "  -i, --interval MS     fping's pace: one request every MS (--rate 1000/MS)\n"
      "  -r, --retries N       ask a silent address again, up to N times\n"
      "      --threads N       sender threads of a sweep (default: one per processor\n"
      "                        for a long unpaced list)\n"
      "      --shard I/N       ping only the I-th of N parts of the list (0/4 ... 3/4)\n"
      "      --merge FILE...   merge the parts' jsonl or csv outputs in list order\n"
      "      --sequential      one ping at a time, as the window's run\n"
      "      --socket KIND     raw, dgram or auto (default)\n"
      "  -4, -6                take a name's IPv4 or IPv6 address\n"
      "      --format FORM     text (default), jsonl or csv\n"
      "      --summary         counts and times on standard error at the end\n"
      "  -q, --quiet           only the statistics\n"
      "  -Q, --squiet SECONDS  -q, and the statistics every SECONDS\n"
      "  -D, --timestamp       the time its probe left before each line\n"
      "      --verbose         name the socket kind before pinging\n"
      "  -e, --elapsed         fping's; text always shows the round trip\n"
      "  -S, --source ADDR     send from this local address\n"
      "  -I, --interface NAME  send through this interface\n"
      "      --ttl N           time to live, IPv6's hop limit (default 128)\n"
      "  -s, --size BYTES      echo data bytes (default 44); ping's -s: fping's -s\n"
      "                        (statistics) is --summary here\n"
      "      --tos N           type of service, IPv6's traffic class (default 0)\n"
      "  -h, --help            show this text\n"
      "  -V, --version         show the version\n"
      "\n"
      "Exit status: 0 every address answered, 1 some did not, 2 an item could not\n"
      "be used (the others were pinged), 3 bad usage (nothing was pinged), 4 a\n"
      "failure of the system stopped the run; 128+N stopped by signal N.\n"
      "The manual page batchping-cli(1) has the details.\n");
}

const char* const kCliVersion = "batchping-cli " BATCHPING_VERSION "\n";

namespace {

std::string TooManyAddresses() {
  return Fill(Tr("more than {1} addresses in one call"), {std::to_string(kMaxAddresses)});
}

// Adds items to the list as they come, keeps the invalid ones in their
// place and watches the address cap.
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
    const auto listed = static_cast<std::uint64_t>(options_.addresses.Count());
    if (std::string refusal = List(text, length); !refusal.empty()) {
      if (options_.invalid.size() < kMaxInvalidItems) {
        options_.invalid.push_back(
            {listed, file ? ShownText(*file) + ":" + std::to_string(line) : std::string(),
             ShownText(text, length), std::move(refusal)});
      }
      ++options_.invalidCount;
    }
    if (static_cast<std::uint64_t>(options_.addresses.Count()) > kMaxAddresses) {
      throw UsageError(TooManyAddresses());
    }
  }

 private:
  // Why the run cannot ping an address of first's family; empty when it
  // can.
  std::string Unpingable(const IpAddress& first) const {
    const std::optional<IpAddress> source =
        options_.source.empty() ? std::nullopt : IpAddress::Parse(options_.source);
    if (source && source->Family() != first.Family()) {
      return std::string("an IPv") + (first.IsV6() ? "6" : "4") +
             " address cannot be sent from the source " + options_.source;
    }
    if (!first.IsV6()) return {};
    if (!options_.pingIpv6) return "IPv6 is not supported yet";
    if (options_.size > EchoRequest::kMaxDataSize6) {
      return "an IPv6 request carries at most " +
             std::to_string(EchoRequest::kMaxDataSize6) + " data bytes (-s " +
             std::to_string(options_.size) + ")";
    }
    return {};
  }

  // Lists the item's addresses; returns why it is refused instead (empty
  // when it is listed).
  std::string List(std::string_view text, std::uint64_t length) {
    AddressItem item;  // a line cut short in a file is too long
    item.fault = ItemFault::TooLong;
    // text holds the whole item when it is not too long for any form.
    if (length <= std::max(kMaxItemBytes, kMaxIpv6ItemBytes)) {
      item = ParseAddressItem(text, {.ipv6 = true, .names = true});
    }
    if (!item.Valid()) return ItemFaultReason(item.fault, text);
    IpAddress first = item.first;
    if (item.name) {
      const NameLookup found = LookupName(item.address, options_.family);
      if (!found.address) return found.error;
      first = *found.address;
    }
    // An address the run cannot ping makes the item invalid.
    if (const std::string refused = Unpingable(first); !refused.empty()) return refused;
    if (item.block) {
      // Sized before anything is made of it: a /0 is refused as it is.
      const auto listed = static_cast<std::uint64_t>(options_.addresses.Count());
      if (item.count > kMaxAddresses - listed) {
        throw UsageError(Fill(Tr("more than {1} addresses in one call ({2} holds {3})"),
                              {std::to_string(kMaxAddresses), ShownText(text),
                               BlockSizeText(item.count)}));
      }
      options_.addresses.AppendRun(first, static_cast<std::uint32_t>(item.count));
    } else if (item.name || first.IsV6()) {
      if (item.name) {
        options_.names.push_back(
            {static_cast<std::uint64_t>(options_.addresses.Count()), std::string(item.address)});
      }
      options_.addresses.AppendRun(first, static_cast<std::uint32_t>(ItemEntries(item)));
    } else {
      AppendTypedItem(item, options_.addresses);  // the window's add command
    }
    return {};
  }

  CliOptions& options_;
  std::uint64_t items_ = 0;
};

// Bytes kept of each line of an item file: room for items with white space
// and comments around them; a longer line is one item too long.
constexpr std::size_t kLineHeadBytes = 4096;

// Items of a file, forgiving: white space around and between items, blank
// lines, comments from '#' to the line's end, CR LF, a UTF-8 byte-order mark
// and UTF-16 with its mark are taken; binary data (a NUL byte) is refused
// whole, in one line.
void ReadItems(int fd, const std::string& name, const std::string& shownName,
               ListBuilder& builder) {
  const int error = ReadItemLines(fd, kLineHeadBytes, [&](const ItemLine& line) {
    if (line.head.find('\0') != std::string_view::npos) {
      throw UsageError(Fill(Tr("{1}:{2}: binary data (a NUL byte), not a list of items"),
                            {shownName, std::to_string(line.number)}));
    }
    ForEachLineItem(line, [&](std::string_view item, std::uint64_t length) {
      builder.Add(item, length, &name, line.number);
    });
  });
  // A read error (a directory, say) must not pass for the end of the items.
  if (error != 0) {
    throw UsageError(Fill(Tr("cannot read {1}: {2}"), {shownName, std::strerror(error)}));
  }
}

void ReadItemFile(const std::string& path, int stdinFd, ListBuilder& builder) {
  if (path == "-") {
    ReadItems(stdinFd, path, Tr("standard input"), builder);
    return;
  }
  const int fd = OpenForReading(path);
  if (fd < 0) {
    throw UsageError(Fill(Tr("cannot read {1}: {2}"), {ShownText(path), std::strerror(-fd)}));
  }
  try {
    ReadItems(fd, path, ShownText(path), builder);
  } catch (...) {
    CloseFile(fd);
    throw;
  }
  CloseFile(fd);
}

// What each option with a value takes, as its messages say it: "--timeout
// needs ...", "--timeout: abc is not ...".
std::string Takes(std::string_view option) {
  const std::pair<std::string_view, const char*> rules[] = {
      {"--timeout", Tr("a whole number of milliseconds from 0 to 2147483647")},
      {"--count", Tr("a whole number of probes from 1 to 4294967295")},
      {"--period", Tr("a whole number of milliseconds from 10 to 4294967295")},
      {"--file", Tr("a file name ('-' for standard input)")},
      {"--rate", Tr("a whole number of requests per second from 0 to 1000000000")},
      {"--interval", Tr("milliseconds from 0 to 1000 (up to three decimals)")},
      {"--retries", Tr("a whole number from 0 to 254")},
      {"--socket", Tr("raw, dgram or auto")},
      {"--format", Tr("text, jsonl or csv")},
      {"--source", Tr("an IPv4 or IPv6 address of this host")},
      {"--interface", Tr("the name of a network interface")},
      {"--ttl", Tr("a whole number from 1 to 255")},
      {"--size", Tr("a whole number of echo data bytes from 8 to 996 (ping's -s; fping's -s, "
                    "the statistics, is --summary here)")},
      {"--tos", Tr("a whole number from 0 to 255")},
      {"--threads", Tr("a whole number of threads from 1 to 64")},
      {"--shard", Tr("INDEX/COUNT, two whole numbers with INDEX below COUNT (0/4 to 3/4 "
                     "for four parts)")},
  };
  for (const auto& [name, takes] : rules) {
    if (name == option) return takes;
  }
  return Tr("a value");
}

// The option's rule as a CLI11 check: accept turns the text into the
// value's text (or leaves it) and says whether it is one; the message
// names what the option takes.
CLI::Validator Rule(const std::string& option, std::function<bool(std::string&)> accept) {
  return CLI::Validator(
      [option, accept = std::move(accept)](std::string& text) -> std::string {
        const std::string shown = ShownText(text);
        return accept(text) ? std::string() : Fill(Tr("{1} is not {2}"), {shown, Takes(option)});
      },
      "");
}


CLI::Validator WholeRule(const std::string& option, std::uint64_t min, std::uint64_t max) {
  return Rule(option, [min, max](std::string& text) {
    const std::optional<std::uint64_t> value = WholeNumber(text);
    return value && *value >= min && *value <= max;
  });
}

// One of the names in map, turned into its value's number for CLI11 to
// read into the enumeration.
template <typename T>
CLI::Validator Choice(const std::string& option, std::map<std::string, T> map) {
  return Rule(option, [map = std::move(map)](std::string& text) {
    const auto found = map.find(text);
    if (found == map.end()) return false;
    text = std::to_string(static_cast<int>(found->second));
    return true;
  });
}

// --shard's INDEX/COUNT; COUNT from 1 to the address cap.
std::optional<Shard> ShardOf(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> index = WholeNumber(text.substr(0, slash));
  const std::optional<std::uint64_t> count = WholeNumber(text.substr(slash + 1));
  if (!index || !count || *count == 0 || *count > kMaxAddresses || *index >= *count) {
    return std::nullopt;
  }
  return Shard{*index, *count};
}

// fping's -i: milliseconds between requests to different addresses, up to
// three decimals, in microseconds.
std::optional<std::uint32_t> IntervalUs(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (point != std::string_view::npos && (decimals.empty() || decimals.size() > 3)) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> ms = WholeNumber(whole);
  std::optional<std::uint64_t> fraction = decimals.empty() ? 0 : WholeNumber(decimals);
  if (!ms || !fraction) return std::nullopt;
  for (std::size_t i = decimals.size(); i < 3; ++i) *fraction *= 10;
  const std::uint64_t us = *ms * 1000 + *fraction;
  if (*ms > 1000 || us > 1'000'000) return std::nullopt;
  return static_cast<std::uint32_t>(us);
}

// -i as --rate: the requests per second one every `us` microseconds makes,
// rounded (0: no pause, as fast as the system sends).
std::uint32_t RateOfInterval(std::uint32_t us) {
  return us == 0 ? 0 : std::max<std::uint32_t>(1, (2'000'000 / us + 1) / 2);
}

// Options of fping (and ping) whose long names differ from ours: the hint
// of an unknown option names ours.
constexpr std::pair<std::string_view, std::string_view> kForeignNames[] = {
    {"--stats", "--summary"},   {"--unreach", "--unreachable"}, {"--src", "--source"},
    {"--iface", "--interface"}, {"--retry", "--retries"},       {"--ipv4", "-4"},
    {"--ipv6", "-6"},           {"--vcount", "--count"},        {"--quiet", "--summary"},
    {"-b", "--size"},           {"-B", "--retries"},            {"-w", "--timeout"},
    {"-W", "--timeout"},
};

// Edits (insert, delete, replace, swap two neighbours) between a and b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known option an unknown one was most likely meant to be: fping's
// name for it, the one long option it begins, or the nearest long option
// within a couple of typos; empty when none is near.
std::string NearestOption(const CLI::App& app, std::string_view given) {
  given = given.substr(0, given.find('='));
  for (const auto& [foreign, ours] : kForeignNames) {
    if (given == foreign) return std::string(ours);
  }
  if (!given.starts_with("--") || given.size() < 4) return {};
  const std::string_view word = given.substr(2);
  std::string best, prefixed;
  int prefixes = 0;
  std::size_t bestDistance = std::max<std::size_t>(1, std::min<std::size_t>(2, word.size() / 3)) + 1;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      if (name.starts_with(word)) {
        ++prefixes;
        prefixed = "--" + name;
      }
      if (const std::size_t distance = EditDistance(word, name); distance < bestDistance) {
        bestDistance = distance;
        best = "--" + name;
      }
    }
  }
  if (best.empty() && prefixes == 1) return prefixed;
  return best;
}

// A parse error of CLI11 in our words: the option, and what it takes;
// the arguments it quotes are escaped.
std::string ParseErrorText(const CLI::App& app, const CLI::ParseError& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // Items are taken whatever they look like, so only options are left.
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
      std::string text =
          extras.size() == 1
              ? Fill(Tr("unknown option {1}"), {ShownText(extras.front())})
              : Fill(Tr("unknown option {1} (and {2} more)"),
                     {ShownText(extras.front()), std::to_string(extras.size() - 1)});
      if (const std::string near = NearestOption(app, extras.front()); !near.empty()) {
        text = Fill(Tr("{1}; did you mean {2}?"), {text, near});
      }
      return text;
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // "A excludes B"
    const std::size_t gap = what.find(" excludes ");
    if (gap != std::string::npos) {
      return Fill(Tr("{1} cannot be used with {2}"), {what.substr(0, gap), what.substr(gap + 10)});
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "NAME: 1 required TYPE missing", "NAME was given a disallowed flag
    // override"
    std::string name = what.substr(0, what.find_first_of(": "));
    if (!name.starts_with("-")) name.insert(0, name.size() == 1 ? "-" : "--");
    if (what.find("flag override") != std::string::npos) {
      return Fill(Tr("{1} takes no value"), {name});
    }
    return Fill(Tr("{1} needs {2}"), {name, Takes(name)});
  }
  // Our own rules' messages quote what they were given escaped already.
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) return what;
  return EscapedText(what);
}

// -S, -I, --ttl, -s and --tos: what a sweep's requests leave with. The window's
// run sends the window's requests, so none of them goes with --sequential.
void AddProbeOptions(CLI::App& app, CliOptions& options, CLI::Option* sequential) {
  const CLI::Validator interfaceName(
      [](std::string& text) -> std::string {
        if (text.empty() || text.size() >= kMaxInterfaceName) {
          return Fill(Tr("{1} is not {2}"), {ShownText(text), Takes("--interface")});
        }
        return InterfaceExists(text) ? std::string()
                                     : Fill(Tr("no such interface: {1}"), {ShownText(text)});
      },
      "");
  CLI::Option* probe[] = {
      app.add_option("-S,--source", options.source)
          ->check(Rule("--source",
                       [](std::string& text) { return IpAddress::Parse(text).has_value(); }))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("-I,--interface", options.interfaceName)
          ->check(interfaceName)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("--ttl", options.ttl)
          ->check(WholeRule("--ttl", 1, 255))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("-s,--size", options.size)
          ->check(WholeRule("--size", EchoRequest::kMinDataSize, EchoRequest::kMaxDataSize))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("--tos", options.tos)
          ->check(WholeRule("--tos", 0, 255))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
  };
  for (CLI::Option* option : probe) sequential->excludes(option);
}

// fping's -g: the command line's items are one block or range, or two
// addresses START END, the range from one to the other.
void GenerateItems(std::vector<std::string>& items) {
  if (items.size() == 2) {
    items = {items[0] + "-" + items[1]};
  } else if (items.empty()) {
    throw UsageError(
        Tr("-g takes a block (ADDRESS/N), a range (START-END) or two addresses START END"));
  } else if (items.size() > 2) {
    throw UsageError(Fill(Tr("-g takes a block (ADDRESS/N), a range (START-END) or two "
                             "addresses START END, not {1} items"),
                          {std::to_string(items.size())}));
  } else if (items[0].find_first_of("/-") == std::string::npos) {
    throw UsageError(Fill(Tr("-g takes a block (ADDRESS/N), a range (START-END) or two "
                             "addresses START END, not {1} alone"),
                          {ShownText(items[0])}));
  }
}

}  // namespace

unsigned SweepThreads(const CliOptions& options, unsigned usableProcessors) {
  if (options.count != 1) return 1;
  if (options.threads != 0) return options.threads;
  const std::uint64_t addresses =
      options.shard.Size(static_cast<std::uint64_t>(options.addresses.Count()));
  const bool fast = options.rate == 0 || options.rate >= kThreadedRate;
  return addresses >= kThreadedListSize && fast
             ? std::min(usableProcessors, kMaxSweepThreads)
             : 1;
}

std::optional<std::uint64_t> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

const std::string* NameAt(const CliOptions& options, std::uint64_t index) {
  if (options.names.empty()) return nullptr;
  const auto total = static_cast<std::uint64_t>(options.addresses.Count());
  if (total == 0) return nullptr;
  index %= total;
  const auto found = std::lower_bound(
      options.names.begin(), options.names.end(), index,
      [](const NamedItem& named, std::uint64_t at) { return named.index < at; });
  return found != options.names.end() && found->index == index ? &found->name : nullptr;
}

std::string InvalidItemText(const InvalidItem& item) {
  return (item.origin.empty() ? std::string() : item.origin + ": ") + item.item + ": " +
         item.reason;
}

void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options) {
  CLI::App app("", "batchping-cli");
  app.set_help_flag("-h,--help");
  app.add_flag("-V,--version", options.version)->disable_flag_override();
  int timeout = 1000;
  app.add_option("-t,--timeout", timeout)
      ->check(WholeRule("--timeout", 0, std::numeric_limits<int>::max()))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* files = app.add_option("-f,--file")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bool generate = false;
  app.add_flag("-g,--generate", generate)->disable_flag_override()->excludes(files);
  CLI::Option* rateOption = app.add_option("--rate", options.rate)
                                ->check(WholeRule("--rate", 0, kMaxRate))
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string interval;
  CLI::Option* intervalOption =
      app.add_option("-i,--interval", interval)
          ->check(Rule("--interval",
                       [](std::string& text) { return IntervalUs(text).has_value(); }))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->excludes(rateOption);
  CLI::Option* retriesOption = app.add_option("-r,--retries", options.retries)
                                   ->check(WholeRule("--retries", 0, kMaxRetries))
                                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* countOption =
      app.add_option("-c,--count", options.count)
          ->check(WholeRule("--count", 1, std::numeric_limits<std::uint32_t>::max()))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool loop = false;
  CLI::Option* loopOption = app.add_flag("-l,--loop", loop)->disable_flag_override();
  countOption->excludes(loopOption);
  CLI::Option* periodOption =
      app.add_option("-p,--period", options.periodMs)
          ->check(WholeRule("--period", kMinPeriodMs, std::numeric_limits<std::uint32_t>::max()))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* alive = app.add_flag("-a,--alive", options.aliveOnly)->disable_flag_override();
  CLI::Option* unreachable =
      app.add_flag("-u,--unreachable", options.unreachableOnly)->disable_flag_override();
  alive->excludes(unreachable);
  CLI::Option* sequential =
      app.add_flag("--sequential", options.sequential)->disable_flag_override();
  sequential->excludes(rateOption)
      ->excludes(intervalOption)
      ->excludes(retriesOption)
      ->excludes(countOption)
      ->excludes(loopOption)
      ->excludes(periodOption);
  app.add_option("--socket", options.socket)
      ->transform(Choice<SocketKind>("--socket", {{"auto", SocketKind::Auto},
                                                  {"raw", SocketKind::Raw},
                                                  {"dgram", SocketKind::Datagram}}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--verbose", options.verbose)->disable_flag_override();
  bool v4 = false, v6 = false;
  CLI::Option* v4Option = app.add_flag("-4", v4)->disable_flag_override();
  app.add_flag("-6", v6)->disable_flag_override()->excludes(v4Option);
  app.add_option("--format", options.format)
      ->transform(Choice<OutputFormat>("--format", {{"text", OutputFormat::Text},
                                                    {"jsonl", OutputFormat::JsonLines},
                                                    {"csv", OutputFormat::Csv}}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--summary", options.summary)->disable_flag_override();
  app.add_flag("-q,--quiet", options.quiet)->disable_flag_override();
  CLI::Option* squiet = app.add_option("-Q,--squiet", options.intervalSeconds)
                              ->type_name("SECONDS")
                              ->check(CLI::Range(0.1, 86400.0))
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  sequential->excludes(squiet);
  bool timestamps = false;
  app.add_flag("-D,--timestamp", timestamps)->disable_flag_override();
  TimestampForm timestampForm = TimestampForm::Unix;
  app.add_option("--timestamp-format", timestampForm)
      ->type_name("FORM")
      ->transform(Choice<TimestampForm>("--timestamp-format",
                                        {{"ctime", TimestampForm::Ctime},
                                         {"iso", TimestampForm::Iso},
                                         {"rfc3339", TimestampForm::Rfc3339}}))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // fping's -e (elapsed times): text lines always show the round trip.
  app.add_flag("-e,--elapsed")->disable_flag_override();
  // fping's -C (every round trip per address at the end) is refused with
  // what serves instead; its value is optional so "-C" alone says the same.
  CLI::Option* vcount = app.add_option("-C")->expected(0, 1);
  AddProbeOptions(app, options, sequential);
  std::string shard;
  CLI::Option* shardOption =
      app.add_option("--shard", shard)
          ->type_name("INDEX/COUNT")
          ->check(Rule("--shard", [](std::string& text) { return ShardOf(text).has_value(); }))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  sequential->excludes(shardOption);
  CLI::Option* threadsOption =
      app.add_option("--threads", options.threads)
          ->check(WholeRule("--threads", 1, kMaxSweepThreads))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  sequential->excludes(threadsOption);
  bool merge = false;
  CLI::Option* mergeOption = app.add_flag("--merge", merge)->disable_flag_override();
  for (CLI::Option* other : {files, shardOption, sequential, countOption, loopOption}) {
    mergeOption->excludes(other);
  }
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
  if (vcount->count() > 0) {
    throw UsageError(
        Tr("-C (fping's round trips per address) is not supported; -c N gives the "
           "statistics per address, -c N --format csv every round trip"));
  }
  options.timeoutMs = timeout;
  options.family = v4 ? FamilyChoice::V4 : v6 ? FamilyChoice::V6 : FamilyChoice::Any;
  if (loop) options.count = 0;
  options.statistics = loop || app.count("--count") > 0;
  // As fping's: -Q is -q with statistics every so often; a format is -D.
  if (options.intervalSeconds > 0) options.quiet = true;
  if (timestamps || app.count("--timestamp-format") > 0) options.timestamps = timestampForm;
  if (intervalOption->count() > 0) options.rate = RateOfInterval(*IntervalUs(interval));
  if (shardOption->count() > 0) options.shard = *ShardOf(shard);
  if (merge) {
    options.mergeFiles = items->results();
    if (options.mergeFiles.empty()) throw UsageError(Tr("--merge takes the files to merge"));
    return;
  }

  // The items and files in the order given: CLI11 keeps each option's
  // values in order and the order in which values of all options came.
  ListBuilder builder(options);
  std::vector<std::string> given = items->results();
  if (generate) GenerateItems(given);
  std::size_t nextItem = 0, nextFile = 0;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == items) {
      if (nextItem < given.size()) {
        const std::string& item = given[nextItem];
        builder.Add(item, item.size(), nullptr, 0);
      }
      ++nextItem;
    } else if (option == files) {
      ReadItemFile(files->results().at(nextFile++), stdinFd, builder);
    }
  }
  // Items piped in, as a filter's input.
  if (nextItem == 0 && nextFile == 0 && !IsInteractiveInput(stdinFd)) {
    ReadItems(stdinFd, "-", Tr("standard input"), builder);
  }
  if (builder.Items() == 0) throw UsageError(Tr("no addresses given"));
}

}  // namespace batchping
