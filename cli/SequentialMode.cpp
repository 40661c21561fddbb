#include <unistd.h>

#include <exception>
#include <string>

#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/StopSignals.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "run/ResultLine.h"

namespace batchping {

namespace {

// The run as the headless front end shows it: nothing on screen; the
// pending input is a stop signal.
class CliView : public RunView {
 public:
  CliView(double timeoutMs, ListControl& addresses)
      : timeoutMs_(timeoutMs), addresses_(addresses) {}
  void ShowRunning(bool) override {}
  double TimeoutValue() override { return timeoutMs_; }
  ListControl& AddressList() override { return addresses_; }
  // The run clears its stop flag when it starts, so a signal that came
  // before (or between pings) is taken in here: no further address.
  bool PassPendingInput() override { return StopSignalNumber() == 0; }

 private:
  double timeoutMs_;
  ListControl& addresses_;
};

}  // namespace

int RunSequential(CliOptions& options) {
  CliView view(options.timeoutMs, options.addresses);
  TIdIcmpClient client;
  ClientPinger pinger(client);
  BatchRun run(view, pinger);
  bool allEchoed = true;
  int outputError = 0;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& reply) {
    if (reply.Outcome != roEcho) allEchoed = false;
    // Unbuffered: each line is out when its ping ends.
    const std::string line = FormatResultLine(reply, client.Host()) + "\n";
    if (outputError == 0) outputError = WriteAll(STDOUT_FILENO, line);
    // Lines nobody can read are not worth more pings.
    if (outputError != 0) run.RequestStop();
  });

  try {
    StopTarget target(run);
    run.Run();
  } catch (const std::exception& e) {
    WriteAll(STDERR_FILENO, ErrorDisplayText(e.what()) + "\n");
    return kPingFailed;
  }
  if (outputError != 0) return OutputFailed(outputError);
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  return allEchoed ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
