// The standard streams and files over the system's handles: ReadFile and
// WriteFile on the handle behind each C runtime descriptor, so nothing
// translates line ends or code pages on the way.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "cli/Console.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace batchping {

const char* const kDatagramKindText = "the ICMP helper API";

namespace {

// The console's output code page before it was set to UTF-8; 0: unchanged.
std::atomic<UINT> gOutputCodePage{0};
// Standard error's console mode before the control sequences were turned
// on, and whether it was changed.
HANDLE gErrorConsole = nullptr;
DWORD gErrorMode = 0;
std::atomic<bool> gErrorModeChanged{false};

// The handle behind a descriptor; nullptr for a closed standard stream (the
// runtime keeps its descriptor open over no handle).
HANDLE HandleOf(int fd) {
  const std::intptr_t handle = ::_get_osfhandle(fd);
  if (handle == -1 || handle == -2 || handle == 0) return nullptr;
  return reinterpret_cast<HANDLE>(handle);
}

bool IsConsole(HANDLE handle, DWORD& mode) {
  return handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

// A system error as the errno value that words it; refused is what a refused
// access means where it happens: EBADF for a handle not open for that way of
// use (Wine refuses one over a closed descriptor with ERROR_INVALID_FUNCTION),
// EACCES for a file the user may not read.
int ErrnoOf(DWORD error, int refused) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_FUNCTION:
      return refused;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

std::string Utf8Of(const wchar_t* text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

std::wstring WideOf(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

}  // namespace

// A closed standard stream keeps its descriptor in the C runtime, over no
// handle: no file opened later takes its place (sockets are no descriptors
// at all), and reading or writing it fails with EBADF. So nothing stands in
// for /dev/null here.
void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
  DWORD mode = 0;
  const HANDLE error = HandleOf(kStandardError);
  const bool errorConsole = IsConsole(error, mode);
  if (errorConsole && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    gErrorConsole = error;
    gErrorMode = mode;
    gErrorModeChanged = true;
  }
  // The code page belongs to the console, so it serves both streams.
  if (errorConsole || IsConsole(HandleOf(kStandardOutput), mode)) {
    const UINT codePage = ::GetConsoleOutputCP();
    if (codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != 0) {
      gOutputCodePage = codePage;
    }
  }
  std::atexit([] { RestoreConsole(); });
}

void RestoreConsole() noexcept {
  if (const UINT codePage = gOutputCodePage.exchange(0); codePage != 0) {
    ::SetConsoleOutputCP(codePage);
  }
  if (gErrorModeChanged.exchange(false)) ::SetConsoleMode(gErrorConsole, gErrorMode);
}

// The runtime's argv is in the ANSI code page, which cannot hold every
// file name: the arguments are taken from the wide command line instead.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8Of(wide[i]));
  ::LocalFree(wide);
  return args;
}

int WriteDirect(int fd, std::string_view text) noexcept {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return EBADF;
  // Consoles of older systems refuse large writes.
  constexpr std::size_t kChunk = 32 * 1024;
  std::size_t done = 0;
  while (done < text.size()) {
    const auto size = static_cast<DWORD>(std::min(text.size() - done, kChunk));
    DWORD written = 0;
    if (::WriteFile(handle, text.data() + done, size, &written, nullptr) == 0) {
      return ErrnoOf(::GetLastError(), EBADF);
    }
    if (written == 0) {
      // A pipe set non-blocking by someone else is full: wait for its reader.
      if (::GetFileType(handle) != FILE_TYPE_PIPE) return EIO;
      ::Sleep(1);
    }
    done += written;
  }
  return 0;
}

std::ptrdiff_t ReadSome(int fd, char* buffer, std::size_t size) {
  const HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -EBADF;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  for (;;) {
    DWORD read = 0;
    ::SetLastError(ERROR_SUCCESS);
    if (::ReadFile(handle, buffer, wanted, &read, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;  // the writer closed the pipe
      if (error != ERROR_OPERATION_ABORTED) return -ErrnoOf(error, EBADF);
    } else if (read > 0 || ::GetLastError() != ERROR_OPERATION_ABORTED) {
      return static_cast<std::ptrdiff_t>(read);
    }
    // Ctrl+C cuts a console read short before the control handler ends the
    // program on its own thread: not the end of the input, so give the
    // handler its time and read on.
    ::Sleep(100);
  }
}

int OpenForReading(const std::string& path) {
  const std::wstring wide = WideOf(path);
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A directory is refused with ERROR_ACCESS_DENIED; word it as POSIX does.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return -EISDIR;
    }
    return -ErrnoOf(error, EACCES);
  }
  const int fd =
      ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return -EMFILE;
  }
  return fd;
}

void CloseFile(int fd) { ::_close(fd); }

TerminalKind TerminalOf(int fd) {
  DWORD mode = 0;
  if (!IsConsole(HandleOf(fd), mode)) return TerminalKind::None;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ? TerminalKind::Capable
                                                          : TerminalKind::Plain;
}

// A program has one console at most: two console handles share it.
bool SameTerminal(int a, int b) {
  DWORD mode = 0;
  return IsConsole(HandleOf(a), mode) && IsConsole(HandleOf(b), mode);
}

int TerminalColumns(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(HandleOf(fd), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool IsInteractiveInput(int fd) {
  DWORD mode = 0;
  return IsConsole(HandleOf(fd), mode);
}

// Sending from a named interface is not offered on Windows.
bool InterfaceExists(const std::string&) { return false; }

}  // namespace batchping
