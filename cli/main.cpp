// batchping-cli: the headless front end. Builds the address list from the
// command line (ADDRESS[+N] with the window's add command, CIDR blocks and
// ranges as runs of addresses), pings it with a sweep or, with
// --sequential, with the window's batch run, and prints the window's result
// lines (or JSON Lines or CSV) on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/StopSignals.h"
#include "platform/IcmpSocket.h"
#include "run/ErrorDisplay.h"

namespace batchping {

namespace {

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

int ReportInvalidItems(const CliOptions& options) {
  std::string text;
  for (const std::string& message : options.invalid) {
    text += "batchping-cli: " + message + "\n";
  }
  if (options.invalidCount > options.invalid.size()) {
    text += "batchping-cli: ... and " +
            std::to_string(options.invalidCount - options.invalid.size()) +
            " more invalid items\n";
  }
  WriteAll(STDERR_FILENO, text);
  return kInvalidItem;
}

// --verbose: the kind of socket the pings will go over, found by opening one
// before anything is sent; the run then asks for that kind. Without it the
// run opens what the option asks for itself. nullopt after a refusal,
// reported as a failed ping.
std::optional<SocketKind> ChooseSocket(const CliOptions& options) {
  if (!options.verbose) return options.socket;
  try {
    const SocketKind kind = ProbeIcmpSocket(options.socket);
    WriteAll(STDERR_FILENO,
             kind == SocketKind::Raw
                 ? "batchping-cli: pinging over a raw ICMP socket\n"
                 : "batchping-cli: pinging over an ICMP datagram socket\n");
    return kind;
  } catch (const std::exception& e) {
    WriteAll(STDERR_FILENO, ErrorDisplayText(e.what()) + "\n");
    return std::nullopt;
  }
}

}  // namespace

int OutputFailed(int error) {
  WriteAll(STDERR_FILENO, std::string("batchping-cli: cannot write the results: ") +
                              std::strerror(error) + "\n");
  return kOutputFailed;
}

}  // namespace batchping

int main(int argc, char** argv) {
  using namespace batchping;
  OpenClosedStandardStreams();
  InstallStopHandlers();

  CliOptions options;
  SetReadingItems(true);
  try {
    ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO,
                     options);
  } catch (const UsageError& e) {
    SetReadingItems(false);
    WriteAll(STDERR_FILENO, std::string("batchping-cli: ") + e.what() + "\n" + kCliUsage);
    return kBadUsage;
  }
  SetReadingItems(false);
  if (options.help || options.version) {
    const int error = WriteAll(STDOUT_FILENO, options.help ? kCliUsage : kCliVersion);
    return error == 0 ? kAllEchoed : OutputFailed(error);
  }
  if (options.invalidCount > 0) return ReportInvalidItems(options);
  const std::optional<SocketKind> socket = ChooseSocket(options);
  if (!socket) return kPingFailed;
  return options.sequential ? RunSequential(options, *socket)
                            : RunSweep(options, *socket);
}
