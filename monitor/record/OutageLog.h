#pragma once

#include "Cause.h"
#include "Complaint.h"
#include "LogFile.h"
#include "LogWriter.h"
#include "OutageWatcher.h"
#include "SystemLog.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <ctime>
#include <functional>
#include <sys/types.h>

class Clock;

// A record of every outage, for the person who comes back to the desk and
// for whoever runs the server: one line when monitoring starts and ends, one
// when the connection breaks (with its cause), one whenever the cause changes
// while it is down, and one when it is back (after how long, and how many
// tests failed meanwhile). Every outage is closed exactly
// once: by its return, or by the end of its run, and nothing of a run follows
// its end line. The lines go to the file through a LogWriter, so nothing here
// ever waits for the file.
//
// While monitoring rests (a dialog open, the interval 0, the machine asleep)
// no test runs, and the log says so: one line when the rest begins, closing
// an outage under way, and one when tests go on. A report tells watched time
// from unwatched time by them. The journal also hears, every watchingPeriod,
// that monitoring runs, with its tests since the word before.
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

    // A Start while monitoring runs closes the run before it and begins a new one.
    void monitoringStarted(bool readTest, const QString &path, int intervalMs);
    void monitoringEnded();
    void testFailed(bool readTest, const QString &path, const Cause &cause);
    // More is known of why the outage under way goes on (a check of the
    // server): said if it differs from the cause so far.
    void causeNow(const Cause &cause);
    void testPassed();
    // Monitoring rests: no test runs for why. An outage under way ends here, as
    // the end of monitoring ends one, with its length and failures so far (the
    // watcher hears outageLeft("Überwachung ruht", ...)). ago > 0: the rest
    // began that long ago and is noticed only now (a sleep the system did not
    // announce, found by a clock gap): the outage's length stops then, and what
    // is said counts nothing of that time. A rest while resting changes
    // nothing (one pause, one line) except that Sleep wins over a dialog
    // reason, with a line of its own. Outcomes that arrive while resting are
    // not recorded.
    void rest(RestReason why, std::chrono::seconds ago = {});
    // The machine is back from sleep; slept: how long, as far as known (0: not
    // known). Still resting; a sleep not heard of before begins its rest here.
    void woke(std::chrono::seconds slept);
    // Tests go on; the line says how long monitoring rested.
    void goOn();
    bool resting() const { return m_resting; }
    // The test switched between read and write test while monitoring runs;
    // nothing when it is the same as before or monitoring does not run.
    void modeChanged(bool readTest, const QString &path);
    // The journal's word that monitoring runs and does not rest, this often:
    // at most 12 entries an hour.
    static constexpr std::chrono::minutes watchingPeriod{5};
    void setWatchingPeriod(std::chrono::milliseconds period);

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
    // Calls done once every line so far is in the file, or has failed, and
    // at the latest after limit; never waits meanwhile.
    void whenWritten(std::chrono::milliseconds limit, std::function<void()> done)
    {
        m_writer.whenWritten(limit, std::move(done));
    }
    pid_t writerPid() const { return m_writer.writerPid(); }

    QString file() const { return m_file; }

    // Also tells watcher of every outage and return; null tells nobody.
    void setWatcher(OutageWatcher *watcher) { m_watcher = watcher; }
    // Also gives every line to the system log; null gives it to none.
    void setSystemLog(SystemLog *log) { m_system = log; }

private:
    void end(bool restart);
    void tellWatching();
    void startWatching();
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
    // Why the outage under way goes on.
    Cause m_cause;
    bool m_resting = false;
    RestReason m_restReason = RestReason::About;
    std::time_t m_restSince = 0;
    // The rest was a sleep, and the machine is back from it.
    bool m_woke = false;
    // Outcomes told since the journal's last word that monitoring runs, and
    // the time watched meanwhile: before the rest, and since it ended.
    qint64 m_tests = 0;
    qint64 m_testsFailed = 0;
    qint64 m_watchedMs = 0;
    QElapsedTimer m_watchedSince;
    QTimer m_watching;
    QString m_share;
    OutageWatcher *m_watcher = nullptr;
    SystemLog *m_system = nullptr;
    LogWriter m_writer;
};
