#include "LogWriter.h"

#include "FileAccess.h"
#include "LogFile.h"
#include "OutageLog.h"
#include "OwnProcess.h"
#include "SystemLog.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Messages, one per packet:
//   to the writer:  'F' file | 'L' serial line | 'W' will
//   to the program: serial error
namespace {

constexpr quint8 fileMessage = 'F';
constexpr quint8 lineMessage = 'L';
constexpr quint8 willMessage = 'W';
constexpr int writerChannel = 3;

QDataStream &operator<<(QDataStream &out, const LogWill &will)
{
    return out << will.monitoring << will.down << qint64(will.downSince) << will.failures
               << will.readTest << will.path << will.systemLog;
}

QDataStream &operator>>(QDataStream &in, LogWill &will)
{
    qint64 since = 0;
    in >> will.monitoring >> will.down >> since >> will.failures >> will.readTest >> will.path >>
        will.systemLog;
    will.downSince = std::time_t(since);
    return in;
}

template <typename... Fields> QByteArray message(quint8 kind, const Fields &...fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kind;
    (out << ... << fields);
    return bytes;
}

// Writers that were let go and may not have ended yet: reaped later, never
// waited for.
QList<pid_t> &writersLetGo()
{
    static QList<pid_t> pids;
    return pids;
}

void reapWritersLetGo(pid_t another = 0)
{
    QList<pid_t> &pids = writersLetGo();
    if (another > 0)
        pids.append(another);
    pids.removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

} // namespace

LogWriter::LogWriter(QString program, QString file, std::function<void(int)> trouble)
    : m_program(std::move(program)), m_file(std::move(file)), m_trouble(std::move(trouble))
{
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, &m_limit, [this] { armLimit(); });
    QObject::connect(&m_acks, &QSocketNotifier::activated, &m_acks,
                     [this] { readAcknowledgements(); });
    reapWritersLetGo();
}

LogWriter::~LogWriter()
{
    // The writer finishes what it was sent, then ends: nothing here waits for it.
    m_acks.setEnabled(false);
    if (m_channel >= 0)
        ::close(m_channel);
    reapWritersLetGo(m_pid);
}

bool LogWriter::ensureRunning()
{
    if (m_channel >= 0)
        return true;
    int channel = -1;
    const pid_t pid = startOwnProcess(m_program, writerArgument, writerChannel, &channel);
    if (pid == 0)
        return false;
    // Never wait here: a writer that stops reading loses lines rather than the window.
    ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
    m_channel = channel;
    m_pid = pid;
    m_acks.setSocket(m_channel);
    m_acks.setEnabled(true);
    sendMessage(message(fileMessage, m_file));
    if (m_will)
        sendMessage(message(willMessage, *m_will));
    return m_channel >= 0;
}

bool LogWriter::sendMessage(const QByteArray &bytes)
{
    if (sendPacket(m_channel, bytes))
        return true;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        m_trouble(StepError::timeLimit);
    else
        lose(StepError::helperLost);
    return false;
}

void LogWriter::write(const QByteArray &line)
{
    if (!ensureRunning()) {
        m_trouble(StepError::helperLost);
        return;
    }
    const quint64 serial = ++m_serial;
    if (!sendMessage(message(lineMessage, serial, line)))
        return;
    m_unacknowledged.append({serial, std::chrono::steady_clock::now()});
    if (!m_limit.isActive())
        m_limit.start(timeLimit);
}

void LogWriter::setWill(const LogWill &will)
{
    m_will = will;
    if (m_channel >= 0)
        sendMessage(message(willMessage, will));
}

void LogWriter::armLimit()
{
    if (m_unacknowledged.isEmpty())
        return;
    const auto overdue = m_unacknowledged.first().at + timeLimit;
    const auto now = std::chrono::steady_clock::now();
    if (now >= overdue) {
        // Said once per silence, not once per line.
        if (!m_overdueTold)
            m_trouble(StepError::timeLimit);
        m_overdueTold = true;
        return;
    }
    m_limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(overdue - now) +
                  std::chrono::milliseconds(1));
}

