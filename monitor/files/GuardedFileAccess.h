#pragma once

#include "FileAccess.h"
#include "HelperProcess.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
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
// A step that gets no answer in time fails, and its helper is killed; the
// next step starts a new one. A helper that the kernel keeps past SIGKILL is
// reaped once it ends; while too many of those are left on the mount that a
// step's path is on, the step fails at once instead of adding to them.
class GuardedFileAccess final : public FileAccess
{
public:
    // Long enough that a slow but working server (a WAN link, a busy file
    // server) is never taken for a dead one; short enough that a silent one
    // is reported soon.
    static constexpr std::chrono::milliseconds timeLimit{3000};
    // Helpers stuck on the mount of a silent server that may be left at
    // once; no new one starts for that mount while that many are, so no more
    // are ever alive on it. A share mounted again is another mount.
    static constexpr int abandonedLimit = 3;
    // Helpers stuck on any mounts at once: a server that hangs again after
    // every remount leaves a new mount's worth each time.
    static constexpr int abandonedTotalLimit = 3 * abandonedLimit;

    // helperProgram is started with helperArgument and must hand it to
    // runFileHelper() before anything else.
    explicit GuardedFileAccess(QString helperProgram, std::chrono::milliseconds limit = timeLimit);
    ~GuardedFileAccess() override;
    GuardedFileAccess(const GuardedFileAccess &) = delete;
    GuardedFileAccess &operator=(const GuardedFileAccess &) = delete;

    void startLookup(const QString &path, LookupDone done) override;
    void startWrite(const QString &path, const Clock &clock, WriteDone done) override;
    void startIdentify(const QString &path, IdentifyDone done) override;

    // The helper's process id, or 0 when none runs.
    pid_t helperPid() const { return m_helper.pid(); }
    // Helpers killed past their limit that have not ended yet.
    QList<pid_t> abandonedHelpers() const { return m_helper.leftBehind(); }

    static constexpr const char *helperArgument = "--dateihelfer";
    // What ps, top and the journal call the helper.
    static constexpr const char *processName = "drahtwacht-helfer";

protected:
    void waitForOutcome() override;

private:
    // The helper's answer, or nothing and why (StepError) there is none.
    using Finish = std::function<void(const std::optional<QByteArray> &answer, int failure)>;
    struct Pending
    {
        quint64 serial;
        Finish finish;
        // The mount its path is on, as mountPlaceOf() names it.
        QByteArray on;
    };

    // The request's serial, or 0 when it could not be sent and finish has run.
    quint64 send(const QByteArray &request, const QByteArray &mount, const Finish &finish);
    void startStep(const QByteArray &request, const QString &path, const Finish &finish);
    // Helpers left behind while stuck on mount, as mountPlaceOf() names it.
    int stuckOn(const QByteArray &mount);
    void take(const QByteArray &answer);
    void loseHelper(int failure);
    bool startHelper();
    void dropHelper();

    HelperProcess m_helper;
    std::chrono::milliseconds m_limit;
    // The helper has said that it runs: from then on a step's limit counts.
    bool m_ready = false;
    quint64 m_serial = 0;
    // The step under way, under its limit; and the question which share a
    // folder is on, which has no limit of its own and is lost with its helper.
    std::optional<Pending> m_step;
    std::optional<Pending> m_identify;
    // The step's limit, or a new helper's time to get ready.
    QTimer m_limitTimer;
    // The mount that each helper left behind was stuck on.
    QHash<pid_t, QByteArray> m_stuckOn;
};

// The helper's side: answers requests on the channel until it closes.
int runFileHelper(int channel);
