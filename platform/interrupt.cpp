#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

struct Hooks {
  struct Slot {
    InterruptHook hook = nullptr;
    void* context = nullptr;
  };
  std::array<Slot, 8> slots;
};

Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

void Dispose(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Async-signal-safe: an atomic store, and for a second signal the default action at once.
void Noted(int signal) {
  int none = 0;
  if (!detail::interrupt_signal.compare_exchange_strong(none, signal)) {
    Dispose(signal, SIG_DFL);
    raise(signal);
  }
}

}  // namespace

void CatchInterrupts() {
  static const bool installed = [] {
    for (const int signal : kSignals) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = &Noted;
      sigemptyset(&action.sa_mask);
      for (const int other : kSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESTART;
      sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

void EndByInterrupt(int signal) {
  // No later signal cuts the hand-over short, in this thread or another: what is written stays
  // a run of whole lines.
  for (const int other : kSignals) Dispose(other, SIG_IGN);
  for (const Hooks::Slot& slot : TheHooks().slots) {
    if (slot.hook != nullptr) slot.hook(slot.context);
  }
  Dispose(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Not reached: the default action of these signals ends the process.
  std::_Exit(128 + signal);
}

void AddInterruptHook(InterruptHook hook, void* context) {
  for (Hooks::Slot& slot : TheHooks().slots) {
    if (slot.hook == nullptr) {
      slot = {hook, context};
      return;
    }
  }
  std::abort();  // more outputs than slots: a fault of the program
}

void RemoveInterruptHook(InterruptHook hook, void* context) {
  for (Hooks::Slot& slot : TheHooks().slots) {
    if (slot.hook == hook && slot.context == context) slot = {};
  }
}

}  // namespace platform
