/*
 * Turns what happens during a monitoring run into lines for the log writer and events for the
 * system log, and tells a watcher, if there is one, about outages. m_run holds the run and its
 * open outage; after a change to it, updateWill() hands the writer a copy, from which the writer
 * can end the run should the program vanish. A run is either watching or resting: rest() and
 * woke() lead into the rest, goOn() leads back, and test results count only while watching.
 */
#include "OutageLog.h"

#include "Clock.h"
#include "ErrorWords.h"
#include "RecordFormat.h"
#include "RunEnd.h"
#include "StepError.h"
#include "SystemLog.h"

#include <algorithm>

// m_writer is built from m_file, since file has been moved from by then: m_file has to be declared
// before m_writer in the class.
OutageLog::OutageLog(QString file, const Clock &clock, QString writerProgram,
                     std::function<void(const QString &)> complain)
    : m_file(std::move(file)), m_clock(clock), m_complain(std::move(complain)),
      m_writer(std::move(writerProgram), m_file, [this](int error) { trouble(error); })
{
    m_watching.setInterval(watchingPeriod);
    m_watching.callOnTimeout(&m_watching, [this] { tellWatching(); });
}

// With an outage open, this still calls m_watcher, so the watcher has to outlive this object.
OutageLog::~OutageLog()
{
    // The program ends: by Ende, or by closing its window while monitoring.
    if (m_run.monitoring)
        monitoringEnded();
}

// mktime() reads the clock's fields as local time. A clock that was set back can make a difference
// of two such times negative, hence the clamping to 0 where durations are computed.
std::time_t OutageLog::now() const
{
    std::tm t = m_clock.now();
    return std::mktime(&t);
}

void OutageLog::monitoringStarted(bool readTest, const QString &path, int intervalMs)
{
    // An earlier run gets its own end line first, so the reset below drops no open outage. end()
    // also clears m_resting, which nothing below does.
    if (m_run.monitoring)
        end(true);
    m_run = LogWill{};
    m_run.monitoring = true;
    m_run.readTest = readTest;
    m_run.path = path;
    const QString text = LogFormat::started(LogFormat::place(readTest, path), intervalMs);
    append(text);
    tellSystemLog({EventKind::Started, text, path, readTest, {}, {}, {}});
    updateWill();
    m_tests = 0;
    m_testsFailed = 0;
    m_watchedMs = 0;
    startWatching();
}

void OutageLog::startWatching()
{
    m_watchedSince.start();
    m_watching.start();
}

void OutageLog::setWatchingPeriod(std::chrono::milliseconds period)
{
    m_watching.setInterval(period);
}

void OutageLog::tellWatching()
{
    if (!m_run.monitoring || m_resting)
        return;
    // m_watchedMs holds the stretches before a rest, m_watchedSince the current one. Adding 500
    // rounds to the nearest second: 59600 ms give 60 s, 59400 ms give 59 s.
    const qint64 watchedMs = m_watchedMs + m_watchedSince.elapsed();
    SystemLogEvent event{EventKind::Watching,
                         LogFormat::watching(m_tests, m_testsFailed, (watchedMs + 500) / 1000, m_run.down),
                         m_run.path,
                         m_run.readTest,
                         {},
                         m_testsFailed,
                         {}};
    event.tests = m_tests;
    event.down = m_run.down;
    // This report goes to the system log alone, not to the file. The counts start over even when
    // no system log is set, so a report covers only the time since the last one was due.
    tellSystemLog(event);
    m_tests = 0;
    m_testsFailed = 0;
    m_watchedMs = 0;
    m_watchedSince.start();
}

