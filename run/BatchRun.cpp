/*
 * Walks the address list on the calling thread, pinging one entry at a time through Pinger while
 * RunView passes input and shows progress. TimeoutFromValue turns the view's number into the
 * client's time-out before the first ping.
 */
#include "run/BatchRun.h"

#include <cmath>
#include <limits>

#include "echo/IcmpClient.h"

namespace batchping {

void ClientPinger::SetHost(const std::string& host) { client_.SetHost(host); }
void ClientPinger::SetReceiveTimeout(int ms) { client_.SetReceiveTimeout(ms); }
void ClientPinger::PingHost() { client_.PingHost("", 0); }

int TimeoutFromValue(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  // Converting an out-of-range double to int is undefined, so both limits are tested before the
  // cast; 1999.9 becomes 1999.
  if (whole >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (whole <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(whole);
}

void BatchRun::Run() {
  view_.ShowRunning(true);
  running_ = true;
  try {
    // Drops a stop left from before this point, which would otherwise end the run after its first
    // ping.
    stopRequested_.store(false);
    pinger_.SetReceiveTimeout(TimeoutFromValue(view_.TimeoutValue()));
    ListControl& addresses = view_.AddressList();
    const int count = addresses.Count();
    for (int i = 0; i < count; ++i) {
      if (!view_.PassPendingInput()) break;
      if (i >= addresses.Count()) break;  // the list is locked; never read past it
      pinger_.SetHost(addresses.At(i));
      addresses.SetSelectedIndex(i);
      view_.ShowPinging(i);
      pinger_.PingHost();
      if (stopRequested_.load()) break;
    }
  } catch (...) {
    running_ = false;
    view_.ShowRunning(false);
    throw;
  }
  running_ = false;
  view_.ShowRunning(false);
}

}  // namespace batchping
