#include "SettingsStore.h"

#include "ErrorWords.h"
#include "WriteError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString why(int error)
{
    return ErrorWords::fileTrouble(error);
}

// Empty when the file can be read to its end or is not there; else why not.
// Read by hand first: QSettings takes a FIFO's wait, and says nothing of
// an error. Non-blocking, so that a FIFO swapped in meanwhile cannot hold us.
// content, when given, receives what the file holds.
QString unreadable(const QString &file, QByteArray *content = nullptr)
{
    const QByteArray name = QFile::encodeName(file);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0)
        return errno == ENOENT ? QString() : why(errno);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("keine gewöhnliche Datei");
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return why(errno);
    char buffer[4096];
    ssize_t got = 0;
    int error = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
        error = errno;
        if (got > 0 && content)
            content->append(buffer, got);
    } while (got > 0 || (got < 0 && error == EINTR));
    ::close(fd);
    return got < 0 ? why(error) : QString();
}

// Puts content in the place of file, whole or not at all: 0, or why not. A
// file server may take the lines before it has them, and refuse them (a
// full disk) only when they are synced, where QSettings does not listen;
// the file is replaced only once the server has confirmed its successor.
int replaceWhole(const QString &file, const QByteArray &content)
{
    const QByteArray name = QFile::encodeName(file);
    QByteArray temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // The permissions the file had, or those of a new file.
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) == 0) {
        ::fchmod(fd, info.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    int error = 0;
    for (qsizetype at = 0; at < content.size() && !error;) {
        const ssize_t n = ::write(fd, content.constData() + at, size_t(content.size() - at));
        if (n > 0)
            at += n;
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    int rc = 0;
    do
        rc = ::fdatasync(fd);
    while (rc != 0 && errno == EINTR);
    if (!error && rc != 0)
        error = errno;
    // What the close says may be a refusal that the server sent late.
    error = finishWrite(fd, error);
    if (!error && ::rename(temporary.constData(), name.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(temporary.constData());
    return error;
}

} // namespace

SettingsStore::SettingsStore(QString baseDir, QStringList defaultDirs)
    : m_baseDir(std::move(baseDir)), m_defaultDirs(std::move(defaultDirs))
{
    m_defaultDirs.removeAll(m_baseDir);
}

SettingsStore SettingsStore::forThisUser()
{
    return SettingsStore(defaultBaseDir(), defaultDirsFrom(qgetenv("XDG_CONFIG_DIRS")));
}

QString SettingsStore::defaultBaseDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QStringList SettingsStore::defaultDirsFrom(const QByteArray &xdgConfigDirs)
{
    QStringList dirs;
    for (const QByteArray &dir : xdgConfigDirs.split(':'))
        if (dir.startsWith('/'))
            dirs << QFile::decodeName(dir);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    return dirs;
}

QString SettingsStore::filePath(const QString &app) const
{
    return m_baseDir + u'/' + app + u'/' + app + QStringLiteral(".conf");
}

void SettingsStore::complain(const QString &file, const QString &reason) const
{
    if (!m_complain || m_said.contains(file + u'\n' + reason))
        return;
    m_said.insert(file + u'\n' + reason);
    m_complain(QStringLiteral("die Einstellungen %1 können nicht gelesen werden: %2").arg(file, reason));
}

std::optional<QString> SettingsStore::readIn(const QString &file, const QString &section, const QString &key) const
{
    if (const QString problem = unreadable(file); !problem.isEmpty()) {
        complain(file, problem);
        return std::nullopt;
    }
    if (!QFileInfo::exists(file))
        return std::nullopt;
    const QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        complain(file, QStringLiteral("keine gültige Einstellungsdatei"));
        return std::nullopt;
    }
    const QVariant value = settings.value(section + u'/' + key);
    if (!value.isValid())
        return std::nullopt;
    // A value that is not a single text (a damaged file) counts as missing.
    if (value.typeId() != QMetaType::QString) {
        complain(file, QStringLiteral("der Eintrag %1 ist kein Text").arg(key));
        return std::nullopt;
    }
    return value.toString();
}

std::optional<SettingsStore::Found> SettingsStore::find(const QString &app, const QString &section,
                                                        const QString &key) const
{
    if (std::optional<QString> value = readIn(filePath(app), section, key))
        return Found{*value, filePath(app)};
    for (const QString &dir : m_defaultDirs) {
        const QString file = dir + u'/' + app + u'/' + app + QStringLiteral(".conf");
        if (std::optional<QString> value = readIn(file, section, key))
            return Found{*value, file};
    }
    return std::nullopt;
}

QString SettingsStore::read(const QString &app, const QString &section, const QString &key,
                            const QString &defaultValue) const
{
    const std::optional<Found> found = find(app, section, key);
    return found ? found->value : defaultValue;
}

bool SettingsStore::write(const QString &app, const QString &section, const QString &key,
                          const QString &value)
{
    const QString file = filePath(app);
    const auto failed = [&](const QString &reason) {
        if (m_complain)
            m_complain(QStringLiteral("die Einstellungen %1 können nicht gespeichert werden: %2").arg(file, reason));
        return false;
    };
    // Anything but a regular file (a FIFO would block us for good) is not a
    // settings file we can replace.
    const QFileInfo info(file);
    if (info.exists() && !info.isFile())
        return failed(QStringLiteral("keine gewöhnliche Datei"));
    // A link is followed to the file it names, which is replaced, not the link.
    const QString target =
        info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : file;
    // What the file holds is read whole, or it is left as it is: what could
    // not be read would be lost.
    QByteArray content;
    if (const QString problem = unreadable(target, &content); !problem.isEmpty())
        return failed(problem);
    // The value goes in on a copy on this machine; the file on the server is
    // replaced by it only once the server has the copy for good.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/drahtwacht-XXXXXX.conf"));
    if (!copy.open() || copy.write(content) != content.size() || !copy.flush())
        return failed(QStringLiteral("Schreibfehler"));
    copy.close();
    {
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        settings.setValue(section + u'/' + key, value);
        settings.sync();
        // A damaged file (FormatError) is written anew with what could be read of it.
        if (settings.status() == QSettings::AccessError)
            return failed(QStringLiteral("Schreibfehler"));
    }
    // QSettings put a new file in the copy's place.
    QFile composedCopy(copy.fileName());
    if (!composedCopy.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Schreibfehler"));
    const QByteArray composed = composedCopy.readAll();
    if (!QDir().mkpath(QFileInfo(target).path()))
        return failed(why(ENOTDIR));
    // Another copy of the program may write the file at the same moment.
    QLockFile lock(target + QStringLiteral(".lock"));
    lock.lock();
    if (const int error = replaceWhole(target, composed))
        return failed(why(error));
    return true;
}

TestPathStore::Stored SettingsStore::readTestPath()
{
    return {TestPathSetting::read(*this), TestPathSetting::readShare(*this), TestPathSetting::rolledOut(*this)};
}

void SettingsStore::writeTestPath(const QString &path)
{
    TestPathSetting::write(*this, path);
}

void SettingsStore::writeShare(const QByteArray &share)
{
    TestPathSetting::writeShare(*this, share);
}

namespace TestPathSetting {

QString read(const SettingsStore &store)
{
    return store.read(app, section, key, QString());
}

bool write(SettingsStore &store, const QString &path)
{
    const QString own = store.filePath(app);
    const bool forgotten =
        store.readIn(own, section, shareKey).value_or(QString()).isEmpty() || store.write(app, section, shareKey, QString());
    return store.write(app, section, key, path) && forgotten;
}

bool rolledOut(const SettingsStore &store)
{
    const std::optional<SettingsStore::Found> path = store.find(app, section, key);
    return path && path->file != store.filePath(app);
}

QByteArray readShare(const SettingsStore &store)
{
    const std::optional<SettingsStore::Found> path = store.find(app, section, key);
    if (!path)
        return {};
    // Byte for byte: the mount table's names need not be UTF-8.
    return store.readIn(path->file, section, shareKey).value_or(QString()).toLatin1();
}

bool writeShare(SettingsStore &store, const QByteArray &share)
{
    if (const std::optional<SettingsStore::Found> path = store.find(app, section, key);
        path && path->file != store.filePath(app))
        return false;
    return store.write(app, section, shareKey, QString::fromLatin1(share));
}

} // namespace TestPathSetting
