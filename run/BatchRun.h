// The batch run: pings every entry of the address list once, in order, with
// the time-out the user set, and honours the stop command.
#pragma once

#include <atomic>
#include <string>

#include "addresses/ListControl.h"

namespace batchping {

class TIdIcmpClient;

// What the run asks of whatever shows it: to show that a run is under way
// (the window locks the commands that would change the lists or start
// another run), the time-out the user set, the address list, and to pass on
// the input that is pending before each address.
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void ShowRunning(bool running) = 0;
  virtual double TimeoutValue() = 0;  // milliseconds, as the user's field holds it
  virtual ListControl& AddressList() = 0;
  // Handles the pending input (clicks, keys, the stop command) before the
  // next address; false ends the run before that address is pinged.
  virtual bool PassPendingInput() = 0;
  // Shows that the entry at index is about to be pinged (it is selected),
  // before the ping waits: the window paints its lists here.
  virtual void ShowPinging(int /*index*/) {}
};

// What the run needs of the echo client; ClientPinger forwards to the real
// one. PingHost raises the client's OnReply once, or throws.
class Pinger {
 public:
  virtual ~Pinger() = default;
  virtual void SetHost(const std::string& host) = 0;
  virtual void SetReceiveTimeout(int ms) = 0;
  virtual void PingHost() = 0;
};

class ClientPinger : public Pinger {
 public:
  explicit ClientPinger(TIdIcmpClient& client) : client_(client) {}
  void SetHost(const std::string& host) override;
  void SetReceiveTimeout(int ms) override;
  void PingHost() override;

 private:
  TIdIcmpClient& client_;
};

// The time-out field's value as the client's 32-bit time-out: truncated
// toward zero, clamped to the 32-bit range (NaN gives 0).
int TimeoutFromValue(double value);

class BatchRun {
 public:
  BatchRun(RunView& view, Pinger& pinger) : view_(view), pinger_(pinger) {}

  // One whole run; returns when it has ended. An exception from a ping ends
  // the run: the view is shown idle again and the exception passes on.
  void Run();
  // The stop command: the run ends after the ping that follows the next
  // pass of pending input, or after the ping under way when asked from
  // outside that pass (a signal handler). Safe from a signal handler.
  void RequestStop() { stopRequested_.store(true); }

  bool Running() const { return running_; }
  bool StopRequested() const { return stopRequested_.load(); }

 private:
  RunView& view_;
  Pinger& pinger_;
  bool running_ = false;
  std::atomic<bool> stopRequested_{false};
};

}  // namespace batchping
