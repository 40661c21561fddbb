// The batch run: pings every entry of the address list once, in order, with
// the time-out the user set, and honours the stop command.
#pragma once

#include <atomic>
#include <string>

#include "platform/Controls.h"

class TIdIcmpClient;

// The commands that are disabled while a run is under way, in the order the
// run disables and enables them.
enum class LockedCommand { Button2, Button1, N1, N2, N3, N4 };

// What the run reads and drives of the window.
class IRunWindow {
 public:
  virtual ~IRunWindow() = default;
  virtual void SetCommandEnabled(LockedCommand command, bool enabled) = 0;
  virtual double TimeoutValue() = 0;  // the time-out field's Value, ms
  virtual IListControl& AddressList() = 0;
  // Handles every pending window message (clicks, keys, the stop command)
  // before returning.
  virtual void ProcessMessages() = 0;
};

// What the run needs of the echo client; TIdIcmpPinger forwards to the real
// one. PingHost raises the client's OnReply once, or throws.
class IEchoPinger {
 public:
  virtual ~IEchoPinger() = default;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetReceiveTimeout(int ms) = 0;
  virtual void PingHost() = 0;
};

class TIdIcmpPinger : public IEchoPinger {
 public:
  explicit TIdIcmpPinger(TIdIcmpClient& client) : client_(client) {}
  void SetHost(const std::string& host) override;
  void SetReceiveTimeout(int ms) override;
  void PingHost() override;

 private:
  TIdIcmpClient& client_;
};

// The time-out field's value as the client's 32-bit time-out: truncated
// toward zero, clamped to the 32-bit range (NaN gives 0).
int TimeoutFromValue(double value);

class TBatchRun {
 public:
  TBatchRun(IRunWindow& window, IEchoPinger& pinger) : window_(window), pinger_(pinger) {}

  // One whole run; returns when it has ended. An exception from a ping ends
  // the run: the commands are enabled again and the exception passes on.
  void Button2Click();
  // The stop command: the run ends after the ping that follows the next
  // processing of messages, or after the ping under way when set from
  // outside the message loop (a signal handler). Safe from a signal handler.
  void Button3Click() { StopRequested.store(true); }

  bool Running() const { return running_; }

  std::atomic<bool> StopRequested{false};

 private:
  void SetCommandsEnabled(bool enabled);

  IRunWindow& window_;
  IEchoPinger& pinger_;
  bool running_ = false;
};
