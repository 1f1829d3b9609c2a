#pragma once

#include "Cause.h"
#include "HelperProcess.h"
#include "RequestsInOrder.h"

#include <QByteArray>
#include <QList>
#include <QTimer>
#include <QString>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <sys/types.h>

// What the log writer writes when the program vanishes without its end line
// (killed, or ended by Qt with _exit when the Wayland compositor goes away).
struct LogWill
{
    bool monitoring = false;
    bool down = false;
    std::time_t downSince = 0;
    qint64 failures = 0;
    // The outage's first cause, whose words its end answers.
    Cause::Kind firstKind = Cause::Kind::Other;
    bool readTest = false;
    QString path;
    // The end also goes to the system log.
    bool systemLog = false;
};

// The outage log's lines leave the program through a process of its own, the
// log writer (the program file started again with writerArgument). The log
// may lie on the very server that is being watched: a write, an open, even a
// close of the file can then wait for minutes in the kernel. Held in the
// program, the file would also be a descriptor that every helper inherits.
// So the program never touches the file: it hands each line over a socket
// and never waits for it, except, at its end, a bounded time for the last.
//
// The writer acknowledges a line once the file system has it for good; a
// line that fails, or that gets no acknowledgement within the time limit, is
// reported through `trouble` (an errno or StepError value). Lines keep their
// order. What the channel cannot take at once waits here, in order, and is
// never dropped; trouble that the program can no longer hear (it has ended)
// the writer says itself, unless some was said already.
class LogWriter
{
public:
    static constexpr std::chrono::milliseconds timeLimit{3000};
    static constexpr const char *writerArgument = "--protokollschreiber";
    // What ps, top and the journal call the writer.
    static constexpr const char *processName = "drahtwacht-protokoll";

    LogWriter(QString program, QString file, std::function<void(int error)> trouble);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    void write(const QByteArray &line);
    void setWill(const LogWill &will);
    // The program has said the log's trouble: the writer need not again.
    void troubleSaid();
    // Waits until every line is acknowledged, at most limit. True if all were.
    bool finish(std::chrono::milliseconds limit);
    // Calls done, from the event loop, once every line so far is acknowledged
    // or has failed, and at the latest after limit; never waits meanwhile. A
    // call while one is pending answers the earlier one at once.
    void whenWritten(std::chrono::milliseconds limit, std::function<void()> done);

    pid_t writerPid() const { return m_writer.pid(); }

private:
    bool ensureRunning();
    // serial: the line's, or 0 for a message that is not acknowledged.
    void queue(quint64 serial, const QByteArray &message);
    void sendWaiting();
    void take(const QByteArray &acknowledgement);
    void lose(int error);

    HelperProcess m_writer;
    QString m_file;
    std::function<void(int)> m_trouble;
    quint64 m_serial = 0;
    RequestsInOrder m_unacknowledged;
    struct Waiting
    {
        quint64 serial;
        QByteArray bytes;
    };
    // Messages the channel could not take yet, in order.
    QList<Waiting> m_waiting;
    bool m_overdueTold = false;
    std::optional<LogWill> m_will;
    void answerWhenWritten(bool any);
    std::function<void()> m_whenWritten;
    QTimer m_whenWrittenLimit;
};

// The writer's side: appends the lines it is sent until the channel closes,
// then writes the will's end line if the program left one.
int runLogWriter(int channel);
