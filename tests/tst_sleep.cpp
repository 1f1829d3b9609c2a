// The desk's own absence against real parts: the real main window monitors
// an sshfs share from OpenSSH over a veth link in a network namespace of the
// suite's own; logind and NetworkManager are dbusmock's stand-ins on a system
// bus of the suite's own (no machine here can really sleep); the notices go to
// dunst and the entries to a journal of the suite's own. A sleep, a wake with
// the link still down, the boxes that pause the timer and the desk's own
// network must never read as the server's outage.
#include "CauseWitnesses.h"
#include "DesktopNotice.h"
#include "DesktopSession.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "NetworkLink.h"
#include "NetworkWatch.h"
#include "OutageLog.h"
#include "ScriptedDialogs.h"
#include "ServerCheck.h"
#include "SettingsStore.h"
#include "ShareServer.h"
#include "SleepWatch.h"
#include "SystemBus.h"
#include "SystemLog.h"
#include "WakeGate.h"
#include "frmHaupt.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int intervalMs = 500;
constexpr qint64 limitMs = 3000;

// The wall clock, put forward by hand where the suite makes time pass that
// the machine spent asleep.
class SteppedClock final : public Clock
{
public:
    std::tm now() const override
    {
        const std::time_t t = std::time(nullptr) + ahead.load();
        std::tm local{};
        ::localtime_r(&t, &local);
        return local;
    }
    std::atomic<std::time_t> ahead{0};
};

} // namespace

// The program as main() puts it together, on the suite's system bus.
class Desk
{
public:
    Desk(const QString &path, const QString &systemBus)
        : bus(QDBusConnection::connectToBus(systemBus, QStringLiteral("desk-system-%1").arg(++s_desks))),
          settings(configDir.path()), files(QStringLiteral(DRAHTWACHT_PROGRAM)),
          log(configDir.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM)),
          sleep(bus), network(bus), wake(network)
    {
        TestPathSetting::write(settings, path);
        Platform platform{[this] { ++beeps; }, [] {}, QString(),
                          [this] { return std::exchange(unannounced, std::chrono::nanoseconds()); }};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform, &log, &checks,
                                            DeskWatch{&sleep, &network, &wake});
        window->showCentred();
        window->chkModus->setChecked(false);
    }

    ~Desk()
    {
        window.reset();
        if (log.monitoring())
            log.monitoringEnded();
        log.flush(10s);
        if (notice)
            notice->finish(5s);
        if (system)
            system->finish(5s);
        log.setWatcher(nullptr);
        log.setSystemLog(nullptr);
        QDBusConnection::disconnectFromBus(bus.name());
    }

    void tellTheDesktop(const QDBusConnection &session, bool journal)
    {
        notice = std::make_unique<DesktopNotice>(session);
        log.setWatcher(notice.get());
        if (journal) {
            system = std::make_unique<SystemLog>(SystemLog::Route::Journal);
            log.setSystemLog(system.get());
        }
    }

    void startMonitoring()
    {
        window->takeInterval(intervalMs);
        window->cmdStart_Click();
    }

    qint64 attempts() const { return state.Versuchszaehler.value_or(0); }
    qint64 failures() const { return state.Fehlerzaehler.value_or(0); }

    // Waits until n more tests have passed (and none failed meanwhile).
    bool passes(int n, int withinMs = 20000)
    {
        const qint64 until = attempts() + n;
        const qint64 failed = failures();
        QElapsedTimer t;
        t.start();
        while ((attempts() < until || window->testsRunning() > 0) && t.elapsed() < withinMs && failures() == failed)
            QTest::qWait(20);
        return attempts() >= until && failures() == failed;
    }

    // The log's lines, without their time.
    QStringList lines()
    {
        log.flush(10s);
        QFile file(log.file());
        file.open(QIODevice::ReadOnly);
        QStringList all;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            all << line.mid(20);
        return all;
    }
    QStringList said(const QString &start)
    {
        QStringList found;
        for (const QString &line : lines())
            if (line.startsWith(start))
                found << line;
        return found;
    }

    QDBusConnection bus;
    QTemporaryDir configDir;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    GuardedFileAccess files;
    SteppedClock clock;
    OutageLog log;
    ProcessServerCheck checks{QStringLiteral(DRAHTWACHT_PROGRAM), std::chrono::milliseconds(limitMs)};
    SleepWatch sleep;
    NetworkWatch network;
    WakeGate wake;
    std::unique_ptr<DesktopNotice> notice;
    std::unique_ptr<SystemLog> system;
    std::chrono::nanoseconds unannounced{};
    int beeps = 0;
    std::unique_ptr<frmHaupt> window;

