#include "GuardedFileAccess.h"

#include "Clock.h"
#include "OwnProcess.h"

#include <QDataStream>
#include <QFile>

#include <cerrno>
#include <poll.h>

// One request or answer per packet on a sequenced-packet socket, so a late
// answer can never be mistaken for part of the next one. Each starts with the
// serial number of its request; the helper's first message, serial 0 alone,
// says that it runs.
//   request: serial, operation, path, record, expected share
//   answer:  serial, found name, ok, file number or -1, opened, file system, error,
//            share replaced, failure's share, its place, folder answers,
//            share respelled

namespace {

constexpr quint8 lookupOperation = 'L';
constexpr quint8 writeOperation = 'W';
constexpr quint8 identifyOperation = 'M';

quint64 serialOf(const QByteArray &message)
{
    QDataStream in(message);
    quint64 serial = 0;
    in >> serial;
    return serial;
}

} // namespace

GuardedFileAccess::GuardedFileAccess(QString helperProgram, std::chrono::milliseconds limit)
    : m_helper(std::move(helperProgram), helperArgument, processName), m_limit(limit)
{
    m_limitTimer.setSingleShot(true);
    m_limitTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_limitTimer, &QTimer::timeout, &m_limitTimer,
                     [this] { loseHelper(StepError::timeLimit); });
    m_helper.onMessage([this](const QByteArray &message) { take(message); });
    // The helper died: its step fails, and the next one starts a new helper.
    m_helper.onClosed([this] { loseHelper(StepError::helperLost); });
}

GuardedFileAccess::~GuardedFileAccess()
{
    // Never waits: a helper stuck on a silent server is left to the kernel,
    // which ends it once the server answers or the share goes away.
    m_step.reset();
    m_identify.reset();
    dropHelper();
}

namespace {

struct Answer
{
    QString found;
    bool ok = false;
    qint32 fileNumber = -1;
    bool opened = false;
    QByteArray fileSystem;
    Failure failure;
    bool shareReplaced = false;
    bool shareRespelled = false;
};

QDataStream &operator<<(QDataStream &out, const Failure &f)
{
    return out << qint32(f.error) << f.share << f.place << f.folderAnswers << f.seenAt << f.localDisk;
}

QDataStream &operator>>(QDataStream &in, Failure &f)
{
    qint32 error = 0;
    in >> error >> f.share >> f.place >> f.folderAnswers >> f.seenAt >> f.localDisk;
    f.error = error;
    return in;
}

std::optional<Answer> decode(const QByteArray &message)
{
    QDataStream in(message);
    quint64 serial = 0;
    Answer a;
    in >> serial >> a.found >> a.ok >> a.fileNumber >> a.opened >> a.fileSystem >> a.failure >>
        a.shareReplaced >> a.shareRespelled;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return a;
}

QByteArray request(quint8 operation, const QString &path, const QByteArray &record, const QByteArray &share)
{
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << operation << path << record << share;
    return message;
}

} // namespace

namespace {

// Which mount path is on, from the mount table alone: the window's thread
// never waits for a share. A share mounted again is a new mount, with a new
// id and, for a network file system, a new device number.
QByteArray mountPlaceOf(const QString &path)
{
    const std::optional<Mount> mount = tableMount(path);
    return mount ? mount->id + mount->device : QByteArray();
}

} // namespace

void GuardedFileAccess::startLookup(const QString &path, LookupDone done)
{
    const QByteArray expected = m_place.expectedFor(path);
    const Finish finish = [this, path, expected, done = std::move(done)](
                              const std::optional<QByteArray> &message, int failure) {
        const std::optional<Answer> answer = message ? decode(*message) : std::nullopt;
        if (!answer) {
            done(QString(), Failure{message ? StepError::helperLost : failure, expected});
            return;
        }
        learn(path, !answer->found.isEmpty(), answer->fileSystem, answer->shareReplaced, expected,
              answer->shareRespelled);
        done(answer->found, answer->failure);
    };
    startStep(request(lookupOperation, path, {}, expected), path, finish);
}

