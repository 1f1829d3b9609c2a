/*
 * Writes outages and the start and end of monitoring to a log file, and hands the same events to
 * an optional system log and desktop watcher. The tests report through testFailed and testPassed,
 * and only a change between up and down produces a line; further failures of one outage are merely
 * counted. Outside a run, from monitoringStarted to monitoringEnded, test results are ignored.
 * Each line goes through append, which has openFile find, reopen or rotate the file before a
 * single write. A failure to write stays inside append and never reaches the caller.
 */
#include "OutageLog.h"

#include "Clock.h"
#include "FileAccess.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString stamp(std::tm t)
{
    // The format gives 19 characters for a four-digit year, so 32 bytes leave room for the
    // terminating null.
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

} // namespace

OutageLog::OutageLog(QString file, const Clock &clock,
                     std::function<void(const QString &)> complain)
    : m_file(std::move(file)), m_clock(clock), m_complain(std::move(complain))
{
}

// Destroying the log during a run still writes the end line, so the clock and the system log must
// outlive this object.
OutageLog::~OutageLog()
{
    // The program ends: by Ende, or by closing its window while monitoring.
    if (m_monitoring)
        monitoringEnded();
    if (m_fd >= 0)
        ::close(m_fd);
}

QString OutageLog::defaultFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path would make the log's place depend on the working directory, so it counts as
    // unset.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Drahtwacht/protokoll.log");
}

void OutageLog::monitoringStarted(bool readTest, const QString &path, int intervalMs)
{
    m_monitoring = true;
    m_down = false;
    m_readTest = readTest;
    m_path = path;
    const QString text = QStringLiteral("Überwachung gestartet: %1 %2, Intervall %3 ms")
                             .arg(testName(readTest), escaped(path))
                             .arg(intervalMs);
    append(text);
    // The system log gets the path unescaped beside the text; only the text has to stay on one
    // line.
    tellSystemLog({SystemLogEvent::Kind::Started, text, path, readTest, {}, {}, {}});
}

void OutageLog::monitoringEnded()
{
    if (!m_monitoring)
        return;
    // Cleared first, so a second call, such as the one from the destructor after a normal end,
    // writes nothing.
    m_monitoring = false;
    if (!m_down) {
        const QString text = QStringLiteral("Überwachung beendet");
        append(text);
        tellSystemLog({SystemLogEvent::Kind::Ended, text, m_path, m_readTest, {}, {}, {}});
        return;
    }
    m_down = false;
    // Depends on m_downSince alone, so m_down may already be cleared here.
    const qint64 seconds = secondsDown();
    const QString text = QStringLiteral("Überwachung beendet, Verbindung seit %1 unterbrochen, %2")
                             .arg(duration(seconds), failures(m_failures));
    append(text);
    tellSystemLog({SystemLogEvent::Kind::Ended, text, m_path, m_readTest, {}, m_failures, seconds});
}

qint64 OutageLog::secondsDown() const
{
    std::tm now = m_clock.now();
    // Wall-clock time is used, and a clock set back during the outage would give a negative
    // length; it is reported as 0 instead.
    return std::max<qint64>(0, std::mktime(&now) - m_downSince);
}

void OutageLog::testFailed(bool readTest, const QString &path, int error)
{
    // A test answered after the end of monitoring belongs to no run.
    if (!m_monitoring)
        return;
    // Only the first failure writes a line. With three failures and then a pass, the log has one
    // outage line and one return line that says 3 Fehlversuche.
    if (m_down) {
        ++m_failures;
        return;
    }
    m_down = true;
    m_failures = 1;
    // The return and end records reuse these, so they name the test that began the outage even if
    // later failures came from another one.
    m_readTest = readTest;
    m_path = path;
    std::tm now = m_clock.now();
    m_downSince = std::mktime(&now);
    const QString place = testName(readTest) + u' ' + escaped(path);
    const QString why = reason(error);
    // Both values go in with a single arg() call, so a %2 inside a file name is not taken for a
    // placeholder.
    const QString text = QStringLiteral("Verbindung unterbrochen: %1: %2").arg(place, why);
    append(text);
    tellSystemLog({SystemLogEvent::Kind::Outage, text, path, readTest, why, {}, {}});
    if (m_watcher)
        m_watcher->outageBegan(place, why);
}

void OutageLog::testPassed()
{
    // A pass while the connection is up is the normal case and leaves no trace in the log.
    if (!m_monitoring || !m_down)
        return;
    m_down = false;
    const qint64 seconds = secondsDown();
    const QString after = QStringLiteral("%1, %2").arg(duration(seconds), failures(m_failures));
    const QString text = QStringLiteral("Verbindung wieder da nach ") + after;
    append(text);
    tellSystemLog({SystemLogEvent::Kind::Returned, text, m_path, m_readTest, {}, m_failures, seconds});
    if (m_watcher)
        m_watcher->outageEnded(after);
}

