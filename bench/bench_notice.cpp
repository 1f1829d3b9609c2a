// The desktop notification, measured against dunst on a session bus that this
// program starts:
//  - the time from an outage to the notification server's answer (it has
//    received and shown the notice), against the same notice sent by
//    `notify-send` and by `gdbus call` in the same run;
//  - the time the user-interface thread spends sending one notice, against
//    the same Notify call made synchronously.
// With "gnome" as its first argument, against the real GNOME Shell instead:
// the time from an outage to its banner on screen, for a first outage, for
// one after a return banner left on screen, and for one after 20 flaps,
// against a critical `notify-send` on an empty tray.
// With "plasma", the same against the real plasmashell, whose popups KWin
// lists.
#include "DesktopNotice.h"
#include "DesktopSession.h"
#include "FailureCause.h"
#include "GnomeShell.h"
#include "KWinView.h"
#include "PlasmaShell.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <cstdio>

using namespace desktop;
using Clocked = std::chrono::steady_clock;

namespace {

double ms(Clocked::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clocked::now() - since).count();
}

double runMs(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    const auto start = Clocked::now();
    p.start(program, arguments);
    p.waitForFinished(10000);
    return ms(start);
}

// What a shell shows, as the rounds below need it.
struct Shown
{
    // Until the shell shows nothing of the program or the reference.
    std::function<void()> clear;
    // Sends the reference (a critical notify-send), waits until it is on
    // screen, and takes it away again.
    std::function<bool()> reference;
    // The program's one notice is on screen, critical or not.
    std::function<bool(bool critical)> ours;
};

double until(const std::function<bool()> &shown, Clocked::time_point since)
{
    return waitFor(shown, 20000) ? ms(since) : -1;
}

// Outage to its notice on screen: a first one, one after a return left on
// screen, one after 20 flaps, against the reference on an empty screen.
void measure(const char *shell, const Shown &shown, QDBusConnection &connection, int rounds)
{
    std::vector<double> first, afterReturn, afterFlaps, notifySend, sendUs;
    const QString place = QStringLiteral("Schreibtest /srv/x");
    const Cause why = failureCause(false, QStringLiteral("/srv/x"), Failure{ENOENT});
    for (int r = 0; r < rounds; ++r) {
        shown.clear();
        auto start = Clocked::now();
        notifySend.push_back(shown.reference() ? ms(start) : -1);

        shown.clear();
        DesktopNotice notice(connection);
        start = Clocked::now();
        notice.outageBegan(place, why, std::time(nullptr));
        sendUs.push_back(ms(start) * 1000);
        first.push_back(until([&] { return shown.ours(true); }, start));

        notice.outageEnded(QStringLiteral("3 s, 2 Fehlversuche"));
        until([&] { return shown.ours(false); }, start);
        QTest::qWait(1000);
        start = Clocked::now();
        notice.outageBegan(place, why, std::time(nullptr));
        afterReturn.push_back(until([&] { return shown.ours(true); }, start));

        for (int flap = 0; flap < 20; ++flap) {
            notice.outageEnded(QStringLiteral("unter 1 s, 1 Fehlversuch"));
            QTest::qWait(50);
            notice.outageBegan(place, why, std::time(nullptr));
            QTest::qWait(50);
        }
        notice.outageEnded(QStringLiteral("unter 1 s, 1 Fehlversuch"));
        until([&] { return shown.ours(false); }, start);
        start = Clocked::now();
        notice.outageBegan(place, why, std::time(nullptr));
        afterFlaps.push_back(until([&] { return shown.ours(true); }, start));
        // Ended, so that no critical notice stays for the next round.
        notice.outageLeft(QStringLiteral("Überwachung beendet"), QStringLiteral("Verbindung seit 1 s unterbrochen"));
        notice.finish(std::chrono::milliseconds(2000));
    }
    const double reference = median(notifySend);
    const auto worst = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%s, outage to its notice on screen (median of %d; -1 = never)\n", shell, rounds);
    std::printf("  notify-send, empty screen: %.1f ms\n", reference);
    std::printf("  first outage:              %.1f ms, ratio %.2f\n", median(first), median(first) / reference);
    std::printf("  after a return:            %.1f ms, ratio %.2f\n", median(afterReturn),
                median(afterReturn) / reference);
    std::printf("  after 20 flaps:            %.1f ms, ratio %.2f\n", median(afterFlaps),
                median(afterFlaps) / reference);
    std::printf("  worst of all rounds:       %.1f ms\n",
                std::max({worst(first), worst(afterReturn), worst(afterFlaps)}));
    std::printf("user-interface thread per notice: %.1f us\n", median(sendUs));
}