private:
    static inline int s_desks = 0;
};

class SleepTest : public QObject
{
    Q_OBJECT

    desktop::CauseWitnesses m_witnesses;
    std::unique_ptr<desktop::SystemBus> m_system;
    std::unique_ptr<NetworkLink> m_link;
    std::unique_ptr<ShareServer> m_far;

    QString testFile() const { return m_far->mountPoint() + QStringLiteral("/Prüfdatei.txt"); }
    QString servedFile() const { return m_far->served() + QStringLiteral("/Prüfdatei.txt"); }

    // The program holds logind's delay lock for sleep.
    bool holdsLock()
    {
        const QList<desktop::Inhibitor> locks = m_system->inhibitorsOf(QStringLiteral("Drahtwacht"));
        return std::any_of(locks.cbegin(), locks.cend(), [](const desktop::Inhibitor &lock) {
            return lock.what == QLatin1String("sleep") && lock.mode == QLatin1String("delay");
        });
    }

    // The program's notices on its session bus.
    QList<desktop::Notify> notices(const QDBusConnection &session)
    {
        return m_witnesses.noticesOf(session);
    }

    // The journal's entries of the program with field set to value.
    QList<QJsonObject> entries(const char *field, const QString &value)
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : m_witnesses.entries())
            if (entry.value(QLatin1String(field)).toString() == value)
                found << entry;
        return found;
    }

    // A sleep as the machine goes through it: NetworkManager puts the network
    // to sleep, the link goes, logind announces the sleep.
    void goToSleep()
    {
        m_system->setNetworkState(desktop::SystemBus::NmAsleep);
        QVERIFY2(m_link->down().isEmpty(), "the link did not go down");
        m_system->emitPrepareForSleep(true);
    }

    // The wake: logind says so at once, while the Wi-Fi takes linkAfter to
    // come back, and NetworkManager says so when it does.
    void wakeUp(std::chrono::milliseconds linkAfter)
    {
        m_system->setNetworkState(desktop::SystemBus::NmConnecting);
        m_system->emitPrepareForSleep(false);
        QTest::qWait(int(linkAfter.count()));
        QVERIFY2(m_link->up().isEmpty(), "the link did not come up");
        m_system->setNetworkState(desktop::SystemBus::NmConnectedGlobal);
    }

