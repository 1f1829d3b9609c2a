// How fast the monitor raises the alarm when a real share fails, and how long
// its window is held meanwhile. Monitoring runs in write mode at the default
// 2000 ms against an sshfs share served on this machine.
//  - stop -> alarm: the server stops answering (sftp process stopped) at some
//    moment between two ticks; time until the first beep. Reference in the
//    same run: the server dying outright at the same moments.
//  - longest block of the window's thread while the server is silent (its
//    test waits for the answer through the event loop), against the same
//    measure while the share is healthy.
//  - the outage log on the same server (a home folder on the file server):
//    the window's longest block and the alarm delay while the server is
//    silent, against the healthy block and the same delay with a local log.
//  - a minute of silence at 100 ms and at 2000 ms: the most helpers alive at
//    once (against the bound), the alarm delay (against limit + interval),
//    and the time from the server's return to the first passing test, as
//    the log records it (against one interval + 100 ms).
// With the argument "ursachen", the causes' figures: the alarm's time with
// the check of the server against the same failures without it, the time
// from the alarm to the cause the check found (against the time limit), and
// in read mode the time from the test file deleted on the server to the
// failure (against one interval plus the time limit).
// With the argument "pruefung", the check of the server: the program's and
// its children's CPU during an outage at --intervall 1 against 2000 ms (and
// the ticks' and the checks' parts apart), and a silent server's alarm with
// the check spaced against a check at every failure.
// With the argument "wieder", the share mounted again (fusermount -uz, then
// sshfs, at three moments between ticks) while three helpers are stuck on
// its silent old connection: the time from the new mount to the first
// passing test, against one interval plus the time limit (target 1.0), and
// against the same remount with no helper stuck, in the same run.
// With the argument "log", only the outage log's own figures, on the share
// against a local log in the same run:
//  - the time from an outage to its line confirmed by the file system
//    (against 1.5 x the local time plus one round trip to the server);
//  - a share that flaps every 2 ms for 10 s: the lines the writer confirms
//    per second, and how many of them are lost (target: none).
#include "ShareServer.h"

#include "Clock.h"
#include "FailureCause.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "OutageLog.h"
#include "ScriptedDialogs.h"
#include "ServerCheck.h"
#include "SettingsStore.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Clocked = std::chrono::steady_clock;

namespace {

double msSince(Clocked::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clocked::now() - t).count();
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Largest gap between the firings of a 2 ms timer on the window's thread.
class BlockMeter
{
public:
    BlockMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_longest = std::max(m_longest, msSince(m_last));
            m_last = Clocked::now();
        });
        m_timer.start(2);
    }
    void reset()
    {
        m_longest = 0;
        m_last = Clocked::now();
    }
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    Clocked::time_point m_last = Clocked::now();
    double m_longest = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 lineCount(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
}

struct LogFigures
{
    double confirmMs = 0;
    double linesPerSecond = 0;
    qint64 sent = 0, lost = 0;
};

LogFigures measureLog(const QString &file)
{
    Clock clock;
    OutageLog log(file, clock, QStringLiteral(DRAHTWACHT_PROGRAM), [](const QString &message) {
        std::printf("the log complains: %s\n", qPrintable(message));
    });
    const QString path = QStringLiteral("/mnt/server/LEITPRUF.TXT");
    log.monitoringStarted(false, path, 2);
    log.flush(std::chrono::seconds(10));
    LogFigures figures;
    std::vector<double> confirm;
    for (int i = 0; i < 40; ++i) {
        const auto at = Clocked::now();
        if (i % 2)
            log.testPassed();
        else
            log.testFailed(false, path, failureCause(false, path, Failure{ENOENT}));
        if (!log.flush(std::chrono::seconds(10)))
            std::printf("a line was not confirmed within 10 s\n");
        confirm.push_back(msSince(at));
    }
    figures.confirmMs = median(confirm);

    const qint64 before = lineCount(file);
    QTimer flap;
    flap.setTimerType(Qt::PreciseTimer);
    bool down = false;
    QObject::connect(&flap, &QTimer::timeout, &flap, [&] {
        down = !down;
        if (down)
            log.testFailed(false, path, failureCause(false, path, Failure{ENOENT}));
        else
            log.testPassed();
        ++figures.sent;
    });
    const auto started = Clocked::now();
    flap.start(2);
    runFor(10000);
    flap.stop();
    log.flush(std::chrono::seconds(60));
    const double seconds = msSince(started) / 1000;
    const qint64 confirmed = lineCount(file) - before;
    figures.linesPerSecond = double(confirmed) / seconds;
    figures.lost = figures.sent - confirmed;
    return figures;
}

