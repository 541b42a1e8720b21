#pragma once
// The signals whose default action ends the program, written once: the terminal is given back
// on each of them, and a save holds back those that can wait.

#include <signal.h>

namespace telk {

enum class SIGNAL_CAUSE {
  OUTSIDE,    // sent by someone else: it can wait until a save is whole
  FAULT,      // the program's own fault: it cannot wait
  FILE_SIZE,  // a write past the file size limit: a save turns it into a failed write
};

struct ENDING_SIGNAL {
  int number;
  SIGNAL_CAUSE cause;
};

// All of them but SIGINT and SIGQUIT (Ctrl-Break stand-ins) and SIGPIPE (ignored: a gone
// terminal shows as a failed write); the real-time signals follow from for_each_ending_signal.
inline constexpr ENDING_SIGNAL ENDING_SIGNALS[] = {
    {SIGTERM, SIGNAL_CAUSE::OUTSIDE},   {SIGHUP, SIGNAL_CAUSE::OUTSIDE},
    {SIGSEGV, SIGNAL_CAUSE::FAULT},     {SIGBUS, SIGNAL_CAUSE::FAULT},
    {SIGFPE, SIGNAL_CAUSE::FAULT},      {SIGILL, SIGNAL_CAUSE::FAULT},
    {SIGABRT, SIGNAL_CAUSE::FAULT},     {SIGTRAP, SIGNAL_CAUSE::FAULT},
    {SIGSYS, SIGNAL_CAUSE::FAULT},      {SIGUSR1, SIGNAL_CAUSE::OUTSIDE},
    {SIGUSR2, SIGNAL_CAUSE::OUTSIDE},   {SIGALRM, SIGNAL_CAUSE::OUTSIDE},
    {SIGVTALRM, SIGNAL_CAUSE::OUTSIDE}, {SIGPROF, SIGNAL_CAUSE::OUTSIDE},
    {SIGXCPU, SIGNAL_CAUSE::OUTSIDE},   {SIGXFSZ, SIGNAL_CAUSE::FILE_SIZE},
    {SIGIO, SIGNAL_CAUSE::OUTSIDE},     {SIGPWR, SIGNAL_CAUSE::OUTSIDE},
    {SIGSTKFLT, SIGNAL_CAUSE::OUTSIDE},
};

// Calls visit(number, cause) for every ending signal, the real-time ones (sent from outside)
// included; those are no constants, so they cannot stand in the table.
template <typename VISIT>
void for_each_ending_signal(VISIT visit) {
  for (const ENDING_SIGNAL& ending : ENDING_SIGNALS) visit(ending.number, ending.cause);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) visit(number, SIGNAL_CAUSE::OUTSIDE);
}

}  // namespace telk
