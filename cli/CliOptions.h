// The command line of batchping-cli: options, address items and the item
// files, turned into the address list item by item as they are read, before
// anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/NameLookup.h"
#include "addresses/SegmentList.h"
#include "cli/TextLines.h"
#include "run/FastRun.h"
#include "run/ResultFormat.h"
#include "platform/SocketKind.h"

namespace batchping {

// More addresses than this in one call are bad usage.
inline constexpr std::uint64_t kMaxAddresses = std::uint64_t{1} << 24;
// Invalid items kept, each with its message and record; past them the list
// is no list of hosts (a wrong file, say) and nothing is pinged.
inline constexpr std::uint64_t kMaxInvalidItems = 65536;
// Messages shown when the invalid items are past that limit.
inline constexpr std::size_t kMaxShownInvalid = 100;
// Requests per second of a sweep unless --rate says otherwise, the window's
// fast mode's rate.
inline constexpr std::uint32_t kDefaultRate = kDefaultSweepRate;
inline constexpr std::uint32_t kMaxRate = 1'000'000'000;
inline constexpr int kMaxRetries = 254;
// The least --period: below it a round of even one address would be sent
// faster than a host's ICMP rate limit lets it answer.
inline constexpr std::uint32_t kMinPeriodMs = 10;
inline constexpr std::uint32_t kDefaultPeriodMs = 1000;
// Whether IPv6 addresses are pinged (both modes, over ICMPv6). Off, an IPv6
// item (a literal, a block, a range or a name that resolves to one) is
// refused as invalid with "IPv6 is not supported yet". The items are read
// and listed in full either way.
inline constexpr bool kPingIpv6 = true;

// One of count deterministic parts of the list (--shard INDEX/COUNT): the
// addresses at positions index, index + count, index + 2 count, ... So
// every address lies in exactly one part, each part is spread evenly over
// the whole list (no network of it sees more than its share of one part's
// requests), and a part's records, in list order, merge with the others'
// by their position.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;

  // Addresses of the part in a list of total.
  std::uint64_t Size(std::uint64_t total) const {
    return index < total ? (total - index + count - 1) / count : 0;
  }
  // The list position of the part's k-th address.
  std::uint64_t Position(std::uint64_t k) const { return index + k * count; }
  bool Holds(std::uint64_t position) const { return position % count == index; }
};

// Walks the addresses of one shard of a list in order, each with its list
// position.
class ShardReader {
 public:
  ShardReader(const SegmentList& list, Shard shard) : reader_(list), shard_(shard) {}
  bool Next(SegmentList::Entry& entry) {
    reader_.Skip(started_ ? shard_.count - 1 : shard_.index);
    if (!reader_.Next(entry)) return false;
    position_ = started_ ? position_ + shard_.count : shard_.index;
    started_ = true;
    return true;
  }
  void Restart() {
    reader_.Restart();
    started_ = false;
  }
  // The list position of the entry Next gave last.
  std::uint64_t Position() const { return position_; }

 private:
  SegmentList::Reader reader_;
  Shard shard_;
  bool started_ = false;
  std::uint64_t position_ = 0;
};

// An item given as a name: the list index of its first address and the
// name as given.
struct NamedItem {
  std::uint64_t index;
  std::string name;
};

// An item that could not be used: not an address, a name that did not
// resolve, an address the run cannot send to. It keeps its place in the
// list: position is the number of addresses listed before it.
struct InvalidItem {
  std::uint64_t position = 0;
  std::string origin;  // "FILE:LINE" (shown escaped); empty on the command line
  std::string item;    // as given, shown escaped and cut short when long
  std::string reason;

  bool operator==(const InvalidItem&) const = default;
};

