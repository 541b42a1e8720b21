#pragma once
// The signals whose default action ends the program, written once: the terminal is given back
// on each of them, and a save holds back those that can wait.

#include <signal.h>

namespace telk {

enum class signal_cause {
  outside,    // sent by someone else: it can wait until a save is whole
  fault,      // the program's own fault: it cannot wait
  file_size,  // a write past the file size limit: a save turns it into a failed write
};

struct ending_signal {
  int number;
  signal_cause cause;
};

// All of them but SIGINT and SIGQUIT (Ctrl-Break stand-ins) and SIGPIPE (ignored: a gone
// terminal shows as a failed write); the real-time signals follow from for_each_ending_signal.
inline constexpr ending_signal ending_signals[] = {
    {SIGTERM, signal_cause::outside},   {SIGHUP, signal_cause::outside},
    {SIGSEGV, signal_cause::fault},     {SIGBUS, signal_cause::fault},
    {SIGFPE, signal_cause::fault},      {SIGILL, signal_cause::fault},
    {SIGABRT, signal_cause::fault},     {SIGTRAP, signal_cause::fault},
    {SIGSYS, signal_cause::fault},      {SIGUSR1, signal_cause::outside},
    {SIGUSR2, signal_cause::outside},   {SIGALRM, signal_cause::outside},
    {SIGVTALRM, signal_cause::outside}, {SIGPROF, signal_cause::outside},
    {SIGXCPU, signal_cause::outside},   {SIGXFSZ, signal_cause::file_size},
    {SIGIO, signal_cause::outside},     {SIGPWR, signal_cause::outside},
    {SIGSTKFLT, signal_cause::outside},
};

// Calls visit(number, cause) for every ending signal, the real-time ones (sent from outside)
// included; those are no constants, so they cannot stand in the table.
template <typename visit_type>
void for_each_ending_signal(visit_type visit) {
  for (const ending_signal& ending : ending_signals) visit(ending.number, ending.cause);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) visit(number, signal_cause::outside);
}

}  // namespace telk