int gnome(int rounds)
{
    SessionBus bus;
    GnomeShell shell;
    for (QString why : {bus.start({GnomeShell::notificationService()}), shell.start(bus)})
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_notice: %s\n", qPrintable(why));
            return 1;
        }
    QProcessEnvironment env = isolatedEnvironment();
    bus.addTo(env);
    const auto banner = [&](const QString &from, int urgency) {
        static const QString script = QStringLiteral(
            "(() => { const t = Main.messageTray, n = t._notification;"
            " return n && (t._notificationState === 1 || t._notificationState === 2)"
            " ? n.source.title + '|' + n.urgency : ''; })()");
        return shell.eval(script) == QStringLiteral("\"%1|%2\"").arg(from).arg(urgency);
    };
    Shown shown;
    shown.clear = [&] {
        // The shell's own greetings come some seconds after its start.
        QElapsedTimer quiet;
        quiet.start();
        waitFor(
            [&] {
                if (shell.eval(QStringLiteral("Main.messageTray.getSources().length")) != u'0') {
                    shell.eval(QStringLiteral("Main.messageTray.getSources().forEach(s => s.destroy())"));
                    quiet.restart();
                }
                return quiet.elapsed() > 1500;
            },
            30000);
    };
    shown.reference = [&] {
        runMs(QStringLiteral("notify-send"),
              {QStringLiteral("-u"), QStringLiteral("critical"), QStringLiteral("-a"), QStringLiteral("Referenz"),
               QStringLiteral("Verbindung unterbrochen"), QStringLiteral("y")},
              env);
        return waitFor([&] { return banner(QStringLiteral("Referenz"), 3); }, 20000);
    };
    // GNOME's urgencies: 3 critical, 1 normal.
    shown.ours = [&](bool critical) { return banner(QStringLiteral("Drahtwacht"), critical ? 3 : 1); };
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    measure("GNOME Shell", shown, connection, rounds);
    return 0;
}

