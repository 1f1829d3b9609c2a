#pragma once

#include "HelperProcess.h"
#include "RequestsInOrder.h"
#include "TestPathStore.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// The settings store's steps in a process of its own (the program file
// started again with helperArgument). The user's configuration folder may
// lie on the very server that is watched (a home folder on the file
// server), where a read or a write of the settings can wait in the kernel
// for as long as the server is silent, beyond the reach of any signal.
//
// A write is handed over and never waited for: the process takes the steps
// in order and finishes them even after the program has ended, once the
// server answers. One that is not done within the time limit, or that the
// store refused, is said once, through the complaint function (the process
// says the store's own complaints on standard error). Only the read at the
// start waits, no longer than the time limit: without its answer the window
// starts with no test file.
class GuardedSettings final : public TestPathStore
{
public:
    static constexpr std::chrono::milliseconds timeLimit{3000};
    static constexpr const char *helperArgument = "--einstellungen";
    // What ps, top and the journal call the helper.
    static constexpr const char *processName = "drahtwacht-einstellungen";

    // file: the user's settings file, as complaints name it.
    GuardedSettings(QString program, QString file, std::function<void(const QString &)> complain,
                    std::chrono::milliseconds limit = timeLimit);
    ~GuardedSettings() override;
    GuardedSettings(const GuardedSettings &) = delete;
    GuardedSettings &operator=(const GuardedSettings &) = delete;

    Stored readTestPath() override;
    void writeTestPath(const QString &path) override;
    void writeShare(const QByteArray &share) override;

    // At the end of the program: waits at most limit until every write is
    // done. True if all are; if not, that is said as for a write past its limit.
    bool finish(std::chrono::milliseconds limit);

    pid_t helperPid() const { return m_helper.pid(); }

private:
    // The request's serial, or 0 when it could not be handed over.
    quint64 send(quint8 operation, const QByteArray &argument);
    void write(quint8 operation, const QByteArray &argument);
    void take(const QByteArray &answer);
    void loseHelper();
    void complainOnce(const QString &what, const QString &why);

    HelperProcess m_helper;
    QString m_file;
    std::function<void(const QString &)> m_complain;
    std::chrono::milliseconds m_limit;
    quint64 m_serial = 0;
    RequestsInOrder m_writes;
    // The read's answer, once it has come.
    quint64 m_reading = 0;
    std::optional<Stored> m_read;
    bool m_complained = false;
};

// The helper's side: takes the steps it is sent, in order, until its channel
// closes.
int runSettingsHelper(int channel);