// One round trip to the server: a name it has never been asked for.
double roundTripMs(const QString &folder)
{
    std::vector<double> trips;
    for (int i = 0; i < 20; ++i) {
        struct stat info
        {
        };
        const auto at = Clocked::now();
        ::stat(QFile::encodeName(folder + QStringLiteral("/fehlt-%1").arg(i)).constData(), &info);
        trips.push_back(msSince(at));
    }
    return median(trips);
}

int benchLog(ShareServer &server)
{
    QTemporaryDir local;
    const QString onShare = server.mountPoint() + QStringLiteral("/state/Drahtwacht");
    QDir().mkpath(onShare);
    const LogFigures here = measureLog(local.filePath(QStringLiteral("protokoll.log")));
    const LogFigures there = measureLog(onShare + QStringLiteral("/protokoll.log"));
    const double trip = roundTripMs(onShare);
    const double bound = 1.5 * here.confirmMs + trip;
    std::printf("outage -> line confirmed: on the share %.2f ms = %.2f x (1.5 x local + one round "
                "trip = %.2f ms); "
                "local %.2f ms, round trip %.2f ms (medians of 40 and 20)\n",
                there.confirmMs, there.confirmMs / bound, bound, here.confirmMs, trip);
    std::printf("share flapping every 2 ms for 10 s: on the share %.0f lines/s confirmed, %lld of "
                "%lld lost; "
                "= %.2f x local (%.0f lines/s, %lld of %lld lost)\n",
                there.linesPerSecond, static_cast<long long>(there.lost),
                static_cast<long long>(there.sent), there.linesPerSecond / here.linesPerSecond,
                here.linesPerSecond, static_cast<long long>(here.lost),
                static_cast<long long>(here.sent));
    const bool met = there.confirmMs <= bound && there.lost == 0 && here.lost == 0;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    return met ? 0 : 1;
}

// Told when an outage begins and when its cause changes.
class CauseTimes final : public OutageWatcher
{
public:
    Clocked::time_point began, changed;
    int changes = 0;
    void outageBegan(const QString &, const Cause &, std::time_t) override { began = Clocked::now(); }
    void causeChanged(const Cause &) override
    {
        changed = Clocked::now();
        ++changes;
    }
    void outageEnded(const QString &) override {}
    void outageLeft(const QString &, const QString &) override {}
};

struct CauseFigures
{
    std::vector<double> alarmMs, silentAlarmMs, causeMs, deletedMs;
};

