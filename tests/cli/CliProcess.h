// Runs batchping-cli as a child process with its three standard streams on
// pipes, optionally inside a named network namespace, a fresh empty one, or
// without the right to open raw sockets; standard input or output may be a
// file or closed instead, and its address space may be limited.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// For CliPlace::stdinFile / stdoutFile: the stream is closed.
inline const std::string kClosed = "<closed>";

struct CliPlace {
  std::string netns;              // join /run/netns/<netns> when not empty
  bool freshNetns = false;        // a new namespace holding only loopback (up)
  bool unprivileged = false;      // run as the user "nobody" (uid 65534)
  std::string stdinFile;          // this file (read) or kClosed instead of the pipe
  std::string stdoutFile;         // this file (written) or kClosed instead of the pipe
  std::uint64_t memoryLimit = 0;  // RLIMIT_AS in bytes when not 0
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
  // Writes to standard input (kept open); the text must fit the pipe.
  void Write(const std::string& text);
  // Writes block again and again to standard input (kept open) until the
  // child closes it, maxBytes are written or timeoutMs have passed.
  struct Fed {
    std::uint64_t bytes = 0;
    bool closed = false;  // the child closed its standard input
  };
  Fed Feed(const std::string& block, std::uint64_t maxBytes, int timeoutMs);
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
