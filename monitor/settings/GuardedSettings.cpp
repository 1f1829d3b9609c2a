#include "GuardedSettings.h"

#include "Complaint.h"
#include "ErrorWords.h"
#include "OwnProcess.h"
#include "SettingsStore.h"
#include "StepError.h"

#include <QDataStream>
#include <QIODevice>

// One message per packet:
//   request: serial, operation, path, share
//   answer:  serial, path, share (what was read; empty after a write)
namespace {

constexpr quint8 readOperation = 'R';
constexpr quint8 pathOperation = 'P';
constexpr quint8 shareOperation = 'S';

} // namespace

GuardedSettings::GuardedSettings(QString program, QString file,
                                 std::function<void(const QString &)> complain,
                                 std::chrono::milliseconds limit)
    // A handful of small requests never fill the channel; should it be
    // full all the same, that is a failure, never a wait.
    : m_helper(std::move(program), helperArgument, processName, HelperProcess::Sending::NeverWaits),
      m_file(std::move(file)), m_complain(std::move(complain)), m_limit(limit),
      m_writes(limit, [this] {
          complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::timeLimit));
      })
{
    m_helper.onMessage([this](const QByteArray &answer) { take(answer); });
    m_helper.onClosed([this] { loseHelper(); });
}

// The helper finishes what it was sent, then ends: nothing waits for it.
GuardedSettings::~GuardedSettings() = default;

quint64 GuardedSettings::send(quint8 operation, const QByteArray &argument)
{
    if (!m_helper.running() && !m_helper.start())
        return 0;
    const quint64 serial = ++m_serial;
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << serial << operation << argument;
    if (!m_helper.send(request)) {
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
        m_helper.serveUntil([this] { return m_read.has_value(); },
                            std::chrono::steady_clock::now() + m_limit);
    m_reading = 0;
    if (!m_read) {
        complainOnce(
            QStringLiteral("gelesen"),
            ErrorWords::reason(m_helper.running() ? StepError::timeLimit : StepError::helperLost));
        return {};
    }
    return *std::exchange(m_read, std::nullopt);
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
    m_writes.sent(serial);
}

void GuardedSettings::take(const QByteArray &answer)
{
    QDataStream in(answer);
    quint64 serial = 0;
    Stored stored;
    in >> serial >> stored.path >> stored.share >> stored.rolledOut;
    if (serial == m_reading && in.status() == QDataStream::Ok)
        m_read = stored;
    // The steps are taken in order: this answer is every earlier one's too.
    m_writes.answered(serial);
}

void GuardedSettings::loseHelper()
{
    m_helper.letGo();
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
    m_helper.serveUntil([this] { return m_writes.isEmpty(); },
                        std::chrono::steady_clock::now() + limit);
    // The helper goes on once the server answers; what it then finds wrong,
    // it says itself.
    if (!m_writes.isEmpty())
        complainOnce(QStringLiteral("gespeichert"), ErrorWords::reason(StepError::timeLimit));
    return m_writes.isEmpty();
}

namespace {

QByteArray answerTo(SettingsStore &store, const QByteArray &request)
{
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
    out << serial << stored.path << stored.share << stored.rolledOut;
    return answer;
}

} // namespace

int runSettingsHelper(int channel)
{
    // The complaints are said in German (in the locale that every helper
    // takes), and the process says them itself.
    SettingsStore store = SettingsStore::forThisUser();
    store.setComplaint(complainOnStandardError);
    takeMessages(channel, [&](const QByteArray &request) {
        // The program may have ended meanwhile: the steps were taken all the same.
        sendPacket(channel, answerTo(store, request));
        return true;
    });
    return 0;
}
