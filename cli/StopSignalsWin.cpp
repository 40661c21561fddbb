// Stops from the console through SetConsoleCtrlHandler. The system runs the
// handler on a thread of its own, so the targets are guarded by a lock: no
// run is asked to stop once its StopTarget is gone.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "cli/Console.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

// The POSIX numbers the stops count as.
constexpr int kInterrupt = 2;   // SIGINT: Ctrl+C
constexpr int kTerminate = 15;  // SIGTERM: everything else
// How long the handler of a closing console (or a logoff, a shutdown) waits
// for the run to stop and the program to exit with its status. The program
// ends as soon as the handler returns, and the system ends it after about
// five seconds anyway.
constexpr DWORD kClosingGraceMs = 4500;

std::mutex gTargetLock;
BatchRun* gRun = nullptr;  // guarded by gTargetLock
Sweep* gSweep = nullptr;   // guarded by gTargetLock
std::atomic<int> gSignal{0};
std::atomic<bool> gReadingItems{false};
std::atomic<int> gStops{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
  const int signo = event == CTRL_C_EVENT ? kInterrupt : kTerminate;
  if (gReadingItems) {
    RestoreConsole();
    ::ExitProcess(128 + signo);
  }
  const int stops = ++gStops;
  // The third stop goes on to the system's handler, which ends the
  // program.
  if (stops >= kStopsThatEnd) {
    EraseStatusLineAtExit();
    RestoreConsole();
    return FALSE;
  }
  if (stops == 1) {
    const std::lock_guard lock(gTargetLock);
    gSignal = signo;
    if (gRun != nullptr) gRun->RequestStop();
    if (gSweep != nullptr) gSweep->RequestStop();
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(kClosingGraceMs);
  return TRUE;
}

}  // namespace

void InstallStopHandlers() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void SetReadingItems(bool reading) { gReadingItems = reading; }

int StopSignalNumber() { return gSignal; }

StopTarget::StopTarget(BatchRun& run) {
  const std::lock_guard lock(gTargetLock);
  gRun = &run;
}

StopTarget::StopTarget(Sweep& sweep) {
  const std::lock_guard lock(gTargetLock);
  gSweep = &sweep;
  if (gSignal != 0) sweep.RequestStop();
}

StopTarget::~StopTarget() {
  const std::lock_guard lock(gTargetLock);
  gRun = nullptr;
  gSweep = nullptr;
}

}  // namespace batchping
