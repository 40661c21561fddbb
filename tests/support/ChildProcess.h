// A program started as a child process for a test or a benchmark: inside a
// named network namespace or a fresh one, as the user "nobody", under a
// memory limit; its standard streams on pipes, files or closed. The one
// launcher of the test suites. Ended by its pid and reaped on destruction.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HangGuard.h"
#include "tests/support/NobodyFolder.h"

// For ChildPlace::stdinFile / stdoutFile: the stream is closed.
inline const std::string kClosed = "<closed>";

struct ChildPlace {
  std::string netns;        // join /run/netns/<netns> when not empty
  bool freshNetns = false;  // a new namespace holding only loopback (up)
  // Run as the user "nobody" (uid and gid 65534, no supplementary groups),
  // in "/", from a copy of the program in a NobodyFolder that lives as long
  // as the ChildProcess (RunInChild: as nobody, nothing copied).
  bool unprivileged = false;
  std::string stdinFile;          // this file (read) or kClosed instead of the pipe
  std::string stdoutFile;         // this file (written) or kClosed instead of the pipe
  bool inheritStderr = false;     // the parent's standard error instead of the pipe
  std::uint64_t memoryLimit = 0;  // RLIMIT_AS in bytes when not 0
  // "NAME=VALUE" set in the child's environment, in order (a later one
  // wins); "NAME=" leaves the variable empty, which locale lookups ignore.
  std::vector<std::string> environment;
};

struct ChildResult {
  int exitCode = -1;  // 128 + signal when a signal ended it
  std::string out;
  std::string err;
  long long elapsedMs = 0;
};

class ChildProcess {
 public:
  // argv[0] is the program's path (no PATH search, no shell).
  ChildProcess(const std::vector<std::string>& argv, const ChildPlace& place = {});
  virtual ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Writes to standard input; the text must fit the pipe.
  void Write(const std::string& text);
  // Waits until the child has read everything written to its standard
  // input so far, for at most timeoutMs; false when it did not.
  bool WaitInputTaken(int timeoutMs = kHangGuardMs) const;
  void CloseInput();
  // Writes block again and again to standard input until the child closes
  // it, maxBytes are written or timeoutMs have passed.
  struct Fed {
    std::uint64_t bytes = 0;
    bool closed = false;  // the child closed its standard input
  };
  Fed Feed(const std::string& block, std::uint64_t maxBytes, int timeoutMs);

  // The next line of standard output without its newline; nullopt when the
  // output ended or no whole line came within timeoutMs.
  std::optional<std::string> ReadLine(int timeoutMs);
  // True once the child holds a socket, polled for at most timeoutMs.
  bool WaitForSocket(int timeoutMs = kHangGuardMs) const;
  // True once the child has read at least `bytes` bytes from any file
  // (rchar of /proc/PID/io), polled for at most timeoutMs.
  bool WaitForBytesRead(std::uint64_t bytes, int timeoutMs = kHangGuardMs) const;

  // Closes standard input, collects both outputs until the child ends, and
  // kills it (by pid) when it still runs after timeoutMs.
  ChildResult Finish(int timeoutMs = kHangGuardMs);
  // Waits up to timeoutMs for the child to end: its exit code, 128 + the
  // signal number when a signal ended it, nullopt while it still runs.
  std::optional<int> Wait(int timeoutMs);
  // Ends the child by its pid (SIGTERM, then SIGKILL) if it still runs.
  void Stop();

 private:
  std::unique_ptr<NobodyFolder> folder_;  // the program's copy, for nobody
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  long long startMs_ = 0;
  std::string pending_;  // read from standard output, not yet a whole line
  std::optional<int> status_;
};

// Waits until process pid has taken signo in (it is no longer pending), for
// at most timeoutMs; false when it did not. A second signal sent after that
// is a signal of its own, never merged with the first.
bool WaitSignalTaken(pid_t pid, int signo, int timeoutMs = kHangGuardMs);

// Runs body in a forked child placed as place says (namespace, user; the
// stream and memory settings do not apply) and returns its exit code: what
// body returned, 126 when it threw, 121 / 122 when the namespace or the user
// could not be taken, 128 + the signal when it was killed (after timeoutMs
// it is, by its pid). body must not use the test framework's assertions.
int RunInChild(const ChildPlace& place, const std::function<int()>& body,
               int timeoutMs = kHangGuardMs);
