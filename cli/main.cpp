// batchping-cli: the headless front end. Builds the address list from the
// command line with the window's add command, runs the window's batch run
// over it and prints the window's result lines on standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ItemReader.h"
#include "echo/IcmpClient.h"
#include "run/BatchRun.h"
#include "run/ErrorDisplay.h"
#include "run/ResultLine.h"

namespace batchping {
namespace {

enum ExitCode {
  kAllEchoed = 0,
  kSomeNotEchoed = 1,
  kBadUsage = 2,
  kInvalidItem = 3,
  kPingFailed = 4,
  kOutputFailed = 5,
};

std::atomic<BatchRun*> gRun{nullptr};
static_assert(std::atomic<BatchRun*>::is_always_lock_free);
volatile sig_atomic_t gSignal = 0;
// Set while the items are read: nothing has been sent or written yet, so a
// stop signal ends the program there and then.
volatile sig_atomic_t gReadingItems = 0;

// The stop command. Only async-signal-safe work: _exit, a lock-free atomic
// store and a sig_atomic_t.
extern "C" void OnStopSignal(int signo) {
  if (gReadingItems != 0) ::_exit(128 + signo);
  gSignal = signo;
  if (BatchRun* run = gRun.load()) run->RequestStop();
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

// A closed standard stream would be handed out again by the next open: the
// raw socket could become standard output. Each closed one gets /dev/null,
// standard input write-only and standard output read-only, so reading items
// from the one and writing results to the other fail (EBADF) instead of
// passing for an empty input or written lines.
void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 1 ? O_RDONLY : O_WRONLY);
    if (opened > 2) ::close(opened);  // cannot happen: fd is the lowest free one
  }
}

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
  bool PassPendingInput() override { return gSignal == 0; }

 private:
  double timeoutMs_;
  ListControl& addresses_;
};

int SignalExitCode() { return 128 + gSignal; }

// Writes the whole text unbuffered, so each result line is out when its
// ping ends; a write cut short by a stop signal goes on, and an output set
// non-blocking by someone else is waited for. Returns 0 or the errno of
// the failed write. A closed pipe ends the program by SIGPIPE as usual
// (EPIPE only comes back when SIGPIPE was ignored by whoever started us).
int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, -1);
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int OutputFailed(int error) {
  const std::string text = std::string("batchping-cli: cannot write the results: ") +
                           std::strerror(error) + "\n";
  WriteAll(STDERR_FILENO, text);
  return kOutputFailed;
}

}  // namespace
}  // namespace batchping

int main(int argc, char** argv) {
  using namespace batchping;
  OpenClosedStandardStreams();
  InstallStopHandlers();

  CliOptions options;
  gReadingItems = 1;
  try {
    ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO,
                     options);
  } catch (const UsageError& e) {
    gReadingItems = 0;
    std::cerr << "batchping-cli: " << e.what() << "\n" << kCliUsage;
    return kBadUsage;
  }
  gReadingItems = 0;
  if (options.help) {
    const int error = WriteAll(STDOUT_FILENO, kCliUsage);
    return error == 0 ? 0 : OutputFailed(error);
  }

  if (options.invalidCount > 0) {
    for (const std::string& message : options.invalid)
      std::cerr << "batchping-cli: " << message << "\n";
    if (options.invalidCount > options.invalid.size()) {
      std::cerr << "batchping-cli: ... and "
                << options.invalidCount - options.invalid.size()
                << " more invalid items\n";
    }
    return kInvalidItem;
  }

  CliView view(options.timeoutMs, options.addresses);
  TIdIcmpClient client;
  ClientPinger pinger(client);
  BatchRun run(view, pinger);
  bool allEchoed = true;
  int outputError = 0;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& reply) {
    if (reply.Outcome != roEcho) allEchoed = false;
    const std::string line = FormatResultLine(reply, client.Host()) + "\n";
    if (outputError == 0) outputError = WriteAll(STDOUT_FILENO, line);
    // Lines nobody can read are not worth more pings.
    if (outputError != 0) run.RequestStop();
  });

  gRun = &run;
  try {
    run.Run();
  } catch (const std::exception& e) {
    gRun = nullptr;
    const std::string text = ErrorDisplayText(e.what()) + "\n";
    WriteAll(STDERR_FILENO, text);
    return kPingFailed;
  }
  gRun = nullptr;
  if (outputError != 0) return OutputFailed(outputError);
  if (gSignal != 0) return SignalExitCode();
  return allEchoed ? kAllEchoed : kSomeNotEchoed;
}
