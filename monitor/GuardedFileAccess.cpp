#include "GuardedFileAccess.h"

#include "Clock.h"

#include <QDataStream>
#include <QFile>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// One request or answer per packet on a sequenced-packet socket, so a late
// answer can never be mistaken for part of the next one. Each starts with the
// serial number of its request.
//   request: serial, operation, path, record, expected file system
//   answer:  serial, found name, ok, file number or -1, opened, file system, error

namespace {

constexpr quint8 lookupOperation = 'L';
constexpr quint8 writeOperation = 'W';
constexpr int helperChannel = 3;

enum class Received { Message, Nothing, Closed };

Received receiveMessage(int fd, bool wait, QByteArray &message)
{
    for (;;) {
        const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Received::Nothing;
        // Messages are never empty, so 0 is the other end closing.
        if (size <= 0)
            return Received::Closed;
        message.resize(size);
        if (::recv(fd, message.data(), static_cast<size_t>(size), MSG_DONTWAIT) != size)
            return Received::Closed;
        return Received::Message;
    }
}

bool sendMessage(int fd, const QByteArray &message)
{
    for (;;) {
        const ssize_t sent = ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == message.size();
    }
}

quint64 serialOf(const QByteArray &message)
{
    QDataStream in(message);
    quint64 serial = 0;
    in >> serial;
    return serial;
}

} // namespace

GuardedFileAccess::GuardedFileAccess(QString helperProgram, std::chrono::milliseconds limit)
    : m_program(std::move(helperProgram)), m_limit(limit)
{
    m_limitTimer.setSingleShot(true);
    m_limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_limitTimer, &QTimer::timeout, &m_limitTimer, [this] { giveUp(); });
    QObject::connect(&m_answers, &QSocketNotifier::activated, &m_answers, [this] { readAnswers(); });
}

GuardedFileAccess::~GuardedFileAccess()
{
    // Never waits: a helper stuck on a silent server is left to the kernel,
    // which ends it once the server answers or the share goes away.
    m_pending.reset();
    dropHelper();
    reapAbandoned();
}

void GuardedFileAccess::startLookup(const QString &path, LookupDone done)
{
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << lookupOperation << path << QByteArray() << QByteArray();
    start(request, [done = std::move(done)](const std::optional<QByteArray> &answer, int failure) {
        QString found;
        int error = failure;
        if (answer) {
            QDataStream in(*answer);
            quint64 serial = 0;
            bool ok = false, opened = false;
            qint32 fileNumber = -1, why = 0;
            QByteArray fileSystem;
            in >> serial >> found >> ok >> fileNumber >> opened >> fileSystem >> why;
            error = why;
            if (in.status() != QDataStream::Ok) {
                found.clear();
                error = StepError::helperLost;
            }
        }
        done(found, error);
    });
}

void GuardedFileAccess::startWrite(const QString &path, const Clock &clock, WriteDone done)
{
    // The clock lives in this process, so the record is composed here, just
    // before the file steps rather than between them.
    const QByteArray record = recordText(clock.now());
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << writeOperation << path << record << m_memory.expectedFor(path);
    start(request, [this, path, record, done = std::move(done)](const std::optional<QByteArray> &answer, int failure) {
        WriteOutcome outcome;
        outcome.error = failure;
        if (answer) {
            QDataStream in(*answer);
            quint64 serial = 0;
            QString found;
            bool ok = false, opened = false;
            qint32 fileNumber = -1, error = 0;
            in >> serial >> found >> ok >> fileNumber >> opened >> outcome.fileSystem >> error;
            if (in.status() == QDataStream::Ok) {
                outcome.ok = ok;
                outcome.error = error;
                if (fileNumber >= 0)
                    outcome.fileNumber = static_cast<qint16>(fileNumber);
                if (opened)
                    outcome.record = QString::fromLocal8Bit(record);
            } else {
                outcome = WriteOutcome();
                outcome.error = StepError::helperLost;
            }
        }
        m_memory.remember(path, outcome);
        done(outcome);
    });
}

bool GuardedFileAccess::isWaiting()
{
    if (m_waitingFor)
        readAnswers();
    return m_waitingFor.has_value();
}

