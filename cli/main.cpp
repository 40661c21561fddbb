// batchping-cli: the headless front end. Builds the address list from the
// command line with the window's add command, runs the window's batch run
// over it and prints the window's result lines on standard output.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "echo/IcmpClient.h"
#include "platform/ErrorDisplay.h"
#include "run/BatchRun.h"
#include "run/ResultLine.h"

namespace {

enum ExitCode {
  kAllEchoed = 0,
  kSomeNotEchoed = 1,
  kBadUsage = 2,
  kInvalidItem = 3,
  kPingFailed = 4,
};

std::atomic<TBatchRun*> gRun{nullptr};
static_assert(std::atomic<TBatchRun*>::is_always_lock_free);
volatile sig_atomic_t gSignal = 0;

// The stop command. Only async-signal-safe work: a lock-free atomic store
// and a sig_atomic_t.
extern "C" void OnStopSignal(int signo) {
  gSignal = signo;
  if (TBatchRun* run = gRun.load()) run->Button3Click();
}

// No SA_RESTART: a blocked wait returns EINTR and the socket layer waits on
// for the time still allowed, so the ping under way completes. A second
// signal of the same kind ends the program the default way (SA_RESETHAND).
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Thrown from the message pass when a stop signal came before the next
// address: the run ends without pinging it.
struct StopBeforeNextAddress {};

class CliWindow : public IRunWindow {
 public:
  CliWindow(double timeoutMs, std::vector<std::string> addresses)
      : timeoutMs_(timeoutMs) {
    addresses_.entries = std::move(addresses);
  }
  void SetCommandEnabled(LockedCommand, bool) override {}
  double TimeoutValue() override { return timeoutMs_; }
  IListControl& AddressList() override { return addresses_; }
  // The run clears its stop flag when it starts, so a signal that came
  // before (or between pings) is taken in here.
  void ProcessMessages() override {
    if (gSignal != 0) throw StopBeforeNextAddress{};
  }

 private:
  double timeoutMs_;
  TMemoryList addresses_;
};

int SignalExitCode() { return 128 + gSignal; }

// Writes the whole text unbuffered, so each result line is out when its
// ping ends; a write cut short by a stop signal goes on.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // output gone: nothing more can be shown
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallStopHandlers();

  CliOptions options;
  try {
    options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cin);
  } catch (const CliUsageError& e) {
    if (gSignal != 0) return SignalExitCode();  // a read cut short by the signal
    std::cerr << "batchping-cli: " << e.message << "\n" << kCliUsage;
    return kBadUsage;
  }
  if (gSignal != 0) return SignalExitCode();  // stopped while items were read
  if (options.help) {
    std::cout << kCliUsage;
    return 0;
  }

  std::vector<std::string> addresses;
  const std::vector<std::string> invalid = BuildAddressList(options.items, addresses);
  if (!invalid.empty()) {
    for (const std::string& message : invalid)
      std::cerr << "batchping-cli: " << message << "\n";
    return kInvalidItem;
  }

  CliWindow window(options.timeoutMs, std::move(addresses));
  TIdIcmpClient client;
  TIdIcmpPinger pinger(client);
  TBatchRun run(window, pinger);
  bool allEchoed = true;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& reply) {
    if (reply.Outcome != roEcho) allEchoed = false;
    const std::string line = ResultLine(reply, client.Host()) + "\n";
    WriteAll(STDOUT_FILENO, line);
  });

  gRun = &run;
  try {
    run.Button2Click();
  } catch (const StopBeforeNextAddress&) {
  } catch (const std::exception& e) {
    gRun = nullptr;
    const std::string text = ErrorDisplayText(e.what()) + "\n";
    WriteAll(STDERR_FILENO, text);
    return kPingFailed;
  }
  gRun = nullptr;
  if (gSignal != 0) return SignalExitCode();
  return allEchoed ? kAllEchoed : kSomeNotEchoed;
}
