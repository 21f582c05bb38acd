// How a program ends when it is interrupted: SIGINT (Ctrl-C), SIGTERM and SIGHUP.
//
// The handler only notes the signal. The program looks at the note at points where its outputs
// stand between lines (between the numbers of a list, between the steps of an expansion, after
// each prime, after each screen write) and there ends by EndByInterrupt: every output hands the
// host its complete lines, nothing of an unfinished line, and the process ends by the same signal
// with its default action, so that a shell sees "killed by SIGINT" as for any program. A second
// signal that comes before a program has reached such a point ends it at once, in the usual way.
//
// The note is the one piece of state of the host layer that a handler may touch, so it lives
// at namespace scope: a handler can reach nothing else.
#pragma once

#include <atomic>

namespace platform {

namespace detail {
inline constinit std::atomic<int> interrupt_signal{0};
}  // namespace detail

// Installs the handler for SIGINT, SIGTERM and SIGHUP (once; later calls do nothing). Every
// output of the host layer calls it when it is opened. A signal the program was started with
// ignored (as `nohup` does for SIGHUP) stays ignored.
void CatchInterrupts();

// The interrupting signal noted so far, or 0.
inline int PendingInterrupt() { return detail::interrupt_signal.load(std::memory_order_relaxed); }

// Ends the program by `signal`: the hand-over hooks run (each output writes its complete lines;
// a failed write is not reported), then the signal's default action is re-raised. Only the
// thread that writes the outputs calls it.
[[noreturn]] void EndByInterrupt(int signal);

// At a point where the outputs stand between lines: ends the program when a signal is noted.
inline void EndIfInterrupted() {
  if (const int signal = PendingInterrupt()) EndByInterrupt(signal);
}

// What EndByInterrupt runs before the signal: each output registers one hook (with its own
// argument) when it is opened and removes it when it is closed. A few slots; registered and
// removed by the thread that writes the outputs.
using InterruptHook = void (*)(void* context);
void AddInterruptHook(InterruptHook hook, void* context);
void RemoveInterruptHook(InterruptHook hook, void* context);

}  // namespace platform
