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
//   answer:  serial, found name, ok, file number or -1, opened, file system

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
}

GuardedFileAccess::~GuardedFileAccess()
{
    // Never waits: a helper stuck on a silent server is left to the kernel,
    // which ends it once the server answers or the share goes away.
    dropHelper();
    reapAbandoned();
}

QString GuardedFileAccess::findFirstFile(const QString &path)
{
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << lookupOperation << path << QByteArray() << QByteArray();
    const std::optional<QByteArray> answer = call(request);
    if (!answer)
        return {};
    QDataStream in(*answer);
    quint64 serial = 0;
    QString found;
    in >> serial >> found;
    return in.status() == QDataStream::Ok ? found : QString();
}

WriteOutcome GuardedFileAccess::writeRecord(const QString &path, const Clock &clock)
{
    // The clock lives in this process, so the record is composed here, just
    // before the file steps rather than between them.
    const QByteArray record = recordText(clock.now());
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << writeOperation << path << record << m_memory.expectedFor(path);

    WriteOutcome outcome;
    const std::optional<QByteArray> answer = call(request);
    if (!answer)
        return outcome;
    QDataStream in(*answer);
    quint64 serial = 0;
    QString found;
    bool ok = false, opened = false;
    qint32 fileNumber = -1;
    in >> serial >> found >> ok >> fileNumber >> opened >> outcome.fileSystem;
    if (in.status() != QDataStream::Ok)
        return WriteOutcome();
    outcome.ok = ok;
    if (fileNumber >= 0)
        outcome.fileNumber = static_cast<qint16>(fileNumber);
    if (opened)
        outcome.record = QString::fromLocal8Bit(record);
    m_memory.remember(path, outcome);
    return outcome;
}

bool GuardedFileAccess::isWaiting()
{
    return !collectLateAnswer();
}

std::optional<QByteArray> GuardedFileAccess::call(const QByteArray &request)
{
    // The helper still hangs on an earlier operation: this test fails now
    // rather than queue behind it.
    if (!collectLateAnswer())
        return std::nullopt;
    if (m_channel < 0 && !startHelper())
        return std::nullopt;

    const quint64 serial = ++m_serial;
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << serial;
    message += request;
    if (!sendMessage(m_channel, message)) {
        // Too long a path is this test's failure; anything else is the helper's.
        if (errno != EMSGSIZE)
            dropHelper();
        return std::nullopt;
    }

    using namespace std::chrono;
    const auto deadline = steady_clock::now() + m_limit;
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= 0ms) {
            m_waitingFor = serial;
            return std::nullopt;
        }
        pollfd ready{m_channel, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        QByteArray answer;
        const Received received = receiveMessage(m_channel, false, answer);
        if (received == Received::Closed) {
            dropHelper();
            return std::nullopt;
        }
        if (received == Received::Message && serialOf(answer) == serial)
            return answer;
    }
}

bool GuardedFileAccess::collectLateAnswer()
{
    if (!m_waitingFor)
        return true;
    for (;;) {
        QByteArray answer;
        switch (receiveMessage(m_channel, false, answer)) {
        case Received::Nothing:
            return false;
        case Received::Closed:
            dropHelper();
            return true;
        case Received::Message:
            if (serialOf(answer) == *m_waitingFor) {
                m_waitingFor.reset();
                return true;
            }
            break;
        }
    }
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
    return true;
}

void GuardedFileAccess::dropHelper()
{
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
            out << QString() << false << qint32(-1) << false << QByteArray();
        } else if (operation == lookupOperation) {
            out << findFirstFile(path) << false << qint32(-1) << false << QByteArray();
        } else {
            const WriteOutcome outcome = writeRecordLine(path, record, expectedFileSystem);
            out << QString() << outcome.ok << qint32(outcome.fileNumber ? *outcome.fileNumber : -1)
                << outcome.record.has_value() << outcome.fileSystem;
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