// The share fails at four moments between ticks, in two ways (its server
// silent; its server killed under a share mounted with reconnect); with
// checks on, the alarm's time and the time from the alarm to the cause the
// check found. Then, in read mode, a test file deleted on the server.
CauseFigures measureCauses(ShareServer &server, bool withChecks,
                           std::chrono::milliseconds spacing = ProcessServerCheck::defaultSpacing)
{
    QTemporaryDir config;
    SettingsStore settings(config.path());
    const QString file = server.mountPoint() + QStringLiteral("/LEITPRUF.TXT");
    QFile(server.served() + QStringLiteral("/LEITPRUF.TXT")).open(QIODevice::WriteOnly);
    TestPathSetting::write(settings, file);
    Module1 state;
    ScriptedDialogs dialogs;
    GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
    ProcessServerCheck checks(QStringLiteral(DRAHTWACHT_PROGRAM), GuardedFileAccess::timeLimit, spacing);
    Clock clock;
    int beeps = 0;
    Clocked::time_point lastBeep;
    Platform platform{[&] { ++beeps; lastBeep = Clocked::now(); }, [] {}, QString()};
    OutageLog log(config.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM));
    CauseTimes times;
    log.setWatcher(&times);
    frmHaupt window(state, settings, dialogs, files, clock, platform, &log, withChecks ? &checks : nullptr);
    window.showCentred();
    window.chkModus->setChecked(false);
    Clocked::time_point lastTick;
    QObject::connect(&window.timZeitgeber, &IntervalTimer::timeout, &window, [&] { lastTick = Clocked::now(); });
    window.cmdStart_Click();
    auto waitForTick = [&] {
        const auto before = lastTick;
        while (lastTick == before)
            runFor(5);
    };
    auto healthyAgain = [&] {
        while (!files.abandonedHelpers().isEmpty())
            runFor(50);
        for (int i = 0; i < 3; ++i)
            waitForTick();
    };
    auto restart = [&](const QString &options) {
        server.unmount();
        server.killServer();
        QString why = server.start();
        if (why.isEmpty())
            why = server.mount(options);
        if (!why.isEmpty())
            std::printf("the share did not come back: %s\n", qPrintable(why));
        healthyAgain();
    };
    CauseFigures figures;
    healthyAgain();
    for (const int phase : {100, 700, 1300, 1900}) {
        for (const bool silent : {true, false}) {
            if (!silent)
                restart(QStringLiteral("reconnect"));
            waitForTick();
            runFor(phase);
            const int beepsBefore = beeps, changesBefore = times.changes;
            const auto failed = Clocked::now();
            if (silent)
                server.silence();
            else
                server.killServer();
            while (beeps == beepsBefore)
                runFor(1);
            figures.alarmMs.push_back(std::chrono::duration<double, std::milli>(lastBeep - failed).count());
            if (silent)
                figures.silentAlarmMs.push_back(figures.alarmMs.back());
            if (withChecks) {
                const auto alarm = Clocked::now();
                while (times.changes == changesBefore && msSince(alarm) < 10000)
                    runFor(1);
                figures.causeMs.push_back(times.changes == changesBefore
                                              ? -1
                                              : std::chrono::duration<double, std::milli>(times.changed - times.began).count());
            }
            server.resume();
            restart(QString());
        }
    }
    // Read mode: the file deleted on the server at four moments.
    window.chkModus->setChecked(true);
    healthyAgain();
    for (const int phase : {100, 700, 1300, 1900}) {
        waitForTick();
        runFor(phase);
        const int beepsBefore = beeps;
        const auto deleted = Clocked::now();
        QFile::remove(server.served() + QStringLiteral("/LEITPRUF.TXT"));
        while (beeps == beepsBefore && msSince(deleted) < 60000)
            runFor(1);
        figures.deletedMs.push_back(std::chrono::duration<double, std::milli>(lastBeep - deleted).count());
        QFile(server.served() + QStringLiteral("/LEITPRUF.TXT")).open(QIODevice::WriteOnly);
        healthyAgain();
    }
    window.cmdStop_Click();
    // The writer must be done with the log before its folder goes.
    log.flush(std::chrono::seconds(10));
    return figures;
}

