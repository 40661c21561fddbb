/*
 * Wraps a sweep's source and result callback so that addresses are counted as they are pulled and
 * outcomes are stored with their delay; the list overload parses its texts, builds the sweep and
 * hands both to the other.
 */
#include "tests/sweep/SweepHarness.h"

#include <chrono>

#include "tests/support/SweepSources.h"

namespace batchping {

std::string Text(const IpAddress& address) { return address.ToString(); }

SweepRecordings SweepFrom(const netns::Namespace& ns, Sweep& sweep,
                          const SweepSource& source, const DeliveryHook& onDelivery) {
  SweepRecordings out;
  netns::ScopedEnter inside(ns);
  const auto start = std::chrono::steady_clock::now();
  const auto sinceStart = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  out.returned = sweep.Run(
      [&](IpAddress& address) {
        const bool more = source(address);
        // Counts only addresses handed over, so the call that reports the end adds nothing.
        if (more) ++out.pulled;
        return more;
      },
      [&](const SweepResult& r) {
        out.deliveries.push_back({r, sinceStart()});
        // The hook gets the stored element itself; the next push_back may move it, so the
        // reference must not be kept.
        if (onDelivery) onDelivery(out.deliveries.back());
      });
  out.stats = sweep.Stats();
  return out;
}

SweepRecordings SweepFrom(const netns::Namespace& ns, const SweepOptions& options,
                          const std::vector<std::string>& addresses,
                          const DeliveryHook& onDelivery) {
  std::vector<IpAddress> list;
  for (const std::string& a : addresses) list.push_back(*IpAddress::Parse(a));
  // Constructed in the caller's namespace; only the overload called below enters ns.
  Sweep sweep(options);
  return SweepFrom(ns, sweep, AddressList(std::move(list)), onDelivery);
}

}  // namespace batchping
