#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/Console.h"

namespace batchping {

const char* const kDatagramKindText = "an ICMP datagram socket";

// A closed standard stream would be handed out again by the next open: the
// raw socket could become standard output. Each closed one gets /dev/null,
// standard input write-only and standard output read-only, so reading items
// from the one and writing results to the other fail (EBADF) instead of
// passing for an empty input or written lines.
void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 1 ? O_RDONLY : O_WRONLY);
    if (opened > 2) ::close(opened);  // cannot happen: fd is the lowest free one
  }
}

void RestoreConsole() noexcept {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Only async-signal-safe calls: the stop handler erases the status line
// with it.
int WriteDirect(int fd, std::string_view text) noexcept {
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

std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -errno;
  }
}

int OpenForReading(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

void CloseFile(int fd) { ::close(fd); }

// Control sequences are taken unless TERM says the terminal knows none.
TerminalKind TerminalOf(int fd) {
  if (::isatty(fd) != 1) return TerminalKind::None;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return TerminalKind::Plain;
  }
  return TerminalKind::Capable;
}

bool SameTerminal(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

int TerminalColumns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool IsInteractiveInput(int fd) { return ::isatty(fd) == 1; }

bool InterfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

}  // namespace batchping