void GuardedFileAccess::start(const QByteArray &request, Finish finish)
{
    // An earlier step has not answered yet, whether still within its limit or
    // hanging past it: this one fails now rather than queue behind it.
    if (m_pending || isWaiting()) {
        finish(std::nullopt, StepError::timeLimit);
        return;
    }
    if (m_channel < 0 && !startHelper()) {
        finish(std::nullopt, StepError::helperLost);
        return;
    }
    const quint64 serial = ++m_serial;
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << serial;
    message += request;
    if (!sendMessage(m_channel, message)) {
        // Too long a path is this step's failure; anything else is the helper's.
        const bool tooLong = errno == EMSGSIZE;
        if (!tooLong)
            dropHelper();
        finish(std::nullopt, tooLong ? ENAMETOOLONG : StepError::helperLost);
        return;
    }
    m_pending = Pending{serial, std::move(finish)};
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    m_limitTimer.start(m_limit);
}

void GuardedFileAccess::readAnswers()
{
    while (m_channel >= 0) {
        QByteArray answer;
        switch (receiveMessage(m_channel, false, answer)) {
        case Received::Nothing:
            return;
        case Received::Closed:
            // The helper died: its step fails, and the next one starts a new helper.
            dropHelper();
            finishPending(std::nullopt, StepError::helperLost);
            return;
        case Received::Message: {
            const quint64 serial = serialOf(answer);
            if (m_pending && serial == m_pending->serial)
                finishPending(answer, 0);
            else if (m_waitingFor && serial == *m_waitingFor)
                m_waitingFor.reset(); // late: its step has failed already
            break;
        }
        }
    }
}

void GuardedFileAccess::giveUp()
{
    if (!m_pending)
        return;
    m_waitingFor = m_pending->serial;
    finishPending(std::nullopt, StepError::timeLimit);
}

void GuardedFileAccess::finishPending(const std::optional<QByteArray> &answer, int failure)
{
    if (!m_pending)
        return;
    // The callback may start the next step at once.
    const Finish finish = std::move(m_pending->finish);
    m_pending.reset();
    m_limitTimer.stop();
    finish(answer, failure);
}

void GuardedFileAccess::waitForOutcome()
{
    using namespace std::chrono;
    if (!m_pending)
        return;
    const auto left = ceil<milliseconds>(m_deadline - steady_clock::now());
    if (left <= 0ms) {
        giveUp();
        return;
    }
    pollfd ready{m_channel, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) > 0)
        readAnswers();
}

bool GuardedFileAccess::startHelper()
{
    reapAbandoned();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return false;

    // The helper gets its channel and nothing else of ours: an inherited
    // display connection would keep our windows alive after we end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], helperChannel);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, helperChannel + 1);

    QByteArray program = QFile::encodeName(m_program);
    QByteArray argument(helperArgument);
    char *argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return false;
    }
    m_channel = ends[0];
    m_pid = pid;
    m_answers.setSocket(m_channel);
    m_answers.setEnabled(true);
    return true;
}

void GuardedFileAccess::dropHelper()
{
    // Not deleted: this may run inside the notifier's own signal.
    m_answers.setEnabled(false);
    if (m_channel >= 0)
        ::close(m_channel);
    m_channel = -1;
    m_waitingFor.reset();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0)
            m_abandoned.append(m_pid);
    }
    m_pid = 0;
}

void GuardedFileAccess::reapAbandoned()
{
    m_abandoned.removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

int runFileHelper(int channel)
{
    for (;;) {
        QByteArray request;
        if (receiveMessage(channel, true, request) != Received::Message)
            return 0;
        QDataStream in(request);
        quint64 serial = 0;
        quint8 operation = 0;
        QString path;
        QByteArray record, expectedFileSystem;
        in >> serial >> operation >> path >> record >> expectedFileSystem;

        QByteArray answer;
        QDataStream out(&answer, QIODevice::WriteOnly);
        out << serial;
        if (in.status() != QDataStream::Ok) {
            out << QString() << false << qint32(-1) << false << QByteArray() << qint32(StepError::helperLost);
        } else if (operation == lookupOperation) {
            int error = 0;
            const QString found = findFirstFile(path, &error);
            out << found << false << qint32(-1) << false << QByteArray() << qint32(error);
        } else {
            const WriteOutcome outcome = writeRecordLine(path, record, expectedFileSystem);
            out << QString() << outcome.ok << qint32(outcome.fileNumber ? *outcome.fileNumber : -1)
                << outcome.record.has_value() << outcome.fileSystem << qint32(outcome.error);
        }
        if (!sendMessage(channel, answer))
            return 1;
    }
}

std::optional<int> runFileHelperIfAsked(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], GuardedFileAccess::helperArgument) == 0) {
        // File names are encoded in the locale's character set, as the
        // program (through its application object) does.
        std::setlocale(LC_ALL, "");
        return runFileHelper(helperChannel);
    }
    return std::nullopt;
}
