#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The alarm sound: the sound theme's "bell" event, played through the user's
// sound server (PulseAudio, or PipeWire's PulseAudio layer).
//
// ring() never waits for the server; a thread of its own talks to it. One
// bell sounds at a time: a ring while one sounds is dropped, not queued, so a
// thousand failures a second give one bell after the other and no pile-up.
// Where no sound can be played (no server, no sound theme, a library error),
// or the server has not started the sound within startLimit, that ring calls
// the fallback instead, on the thread that created the bell.
class SystemBell
{
public:
    // A working server starts a sound within a few milliseconds; one that
    // takes longer than this is hanging, and the alarm must not wait for it.
    static constexpr std::chrono::milliseconds startLimit{500};
    // A server that never reports the end of a sound must not silence the
    // bells after it for good.
    static constexpr std::chrono::seconds longestSound{5};

    explicit SystemBell(std::function<void()> fallback);
    ~SystemBell();
    SystemBell(const SystemBell &) = delete;
    SystemBell &operator=(const SystemBell &) = delete;

    void ring();

    // Sounds whose end the server has reported; for tests and benchmarks.
    quint64 soundsPlayed() const;

    // What the ringing thread and the sound thread share with the bell.
    struct Shared;

private:
    void checkStarted(quint64 serial);

    std::function<void()> m_fallback;
    std::shared_ptr<Shared> m_shared;
    // Fallbacks reach the creating thread through this object's event queue.
    QObject m_receiver;
    std::thread m_worker;
};
