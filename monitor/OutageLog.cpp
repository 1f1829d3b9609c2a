#include "OutageLog.h"

#include "Clock.h"
#include "FileAccess.h"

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
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

OutageLog::OutageLog(QString file, const Clock &clock,
                     std::function<void(const QString &)> complain)
    : m_file(std::move(file)), m_clock(clock), m_complain(std::move(complain))
{
}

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
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Drahtwacht/protokoll.log");
}

void OutageLog::monitoringStarted(bool readTest, const QString &path, int intervalMs)
{
    m_monitoring = true;
    m_down = false;
    append(QStringLiteral("Überwachung gestartet: %1 %2, Intervall %3 ms")
               .arg(testName(readTest), path)
               .arg(intervalMs));
}

void OutageLog::monitoringEnded()
{
    if (!m_monitoring)
        return;
    m_monitoring = false;
    m_down = false;
    append(QStringLiteral("Überwachung beendet"));
}

void OutageLog::testFailed(bool readTest, const QString &path, int error)
{
    if (m_down) {
        ++m_failures;
        return;
    }
    m_down = true;
    m_failures = 1;
    std::tm now = m_clock.now();
    m_downSince = std::mktime(&now);
    append(QStringLiteral("Verbindung unterbrochen: %1 %2: %3")
               .arg(testName(readTest), path, reason(error)));
}

void OutageLog::testPassed()
{
    if (!m_down)
        return;
    m_down = false;
    std::tm now = m_clock.now();
    const qint64 seconds = std::max<qint64>(0, std::mktime(&now) - m_downSince);
    append(
        QStringLiteral("Verbindung wieder da nach %1, %2 %3")
            .arg(duration(seconds))
            .arg(m_failures)
            .arg(m_failures == 1 ? QStringLiteral("Fehlversuch") : QStringLiteral("Fehlversuche")));
}

QString OutageLog::reason(int error)
{
    switch (error) {
    case StepError::timeLimit:
        return QStringLiteral("Zeitlimit überschritten, der Server antwortet nicht");
    case StepError::otherFileSystem:
        return QStringLiteral("der Ordner liegt auf einem anderen Dateisystem als zuvor");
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

void OutageLog::complainOnStandardError(const QString &message)
{
    std::fprintf(stderr, "drahtwacht: %s\n", message.toUtf8().constData());
}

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
        m_device = open.st_dev;
        m_inode = open.st_ino;
        if (open.st_size < rotateAt)
            return true;
        // Full: it becomes the one older file, and a new one starts.
        ::rename(name.constData(), QFile::encodeName(m_file + QStringLiteral(".1")).constData());
        ::close(m_fd);
        m_fd = -1;
    }
    return false;
}

void OutageLog::append(const QString &text)
{
    const QByteArray line = (stamp(m_clock.now()) + u' ' + text + u'\n').toUtf8();
    int error = 0;
    if (!openFile()) {
        error = errno;
    } else {
        ssize_t written = -1;
        do
            written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
        while (written < 0 && errno == EINTR);
        if (written != line.size())
            error = written < 0 ? errno : ENOSPC;
    }
    if (error && !m_complained) {
        m_complained = true;
        m_complain(QStringLiteral("das Protokoll %1 kann nicht geschrieben werden: %2")
                       .arg(m_file, reason(error)));
    }
}