void GuardedFileAccess::startWrite(const QString &path, const Clock &clock, WriteDone done)
{
    // The clock lives in this process, so the record is composed here, just
    // before the file steps rather than between them.
    const QByteArray record = recordText(clock.now());
    const QByteArray expected = m_place.expectedFor(path);
    const Finish finish = [this, path, record, expected, done = std::move(done)](
                              const std::optional<QByteArray> &message, int failure) {
        WriteOutcome outcome;
        outcome.failure = {failure, expected};
        if (message) {
            if (const std::optional<Answer> answer = decode(*message)) {
                outcome.ok = answer->ok;
                outcome.failure = answer->failure;
                outcome.fileSystem = answer->fileSystem;
                outcome.shareReplaced = answer->shareReplaced;
                outcome.shareRespelled = answer->shareRespelled;
                if (answer->fileNumber >= 0)
                    outcome.fileNumber = static_cast<qint16>(answer->fileNumber);
                if (answer->opened)
                    outcome.record = QString::fromLocal8Bit(record);
            } else {
                outcome.failure = {StepError::helperLost, expected};
            }
        }
        learn(path, outcome.ok, outcome.fileSystem, outcome.shareReplaced, expected,
              outcome.shareRespelled);
        done(outcome);
    };
    startStep(request(writeOperation, path, record, expected), path, finish);
}

void GuardedFileAccess::startIdentify(const QString &path, IdentifyDone done)
{
    const Finish finish = [done = std::move(done)](const std::optional<QByteArray> &message, int) {
        const std::optional<Answer> answer = message ? decode(*message) : std::nullopt;
        done(answer ? answer->fileSystem : QByteArray());
    };
    // A newer question replaces an unanswered one.
    if (const std::optional<Pending> earlier = std::exchange(m_identify, std::nullopt))
        earlier->finish(std::nullopt, StepError::timeLimit);
    const QByteArray on = mountPlaceOf(path);
    if (const quint64 serial = send(request(identifyOperation, path, {}, {}), on, finish))
        m_identify = Pending{serial, finish, on};
}

int GuardedFileAccess::stuckOn(const QByteArray &mount)
{
    const QList<pid_t> left = m_helper.leftBehind();
    m_stuckOn.removeIf([&left](const auto &entry) { return !left.contains(entry.key()); });
    int stuck = 0;
    for (const QByteArray &on : std::as_const(m_stuckOn))
        stuck += on == mount;
    return stuck;
}

quint64 GuardedFileAccess::send(const QByteArray &request, const QByteArray &mount, const Finish &finish)
{
    if (!m_helper.running()) {
        // Past the bound, no more helpers are risked on a silent server; one
        // mounted again, or another share, is tested whatever is stuck on it.
        if (stuckOn(mount) >= abandonedLimit || m_helper.leftBehind().size() >= abandonedTotalLimit) {
            finish(std::nullopt, StepError::timeLimit);
            return 0;
        }
        if (!startHelper()) {
            finish(std::nullopt, StepError::helperLost);
            return 0;
        }
    }
    const quint64 serial = ++m_serial;
    QByteArray message;
    QDataStream(&message, QIODevice::WriteOnly) << serial;
    message += request;
    if (!m_helper.send(message)) {
        // Too long a path is this step's failure; anything else is the helper's.
        if (errno != EMSGSIZE) {
            loseHelper(StepError::helperLost);
            finish(std::nullopt, StepError::helperLost);
        } else {
            finish(std::nullopt, ENAMETOOLONG);
        }
        return 0;
    }
    return serial;
}

void GuardedFileAccess::startStep(const QByteArray &request, const QString &path, const Finish &finish)
{
    // The cycle never starts a step while one is under way.
    if (m_step) {
        finish(std::nullopt, StepError::timeLimit);
        return;
    }
    const QByteArray on = mountPlaceOf(path);
    const quint64 serial = send(request, on, finish);
    if (!serial)
        return;
    m_step = Pending{serial, finish, on};
    // The limit counts from the helper's readiness: starting our own process
    // is not the server's delay.
    if (m_ready)
        m_limitTimer.start(m_limit);
}

