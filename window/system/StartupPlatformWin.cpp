// Start-up on Windows: the desktop needs no check, and the standard streams
// of a GUI program (no console of its own) need finding.
#include <windows.h>

#include <cstdio>
#include <string>

#include "window/system/StartupPlatform.h"

namespace batchping {

DisplayCheck CheckDisplay(int, char**) {
  DisplayCheck check;
  check.opened = true;
  check.displays = "the Windows desktop";
  return check;
}

bool ConnectStandardStream(std::FILE* stream) {
  const HANDLE handle =
      GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // Redirected by whoever started the program. A handle of no known type is
  // a leftover that leads nowhere.
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      GetFileType(handle) != FILE_TYPE_UNKNOWN) {
    return true;
  }
  // ERROR_ACCESS_DENIED: attached already, for the other stream.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
    return false;
  }
  return std::freopen("CONOUT$", "w", stream) != nullptr;
}

void ReportStartupFailure(const std::string& line) {
  if (ConnectStandardStream(stderr)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  // Started from Explorer: a line on no stream would leave the user with
  // nothing at all.
  const int size = MultiByteToWideChar(CP_UTF8, 0, line.data(),
                                       static_cast<int>(line.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                      size);
  MessageBoxW(nullptr, text.c_str(), L"batchping", MB_OK | MB_ICONERROR);
}

}  // namespace batchping
