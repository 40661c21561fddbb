#include "run/BatchRun.h"

#include <cmath>
#include <limits>

#include "echo/IcmpClient.h"

void TIdIcmpPinger::SetHost(const std::string& host) { client_.SetHost(host); }
void TIdIcmpPinger::SetReceiveTimeout(int ms) { client_.SetReceiveTimeout(ms); }
void TIdIcmpPinger::PingHost() { client_.PingHost("", 0); }

int TimeoutFromValue(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (whole <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(whole);
}

void TBatchRun::SetCommandsEnabled(bool enabled) {
  for (LockedCommand c :
       {LockedCommand::Button2, LockedCommand::Button1, LockedCommand::N1,
        LockedCommand::N2, LockedCommand::N3, LockedCommand::N4}) {
    window_.SetCommandEnabled(c, enabled);
  }
}

void TBatchRun::Button2Click() {
  SetCommandsEnabled(false);
  running_ = true;
  try {
    StopRequested.store(false);
    pinger_.SetReceiveTimeout(TimeoutFromValue(window_.TimeoutValue()));
    IListControl& addresses = window_.AddressList();
    const int count = addresses.Count();
    for (int i = 0; i < count; ++i) {
      window_.ProcessMessages();
      if (i >= addresses.Count()) break;  // the list is locked; never read past it
      pinger_.SetHost(addresses.At(i));
      addresses.SetSelectedIndex(i);
      pinger_.PingHost();
      if (StopRequested.load()) break;
    }
  } catch (...) {
    running_ = false;
    SetCommandsEnabled(true);
    throw;
  }
  running_ = false;
  SetCommandsEnabled(true);
}