private Q_SLOTS:
    void initTestCase()
    {
        DESKTOP_START(m_witnesses);
        m_system = std::make_unique<desktop::SystemBus>();
        if (const QString why = m_system->start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        m_link = std::make_unique<NetworkLink>();
        QVERIFY2(m_link->error().isEmpty(), qPrintable(m_link->error()));
        m_far = std::make_unique<ShareServer>();
        m_far->placeAt(m_link->serverAddress(), m_link->enter());
        if (const QString why = m_far->start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = m_far->mount(); !why.isEmpty()) {
            if (const QString refused = ShareServer::fuseRefused(why); !refused.isEmpty())
                QSKIP(qPrintable(QStringLiteral("this machine allows no FUSE mount: ") + refused));
            QFAIL(qPrintable(why));
        }
    }

    void init()
    {
        m_far->resume();
        QVERIFY2(m_link->up().isEmpty(), "the link did not come up");
        // Fresh stand-ins for every row, as a row may stop either.
        m_system->stopLogind();
        m_system->stopNetworkManager();
        QVERIFY(m_system->startLogind().isEmpty());
        QVERIFY(m_system->startNetworkManager().isEmpty());
        m_system->setNetworkState(desktop::SystemBus::NmConnectedGlobal);
        QFile::remove(servedFile());
        QVERIFY(QFile(servedFile()).open(QIODevice::WriteOnly));
    }

    void cleanupTestCase()
    {
        m_far.reset();
        m_link.reset();
        m_system.reset();
    }

    // The laptop sleeps and wakes while the server is fine; its Wi-Fi is back
    // only 3 s after the wake. Nothing of it is an outage.
    void sleepWithTheServerHealthy()
    {
        Desk desk(testFile(), m_system->address());
        const QDBusConnection session = m_witnesses.connection();
        desk.tellTheDesktop(session, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(desk.passes(3));
        QTRY_VERIFY_WITH_TIMEOUT(holdsLock(), 10000);

        goToSleep();
        // The rest is recorded, then the lock let go, well within logind's 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        QCOMPARE(desk.said(QStringLiteral("Überwachung ruht: ")),
                 QStringList{QStringLiteral("Überwachung ruht: Ruhezustand des Rechners")});
        const qint64 attemptsAsleep = desk.attempts();
        QTest::qWait(3000);
        QCOMPARE(desk.attempts(), attemptsAsleep);

        QElapsedTimer sinceWake;
        sinceWake.start();
        wakeUp(3000ms);
        // No test while the link was down: the first comes after it is back.
        QVERIFY2(desk.attempts() == attemptsAsleep, "a test ran before the desk's network was back");
        QVERIFY(desk.passes(3, 30000));
        QCOMPARE(desk.failures(), qint64(0));
        QCOMPARE(desk.beeps, 0);
        QVERIFY(desk.window->infoWindow() == nullptr);
        QVERIFY(notices(session).isEmpty());
        QCOMPARE(desk.said(QStringLiteral("Verbindung unterbrochen")), QStringList());
        QCOMPARE(desk.said(QStringLiteral("Rechner aus dem Ruhezustand zurück")).size(), 1);
        // The wait after the wake, for the link and the share: the time asleep is not in it.
        const QStringList resumed = desk.said(QStringLiteral("Überwachung geht weiter nach "));
        QCOMPARE(resumed.size(), 1);
        static const QRegularExpression waited(QStringLiteral("^Überwachung geht weiter nach dem Aufwachen, (\\d+) s gewartet$"));
        const QRegularExpressionMatch m = waited.match(resumed.front());
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 4 && m.captured(1).toInt() <= 30, qPrintable(resumed.front()));
        QTRY_VERIFY_WITH_TIMEOUT(holdsLock(), 10000);
        if (!m_witnesses.journal())
            QSKIP(qPrintable(QStringLiteral("log and window checked, the journal not: ") + m_witnesses.journalMissing()));
        QTRY_COMPARE_WITH_TIMEOUT(entries("DRAHTWACHT_REST", QStringLiteral("sleep")).size(), 2, 10000);
    }

    // An outage under way when the machine sleeps ends with the sleep: its
    // length is the time watched, and the wake starts afresh.
    void sleepDuringAnOutage()
    {
        Desk desk(testFile(), m_system->address());
        const QDBusConnection session = m_witnesses.connection();
        desk.tellTheDesktop(session, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        m_far->silence();
        QTRY_VERIFY_WITH_TIMEOUT(desk.failures() >= 2, 20000);
        // Some seconds of the outage watched before the sleep.
        QTest::qWait(3000);
        const qint64 failuresBefore = desk.failures();

        goToSleep();
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        const qint64 failuresAsleep = desk.failures();
        QVERIFY(failuresAsleep >= failuresBefore);
        // A long sleep: the wall clock goes on by an hour.
        desk.clock.ahead += 3600;
        m_far->resume();
        QTest::qWait(2000);
        wakeUp(1000ms);
        QVERIFY(desk.passes(3, 40000));
        // Nothing the stalled tests met on the way into or out of the sleep is counted.
        QCOMPARE(desk.failures(), failuresAsleep);

        const QStringList rests = desk.said(QStringLiteral("Überwachung ruht: "));
        QCOMPARE(rests.size(), 1);
        static const QRegularExpression closed(
            QStringLiteral("^Überwachung ruht: Ruhezustand des Rechners, Verbindung seit (\\d+) s unterbrochen, "
                           "(\\d+) Fehlversuche?$"));
        const QRegularExpressionMatch m = closed.match(rests.front());
        QVERIFY2(m.hasMatch(), qPrintable(rests.front()));
        // Its length stops at the sleep; the hour asleep is nowhere.
        QVERIFY2(m.captured(1).toInt() >= 2 && m.captured(1).toInt() <= 30, qPrintable(rests.front()));
        QCOMPARE(desk.said(QStringLiteral("Verbindung wieder da")), QStringList());
        for (const QString &line : desk.lines())
            QVERIFY2(!line.contains(QStringLiteral(" h ")) && !line.contains(QStringLiteral("60 min")), qPrintable(line));
    }

    // A server that is really down after the wake is still caught, within the
    // grace after the wake plus the time limit plus one interval.
    void serverDownAfterTheWake()
    {
        Desk desk(testFile(), m_system->address());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        goToSleep();
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        m_far->silence();
        QElapsedTimer sinceWake;
        sinceWake.start();
        wakeUp(0ms);
        QTRY_VERIFY_WITH_TIMEOUT(desk.beeps > 0, 60000);
        const qint64 bound = std::chrono::milliseconds(WakeGate::grace).count() + limitMs + intervalMs;
        // Generous for a busy machine, but far from a wait that misses an outage.
        QVERIFY2(sinceWake.elapsed() <= bound + 10000, qPrintable(QString::number(sinceWake.elapsed())));
        QCOMPARE(desk.said(QStringLiteral("Verbindung unterbrochen")).size(), 1);
        // The outage begins after the wait, not in it.
        const QStringList all = desk.lines();
        const auto first = [&](const QString &start) {
            return std::find_if(all.cbegin(), all.cend(), [&](const QString &line) { return line.startsWith(start); }) -
                   all.cbegin();
        };
        QVERIFY2(first(QStringLiteral("Überwachung geht weiter")) < first(QStringLiteral("Verbindung unterbrochen")),
                 qPrintable(all.join(u'\n')));
        m_far->resume();
    }

    // Without NetworkManager the wake waits the grace alone.
    void wakeWithoutNetworkManager()
    {
        m_system->stopNetworkManager();
        Desk desk(testFile(), m_system->address());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        m_system->emitPrepareForSleep(true);
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        const qint64 asleep = desk.attempts();
        QElapsedTimer sinceWake;
        sinceWake.start();
        m_system->emitPrepareForSleep(false);
        while (desk.attempts() == asleep && sinceWake.elapsed() < 60000)
            QTest::qWait(20);
        QVERIFY2(desk.attempts() > asleep, "no test after the wake");
        // Not before the grace: slower is possible on a busy machine, earlier not.
        QVERIFY2(sinceWake.elapsed() >= std::chrono::milliseconds(WakeGate::grace).count() - 100,
                 qPrintable(QString::number(sinceWake.elapsed())));
        QVERIFY(desk.passes(2));
        QCOMPARE(desk.failures(), qint64(0));
    }

    // logind restarts after it announced a sleep (it crashed, or was
    // updated): the new one is not preparing for any sleep and will never
    // say a wake for the old one's. Monitoring must not rest for good.
    void logindRestartedAfterAnnouncingASleep()
    {
        Desk desk(testFile(), m_system->address());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        QVERIFY(m_system->emitPrepareForSleep(true).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        m_system->stopLogind();
        QVERIFY(m_system->startLogind().isEmpty());
        // Past the longest wait after a wake, with room for a busy machine.
        QVERIFY2(desk.passes(2, std::chrono::milliseconds(WakeGate::longest).count() + 20000),
                 qPrintable(desk.lines().join(u'\n')));
        QCOMPARE(desk.failures(), qint64(0));
    }

    // The lid closed again in the seconds after a wake, before the wait for
    // the desk is over: the second sleep rests as the first, and no test
    // meets the link it took down. Without NM the wait is the grace alone.
    void secondSleepDuringTheWaitAfterAWake()
    {
        m_system->stopNetworkManager();
        Desk desk(testFile(), m_system->address());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        QVERIFY(m_system->emitPrepareForSleep(true).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!holdsLock(), 4000);
        QVERIFY(m_system->emitPrepareForSleep(false).isEmpty());
        QTest::qWait(1000);
        QVERIFY2(m_link->down().isEmpty(), "the link did not go down");
        QVERIFY(m_system->emitPrepareForSleep(true).isEmpty());
        const qint64 asleep = desk.attempts();
        // Past the grace of the first wake, with room for a busy machine.
        QTest::qWait(int(std::chrono::milliseconds(WakeGate::grace).count()) + 5000);
        QCOMPARE(desk.attempts(), asleep);
        QCOMPARE(desk.failures(), qint64(0));
        QCOMPARE(desk.said(QStringLiteral("Verbindung unterbrochen")), QStringList());
        QVERIFY(m_link->up().isEmpty());
        QVERIFY(m_system->emitPrepareForSleep(false).isEmpty());
        QVERIFY(desk.passes(2, 40000));
        QCOMPARE(desk.failures(), qint64(0));
        QCOMPARE(desk.said(QStringLiteral("Rechner aus dem Ruhezustand zurück")).size(), 2);
    }

    // A sleep nobody announced (logind gone, a paused virtual machine) shows
    // as the clock gap between two ticks: recorded after the fact, with the
    // outage under way ended where the sleep began.
    void sleepFoundByTheClockGap()
    {
        m_system->stopLogind();
        Desk desk(testFile(), m_system->address());
        // The read test: the write test would make the file anew.
        desk.window->chkModus->setChecked(true);
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        QFile::remove(servedFile());
        QTRY_VERIFY_WITH_TIMEOUT(desk.failures() >= 1, 20000);
        // The outage lasts 5 s watched, then the machine is away for 40 s.
        QTest::qWait(5000);
        const qint64 failures = desk.failures();
        desk.unannounced = 40s;
        desk.clock.ahead += 40;
        QTRY_VERIFY_WITH_TIMEOUT(!desk.said(QStringLiteral("Überwachung ruht: ")).isEmpty(), 10000);
        QCOMPARE(desk.failures(), failures);
        QVERIFY(QFile(servedFile()).open(QIODevice::WriteOnly));
        QVERIFY(desk.passes(2, 40000));

        const QStringList rests = desk.said(QStringLiteral("Überwachung ruht: "));
        QCOMPARE(rests.size(), 1);
        static const QRegularExpression afterTheFact(
            QStringLiteral("^Überwachung ruht: Ruhezustand des Rechners seit \\d\\d:\\d\\d:\\d\\d, .* seit (\\d+) s"));
        const QRegularExpressionMatch m = afterTheFact.match(rests.front());
        QVERIFY2(m.hasMatch(), qPrintable(rests.front()));
        QVERIFY2(m.captured(1).toInt() >= 4 && m.captured(1).toInt() <= 20, qPrintable(rests.front()));
        QCOMPARE(desk.said(QStringLiteral("Rechner aus dem Ruhezustand zurück nach 40 s")).size(), 1);
    }

    // With no network at all the cause is the desk's own, ahead of what the
    // server check finds; the alarm is as ever.
    void deskWithoutNetwork()
    {
        Desk desk(testFile(), m_system->address());
        const QDBusConnection session = m_witnesses.connection();
        desk.tellTheDesktop(session, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        m_system->setNetworkState(desktop::SystemBus::NmDisconnected);
        QVERIFY2(m_link->down().isEmpty(), "the link did not go down");
        QTRY_VERIFY_WITH_TIMEOUT(desk.beeps > 0, 20000);
        // Long enough for failures at every tick and a check of the server.
        QTest::qWait(6000);
        const QString offline = QStringLiteral("dieser Rechner hat keine Netzwerkverbindung: Netzwerkkabel, WLAN oder "
                                               "VPN dieses Rechners prüfen");
        const QStringList outages = desk.said(QStringLiteral("Verbindung unterbrochen: "));
        QCOMPARE(outages.size(), 1);
        QVERIFY2(outages.front().endsWith(offline), qPrintable(outages.front()));
        // Several failures and the server check later, still the desk's own.
        QVERIFY(desk.failures() >= 4);
        QCOMPARE(desk.said(QStringLiteral("Ursache jetzt: ")), QStringList());
        const QString elsewhere =
            m_witnesses.shown(session, {offline}, {"desk-offline"}, QStringLiteral("Keine Netzwerkverbindung"));
        // A check that answers once the network is back says nothing of the
        // failures without it.
        QVERIFY(m_link->up().isEmpty());
        m_system->setNetworkState(desktop::SystemBus::NmConnectedGlobal);
        QVERIFY(desk.passes(2, 40000));
        QCOMPARE(desk.said(QStringLiteral("Ursache jetzt: ")), QStringList());
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
        CAUSE_FIELD_UNCHECKED(m_witnesses);
    }

    // Without a network, a folder gone from the local disk is still that.
    void localFolderGoneWithoutNetwork()
    {
        QTemporaryDir local;
        const QString path = local.filePath(QStringLiteral("weg/Prüfdatei.txt"));
        m_system->setNetworkState(desktop::SystemBus::NmDisconnected);
        Desk desk(path, m_system->address());
        desk.window->chkModus->setChecked(true);
        desk.startMonitoring();
        QTRY_VERIFY_WITH_TIMEOUT(desk.failures() >= 1, 20000);
        const QStringList outages = desk.said(QStringLiteral("Verbindung unterbrochen: "));
        QCOMPARE(outages.size(), 1);
        QVERIFY2(outages.front().endsWith(QStringLiteral("Datei nicht gefunden: der Ordner %1 ist nicht da; Pfad und "
                                                         "Freigabe prüfen")
                                              .arg(local.filePath(QStringLiteral("weg")))),
                 qPrintable(outages.front()));
    }

    // The About box open for a minute: one pause, no tests, nothing counted.
    void aboutBoxOpenForAMinute()
    {
        Desk desk(testFile(), m_system->address());
        desk.tellTheDesktop(m_witnesses.connection(), m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        qint64 during = -1;
        desk.dialogs.duringBox = [&] {
            const qint64 before = desk.attempts();
            QTest::qWait(60000);
            during = desk.attempts() - before;
        };
        desk.window->cmdUeber_Click();
        QCOMPARE(during, qint64(0));
        QVERIFY(desk.passes(2));
        QCOMPARE(desk.said(QStringLiteral("Überwachung ruht: ")),
                 QStringList{QStringLiteral("Überwachung ruht: Programminfo offen")});
        const QStringList resumed = desk.said(QStringLiteral("Überwachung geht weiter"));
        QCOMPARE(resumed.size(), 1);
        static const QRegularExpression minute(QStringLiteral("nach (1 min|6\\d s)"));
        QVERIFY2(resumed.front().contains(minute), qPrintable(resumed.front()));
        if (!m_witnesses.journal())
            QSKIP(qPrintable(QStringLiteral("log checked, the journal not: ") + m_witnesses.journalMissing()));
        QTRY_COMPARE_WITH_TIMEOUT(entries("DRAHTWACHT_REST", QStringLiteral("about")).size(), 2, 10000);
    }

    // Switching the test during a run is a line of its own, and the outage
    // after it names the test that failed.
    void testSwitchedDuringARun()
    {
        Desk desk(testFile(), m_system->address());
        desk.tellTheDesktop(m_witnesses.connection(), m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(desk.passes(2));
        desk.window->chkModus->setChecked(true);
        QVERIFY(desk.passes(2));
        QFile::remove(servedFile());
        QTRY_VERIFY_WITH_TIMEOUT(desk.failures() >= 1, 20000);
        const QStringList all = desk.lines();
        QVERIFY2(all.size() >= 3, qPrintable(all.join(u'\n')));
        QVERIFY2(all[0].contains(QStringLiteral("Schreibtest ")), qPrintable(all[0]));
        QCOMPARE(all[1], QStringLiteral("Test gewechselt: Lesetest ") + testFile());
        // The file is gone, the folder answers: the head says so, not the connection.
        QVERIFY2(all[2].startsWith(QStringLiteral("Testdatei fehlt: Lesetest ") + testFile() + QStringLiteral(": ")),
                 qPrintable(all[2]));
        QVERIFY2(all[2].contains(QStringLiteral(" in der Freigabe %1 von %2 ").arg(m_far->served(), m_link->serverAddress())),
                 qPrintable(all[2]));
        QVERIFY(QFile(servedFile()).open(QIODevice::WriteOnly));
        if (!m_witnesses.journal())
            QSKIP(qPrintable(QStringLiteral("log checked, the journal not: ") + m_witnesses.journalMissing()));
        QTRY_VERIFY_WITH_TIMEOUT(!entries("DRAHTWACHT_CAUSE", QStringLiteral("file-missing")).isEmpty(), 10000);
        QList<QJsonObject> switched;
        for (const QJsonObject &entry : m_witnesses.entries())
            if (entry.value(QLatin1String("MESSAGE")).toString().startsWith(QStringLiteral("Test gewechselt")))
                switched << entry;
        QCOMPARE(switched.size(), 1);
        QCOMPARE(switched.front().value(QLatin1String("DRAHTWACHT_MODE")).toString(), QStringLiteral("Lesetest"));
    }
};

QTEST_MAIN(SleepTest)
#include "tst_sleep.moc"
