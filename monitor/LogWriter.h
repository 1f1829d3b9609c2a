#pragma once

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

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
// The writer acknowledges every line; a line that fails, or that gets no
// acknowledgement within the time limit, is reported through `trouble` (an
// errno or StepError value). Lines keep their order.
class LogWriter
{
public:
    static constexpr std::chrono::milliseconds timeLimit{3000};
    static constexpr const char *writerArgument = "--protokollschreiber";

    LogWriter(QString program, QString file, std::function<void(int error)> trouble);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    void write(const QByteArray &line);
    void setWill(const LogWill &will);
    // Waits until every line is acknowledged, at most limit. True if all were.
    bool finish(std::chrono::milliseconds limit);

    pid_t writerPid() const { return m_pid; }

private:
    bool ensureRunning();
    bool sendMessage(const QByteArray &message);
    void readAcknowledgements();
    void lose(int error);
    void armLimit();

    QString m_program;
    QString m_file;
    std::function<void(int)> m_trouble;
    int m_channel = -1;
    pid_t m_pid = 0;
    QSocketNotifier m_acks{QSocketNotifier::Read};
    QTimer m_limit;
    quint64 m_serial = 0;
    struct Sent
    {
        quint64 serial;
        std::chrono::steady_clock::time_point at;
    };
    QList<Sent> m_unacknowledged;
    bool m_overdueTold = false;
    std::optional<LogWill> m_will;
};

// The writer's side: appends the lines it is sent until the channel closes,
// then writes the will's end line if the program left one.
int runLogWriter(int channel);

// Runs the writer instead of the program when the arguments ask for it.
std::optional<int> runLogWriterIfAsked(int argc, char **argv);
