#include "TestCycle.h"

#include "Clock.h"
#include "DeskNetwork.h"
#include "DisplayOps.h"
#include "FailureCause.h"
#include "FileAccess.h"
#include "Module1.h"
#include "NumberText.h"
#include "ServerCheck.h"
#include "TestOutcomes.h"

#include <algorithm>
#include <utility>

namespace {

const QString readFailureText = QStringLiteral("Netzwerk-Lesefehler: ");
const QString writeFailureText = QStringLiteral("Netzwerk-Schreibfehler: ");

} // namespace

TestCycle::TestCycle(Module1 &state, DisplayOps &display, FileAccess &files, const Clock &clock, TestOutcomes *log,
                     ServerCheck *checks, const DeskNetwork *network)
    : m_state(state), m_display(display), m_files(files), m_clock(clock), m_log(log), m_checks(checks),
      m_network(network)
{
}

void TestCycle::Verbindungstest()
{
    m_state.Testmodus = m_display.modeState();
    if (*m_state.Testmodus == 1) {
        m_state.Fehlerhinweis = readFailureText;
        Lesetest();
    } else if (*m_state.Testmodus == 0) {
        m_state.Fehlerhinweis = writeFailureText;
        Schreibtest();
    }
}

void TestCycle::Lesetest()
{
    m_state.Versuchszaehler = m_state.Versuchszaehler.value_or(0) + 1;
    m_display.showAttempts(withPaddedNumber(u"Leseversuche insgesamt: ", *m_state.Versuchszaehler));
    run(true);
}

void TestCycle::Schreibtest()
{
    m_state.Versuchszaehler = m_state.Versuchszaehler.value_or(0) + 1;
    m_display.showAttempts(withPaddedNumber(u"Schreibversuche insgesamt: ", *m_state.Versuchszaehler));
    run(false);
}

void TestCycle::run(bool read)
{
    // A tick that comes while the previous test still waits for its answer
    // starts no second step: it shares that answer. A share that answers a
    // little slower than the interval is no failure; one that does not answer
    // at all fails both. (Past the time limit every step fails at once.)
    const bool underWay = !m_waiting.isEmpty();
    m_waiting.append({read, true});
    if (underWay)
        return;
    const std::weak_ptr<int> alive = m_alive;
    if (read) {
        m_files.startLookup(m_state.Testpfad, [this, alive](const QString &found, const Failure &failure) {
            if (alive.expired())
                return;
            // An empty path, a folder, a hidden file and a lookup that fails
            // outright all come back as the empty text: the file is not there
            // for the user.
            m_state.Suchergebnis = found;
            finish(!m_state.Suchergebnis.isEmpty(), failure);
        });
    } else {
        m_files.startWrite(m_state.Testpfad, m_clock, [this, alive](const WriteOutcome &outcome) {
            if (alive.expired())
                return;
            if (outcome.fileNumber)
                m_state.Dateinummer = outcome.fileNumber;
            if (outcome.record)
                m_state.Testzeile = *outcome.record;
            finish(outcome.ok, outcome.failure);
        });
    }
}

void TestCycle::finish(bool passed, const Failure &failure)
{
    const QList<Waiting> answered = std::exchange(m_waiting, {});
    if (!answered.isEmpty() &&
        std::all_of(answered.cbegin(), answered.cend(), [](const Waiting &test) { return test.abandoned; }))
        return;
    if (passed) {
        m_lastFailure.reset();
        m_reach = Reach::Unknown;
        noteServer();
    }
    for (const Waiting &test : answered) {
        if (test.abandoned)
            continue;
        const bool kind = test.read;
        if (passed) {
            if (m_log)
                m_log->testPassed();
            continue;
        }
        const bool offline = deskOffline();
        const Cause cause = causeOf(kind, failure, offline);
        m_lastFailure = LastFailure{kind, failure, offline};
        if (m_log)
            m_log->testFailed(kind, m_state.Testpfad, cause);
        if (!test.counted)
            continue;
        // Each failed test shows the failure text of its own kind.
        m_state.Fehlerhinweis = kind ? readFailureText : writeFailureText;
        failureReaction();
    }
    // After the alarm: starting the check takes a process.
    if (!passed && m_lastFailure)
        checkServer(failureCause(m_lastFailure->read, m_state.Testpfad, failure), failure);
}

