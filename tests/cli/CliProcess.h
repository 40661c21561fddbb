// Runs batchping-cli as a child process with its three standard streams on
// pipes, optionally inside a named network namespace, a fresh empty one, or
// without the right to open raw sockets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CliPlace {
  std::string netns;          // join /run/netns/<netns> when not empty
  bool freshNetns = false;    // a new namespace holding only loopback (up)
  bool unprivileged = false;  // run as the user "nobody" (uid 65534)
};

struct CliResult {
  int exitCode = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
  long long elapsedMs = 0;
};

class CliProcess {
 public:
  // The input is written at once; standard input stays open until Finish
  // when keepInputOpen is set.
  CliProcess(const std::vector<std::string>& args, const std::string& input = "",
             const CliPlace& place = {}, bool keepInputOpen = false);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // True once the child holds a socket (its first ping is under way),
  // polled for at most timeoutMs.
  bool WaitForSocket(int timeoutMs) const;
  // Collects both outputs until the child ends; kills it (by pid) when it
  // is still running after timeoutMs.
  CliResult Finish(int timeoutMs = 20000);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  long long startMs_ = 0;
};

// Starts the cli and collects its result.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = "",
                 const CliPlace& place = {});
