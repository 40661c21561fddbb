// batchping.exe measured from another process, as its user sees it: one
// start to the first paint, or a fast run over pasted items. Prints one line
// of figures; bench/windows/window_faces_bench.sh runs it under Wine beside
// batchping-cli.exe and the Linux window.
//
//   win32_window_bench.exe BATCHPING.EXE paint
//     milliseconds from CreateProcess to the form shown and painted (no
//     update region left in it or its lists)
//   win32_window_bench.exe BATCHPING.EXE paint-bare
//     the same for a bare window of the form's size in a program of its own
//     (this one, started with "bare"): what any window's start costs
//   win32_window_bench.exe BATCHPING.EXE fast ITEMS COUNT
//     ITEMS pasted (the form's paste command) until the address list holds
//     COUNT entries, then a fast run at the form's time-out: milliseconds
//     from the click on 开始 to the commands back with COUNT result lines,
//     and the program's peak working set in KiB
//   win32_window_bench.exe BATCHPING.EXE shot ITEMS COUNT OUT.BMP
//     ITEMS pasted as above, a run in order, and the form's client area
//     as the screen shows it written to OUT.BMP (scripts/screenshots.sh)
//
// The fast mode's tick is set in the registry before the start (cleared
// for the shot) and removed after. Only what ITEMS names is pinged: run it
// in the sandbox.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/windows/FormDriving.h"
#include "window/win32/ControlIds.h"
#include "window/win32/Text.h"

using namespace batchping;

namespace {

double NowMs() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Polls every millisecond until done holds; false after the bound.
template <typename Done>
bool Poll(Done done, double boundMs) {
  const double until = NowMs() + boundMs;
  while (!done()) {
    if (NowMs() > until) return false;
    Sleep(1);
  }
  return true;
}

const std::wstring kWindowKey = std::wstring(kSettingsKey) + L"\\window";

void SetFastMode(bool on) {
  if (on) {
    const DWORD value = 1;
    RegSetKeyValueW(HKEY_CURRENT_USER, kWindowKey.c_str(), L"fastMode", REG_DWORD, &value,
                    sizeof value);
  } else {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kWindowKey.c_str(), L"fastMode");
  }
}

struct Started {
  PROCESS_INFORMATION process{};
  HWND form = nullptr;
  double shownMs = 0;  // from CreateProcess
};

HWND Control(HWND form, std::string_view name) { return GetDlgItem(form, ControlId(name)); }

bool Painted(HWND window) { return GetUpdateRect(window, nullptr, FALSE) == FALSE; }

// A plain window of the form's client size, until it is closed.
int Bare() {
  WNDCLASSW kind{};
  kind.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
  };
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  kind.lpszClassName = L"BareWindow";
  RegisterClassW(&kind);
  RECT size{0, 0, 390, 342};
  AdjustWindowRect(&size, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowW(L"BareWindow", L"bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, size.right - size.left, size.bottom - size.top,
                              nullptr, nullptr, kind.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

// Starts the program (a quoted path and arguments) and waits for its window
// of the class: shown and painted (with the lists, for the form): a shown
// window keeps an update region until its first WM_PAINT.
bool Start(std::wstring command, const wchar_t* windowClass, Started& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const double start = NowMs();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started.process)) {
    return false;
  }
  const bool shown = Poll(
      [&] {
        started.form = FindWindowW(windowClass, nullptr);
        const bool form = windowClass == kFormClass;
        return started.form != nullptr && IsWindowVisible(started.form) && Painted(started.form) &&
               (!form || (Painted(Control(started.form, "List1")) &&
                          Painted(Control(started.form, "list2"))));
      },
      60000);
  started.shownMs = NowMs() - start;
  return shown;
}

int Close(Started& started, int status) {
  if (started.form != nullptr) PostMessageW(started.form, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(started.process.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.hProcess, 1);
    status = status == 0 ? 6 : status;
  }
  CloseHandle(started.process.hThread);
  CloseHandle(started.process.hProcess);
  return status;
}

// Starts the form in the mode given, pastes the items and runs them: the
// milliseconds from the click on 开始 to the commands back with count
// lines; then, with shot, the capture; with none, the peak working set.
int Run(const std::string& exe, bool fast, const std::string& items, int count,
        const char* shot = nullptr) {
  SetFastMode(fast);
  Started started;
  const bool shown = Start(L"\"" + Wide(exe) + L"\"", kFormClass, started);
  SetFastMode(false);  // read at the start; the next start finds it unset
  if (!shown) return Close(started, 3);
  HWND form = started.form;
  HWND list1 = Control(form, "List1"), list2 = Control(form, "list2");
  HWND start = Control(form, "Button2");
  SetClipboard(items);
  PostMessageW(form, WM_COMMAND, MenuId(Command::Paste), 0);
  if (!Poll([&] { return Count(list1) >= count; }, 120000) || Count(list1) != count) {
    std::fprintf(stderr, "the address list holds %d entries, not %d\n", Count(list1), count);
    return Close(started, 4);
  }
  const double clicked = NowMs();
  PostMessageW(start, BM_CLICK, 0, 0);
  const bool ran = Poll([&] { return !IsWindowEnabled(start); }, 30000) &&
                   Poll([&] { return IsWindowEnabled(start) != FALSE; }, 600000);
  const double ms = NowMs() - clicked;
  if (!ran || Count(list2) != count) {
    std::fprintf(stderr, "the run gave %d lines, not %d\n", Count(list2), count);
    return Close(started, 5);
  }
  if (shot != nullptr) {
    // The click left the focus on 开始; the capture once everything is drawn.
    Poll([&] { return Painted(form) && Painted(list1) && Painted(list2); }, 10000);
    return Close(started, ScreenCapture(form).WriteBmp(shot) ? 0 : 7);
  }
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(started.process.hProcess, &memory, sizeof memory);
  std::printf("%.1f %zu\n", ms, memory.PeakWorkingSetSize / 1024);
  std::fflush(stdout);
  return Close(started, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "bare") return Bare();
  const std::string mode = argc >= 3 ? argv[2] : "";
  if ((mode == "paint" || mode == "paint-bare") && argc == 3) {
    std::wstring command = L"\"" + Wide(argv[1]) + L"\"";
    if (mode == "paint-bare") {
      wchar_t self[MAX_PATH] = L"";
      GetModuleFileNameW(nullptr, self, MAX_PATH);
      command = L"\"" + std::wstring(self) + L"\" bare";
    }
    Started started;
    if (!Start(command, mode == "paint" ? kFormClass : L"BareWindow", started)) {
      return Close(started, 3);
    }
    std::printf("%.1f\n", started.shownMs);
    std::fflush(stdout);
    return Close(started, 0);
  }
  if (mode == "fast" && argc == 5) return Run(argv[1], true, argv[3], std::atoi(argv[4]));
  if (mode == "shot" && argc == 6) {
    return Run(argv[1], false, argv[3], std::atoi(argv[4]), argv[5]);
  }
  std::fprintf(stderr,
               "usage: win32_window_bench BATCHPING.EXE paint | paint-bare | fast ITEMS COUNT"
               " | shot ITEMS COUNT OUT.BMP\n");
  return 2;
}
