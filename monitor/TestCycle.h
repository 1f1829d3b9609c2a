#pragma once

#include <QList>

#include <memory>

class Clock;
class DisplayOps;
class FileAccess;
class OutageLog;
struct Module1;

// One read or write test per timer tick. Keeps nothing of its own: counts and
// texts live in Module1, and everything visible goes through DisplayOps.
//
// A test counts and shows its attempt when it starts; its lookup or write may
// answer later, through the event loop, and the failure reaction follows
// then. Nothing waits for a file server on the calling thread. Every tick
// has exactly one outcome.
class TestCycle
{
public:
    // log, when given, hears of every outcome.
    TestCycle(Module1 &state, DisplayOps &display, FileAccess &files, const Clock &clock, OutageLog *log = nullptr);

    void Verbindungstest();
    void Lesetest();
    void Schreibtest();
    void Ton();

    // Tests started and not yet answered.
    int testsRunning() const { return int(m_underWay) + int(m_sharing.size()); }

private:
    void run(bool read);
    void finish(bool read, bool passed, int error);
    void failureReaction();

    Module1 &m_state;
    DisplayOps &m_display;
    FileAccess &m_files;
    const Clock &m_clock;
    OutageLog *m_log;
    // A lookup or write waits for its answer, and the kinds (read: true) of
    // the tests that came meanwhile and share it.
    bool m_underWay = false;
    QList<bool> m_sharing;
    // Answers that arrive after the cycle is gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};
