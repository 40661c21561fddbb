#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/Console.h"
#include "cli/StopSignals.h"
#include "run/BatchRun.h"
#include "sweep/Sweep.h"

namespace batchping {

namespace {

std::atomic<BatchRun*> gRun{nullptr};
std::atomic<Sweep*> gSweep{nullptr};
static_assert(std::atomic<BatchRun*>::is_always_lock_free);
static_assert(std::atomic<Sweep*>::is_always_lock_free);
volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gReadingItems = 0;
// Stop signals so far, up to kStopsThatEnd. Both signals are blocked while
// the handler runs, so it never interrupts itself.
volatile sig_atomic_t gStops = 0;

// Ends the program the signal's default way, as the handler returns.
void EndBySignal(int signo) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  ::raise(signo);  // blocked until the handler returns
}

// Only async-signal-safe work: _exit, sigaction, raise, write (the status
// line's erasure), lock-free atomics, sig_atomic_t, and the stop requests,
// which are safe in a signal handler.
extern "C" void OnStopSignal(int signo, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (gReadingItems != 0) ::_exit(128 + signo);
  // A Ctrl+C typed on the terminal comes from the kernel, and the terminal
  // echoed it.
  if (signo == SIGINT && info != nullptr && info->si_code == SI_KERNEL) NoteTypedStop();
  if (gStops < kStopsThatEnd) gStops = gStops + 1;
  if (gStops == 1) {
    gSignal = signo;
    if (BatchRun* run = gRun.load()) run->RequestStop();
    if (Sweep* sweep = gSweep.load()) sweep->RequestStop();
  } else if (gStops == kStopsThatEnd) {
    EraseStatusLineAtExit();
    EndBySignal(signo);
  }
  errno = savedErrno;
}

// A closed pipe ends the program by SIGPIPE as usual, but not with the
// progress line left on the terminal.
extern "C" void OnBrokenPipe(int signo) {
  const int savedErrno = errno;
  EraseStatusLineAtExit();
  EndBySignal(signo);
  errno = savedErrno;
}

}  // namespace

// No SA_RESTART: a blocked wait returns EINTR and the waiting code goes on
// for the time still allowed.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_sigaction = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Whoever ignored SIGPIPE for us gets EPIPE instead, as before.
  struct sigaction broken {};
  if (sigaction(SIGPIPE, nullptr, &broken) == 0 && broken.sa_handler == SIG_DFL) {
    broken.sa_handler = OnBrokenPipe;
    sigemptyset(&broken.sa_mask);
    broken.sa_flags = 0;
    sigaction(SIGPIPE, &broken, nullptr);
  }
}

void SetReadingItems(bool reading) { gReadingItems = reading ? 1 : 0; }

int StopSignalNumber() { return gSignal; }

StopTarget::StopTarget(BatchRun& run) { gRun = &run; }

StopTarget::StopTarget(Sweep& sweep) {
  gSweep = &sweep;
  if (gSignal != 0) sweep.RequestStop();
}

StopTarget::~StopTarget() {
  gRun = nullptr;
  gSweep = nullptr;
}

}  // namespace batchping
