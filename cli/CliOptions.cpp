#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "addresses/AddressItem.h"
#include "addresses/AddressList.h"
#include "addresses/ShownText.h"
#include "cli/Console.h"
#include "cli/ItemReader.h"
#include "echo/EchoRequest.h"
#include "addresses/NameLookup.h"
#include "platform/IdStack.h"
#include "platform/IpAddress.h"

namespace batchping {

const char* const kCliUsage =
    "Usage: batchping-cli [OPTION]... [-f FILE] ITEM ...\n"
    "\n"
    "Pings every address of the items over ICMP and prints one result per probe,\n"
    "in the order of the items. By default it sweeps: many requests in flight at\n"
    "once, paced by --rate, each result printed as soon as the addresses before\n"
    "it have theirs. --sequential pings one address at a time and waits for\n"
    "each, exactly as the window's run does.\n"
    "\n"
    "Options:\n"
    "  -t, --timeout MS    wait for each answer, in milliseconds (0..2147483647,\n"
    "                      default 1000; 0: only answers already there)\n"
    "  -c, --count N       N probes per address, a period apart, then statistics\n"
    "                      per address (sent, received, loss, round trips)\n"
    "  -l, --loop          probe until stopped (Ctrl+C), then the statistics\n"
    "  -p, --period MS     least time between two probes to one address (default\n"
    "                      1000, at least 10); a round of the list also takes as\n"
    "                      long as --rate needs to send it\n"
    "  -a, --alive         only probes that got an echo (and the statistics of\n"
    "                      addresses that answered)\n"
    "  -u, --unreachable   only probes that got none (and the statistics of\n"
    "                      addresses that never answered)\n"
    "  -f, --file FILE     read items from FILE ('-' for standard input): white\n"
    "                      space, blank lines, '#' comments, CR LF and a UTF-8\n"
    "                      byte-order mark are fine; standard input is read when\n"
    "                      no item is given and it is not a terminal\n"
    "      --rate PPS      requests per second of a sweep, retries included\n"
    "                      (default 1000: well under a megabit per second, gentle\n"
    "                      on any office network; 0: as fast as the system sends)\n"
    "      --retries N     ask an address still silent at its time-out again, up\n"
    "                      to N more times (0..254, default 0); its result reports\n"
    "                      the first answer\n"
    "      --sequential    one ping at a time, as the window's run (none of\n"
    "                      --rate, --retries, -c, -l, -p or the probe options)\n"
    "      --socket KIND   raw, dgram (a datagram socket on Linux, the ICMP helper\n"
    "                      API on Windows) or auto (the default: raw, else dgram)\n"
    "      --verbose       name the socket kind on standard error before pinging\n"
    "  -4, -6              take a name's first IPv4 (-4) or IPv6 (-6) address;\n"
    "                      by default the first address the resolver gives\n"
    "      --format FORM   text (default: the window's result lines), jsonl (one\n"
    "                      JSON object per probe: address, probe, outcome, from,\n"
    "                      rtt_ms, rtt_us, error, error_code) or csv (the same\n"
    "                      fields, header first); with -c or -l a summary record\n"
    "                      per address follows\n"
    "      --summary       counts per outcome, round trips and time on standard\n"
    "                      error at the end\n"
    "  -h, --help          show this text\n"
    "  -V, --version       show the version\n"
    "\n"
    "Probe options (sweep only):\n"
    "  -S, --source ADDR   send from this local address (raw socket; IPv4 or\n"
    "                      IPv6: every item must be of its family)\n"
    "  -I, --interface NAME  send through this interface (Linux)\n"
    "      --ttl N         time to live (IPv6: hop limit), 1..255 (default 128,\n"
    "                      as the window)\n"
    "  -s, --size BYTES    echo data bytes, 8..996, 8..976 with IPv6 items\n"
    "                      (default 44: the window's request, 52 bytes of ICMP)\n"
    "      --tos N         type of service (IPv6: traffic class) byte, 0..255\n"
    "                      (default 0)\n"
    "\n"
    "A run that takes more than about two seconds shows its progress on standard\n"
    "error when that is a terminal.\n"
    "\n"
    "Items, on the command line or in a file:\n"
    "  ADDRESS[+N]      the address (IPv4 as typed, IPv6 as inet_ntop writes it),\n"
    "                   and up to N (0..255) following addresses in its last\n"
    "                   segment, never past 255 (IPv6: its last group, ffff)\n"
    "  ADDRESS/N        the block's addresses from its first host: IPv4 (N 0..32)\n"
    "                   without its network and broadcast addresses up to /30,\n"
    "                   IPv6 (N 0..128) without its all-zeros (subnet-router\n"
    "                   anycast) address up to /126; host bits set are dropped\n"
    "                   (192.0.2.7/24 is 192.0.2.0/24)\n"
    "  ADDRESS-ADDRESS  every address from the first to the second, both included\n"
    "  NAME             a host name, looked up once before pinging (see -4, -6)\n"
    "IPv4 address parts may have leading zeros; IPv6 addresses are pinged over\n"
    "ICMPv6. An item longer than 64 bytes (96 with IPv6) is invalid; one call\n"
    "takes at most 16777216 addresses.\n"
    "\n"
    "Exit status:\n"
    "  0    every address answered with an echo (with -c or -l: at least once)\n"
    "  1    some did not\n"
    "  2    bad usage (also an unreadable item file or more than\n"
    "       16777216 addresses)\n"
    "  3    invalid item (nothing sent)\n"
    "  4    a ping failed (a sweep goes on with the other addresses), or no\n"
    "       socket of the kind asked for\n"
    "  5    the results could not be written\n"
    "  130  stopped by SIGINT (Ctrl+C); 143 by SIGTERM (on Windows: Ctrl+Break,\n"
    "       the console closed)\n";

const char* const kCliVersion = "batchping-cli " BATCHPING_VERSION "\n";

namespace {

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
    if (const std::string refusal = List(text, length); !refusal.empty()) {
      if (options_.invalid.size() < kMaxInvalidMessages) {
        const std::string where =
            file ? ShownText(*file) + ":" + std::to_string(line) + ": " : "";
        options_.invalid.push_back(where + ShownText(text, length) + ": " + refusal);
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
        throw UsageError(TooManyAddresses() + " (" + ShownText(text) + " holds " +
                         BlockSizeText(item.count) + ")");
      }
      options_.addresses.AppendRun(first, static_cast<std::uint32_t>(item.count));
    } else if (item.name || first.IsV6()) {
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
// and UTF-16 with its mark are taken.
void ReadItems(int fd, const std::string& name, const std::string& shownName,
               ListBuilder& builder) {
  const int error = ReadItemLines(fd, kLineHeadBytes, [&](const ItemLine& line) {
    ForEachLineItem(line, [&](std::string_view item, std::uint64_t length) {
      builder.Add(item, length, &name, line.number);
    });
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

// One of the names in map, turned into its value's number for CLI11 to
// read into the enumeration; names lists them for the message.
template <typename T>
CLI::Validator Choice(std::map<std::string, T> map, std::string names) {
  return CLI::Validator(
      [map = std::move(map), names = std::move(names)](std::string& text) -> std::string {
        const auto found = map.find(text);
        if (found == map.end()) return ShownText(text) + " is not " + names;
        text = std::to_string(static_cast<int>(found->second));
        return {};
      },
      "");
}

// -S, -I, --ttl, -s and --tos: what a sweep's requests leave with. The window's
// run sends the window's requests, so none of them goes with --sequential.
void AddProbeOptions(CLI::App& app, CliOptions& options, CLI::Option* sequential) {
  const CLI::Validator sourceAddress(
      [](std::string& text) -> std::string {
        return IpAddress::Parse(text) ? std::string()
                                      : "not an IPv4 or IPv6 address: " + ShownText(text);
      },
      "ADDR");
  const CLI::Validator interfaceName(
      [](std::string& text) -> std::string {
        if (text.empty() || text.size() >= kMaxInterfaceName) {
          return "not an interface name: " + ShownText(text);
        }
        return InterfaceExists(text) ? std::string() : "no such interface: " + ShownText(text);
      },
      "NAME");
  CLI::Option* probe[] = {
      app.add_option("-S,--source", options.source)
          ->type_name("ADDR")
          ->check(sourceAddress)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("-I,--interface", options.interfaceName)
          ->type_name("NAME")
          ->check(interfaceName)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("--ttl", options.ttl)
          ->type_name("N")
          ->check(CLI::Range(1, 255))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("-s,--size", options.size)
          ->type_name("BYTES")
          ->check(CLI::Range(EchoRequest::kMinDataSize, EchoRequest::kMaxDataSize))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
      app.add_option("--tos", options.tos)
          ->type_name("N")
          ->check(CLI::Range(0, 255))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast),
  };
  for (CLI::Option* option : probe) sequential->excludes(option);
}

}  // namespace

void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options) {
  CLI::App app("", "batchping-cli");
  app.set_help_flag("-h,--help");
  app.add_flag("-V,--version", options.version)->disable_flag_override();
  int timeout = 1000;
  app.add_option("-t,--timeout", timeout)
      ->type_name("MS")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* files = app.add_option("-f,--file")
                           ->type_name("FILE")
                           ->expected(1)
                           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* rateOption = app.add_option("--rate", options.rate)
                                ->type_name("PPS")
                                ->check(CLI::Range(std::uint32_t{0}, kMaxRate))
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* retriesOption = app.add_option("--retries", options.retries)
                                   ->type_name("N")
                                   ->check(CLI::Range(0, kMaxRetries))
                                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* countOption =
      app.add_option("-c,--count", options.count)
          ->type_name("N")
          ->check(CLI::Range(std::uint32_t{1}, std::numeric_limits<std::uint32_t>::max()))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  bool loop = false;
  CLI::Option* loopOption = app.add_flag("-l,--loop", loop)->disable_flag_override();
  countOption->excludes(loopOption);
  CLI::Option* periodOption =
      app.add_option("-p,--period", options.periodMs)
          ->type_name("MS")
          ->check(CLI::Range(kMinPeriodMs, std::numeric_limits<std::uint32_t>::max()))
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* alive = app.add_flag("-a,--alive", options.aliveOnly)->disable_flag_override();
  CLI::Option* unreachable =
      app.add_flag("-u,--unreachable", options.unreachableOnly)->disable_flag_override();
  alive->excludes(unreachable);
  CLI::Option* sequential =
      app.add_flag("--sequential", options.sequential)->disable_flag_override();
  sequential->excludes(rateOption)
      ->excludes(retriesOption)
      ->excludes(countOption)
      ->excludes(loopOption)
      ->excludes(periodOption);
  app.add_option("--socket", options.socket)
      ->type_name("KIND")
      ->transform(Choice<SocketKind>({{"auto", SocketKind::Auto},
                                      {"raw", SocketKind::Raw},
                                      {"dgram", SocketKind::Datagram}},
                                     "auto, raw or dgram"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--verbose", options.verbose)->disable_flag_override();
  bool v4 = false, v6 = false;
  CLI::Option* v4Option = app.add_flag("-4", v4)->disable_flag_override();
  app.add_flag("-6", v6)->disable_flag_override()->excludes(v4Option);
  app.add_option("--format", options.format)
      ->type_name("FORM")
      ->transform(Choice<OutputFormat>({{"text", OutputFormat::Text},
                                        {"jsonl", OutputFormat::JsonLines},
                                        {"csv", OutputFormat::Csv}},
                                       "text, jsonl or csv"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--summary", options.summary)->disable_flag_override();
  AddProbeOptions(app, options, sequential);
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
  options.timeoutMs = timeout;
  options.family = v4 ? FamilyChoice::V4 : v6 ? FamilyChoice::V6 : FamilyChoice::Any;
  if (loop) options.count = 0;
  options.statistics = loop || app.count("--count") > 0;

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
  // Items piped in, as a filter's input.
  if (nextItem == 0 && nextFile == 0 && !IsInteractiveInput(stdinFd)) {
    ReadItems(stdinFd, "-", "standard input", builder);
  }
  if (builder.Items() == 0) throw UsageError("no addresses given");
}

}  // namespace batchping
