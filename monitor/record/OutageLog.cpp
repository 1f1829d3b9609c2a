#include "OutageLog.h"

#include "Clock.h"
#include "ErrorWords.h"
#include "RecordFormat.h"
#include "RunEnd.h"
#include "StepError.h"
#include "SystemLog.h"

#include <algorithm>

OutageLog::OutageLog(QString file, const Clock &clock, QString writerProgram,
                     std::function<void(const QString &)> complain)
    : m_file(std::move(file)), m_clock(clock), m_complain(std::move(complain)),
      m_writer(std::move(writerProgram), m_file, [this](int error) { trouble(error); })
{
}

OutageLog::~OutageLog()
{
    // The program ends: by Ende, or by closing its window while monitoring.
    if (m_run.monitoring)
        monitoringEnded();
}

std::time_t OutageLog::now() const
{
    std::tm t = m_clock.now();
    return std::mktime(&t);
}

void OutageLog::monitoringStarted(bool readTest, const QString &path, int intervalMs)
{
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
}

void OutageLog::monitoringEnded()
{
    if (m_run.monitoring)
        end(false);
}

void OutageLog::end(bool restart)
{
    const std::time_t at = now();
    const SystemLogEvent event = runEndEvent(m_run, at, restart);
    const bool wasDown = m_run.down;
    m_run.monitoring = false;
    m_run.down = false;
    append(event.message);
    tellSystemLog(event);
    updateWill();
    if (wasDown && m_watcher)
        m_watcher->outageLeft(restart ? QStringLiteral("Überwachung neu gestartet") : QStringLiteral("Überwachung beendet"),
                              LogFormat::downFor(*event.durationS, *event.failures));
}

void OutageLog::testFailed(bool readTest, const QString &path, const Cause &cause)
{
    // A test answered after the end of monitoring belongs to no run.
    if (!m_run.monitoring)
        return;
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
    m_cause = cause;
    const QString where = LogFormat::place(readTest, path);
    const QString text = LogFormat::outage(where, cause.text());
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
    if (!m_run.monitoring || !m_run.down || cause == m_cause)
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
    if (m_watcher)
        m_watcher->causeChanged(cause);
}

void OutageLog::testPassed()
{
    if (!m_run.monitoring || !m_run.down)
        return;
    m_run.down = false;
    const qint64 seconds = std::max<qint64>(0, now() - m_run.downSince);
    const QString after = LogFormat::after(seconds, m_run.failures);
    const QString text = LogFormat::returned(after);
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
    LogWill will = m_run;
    will.systemLog = m_system != nullptr;
    m_writer.setWill(will);
}

void OutageLog::tellSystemLog(const SystemLogEvent &event)
{
    if (!m_system)
        return;
    if (event.share.isEmpty() && !m_share.isEmpty()) {
        SystemLogEvent named = event;
        named.share = m_share;
        m_system->record(named);
        return;
    }
    m_system->record(event);
}

void OutageLog::append(const QString &text)
{
    m_writer.write(LogFormat::line(m_clock.now(), text));
}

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
    m_complained = true;
    const QString message = QStringLiteral("das Protokoll %1 kann nicht geschrieben werden: %2")
                                .arg(m_file, ErrorWords::fileTrouble(error));
    m_complain(message);
    m_writer.troubleSaid();
    if (m_system)
        m_system->record({EventKind::Trouble, message, m_file, m_run.readTest, {}, {}, {}});
}
