#pragma once

#include "Cause.h"

#include <QList>

#include <memory>
#include <optional>

class Clock;
class DeskNetwork;
class DisplayOps;
class FileAccess;
class ServerCheck;
class TestOutcomes;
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
    // log, when given, hears of every outcome. checks, when given, looks at
    // the server of a share whose test failed, and the log hears what it found.
    // network, when given, tells whether this machine has a network at all.
    TestCycle(Module1 &state, DisplayOps &display, FileAccess &files, const Clock &clock, TestOutcomes *log = nullptr,
              ServerCheck *checks = nullptr, const DeskNetwork *network = nullptr);

    void Verbindungstest();
    void Lesetest();
    void Schreibtest();
    void Ton();

    // Tests started and not yet answered.
    int testsRunning() const { return int(m_waiting.size()); }
    // The counts start afresh (Reset): the tests under way were counted
    // before, so their outcome reaches the log but not the new counts.
    void forgetTestsUnderWay();
    // Monitoring rests for the machine's sleep: what the tests under way
    // meet on the way (a network not yet back at wake) is no finding about
    // the server, so their outcome is neither counted, alarmed nor recorded.
    void abandonTestsUnderWay();

private:
    void run(bool read);
    void finish(bool passed, const Failure &failure);
    void failureReaction();
    // offline: the desk had no network when the test failed.
    Cause causeOf(bool read, const Failure &failure, bool offline) const;
    bool deskOffline() const;
    void checkServer(const Cause &cause, const Failure &failure);
    void noteServer();

    Module1 &m_state;
    DisplayOps &m_display;
    FileAccess &m_files;
    const Clock &m_clock;
    TestOutcomes *m_log;
    ServerCheck *m_checks;
    const DeskNetwork *m_network;
    // The last failure while the connection is down, told anew when a
    // check of its server finds more; none once a test passes.
    struct LastFailure
    {
        bool read;
        Failure failure;
        // A check that answers after the network is back says nothing
        // about a failure of the time without it.
        bool offline;
    };
    std::optional<LastFailure> m_lastFailure;
    // What the last check found, for the share it looked at. The alarm never
    // waits for a check: a failure takes what the last one found.
    QByteArray m_checkedShare;
    Reach m_reach = Reach::Unknown;
    bool m_checking = false;
    QByteArray m_notedShare;
    // The test whose lookup or write waits for its answer, then the tests
    // that came meanwhile and share it.
    struct Waiting
    {
        bool read;
        // Its attempt is in the counts.
        bool counted;
        // Its outcome reaches nobody.
        bool abandoned = false;
    };
    QList<Waiting> m_waiting;
    // Answers that arrive after the cycle is gone are dropped.
    std::shared_ptr<int> m_alive = std::make_shared<int>();
};
