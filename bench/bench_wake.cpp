// What a wake costs the monitor, against an sshfs share over a veth link in a
// network namespace of its own, with logind and NetworkManager as dbusmock's
// stand-ins on a system bus of the bench's own. Monitoring runs in write mode
// at the default 2000 ms.
//  - PrepareForSleep(true) -> the delay lock gone from logind's list, with the
//    rest's line written to the outage log first; against logind's default
//    5 s (InhibitDelayMaxSec; target: at most 0.2).
//  - the desk's network back after a wake -> the first test: the link comes
//    back (and NetworkManager says so) well after the grace; against one
//    interval (target: at most 1.0).
//  - a real outage after a wake -> the alarm: the server silent while the
//    machine sleeps, timed from the wake; against the same outage without a
//    sleep, timed from the moment the server fell silent (target: at most the
//    grace more).
// Needs root, FUSE and OpenSSH, like the share tests.
#include "NetworkLink.h"
#include "ShareServer.h"
#include "SystemBus.h"

#include "Clock.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "NetworkWatch.h"
#include "OutageLog.h"
#include "ScriptedDialogs.h"
#include "ServerCheck.h"
#include "SettingsStore.h"
#include "SleepWatch.h"
#include "WakeGate.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int intervalMs = 2000;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        runFor(5);
    return done();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Desk
{
    Desk(const QString &path, const QString &systemBus)
        : bus(QDBusConnection::connectToBus(systemBus, QStringLiteral("bench-desk"))), settings(config.path()),
          files(QStringLiteral(DRAHTWACHT_PROGRAM)),
          log(config.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM)), sleep(bus),
          network(bus), wake(network)
    {
        TestPathSetting::write(settings, path);
        Platform platform{[this] { ++beeps; lastBeep.start(); }, [] {}, QString()};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform, &log, &checks,
                                            DeskWatch{&sleep, &network, &wake});
        window->showCentred();
        window->chkModus->setChecked(false);
        window->cmdStart_Click();
    }
    ~Desk()
    {
        window.reset();
        log.monitoringEnded();
        log.flush(std::chrono::seconds(10));
    }
    qint64 attempts() const { return state.Versuchszaehler.value_or(0); }

    QDBusConnection bus;
    QTemporaryDir config;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    GuardedFileAccess files;
    Clock clock;
    OutageLog log;
    ProcessServerCheck checks{QStringLiteral(DRAHTWACHT_PROGRAM), GuardedFileAccess::timeLimit};
    SleepWatch sleep;
    NetworkWatch network;
    WakeGate wake;
    int beeps = 0;
    QElapsedTimer lastBeep;
    std::unique_ptr<frmHaupt> window;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    desktop::SystemBus system;
    if (const QString why = system.start(); !why.isEmpty()) {
        std::printf("no system bus of the bench's own: %s\n", qPrintable(why));
        return 1;
    }
    if (const QString why = system.startLogind() + system.startNetworkManager(); !why.isEmpty()) {
        std::printf("no stand-ins for logind and NetworkManager: %s\n", qPrintable(why));
        return 1;
    }
    NetworkLink link;
    if (!link.error().isEmpty()) {
        std::printf("no network link of the bench's own: %s\n", qPrintable(link.error()));
        return 1;
    }
    ShareServer server;
    server.placeAt(link.serverAddress(), link.enter());
    QString why = server.start();
    if (why.isEmpty())
        why = server.mount();
    if (!why.isEmpty()) {
        std::printf("no share: %s\n", qPrintable(why));
        return 1;
    }
    const QString name = QStringLiteral("/LEITPRUF.TXT");
    QFile(server.served() + name).open(QIODevice::WriteOnly);

    Desk desk(server.mountPoint() + name, system.address());
    runUntil([&] { return desk.attempts() >= 2; }, 20000);
    const auto holdsLock = [&] { return !system.inhibitorsOf(QStringLiteral("Drahtwacht")).isEmpty(); };
    std::vector<double> lockMs;
    const auto sleepAndWake = [&](const std::function<void()> &asleep) {
        runUntil(holdsLock, 10000);
        system.setNetworkState(desktop::SystemBus::NmAsleep);
        link.down();
        QElapsedTimer announced;
        announced.start();
        system.emitPrepareForSleep(true);
        runUntil([&] { return !holdsLock(); }, 10000);
        lockMs.push_back(double(announced.elapsed()));
        runFor(1000);
        asleep();
        system.setNetworkState(desktop::SystemBus::NmConnecting);
        system.emitPrepareForSleep(false);
    };

    // The network back well after the grace: the first test then.
    std::vector<double> backMs;
    for (int i = 0; i < 5; ++i) {
        sleepAndWake([] {});
        runFor(int(std::chrono::milliseconds(WakeGate::grace).count()) + 2000 + 300 * i);
        const qint64 before = desk.attempts();
        link.up();
        system.setNetworkState(desktop::SystemBus::NmConnectedGlobal);
        QElapsedTimer back;
        back.start();
        runUntil([&] { return desk.attempts() > before; }, 30000);
        backMs.push_back(double(back.elapsed()));
        runUntil([&] { return desk.attempts() > before + 1; }, 30000);
    }

    // A real outage: after a wake, and without a sleep.
    std::vector<double> afterWakeMs, withoutMs;
    for (int i = 0; i < 5; ++i) {
        sleepAndWake([&] { server.silence(); });
        link.up();
        system.setNetworkState(desktop::SystemBus::NmConnectedGlobal);
        QElapsedTimer sinceWake;
        sinceWake.start();
        const int beeps = desk.beeps;
        runUntil([&] { return desk.beeps > beeps; }, 60000);
        afterWakeMs.push_back(double(sinceWake.elapsed()));
        server.resume();
        runUntil([&] { return desk.files.abandonedHelpers().isEmpty() && desk.window->testsRunning() == 0; }, 60000);
        runFor(2 * intervalMs);

        // Without a sleep, at a moment between two ticks as the wake's is.
        runFor(300 * i);
        const int beeps2 = desk.beeps;
        QElapsedTimer sinceSilent;
        sinceSilent.start();
        server.silence();
        runUntil([&] { return desk.beeps > beeps2; }, 60000);
        withoutMs.push_back(double(sinceSilent.elapsed()));
        server.resume();
        runUntil([&] { return desk.files.abandonedHelpers().isEmpty() && desk.window->testsRunning() == 0; }, 60000);
        runFor(2 * intervalMs);
    }

    const double graceMs = double(std::chrono::milliseconds(WakeGate::grace).count());
    const double lock = median(lockMs);
    std::printf("PrepareForSleep -> the lock let go, the rest's line written first: %.0f ms = %.3f x logind's "
                "5 s delay; median of %zu\n",
                lock, lock / 5000, lockMs.size());
    const double back = median(backMs), wake = median(afterWakeMs), plain = median(withoutMs);
    std::printf("network back after a wake -> first test: %.0f ms = %.2f x one interval (%d ms); median of %zu\n",
                back, back / intervalMs, intervalMs, backMs.size());
    std::printf("outage after a wake -> alarm: %.0f ms = %.2f x the same outage without a sleep (%.0f ms); "
                "the wake's part %.0f ms = %.2f x the grace (%.0f ms); medians of %zu\n",
                wake, wake / plain, plain, wake - plain, (wake - plain) / graceMs, graceMs, afterWakeMs.size());
    const bool met = lock <= 1000 && back <= intervalMs && wake - plain <= graceMs;
    std::printf(met ? "targets met\n" : "targets NOT met\n");
    server.unmount();
    return 0;
}
