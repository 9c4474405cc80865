#pragma once

#include <string>

// SIGTERM and SIGINT ask the server to stop. They are blocked in every thread and taken with
// sigwait, so the stop runs as ordinary code: it locks, logs and writes to databases, none of
// which a signal handler may do.
namespace base::starter {

// Blocks both signals in the calling thread and so in every thread started from it later.
// Call first in main, before any thread exists: a thread without the mask would take the
// signal and end the process at once.
void BlockStopSignals();

// Waits for the first of them; its number.
int WaitForStopSignal();

// From now on one more ends the process at once with status 128 + its number, as an operator
// who presses Ctrl-C twice expects.
void ExitOnNextStopSignal();

// "SIGTERM" for SIGTERM.
std::string SignalName(int signal);

}  // namespace base::starter