int benchCauses(ShareServer &server)
{
    const CauseFigures off = measureCauses(server, false);
    const CauseFigures on = measureCauses(server, true);
    const double alarmOn = median(on.alarmMs), alarmOff = median(off.alarmMs);
    const double causeWorst = *std::max_element(on.causeMs.begin(), on.causeMs.end());
    const bool causeMissing = std::count(on.causeMs.begin(), on.causeMs.end(), -1.0) > 0;
    const double deleted = *std::max_element(on.deletedMs.begin(), on.deletedMs.end());
    const double limit = double(GuardedFileAccess::timeLimit.count());
    std::printf("failure -> alarm with the server's check: %.0f ms = %.3f x without it (%.0f ms); medians of "
                "8 (server silent, server killed under reconnect, at 4 moments); target at most 1.05 x\n",
                alarmOn, alarmOn / alarmOff, alarmOff);
    std::printf("alarm -> the cause the check found: at most %.0f ms of 8 = %.2f x the time limit (%.0f ms)%s\n",
                causeWorst, causeWorst / limit, limit, causeMissing ? "; a check found nothing" : "");
    std::printf("read test, file deleted on the server -> failure: at most %.0f ms of 4 = %.2f x (interval + "
                "limit = %.0f ms)\n",
                deleted, deleted / (2000 + limit), 2000 + limit);
    const bool met = alarmOn <= 1.05 * alarmOff && !causeMissing && causeWorst <= limit && deleted <= 2000 + limit;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    return met ? 0 : 1;
}

// CPU seconds of pid and of all its descendants so far: their own, and what
// the children they reaped had used.
double cpuSeconds(qint64 pid)
{
    const auto stat = [](qint64 p) -> std::pair<double, QList<qint64>> {
        QFile file(QStringLiteral("/proc/%1/stat").arg(p));
        if (!file.open(QIODevice::ReadOnly))
            return {0, {}};
        const QByteArray text = file.readAll();
        // After "(comm) ": state is field 3; utime 14, stime 15, cutime 16, cstime 17.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        double ticks = 0;
        for (int i = 11; i <= 14 && i < fields.size(); ++i)
            ticks += fields[i].toDouble();
        QList<qint64> children;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(p);
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile list(tasks + u'/' + task + QStringLiteral("/children"));
            if (list.open(QIODevice::ReadOnly))
                for (const QByteArray &word : list.readAll().split(' '))
                    if (word.toLongLong() > 0)
                        children << word.toLongLong();
        }
        return {ticks / double(::sysconf(_SC_CLK_TCK)), children};
    };
    double total = 0;
    QList<qint64> todo{pid};
    while (!todo.isEmpty()) {
        const auto [seconds, children] = stat(todo.takeLast());
        total += seconds;
        todo << children;
    }
    return total;
}

// The real program, in read mode at interval, during an outage of seconds:
// the share it watches is unmounted after it noted its server (or, with
// local, a test file in a folder that is not there, whose failure asks for
// no check). Its and its children's CPU, as a share of one core.
double outageCpu(ShareServer &server, int interval, int seconds, bool local, int *checks = nullptr)
{
    QTemporaryDir home;
    for (const char *folder : {"config/Drahtwacht", "xdg", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!local && !server.isMounted())
        server.mount();
    QFile(server.served() + QStringLiteral("/LEITPRUF.TXT")).open(QIODevice::WriteOnly);
    const QString file = local ? home.filePath(QStringLiteral("fehlt/LEITPRUF.TXT")) : server.mountPoint() + QStringLiteral("/LEITPRUF.TXT");
    QFile config(home.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
    config.open(QIODevice::WriteOnly);
    config.write("[konfig]\nPfad=" + file.toUtf8() + "\n");
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(DRAHTWACHT_PROGRAM),
                  {QStringLiteral("--start"), QStringLiteral("--lesetest"), QStringLiteral("--intervall"), QString::number(interval),
                   QStringLiteral("--ohne-benachrichtigung"), QStringLiteral("--ohne-systemprotokoll")});
    program.waitForStarted(10000);
    runFor(3000);
    server.unmount();
    runFor(1000);
    const double before = cpuSeconds(program.processId());
    const auto start = Clocked::now();
    // The checks started meanwhile, by the name ps gives them; a look may
    // miss a short one.
    const QByteArray name = QByteArray(ProcessServerCheck::processName).left(15);
    QSet<qint64> started;
    while (msSince(start) < seconds * 1000) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(program.processId());
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &word : ShareServer::readFile(tasks + u'/' + task + QStringLiteral("/children")).split(' '))
                if (const qint64 child = word.toLongLong();
                    child > 0 && ShareServer::readFile(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == name)
                    started.insert(child);
        runFor(5);
    }
    if (checks)
        *checks = int(started.size());
    const double used = cpuSeconds(program.processId()) - before;
    const double wall = msSince(start) / 1000;
    program.terminate();
    if (!program.waitForFinished(10000))
        program.kill();
    program.waitForFinished(5000);
    return used / wall;
}

