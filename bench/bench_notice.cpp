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
#include "DesktopNotice.h"
#include "DesktopSession.h"
#include "GnomeShell.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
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

// GNOME Shell: ms from now until the banner on screen is the given one.
double untilOnScreen(const GnomeShell &shell, const QString &from, const QString &title, Clocked::time_point since)
{
    static const QString banner = QStringLiteral(
        "(() => { const t = Main.messageTray, n = t._notification;"
        " return n && (t._notificationState === 1 || t._notificationState === 2)"
        " ? n.source.title + '|' + n.title : ''; })()");
    const QString wanted = QStringLiteral("\"%1|%2").arg(from, title);
    if (!waitFor([&] { return shell.eval(banner).startsWith(wanted); }, 20000))
        return -1;
    return ms(since);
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
    const auto clear = [&] {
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
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench"));
    std::vector<double> first, afterReturn, afterFlaps, notifySend, sendUs;
    const QString place = QStringLiteral("Schreibtest /srv/x");
    const QString outage = QStringLiteral("Verbindung unterbrochen");
    for (int r = 0; r < rounds; ++r) {
        clear();
        auto start = Clocked::now();
        runMs(QStringLiteral("notify-send"),
              {QStringLiteral("-u"), QStringLiteral("critical"), QStringLiteral("-a"), QStringLiteral("Referenz"),
               outage, QStringLiteral("y")},
              env);
        notifySend.push_back(untilOnScreen(shell, QStringLiteral("Referenz"), outage, start));

        clear();
        DesktopNotice notice(connection);
        start = Clocked::now();
        notice.outageBegan(place, QStringLiteral("Datei nicht gefunden"));
        sendUs.push_back(ms(start) * 1000);
        first.push_back(untilOnScreen(shell, QStringLiteral("Drahtwacht"), outage, start));

        notice.outageEnded(QStringLiteral("3 s, 2 Fehlversuche"));
        untilOnScreen(shell, QStringLiteral("Drahtwacht"), QStringLiteral("Verbindung wieder da"), Clocked::now());
        QTest::qWait(1000);
        start = Clocked::now();
        notice.outageBegan(place, QStringLiteral("Datei nicht gefunden"));
        afterReturn.push_back(untilOnScreen(shell, QStringLiteral("Drahtwacht"), outage, start));

        for (int flap = 0; flap < 20; ++flap) {
            notice.outageEnded(QStringLiteral("unter 1 s, 1 Fehlversuch"));
            QTest::qWait(50);
            notice.outageBegan(place, QStringLiteral("Datei nicht gefunden"));
            QTest::qWait(50);
        }
        notice.outageEnded(QStringLiteral("unter 1 s, 1 Fehlversuch"));
        untilOnScreen(shell, QStringLiteral("Drahtwacht"), QStringLiteral("Verbindung wieder da"), Clocked::now());
        start = Clocked::now();
        notice.outageBegan(place, QStringLiteral("Datei nicht gefunden"));
        afterFlaps.push_back(untilOnScreen(shell, QStringLiteral("Drahtwacht"), outage, start));
        notice.finish(std::chrono::milliseconds(2000));
    }
    const double reference = median(notifySend);
    std::printf("GNOME Shell, outage to its banner on screen (median of %d; -1 = never)\n", rounds);
    std::printf("  notify-send, empty tray:   %.1f ms\n", reference);
    std::printf("  first outage:              %.1f ms, ratio %.2f\n", median(first), median(first) / reference);
    std::printf("  after a return banner:     %.1f ms, ratio %.2f\n", median(afterReturn),
                median(afterReturn) / reference);
    std::printf("  after 20 flaps:            %.1f ms, ratio %.2f\n", median(afterFlaps),
                median(afterFlaps) / reference);
    std::printf("  worst of all rounds:       %.1f ms\n",
                std::max({*std::max_element(first.begin(), first.end()),
                          *std::max_element(afterReturn.begin(), afterReturn.end()),
                          *std::max_element(afterFlaps.begin(), afterFlaps.end())}));
    std::printf("user-interface thread per notice: %.1f us\n", median(sendUs));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "gnome")
        return gnome(argc > 2 ? std::atoi(argv[2]) : 10);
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
        notice.outageBegan(QStringLiteral("Schreibtest /srv/x"), QStringLiteral("Datei nicht gefunden"));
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