bool TestCycle::deskOffline() const
{
    return m_network && m_network->offline();
}

Cause TestCycle::causeOf(bool read, const Failure &failure, bool offline) const
{
    const Reach reach = failure.share == m_checkedShare ? m_reach : Reach::Unknown;
    Cause cause = failureCause(read, m_state.Testpfad, failure, reach);
    // A server that answered the check, or refused the share's connection,
    // was reached: the desk has a network, whatever its service says.
    if (!offline || reach == Reach::Accepts || reach == Reach::Refuses || reach == Reach::OwnConnectionDead)
        return cause;
    // With no network at all, that is the first thing to mend; a matter of
    // the file or its rights stays one.
    switch (cause.kind()) {
    case Cause::Kind::ServerSilent:
    case Cause::Kind::Unreachable:
    case Cause::Kind::Unmounted:
        return Cause(Cause::Kind::DeskOffline, m_state.Testpfad, failure);
    case Cause::Kind::NotFound:
    case Cause::Kind::Other:
        // A folder gone from the local disk is no matter of the network.
        return cause.origin().server.isEmpty() ? cause : Cause(Cause::Kind::DeskOffline, m_state.Testpfad, failure);
    default:
        return cause;
    }
}

void TestCycle::noteServer()
{
    // Once per share: a share's server stays where it is.
    const QByteArray share = m_files.expectedShare(m_state.Testpfad);
    if (!m_checks || m_checking || share.isEmpty() || share == m_notedShare)
        return;
    if (m_checks->note(share, m_state.Testpfad))
        m_notedShare = share;
}

void TestCycle::checkServer(const Cause &cause, const Failure &failure)
{
    // Each failure asks for one; the checks themselves decide how often one
    // runs, so a network that goes is seen within their spacing at any interval.
    if (!m_checks || !m_log || m_checking || !cause.serverCheckHelps())
        return;
    const std::weak_ptr<int> alive = m_alive;
    const QByteArray share = failure.share;
    m_checking = true;
    const bool started = m_checks->start(share, m_state.Testpfad, [this, alive, share](Reach reach) {
        if (alive.expired())
            return;
        m_checking = false;
        // Found after the connection came back: nothing to tell any more.
        if (!m_lastFailure || m_lastFailure->failure.share != share)
            return;
        // One that cannot tell (a neighbour on the network answers within
        // the limit or just after it, as the share's own retries go) does
        // not undo what one before it found: the cause would go back and forth.
        if (reach != Reach::Unknown || m_checkedShare != share) {
            m_checkedShare = share;
            m_reach = reach;
        }
        m_log->causeNow(causeOf(m_lastFailure->read, m_lastFailure->failure, m_lastFailure->offline));
    });
    if (!started)
        m_checking = false;
}

void TestCycle::forgetTestsUnderWay()
{
    for (Waiting &test : m_waiting)
        test.counted = false;
}

void TestCycle::abandonTestsUnderWay()
{
    for (Waiting &test : m_waiting)
        test.abandoned = true;
}

void TestCycle::Ton()
{
    m_state.Tonschalter = m_display.soundState();
    if (*m_state.Tonschalter == 1)
        m_display.beep();
}

void TestCycle::failureReaction()
{
    m_display.startAlert();
    Ton();
    m_state.Fehlerzaehler = m_state.Fehlerzaehler.value_or(0) + 1;
    m_display.showFailures(paddedNumberText(*m_state.Fehlerzaehler));
    m_display.flash();
}
