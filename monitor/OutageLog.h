#pragma once

#include <QString>

#include <ctime>
#include <functional>
#include <sys/types.h>

class Clock;
class SystemLog;
struct SystemLogEvent;

// Told of each outage as the log records it, in the log's own words; for a
// notice on the desktop.
class OutageWatcher
{
public:
    virtual ~OutageWatcher() = default;
    // place: "Schreibtest /pfad"; why: the reason, as the log line has them.
    virtual void outageBegan(const QString &place, const QString &why) = 0;
    // after: "12 s, 3 Fehlversuche".
    virtual void outageEnded(const QString &after) = 0;
};

// A record of every outage, for the person who comes back to the desk and
// for whoever runs the server: one line when monitoring starts and ends, one
// when the connection breaks (with why), and one when it is back (after how
// long, and how many tests failed meanwhile). An outage still going on when
// monitoring ends is closed by the end line, and nothing of a run follows it. UTF-8, one line per write() on
// a file opened for appending, so two running programs never mix their
// lines; past 1 MiB the file becomes protokoll.log.1 and a new one starts.
//
// A log that cannot be written never disturbs monitoring: it says so once,
// through the complaint function (standard error in the program).
class OutageLog
{
public:
    static constexpr qint64 rotateAt = 1024 * 1024;

    explicit OutageLog(QString file, const Clock &clock,
                       std::function<void(const QString &)> complain = complainOnStandardError);
    ~OutageLog();
    OutageLog(const OutageLog &) = delete;
    OutageLog &operator=(const OutageLog &) = delete;

    // $XDG_STATE_HOME/Drahtwacht/protokoll.log, or ~/.local/state/... when unset.
    static QString defaultFile();

    void monitoringStarted(bool readTest, const QString &path, int intervalMs);
    void monitoringEnded();
    void testFailed(bool readTest, const QString &path, int error);
    void testPassed();

    // Why a file step failed, in German (error: errno or StepError).
    static QString reason(int error);
    // "12 s", "2 min 05 s", "1 h 02 min 05 s".
    static QString duration(qint64 seconds);

    QString file() const { return m_file; }

    // Also tells watcher of every outage and return; null tells nobody.
    void setWatcher(OutageWatcher *watcher) { m_watcher = watcher; }
    // Also gives every line to the system log; null gives it to none.
    void setSystemLog(SystemLog *log) { m_system = log; }

private:
    static void complainOnStandardError(const QString &message);
    void append(const QString &text);
    void tellSystemLog(const SystemLogEvent &event);
    bool openFile();
    void rotate();
    qint64 secondsDown() const;

    QString m_file;
    const Clock &m_clock;
    std::function<void(const QString &)> m_complain;
    int m_fd = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_complained = false;
    bool m_monitoring = false;
    bool m_down = false;
    std::time_t m_downSince = 0;
    qint64 m_failures = 0;
    OutageWatcher *m_watcher = nullptr;
    SystemLog *m_system = nullptr;
    // The test of the run, and of the outage under way.
    bool m_readTest = false;
    QString m_path;
};
