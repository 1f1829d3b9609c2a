#pragma once

#include "WriteError.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The outage log's file, as the log writer process appends to it: one
// write() per line on a file opened for appending, so two running programs
// never mix their lines; past rotateAt the file becomes FILE.1 and a new one
// starts. Only a regular file is written: a FIFO or a device at its name is
// never opened for waiting or written into.
//
// A network file system takes a write() before its server has the line, and
// tells of a refusal (a full disk) only on a later write, a sync or the
// close: a line counts as written only once confirm() has said so.
class LogFile
{
public:
    static constexpr qint64 rotateAt = 1024 * 1024;

    explicit LogFile(QString file);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // 0, or why the line was not written (errno or StepError).
    int append(const QByteArray &line);
    // 0 once every line appended so far is on the file system for good, or
    // why not: then those lines may be lost, and the file is opened anew.
    int confirm();

private:
    int open();
    // Closes the file: 0, or why the lines not yet confirmed may be lost.
    int close();
    int refined(int error) const { return refinedWriteError(m_fd, error); }
    // False when the full file could not be moved aside.
    bool rotate();

    QString m_file;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_cutShort = false;
};