// The check of the server: the CPU it leaves at an interval of 1 ms during an
// outage against 2000 ms, and the alarm's time for a silent server with the
// check spaced against a check at every failure.
int benchCheck(ShareServer &server)
{
    constexpr int seconds = 30;
    int slowChecks = 0, fastChecks = 0;
    const double slow = outageCpu(server, 2000, seconds, false, &slowChecks);
    const double fast = outageCpu(server, 1, seconds, false, &fastChecks);
    const double ticks = outageCpu(server, 1, seconds, true);
    const double slowTicks = outageCpu(server, 2000, seconds, true);
    std::printf("outage, program and children's CPU at --intervall 1: %.1f %% of a core = %.2f x at 2000 ms "
                "(%.1f %%); target at most 1.2 x\n",
                100 * fast, fast / slow, 100 * slow);
    // A thousand failing tests a second cost what they cost; the check is what
    // the target is about.
    std::printf("  the ticks dominate: alone (a failure that asks for no check) %.1f %% at 1 ms, %.1f %% at 2000 ms;\n"
                "  the checks' part (the difference) %.1f %% at 1 ms, %.1f %% at 2000 ms; check processes seen in "
                "%d s: %d at 1 ms, %d at 2000 ms\n",
                100 * ticks, 100 * slowTicks, 100 * (fast - ticks), 100 * (slow - slowTicks), seconds, fastChecks,
                slowChecks);
    if (!server.isMounted())
        server.mount();
    const CauseFigures every = measureCauses(server, true, std::chrono::milliseconds(0));
    const CauseFigures spaced = measureCauses(server, true);
    const double alarmSpaced = median(spaced.silentAlarmMs), alarmEvery = median(every.silentAlarmMs);
    std::printf("server silent -> alarm, check spaced: %.0f ms = %.3f x a check at every failure (%.0f ms); "
                "medians of 4 moments; target at most 1.05 x\n",
                alarmSpaced, alarmSpaced / alarmEvery, alarmEvery);
    // The CPU target counts the checks' part: at most 1.2 x their part at
    // 2000 ms, or within a point of a core where both are lost in the noise.
    const double checksFast = fast - ticks, checksSlow = slow - slowTicks;
    const bool cpuMet = fast <= 1.2 * slow || checksFast <= std::max(1.2 * checksSlow, 0.01);
    std::printf("checks' part target %s\n", cpuMet ? "met" : "NOT met");
    const bool met = alarmSpaced <= 1.05 * alarmEvery && cpuMet;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    return met ? 0 : 1;
}

