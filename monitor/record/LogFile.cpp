#include "LogFile.h"

#include "StepError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

LogFile::LogFile(QString file) : m_file(std::move(file)) {}

LogFile::~LogFile()
{
    close();
}

namespace {

// Creates folder and the folders above it: 0, or why not. mkdir() says "it
// exists" of a file or a link to nothing in a folder's place; the person
// reading the complaint needs to hear what stands there instead.
int makeFolder(const QByteArray &folder)
{
    struct stat info
    {
    };
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0)
        if (const int error = makeFolder(folder.left(slash)))
            return error;
    if (::mkdir(folder.constData(), 0755) == 0)
        return 0;
    const int error = errno;
    if (error != EEXIST)
        return error;
    if (::stat(folder.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    return ::lstat(folder.constData(), &info) == 0 && S_ISLNK(info.st_mode)
               ? StepError::danglingLink
               : error;
}

} // namespace

int LogFile::open()
{
    const QByteArray name = QFile::encodeName(m_file);
    struct stat onDisk
    {
    };
    // Another program may have rotated our file away and started a new one.
    if (m_fd >= 0 && (::stat(name.constData(), &onDisk) != 0 || onDisk.st_ino != m_inode ||
                      onDisk.st_dev != m_device)) {
        if (const int error = close())
            return error;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0) {
            if (const int error = makeFolder(QFile::encodeName(QFileInfo(m_file).path())))
                return error;
            // Non-blocking: a FIFO without a reader would hold open() forever.
            // Read too, for the end of a line cut short; a file we may only
            // write to is written all the same.
            constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
            m_fd = ::open(name.constData(), O_RDWR | flags, 0644);
            if (m_fd < 0 && errno == EACCES)
                m_fd = ::open(name.constData(), O_WRONLY | flags, 0644);
            if (m_fd < 0) {
                const int error = errno;
                struct stat link
                {
                };
                if (error == ENOENT && ::lstat(name.constData(), &link) == 0 &&
                    S_ISLNK(link.st_mode))
                    return StepError::danglingLink;
                return error == ENXIO ? StepError::notOrdinaryFile : error;
            }
        }
        struct stat open
        {
        };
        if (::fstat(m_fd, &open) != 0 || !S_ISREG(open.st_mode)) {
            const int error = S_ISREG(open.st_mode) ? errno : StepError::notOrdinaryFile;
            ::close(m_fd);
            m_fd = -1;
            return error;
        }
        m_device = open.st_dev;
        m_inode = open.st_ino;
        // A line that a full disk cut short is ended before the next one.
        char last = '\n';
        m_cutShort =
            open.st_size > 0 && ::pread(m_fd, &last, 1, open.st_size - 1) == 1 && last != '\n';
        // A file that cannot be rotated (a folder where the older one
        // belongs) grows on: a line is never lost for the sake of its size.
        if (open.st_size < rotateAt || attempt > 0 || !rotate())
            return 0;
        if (const int error = close())
            return error;
    }
    return 0;
}

bool LogFile::rotate()
{
    // Full: it becomes the one older file, and a new one starts. Another copy
    // of the program may be about to do the same: under the folder's lock,
    // only the file that is still full under that name is moved, so a fresh
    // file that the other copy just started never replaces the older one.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_file).path());
    const int lock = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0) {
        int rc = 0;
        do
            rc = ::flock(lock, LOCK_EX);
        while (rc != 0 && errno == EINTR);
    }
    const QByteArray name = QFile::encodeName(m_file);
    struct stat current
    {
    };
    const bool rotated =
        ::stat(name.constData(), &current) != 0 || current.st_size < rotateAt ||
        ::rename(name.constData(), QFile::encodeName(m_file + QStringLiteral(".1")).constData()) ==
            0;
    if (lock >= 0)
        ::close(lock);
    return rotated;
}

int LogFile::append(const QByteArray &line)
{
    if (const int error = open())
        return error;
    const QByteArray bytes = m_cutShort ? '\n' + line : line;
    ssize_t written = -1;
    do
        written = ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    while (written < 0 && errno == EINTR);
    if (written == bytes.size()) {
        m_cutShort = false;
        return 0;
    }
    return written < 0 ? refined(errno) : ENOSPC;
}

int LogFile::confirm()
{
    if (m_fd < 0)
        return 0;
    int rc = 0;
    do
        rc = ::fdatasync(m_fd);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return 0;
    // A failed sync is said once per descriptor: a new one sees the next failure.
    const int error = refined(errno);
    close();
    return error;
}

int LogFile::close()
{
    if (m_fd < 0)
        return 0;
    // What the close says may be a refusal that the server sent late.
    return finishWrite(std::exchange(m_fd, -1), 0);
}
