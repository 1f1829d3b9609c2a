#include "LogWriter.h"

#include "Complaint.h"
#include "ErrorWords.h"
#include "LogFile.h"
#include "OwnProcess.h"
#include "RecordFormat.h"
#include "RunEnd.h"
#include "StepError.h"
#include "SystemLog.h"

#include <QDataStream>
#include <QIODevice>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Messages, one per packet:
//   to the writer:  'F' file | 'L' serial line | 'W' will | 'T' (trouble said)
//   to the program: serial error, for every line up to serial
namespace {

constexpr quint8 fileMessage = 'F';
constexpr quint8 lineMessage = 'L';
constexpr quint8 willMessage = 'W';
constexpr quint8 troubleSaidMessage = 'T';

QDataStream &operator<<(QDataStream &out, const LogWill &will)
{
    return out << will.monitoring << will.down << qint64(will.downSince) << will.failures
               << qint32(will.firstKind) << will.readTest << will.path << will.systemLog;
}

QDataStream &operator>>(QDataStream &in, LogWill &will)
{
    qint64 since = 0;
    qint32 kind = 0;
    in >> will.monitoring >> will.down >> since >> will.failures >> kind >> will.readTest >> will.path >>
        will.systemLog;
    will.downSince = std::time_t(since);
    will.firstKind = kind >= 0 && kind <= qint32(Cause::Kind::Other) ? Cause::Kind(kind) : Cause::Kind::Other;
    return in;
}

template <typename... Fields> QByteArray message(quint8 kind, const Fields &...fields)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kind;
    if constexpr (sizeof...(fields) > 0)
        (out << ... << fields);
    return bytes;
}

} // namespace

LogWriter::LogWriter(QString program, QString file, std::function<void(int)> trouble)
    // Never wait for the writer: what the channel cannot take now waits in m_waiting.
    : m_writer(std::move(program), writerArgument, processName, HelperProcess::Sending::NeverWaits),
      m_file(std::move(file)), m_trouble(std::move(trouble)), m_unacknowledged(timeLimit, [this] {
          // Said once per silence, not once per line.
          if (!m_overdueTold)
              m_trouble(StepError::timeLimit);
          m_overdueTold = true;
      })
{
    m_writer.onMessage([this](const QByteArray &acknowledgement) { take(acknowledgement); });
    m_writer.onClosed([this] { lose(StepError::helperLost); });
    m_writer.onRoom([this] { sendWaiting(); });
    m_whenWrittenLimit.setSingleShot(true);
    QObject::connect(&m_whenWrittenLimit, &QTimer::timeout, &m_whenWrittenLimit, [this] { answerWhenWritten(true); });
}

// The writer finishes what it was sent, then ends: nothing waits for it.
LogWriter::~LogWriter() = default;

bool LogWriter::ensureRunning()
{
    if (m_writer.running())
        return true;
    if (!m_writer.start())
        return false;
    m_waiting.prepend({0, message(fileMessage, m_file)});
    if (m_will)
        m_waiting.append({0, message(willMessage, *m_will)});
    sendWaiting();
    return m_writer.running();
}

void LogWriter::queue(quint64 serial, const QByteArray &bytes)
{
    m_waiting.append({serial, bytes});
    sendWaiting();
}

void LogWriter::sendWaiting()
{
    while (m_writer.running() && !m_waiting.isEmpty()) {
        if (!m_writer.send(m_waiting.first().bytes)) {
            // A full channel only delays: the writer reads again once its
            // file has taken some lines.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            lose(StepError::helperLost);
            return;
        }
        // Its time limit counts from here: a line that waited for the
        // channel was never the server's to answer.
        if (const quint64 serial = m_waiting.takeFirst().serial)
            m_unacknowledged.sent(serial);
    }
    m_writer.watchRoom(!m_waiting.isEmpty());
}

void LogWriter::write(const QByteArray &line)
{
    if (!ensureRunning()) {
        m_trouble(StepError::helperLost);
        return;
    }
    const quint64 serial = ++m_serial;
    queue(serial, message(lineMessage, serial, line));
}

void LogWriter::setWill(const LogWill &will)
{
    m_will = will;
    if (m_writer.running())
        queue(0, message(willMessage, will));
}

void LogWriter::troubleSaid()
{
    if (m_writer.running())
        queue(0, message(troubleSaidMessage));
}

void LogWriter::take(const QByteArray &acknowledgement)
{
    QDataStream in(acknowledgement);
    quint64 serial = 0;
    qint32 error = 0;
    in >> serial >> error;
    m_overdueTold = false;
    if (error)
        m_trouble(error);
    // Lines are sent, written and acknowledged in order: the answer covers
    // every line sent before it, never one still waiting.
    m_unacknowledged.answered(serial);
    answerWhenWritten(false);
}

void LogWriter::whenWritten(std::chrono::milliseconds limit, std::function<void()> done)
{
    answerWhenWritten(true);
    m_whenWritten = std::move(done);
    m_whenWrittenLimit.start(limit);
    // Answered from the event loop also when nothing is outstanding.
    QTimer::singleShot(0, &m_whenWrittenLimit, [this] { answerWhenWritten(false); });
}

