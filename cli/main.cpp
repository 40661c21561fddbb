// batchping-cli: the headless front end. Builds the address list from the
// command line (ADDRESS[+N] with the window's add command, CIDR blocks and
// ranges as runs of addresses; an item that cannot be used is named and
// the others pinged), pings it with a sweep or, with
// --sequential, with the window's batch run, and prints the window's result
// lines (or JSON Lines or CSV) on standard output.
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/Catalogue.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/InvalidItems.h"
#include "cli/Messages.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/ResultStream.h"
#include "cli/RunStatus.h"
#include "cli/ShardMerge.h"
#include "cli/StopSignals.h"
#include "platform/SocketKind.h"

namespace batchping {

namespace {

// A run whose items left nothing to ping: each invalid item's record (in
// JSON Lines and CSV, after the header) and no socket opened.
int ReportNothingToPing(const CliOptions& options) {
  try {
    LineBuffer out(kStandardOutput);
    ResultStream header(options, out);
    InvalidRecords(options, out).Rest();
    out.Flush();
  } catch (const OutputError& e) {
    return OutputFailed(e.error);
  }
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
    WriteAll(kStandardError, std::string("batchping-cli: ") + e.what() + "\n" +
                                 Tr("Try 'batchping-cli --help'.") + "\n");
    return kBadUsage;
  }
  SetReadingItems(false);
  if (options.help || options.version) {
    const int error = WriteAll(kStandardOutput, options.help ? CliUsage() : kCliVersion);
    return error == 0 ? kAllEchoed : OutputFailed(error);
  }
  if (!options.mergeFiles.empty()) return RunMerge(options.mergeFiles);
  // Every item that could not be used is named before anything is sent.
  if (options.invalidCount > 0) WriteAll(kStandardError, InvalidItemMessages(options));
  if (NothingToPing(options)) return ReportNothingToPing(options);
  const std::optional<SocketKind> socket = ChooseSocket(options);
  if (!socket) return kRunFailed;
  const int status = options.sequential ? RunSequential(options, *socket)
                                        : RunSweep(options, *socket);
  return options.invalidCount > 0 && status < kInvalidItem ? kInvalidItem : status;
}
