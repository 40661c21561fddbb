#include "tests/cli/CliProcess.h"

namespace {

std::vector<std::string> CliArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BP_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& input,
                       const CliPlace& place, bool keepInputOpen)
    : ChildProcess(CliArgv(args), place) {
  if (!input.empty()) Write(input);
  if (!keepInputOpen) CloseInput();
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& input,
                 const CliPlace& place) {
  CliProcess process(args, input, place);
  return process.Finish();
}
