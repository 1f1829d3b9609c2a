#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Times a subject against its reference in the same run: rounds alternate
// between the two so that drift of the machine hits both alike, and the median
// of the rounds is reported as nanoseconds per call and as a ratio.
struct Comparison
{
    double referenceNs;
    double subjectNs;
    double ratio() const { return subjectNs / referenceNs; }
};

// The middle of the measured values: one slow round from a busy machine moves it little.
inline double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

inline double nsPerCall(const std::function<void()> &fn, int calls)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

inline Comparison compare(const char *name, const std::function<void()> &reference,
                          const std::function<void()> &subject, int calls = 2000, int rounds = 15)
{
    std::vector<double> ref, sub;
    nsPerCall(reference, calls / 10 + 1);
    nsPerCall(subject, calls / 10 + 1);
    for (int r = 0; r < rounds; ++r) {
        ref.push_back(nsPerCall(reference, calls));
        sub.push_back(nsPerCall(subject, calls));
    }
    const Comparison c{median(ref), median(sub)};
    std::printf("%-44s reference %10.0f ns  subject %10.0f ns  ratio %.3f\n", name, c.referenceNs,
                c.subjectNs, c.ratio());
    return c;
}
