/*
 * Starts a program with fork and execv, sets up its namespace, user, memory limit and streams
 * between the two calls, and talks to it over pipes. ReadLine gathers output in pending_, and
 * Finish takes over what is left there before it drains both outputs and waits for the end. Wait
 * is the one member that reaps the child; it keeps the result in status_, because a process can be
 * reaped only once. RunInChild does the same kind of setup for a function instead of a program.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

// The steady clock does not jump when the system time is set, so deadlines computed from it hold.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// In the child, before exec: only async-signal-safe calls.
bool BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  // The flags read before are written back with IFF_UP added, so the interface's other flags stay
  // as they were.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// In the child: the user nobody with its group only, no supplementary
// groups (which ping_group_range would also admit) and no capabilities.
bool DropToNobody() {
  // The order matters: setgroups and setgid need the privilege that setuid gives away, so the user
  // changes last.
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// In the child: joins the namespace of nsfd (when >= 0) or a fresh one.
bool EnterNetns(int nsfd, bool fresh) {
  if (nsfd >= 0 && ::setns(nsfd, CLONE_NEWNET) != 0) return false;
  return !fresh || (::unshare(CLONE_NEWNET) == 0 && BringLoopbackUp());
}

int OpenNetns(const std::string& name) {
  if (name.empty()) return -1;
  // Runs in the parent before the fork, where a failure can still be thrown. The child only uses
  // the descriptor, and -1 for an empty name makes EnterNetns skip the join.
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open namespace " + name);
  return fd;
}

// In the child: fd becomes the pipe end, the file or nothing.
bool StandardStream(int fd, int pipeEnd, const std::string& file, int flags) {
  // The descriptor made by dup2 does not carry close-on-exec, so it survives execv while the
  // pipe's original ends close there.
  if (file.empty()) return ::dup2(pipeEnd, fd) == fd;
  if (file == kClosed) return ::close(fd) == 0;
  const int opened = ::open(file.c_str(), flags | O_CLOEXEC);
  // If fd was free, open may return that very number. Then dup2 would change nothing and execv
  // would close the stream, so the close-on-exec flag is cleared by hand.
  if (opened == fd) return ::fcntl(fd, F_SETFD, 0) == 0;
  return opened >= 0 && ::dup2(opened, fd) == fd;
}

// Works on the caller's variable: it becomes -1, so closing twice does no harm and the other
// methods can see that the stream is gone.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Arguments and environment strings are built before the fork, so the child finds them ready in
// its copy of the memory. A setup step that fails ends the child with a code of its own: 121
// namespace, 122 user or directory, 123 memory limit, 124 streams, 127 exec. The caller sees it as
// the exit code.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const ChildPlace& place) {
  std::vector<std::string> args = argv;
  if (place.unprivileged && !args.empty()) {
    // Being a member, the folder is released only after the destructor's body has stopped the
    // child.
    folder_ = std::make_unique<NobodyFolder>();
    args[0] = folder_->Copy(args[0]);
  }
  std::vector<char*> cargv;
  // These pointers lead into args, which must not change from here on. The null after them marks
  // the end for execv.
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> environment = place.environment;

  const int nsfd = OpenNetns(place.netns);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  startMs_ = NowMs();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The namespace comes before the change of user, because joining or creating one needs
    // privileges that nobody lacks.
    if (!EnterNetns(nsfd, place.freshNetns)) ::_exit(121);
    if (place.unprivileged && (!DropToNobody() || ::chdir("/") != 0)) ::_exit(122);
    if (place.memoryLimit != 0) {
      const rlimit limit{place.memoryLimit, place.memoryLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(123);
    }
    if (!StandardStream(0, in[0], place.stdinFile, O_RDONLY) ||
        !StandardStream(1, out[1], place.stdoutFile, O_WRONLY)) {
      ::_exit(124);
    }
    if (!place.inheritStderr) ::dup2(err[1], 2);
    // putenv keeps the pointer rather than a copy, so the strings must live until execv, which
    // passes the environment on.
    for (std::string& variable : environment) ::putenv(variable.data());
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  // The parent gives up the child's ends of the pipes. If it kept the write ends, reading the
  // outputs would never report their end.
  if (nsfd >= 0) ::close(nsfd);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("fork failed");
  }
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // Nothing would arrive on this pipe, and with err_ at -1 Finish does not wait for it.
  if (place.inheritStderr) CloseFd(err_);
}

ChildProcess::~ChildProcess() {
  Stop();
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

void ChildProcess::Write(const std::string& text) {
  const ssize_t written = ::write(in_, text.data(), text.size());
  (void)written;
}

void ChildProcess::CloseInput() { CloseFd(in_); }

bool ChildProcess::WaitInputTaken(int timeoutMs) const {
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int queued = 0;
    // On a pipe FIONREAD gives the bytes not yet read, so 0 means the child has taken everything,
    // not that it has acted on it.
    if (in_ < 0 || ::ioctl(in_, FIONREAD, &queued) != 0) return false;
    if (queued == 0) return true;
    if (NowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ChildProcess::Fed ChildProcess::Feed(const std::string& block, std::uint64_t maxBytes,
                                     int timeoutMs) {
  // A child that has gone away must end the feeding, not this process.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // Non-blocking writes keep a full pipe from holding the loop past its deadline; poll does the
  // waiting. The old flags and the old signal action are put back at the end.
  const int flags = ::fcntl(in_, F_GETFL);
  ::fcntl(in_, F_SETFL, flags | O_NONBLOCK);
  Fed fed;
  const long long deadline = NowMs() + timeoutMs;
  while (fed.bytes < maxBytes) {
    const long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd fd{in_, POLLOUT, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    // The last piece is cut to the limit: with a block of 4096 bytes and maxBytes 10000, full
    // writes are 4096, 4096 and 1808 bytes.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), maxBytes - fed.bytes));
    const ssize_t n = ::write(in_, block.data(), size);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) {
      // EPIPE is only seen here because SIGPIPE is ignored; otherwise the signal would end this
      // process.
      fed.closed = n < 0 && errno == EPIPE;
      break;
    }
    fed.bytes += static_cast<std::uint64_t>(n);
  }
  ::fcntl(in_, F_SETFL, flags);
  ::sigaction(SIGPIPE, &previous, nullptr);
  return fed;
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    // Lines already read come first. If one read brings "a\nb\nc", this call returns a, the next
    // returns b without reading, and c waits for its newline.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const long long left = deadline - NowMs();
    if (left <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      // With out_ at -1 the next round returns nullopt; an unfinished last line stays in pending_
      // for Finish.
      CloseFd(out_);
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::WaitForSocket(int timeoutMs) const {
  const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
  const long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      // Links to sockets in this directory read "socket:[inode]", so the prefix is enough.
      if (!ec && target.string().rfind("socket:", 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool ChildProcess::WaitForBytesRead(std::uint64_t bytes, int timeoutMs) const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/io";
  const long long deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    std::ifstream io(path);
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "rchar:" && value >= bytes) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

ChildResult ChildProcess::Finish(int timeoutMs) {
  // A program that reads its input to the end can only finish once this end is closed.
  CloseInput();
  ChildResult result;
  result.out = std::move(pending_);
  pending_.clear();
  const long long deadline = NowMs() + timeoutMs;
  bool killed = false;
  while (out_ >= 0 || err_ >= 0) {
    const long long left = deadline - NowMs();
    if (left <= 0 && !killed) {
      ::kill(pid_, SIGKILL);
      killed = true;
    }
    if (killed && left < -5000) break;  // outputs held open elsewhere
    // poll skips entries with a negative descriptor and sets their revents to 0, so a closed
    // output needs no special case. After the kill, left is negative, which poll would take as
    // waiting without limit, hence the fixed 1000 ms.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, killed ? 1000 : static_cast<int>(left));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        CloseFd(i == 0 ? out_ : err_);
      }
    }
  }
  // A child may close its outputs and still run, so it gets the time left plus 5 seconds: with
  // 3000 ms left, Wait is given 8000. The exit code is -1 if it has not been reaped by then.
  result.exitCode =
      Wait(killed ? 5000 : std::max<long long>(deadline - NowMs(), 0) + 5000)
          .value_or(-1);
  result.elapsedMs = NowMs() - startMs_;
  return result;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  const long long deadline = NowMs() + timeoutMs;
  // A timeout of 0 still checks once, which Stop uses. Once status_ is set, the loop is skipped
  // and the stored result returned.
  while (!status_ && pid_ > 0) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0 || NowMs() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return status_;
}

void ChildProcess::Stop() {
  if (pid_ <= 0 || status_) return;
  // Reaps a child that has already ended, so that no signal is sent to it.
  if (Wait(0)) return;
  ::kill(pid_, SIGTERM);
  if (Wait(1000)) return;
  ::kill(pid_, SIGKILL);
  Wait(5000);
}

bool WaitSignalTaken(pid_t pid, int signo, int timeoutMs) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000.
  const std::uint64_t bit = std::uint64_t{1} << (signo - 1);
  const long long deadline = NowMs() + timeoutMs;
  for (;;) {
    std::ifstream status(path);
    if (!status) return true;  // ended
    bool pending = false;
    for (std::string line; std::getline(status, line);) {
      // ShdPnd holds signals pending for the whole process, SigPnd those for the thread. Both
      // labels are seven characters long, and the hexadecimal mask follows.
      if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return true;
    if (NowMs() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int RunInChild(const ChildPlace& place, const std::function<int()>& body, int timeoutMs) {
  const int nsfd = OpenNetns(place.netns);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!EnterNetns(nsfd, place.freshNetns)) ::_exit(121);
    if (place.unprivileged && !DropToNobody()) ::_exit(122);
    int code = 125;
    // An exception must not leave this block, or the child would go on in the caller's code as a
    // second copy of the parent.
    try {
      code = body();
    } catch (...) {
      code = 126;
    }
    ::_exit(code);
  }
  if (nsfd >= 0) ::close(nsfd);
  if (pid < 0) throw std::runtime_error("fork failed");
  const long long deadline = NowMs() + timeoutMs;
  int status = 0;
  // waitpid returns 0 while the child still runs. After the deadline the child is killed and
  // waited for without WNOHANG, so status is filled in and the result is 137.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (NowMs() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