void LogWriter::readAcknowledgements()
{
    while (m_channel >= 0) {
        QByteArray bytes;
        switch (receivePacket(m_channel, false, bytes)) {
        case Packet::Nothing:
            return;
        case Packet::Closed:
            lose(StepError::helperLost);
            return;
        case Packet::Message: {
            QDataStream in(bytes);
            quint64 serial = 0;
            qint32 error = 0;
            in >> serial >> error;
            m_unacknowledged.removeIf([serial](const Sent &sent) { return sent.serial <= serial; });
            m_overdueTold = false;
            if (error)
                m_trouble(error);
            m_limit.stop();
            armLimit();
            break;
        }
        }
    }
}

void LogWriter::lose(int error)
{
    m_acks.setEnabled(false);
    ::close(m_channel);
    m_channel = -1;
    reapWritersLetGo(m_pid);
    m_pid = 0;
    if (!m_unacknowledged.isEmpty())
        m_trouble(error);
    m_unacknowledged.clear();
    m_limit.stop();
}

bool LogWriter::finish(std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!m_unacknowledged.isEmpty() && m_channel >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{m_channel, POLLIN, 0};
        const int got = ::poll(&ready, 1, int(left.count()));
        // A signal (a child that ended, say) is no answer and no time limit.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        readAcknowledgements();
    }
    return m_unacknowledged.isEmpty();
}

// ---- the writer process -------------------------------------------------------

namespace {

struct Work
{
    std::mutex mutex;
    std::condition_variable changed;
    // A line and its serial; serial 0 is the writer's own, not acknowledged.
    std::deque<std::pair<quint64, QByteArray>> lines;
    QString file;
    bool closed = false;
};

// Lines that pile up while the file waits for a silent server; past this they
// are refused, and the program hears so.
constexpr std::size_t queueLimit = 10000;

void acknowledge(int channel, quint64 serial, int error)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << serial << qint32(error);
    sendPacket(channel, bytes);
}

void writeLines(Work &work, int channel)
{
    std::optional<LogFile> file;
    std::unique_lock lock(work.mutex);
    for (;;) {
        work.changed.wait(lock, [&] { return work.closed || !work.lines.empty(); });
        if (work.lines.empty())
            return;
        const auto [serial, line] = std::move(work.lines.front());
        work.lines.pop_front();
        if (!file)
            file.emplace(work.file);
        lock.unlock();
        const int error = file->append(line);
        if (serial)
            acknowledge(channel, serial, error);
        lock.lock();
    }
}

} // namespace

int runLogWriter(int channel)
{
    // The reasons and the time stamp of the will's line follow the locale.
    std::setlocale(LC_ALL, "");
    Work work;
    // Reading never waits for the file, so the program's socket never fills
    // while the file waits for a silent server; and the will is current when
    // the program goes.
    std::thread writer(writeLines, std::ref(work), channel);
    std::optional<LogWill> will;
    for (;;) {
        QByteArray bytes;
        if (receivePacket(channel, true, bytes) != Packet::Message)
            break;
        QDataStream in(bytes);
        quint8 kind = 0;
        in >> kind;
        const std::lock_guard lock(work.mutex);
        if (kind == fileMessage) {
            in >> work.file;
        } else if (kind == lineMessage) {
            quint64 serial = 0;
            QByteArray line;
            in >> serial >> line;
            if (work.lines.size() >= queueLimit) {
                acknowledge(channel, serial, ENOBUFS);
                continue;
            }
            work.lines.emplace_back(serial, line);
            work.changed.notify_all();
        } else if (kind == willMessage) {
            LogWill next;
            in >> next;
            if (in.status() == QDataStream::Ok)
                will = next;
        }
    }
    // The program went without its end line.
    std::optional<SystemLogEvent> end;
    if (will && will->monitoring) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        end = OutageLog::endEvent(*will, now);
        const std::lock_guard lock(work.mutex);
        if (!work.file.isEmpty())
            work.lines.emplace_back(0, OutageLog::line(local, end->message));
    }
    {
        const std::lock_guard lock(work.mutex);
        work.closed = true;
        work.changed.notify_all();
    }
    if (end && will->systemLog) {
        SystemLog system;
        system.record(*end);
        system.finish(std::chrono::seconds(1));
    }
    writer.join();
    return 0;
}

std::optional<int> runLogWriterIfAsked(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], LogWriter::writerArgument) == 0)
        return runLogWriter(writerChannel);
    return std::nullopt;
}