void LogWriter::answerWhenWritten(bool any)
{
    if (!m_whenWritten || (!any && !(m_unacknowledged.isEmpty() && m_waiting.isEmpty())))
        return;
    m_whenWrittenLimit.stop();
    std::exchange(m_whenWritten, {})();
}

void LogWriter::lose(int error)
{
    m_writer.letGo();
    const bool lost =
        !m_unacknowledged.isEmpty() || std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                                                   [](const Waiting &w) { return w.serial; });
    m_unacknowledged.clear();
    m_waiting.clear();
    if (lost)
        m_trouble(error);
    answerWhenWritten(true);
}

bool LogWriter::finish(std::chrono::milliseconds limit)
{
    const auto done = [this] { return m_unacknowledged.isEmpty() && m_waiting.isEmpty(); };
    m_writer.serveUntil(done, std::chrono::steady_clock::now() + limit);
    return done();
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
    std::optional<LogWill> will;
    // The program has gone: no one hears an acknowledgement any more.
    bool closed = false;
    // Some trouble has been said, by the program or here.
    bool troubleSaid = false;
};

// Lines that pile up while the file waits for a silent server; past this the
// writer reads no more, and the program keeps the rest until it can send.
constexpr std::size_t queueLimit = 10000;

bool acknowledge(int channel, quint64 serial, int error)
{
    QByteArray bytes;
    QDataStream(&bytes, QIODevice::WriteOnly) << serial << qint32(error);
    return sendPacket(channel, bytes);
}

// Trouble that the program can no longer say, because it has gone: said here,
// once, as the program would.
void sayTrouble(const QString &file, const LogWill &will, int error)
{
    const QString message = QStringLiteral("das Protokoll %1 kann nicht geschrieben werden: %2")
                                .arg(file, ErrorWords::fileTrouble(error));
    complainOnStandardError(message);
    if (!will.systemLog)
        return;
    SystemLog system;
    system.record({EventKind::Trouble, message, file, will.readTest, {}, {}, {}});
    system.finish(std::chrono::seconds(1));
}

void writeLines(Work &work, int channel)
{
    std::optional<LogFile> file;
    std::unique_lock lock(work.mutex);
    for (;;) {
        work.changed.wait(lock, [&] { return work.closed || !work.lines.empty(); });
        if (work.lines.empty())
            return;
        // Every line waiting is written, then all are confirmed at once: a
        // flapping share's lines need not wait for one round trip each.
        std::deque<std::pair<quint64, QByteArray>> batch;
        batch.swap(work.lines);
        work.changed.notify_all();
        if (!file)
            file.emplace(work.file);
        lock.unlock();
        int error = 0;
        quint64 last = 0;
        for (const auto &[serial, line] : batch) {
            if (const int failed = file->append(line); failed && !error)
                error = failed;
            last = std::max(last, serial);
        }
        if (const int late = file->confirm(); late && !error)
            error = late;
        lock.lock();
        // A line is acknowledged only now, and a failure covers every line of
        // the batch: which of them the server refused, it does not say.
        const bool heard = last && !work.closed && acknowledge(channel, last, error);
        if (error && !heard && !work.troubleSaid) {
            const LogWill will = work.will.value_or(LogWill{});
            const QString name = work.file;
            lock.unlock();
            sayTrouble(name, will, error);
            lock.lock();
        }
        if (error)
            work.troubleSaid = true;
    }
}

void takeMessage(Work &work, const QByteArray &message)
{
    QDataStream in(message);
    quint8 kind = 0;
    in >> kind;
    const std::lock_guard lock(work.mutex);
    if (kind == fileMessage) {
        in >> work.file;
    } else if (kind == lineMessage) {
        quint64 serial = 0;
        QByteArray line;
        in >> serial >> line;
        work.lines.emplace_back(serial, line);
        work.changed.notify_all();
    } else if (kind == willMessage) {
        LogWill next;
        in >> next;
        if (in.status() == QDataStream::Ok)
            work.will = next;
    } else if (kind == troubleSaidMessage) {
        work.troubleSaid = true;
    }
}

} // namespace

int runLogWriter(int channel)
{
    // The reasons and the time stamp of the will's line follow the locale,
    // which every helper takes.
    Work work;
    // Reading never waits for the file, so the program's socket never fills
    // while the file waits for a silent server; and the will is current when
    // the program goes.
    std::thread writer(writeLines, std::ref(work), channel);
    takeMessages(channel, [&work](const QByteArray &message) {
        takeMessage(work, message);
        // Past the limit the program's lines wait in the channel and in
        // the program, not lost, until the file takes some.
        std::unique_lock lock(work.mutex);
        work.changed.wait(lock, [&] { return work.lines.size() < queueLimit; });
        return true;
    });
    // The program went without its end line.
    std::optional<SystemLogEvent> end;
    std::optional<LogWill> will;
    {
        const std::lock_guard lock(work.mutex);
        will = work.will;
        if (will && will->monitoring) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            ::localtime_r(&now, &local);
            end = runEndEvent(*will, now);
            if (!work.file.isEmpty())
                work.lines.emplace_back(0, LogFormat::line(local, end->message));
        }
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
