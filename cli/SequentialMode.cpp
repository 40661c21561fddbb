#include <algorithm>
#include <exception>
#include <string>

#include "cli/InvalidItems.h"
#include "cli/Messages.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/ResultStream.h"
#include "cli/RunStatus.h"
#include "cli/StopSignals.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"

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

int RunSequential(CliOptions& options, SocketKind socket) {
  CliView view(options.timeoutMs, options.addresses);
  TIdIcmpClient client;
  client.SetSocketPreference(socket);
  ClientPinger pinger(client);
  BatchRun run(view, pinger);
  // Each address waits at most its time-out: the run's length at worst.
  const auto total = static_cast<std::uint64_t>(options.addresses.Count());
  ProgressPlan plan;
  plan.probes = total;
  const int timeoutMs = TimeoutFromValue(options.timeoutMs);
  if (timeoutMs > 0) plan.probesPerSecond = 1000.0 / timeoutMs;
  RunStatus status(total, plan, options.summary);
  // Flushed after each record: each is out when its ping ends.
  LineBuffer out(kStandardOutput);
  ResultStream results(options, out);
  InvalidRecords invalid(options, out);
  std::uint64_t reported = 0;  // addresses with a result
  bool allEchoed = true;
  int outputError = 0;
  // The pings follow one another: each leaves when the one before is
  // reported.
  std::int64_t sentUs = WallClockUs();
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& reply) {
    if (reply.Outcome != roEcho) allEchoed = false;
    ListedOutcome result(client.Host(), client.LastOutcome());
    if (const std::string* name = NameAt(options, status.Done())) result.item = *name;
    result.sentUs = sentUs;
    result.position = reported;
    status.Count(result.outcome);
    if (outputError == 0) {
      try {
        invalid.Before(reported++);
        if (Shown(options, reply.Outcome == roEcho)) results.Add(result);
        out.Flush();
      } catch (const OutputError& e) {
        outputError = e.error;
      }
    }
    sentUs = WallClockUs();
    // Results nobody can read are not worth more pings.
    if (outputError != 0) run.RequestStop();
    status.Tick(status.Done(), StopSignalNumber() != 0);
  });

  try {
    StopTarget target(run);
    run.Run();
    if (outputError == 0) {
      invalid.Rest();
      out.Flush();  // a CSV header even without rows
    }
  } catch (const OutputError& e) {
    outputError = e.error;
  } catch (const std::exception& e) {
    // The run ends at the failed ping: its address, how far the run got.
    const std::uint64_t reached = status.Done() + 1;
    const std::string address = reached <= total ? client.Host() : std::string();
    const std::string message = FailureText(e, address);
    status.Message(message);
    std::string why = message.substr(0, message.find('\n'));
    const std::string named = "batchping-cli: " + address + ": ";
    why = why.substr(why.starts_with(named) ? named.size()
                                            : std::string("batchping-cli: ").size());
    status.Finish(RunEnd::Complete, total - std::min(reached, total),
                  (address.empty() ? std::string("the start")
                                   : address + " (" + std::to_string(reached) + " of " +
                                         std::to_string(total) + ")") +
                      ": " + why);
    return kRunFailed;
  }
  const bool interrupted = StopSignalNumber() != 0;
  status.Finish(interrupted ? RunEnd::Interrupted : RunEnd::Complete,
                interrupted ? total - std::min(status.Done(), total) : 0);
  if (outputError != 0) return OutputFailed(outputError);
  if (StopSignalNumber() != 0) return 128 + StopSignalNumber();
  return allEchoed ? kAllEchoed : kSomeNotEchoed;
}

}  // namespace batchping
