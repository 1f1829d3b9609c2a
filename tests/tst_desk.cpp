// The desk's own sleep, wake and network against stand-ins for logind and
// NetworkManager on a system bus of the test's own: the sleep lock as logind
// lists it, the network state as NM says it, the wait after a wake, and the
// time asleep from the clocks.
#include "ClockGap.h"
#include "NetworkWatch.h"
#include "SleepWatch.h"
#include "SystemBus.h"
#include "WakeGate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sched.h>

using namespace std::chrono_literals;
using desktop::SystemBus;

namespace {

const QString who = QStringLiteral("Drahtwacht");
// What a busy machine may take for a round over the bus.
constexpr int busMs = 10000;

} // namespace

class DeskTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SystemBus> m_bus;

    bool lockListed() { return m_bus->inhibitorsOf(who).size() == 1; }
    bool noLockListed() { return m_bus->inhibitors().has_value() && m_bus->inhibitorsOf(who).isEmpty(); }

    static QString ip(const QStringList &arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("ip"), arguments);
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return QStringLiteral("ip ") + arguments.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
        return {};
    }

private Q_SLOTS:
    // This machine's own links would make the desk online whatever NM says:
    // the suite runs in a network namespace of its own, with none of them.
    void initTestCase()
    {
        if (::unshare(CLONE_NEWNET) != 0)
            QFAIL(qPrintable(QStringLiteral("no network namespace of the suite's own: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
    }

    void init()
    {
        m_bus = std::make_unique<SystemBus>();
        DESKTOP_START(*m_bus);
    }
    void cleanup()
    {
        m_bus->closeConnections();
        m_bus.reset();
    }

    void lockIsHeldWhileWanted()
    {
        QCOMPARE(m_bus->startLogind(), QString());
        SleepWatch watch(m_bus->connection());
        QSignalSpy unavailable(&watch, &SleepWatch::unavailable);
        QTRY_VERIFY_WITH_TIMEOUT(watch.available(), busMs);
        QVERIFY(!watch.holdsLock());
        QVERIFY(noLockListed());

        watch.setWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
        const QList<desktop::Inhibitor> locks = m_bus->inhibitorsOf(who);
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks[0].what, QStringLiteral("sleep"));
        QCOMPARE(locks[0].mode, QStringLiteral("delay"));
        QCOMPARE(locks[0].why, SleepWatch::reason());
        // Asked again while held: still one lock.
        watch.setWanted(true);
        QTest::qWait(200);
        QCOMPARE(m_bus->inhibitorsOf(who).size(), 1);

        watch.setWanted(false);
        QVERIFY(!watch.holdsLock());
        QTRY_VERIFY_WITH_TIMEOUT(noLockListed(), busMs);
        QCOMPARE(unavailable.size(), 0);
    }

    // A lock let go while a helper process runs, which the program has at
    // every test: the descriptor must not live on in the child.
    void lockGoesWhileAHelperRuns()
    {
        QCOMPARE(m_bus->startLogind(), QString());
        SleepWatch watch(m_bus->connection());
        watch.setWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
        QProcess helper;
        helper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(helper.waitForStarted(busMs));
        watch.setWanted(false);
        QTRY_VERIFY_WITH_TIMEOUT(noLockListed(), busMs);
        helper.kill();
        helper.waitForFinished(busMs);
    }

    void sleepAndWake_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("ready");
        QTest::newRow("work done at once") << true << true;
        QTest::newRow("work never done") << true << false;
        QTest::newRow("not monitoring") << false << false;
    }
    void sleepAndWake()
    {
        QFETCH(bool, wanted);
        QFETCH(bool, ready);
        QCOMPARE(m_bus->startLogind(), QString());
        SleepWatch watch(m_bus->connection());
        QSignalSpy sleeping(&watch, &SleepWatch::goingToSleep);
        QSignalSpy woke(&watch, &SleepWatch::wokeUp);
        QElapsedTimer sinceSleep;
        connect(&watch, &SleepWatch::goingToSleep, this, [&] {
            sinceSleep.start();
            if (ready)
                watch.readyToSleep();
        });
        QTRY_VERIFY_WITH_TIMEOUT(watch.available(), busMs);
        watch.setWanted(wanted);
        if (wanted)
            QTRY_VERIFY_WITH_TIMEOUT(lockListed(), busMs);

        QCOMPARE(m_bus->emitPrepareForSleep(true), QString());
        QTRY_COMPARE_WITH_TIMEOUT(sleeping.size(), 1, busMs);
        QCOMPARE(woke.size(), 0);
        if (ready) {
            QVERIFY(!watch.holdsLock());
            QTRY_VERIFY_WITH_TIMEOUT(noLockListed(), busMs);
            // Gone as soon as it was let go, not at the time limit.
            QVERIFY2(sinceSleep.elapsed() < SleepWatch::holdLimit.count(),
                     qPrintable(QString::number(sinceSleep.elapsed())));
        } else if (wanted) {
            // Held on for the work before sleep, then let go at the limit.
            QVERIFY(watch.holdsLock());
            QVERIFY(lockListed());
            QTRY_VERIFY_WITH_TIMEOUT(noLockListed(), SleepWatch::holdLimit.count() + busMs);
            QVERIFY2(sinceSleep.elapsed() >= SleepWatch::holdLimit.count() * 9 / 10,
                     qPrintable(QString::number(sinceSleep.elapsed())));
            QVERIFY(!watch.holdsLock());
        } else {
            QTest::qWait(300);
            QVERIFY(noLockListed());
        }

        QCOMPARE(m_bus->emitPrepareForSleep(false), QString());
        QTRY_COMPARE_WITH_TIMEOUT(woke.size(), 1, busMs);
        QCOMPARE(sleeping.size(), 1);
        if (wanted) {
            QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
            QCOMPARE(m_bus->inhibitorsOf(who).size(), 1);
        } else {
            QTest::qWait(300);
            QVERIFY(noLockListed());
            QVERIFY(!watch.holdsLock());
        }
    }

    // A sleep that ended (or failed) while the work before it still ran: the
    // lock held then is the one for the next sleep, not let go at the limit.
    void wakeBeforeTheLimitKeepsTheLock()
    {
        QCOMPARE(m_bus->startLogind(), QString());
        SleepWatch watch(m_bus->connection());
        QSignalSpy woke(&watch, &SleepWatch::wokeUp);
        watch.setWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
        QCOMPARE(m_bus->emitPrepareForSleep(true), QString());
        QCOMPARE(m_bus->emitPrepareForSleep(false), QString());
        QTRY_COMPARE_WITH_TIMEOUT(woke.size(), 1, busMs);
        QTest::qWait(int(SleepWatch::holdLimit.count()) + 1000);
        QVERIFY(watch.holdsLock());
        QCOMPARE(m_bus->inhibitorsOf(who).size(), 1);
        // And a readyToSleep() out of a sleep's time lets nothing go.
        watch.readyToSleep();
        QTest::qWait(300);
        QVERIFY(watch.holdsLock());
        QCOMPARE(m_bus->inhibitorsOf(who).size(), 1);
    }

    // Started at login before logind is on the bus: said once, and logind
    // taken up when it comes, with its lock and its signals.
    void logindComesLater()
    {
        SleepWatch watch(m_bus->connection());
        QSignalSpy unavailable(&watch, &SleepWatch::unavailable);
        QSignalSpy sleeping(&watch, &SleepWatch::goingToSleep);
        watch.setWanted(true);
        QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 1, busMs);
        QCOMPARE(unavailable[0][0].toString(),
                 QStringLiteral("Ruhezustand wird nicht erkannt: kein logind auf dem Systembus"));
        QVERIFY(!watch.available());
        QVERIFY(!watch.holdsLock());

        QCOMPARE(m_bus->startLogind(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
        QVERIFY(lockListed());
        QVERIFY(watch.available());
        QCOMPARE(m_bus->emitPrepareForSleep(true), QString());
        QTRY_COMPARE_WITH_TIMEOUT(sleeping.size(), 1, busMs);
        QCOMPARE(unavailable.size(), 1);
    }

    // A logind that refuses the lock (polkit, for a session that may not hold
    // up sleep) is there: no word that it is missing, and its sleep is seen.
    void logindRefusesTheLock()
    {
        QCOMPARE(m_bus->startRefusingLogind(), QString());
        SleepWatch watch(m_bus->connection());
        QSignalSpy unavailable(&watch, &SleepWatch::unavailable);
        QSignalSpy sleeping(&watch, &SleepWatch::goingToSleep);
        watch.setWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(watch.available(), busMs);
        QTest::qWait(500);
        QVERIFY(!watch.holdsLock());
        QCOMPARE(m_bus->emitPrepareForSleep(true), QString());
        QTRY_COMPARE_WITH_TIMEOUT(sleeping.size(), 1, busMs);
        QCOMPARE(unavailable.size(), 0);
    }

    // A logind restart ends every lock it held: the program takes its own again.
    void logindRestartTakesLockAgain()
    {
        QCOMPARE(m_bus->startLogind(), QString());
        SleepWatch watch(m_bus->connection());
        QSignalSpy unavailable(&watch, &SleepWatch::unavailable);
        watch.setWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(lockListed(), busMs);
        m_bus->stopLogind();
        QTRY_VERIFY_WITH_TIMEOUT(!watch.holdsLock(), busMs);
        QCOMPARE(m_bus->startLogind(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(watch.holdsLock(), busMs);
        QVERIFY(lockListed());
        QCOMPARE(unavailable.size(), 0);
    }

    void noSystemBus()
    {
        const QString name = QStringLiteral("no-system-bus");
        {
            SleepWatch sleep(QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/drahtwacht-bus"), name));
            NetworkWatch network{QDBusConnection(name)};
            QSignalSpy unavailable(&sleep, &SleepWatch::unavailable);
            sleep.setWanted(true);
            QTRY_COMPARE_WITH_TIMEOUT(unavailable.size(), 1, busMs);
            QCOMPARE(unavailable[0][0].toString(),
                     QStringLiteral("Ruhezustand wird nicht erkannt: kein Systembus"));
            QVERIFY(!sleep.available());
            QVERIFY(!sleep.holdsLock());
            QVERIFY(!network.known());
            QVERIFY(!network.offline());
            QTest::qWait(300);
            QCOMPARE(unavailable.size(), 1);
        }
        QDBusConnection::disconnectFromBus(name);
    }

    // A link that NM does not manage (ifupdown, a VPN of its own) carries
    // the desk's traffic: NM's "disconnected" is then no word of the desk.
    void linkNetworkManagerDoesNotManage()
    {
        QCOMPARE(m_bus->startNetworkManager(SystemBus::NmDisconnected), QString());
        NetworkWatch network(m_bus->connection());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        QVERIFY(network.offline());
        // A cable: a veth pair, running once both ends are up.
        QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dw-wired"), QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("dw-switch")}),
                 QString());
        const auto gone = qScopeGuard([] { ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dw-wired")}); });
        QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dw-switch"), QStringLiteral("up")}), QString());
        QVERIFY(network.offline()); // there, but down
        QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dw-wired"), QStringLiteral("up")}), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!network.offline(), busMs);
        QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dw-wired"), QStringLiteral("down")}),
                 QString());
        QTRY_VERIFY_WITH_TIMEOUT(network.offline(), busMs);
    }

    // Each state as NM has it at the start and as it changes to it.
    void networkStates_data()
    {
        QTest::addColumn<uint>("state");
        QTest::addColumn<bool>("offline");
        QTest::newRow("asleep") << uint(SystemBus::NmAsleep) << true;
        QTest::newRow("disconnected") << uint(SystemBus::NmDisconnected) << true;
        QTest::newRow("disconnecting") << uint(SystemBus::NmDisconnecting) << true;
        QTest::newRow("connecting") << uint(SystemBus::NmConnecting) << true;
        QTest::newRow("local network only") << uint(SystemBus::NmConnectedLocal) << false;
        QTest::newRow("site") << uint(SystemBus::NmConnectedSite) << false;
        QTest::newRow("global") << uint(SystemBus::NmConnectedGlobal) << false;
        QTest::newRow("unknown to NM") << uint(SystemBus::NmUnknown) << false;
    }
    void networkStates()
    {
        QFETCH(uint, state);
        QFETCH(bool, offline);
        QCOMPARE(m_bus->startNetworkManager(state), QString());
        NetworkWatch network(m_bus->connection());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        QCOMPARE(network.offline(), offline);

        QSignalSpy changed(&network, &NetworkWatch::changed);
        const uint other = offline ? SystemBus::NmConnectedGlobal : SystemBus::NmDisconnected;
        QCOMPARE(m_bus->setNetworkState(other), QString());
        QTRY_COMPARE_WITH_TIMEOUT(network.offline(), !offline, busMs);
        QCOMPARE(m_bus->setNetworkState(state), QString());
        QTRY_COMPARE_WITH_TIMEOUT(network.offline(), offline, busMs);
        QCOMPARE(changed.size(), 2);
        QVERIFY(network.known());
    }

    // Each of the signals NM tells a change by is heard on its own.
    void networkSignals_data()
    {
        const QString manager = QStringLiteral("org.freedesktop.NetworkManager");
        const QVariantMap state{{QStringLiteral("State"), uint(SystemBus::NmDisconnected)}};
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("StateChanged") << manager << QStringLiteral("StateChanged") << QStringLiteral("u")
                                      << QVariantList{uint(SystemBus::NmDisconnected)};
        QTest::newRow("Properties.PropertiesChanged")
            << QStringLiteral("org.freedesktop.DBus.Properties") << QStringLiteral("PropertiesChanged")
            << QStringLiteral("sa{sv}as") << QVariantList{manager, state, QStringList{}};
        QTest::newRow("NM's own PropertiesChanged") << manager << QStringLiteral("PropertiesChanged")
                                                    << QStringLiteral("a{sv}") << QVariantList{state};
    }
    void networkSignals()
    {
        QFETCH(QString, interface);
        QFETCH(QString, name);
        QFETCH(QString, signature);
        QFETCH(QVariantList, arguments);
        QCOMPARE(m_bus->startNetworkManager(SystemBus::NmConnectedGlobal), QString());
        NetworkWatch network(m_bus->connection());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        QVERIFY(!network.offline());
        QSignalSpy changed(&network, &NetworkWatch::changed);
        QCOMPARE(m_bus->emitNetworkSignal(interface, name, signature, arguments), QString());
        QTRY_VERIFY_WITH_TIMEOUT(network.offline(), busMs);
        QCOMPARE(changed.size(), 1);
    }

    // No NM: nothing known, never offline; NM coming and going is followed.
    void networkManagerComesAndGoes()
    {
        NetworkWatch network(m_bus->connection());
        QSignalSpy changed(&network, &NetworkWatch::changed);
        QTest::qWait(500);
        QVERIFY(!network.known());
        QVERIFY(!network.offline());

        QCOMPARE(m_bus->startNetworkManager(SystemBus::NmDisconnected), QString());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        QVERIFY(network.offline());
        QVERIFY(changed.size() >= 1);

        m_bus->stopNetworkManager();
        QTRY_VERIFY_WITH_TIMEOUT(!network.known(), busMs);
        QVERIFY(!network.offline());

        QCOMPARE(m_bus->startNetworkManager(SystemBus::NmConnectedSite), QString());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        QVERIFY(!network.offline());
    }

    void wakeGate_data()
    {
        // -1: NM not on the bus.
        QTest::addColumn<int>("state");
        // When NM says the network is back, in ms after the wake; -1: never.
        QTest::addColumn<int>("backAtMs");
        QTest::addColumn<bool>("atLongest");
        // A link runs meanwhile: after a wake one runs before DHCP has given
        // it its address again, and only NM says when the network is back.
        QTest::addColumn<bool>("linkRuns");
        QTest::newRow("online") << int(SystemBus::NmConnectedGlobal) << -1 << false << false;
        QTest::newRow("comes back") << int(SystemBus::NmConnecting) << 1000 << false << false;
        QTest::newRow("comes back, a link running before") << int(SystemBus::NmConnecting) << 1000 << false << true;
        QTest::newRow("stays offline") << int(SystemBus::NmDisconnected) << -1 << true << false;
        QTest::newRow("no NM") << -1 << -1 << false << false;
    }
    void wakeGate()
    {
        QFETCH(int, state);
        QFETCH(int, backAtMs);
        QFETCH(bool, atLongest);
        QFETCH(bool, linkRuns);
        if (linkRuns) {
            QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dw-wlan"), QStringLiteral("type"),
                         QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("dw-ap")}),
                     QString());
            for (const char *end : {"dw-wlan", "dw-ap"})
                QCOMPARE(ip({QStringLiteral("link"), QStringLiteral("set"), QString::fromLatin1(end), QStringLiteral("up")}),
                         QString());
        }
        const auto gone = qScopeGuard([linkRuns] {
            if (linkRuns)
                ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("dw-wlan")});
        });
        constexpr auto grace = 300ms;
        constexpr auto longest = 4000ms;
        if (state >= 0)
            QCOMPARE(m_bus->startNetworkManager(uint(state)), QString());
        NetworkWatch network(m_bus->connection());
        if (state >= 0)
            QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        else
            QTest::qWait(300);
        WakeGate gate(network, grace, longest);
        QSignalSpy opened(&gate, &WakeGate::opened);
        QElapsedTimer sinceWake;
        qint64 openedAt = -1;
        connect(&gate, &WakeGate::opened, this, [&] { openedAt = sinceWake.elapsed(); });
        sinceWake.start();
        gate.start();
        QVERIFY(gate.waiting());
        qint64 backAt = -1;
        if (backAtMs >= 0) {
            QTest::qWait(backAtMs);
            QCOMPARE(opened.size(), 0);
            backAt = sinceWake.elapsed();
            QCOMPARE(m_bus->setNetworkState(SystemBus::NmConnectedLocal), QString());
        }
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, int(longest.count()) + busMs);
        QVERIFY(!gate.waiting());
        const QString at = QString::number(openedAt);
        QVERIFY2(openedAt >= grace.count() * 9 / 10, qPrintable(at));
        if (atLongest)
            QVERIFY2(openedAt >= longest.count() * 9 / 10, qPrintable(at));
        else
            QVERIFY2(openedAt < longest.count() * 9 / 10, qPrintable(at));
        if (backAt >= 0)
            QVERIFY2(openedAt >= backAt, qPrintable(at));
        // Once per wake.
        QTest::qWait(300);
        QCOMPARE(opened.size(), 1);
    }

    void wakeGateCancelledAndRestarted()
    {
        QCOMPARE(m_bus->startNetworkManager(SystemBus::NmDisconnected), QString());
        NetworkWatch network(m_bus->connection());
        QTRY_VERIFY_WITH_TIMEOUT(network.known(), busMs);
        WakeGate gate(network, 200ms, 800ms);
        QSignalSpy opened(&gate, &WakeGate::opened);
        gate.start();
        gate.cancel();
        QVERIFY(!gate.waiting());
        // Network back after a cancel: nothing opens.
        QCOMPARE(m_bus->setNetworkState(SystemBus::NmConnectedGlobal), QString());
        QTest::qWait(1200);
        QCOMPARE(opened.size(), 0);

        // A second wake while waiting restarts the grace.
        QElapsedTimer sinceFirst;
        qint64 openedAt = -1;
        connect(&gate, &WakeGate::opened, this, [&] { openedAt = sinceFirst.elapsed(); });
        sinceFirst.start();
        gate.start();
        QTest::qWait(120);
        gate.start();
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, busMs);
        QVERIFY2(openedAt >= 120 + 200 * 9 / 10, qPrintable(QString::number(openedAt)));
    }

    void clockGap_data()
    {
        // Boottime minus monotonic at construction, then at each call, in ms.
        QTest::addColumn<QList<qint64>>("readings");
        QTest::addColumn<QList<qint64>>("gaps");
        QTest::newRow("awake") << QList<qint64>{250, 250, 250} << QList<qint64>{0, 0};
        QTest::newRow("noise") << QList<qint64>{250, 1249} << QList<qint64>{0};
        QTest::newRow("a second") << QList<qint64>{250, 1250} << QList<qint64>{1000};
        QTest::newRow("a night, then awake")
            << QList<qint64>{0, 8 * 3600 * 1000, 8 * 3600 * 1000} << QList<qint64>{8 * 3600 * 1000, 0};
        // Each gap since the previous call, not since the start.
        QTest::newRow("two sleeps") << QList<qint64>{0, 5000, 5000, 65000} << QList<qint64>{5000, 0, 60000};
        // Short pauses do not add up to a sleep.
        // The clocks stepped the other way (a time namespace set anew): no sleep.
        QTest::newRow("difference falls") << QList<qint64>{5000, 0, 0} << QList<qint64>{0, 0};
        QTest::newRow("pauses below threshold") << QList<qint64>{0, 600, 1200, 1800} << QList<qint64>{0, 0, 0};
    }
    void clockGap()
    {
        QFETCH(QList<qint64>, readings);
        QFETCH(QList<qint64>, gaps);
        qsizetype next = 0;
        ClockGap gap([&] { return std::chrono::nanoseconds(std::chrono::milliseconds(readings.at(next++))); });
        for (qint64 expected : gaps)
            QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(gap.sinceLast()).count(),
                     expected);
        QCOMPARE(next, readings.size());
    }

    // The machine's own clocks: no sleep between two calls here. The
    // difference itself may be below zero (a time namespace moves each clock
    // on its own); only its change is a sleep.
    void clockGapOfThisMachine()
    {
        const ClockGap::Source source = ClockGap::system();
        const auto first = source();
        ClockGap gap;
        QTest::qWait(100);
        QCOMPARE(gap.sinceLast().count(), 0);
        // Both clocks run alike while awake: the difference stays put.
        QVERIFY(std::chrono::abs(source() - first) < 500ms);
    }
};

QTEST_GUILESS_MAIN(DeskTest)
#include "tst_desk.moc"