// Begins a rest, or gives a running one a new reason. ago is how long ago it began; a negative
// value counts as 0. An open outage is closed at that moment without being called returned, and a
// failure after goOn() begins a new one.
void OutageLog::rest(RestReason why, std::chrono::seconds ago)
{
    if (!m_run.monitoring)
        return;
    ago = std::max(ago, std::chrono::seconds{});
    const std::time_t at = now() - ago.count();
    std::optional<std::tm> since;
    if (ago.count() > 0) {
        std::tm local{};
        ::localtime_r(&at, &local);
        since = local;
    }
    SystemLogEvent event{EventKind::Rested, {}, m_run.path, m_run.readTest, {}, {}, {}};
    event.rest = QString::fromLatin1(JournalFormat::restKeyword(why));
    if (m_resting) {
        // One pause, one line, while its reason holds: a sleep while a box is
        // open, or interval 0 after the interval box, is said.
        // A sleep during the wait after a wake is another sleep.
        if (why == m_restReason && !(why == RestReason::Sleep && m_woke))
            return;
        // m_restSince stays as it is: the new reason continues the same pause, and goOn() measures
        // it from its start or from the last wake.
        m_woke = false;
        m_restReason = why;
        event.message = LogFormat::rested(why, since);
        append(event.message);
        tellSystemLog(event);
        return;
    }
    // Only the time before the rest was watched: 50 s on the timer with ago at 20 s adds 30 s. The
    // test counts are kept too, for the first report after goOn().
    m_watchedMs += std::max<qint64>(0, m_watchedSince.elapsed() - qint64(ago.count()) * 1000);
    m_watching.stop();
    m_resting = true;
    m_restReason = why;
    m_restSince = at;
    m_woke = false;
    QString down;
    const bool wasDown = m_run.down;
    if (wasDown) {
        // Nothing after the rest began is the outage's: not the time asleep.
        const qint64 seconds = std::max<qint64>(0, at - m_run.downSince);
        event.failures = m_run.failures;
        event.durationS = seconds;
        down = LogFormat::downFor(seconds, m_run.failures, m_run.firstKind);
        m_run.down = false;
    }
    event.message = LogFormat::rested(why, since, down);
    append(event.message);
    tellSystemLog(event);
    updateWill();
    if (wasDown && m_watcher)
        m_watcher->outageLeft(QStringLiteral("Überwachung ruht"), down);
}

// Records the wake but does not end the rest; that takes goOn(). If no sleep was announced, rest()
// is called first with its length: a wake at 10:00 after 3600 s dates the rest to 09:00, and an
// open outage ends there.
void OutageLog::woke(std::chrono::seconds slept)
{
    if (!m_run.monitoring)
        return;
    slept = std::max(slept, std::chrono::seconds{});
    // A sleep the desk did not hear of began when it fell asleep.
    if (!m_resting || m_restReason != RestReason::Sleep)
        rest(RestReason::Sleep, slept);
    // From here the rest is the wait for the desk, not the sleep.
    m_restSince = now();
    // Lets rest() record another sleep within the same rest.
    m_woke = true;
    SystemLogEvent event{EventKind::Woke, LogFormat::woke(slept.count()), m_run.path, m_run.readTest, {}, {}, {}};
    if (slept.count() > 0)
        event.durationS = slept.count();
    append(event.message);
    tellSystemLog(event);
}

void OutageLog::goOn()
{
    if (!m_run.monitoring || !m_resting)
        return;
    // After a wake this is the wait since waking, not the sleep: awake at 07:00 and going on at
    // 07:01 gives 60 s. The will needs no update, as it holds nothing about resting.
    const qint64 seconds = std::max<qint64>(0, now() - m_restSince);
    SystemLogEvent event{EventKind::Resumed, LogFormat::resumed(seconds, m_woke), m_run.path, m_run.readTest, {},
                         {}, seconds};
    event.rest = QString::fromLatin1(JournalFormat::restKeyword(m_restReason));
    m_resting = false;
    append(event.message);
    tellSystemLog(event);
    startWatching();
}

void OutageLog::modeChanged(bool readTest, const QString &path)
{
    // A new path under the same kind of test is no change of mode; testFailed() takes the path
    // over when the next outage begins. An open outage stays open across the change.
    if (!m_run.monitoring || readTest == m_run.readTest)
        return;
    m_run.readTest = readTest;
    m_run.path = path;
    const QString text = LogFormat::modeChanged(LogFormat::place(readTest, path));
    append(text);
    tellSystemLog({EventKind::ModeChanged, text, path, readTest, {}, {}, {}});
    updateWill();
}

void OutageLog::monitoringEnded()
{
    if (m_run.monitoring)
        end(false);
}

void OutageLog::end(bool restart)
{
    const std::time_t at = now();
    // Built before the flags are cleared, because it is made from m_run: for an open outage it has
    // to carry the duration and failures read at the end of this method.
    const SystemLogEvent event = runEndEvent(m_run, at, restart);
    const bool wasDown = m_run.down;
    m_run.monitoring = false;
    m_run.down = false;
    m_resting = false;
    m_watching.stop();
    append(event.message);
    tellSystemLog(event);
    // Sent after the end line, on the same ordered channel. Should the program die between the
    // two, the writer may add a second end line, but the run is not left without one.
    updateWill();
    if (wasDown && m_watcher)
        m_watcher->outageLeft(restart ? QStringLiteral("Überwachung neu gestartet") : QStringLiteral("Überwachung beendet"),
                              LogFormat::downFor(*event.durationS, *event.failures, m_run.firstKind));
}