void GuardedFileAccess::take(const QByteArray &message)
{
    const quint64 serial = serialOf(message);
    if (serial == 0) {
        m_ready = true;
        if (m_step)
            m_limitTimer.start(m_limit);
        else
            m_limitTimer.stop();
    } else if (m_step && serial == m_step->serial) {
        // The callback may start the next step at once.
        const Finish finish = std::exchange(m_step, std::nullopt)->finish;
        m_limitTimer.stop();
        finish(message, 0);
    } else if (m_identify && serial == m_identify->serial) {
        std::exchange(m_identify, std::nullopt)->finish(message, 0);
    }
}

void GuardedFileAccess::loseHelper(int failure)
{
    dropHelper();
    m_limitTimer.stop();
    const std::optional<Pending> identify = std::exchange(m_identify, std::nullopt);
    const std::optional<Pending> step = std::exchange(m_step, std::nullopt);
    if (identify)
        identify->finish(std::nullopt, failure);
    if (step)
        step->finish(std::nullopt, failure);
}

void GuardedFileAccess::waitForOutcome()
{
    if (!m_step && !m_identify)
        return;
    const int left = m_limitTimer.isActive() ? m_limitTimer.remainingTime() : int(m_limit.count());
    if (m_helper.wait(POLLIN, std::chrono::steady_clock::now() + std::chrono::milliseconds(left)))
        m_helper.readMessages();
    else if (left <= 0 || !m_limitTimer.isActive())
        loseHelper(StepError::timeLimit);
}

bool GuardedFileAccess::startHelper()
{
    if (!m_helper.start())
        return false;
    m_ready = false;
    // A helper that is not ready within the limit counts as a failure.
    m_limitTimer.start(m_limit);
    return true;
}

void GuardedFileAccess::dropHelper()
{
    // A helper that does not end at once is stuck on the oldest request it
    // has not answered: it takes them one by one.
    const Pending *oldest = m_step && (!m_identify || m_step->serial < m_identify->serial) ? &*m_step
                            : m_identify                                                 ? &*m_identify
                                                                                         : nullptr;
    if (const pid_t pid = m_helper.pid())
        m_stuckOn.insert(pid, oldest ? oldest->on : QByteArray());
    m_helper.kill();
    m_ready = false;
}

namespace {

QByteArray answerTo(const QByteArray &request)
{
    QDataStream in(request);
    quint64 serial = 0;
    quint8 operation = 0;
    QString path;
    QByteArray record, expectedShare;
    in >> serial >> operation >> path >> record >> expectedShare;

    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << serial;
    if (in.status() != QDataStream::Ok) {
        out << QString() << false << qint32(-1) << false << QByteArray()
            << Failure{StepError::helperLost} << false << false;
    } else if (operation == lookupOperation) {
        const LookupOutcome outcome = lookupFile(path, expectedShare);
        out << outcome.found << false << qint32(-1) << false << outcome.fileSystem
            << outcome.failure << outcome.shareReplaced << outcome.shareRespelled;
    } else if (operation == identifyOperation) {
        out << QString() << false << qint32(-1) << false << folderFileSystem(path) << Failure{}
            << false << false;
    } else {
        const WriteOutcome outcome = writeRecordLine(path, record, expectedShare);
        out << QString() << outcome.ok << qint32(outcome.fileNumber ? *outcome.fileNumber : -1)
            << outcome.record.has_value() << outcome.fileSystem << outcome.failure
            << outcome.shareReplaced << outcome.shareRespelled;
    }
    return answer;
}

} // namespace

int runFileHelper(int channel)
{
    QByteArray hello;
    QDataStream(&hello, QIODevice::WriteOnly) << quint64(0);
    if (!sendPacket(channel, hello))
        return 0; // started by hand, with no channel: nothing to do
    bool answered = true;
    takeMessages(channel, [&](const QByteArray &request) {
        answered = sendPacket(channel, answerTo(request));
        return answered;
    });
    return answered ? 0 : 1;
}