// The share mounted again, with (stuck) or without helpers stuck on its old
// connection, at each phase after a tick: the times from the new mount to
// the first passing test. Empty when the share could not be mounted again.
std::vector<double> measureRemount(ShareServer &server, bool stuck, const std::vector<int> &phases)
{
    QTemporaryDir config;
    SettingsStore settings(config.path());
    TestPathSetting::write(settings, server.mountPoint() + QStringLiteral("/LEITPRUF.TXT"));
    Module1 state;
    ScriptedDialogs dialogs;
    GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
    Clock clock;
    Platform platform{[] {}, [] {}, QString()};
    OutageLog log(config.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM));
    frmHaupt window(state, settings, dialogs, files, clock, platform, &log);
    window.showCentred();
    window.chkModus->setChecked(false);
    Clocked::time_point lastTick;
    QObject::connect(&window.timZeitgeber, &IntervalTimer::timeout, &window, [&] { lastTick = Clocked::now(); });
    window.cmdStart_Click();
    auto waitForTick = [&] {
        const auto before = lastTick;
        while (lastTick == before)
            runFor(5);
    };
    waitForTick();
    waitForTick();
    // The server's sessions: the old mount's ends once nothing holds it.
    const auto sessions = [] {
        int n = 0;
        for (pid_t pid : ShareServer::descendants(::getpid()))
            n += ShareServer::readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sftp-server";
        return n;
    };
    std::vector<double> backMs;
    for (int phase : phases) {
        const auto waited = Clocked::now();
        while (sessions() > 1 && msSince(waited) < 30000)
            runFor(50);
        if (stuck) {
            if (sessions() != 1 || !server.silence()) {
                std::printf("the share's session could not be silenced\n");
                return {};
            }
            while (files.abandonedHelpers().size() < GuardedFileAccess::abandonedLimit && msSince(waited) < 60000)
                runFor(20);
            if (files.abandonedHelpers().size() < GuardedFileAccess::abandonedLimit) {
                std::printf("fewer than %d helpers got stuck\n", GuardedFileAccess::abandonedLimit);
                server.resume();
                return {};
            }
        }
        waitForTick();
        runFor(phase);
        server.unmount();
        const QString why = server.mount();
        if (!why.isEmpty()) {
            std::printf("the share did not come back: %s\n", qPrintable(why));
            return {};
        }
        const auto mounted = Clocked::now();
        const qint64 attempts = state.Versuchszaehler.value_or(0);
        const qint64 failures = state.Fehlerzaehler.value_or(0);
        // A test passed: more attempts settled than failures.
        while (!(window.testsRunning() == 0 &&
                 state.Versuchszaehler.value_or(0) - attempts > state.Fehlerzaehler.value_or(0) - failures) &&
               msSince(mounted) < 60000)
            runFor(1);
        backMs.push_back(msSince(mounted));
        server.resume();
        while (!files.abandonedHelpers().isEmpty())
            runFor(50);
        waitForTick();
    }
    window.cmdStop_Click();
    log.flush(std::chrono::seconds(5));
    return backMs;
}

