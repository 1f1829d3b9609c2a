#include "OutageLog.h"

#include "Clock.h"
#include "FileAccess.h"
#include "SystemLog.h"

#include <QDir>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

QString stamp(std::tm t)
{
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return QString::fromLatin1(text);
}

QString testName(bool readTest)
{
    return readTest ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
}

QString failures(qint64 count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("Fehlversuch")
                                                            : QStringLiteral("Fehlversuche"));
}

// A file name or a hand-edited setting may hold a line break: one event
// stays one line, and the escape character itself is escaped so that the
// line reads back unambiguously.
QString escaped(const QString &path)
{
    QString text;
    text.reserve(path.size());
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            text += QStringLiteral("\\\\");
        else if (u == u'\n')
            text += QStringLiteral("\\n");
        else if (u == u'\r')
            text += QStringLiteral("\\r");
        else if (u == u'\t')
            text += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            text += QStringLiteral("\\u%1").arg(u, 4, 16, QChar(u'0'));
        else
            text += c;
    }
    return text;
}

// The test and its file; with no file chosen there is no path to name.
QString place(bool readTest, const QString &path)
{
    return path.isEmpty() ? testName(readTest) : testName(readTest) + u' ' + escaped(path);
}

} // namespace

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

QString OutageLog::defaultFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Drahtwacht/protokoll.log");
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
    const QString text = QStringLiteral("Überwachung gestartet: %1, Intervall %2 ms").arg(place(readTest, path)).arg(intervalMs);
    append(text);
    tellSystemLog({SystemLogEvent::Kind::Started, text, path, readTest, {}, {}, {}});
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
    const SystemLogEvent event = endEvent(m_run, at, restart);
    const bool wasDown = m_run.down;
    m_run.monitoring = false;
    m_run.down = false;
    append(event.message);
    tellSystemLog(event);
    updateWill();
    if (wasDown && m_watcher)
        m_watcher->outageLeft(restart ? QStringLiteral("Überwachung neu gestartet") : QStringLiteral("Überwachung beendet"),
                              QStringLiteral("Verbindung seit %1 unterbrochen, %2")
                                  .arg(duration(*event.durationS), failures(*event.failures)));
}

SystemLogEvent OutageLog::endEvent(const LogWill &will, std::time_t now, bool restart)
{
    SystemLogEvent event{SystemLogEvent::Kind::Ended, {}, will.path, will.readTest, {}, {}, {}};
    event.message = restart ? QStringLiteral("Überwachung beendet für einen Neustart")
                            : QStringLiteral("Überwachung beendet");
    if (will.down) {
        const qint64 seconds = std::max<qint64>(0, now - will.downSince);
        event.failures = will.failures;
        event.durationS = seconds;
        event.message += QStringLiteral(", Verbindung seit %1 unterbrochen, %2")
                             .arg(duration(seconds), failures(will.failures));
    }
    return event;
}

QByteArray OutageLog::line(const std::tm &time, const QString &text)
{
    return (stamp(time) + u' ' + text + u'\n').toUtf8();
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
    const QString where = place(readTest, path);
    // The cause may name the folder and the share, which hold any character.
    const QString text = QStringLiteral("Verbindung unterbrochen: %1: %2").arg(where, escaped(cause.text()));
    append(text);
    SystemLogEvent event{SystemLogEvent::Kind::Outage, text, path, readTest, cause.text(), {}, {}};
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
    m_cause = cause;
    const QString text = QStringLiteral("Ursache jetzt: ") + escaped(cause.text());
    append(text);
    SystemLogEvent event{SystemLogEvent::Kind::CauseChanged, text, m_run.path, m_run.readTest, cause.text(), {}, {}};
    event.cause = cause.keyword();
    tellSystemLog(event);
    if (m_watcher)
        m_watcher->causeChanged(cause);
}

void OutageLog::testPassed()
{
    if (!m_run.monitoring || !m_run.down)
        return;
    m_run.down = false;
    const qint64 seconds = std::max<qint64>(0, now() - m_run.downSince);
    const QString after = QStringLiteral("%1, %2").arg(duration(seconds), failures(m_run.failures));
    const QString text = QStringLiteral("Verbindung wieder da nach ") + after;
    append(text);
    tellSystemLog({SystemLogEvent::Kind::Returned, text, m_run.path, m_run.readTest, {}, m_run.failures, seconds});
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
    const QString text = QStringLiteral("Überwachte Freigabe jetzt: ") + escaped(name);
    append(text);
    tellSystemLog(
        {SystemLogEvent::Kind::ShareWatched, text, path, m_run.readTest, {}, {}, {}, name});
}

void OutageLog::updateWill()
{
    LogWill will = m_run;
    will.systemLog = m_system != nullptr;
    m_writer.setWill(will);
}

QString OutageLog::reason(int error)
{
    switch (error) {
    case StepError::timeLimit:
        return QStringLiteral("Zeitlimit überschritten, der Server antwortet nicht");
    case StepError::shareNotMounted:
        return QStringLiteral("die Freigabe ist nicht eingehängt");
    case StepError::notOrdinaryFile:
        return QStringLiteral("keine gewöhnliche Datei");
    case StepError::helperLost:
        return QStringLiteral("Hilfsprozess ausgefallen");
    case StepError::danglingLink:
        return QStringLiteral("ein Verweis im Pfad zeigt ins Leere");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Datei nicht gefunden");
    case EACCES:
    case EPERM:
        return QStringLiteral("Zugriff verweigert");
    case EROFS:
        return QStringLiteral("Dateisystem schreibgeschützt");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Datenträger voll");
    default: {
        // The system's own words, in German where the locale has them.
        const locale_t german = ::newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
        const QString text =
            QString::fromLocal8Bit(german ? ::strerror_l(error, german) : std::strerror(error));
        if (german)
            ::freelocale(german);
        return text;
    }
    }
}

QString OutageLog::fileTrouble(int error)
{
    // "Not found" or the system's "is a directory" would send the reader
    // looking for the wrong thing.
    switch (error) {
    case ENOTDIR:
        return QStringLiteral("ein Teil des Pfads ist kein Ordner");
    case EISDIR:
        return QStringLiteral("an seiner Stelle steht ein Ordner");
    default:
        return reason(error);
    }
}

QString OutageLog::duration(qint64 seconds)
{
    // Both ends in the same second: "0 s" reads as no outage at all.
    if (seconds < 1)
        return QStringLiteral("unter 1 s");
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(h)
            .arg(m, 2, 10, QChar(u'0'))
            .arg(s, 2, 10, QChar(u'0'));
    if (m > 0)
        return QStringLiteral("%1 min %2 s").arg(m).arg(s, 2, 10, QChar(u'0'));
    return QStringLiteral("%1 s").arg(s);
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

void OutageLog::complainOnStandardError(const QString &message)
{
    std::fprintf(stderr, "drahtwacht: %s\n", message.toUtf8().constData());
}

void OutageLog::append(const QString &text)
{
    m_writer.write(line(m_clock.now(), text));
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
                                .arg(m_file, fileTrouble(error));
    m_complain(message);
    m_writer.troubleSaid();
    if (m_system)
        m_system->record({SystemLogEvent::Kind::Trouble, message, m_file, m_run.readTest, {}, {}, {}});
}