int plasma(int rounds)
{
    SessionBus bus;
    DesktopCompositor kwin{DesktopCompositor::KWin};
    PlasmaShell shell;
    if (QString why = bus.start({PlasmaShell::activityService()}); !why.isEmpty()) {
        std::fprintf(stderr, "bench_notice: %s\n", qPrintable(why));
        return 1;
    }
    for (QString why : {kwin.start(bus), shell.start(bus, kwin)})
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_notice: %s\n", qPrintable(why));
            return 1;
        }
    KWinView view(bus, kwin);
    QProcessEnvironment env = isolatedEnvironment();
    bus.addTo(env);
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    // Only the program and the reference send here: the one popup is theirs.
    const auto one = [&](bool critical) {
        const std::optional<QList<KWinView::Popup>> popups = view.popups();
        return popups && popups->size() == 1 && popups->first().onScreen &&
               popups->first().critical == critical;
    };
    Shown shown;
    shown.clear = [&] {
        waitFor(
            [&] {
                const std::optional<QList<KWinView::Popup>> popups = view.popups();
                return popups && popups->isEmpty();
            },
            60000);
    };
    shown.reference = [&] {
        QProcess reference;
        reference.setProcessEnvironment(env);
        reference.start(QStringLiteral("notify-send"), {QStringLiteral("-p"), QStringLiteral("-u"),
                                                        QStringLiteral("critical"),
                                                        QStringLiteral("Verbindung unterbrochen"), QStringLiteral("y")});
        reference.waitForFinished(10000);
        const bool seen = waitFor([&] { return one(true); }, 20000);
        // A critical popup stays until it is closed.
        QDBusMessage close = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("CloseNotification"));
        close << reference.readAllStandardOutput().trimmed().toUInt();
        connection.call(close);
        return seen;
    };
    shown.ours = one;
    measure("Plasma", shown, connection, rounds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "gnome")
        return gnome(argc > 2 ? std::atoi(argv[2]) : 10);
    if (argc > 1 && QByteArrayView(argv[1]) == "plasma")
        return plasma(argc > 2 ? std::atoi(argv[2]) : 10);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    SessionBus bus;
    XServer x;
    for (QString why : {bus.start(), x.start()})
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_notice: %s\n", qPrintable(why));
            return 1;
        }
    QTemporaryDir home;
    QProcessEnvironment env = isolatedEnvironment();
    bus.addTo(env);
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("HOME"), home.path());
    Daemon dunst;
    dunst.start(QStringLiteral("dunst"), {}, env);
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    if (!waitFor([&] { return connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")); },
                 20000)) {
        std::fprintf(stderr, "bench_notice: dunst did not take the bus: %s\n", qPrintable(dunst.output()));
        return 1;
    }
    const auto closeAll = [&] { runMs(QStringLiteral("dunstctl"), {QStringLiteral("close-all")}, env); };

    DesktopNotice notice(connection);
    // Woken by the answer itself, not by polling.
    QEventLoop loop;
    QObject::connect(&notice, &DesktopNotice::serviceAnswered, &loop, &QEventLoop::quit);
    const auto waitForAnswer = [&] {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    std::vector<double> ours, notifySend, gdbus, sendUs, blockingUs;
    const QStringList gdbusCall = {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("--object-path"),
                                   QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--method"),
                                   QStringLiteral("org.freedesktop.Notifications.Notify"), QStringLiteral("Drahtwacht"),
                                   QStringLiteral("0"), QStringLiteral("de.drahtwacht.Drahtwacht"),
                                   QStringLiteral("Verbindung unterbrochen"), QStringLiteral("Schreibtest /srv/x: y"),
                                   QStringLiteral("[]"), QStringLiteral("{'urgency': <byte 2>}"), QStringLiteral("-1")};
    for (int r = 0; r < rounds; ++r) {
        auto start = Clocked::now();
        notice.outageBegan(QStringLiteral("Schreibtest /srv/x"), failureCause(false, QStringLiteral("/srv/x"), Failure{ENOENT}),
                           std::time(nullptr));
        sendUs.push_back(ms(start) * 1000);
        waitForAnswer();
        ours.push_back(ms(start));
        notice.outageEnded(QStringLiteral("3 s, 2 Fehlversuche"));
        waitForAnswer();

        notifySend.push_back(runMs(QStringLiteral("notify-send"),
                                   {QStringLiteral("-u"), QStringLiteral("critical"), QStringLiteral("-a"),
                                    QStringLiteral("Drahtwacht"), QStringLiteral("Verbindung unterbrochen"),
                                    QStringLiteral("Schreibtest /srv/x: y")},
                                   env));
        gdbus.push_back(runMs(QStringLiteral("gdbus"), gdbusCall, env));

        // The same call made the blocking way, as the reference for the thread's time.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        call << QStringLiteral("Drahtwacht") << 0u << QString() << QStringLiteral("Verbindung unterbrochen")
             << QStringLiteral("Schreibtest /srv/x: y") << QStringList() << QVariantMap() << -1;
        start = Clocked::now();
        connection.call(call);
        blockingUs.push_back(ms(start) * 1000);
        if (r % 10 == 9)
            closeAll();
    }
    std::printf("outage to the server's answer: %.2f ms (median of %d)\n", median(ours), rounds);
    std::printf("  notify-send: %.2f ms, ratio %.3f\n", median(notifySend), median(ours) / median(notifySend));
    std::printf("  gdbus call:  %.2f ms, ratio %.3f\n", median(gdbus), median(ours) / median(gdbus));
    std::printf("user-interface thread per notice: %.1f us; a blocking call %.1f us, ratio %.3f\n", median(sendUs),
                median(blockingUs), median(sendUs) / median(blockingUs));
    return 0;
}
