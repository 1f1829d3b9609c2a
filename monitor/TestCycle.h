#pragma once

class Clock;
class DisplayOps;
class FileAccess;
struct Module1;

// One read or write test per timer tick. Keeps nothing of its own: counts and
// texts live in Module1, and everything visible goes through DisplayOps.
class TestCycle
{
public:
    TestCycle(Module1 &state, DisplayOps &display, FileAccess &files, const Clock &clock);

    void Verbindungstest();
    void Lesetest();
    void Schreibtest();
    void Ton();

private:
    void failureReaction();

    Module1 &m_state;
    DisplayOps &m_display;
    FileAccess &m_files;
    const Clock &m_clock;
};