QString OutageLog::reason(int error)
{
    // StepError values and errno values share this one int, so the two ranges must not overlap.
    switch (error) {
    case StepError::timeLimit:
        return QStringLiteral("Zeitlimit überschritten, der Server antwortet nicht");
    case StepError::shareNotMounted:
        return QStringLiteral("die Freigabe ist nicht eingehängt");
    case StepError::notOrdinaryFile:
        return QStringLiteral("keine gewöhnliche Datei");
    case StepError::helperLost:
        return QStringLiteral("Hilfsprozess ausgefallen");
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
        // The text is copied into a QString before the locale is freed, because the returned
        // string may belong to that locale. Without a German locale on the system, the words come
        // in the language of the process.
        const QString text =
            QString::fromLocal8Bit(german ? ::strerror_l(error, german) : std::strerror(error));
        if (german)
            ::freelocale(german);
        return text;
    }
    }
}

QString OutageLog::duration(qint64 seconds)
{
    // 3725 s gives h = 1, m = 62 % 60 = 2 and s = 5, shown as "1 h 02 min 05 s". Only the units
    // after the first are padded to two digits.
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
    if (m_system)
        m_system->record(event);
}

void OutageLog::complainOnStandardError(const QString &message)
{
    std::fprintf(stderr, "drahtwacht: %s\n", message.toUtf8().constData());
}

// Leaves m_fd open on the file that now bears the log's name and has room, or returns false with
// the reason expected in errno. Called before every line, so a file moved or deleted by someone
// else is noticed at the next event.
bool OutageLog::openFile()
{
    const QByteArray name = QFile::encodeName(m_file);
    struct stat onDisk
    {
    };
    // Another program may have rotated our file away and started a new one.
    if (m_fd >= 0 && (::stat(name.constData(), &onDisk) != 0 || onDisk.st_ino != m_inode ||
                      onDisk.st_dev != m_device)) {
        ::close(m_fd);
        m_fd = -1;
    }
    // The second round is for a full file: the first rotates it away and closes it, the second
    // opens its successor.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0) {
            const QString folder = QFileInfo(m_file).path();
            // mkpath says only whether; the folder's own mkdir says why not.
            if (!QDir().mkpath(folder) && ::mkdir(QFile::encodeName(folder).constData(), 0755) != 0)
                return false;
            m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (m_fd < 0)
                return false;
        }
        struct stat open
        {
        };
        if (::fstat(m_fd, &open) != 0)
            return false;
        // Remembered for the check at the next call: device and inode together identify a file,
        // whatever its name has become.
        m_device = open.st_dev;
        m_inode = open.st_ino;
        // The size is checked before the line is added, so a file of 1048575 bytes still takes one
        // more and ends slightly above the limit.
        if (open.st_size < rotateAt)
            return true;
        rotate();
        ::close(m_fd);
        // After the rename the old descriptor would still write to the older file, so it has to be
        // given up.
        m_fd = -1;
    }
    return false;
}

void OutageLog::rotate()
{
    // Full: it becomes the one older file, and a new one starts. Another copy
    // of the program may be about to do the same: under the folder's lock,
    // only the file that is still full under that name is moved, so a fresh
    // file that the other copy just started never replaces the older one.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_file).path());
    const int lock = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        int rc = 0;
        // Waits until another copy has finished its own rotation; a signal that interrupts the
        // wait only starts it again.
        do
            rc = ::flock(lock, LOCK_EX);
        while (rc != 0 && errno == EINTR);
    }
    const QByteArray name = QFile::encodeName(m_file);
    struct stat current
    {
    };
    // The size is read again by name under the lock, because m_fd may refer to a file that has
    // already been moved. The rename replaces an existing .1 file, so at most one older file is
    // kept.
    if (::stat(name.constData(), &current) == 0 && current.st_size >= rotateAt)
        ::rename(name.constData(), QFile::encodeName(m_file + QStringLiteral(".1")).constData());
    // Closing the descriptor also releases the lock.
    if (lock >= 0)
        ::close(lock);
}

void OutageLog::append(const QString &text)
{
    const QByteArray line = (stamp(m_clock.now()) + u' ' + text + u'\n').toUtf8();
    int error = 0;
    if (!openFile()) {
        // Taken at once, before another call can overwrite errno.
        error = errno;
    } else {
        ssize_t written = -1;
        do
            written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
        while (written < 0 && errno == EINTR);
        // A short write sets no errno. It is reported as a full disk, the usual cause for an
        // ordinary file.
        if (written != line.size())
            error = written < 0 ? errno : ENOSPC;
    }
    if (error && !m_complained) {
        // Never reset, so one OutageLog complains at most once, even if writing works again in
        // between and then fails anew.
        m_complained = true;
        m_complain(QStringLiteral("das Protokoll %1 kann nicht geschrieben werden: %2")
                       .arg(m_file, reason(error)));
    }
}