struct CliOptions {
  bool help = false;
  bool version = false;
  bool sequential = false;            // the window's run instead of a sweep
  double timeoutMs = 1000;            // read like the window's time-out field
  // Probes per address (--count); 0 with --loop: until stopped. Statistics
  // per address are shown when either option is given.
  std::uint32_t count = 1;
  bool statistics = false;
  std::uint32_t periodMs = kDefaultPeriodMs;
  bool aliveOnly = false;        // --alive
  bool unreachableOnly = false;  // --unreachable
  std::uint32_t rate = kDefaultRate;  // 0: as fast as the system takes them
  int retries = 0;
  SocketKind socket = SocketKind::Auto;
  // Probe options of a sweep: the source address (IPv4 or IPv6: the items
  // must all be of its family), the interface to send from, TTL (IPv6's hop
  // limit), type of service (IPv6's traffic class).
  std::string source;
  std::string interfaceName;
  int ttl = 128;
  int tos = 0;
  int size = 44;  // echo data bytes: the window's request, 52 bytes of ICMP
  bool verbose = false;  // name the socket kind on standard error
  OutputFormat format = OutputFormat::Text;
  bool summary = false;  // counts, round trips and time on standard error
  bool quiet = false;    // -q: no probe records, only the statistics
  double intervalSeconds = 0;  // -Q: statistics every so often (0: none)
  TimestampForm timestamps = TimestampForm::None;  // -D: the time before text lines
  // Names of items: the first address the resolver gives, or (-4, -6) the
  // first of one family.
  FamilyChoice family = FamilyChoice::Any;
  // IPv6 items are listed, not refused (kPingIpv6; tests of the list set it
  // off).
  bool pingIpv6 = kPingIpv6;
  SegmentList addresses;
  // The items that were names, in list order.
  std::vector<NamedItem> names;
  // The invalid items in list order (the first kMaxInvalidItems), and the
  // count of all of them.
  std::vector<InvalidItem> invalid;
  std::uint64_t invalidCount = 0;
  // --shard: the part of the list this call pings.
  Shard shard;
  // --threads: sender threads of a sweep; 0: as many as the processors the
  // process may use where that pays (SweepThreads).
  unsigned threads = 0;
  // --merge: the outputs of a list's shards to merge into list order
  // (no list then).
  std::vector<std::string> mergeFiles;
};

// Whether records of this probe and the address's statistics are shown
// under --alive / --unreachable: alive means echoed (a probe) or echoed at
// least once (an address).
inline bool Shown(const CliOptions& options, bool alive) {
  return alive ? !options.unreachableOnly : !options.aliveOnly;
}

// A sweep's sender threads: --threads as given for a single round; by
// default one per usable processor for a single round of at least
// kThreadedListSize addresses at --rate 0 or at least kThreadedRate a
// second, one otherwise (a short or paced run would pay the threads'
// start-up and gain nothing).
inline constexpr std::uint64_t kThreadedListSize = 65536;
inline constexpr std::uint32_t kThreadedRate = 100'000;
unsigned SweepThreads(const CliOptions& options, unsigned usableProcessors);

// A whole decimal number: digits only (at most 19), no sign, no spaces.
std::optional<std::uint64_t> WholeNumber(std::string_view text);

// The name given for the address at index of the list (any round), or
// nullptr when that address was not given as a name.
const std::string* NameAt(const CliOptions& options, std::uint64_t index);

// Bad usage: unknown option, missing or malformed value, an unreadable or
// binary item file, no items at all, too many addresses.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv (without argv[0]); then reads the items, the command line's
// and those of the files, in the order given, and adds each to
// options.addresses: ADDRESS[+N] with the window's add command (the run
// option on when "+N" is given, with N 0..255 as the count), a CIDR block
// or a range as a run of addresses; an item that cannot be used goes to
// options.invalid. "-f -" reads stdinFd, as does a call without items when
// stdinFd is not a terminal. Nothing is read when --help or --version is
// given. Throws UsageError.
void ParseCommandLine(const std::vector<std::string>& args, int stdinFd,
                      CliOptions& options);

// "FILE:LINE: ITEM: REASON" (no "FILE:LINE: " for the command line's).
std::string InvalidItemText(const InvalidItem& item);

// --help's text, in the user's language.
const char* CliUsage();
// "batchping-cli <version>" and a line end.
extern const char* const kCliVersion;

}  // namespace batchping
