#include "ClockGap.h"

#include <ctime>

namespace {

std::chrono::nanoseconds read(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

ClockGap::Source ClockGap::system()
{
    // Monotonic read between two boottime reads: the difference is off by at
    // most the time between the reads, never by a preemption's length twice.
    return [] {
        const std::chrono::nanoseconds before = read(CLOCK_BOOTTIME);
        const std::chrono::nanoseconds monotonic = read(CLOCK_MONOTONIC);
        const std::chrono::nanoseconds after = read(CLOCK_BOOTTIME);
        return before + (after - before) / 2 - monotonic;
    };
}

ClockGap::ClockGap(Source source) : m_source(std::move(source)), m_last(m_source()) {}

std::chrono::nanoseconds ClockGap::sinceLast()
{
    const std::chrono::nanoseconds now = m_source();
    const std::chrono::nanoseconds gap = now - m_last;
    m_last = now;
    if (gap < threshold)
        return std::chrono::nanoseconds::zero();
    return gap;
}
