// Runs a sweep inside a namespace and keeps every outcome with the time it
// was delivered, for the end-to-end sweep tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep/Sweep.h"
#include "tests/support/Netns.h"

namespace batchping {

struct Delivery {
  SweepResult result;
  long long atMs = 0;  // since the sweep started
};

struct SweepRecordings {
  std::vector<Delivery> deliveries;
  SweepStats stats;
  std::uint64_t returned = 0;  // what Run returned
  std::uint64_t pulled = 0;    // addresses taken from the source
};

// Each outcome as it is delivered, on the sweep's thread (which waits for it).
using DeliveryHook = std::function<void(const Delivery&)>;

// Sweeps addresses (IPv4 or IPv6 texts) from inside ns.
SweepRecordings SweepFrom(const netns::Namespace& ns, const SweepOptions& options,
                          const std::vector<std::string>& addresses,
                          const DeliveryHook& onDelivery = {});
// The same with any source (counted as it is pulled) and an existing sweep.
SweepRecordings SweepFrom(const netns::Namespace& ns, Sweep& sweep,
                          const SweepSource& source, const DeliveryHook& onDelivery = {});

std::string Text(const IpAddress& address);

}  // namespace batchping
