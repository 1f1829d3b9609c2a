#include "GuardedSettings.h"

#include "Complaint.h"
#include "ErrorWords.h"
#include "OwnProcess.h"
#include "SettingsStore.h"
#include "StepError.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// One message per packet:
//   request: serial, operation, path, share
//   answer:  serial, path, share (what was read; empty after a write)
namespace {

constexpr quint8 readOperation = 'R';
constexpr quint8 pathOperation = 'P';
constexpr quint8 shareOperation = 'S';
constexpr int helperChannel = 3;

} // namespace

GuardedSettings::GuardedSettings(QString program, QString file,
                                 std::function<void(const QString &)> complain,
                                 std::chrono::milliseconds limit)
    : m_program(std::move(program)), m_file(std::move(file)), m_complain(std::move(complain)),
      m_limit(limit)
{
    m_limitTimer.setSingleShot(true);
    QObject::connect(&m_limitTimer, &QTimer::timeout, &m_limitTimer, [this] { checkLimit(); });
    QObject::connect(&m_answers, &QSocketNotifier::activated, &m_answers,
                     [this] { readAnswers(); });
    reapProcessesLetGo();
}

GuardedSettings::~GuardedSettings()
{
    // The helper finishes what it was sent, then ends: nothing here waits for it.
    m_answers.setEnabled(false);
    if (m_channel >= 0)
        ::close(m_channel);
    reapProcessesLetGo(m_pid);
}

quint64 GuardedSettings::send(quint8 operation, const QByteArray &argument)
{
    if (m_channel < 0) {
        int channel = -1;
        const pid_t pid = startOwnProcess(m_program, processName, helperArgument, helperChannel, &channel);
        if (pid == 0)
            return 0;
        // A handful of small requests never fill the channel; should it be
        // full all the same, that is a failure, never a wait.
        ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
        m_channel = channel;
        m_pid = pid;
        m_answers.setSocket(m_channel);
        m_answers.setEnabled(true);
    }
    const quint64 serial = ++m_serial;
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << serial << operation << argument;
    if (!sendPacket(m_channel, request)) {
        loseHelper();
        return 0;
    }
    return serial;
}

TestPathStore::Stored GuardedSettings::readTestPath()
{
    m_reading = send(readOperation, {});
    m_read.reset();
    if (m_reading)
        waitFor([this] { return m_read.has_value(); }, std::chrono::steady_clock::now() + m_limit);
    m_reading = 0;
    if (!m_read) {
        complainOnce(QStringLiteral("gelesen"),
                     ErrorWords::reason(m_channel >= 0 ? StepError::timeLimit : StepError::helperLost));
        return {};
    }
    return *std::exchange(m_read, std::nullopt);
}

void GuardedSettings::waitFor(const std::function<bool()> &done, std::chrono::steady_clock::time_point until)
{
    while (!done() && m_channel >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        pollfd ready{m_channel, POLLIN, 0};
        const int got = ::poll(&ready, 1, int(left.count()));
        // A signal (SIGTERM, say) is no answer: the event loop takes it up
        // once the wait is over.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        readAnswers();
    }
}

void GuardedSettings::writeTestPath(const QString &path)
{
    QByteArray argument;
    QDataStream out(&argument, QIODevice::WriteOnly);
    out << path;
    write(pathOperation, argument);
}

void GuardedSettings::writeShare(const QByteArray &share)
{
    write(shareOperation, share);
}

void GuardedSettings::write(quint8 operation, const QByteArray &argument)
{
    const quint64 serial = send(operation, argument);
    if (!serial) {
        complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::helperLost));
        return;
    }
    m_writes.append({serial, std::chrono::steady_clock::now()});
    if (!m_limitTimer.isActive())
        m_limitTimer.start(m_limit);
}

void GuardedSettings::readAnswers()
{
    while (m_channel >= 0) {
        QByteArray message;
        switch (receivePacket(m_channel, false, message)) {
        case Packet::Nothing:
            return;
        case Packet::Closed:
            loseHelper();
            return;
        case Packet::Message: {
            QDataStream in(message);
            quint64 serial = 0;
            Stored stored;
            in >> serial >> stored.path >> stored.share;
            if (serial == m_reading && in.status() == QDataStream::Ok)
                m_read = stored;
            // The steps are taken in order: this answer is every earlier one's too.
            m_writes.removeIf([serial](const Sent &sent) { return sent.serial <= serial; });
            checkLimit();
            break;
        }
        }
    }
}

void GuardedSettings::checkLimit()
{
    m_limitTimer.stop();
    if (m_writes.isEmpty())
        return;
    const auto overdue = m_writes.first().at + m_limit;
    const auto now = std::chrono::steady_clock::now();
    if (now >= overdue) {
        complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::timeLimit));
        return;
    }
    m_limitTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(overdue - now) +
                       std::chrono::milliseconds(1));
}

void GuardedSettings::loseHelper()
{
    m_answers.setEnabled(false);
    ::close(m_channel);
    m_channel = -1;
    reapProcessesLetGo(m_pid);
    m_pid = 0;
    m_limitTimer.stop();
    if (!m_writes.isEmpty())
        complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::helperLost));
    m_writes.clear();
}

void GuardedSettings::complainOnce(const QString &what, const QString &why)
{
    if (m_complained || !m_complain)
        return;
    m_complained = true;
    m_complain(
        QStringLiteral("die Einstellungen %1 können nicht %2 werden: %3").arg(m_file, what, why));
}

bool GuardedSettings::finish(std::chrono::milliseconds limit)
{
    waitFor([this] { return m_writes.isEmpty(); }, std::chrono::steady_clock::now() + limit);
    // The helper goes on once the server answers; what it then finds wrong,
    // it says itself.
    if (!m_writes.isEmpty())
        complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::timeLimit));
    return m_writes.isEmpty();
}

int runSettingsHelper(int channel)
{
    // The complaints are said in German, and the process says them itself.
    std::setlocale(LC_ALL, "");
    SettingsStore store = SettingsStore::forThisUser();
    store.setComplaint(complainOnStandardError);
    for (;;) {
        QByteArray request;
        if (receivePacket(channel, true, request) != Packet::Message)
            return 0;
        QDataStream in(request);
        quint64 serial = 0;
        quint8 operation = 0;
        QByteArray argument;
        in >> serial >> operation >> argument;
        TestPathStore::Stored stored;
        if (in.status() != QDataStream::Ok) {
            // Answered all the same: the program waits for nothing that never comes.
        } else if (operation == readOperation) {
            stored = store.readTestPath();
        } else if (operation == pathOperation) {
            QString path;
            QDataStream pathIn(argument);
            pathIn >> path;
            store.writeTestPath(path);
        } else if (operation == shareOperation) {
            store.writeShare(argument);
        }
        QByteArray answer;
        QDataStream out(&answer, QIODevice::WriteOnly);
        out << serial << stored.path << stored.share;
        // The program may have ended meanwhile: the steps were taken all the same.
        sendPacket(channel, answer);
    }
}

std::optional<int> runSettingsHelperIfAsked(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], GuardedSettings::helperArgument) == 0) {
        nameOwnProcess(GuardedSettings::processName);
        return runSettingsHelper(helperChannel);
    }
    return std::nullopt;
}
