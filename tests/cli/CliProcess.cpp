/*
 * Prepares the arguments, locale and input of a batchping-cli child process, and cuts text into
 * lines; RunCli starts one and waits for its result.
 */
#include "tests/cli/CliProcess.h"

namespace {

// English texts and messages unless the test asks for a language: the
// caller's locale does not decide what the tests read.
CliPlace InLanguage(const CliPlace& place) {
  CliPlace english = place;
  // At the front, so that an LC_ALL from the test's own place comes later and wins.
  english.environment.insert(english.environment.begin(), "LC_ALL=C");
  return english;
}

std::vector<std::string> CliArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{BP_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& input,
                       const CliPlace& place, bool keepInputOpen)
    : ChildProcess(CliArgv(args), InLanguage(place)) {
  if (!input.empty()) Write(input);
  // Only after the write: the cli then reads the input up to its end.
  if (!keepInputOpen) CloseInput();
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& input,
                 const CliPlace& place) {
  CliProcess process(args, input, place);
  return process.Finish();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines count: "a\n\nb" gives "a" and "", without the unended "b".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}
