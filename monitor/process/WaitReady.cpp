/*
 * Polls one descriptor against a fixed deadline, computing the time left anew on each round.
 */
#include "WaitReady.h"

#include <cerrno>
#include <poll.h>

short waitReady(int fd, short events, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The cast truncates: with 0.9 ms left the count is 0, and nothing is polled.
        if (left.count() <= 0)
            return 0;
        pollfd ready{fd, events, 0};
        const int got = ::poll(&ready, 1, int(left.count()));
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? ready.revents : 0;
    }
}
