#include <signal.h>
#include <unistd.h>

#include <atomic>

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

// Only async-signal-safe work: _exit, lock-free atomics, sig_atomic_t, and
// the stop requests, which are safe in a signal handler.
extern "C" void OnStopSignal(int signo) {
  if (gReadingItems != 0) ::_exit(128 + signo);
  gSignal = signo;
  if (BatchRun* run = gRun.load()) run->RequestStop();
  if (Sweep* sweep = gSweep.load()) sweep->RequestStop();
}

}  // namespace

// No SA_RESTART: a blocked wait returns EINTR and the waiting code goes on
// for the time still allowed. SA_RESETHAND: the second signal kills.
void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
