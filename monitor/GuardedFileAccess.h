#pragma once

#include "FileAccess.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <sys/types.h>

// Runs the file steps in a helper process and waits for each answer no
// longer than a time limit. A share whose server stops answering leaves a
// stat or open stuck in the kernel, beyond the reach of any signal; in a
// thread of our own that would also keep the program from ending. A helper
// process can be left behind instead.
//
// A test that gets no answer in time fails. While that operation is still
// pending, every further test fails at once instead of queueing behind it.
class GuardedFileAccess final : public FileAccess
{
public:
    // Long enough that a slow but working server (a WAN link, a busy file
    // server) is never taken for a dead one; short enough that the window is
    // not frozen for long on the tick that finds the server silent.
    static constexpr std::chrono::milliseconds timeLimit{3000};

    // helperProgram is started with helperArgument and must hand it to
    // runFileHelper() before anything else.
    explicit GuardedFileAccess(QString helperProgram, std::chrono::milliseconds limit = timeLimit);
    ~GuardedFileAccess() override;
    GuardedFileAccess(const GuardedFileAccess &) = delete;
    GuardedFileAccess &operator=(const GuardedFileAccess &) = delete;

    QString findFirstFile(const QString &path) override;
    WriteOutcome writeRecord(const QString &path, const Clock &clock) override;

    // An operation ran past its limit and has not answered yet.
    bool isWaiting();
    // The helper's process id, or 0 when none runs.
    pid_t helperPid() const { return m_pid; }

    static constexpr const char *helperArgument = "--dateihelfer";

private:
    std::optional<QByteArray> call(const QByteArray &request);
    bool collectLateAnswer();
    bool startHelper();
    void dropHelper();
    void reapAbandoned();

    QString m_program;
    std::chrono::milliseconds m_limit;
    int m_channel = -1;
    pid_t m_pid = 0;
    quint64 m_serial = 0;
    std::optional<quint64> m_waitingFor;
    QList<pid_t> m_abandoned;
};

// The helper's side: answers requests on the channel until it closes.
int runFileHelper(int channel);

// Runs the helper instead of the program when the arguments ask for it.
std::optional<int> runFileHelperIfAsked(int argc, char **argv);
