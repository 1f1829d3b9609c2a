#pragma once

#include "FileAccess.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>

// Runs the file steps in a helper process and waits for each answer no
// longer than a time limit, without blocking: a step is sent to the helper
// and its answer, or the limit running out, completes it from the event loop.
// A share whose server stops answering leaves a stat or open stuck in the
// kernel, beyond the reach of any signal; in a thread of our own that would
// also keep the program from ending. A helper process can be left behind
// instead.
//
// A step that gets no answer in time fails. While an earlier step has not
// answered, within its limit or past it, every further step fails at once
// instead of queueing behind it.
class GuardedFileAccess final : public FileAccess
{
public:
    // Long enough that a slow but working server (a WAN link, a busy file
    // server) is never taken for a dead one; short enough that a silent one
    // is reported soon.
    static constexpr std::chrono::milliseconds timeLimit{3000};

    // helperProgram is started with helperArgument and must hand it to
    // runFileHelper() before anything else.
    explicit GuardedFileAccess(QString helperProgram, std::chrono::milliseconds limit = timeLimit);
    ~GuardedFileAccess() override;
    GuardedFileAccess(const GuardedFileAccess &) = delete;
    GuardedFileAccess &operator=(const GuardedFileAccess &) = delete;

    void startLookup(const QString &path, LookupDone done) override;
    void startWrite(const QString &path, const Clock &clock, WriteDone done) override;

    // A step ran past its limit and has not answered yet.
    bool isWaiting();
    // The helper's process id, or 0 when none runs.
    pid_t helperPid() const { return m_pid; }

    static constexpr const char *helperArgument = "--dateihelfer";

protected:
    void waitForOutcome() override;

private:
    // The helper's answer, or nothing and why (StepError) there is none.
    using Finish = std::function<void(const std::optional<QByteArray> &answer, int failure)>;
    struct Pending
    {
        quint64 serial;
        Finish finish;
    };

    void start(const QByteArray &request, Finish finish);
    void readAnswers();
    void giveUp();
    void finishPending(const std::optional<QByteArray> &answer, int failure);
    bool startHelper();
    void dropHelper();
    void reapAbandoned();

    QString m_program;
    std::chrono::milliseconds m_limit;
    int m_channel = -1;
    pid_t m_pid = 0;
    QSocketNotifier m_answers{QSocketNotifier::Read};
    quint64 m_serial = 0;
    // The step under way, and when its limit runs out.
    std::optional<Pending> m_pending;
    std::chrono::steady_clock::time_point m_deadline;
    QTimer m_limitTimer;
    // A step that ran past its limit, until its answer comes.
    std::optional<quint64> m_waitingFor;
    QList<pid_t> m_abandoned;
};

// The helper's side: answers requests on the channel until it closes.
int runFileHelper(int channel);

// Runs the helper instead of the program when the arguments ask for it.
std::optional<int> runFileHelperIfAsked(int argc, char **argv);
