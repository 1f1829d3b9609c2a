#include "LogFile.h"

#include "FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::LogFile(QString file) : m_file(std::move(file)) {}

LogFile::~LogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int LogFile::open()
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
                return errno;
            // Non-blocking: a FIFO without a reader would hold open() forever.
            m_fd = ::open(name.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
            if (m_fd < 0)
                return errno == ENXIO ? StepError::notOrdinaryFile : errno;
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
        if (open.st_size < rotateAt)
            return 0;
        rotate();
        ::close(m_fd);
        m_fd = -1;
    }
    return EIO;
}

void LogFile::rotate()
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
    if (::stat(name.constData(), &current) == 0 && current.st_size >= rotateAt)
        ::rename(name.constData(), QFile::encodeName(m_file + QStringLiteral(".1")).constData());
    if (lock >= 0)
        ::close(lock);
}

int LogFile::append(const QByteArray &line)
{
    if (const int error = open())
        return error;
    ssize_t written = -1;
    do
        written = ::write(m_fd, line.constData(), static_cast<size_t>(line.size()));
    while (written < 0 && errno == EINTR);
    if (written == line.size())
        return 0;
    return written < 0 ? errno : ENOSPC;
}