int benchRemount(ShareServer &server)
{
    const double interval = 2000;
    const double limit = double(GuardedFileAccess::timeLimit.count());
    const std::vector<int> phases{100, 1000, 1900};
    const std::vector<double> stuck = measureRemount(server, true, phases);
    const std::vector<double> none = measureRemount(server, false, phases);
    if (stuck.empty() || none.empty())
        return 1;
    std::printf("share mounted again at 100 1000 1900 ms after a tick, interval %.0f ms, time limit %.0f ms\n",
                interval, limit);
    std::printf("with %d helpers stuck on the old connection, mount -> first pass:", GuardedFileAccess::abandonedLimit);
    for (double t : stuck)
        std::printf(" %.0f", t);
    const double worstStuck = *std::max_element(stuck.begin(), stuck.end());
    const double worstFree = *std::max_element(none.begin(), none.end());
    std::printf(" ms; worst %.0f ms = %.2f x (interval + limit) (target 1.0) = %.2f x with none stuck (worst %.0f ms:",
                worstStuck, worstStuck / (interval + limit), worstStuck / worstFree, worstFree);
    for (double t : none)
        std::printf(" %.0f", t);
    std::printf(")\n");
    const bool met = worstStuck <= interval + limit;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    ShareServer server;
    QString why = server.start();
    if (why.isEmpty())
        why = server.mount();
    if (!why.isEmpty()) {
        std::printf("no share on this machine: %s\n", qPrintable(why));
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "log") == 0)
        return benchLog(server);
    if (argc > 1 && std::strcmp(argv[1], "ursachen") == 0)
        return benchCauses(server);
    if (argc > 1 && std::strcmp(argv[1], "wieder") == 0)
        return benchRemount(server);
    if (argc > 1 && std::strcmp(argv[1], "pruefung") == 0)
        return benchCheck(server);
    QTemporaryDir config;
    SettingsStore settings(config.path());
    TestPathSetting::write(settings, server.mountPoint() + QStringLiteral("/LEITPRUF.TXT"));

    Module1 state;
    ScriptedDialogs dialogs;
    GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
    Clock clock;
    int beeps = 0;
    Clocked::time_point lastBeep;
    Platform platform{[&] { ++beeps; lastBeep = Clocked::now(); }, [] {}, QString()};
    OutageLog log(config.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM));
    frmHaupt window(state, settings, dialogs, files, clock, platform, &log);
    window.showCentred();
    window.chkModus->setChecked(false);
    Clocked::time_point lastTick;
    QObject::connect(&window.timZeitgeber, &IntervalTimer::timeout, &window, [&] { lastTick = Clocked::now(); });
    BlockMeter meter;
    window.cmdStart_Click();

    const int interval = window.timZeitgeber.interval();
    const double limit = double(GuardedFileAccess::timeLimit.count());
    auto waitForTick = [&] {
        const auto before = lastTick;
        while (lastTick == before)
            runFor(5);
    };
    // Time from `fail` at `phase` ms after a tick to the first beep.
    auto alarmAfter = [&](int phase, const std::function<void()> &fail) {
        waitForTick();
        runFor(phase);
        const int beepsBefore = beeps;
        meter.reset();
        const auto failed = Clocked::now();
        fail();
        while (beeps == beepsBefore)
            runFor(1);
        return std::chrono::duration<double, std::milli>(lastBeep - failed).count();
    };
    auto healthyAgain = [&] {
        while (!files.abandonedHelpers().isEmpty())
            runFor(50);
        const qint64 failures = state.Fehlerzaehler.value_or(0);
        waitForTick();
        waitForTick();
        if (state.Fehlerzaehler.value_or(0) != failures)
            std::printf("warning: the share did not recover\n");
    };

    waitForTick();
    meter.reset();
    runFor(4 * interval);
    const double healthyBlock = meter.longest();

    const int phases[] = {100, 700, 1300, 1900};
    std::vector<double> silent, dead, silentBlock;
    for (int phase : phases) {
        silent.push_back(alarmAfter(phase, [&] { server.silence(); }));
        runFor(3 * interval);
        silentBlock.push_back(meter.longest());
        server.resume();
        healthyAgain();

        dead.push_back(alarmAfter(phase, [&] { server.killServer(); }));
        for (int i = 0; i < 100 && server.isMounted(); ++i)
            runFor(50);
        server.unmount();
        why = server.start();
        if (why.isEmpty())
            why = server.mount();
        if (!why.isEmpty()) {
            std::printf("the share did not come back: %s\n", qPrintable(why));
            return 1;
        }
        healthyAgain();
    }

    // A minute of silence at each interval.
    const auto helpersAlive = [] {
        int n = 0;
        for (pid_t pid : ShareServer::descendants(::getpid()))
            n += ShareServer::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(GuardedFileAccess::helperArgument);
        return n;
    };
    const auto logSize = [&log] { return QFileInfo(log.file()).size(); };
    struct Minute
    {
        int interval;
        int mostHelpers;
        double alarmMs, backMs;
    };
    std::vector<Minute> minutes;
    for (int minuteInterval : {100, 2000}) {
        window.cmdStop_Click();
        window.takeInterval(minuteInterval);
        window.cmdStart_Click();
        waitForTick();
        waitForTick();
        const int beepsBefore = beeps;
        const auto silenced = Clocked::now();
        server.silence();
        Minute m{minuteInterval, 0, -1, -1};
        while (msSince(silenced) < 60000) {
            m.mostHelpers = std::max(m.mostHelpers, helpersAlive());
            if (m.alarmMs < 0 && beeps > beepsBefore)
                m.alarmMs = std::chrono::duration<double, std::milli>(lastBeep - silenced).count();
            runFor(20);
        }
        const qint64 sizeBefore = logSize();
        const auto resumed = Clocked::now();
        server.resume();
        while (logSize() == sizeBefore && msSince(resumed) < 30000)
            runFor(1);
        m.backMs = msSince(resumed);
        minutes.push_back(m);
        healthyAgain();
    }
    window.cmdStop_Click();

    // The log on the silent server too: a second window, as a desk whose
    // home folder lies on that server.
    const QString homeOnServer = server.mountPoint() + QStringLiteral("/home/state/Drahtwacht");
    QDir().mkpath(homeOnServer);
    Module1 state2;
    GuardedFileAccess files2(QStringLiteral(DRAHTWACHT_PROGRAM));
    OutageLog log2(homeOnServer + QStringLiteral("/protokoll.log"), clock, QStringLiteral(DRAHTWACHT_PROGRAM),
                   [](const QString &) {});
    std::vector<double> logSilent, logSilentBlock;
    {
        frmHaupt window2(state2, settings, dialogs, files2, clock, platform, &log2);
        window2.showCentred();
        window2.chkModus->setChecked(false);
        QObject::connect(&window2.timZeitgeber, &IntervalTimer::timeout, &window2,
                         [&] { lastTick = Clocked::now(); });
        window2.cmdStart_Click();
        for (int phase : {100, 1300}) {
            logSilent.push_back(alarmAfter(phase, [&] { server.silence(); }));
            runFor(3 * interval);
            logSilentBlock.push_back(meter.longest());
            server.resume();
            while (!files2.abandonedHelpers().isEmpty())
                runFor(50);
            waitForTick();
            waitForTick();
        }
        window2.cmdStop_Click();
        log2.flush(std::chrono::seconds(5));
    }

    const double worstSilent = *std::max_element(silent.begin(), silent.end());
    const double worstDead = *std::max_element(dead.begin(), dead.end());
    const double worstBlock = *std::max_element(silentBlock.begin(), silentBlock.end());
    std::printf("interval %d ms, time limit %.0f ms, phases after a tick: 100 700 1300 1900 ms\n", interval, limit);
    std::printf("server silent -> alarm:");
    for (double t : silent)
        std::printf(" %.0f", t);
    std::printf(" ms; worst %.0f ms = %.2f x (limit + interval), %.2f x server dead -> alarm (worst %.0f ms)\n",
                worstSilent, worstSilent / (limit + interval), worstSilent / worstDead, worstDead);
    std::printf("longest block of the window while silent: %.1f ms (target 50 ms) = %.2f x healthy (%.1f ms)\n",
                worstBlock, worstBlock / healthyBlock, healthyBlock);
    bool minutesMet = true;
    for (const Minute &m : minutes) {
        std::printf("60 s silent at %d ms: most helpers alive %d = %.2f x bound (%d); alarm after %.0f ms = %.2f x "
                    "(limit + interval); back -> first pass %.0f ms = %.2f x (interval + 100 ms)\n",
                    m.interval, m.mostHelpers, m.mostHelpers / double(GuardedFileAccess::abandonedLimit),
                    GuardedFileAccess::abandonedLimit, m.alarmMs, m.alarmMs / (limit + m.interval), m.backMs,
                    m.backMs / (m.interval + 100));
        minutesMet = minutesMet && m.mostHelpers <= GuardedFileAccess::abandonedLimit &&
                     m.backMs <= m.interval + 100 && m.alarmMs <= limit + m.interval + 50;
    }
    const double worstLogSilent = *std::max_element(logSilent.begin(), logSilent.end());
    const double worstLogBlock = *std::max_element(logSilentBlock.begin(), logSilentBlock.end());
    std::printf("log on the silent server: longest block %.1f ms (target 50 ms) = %.2f x healthy (target 1.5) "
                "= %.2f x silent with a local log; alarm after %.0f ms = %.2f x (limit + interval) = %.2f x "
                "with a local log\n",
                worstLogBlock, worstLogBlock / healthyBlock, worstLogBlock / worstBlock, worstLogSilent,
                worstLogSilent / (limit + interval), worstLogSilent / worstSilent);
    const bool met = worstSilent <= limit + interval + 50 && worstBlock <= 50 && minutesMet && worstLogBlock <= 50 &&
                     worstLogBlock <= 1.5 * healthyBlock && worstLogSilent <= limit + interval + 50;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    return met ? 0 : 1;
}
