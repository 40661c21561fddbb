// batchping-cli: the headless front end. Builds the address list from the
// command line (ADDRESS[+N] with the window's add command, CIDR blocks and
// ranges as runs of addresses), pings it with a sweep or, with
// --sequential, with the window's batch run, and prints the window's result
// lines (or JSON Lines or CSV) on standard output.
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/Messages.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/StopSignals.h"
#include "platform/SocketKind.h"

namespace batchping {

namespace {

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
  WriteAll(kStandardError, text);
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
    WriteAll(kStandardError,
             std::string("batchping-cli: pinging over ") +
                 (kind == SocketKind::Raw ? "a raw ICMP socket" : kDatagramKindText) +
                 "\n");
    return kind;
  } catch (const std::exception& e) {
    WriteAll(kStandardError, FailureText(e));
    return std::nullopt;
  }
}

}  // namespace

}  // namespace batchping

int main(int argc, char** argv) {
  using namespace batchping;
  PrepareStandardStreams();
  InstallStopHandlers();
  // The version alone is answered without building the option parser.
  if (argc == 2 &&
      (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    const int error = WriteAll(kStandardOutput, kCliVersion);
    return error == 0 ? kAllEchoed : OutputFailed(error);
  }

  CliOptions options;
  SetReadingItems(true);
  try {
    ParseCommandLine(CommandLineArguments(argc, argv), kStandardInput, options);
  } catch (const UsageError& e) {
    SetReadingItems(false);
    WriteAll(kStandardError, std::string("batchping-cli: ") + e.what() + "\n" + kTryHelp);
    return kBadUsage;
  }
  SetReadingItems(false);
  if (options.help || options.version) {
    const int error = WriteAll(kStandardOutput, options.help ? kCliUsage : kCliVersion);
    return error == 0 ? kAllEchoed : OutputFailed(error);
  }
  if (options.invalidCount > 0) return ReportInvalidItems(options);
  const std::optional<SocketKind> socket = ChooseSocket(options);
  if (!socket) return kPingFailed;
  return options.sequential ? RunSequential(options, *socket)
                            : RunSweep(options, *socket);
}
