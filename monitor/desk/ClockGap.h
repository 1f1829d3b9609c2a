#pragma once

#include <chrono>
#include <functional>

// Time the machine spent suspended, as CLOCK_BOOTTIME runs ahead of
// CLOCK_MONOTONIC: the backstop for a sleep that logind did not announce,
// and for a virtual machine that was paused.
class ClockGap
{
public:
    using Source = std::function<std::chrono::nanoseconds()>; // boottime minus monotonic
    static Source system();
    // Below this, no gap (clock noise).
    static constexpr std::chrono::milliseconds threshold{1000};
    explicit ClockGap(Source source = system());
    // The time suspended since the previous call (or construction); zero below threshold.
    std::chrono::nanoseconds sinceLast();

private:
    Source m_source;
    std::chrono::nanoseconds m_last;
};