void OutageLog::testFailed(bool readTest, const QString &path, const Cause &cause)
{
    // A test answered after the end of monitoring belongs to no run; one
    // answered while resting, to no watched time.
    if (!m_run.monitoring || m_resting)
        return;
    ++m_tests;
    ++m_testsFailed;
    // Further failures only raise the count and renew the will; a line is written only if
    // causeNow() finds another kind of cause.
    if (m_run.down) {
        ++m_run.failures;
        updateWill();
        causeNow(cause);
        return;
    }
    m_run.down = true;
    m_run.failures = 1;
    m_run.readTest = readTest;
    m_run.path = path;
    m_run.downSince = now();
    // m_cause follows the latest cause, for comparison; firstKind keeps the first until the outage
    // ends.
    m_cause = cause;
    m_run.firstKind = cause.kind();
    const QString where = LogFormat::place(readTest, path);
    const QString text = LogFormat::outage(where, cause);
    append(text);
    SystemLogEvent event{EventKind::Outage, text, path, readTest, cause.text(), {}, {}};
    event.cause = cause.keyword();
    tellSystemLog(event);
    updateWill();
    if (m_watcher)
        m_watcher->outageBegan(where, cause, m_run.downSince);
}

void OutageLog::causeNow(const Cause &cause)
{
    if (!m_run.monitoring || m_resting || !m_run.down || cause == m_cause)
        return;
    // Better words for the same cause (what the server check found) are no
    // new event: a record of one would read as if the fault had changed.
    const bool another = cause.kind() != m_cause.kind();
    m_cause = cause;
    if (another) {
        const QString text = LogFormat::causeChanged(cause.text());
        append(text);
        SystemLogEvent event{EventKind::CauseChanged, text, m_run.path, m_run.readTest, cause.text(), {}, {}};
        event.cause = cause.keyword();
        tellSystemLog(event);
    }
    // The watcher hears of better words too, not only of another kind.
    if (m_watcher)
        m_watcher->causeChanged(cause);
}

void OutageLog::testPassed()
{
    if (!m_run.monitoring || m_resting)
        return;
    ++m_tests;
    if (!m_run.down)
        return;
    m_run.down = false;
    // Down since 12:00:00, failed again at 12:00:10, passed at 12:00:20: 20 s and 2 failures.
    const qint64 seconds = std::max<qint64>(0, now() - m_run.downSince);
    const QString after = LogFormat::after(seconds, m_run.failures);
    const QString text = LogFormat::returned(after, m_run.firstKind);
    append(text);
    tellSystemLog({EventKind::Returned, text, m_run.path, m_run.readTest, {}, m_run.failures, seconds});
    updateWill();
    if (m_watcher)
        m_watcher->outageEnded(after);
}

void OutageLog::shareWatched(const QString &path, const QByteArray &share)
{
    if (!m_run.monitoring)
        return;
    // The mount table's names are bytes; the locale's character set is the likeliest reading.
    const QString name = QString::fromLocal8Bit(share);
    const QString text = LogFormat::shareWatched(name);
    append(text);
    tellSystemLog(
        {EventKind::ShareWatched, text, path, m_run.readTest, {}, {}, {}, name});
}

void OutageLog::updateWill()
{
    // m_run itself does not track the system log, so the copy is completed here.
    LogWill will = m_run;
    will.systemLog = m_system != nullptr;
    m_writer.setWill(will);
}

void OutageLog::tellSystemLog(const SystemLogEvent &event)
{
    if (!m_system)
        return;
    // An event that names its own share, as from shareWatched(), keeps it; others get m_share.
    if (event.share.isEmpty() && !m_share.isEmpty()) {
        SystemLogEvent named = event;
        named.share = m_share;
        m_system->record(named);
        return;
    }
    m_system->record(event);
}

// The stamp is the time of writing, also for a rest that began earlier. A failure to write shows
// up later, in trouble().
void OutageLog::append(const QString &text)
{
    m_writer.write(LogFormat::line(m_clock.now(), text));
}

// Blocks for at most limit. True means that nothing is outstanding, not that every line was
// written: a refused line counts as answered and is reported through trouble().
bool OutageLog::flush(std::chrono::milliseconds limit)
{
    const bool all = m_writer.finish(limit);
    if (!all)
        trouble(StepError::timeLimit);
    return all;
}

void OutageLog::trouble(int error)
{
    if (m_complained)
        return;
    // Set before anything is called, so the first failure speaks for later ones, and a call coming
    // back in here ends at once.
    m_complained = true;
    const QString message = QStringLiteral("das Protokoll %1 kann nicht geschrieben werden: %2")
                                .arg(m_file, ErrorWords::fileTrouble(error));
    m_complain(message);
    m_writer.troubleSaid();
    // Not appended as a line, since the file is what fails.
    if (m_system)
        m_system->record({EventKind::Trouble, message, m_file, m_run.readTest, {}, {}, {}});
}
