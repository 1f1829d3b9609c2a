#pragma once

#include "Cause.h"
#include "LogFile.h"
#include "LogWriter.h"
#include "SystemLog.h"

#include <QString>

#include <chrono>
#include <ctime>
#include <functional>
#include <sys/types.h>

class Clock;

// Told of each outage as the log records it, in the log's own words; for a
// notice on the desktop.
class OutageWatcher
{
public:
    virtual ~OutageWatcher() = default;
    // place: "Schreibtest /pfad", as the log line has it; since: when it began.
    virtual void outageBegan(const QString &place, const Cause &cause, std::time_t since) = 0;
    // The outage goes on for another reason.
    virtual void causeChanged(const Cause &cause) = 0;
    // after: "12 s, 3 Fehlversuche".
    virtual void outageEnded(const QString &after) = 0;
    // Monitoring ended (or started anew) while the outage went on; what:
    // "Überwachung beendet" or "Überwachung neu gestartet"; text:
    // "Verbindung seit 12 s unterbrochen, 3 Fehlversuche".
    virtual void outageLeft(const QString &what, const QString &text) = 0;
};

// A record of every outage, for the person who comes back to the desk and
// for whoever runs the server: one line when monitoring starts and ends, one
// when the connection breaks (with its cause), one whenever the cause changes
// while it is down, and one when it is back (after how long, and how many
// tests failed meanwhile). Every outage is closed exactly
// once: by its return, or by the end of its run, and nothing of a run follows
// its end line. The lines go to the file through a LogWriter, so nothing here
// ever waits for the file.
//
// A log that cannot be written never disturbs monitoring: it says so once,
// through the complaint function (standard error in the program).
class OutageLog
{
public:
    static constexpr qint64 rotateAt = LogFile::rotateAt;

    // writerProgram: the program file that runs the log writer.
    OutageLog(QString file, const Clock &clock, QString writerProgram,
              std::function<void(const QString &)> complain = complainOnStandardError);
    ~OutageLog();
    OutageLog(const OutageLog &) = delete;
    OutageLog &operator=(const OutageLog &) = delete;

    // $XDG_STATE_HOME/Drahtwacht/protokoll.log, or ~/.local/state/... when unset.
    static QString defaultFile();

    // A Start while monitoring runs closes the run before it and begins a new one.
    void monitoringStarted(bool readTest, const QString &path, int intervalMs);
    void monitoringEnded();
    void testFailed(bool readTest, const QString &path, const Cause &cause);
    // More is known of why the outage under way goes on (a check of the
    // server): said if it differs from the cause so far.
    void causeNow(const Cause &cause);
    void testPassed();
    // A share mounted over the folder of path is the one watched from now on.
    void shareWatched(const QString &path, const QByteArray &share);
    // The share the test file lies on ("type source"), as far as known: the
    // system log names it with each line, so that a report across desks can
    // tell which of them watch the same share. Empty: not known.
    void setShare(const QByteArray &share) { m_share = QString::fromLocal8Bit(share); }
    bool monitoring() const { return m_run.monitoring; }

    // Waits at most limit until the writer has every line so far. True if it
    // has; if not, the log's trouble is said as for any line that failed.
    bool flush(std::chrono::milliseconds limit);
    pid_t writerPid() const { return m_writer.writerPid(); }

    // Why a step on a file of the program's own failed, in German (error:
    // errno or StepError).
    static QString reason(int error);
    // Why a file of the program's own (the log, the settings) cannot be
    // used, in German: what stands in its way.
    static QString fileTrouble(int error);
    // "12 s", "2 min 05 s", "1 h 02 min 05 s".
    static QString duration(qint64 seconds);
    // The end of the run that will describes, at now; restart: a new run follows.
    static SystemLogEvent endEvent(const LogWill &will, std::time_t now, bool restart = false);
    // One line of the file, time stamp first.
    static QByteArray line(const std::tm &time, const QString &text);

    QString file() const { return m_file; }

    // Also tells watcher of every outage and return; null tells nobody.
    void setWatcher(OutageWatcher *watcher) { m_watcher = watcher; }
    // Also gives every line to the system log; null gives it to none.
    void setSystemLog(SystemLog *log) { m_system = log; }

    // "drahtwacht: message" on standard error, as the program says trouble.
    static void complainOnStandardError(const QString &message);

private:
    void end(bool restart);
    void append(const QString &text);
    void tellSystemLog(const SystemLogEvent &event);
    void updateWill();
    void trouble(int error);
    std::time_t now() const;

    QString m_file;
    const Clock &m_clock;
    std::function<void(const QString &)> m_complain;
    bool m_complained = false;
    // The run and the outage under way, as the writer must end them if the
    // program goes without a word.
    LogWill m_run;
    // Why the outage under way began, or goes on.
    Cause m_cause;
    QString m_share;
    OutageWatcher *m_watcher = nullptr;
    SystemLog *m_system = nullptr;
    LogWriter m_writer;
};
