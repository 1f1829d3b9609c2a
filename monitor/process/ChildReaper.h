#pragma once

#include <sys/types.h>

// Children that nobody waits for any more: let go to finish their work and
// end on their own, or killed. Each is reaped once it has ended, never
// waited for: at once if it has, otherwise from the event loop, on a timer
// that runs while any is left, so that none stays a zombie for long.
//
// Returns false when pid has not ended yet.
bool reapOnceEnded(pid_t pid);

// pid, handed to reapOnceEnded, has not ended yet; reaped now if it has.
bool awaitsReaping(pid_t pid);
