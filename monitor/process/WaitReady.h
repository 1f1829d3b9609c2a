#pragma once

#include <chrono>

// Blocks until fd is ready for events (as poll(2) names them), but not past
// until. A signal is no answer and no time limit: the wait goes on for the
// time left, and the event loop takes the signal up once it is over.
// The events that came, or 0 when the time ran out first (or poll failed).
short waitReady(int fd, short events, std::chrono::steady_clock::time_point until);
