// The program against a real network share (OpenSSH server and an sshfs
// mount, both on this machine): healthy, the server gone and back, the share
// unmounted under a running monitor, and a server that stops answering.
// Drives the real main window and checks what the person at the desk sees.
#include "CauseWitnesses.h"
#include "DesktopNotice.h"
#include "DesktopSession.h"
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "GuardedSettings.h"
#include "Module1.h"
#include "MountFixture.h"
#include "NetworkLink.h"
#include "NumberText.h"
#include "OutageLog.h"
#include "RecordFormat.h"
#include "ScriptedDialogs.h"
#include "ServerCheck.h"
#include "SettingsStore.h"
#include "ShareServer.h"
#include "SystemLog.h"
#include "frmHaupt.h"
#include "frmInfo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

const QByteArray recordLine =
    "\"Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43\"\r\n";
constexpr bool readMode = true, writeMode = false;
// The time limit that the README promises: a test gives up after 3 seconds.
constexpr qint64 limitMs = 3000;

} // namespace

// The program as main() puts it together, with the clock at 11:06:43 and a
// platform that counts beeps.
class Desk
{
public:
    // With a settings folder given, the program starts again from what an
    // earlier run left there; otherwise the path is set as a setting alone.
    explicit Desk(const QString &path, const QString &settingsFolder = QString())
        : settings(settingsFolder.isEmpty() ? configDir.path() : settingsFolder),
          files(QStringLiteral(DRAHTWACHT_PROGRAM)), log(configDir.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM))
    {
        if (settingsFolder.isEmpty())
            TestPathSetting::write(settings, path);
        Platform platform{[this] { ++beeps; }, [] {}, QString()};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform, &log, &checks);
        window->showCentred();
    }

    // The log's folder goes with the desk: the writer must be done with it first.
    ~Desk()
    {
        window.reset();
        if (log.monitoring())
            log.monitoringEnded();
        log.flush(std::chrono::seconds(10));
        if (notice)
            notice->finish(std::chrono::seconds(5));
        if (system)
            system->finish(std::chrono::seconds(5));
        log.setWatcher(nullptr);
        log.setSystemLog(nullptr);
    }

    // Every outage also as a notice on bus and, with journal, in the system
    // log, as the program gives them.
    void tellTheDesktop(const QDBusConnection &bus, bool journal)
    {
        notice = std::make_unique<DesktopNotice>(bus);
        log.setWatcher(notice.get());
        if (journal) {
            system = std::make_unique<SystemLog>(SystemLog::Route::Journal);
            log.setSystemLog(system.get());
        }
    }

    // Monitoring on, as the log records only then; the ticks come from the test.
    void startMonitoring()
    {
        window->timZeitgeber.setInterval(3600 * 1000);
        window->cmdStart_Click();
    }

    struct Tick
    {
        bool passed = false;
        qint64 heldMs = 0;    // how long the tick itself held the window
        qint64 answerMs = 0;  // from the tick to the test's outcome
    };

    // One tick in the given mode, checked the way the user would look at it:
    // the attempt shows at once, the outcome follows when the answer comes.
    Tick tick(bool read)
    {
        const qint64 attempts = state.Versuchszaehler.value_or(0);
        const qint64 failures = state.Fehlerzaehler.value_or(0);
        const int beepsBefore = beeps;
        const frmInfo *shownBefore = window->infoWindow();
        window->chkModus->setChecked(read);
        QElapsedTimer stopwatch;
        stopwatch.start();
        window->timZeitgeber_Timer();
        Tick t;
        t.heldMs = stopwatch.elapsed();
        const QString prefix = read ? QStringLiteral("Leseversuche insgesamt: ") : QStringLiteral("Schreibversuche insgesamt: ");
        lastTickRight = window->lblLesezaehler->text() == withPaddedNumber(prefix, attempts + 1);
        while (window->testsRunning() > 0 && stopwatch.elapsed() < limitMs + 2000)
            QTest::qWait(1);
        t.answerMs = stopwatch.elapsed();
        lastTickRight = lastTickRight && window->testsRunning() == 0;

        t.passed = state.Fehlerzaehler.value_or(0) == failures;
        bool alarmRight = false;
        if (!t.passed) {
            frmInfo *info = window->infoWindow();
            alarmRight = state.Fehlerzaehler == failures + 1 && beeps == beepsBefore + 1 &&
                         window->lblFehlerzahl->text() == paddedNumberText(failures + 1) && window->GifAlert->isPlaying() &&
                         info && info->isVisible();
            // A flash window still showing from an earlier failure keeps its text.
            if (alarmRight && info != shownBefore)
                alarmRight = info->lblFehlertext->text() ==
                             (read ? QStringLiteral("Netzwerk-Lesefehler: ") : QStringLiteral("Netzwerk-Schreibfehler: "));
        }
        lastTickRight = lastTickRight && (t.passed ? beeps == beepsBefore : alarmRight);
        return t;
    }

    QTemporaryDir configDir;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    GuardedFileAccess files;
    FixedClock clock;
    OutageLog log;
    ProcessServerCheck checks{QStringLiteral(DRAHTWACHT_PROGRAM), std::chrono::milliseconds(limitMs)};
    std::unique_ptr<DesktopNotice> notice;
    std::unique_ptr<SystemLog> system;
    int beeps = 0;
    bool lastTickRight = true;
    std::unique_ptr<frmHaupt> window;

    // The log's lines that begin with start, without their time.
    QStringList said(const QString &start)
    {
        log.flush(std::chrono::seconds(10));
        QFile file(log.file());
        file.open(QIODevice::ReadOnly);
        QStringList lines;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
            if (line.mid(20).startsWith(start))
                lines << line.mid(20);
        return lines;
    }

    // The causes of the outages, in order: why each broke, and each change.
    QStringList causes()
    {
        QStringList all;
        for (const QString &line : said(QString()))
            if (line.startsWith(QStringLiteral("Verbindung unterbrochen: ")))
                all << line.section(QStringLiteral(": "), 2);
            // The desk's own fault heads its line, and is said once.
            else if (line.startsWith(QStringLiteral("Testdatei fehlt: ")))
                all << QStringLiteral("Testdatei fehlt: ") + line.section(QStringLiteral(": "), 2);
            else if (line.startsWith(QStringLiteral("Ursache jetzt: ")))
                all << line.section(QStringLiteral(": "), 1);
        return all;
    }

    // Why the log says the connection broke, for each outage.
    QStringList breaks()
    {
        QStringList reasons;
        // "Verbindung unterbrochen: Schreibtest /pfad: the cause"
        for (const QString &line : said(QStringLiteral("Verbindung unterbrochen: ")))
            reasons << line.section(QStringLiteral(": "), 2);
        return reasons;
    }
};

class ShareTest : public QObject
{
    Q_OBJECT

    // The cause of a share gone from under the test, naming the server, its
    // share, and where it was mounted while tests passed (seen).
    QString shareGone() const
    {
        return QStringLiteral("die Freigabe %1 von 127.0.0.1 ist nicht mehr unter %2 eingehängt: die Freigabe neu "
                              "verbinden")
            .arg(m_server->served(), m_server->mountPoint());
    }

    std::unique_ptr<ShareServer> m_server;
    desktop::CauseWitnesses m_witnesses;

    QString testFile() const { return m_server->mountPoint() + QStringLiteral("/Prüfdatei.txt"); }
    QString servedFile() const { return m_server->served() + QStringLiteral("/Prüfdatei.txt"); }

    // n ticks in each mode; true when every one gave `pass` and was shown right.
    static bool ticks(Desk &desk, int n, bool pass)
    {
        for (int i = 0; i < n; ++i)
            for (bool mode : {writeMode, readMode}) {
                const Desk::Tick t = desk.tick(mode);
                if (t.passed != pass || !desk.lastTickRight) {
                    qWarning() << (mode ? "read" : "write") << "tick" << i << "passed" << t.passed << "shown right"
                               << desk.lastTickRight << "after" << t.answerMs << "ms";
                    return false;
                }
            }
        return true;
    }

    // The desk's port of its one established connection to far's server.
    static quint16 sshfsPort(const ShareServer &far)
    {
        // 10.213.0.2 as the kernel prints it, and the port.
        const QByteArray remote = "0200D50A:" + QByteArray::number(far.port(), 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : ShareServer::readFile(QStringLiteral("/proc/net/tcp")).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[2] == remote && fields[3] == "01")
                return quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(nullptr, 16));
        }
        return 0;
    }

    QString restoreShare()
    {
        m_server->resume();
        if (m_server->sftpServer() && m_server->isMounted())
            return {};
        m_server->unmount();
        m_server->killServer();
        if (QString why = m_server->start(); !why.isEmpty())
            return why;
        return m_server->mount();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before any mount: the rows' shares must come and go in here.
        DESKTOP_START(m_witnesses);
        m_server = std::make_unique<ShareServer>();
        // Another server's address, for a share that is not the one chosen.
        m_server->alsoListenAt(QStringLiteral("127.0.0.2"));
        if (QString why = m_server->start(); !why.isEmpty()) {
            // An unprivileged sshd lacks its privilege separation folder.
            if (::geteuid() != 0)
                QSKIP(qPrintable(QStringLiteral("no OpenSSH server without root: ") + why));
            QFAIL(qPrintable(why));
        }
        // Containers without /dev/fuse or mount rights end here; any other
        // reason (a refused login, no sftp server, nothing mounted) is a fault.
        if (QString why = m_server->mount(); !why.isEmpty()) {
            if (const QString refused = ShareServer::fuseRefused(why); !refused.isEmpty())
                QSKIP(qPrintable(QStringLiteral("this machine allows no FUSE mount: ") + refused));
            QFAIL(qPrintable(why));
        }
    }

    void init()
    {
        QVERIFY2(restoreShare().isEmpty(), qPrintable(restoreShare()));
        QFile::remove(servedFile());
        QFile(servedFile()).open(QIODevice::WriteOnly);
    }

    void cleanupTestCase() { m_server.reset(); }

    void healthyShare()
    {
        Desk desk(testFile());
        QVERIFY(ticks(desk, 5, true));
        QCOMPARE(desk.state.Versuchszaehler, 10);
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);
        QCOMPARE(desk.beeps, 0);
        QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
    }

    void serverGoesAwayAndComesBack()
    {
        Desk desk(testFile());
        QVERIFY(ticks(desk, 2, true));

        m_server->killServer();
        // sshfs notices the lost connection and gives up its mount.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->isMounted(), 10000);
        QVERIFY(ticks(desk, 3, false));
        // Nothing was written into the bare mount point instead.
        QVERIFY(QDir(m_server->mountPoint()).isEmpty());
        QCOMPARE(desk.state.Fehlerzaehler, 6);
        QCOMPARE(desk.beeps, 6);

        QVERIFY2(m_server->start().isEmpty(), "the server did not come back");
        QVERIFY2(m_server->mount().isEmpty(), "the share was not mounted again");
        QFile::remove(servedFile());
        QVERIFY(ticks(desk, 2, true));
        QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
        QCOMPARE(desk.state.Versuchszaehler, 14);
        QCOMPARE(desk.state.Fehlerzaehler, 6);
    }

    void shareUnmountedWhileMonitoring_data()
    {
        QTest::addColumn<bool>("read");
        QTest::newRow("write test") << writeMode;
        QTest::newRow("read test") << readMode;
    }

    void shareUnmountedWhileMonitoring()
    {
        QFETCH(bool, read);
        Desk desk(testFile());
        desk.window->chkModus->setChecked(read);
        desk.dialogs.inputAnswers << QStringLiteral("50");
        desk.window->cmdZeitintervall_Click();
        desk.window->cmdStart_Click();
        // The test runs on the window's thread, between two ticks and while no
        // test waits for its answer, so the counts split exactly at the unmount.
        const auto settled = [&](qint64 attempts) {
            return desk.state.Versuchszaehler.value_or(0) >= attempts && desk.window->testsRunning() == 0;
        };
        QTRY_VERIFY(settled(3));
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);

        m_server->unmount();
        QVERIFY(!m_server->isMounted());
        const qint64 attemptsAtUnmount = *desk.state.Versuchszaehler;
        QTRY_VERIFY(settled(attemptsAtUnmount + 5));
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), *desk.state.Versuchszaehler - attemptsAtUnmount);
        QCOMPARE(desk.beeps, desk.state.Fehlerzaehler.value_or(0));
        QVERIFY(QDir(m_server->mountPoint()).isEmpty());
        QCOMPARE(desk.breaks(), QStringList{shareGone()});

        QTRY_VERIFY(settled(0));
        QVERIFY(m_server->mount().isEmpty());
        const qint64 failuresAtMount = *desk.state.Fehlerzaehler;
        const qint64 attemptsAtMount = *desk.state.Versuchszaehler;
        QTRY_VERIFY(settled(attemptsAtMount + 5));
        QCOMPARE(*desk.state.Fehlerzaehler, failuresAtMount);
        desk.window->cmdStop_Click();
        if (!read)
            QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
    }

    // The file helpers of this test process that are still there, but for
    // those of earlier tests, and whether any is a zombie that nobody reaped.
    static QList<pid_t> helpers(const QList<pid_t> &earlier, bool *zombie = nullptr)
    {
        QList<pid_t> found;
        for (pid_t pid : ShareServer::descendants(::getpid())) {
            if (earlier.contains(pid) ||
                !ShareServer::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains(GuardedFileAccess::helperArgument))
                continue;
            found.append(pid);
            if (zombie && ShareServer::readFile(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z "))
                *zombie = true;
        }
        return found;
    }

    // Each of pids has ended: it is a zombie or gone.
    static bool allEnded(const QList<pid_t> &pids)
    {
        return std::all_of(pids.cbegin(), pids.cend(), [](pid_t pid) {
            const QByteArray stat = ShareServer::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.isEmpty() || stat.contains(") Z ");
        });
    }

    // Which spelling of the share mount() is to use, for the rows.
    QString spelled(const QString &how) const
    {
        if (how == u"ohne Benutzer")
            return m_server->source(false);
        if (how == u"localhost")
            return m_server->source(true, QStringLiteral("localhost"));
        if (how == u"anderer Ordner")
            return m_server->source(true, QString(), QStringLiteral("/anders"));
        if (how == u"anderer Server")
            return m_server->source(true, QStringLiteral("127.0.0.2"));
        return m_server->source();
    }

    // The share is mounted as the other tests expect it, whatever a test left.
    void mountAsUsual()
    {
        m_server->resume();
        m_server->unmount();
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->isMounted(), 10000);
        QVERIFY2(m_server->mount().isEmpty(), "the share was not mounted again");
    }

    // Helpers stuck on a silent server's connection keep no test from the
    // share once it is mounted again: the first test after that passes
    // within one interval and the time limit, and the stuck ones are reaped
    // once the old connection ends.
    void remountedShareIsTestedDespiteStuckHelpers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("gleich geschrieben") << QString();
        QTest::newRow("ohne Benutzer") << QStringLiteral("ohne Benutzer");
    }

    void remountedShareIsTestedDespiteStuckHelpers()
    {
        QFETCH(QString, how);
        const auto usual = qScopeGuard([this] { mountAsUsual(); });
        const QList<pid_t> earlier = helpers({});
        Desk desk(testFile());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        QTRY_VERIFY(!desk.files.expectedShare(desk.state.Testpfad).isEmpty());
        const qsizetype watchedLines = desk.said(QStringLiteral("Überwachte Freigabe jetzt: ")).size();

        QVERIFY(m_server->silence());
        for (int i = 0; i < 2 * GuardedFileAccess::abandonedLimit &&
                        desk.files.abandonedHelpers().size() < GuardedFileAccess::abandonedLimit;
             ++i)
            QVERIFY(!desk.tick(i % 2 ? writeMode : readMode).passed);
        const QList<pid_t> stuck = desk.files.abandonedHelpers();
        QCOMPARE(stuck.size(), GuardedFileAccess::abandonedLimit);
        // Past the bound, a test on the silent share fails at once.
        QVERIFY(desk.tick(readMode).answerMs < limitMs / 2);

        m_server->unmount();
        QVERIFY(!m_server->isMounted());
        const QString remounted = m_server->mount(QString(), ShareServer::PortGiven::Flag, spelled(how));
        QVERIFY2(remounted.isEmpty(), qPrintable(remounted));
        QElapsedTimer back;
        back.start();
        // The cycle's own pace: a tick each interval until one passes.
        constexpr qint64 intervalMs = 2000;
        bool passed = false;
        for (int i = 0; !passed && back.elapsed() < 4 * (intervalMs + limitMs); ++i) {
            QElapsedTimer sinceTick;
            sinceTick.start();
            passed = desk.tick(i % 2 ? writeMode : readMode).passed;
            while (!passed && sinceTick.elapsed() < intervalMs)
                QTest::qWait(10);
        }
        const qint64 backMs = back.elapsed();
        QVERIFY2(passed, "no test passed on the share mounted again");
        // Generous for a busy machine: the bound is an interval and the limit.
        QVERIFY2(backMs <= intervalMs + limitMs + 3000, qPrintable(QString::number(backMs)));
        QVERIFY(ticks(desk, 1, true));
        // Still the share that was watched: it follows its new name, and the
        // log claims no new one.
        QCOMPARE(desk.files.expectedShare(desk.state.Testpfad), folderFileSystem(desk.state.Testpfad));
        QCOMPARE(desk.said(QStringLiteral("Überwachte Freigabe jetzt: ")).size(), watchedLines);
        // The helpers on the old connection are still stuck, and held to the bound.
        QVERIFY(!allEnded(stuck));
        QVERIFY(helpers(earlier).size() <= GuardedFileAccess::abandonedLimit + 1);

        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(desk.files.abandonedHelpers().isEmpty(), 15000);
        bool zombie = false;
        QVERIFY(helpers(earlier, &zombie).size() <= 1);
        QVERIFY(!zombie);
        QVERIFY(ticks(desk, 1, true));
    }

    // The share mounted again under another spelling is the same share; a
    // different folder of the same server in its place is not, nor the same
    // folder from another server (an address the name does not resolve to).
    void shareMountedAgainUnderAnotherName_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("same");
        QTest::newRow("ohne Benutzer") << QStringLiteral("ohne Benutzer") << true;
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        QTest::newRow("anderer Ordner") << QStringLiteral("anderer Ordner") << false;
        QTest::newRow("anderer Server") << QStringLiteral("anderer Server") << false;
    }

    void shareMountedAgainUnderAnotherName()
    {
        QFETCH(QString, how);
        QFETCH(bool, same);
        const auto usual = qScopeGuard([this] { mountAsUsual(); });
        const QString otherFolder = m_server->served() + QStringLiteral("/anders");
        QVERIFY(QDir().mkpath(otherFolder));
        const auto tidy = qScopeGuard([otherFolder] { QDir(otherFolder).removeRecursively(); });
        QFile(otherFolder + QStringLiteral("/Prüfdatei.txt")).open(QIODevice::WriteOnly);
        Desk desk(testFile());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        const QByteArray watched = desk.files.expectedShare(desk.state.Testpfad);
        QVERIFY(!watched.isEmpty());
        const qsizetype watchedLines = desk.said(QStringLiteral("Überwachte Freigabe jetzt: ")).size();

        m_server->unmount();
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->isMounted(), 10000);
        const QString remounted = m_server->mount(QString(), ShareServer::PortGiven::Flag, spelled(how));
        QVERIFY2(remounted.isEmpty(), qPrintable(remounted));
        const QByteArray now = folderFileSystem(desk.state.Testpfad);
        QVERIFY(now != watched);
        // Emptied on the server, to see what the tests write from now on.
        QFile(servedFile()).open(QIODevice::WriteOnly | QIODevice::Truncate);

        QVERIFY(ticks(desk, 2, same));
        QCOMPARE(desk.said(QStringLiteral("Überwachte Freigabe jetzt: ")).size(), watchedLines);
        if (same) {
            QCOMPARE(desk.files.expectedShare(desk.state.Testpfad), now);
            QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
        } else {
            QCOMPARE(desk.files.expectedShare(desk.state.Testpfad), watched);
            QCOMPARE(desk.breaks(), QStringList{shareGone()});
            // Nothing written into the other share instead.
            QCOMPARE(ShareServer::readFile(otherFolder + QStringLiteral("/Prüfdatei.txt")), QByteArray());
            QCOMPARE(ShareServer::readFile(servedFile()), QByteArray());
        }
    }

    void serverStopsAnswering_data()
    {
        QTest::addColumn<bool>("firstRead");
        QTest::newRow("hangs in a write test") << writeMode;
        QTest::newRow("hangs in a read test") << readMode;
    }

    void serverStopsAnswering()
    {
        QFETCH(bool, firstRead);
        const QList<pid_t> earlier = helpers({});
        Desk desk(testFile());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        // sshfs answers lookups of names it saw a moment ago from its cache,
        // so the user picks a file that was never looked up before.
        const QString name = firstRead ? QStringLiteral("/neu-lesen.txt") : QStringLiteral("/neu-schreiben.txt");
        QFile(m_server->served() + name).open(QIODevice::WriteOnly);
        desk.dialogs.fileAnswer = m_server->mountPoint() + name;
        desk.window->chkModus->setChecked(firstRead);
        desk.window->cmdDateifestlegen_Click();
        QTRY_VERIFY(!desk.files.expectedShare(desk.state.Testpfad).isEmpty());
        // The lamp flashes from an earlier failure; it must go on flashing.
        desk.window->GifAlert->StartAnimation();
        int frames = 0;
        connect(desk.window->GifAlert, &AnimatedPicture::frameShown, this, [&frames] { ++frames; });
        // The longest stretch in which the window's thread did nothing else:
        // a timer that runs whenever the event loop is free.
        QElapsedTimer sinceLast;
        qint64 longestBlock = 0;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            longestBlock = std::max(longestBlock, sinceLast.restart());
        });
        QVERIFY(m_server->silence());
        sinceLast.start();
        probe.start(0);

        const Desk::Tick hung = desk.tick(firstRead);
        probe.stop();
        QVERIFY(!hung.passed);
        QVERIFY(desk.lastTickRight);
        QVERIFY2(hung.heldMs < 500, qPrintable(QString::number(hung.heldMs)));
        QVERIFY2(hung.answerMs >= limitMs - 10 && hung.answerMs < limitMs + 2000, qPrintable(QString::number(hung.answerMs)));
        // Frozen means no frame at all for a while; how smooth it runs is the benchmark's matter.
        QVERIFY2(longestBlock <= 1000, qPrintable(QStringLiteral("window blocked for %1 ms").arg(longestBlock)));
        QVERIFY2(frames >= 10, qPrintable(QStringLiteral("%1 lamp frames in %2 ms").arg(frames).arg(hung.answerMs)));
        // The share was known when the server fell silent: the cause names its server.
        QCOMPARE(desk.breaks(), QStringList{QStringLiteral("Zeitlimit überschritten, der Server 127.0.0.1 antwortet "
                                                           "nicht: Server und Netzwerkverbindung prüfen")});

        // Still silent: each further tick fails, in a new helper while few
        // are stuck, at once past that; never more helpers than the bound.
        int atOnce = 0;
        for (int i = 0; i < 6; ++i) {
            const bool mode = i % 2 ? writeMode : readMode;
            const Desk::Tick again = desk.tick(mode);
            QVERIFY(!again.passed);
            QVERIFY(desk.lastTickRight);
            QVERIFY2(again.answerMs < limitMs + 2000, qPrintable(QString::number(again.answerMs)));
            atOnce += again.answerMs < limitMs / 2;
            QVERIFY(helpers(earlier).size() <= GuardedFileAccess::abandonedLimit);
        }
        QVERIFY2(atOnce >= 6 - GuardedFileAccess::abandonedLimit, qPrintable(QString::number(atOnce)));
        QCOMPARE(desk.files.abandonedHelpers().size(), GuardedFileAccess::abandonedLimit);
        QCOMPARE(desk.state.Fehlerzaehler, 7);
        QCOMPARE(desk.beeps, 7);

        // Once the server answers, the stuck helpers end, and the very next
        // test runs in a new helper: the bound counts helpers still stuck,
        // not ones that ended a moment ago. They are waited for here without
        // the event loop, so nothing but the next test can have reaped them.
        const QList<pid_t> stuck = desk.files.abandonedHelpers();
        m_server->resume();
        QElapsedTimer waited;
        waited.start();
        while (!allEnded(stuck) && waited.elapsed() < 15000)
            QThread::msleep(10);
        QVERIFY(allEnded(stuck));
        QVERIFY(ticks(desk, 1, true));

        // And every one is reaped.
        QTRY_VERIFY_WITH_TIMEOUT(desk.files.abandonedHelpers().isEmpty(), 15000);
        bool zombie = false;
        QVERIFY(helpers(earlier, &zombie).size() <= 1);
        QVERIFY(!zombie);
        QVERIFY(ticks(desk, 2, true));
        QCOMPARE(ShareServer::readFile(m_server->served() + name), recordLine);
    }

    // What the program finds out about the server after the alarm, and says
    // as the outage's cause: each row breaks the share its own way under a
    // running monitor.
    void causeSaysWhatTheServerDoes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("read");
        // The cause the alarm gives, and the one the log ends with once the
        // server was looked at.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("found");
        // The system log's keywords for the two, and the notice's last headline.
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("headline");
        const QString gone = QStringLiteral("die Freigabe {served} von 127.0.0.1 ist nicht mehr unter {mnt} eingehängt");
        QTest::newRow("server silent") << "silent" << writeMode
                                       << "Zeitlimit überschritten, der Server 127.0.0.1 antwortet nicht: Server und "
                                          "Netzwerkverbindung prüfen"
                                       << "Zeitlimit überschritten, der Server 127.0.0.1 antwortet nicht, ist im "
                                          "Netzwerk aber erreichbar: den Server prüfen lassen"
                                       << QStringList{"server-silent", "server-silent"} << "Server antwortet nicht";
        // Where the check knocked at the SSH client's default port instead,
        // the server would seem to refuse.
        QTest::newRow("server silent, port as the SSH client's keyword")
            << "silent, Port keyword" << readMode
            << "Zeitlimit überschritten, der Server 127.0.0.1 antwortet nicht: Server und "
               "Netzwerkverbindung prüfen"
            << "Zeitlimit überschritten, der Server 127.0.0.1 antwortet nicht, ist im Netzwerk "
               "aber erreichbar: den "
               "Server prüfen lassen"
            << QStringList{"server-silent", "server-silent"} << "Server antwortet nicht";
        QTest::newRow("server killed, share kept (reconnect)")
            << "killed, reconnect" << writeMode << QString()
            << "der Server 127.0.0.1 lehnt die Verbindung ab: er ist erreichbar, sein Dienst für die Freigabe "
               "aber nicht; den Server prüfen lassen"
            << QStringList{QString(), "refused"} << "Server lehnt Verbindung ab";
        QTest::newRow("server killed, share lost")
            << "killed" << readMode << gone + QStringLiteral(": die Freigabe neu verbinden")
            << gone + QStringLiteral(", der Server 127.0.0.1 lehnt die Verbindung ab: den Server prüfen lassen, "
                                     "dann die Freigabe neu verbinden")
            << QStringList{"unmounted", "unmounted"} << "Freigabe getrennt";
        QTest::newRow("test file deleted on the server")
            << "deleted" << readMode
            << "Testdatei fehlt: der Ordner {mnt} in der Freigabe {served} von 127.0.0.1 antwortet, die Datei ist "
               "nicht da; die Verbindung ist in Ordnung. Die Datei wiederherstellen oder mit „Datei festlegen“ eine "
               "Testdatei wählen"
            << QString() << QStringList{"file-missing", "file-missing"} << "Testdatei fehlt";
        QTest::newRow("server's disk full") << "full" << writeMode
                                            << "Speicherplatz voll in der Freigabe {served} von 127.0.0.1: dort Platz "
                                               "schaffen lassen"
                                            << QString() << QStringList{"full", "full"} << "Speicherplatz voll";
        // The test file holds no page the test's emptying could free: the
        // server refuses the record late, at the flush or the close, in
        // words of its own (a refusal, an I/O error).
        QTest::newRow("server's disk full, the test file without pages")
            << "full, file empty" << writeMode
            << "Speicherplatz voll in der Freigabe {served} von 127.0.0.1: dort Platz schaffen lassen" << QString()
            << QStringList{"full", "full"} << "Speicherplatz voll";
        // No file can be created on the server: sshfs says "not permitted".
        QTest::newRow("server out of files, the test file gone")
            << "no inodes" << writeMode
            << "Speicherplatz voll in der Freigabe {served} von 127.0.0.1: dort Platz schaffen lassen" << QString()
            << QStringList{"full", "full"} << "Speicherplatz voll";
    }

    void causeSaysWhatTheServerDoes()
    {
        QFETCH(QString, situation);
        QFETCH(bool, read);
        QFETCH(QString, first);
        QFETCH(QString, found);
        QFETCH(QStringList, keywords);
        QFETCH(QString, headline);
        for (QString *text : {&first, &found})
            text->replace(QStringLiteral("{served}"), m_server->served()).replace(QStringLiteral("{mnt}"), m_server->mountPoint());
        if (found.isEmpty())
            found = first;
        if (situation == QLatin1String("killed, reconnect")) {
            m_server->unmount();
            QVERIFY2(m_server->mount(QStringLiteral("reconnect")).isEmpty(), "no share with reconnect");
        }
        // The rows after it find the share mounted as usual.
        const auto usual = qScopeGuard([&] {
            if (situation == QLatin1String("silent, Port keyword")) {
                m_server->resume();
                m_server->unmount();
            }
        });
        if (situation == QLatin1String("silent, Port keyword")) {
            m_server->unmount();
            const QString why = m_server->mount(QString(), ShareServer::PortGiven::SshKeyword);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        Desk desk(testFile());
        const QDBusConnection bus = m_witnesses.connection();
        desk.tellTheDesktop(bus, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        // The server's address, noted while the share works.
        QTRY_VERIFY(!desk.checks.running());
        std::optional<ScopedMount> disk;
        if (situation.startsWith(QLatin1String("silent"))) {
            QVERIFY(m_server->silence());
        } else if (situation.startsWith(QLatin1String("killed"))) {
            m_server->killServer();
            if (situation == QLatin1String("killed"))
                QTRY_VERIFY_WITH_TIMEOUT(!m_server->isMounted(), 10000);
        } else if (situation == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(servedFile()));
        } else if (situation == QLatin1String("no inodes")) {
            disk.emplace(ScopedMount::tmpfs(m_server->served(), QStringLiteral("size=1m,nr_inodes=8")));
            if (!disk->ok())
                QSKIP(qPrintable(disk->error()));
            for (int i = 0; QFile(m_server->served() + QStringLiteral("/datei%1").arg(i)).open(QIODevice::WriteOnly); ++i)
                QVERIFY(i < 100);
            QVERIFY(!QFile::exists(servedFile()));
        } else if (situation.startsWith(QLatin1String("full"))) {
            disk.emplace(ScopedMount::tmpfs(m_server->served(), QStringLiteral("size=64k")));
            if (!disk->ok())
                QSKIP(qPrintable(disk->error()));
            QFile file(servedFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (situation == QLatin1String("full"))
                QVERIFY(file.write(recordLine) > 0);
            file.close();
            QFile filler(m_server->served() + QStringLiteral("/füllung"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray page(4096, 'x');
            while (filler.write(page) == page.size() && filler.flush()) {
            }
        }
        // The very next test fails, with the alarm at once.
        const Desk::Tick broken = desk.tick(read);
        QVERIFY(!broken.passed);
        QVERIFY(desk.lastTickRight);
        const QStringList atAlarm = desk.causes();
        QCOMPARE(atAlarm.size(), 1);
        if (!first.isEmpty())
            QCOMPARE(atAlarm.front(), first);
        // A few more tests give the check of the server its time. What it
        // finds is recorded only where it makes the cause another; better
        // words for the same one go to the notice alone.
        const bool another = keywords.front() != keywords.back();
        for (int i = 0; i < 4 && (!another || desk.causes().last() != found); ++i) {
            QVERIFY(!desk.tick(read).passed);
            QTest::qWait(1000);
        }
        const QStringList causes = desk.causes();
        if (another) {
            QCOMPARE(causes.last(), found);
            // Said once: a cause that goes back and forth would be noise.
            QVERIFY2(causes.size() <= 2, qPrintable(causes.join(u'\n')));
        } else {
            QVERIFY2(causes == QStringList{first}, qPrintable(causes.join(u'\n')));
        }
        m_server->resume();
        if (keywords.front().isEmpty())
            keywords.pop_front();
        else if (causes.size() == 1)
            keywords.pop_back();
        const QStringList noticed = another || found == first ? causes : QStringList{first, found};
        const QString elsewhere = m_witnesses.shown(bus, causes, keywords, headline, noticed);
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
        CAUSE_FIELD_UNCHECKED(m_witnesses);
    }

    // A minute of silence at a 100 ms interval: every tick fails, the helpers
    // stuck in the kernel never exceed the bound, and once the server answers
    // they are all reaped and the next tests pass.
    void longSilenceKeepsTheHelpersBounded()
    {
        const QList<pid_t> earlier = helpers({});
        Desk desk(testFile());
        desk.window->takeInterval(100);
        desk.window->cmdStart_Click();
        QTRY_VERIFY(desk.state.Versuchszaehler.value_or(0) >= 3);
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);
        QVERIFY(m_server->silence());
        const qint64 attemptsAtSilence = *desk.state.Versuchszaehler;
        QElapsedTimer silent;
        silent.start();
        qsizetype most = 0;
        while (silent.elapsed() < 60000) {
            most = std::max(most, helpers(earlier).size());
            QTest::qWait(100);
        }
        QVERIFY2(most <= GuardedFileAccess::abandonedLimit, qPrintable(QString::number(most)));
        QVERIFY2(most >= 2, "no helper was ever left behind: the server did not hang");
        const qint64 attempts = *desk.state.Versuchszaehler - attemptsAtSilence;
        // Every tick but those still waiting failed; a busy machine may tick less often.
        QVERIFY2(attempts >= 100, qPrintable(QString::number(attempts)));
        QVERIFY(desk.state.Fehlerzaehler.value_or(0) >= attempts - 2);

        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(desk.files.abandonedHelpers().isEmpty(), 15000);
        bool zombie = false;
        QVERIFY(helpers(earlier, &zombie).size() <= 1);
        QVERIFY(!zombie);
        const qint64 failures = *desk.state.Fehlerzaehler;
        const qint64 attemptsBack = *desk.state.Versuchszaehler;
        QTRY_VERIFY(*desk.state.Versuchszaehler >= attemptsBack + 10 && desk.window->testsRunning() == 0);
        // At most the tick still waiting when the server came back may fail.
        QVERIFY(*desk.state.Fehlerzaehler <= failures + 1);
        desk.window->cmdStop_Click();
    }

    // A helper stuck on a silent server or on a FIFO keeps no other test
    // from running: a healthy file chosen next passes, and so does a test
    // after Stop and Start.
    void stuckHelperBlocksNoOtherTest_data()
    {
        QTest::addColumn<QString>("hang");
        QTest::newRow("server stopped") << "server";
        QTest::newRow("FIFO nobody reads") << "fifo";
    }

    void stuckHelperBlocksNoOtherTest()
    {
        QFETCH(QString, hang);
        QTemporaryDir local;
        const QString healthy = local.filePath(QStringLiteral("gesund.txt"));
        QFile(healthy).open(QIODevice::WriteOnly);
        QString hanging = m_server->mountPoint() + QStringLiteral("/nie-gesehen.txt");
        if (hang == QLatin1String("fifo")) {
            hanging = local.filePath(QStringLiteral("fifo"));
            QVERIFY(::mkfifo(QFile::encodeName(hanging).constData(), 0600) == 0);
        } else {
            QFile(m_server->served() + QStringLiteral("/nie-gesehen.txt")).open(QIODevice::WriteOnly);
            QVERIFY(m_server->silence());
        }
        Desk desk(hanging);
        desk.startMonitoring();
        QVERIFY(!desk.tick(writeMode).passed);
        // Nothing was known of the share before it fell silent: no server is named.
        QCOMPARE(desk.breaks(), QStringList{QStringLiteral("Zeitlimit überschritten, der Server antwortet nicht: "
                                                           "Server und Netzwerkverbindung prüfen")});

        desk.dialogs.fileAnswer = healthy;
        desk.window->cmdDateifestlegen_Click();
        for (bool mode : {writeMode, readMode}) {
            const Desk::Tick t = desk.tick(mode);
            QVERIFY(t.passed && desk.lastTickRight);
            QVERIFY2(t.answerMs < limitMs, qPrintable(QString::number(t.answerMs)));
        }
        desk.window->cmdStop_Click();
        desk.startMonitoring();
        QVERIFY(desk.tick(writeMode).passed);
        QCOMPARE(ShareServer::readFile(healthy), recordLine);
    }

    // The program started at login before the share is mounted: the file was
    // chosen on the share in an earlier run. Until the share is there, every
    // test fails and nothing lands in the bare mount point; then they pass.
    void startedBeforeTheShareIsMounted()
    {
        QTemporaryDir settingsFolder;
        {
            Desk earlier(testFile(), settingsFolder.path());
            earlier.dialogs.fileAnswer = testFile();
            earlier.window->cmdDateifestlegen_Click();
            QTRY_VERIFY(!earlier.files.expectedShare(testFile()).isEmpty());
            QTRY_VERIFY(TestPathSetting::readShare(earlier.settings).startsWith("fuse.sshfs "));
            // Where the share was mounted is known once a test passed on it.
            earlier.startMonitoring();
            QVERIFY(earlier.tick(writeMode).passed);
        }
        m_server->unmount();
        Desk desk(testFile(), settingsFolder.path());
        desk.startMonitoring();
        QCOMPARE(desk.state.Testpfad, testFile());
        QVERIFY(ticks(desk, 2, false));
        QVERIFY(QDir(m_server->mountPoint()).isEmpty());
        QCOMPARE(desk.breaks(), QStringList{shareGone()});
        const QString mounted = m_server->mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        QVERIFY(ticks(desk, 2, true));
        QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
    }

    // The user mounts the share only after the program started, on a folder
    // where the first tests passed and taught it the local disk: from then on
    // the share is the one watched, kept in the settings and named in the
    // log, and once it is unmounted the tests fail, writing nothing into the
    // bare folder.
    void shareMountedAfterTheStart()
    {
        const QString bareFile = testFile();
        m_server->unmount();
        QVERIFY(!m_server->isMounted());
        // The bare folder is left empty for the next test, whatever happens here.
        const auto emptyBareFolder = qScopeGuard([&] {
            m_server->unmount();
            QFile::remove(bareFile);
        });
        Desk desk(testFile());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        const QByteArray localDisk = TestPathSetting::readShare(desk.settings);
        QVERIFY2(!localDisk.isEmpty() && !localDisk.startsWith("fuse."), localDisk.constData());

        QVERIFY(m_server->mount().isEmpty());
        QVERIFY(ticks(desk, 2, true));
        QCOMPARE(ShareServer::readFile(servedFile()), recordLine);
        const QByteArray share = TestPathSetting::readShare(desk.settings);
        QVERIFY2(share.startsWith("fuse.sshfs ") &&
                     share.endsWith("@127.0.0.1:" + QFile::encodeName(m_server->served())),
                 share.constData());
        QCOMPARE(
            desk.said(QStringLiteral("Überwachte Freigabe jetzt: ")),
            QStringList{QStringLiteral("Überwachte Freigabe jetzt: ") + QString::fromUtf8(share)});

        m_server->unmount();
        QFile mark(bareFile);
        QVERIFY(mark.open(QIODevice::WriteOnly) && mark.write("unberührt\n") > 0);
        mark.close();
        QVERIFY(ticks(desk, 2, false));
        QCOMPARE(desk.breaks(), QStringList{shareGone()});
        QCOMPARE(ShareServer::readFile(bareFile), QByteArray("unberührt\n"));
    }

    // The home folder, and with it the outage log, on the server that stops
    // answering: the window counts and flashes on, Ende ends the program at
    // once, and the record is complete once the server answers again.
    void logOnTheSilentShare()
    {
        QTemporaryDir config;
        SettingsStore settings(config.path());
        TestPathSetting::write(settings, config.filePath(QStringLiteral("fehlt/LEITPRUF.TXT")));
        const QString state = m_server->mountPoint() + QStringLiteral("/state");
        QVERIFY(QDir().mkpath(state));
        QVERIFY(m_server->silence());

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        program.setProcessEnvironment(env);
        QElapsedTimer started;
        started.start();
        program.start(QStringLiteral(ENDE_PROBE), {});
        QVERIFY(program.waitForStarted(5000));
        // Two failures at 200 ms: well within the time limit, unless the
        // window waits for the log.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine() || program.state() == QProcess::NotRunning, 3 * limitMs);
        QVERIFY2(started.elapsed() < 2 * limitMs, qPrintable(QString::number(started.elapsed())));
        QVERIFY(program.readLine().startsWith("Ende Schreibversuche insgesamt: "));
        QElapsedTimer ending;
        ending.start();
        QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(5000), "the program did not end");
        // The end line gets about a second, then the program goes anyway.
        QVERIFY2(ending.elapsed() < 2500, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(program.exitCode(), 0);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("kann nicht geschrieben werden: Zeitlimit überschritten")), qPrintable(err));

        m_server->resume();
        const QString log = m_server->served() + QStringLiteral("/state/Drahtwacht/protokoll.log");
        QTRY_VERIFY_WITH_TIMEOUT(ShareServer::readFile(log).count('\n') >= 3, 20000);
        const QList<QByteArray> lines = ShareServer::readFile(log).split('\n');
        QVERIFY2(lines[0].contains("Überwachung gestartet: Schreibtest ") &&
                     lines[1].contains("Verbindung unterbrochen: Schreibtest ") &&
                     lines[2].contains("Überwachung beendet, Verbindung seit "),
                 ShareServer::readFile(log).constData());
    }

    // The outage log on a share whose server's disk is full. sshfs takes
    // every write() at once and hears of the refusal only later: such a line
    // never counts as written, and the program says so once, with the
    // reason, and still ends at once.
    void logOnAFullServer_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("full before the start") << "start";
        QTest::newRow("filled while monitoring runs") << "flapping";
        // The last line is the only one that could reveal the refusal.
        QTest::newRow("only the end line finds no room") << "end";
        // The end line is the writer's own, and so is the complaint.
        QTest::newRow("only the end line finds no room, the program killed") << "killed";
    }

    void logOnAFullServer()
    {
        QFETCH(QString, when);
        ShareServer server;
        const ScopedMount disk = ScopedMount::tmpfs(server.served(), QStringLiteral("size=256k"));
        if (!disk.ok())
            QSKIP(qPrintable(disk.error()));
        QVERIFY(QDir().mkpath(server.served() + QStringLiteral("/state/Drahtwacht")));
        if (const QString why = server.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = server.mount(); !why.isEmpty())
            QFAIL(qPrintable(why));
        const auto fill = [&] {
            QFile filler(server.served() + QStringLiteral("/füllung"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
        };
        const QString log = server.served() + QStringLiteral("/state/Drahtwacht/protokoll.log");
        const bool onlyTheEnd = when == QLatin1String("end") || when == QLatin1String("killed");
        desktop::Probe probe(onlyTheEnd);
        // The writer may speak after the program has gone.
        QTemporaryFile errors;
        QVERIFY(errors.open());
        probe.process().setStandardErrorFile(errors.fileName());
        if (onlyTheEnd) {
            // An older run's lines leave room in the file's last page for
            // the start line, and not for the end line.
            const QByteArray start = LogFormat::line(
                FixedClock().now(),
                QStringLiteral(
                    "Überwachung gestartet: Schreibtest %1/Prüfdatei.txt, Intervall 100 ms")
                    .arg(probe.folder()));
            QFile older(log);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write(
                LogFormat::line(FixedClock().now(), QString(4096 - start.size() - 5 - 21, u'-')));
            older.close();
        }
        if (when != QLatin1String("flapping"))
            fill();
        probe.environment().insert(QStringLiteral("XDG_STATE_HOME"),
                                   server.mountPoint() + QStringLiteral("/state"));
        probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString why =
            probe.start({QStringLiteral("--start"), QStringLiteral("--intervall"),
                         QStringLiteral("100"), QStringLiteral("--ohne-systemprotokoll")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        if (when == QLatin1String("flapping")) {
            QTRY_VERIFY_WITH_TIMEOUT(ShareServer::readFile(log).contains("Überwachung gestartet"),
                                     10000);
            fill();
            // The test folder comes and goes: the lines of the flapping soon
            // need more room than the file had when the disk filled up.
            const auto attempts = [&] {
                return probe.status().value(QStringLiteral("versuche")).toInt();
            };
            for (int flap = 0; flap < 50; ++flap) {
                QVERIFY(flap % 2 ? probe.takeAwayTestFolder() : probe.bringBackTestFolder());
                const int before = attempts();
                QTRY_VERIFY_WITH_TIMEOUT(attempts() >= before + 2, 10000);
            }
        }
        if (onlyTheEnd) {
            QTRY_VERIFY_WITH_TIMEOUT(ShareServer::readFile(log).contains("Überwachung gestartet"),
                                     10000);
            QCOMPARE(QFileInfo(log).size(), 4096 - 5);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(probe.failures() >= 3, 20000);
        }
        if (when == QLatin1String("killed")) {
            probe.process().kill();
            QVERIFY(probe.ended(10000));
        } else {
            QElapsedTimer ending;
            ending.start();
            probe.send(QStringLiteral("ende"));
            QVERIFY(probe.ended(10000));
            QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
            QCOMPARE(probe.process().exitCode(), 0);
        }
        const auto said = [&] {
            return QString::fromUtf8(ShareServer::readFile(errors.fileName()));
        };
        QTRY_VERIFY_WITH_TIMEOUT(said().contains(QStringLiteral("drahtwacht: das Protokoll ")),
                                 10000);
        QTest::qWait(500);
        QCOMPARE(said().count(QStringLiteral("drahtwacht: das Protokoll ")), 1);
        QVERIFY2(said().contains(QStringLiteral("kann nicht geschrieben werden: Datenträger voll")),
                 qPrintable(said()));
        // Room again: the next run's lines start lines of their own, even
        // after one that the full disk cut short.
        QVERIFY(QFile::remove(server.served() + QStringLiteral("/füllung")));
        const qsizetype runsBefore = ShareServer::readFile(log).count("Überwachung gestartet");
        desktop::Probe again;
        again.environment() = probe.environment();
        QVERIFY(again
                    .start({QStringLiteral("--start"), QStringLiteral("--intervall"),
                            QStringLiteral("100"), QStringLiteral("--ohne-systemprotokoll")})
                    .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            ShareServer::readFile(log).count("Überwachung gestartet") == runsBefore + 1, 10000);
        again.send(QStringLiteral("ende"));
        QVERIFY(again.ended(10000));
        QCOMPARE(again.process().exitCode(), 0);
        QVERIFY2(!again.errors().contains(QStringLiteral("drahtwacht:")), "the log had room again");
        static const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        const QStringList lines =
            QString::fromUtf8(ShareServer::readFile(log)).split(u'\n', Qt::SkipEmptyParts);
        const qsizetype second =
            lines.lastIndexOf(QRegularExpression(QStringLiteral(".*Überwachung gestartet.*")));
        QVERIFY2(second >= 0, ShareServer::readFile(log).constData());
        for (const QString &line : lines.mid(second))
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(lines.last().contains(QStringLiteral(" Überwachung beendet")),
                 qPrintable(lines.last()));
    }

    // The settings on a share whose server's disk is full. sshfs takes the
    // new file's lines at once and hears of the refusal only when they are
    // synced: the file that was there stays as it was, the store says why it
    // could not save, and nothing of the attempt is left beside the file.
    // With room again, the value is saved and the rest of the file kept.
    void settingsOnAFullServer_data()
    {
        QTest::addColumn<bool>("share");
        QTest::newRow("a file chosen") << false;
        QTest::newRow("a share learned") << true;
    }

    void settingsOnAFullServer()
    {
        QFETCH(bool, share);
        ShareServer server;
        const ScopedMount disk = ScopedMount::tmpfs(server.served(), QStringLiteral("size=256k"));
        if (!disk.ok())
            QSKIP(qPrintable(disk.error()));
        const QString served =
            server.served() + QStringLiteral("/config/Drahtwacht/Drahtwacht.conf");
        QVERIFY(QDir().mkpath(QFileInfo(served).path()));
        const QByteArray before = "[konfig]\nPfad=/mnt/server/LEITPRUF.TXT\n\n[anderes]\nx=1\n";
        {
            QFile file(served);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        if (const QString why = server.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = server.mount(); !why.isEmpty())
            QFAIL(qPrintable(why));
        const QString filler = server.served() + QStringLiteral("/füllung");
        {
            QFile file(filler);
            QVERIFY(file.open(QIODevice::WriteOnly));
            while (file.write(QByteArray(4096, 'x')) > 0 && file.flush()) {
            }
        }
        SettingsStore store(server.mountPoint() + QStringLiteral("/config"));
        QStringList complaints;
        store.setComplaint([&](const QString &message) { complaints << message; });
        const QByteArray learned = "fuse.sshfs pruefer@server:/daten";
        const auto save = [&] {
            return share ? TestPathSetting::writeShare(store, learned)
                         : TestPathSetting::write(store, QStringLiteral("/mnt/server/NEU.TXT"));
        };
        QVERIFY(!save());
        QCOMPARE(ShareServer::readFile(served), before);
        QCOMPARE(
            complaints,
            QStringList{QStringLiteral("die Einstellungen %1/config/Drahtwacht/Drahtwacht.conf "
                                       "können nicht gespeichert werden: Datenträger voll")
                            .arg(server.mountPoint())});
        QCOMPARE(QDir(QFileInfo(served).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Drahtwacht.conf")});

        QVERIFY(QFile::remove(filler));
        QVERIFY(save());
        const SettingsStore later(server.served() + QStringLiteral("/config"));
        QCOMPARE(TestPathSetting::read(later), share ? QStringLiteral("/mnt/server/LEITPRUF.TXT")
                                                     : QStringLiteral("/mnt/server/NEU.TXT"));
        QCOMPARE(TestPathSetting::readShare(later), share ? learned : QByteArray());
        QCOMPARE(later.read(TestPathSetting::app, QStringLiteral("anderes"), QStringLiteral("x"),
                            QString()),
                 QStringLiteral("1"));
        QCOMPARE(complaints.size(), 1);
    }

    // The settings in a home folder on the server that stops answering: the
    // read at the start gets the time limit and no more, and says so; the
    // answer that comes once the server answers again is not mistaken for
    // the next read's.
    void settingsReadFromTheSilentShare()
    {
        const QString config =
            m_server->served() + QStringLiteral("/config/Drahtwacht/Drahtwacht.conf");
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[konfig]\nPfad=/mnt/server/LEITPRUF.TXT\n");
        file.close();
        // The helper takes the folder from the environment it starts with.
        struct Home
        {
            QByteArray before = qgetenv("XDG_CONFIG_HOME");
            ~Home()
            {
                if (before.isNull())
                    qunsetenv("XDG_CONFIG_HOME");
                else
                    qputenv("XDG_CONFIG_HOME", before);
            }
        } home;
        qputenv("XDG_CONFIG_HOME",
                QFile::encodeName(m_server->mountPoint() + QStringLiteral("/config")));
        QStringList complaints;
        GuardedSettings settings(QStringLiteral(DRAHTWACHT_PROGRAM), QStringLiteral("die Datei"),
                                 [&](const QString &message) { complaints << message; });
        QVERIFY(m_server->silence());
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(settings.readTestPath().path, QString());
        QVERIFY2(waited.elapsed() < limitMs + 2000, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(complaints, QStringList{QStringLiteral(
                                 "die Einstellungen die Datei können nicht gelesen werden: "
                                 "Zeitlimit überschritten, der Server antwortet nicht")});
        m_server->resume();
        QCOMPARE(settings.readTestPath().path, QStringLiteral("/mnt/server/LEITPRUF.TXT"));
    }

    // The share that the first passing test learns is saved in a settings
    // file on the server that has stopped answering: the window goes on
    // answering and counting, ends at once and says so; the share is in the
    // file once the server answers again.
    void learnedShareSavedWhileTheServerIsSilent()
    {
        desktop::Probe probe(true);
        const QString config =
            m_server->served() + QStringLiteral("/config/Drahtwacht/Drahtwacht.conf");
        QVERIFY(QDir().mkpath(QFileInfo(config).path()));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[konfig]\nPfad=" +
                   (probe.folder() + QStringLiteral("/Prüfdatei.txt")).toUtf8() + "\n");
        file.close();
        probe.environment().insert(QStringLiteral("XDG_CONFIG_HOME"),
                                   m_server->mountPoint() + QStringLiteral("/config"));
        probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString why = probe.start({QStringLiteral("--intervall"), QStringLiteral("100")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(m_server->silence());
        probe.send(QStringLiteral("start"));
        for (int attempts = 0; attempts < 20;) {
            const QHash<QString, QString> status = probe.status();
            QVERIFY2(!status.isEmpty(), "the window did not answer");
            attempts = status.value(QStringLiteral("versuche")).toInt();
        }
        QCOMPARE(probe.failures(), 0);
        QElapsedTimer ending;
        ending.start();
        probe.send(QStringLiteral("ende"));
        QVERIFY(probe.ended(10000));
        QVERIFY2(ending.elapsed() < 2500, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(probe.process().exitCode(), 0);
        const QString err = probe.errors();
        QCOMPARE(err.count(QStringLiteral("drahtwacht: die Einstellungen ")), 1);
        QVERIFY2(
            err.contains(QStringLiteral(
                             "drahtwacht: die Einstellungen %1/config/Drahtwacht/Drahtwacht.conf "
                             "können nicht gespeichert werden: Zeitlimit überschritten, der Server "
                             "antwortet nicht")
                             .arg(m_server->mountPoint())),
            qPrintable(err));
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(ShareServer::readFile(config).contains("\nFreigabe="), 20000);
        QVERIFY(ShareServer::readFile(config).contains(probe.folder().toUtf8()));
    }

    void endeEndsTheProgramWhileTheServerIsSilent()
    {
        QTemporaryDir config;
        SettingsStore settings(config.path());
        TestPathSetting::write(settings, testFile());
        QVERIFY(m_server->silence());

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ENDE_PROBE), {});
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 3 * limitMs + 5000);
        const QByteArray said = program.readLine();
        QVERIFY2(said.startsWith("Ende Schreibversuche insgesamt: "), said.constData());

        // Ende was pressed while the helper hangs on the silent server.
        QElapsedTimer ending;
        ending.start();
        QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(2000), "the program did not end");
        QVERIFY2(ending.elapsed() < 1000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        // Its helper was still stuck in the kernel when it ended, and goes once
        // the server answers again.
        auto helpers = [] {
            QList<pid_t> found;
            for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                const QByteArray cmdline = ShareServer::readFile(QStringLiteral("/proc/%1/cmdline").arg(entry));
                if (cmdline.contains(GuardedFileAccess::helperArgument) &&
                    QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry)) == QStringLiteral(ENDE_PROBE))
                    found.append(entry.toInt());
            }
            return found;
        };
        const QList<pid_t> stuck = helpers();
        QCOMPARE(stuck.size(), 1);
        QVERIFY(ShareServer::readFile(QStringLiteral("/proc/%1/stat").arg(stuck.first())).contains(") D "));
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(helpers().isEmpty(), 10000);
    }

    // A minute at an interval of one millisecond with the share unmounted
    // under the real program: every test fails, yet the share's server is
    // looked at once in a while only, each look a process and a connection
    // that its SSH daemon sees closed before any login. Where that daemon
    // counts such connections against the desk (PerSourcePenalties, OpenSSH
    // 9.8 on), the desk's own login must still be taken after the minute.
    void checksSpacedAtAnyInterval_data()
    {
        QTest::addColumn<bool>("login");
        QTest::newRow("check processes in a minute") << false;
        QTest::newRow("the server still takes a login") << true;
    }

    void checksSpacedAtAnyInterval()
    {
        QFETCH(bool, login);
        if (login) {
            QProcess sshd;
            sshd.start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-T"), QStringLiteral("-f"), m_server->configFile()});
            QVERIFY(sshd.waitForFinished(10000));
            const QByteArray settings = sshd.readAllStandardOutput();
            QVERIFY2(settings.contains("port "), sshd.readAllStandardError().constData());
            if (!settings.contains("persourcepenalties "))
                QSKIP("this machine's sshd has no PerSourcePenalties (OpenSSH before 9.8): nothing to refuse the desk");
        }
        QTemporaryDir home;
        for (const char *folder : {"config/Drahtwacht", "xdg", "runtime"})
            QVERIFY(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile config(home.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + testFile().toUtf8() + "\n");
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM),
                      {QStringLiteral("--start"), QStringLiteral("--lesetest"), QStringLiteral("--intervall"), QStringLiteral("1"),
                       QStringLiteral("--ohne-benachrichtigung"), QStringLiteral("--ohne-systemprotokoll")});
        QVERIFY(program.waitForStarted(10000));
        const auto end = qScopeGuard([&program] {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
        });
        // The server's port, noted while the share works.
        QTest::qWait(3000);
        m_server->unmount();
        QVERIFY(!m_server->isMounted());

        // Checks are children of the program, by the name ps gives them.
        const QByteArray name = QByteArray(ProcessServerCheck::processName).left(15);
        QSet<qint64> checks;
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 60000 && program.state() == QProcess::Running) {
            const QString tasks = QStringLiteral("/proc/%1/task").arg(program.processId());
            for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QByteArray &word : ShareServer::readFile(tasks + u'/' + task + QStringLiteral("/children")).split(' '))
                    if (const qint64 child = word.toLongLong();
                        child > 0 && ShareServer::readFile(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == name)
                        checks.insert(child);
            QTest::qWait(2);
        }
        QCOMPARE(program.state(), QProcess::Running);
        qInfo("%lld check processes seen in the minute", qint64(checks.size()));
        // One at the start, then one each spacing; a look may miss a short one.
        const qint64 most = 60000 / ProcessServerCheck::defaultSpacing.count() + 2;
        QVERIFY2(checks.size() <= most, qPrintable(QStringLiteral("%1 checks in a minute").arg(checks.size())));
        // The checks still looked. What they found (the server reachable)
        // only words the same cause better, which the log does not record.
        QVERIFY2(!checks.isEmpty(), "no check of the server in a minute of failures");
        const QByteArray log = ShareServer::readFile(home.filePath(QStringLiteral("state/Drahtwacht/protokoll.log")));
        QVERIFY2(log.contains("die Freigabe " + m_server->served().toUtf8() + " von 127.0.0.1 ist nicht mehr"),
                 log.right(2000).constData());
        if (login) {
            QProcess ssh;
            ssh.start(QStringLiteral("ssh"), m_server->sshArguments() + QStringList{QStringLiteral("true")});
            QVERIFY(ssh.waitForFinished(30000));
            QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
        }
    }

    // The cable between desk and server pulled under a running monitor, and
    // put back; in the second row the share goes meanwhile, so the cause
    // changes twice in one outage. Last of all: from here on the test lives
    // in a network namespace of its own.
    void networkLinkDownAndBack_data()
    {
        QTest::addColumn<bool>("shareGoes");
        QTest::newRow("link back") << false;
        QTest::newRow("share gone while the link is down") << true;
    }

    // One link for the rows that need it: the test moves into its network
    // namespace with the first.
    static NetworkLink &link()
    {
        static NetworkLink link;
        return link;
    }

    void networkLinkDownAndBack()
    {
        QFETCH(bool, shareGoes);
        NetworkLink &link = ShareTest::link();
        QVERIFY2(link.error().isEmpty(), qPrintable(link.error()));
        ShareServer far;
        far.placeAt(link.serverAddress(), link.enter());
        const QString started = far.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString mounted = far.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        const QString name = QStringLiteral("/Prüfdatei.txt");
        QVERIFY(QFile(far.served() + name).open(QIODevice::WriteOnly));
        Desk desk(far.mountPoint() + name);
        const QDBusConnection bus = m_witnesses.connection();
        desk.tellTheDesktop(bus, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        QTRY_VERIFY(!desk.checks.running());

        QVERIFY2(link.down().isEmpty(), "the link did not go down");
        // The share stalls as for a silent server; the alarm says what it
        // knows at once, and the check of the server then finds the network.
        QVERIFY(!desk.tick(writeMode).passed);
        QVERIFY(desk.lastTickRight);
        QCOMPARE(desk.causes(), QStringList{QStringLiteral("Zeitlimit überschritten, der Server 10.213.0.2 antwortet "
                                                           "nicht: Server und Netzwerkverbindung prüfen")});
        // A further failure looks at the server again once the last check
        // is old enough.
        const auto failUntil = [&](const QString &cause) {
            for (int i = 0; i < 60 && desk.causes().last() != cause; ++i) {
                if (desk.tick(i % 2 ? readMode : writeMode).passed)
                    return false;
                QTest::qWait(500);
            }
            return desk.causes().last() == cause;
        };
        const QString unreachable = QStringLiteral("der Server 10.213.0.2 ist im Netzwerk nicht erreichbar: "
                                                   "Netzwerkkabel, WLAN oder VPN prüfen");
        QVERIFY2(failUntil(unreachable), qPrintable(desk.causes().join(u'\n')));
        QCOMPARE(desk.causes().size(), 2);

        if (shareGoes) {
            far.unmount();
            const QString gone = QStringLiteral("die Freigabe %1 von 10.213.0.2 ist nicht mehr unter %2 eingehängt")
                                     .arg(far.served(), far.mountPoint());
            QVERIFY2(failUntil(gone + QStringLiteral(", der Server 10.213.0.2 ist im Netzwerk nicht erreichbar: "
                                                     "Netzwerkkabel, WLAN oder VPN prüfen, dann die Freigabe neu verbinden")),
                     qPrintable(desk.causes().join(u'\n')));
            // The network comes back, the share stays gone: the same cause,
            // in better words for the notice, and no new record.
            QVERIFY2(link.up().isEmpty(), "the link did not come up");
            // Long enough for the next check, which the checks' spacing may delay.
            const QString better = gone + QStringLiteral(", der Server 10.213.0.2 ist erreichbar: die Freigabe neu verbinden");
            for (int i = 0; i < 40 && !m_witnesses.lastNoticeEndsWith(bus, better); ++i) {
                QVERIFY(!desk.tick(i % 2 ? readMode : writeMode).passed);
                QTest::qWait(500);
            }
            QCOMPARE(desk.causes().size(), 3);
            QCOMPARE(desk.said(QStringLiteral("Verbindung wieder da")).size(), 0);
            const QString elsewhere = m_witnesses.shown(
                bus, desk.causes(), {"server-silent", "unreachable", "unmounted"}, "Freigabe getrennt",
                desk.causes() << gone + QStringLiteral(", der Server 10.213.0.2 ist erreichbar: die Freigabe neu "
                                                       "verbinden"));
            QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
            CAUSE_FIELD_UNCHECKED(m_witnesses);
            return;
        }
        const QString elsewhere =
            m_witnesses.shown(bus, desk.causes(), {"server-silent", "unreachable"}, "Server nicht erreichbar");
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));

        // Back: the share answers again once TCP sends anew, in a few seconds.
        QVERIFY2(link.up().isEmpty(), "the link did not come up");
        bool passed = false;
        for (int i = 0; i < 20 && !passed; ++i) {
            passed = desk.tick(writeMode).passed;
            if (!passed)
                QTest::qWait(1000);
        }
        QVERIFY2(passed, "the share did not answer again");
        QCOMPARE(desk.said(QStringLiteral("Verbindung wieder da")).size(), 1);
        // Still the network to the end of the outage: a cause said once.
        QCOMPARE(desk.causes().last(), unreachable);
        QCOMPARE(desk.causes().size(), 2);
        far.unmount();
        CAUSE_FIELD_UNCHECKED(m_witnesses);
    }

    // The share's connection dies on the way while the server stays up: the
    // desk's address changes under the mounted share (DHCP, a VPN), and
    // sshfs's connection from the old address hears nothing more, while a new
    // one from the new address works. The cause must send the person to
    // renew the share, not to the server's people. A server whose file
    // service hangs over the same link keeps its words.
    void deadConnectionIsNoSilentServer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QString>("headline");
        const QString lost = QStringLiteral("die Verbindung dieses Rechners zur Freigabe {served} von 10.213.0.2 ist "
                                            "abgerissen, der Server 10.213.0.2 nimmt eine neue Verbindung aber an: die "
                                            "Freigabe neu verbinden");
        QTest::newRow("desk's address changed")
            << "renumber" << lost << QStringList{"server-silent", "connection-lost"} << "Verbindung abgerissen";
        QTest::newRow("the connection's data lost on the way")
            << "drop" << lost << QStringList{"server-silent", "connection-lost"} << "Verbindung abgerissen";
        QTest::newRow("server silent over the link")
            << "silent"
            << "Zeitlimit überschritten, der Server 10.213.0.2 antwortet nicht, ist im Netzwerk aber erreichbar: "
               "den Server prüfen lassen"
            << QStringList{"server-silent", "server-silent"} << "Server antwortet nicht";
    }

    void deadConnectionIsNoSilentServer()
    {
        QFETCH(QString, how);
        QFETCH(QString, found);
        QFETCH(QStringList, keywords);
        QFETCH(QString, headline);
        NetworkLink &link = ShareTest::link();
        QVERIFY2(link.error().isEmpty(), qPrintable(link.error()));
        ShareServer far;
        far.placeAt(link.serverAddress(), link.enter());
        const QString started = far.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString mounted = far.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        found.replace(QStringLiteral("{served}"), far.served());
        const QString name = QStringLiteral("/Prüfdatei.txt");
        QVERIFY(QFile(far.served() + name).open(QIODevice::WriteOnly));
        // The link as it was before the share goes, so that sshfs ends.
        const auto back = qScopeGuard([&] {
            far.resume();
            if (how == QLatin1String("renumber"))
                link.renumberDesk(false);
            link.dropTo(0);
        });
        Desk desk(far.mountPoint() + name);
        const QDBusConnection bus = m_witnesses.connection();
        desk.tellTheDesktop(bus, m_witnesses.journal());
        desk.startMonitoring();
        QVERIFY(ticks(desk, 1, true));
        QTRY_VERIFY(!desk.checks.running());

        if (how == QLatin1String("renumber")) {
            const QString why = link.renumberDesk(true);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else if (how == QLatin1String("drop")) {
            const quint16 port = sshfsPort(far);
            QVERIFY2(port != 0, "no connection of sshfs's in /proc/net/tcp");
            const QString why = link.dropTo(port);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else {
            QVERIFY(far.silence());
        }
        QVERIFY(!desk.tick(writeMode).passed);
        QVERIFY(desk.lastTickRight);
        const QString first = QStringLiteral("Zeitlimit überschritten, der Server 10.213.0.2 antwortet "
                                             "nicht: Server und Netzwerkverbindung prüfen");
        QCOMPARE(desk.causes().front(), first);
        // Another cause is recorded; better words for the same one go to the
        // notice alone.
        const bool another = keywords.front() != keywords.back();
        for (int i = 0; i < 8 && (another ? desk.causes().last() != found : !m_witnesses.lastNoticeEndsWith(bus, found)); ++i) {
            QVERIFY(!desk.tick(i % 2 ? writeMode : readMode).passed);
            QTest::qWait(500);
        }
        if (another) {
            QCOMPARE(desk.causes().last(), found);
            QCOMPARE(desk.causes().size(), 2);
        } else {
            QCOMPARE(desk.causes(), QStringList{first});
            keywords.pop_back();
        }
        // What the desk's own SSH client makes of the server at that moment:
        // a new connection reads the file.
        if (how != QLatin1String("silent")) {
            QProcess ssh;
            ssh.start(QStringLiteral("ssh"), far.sshArguments() + QStringList{QStringLiteral("cat"), far.served() + name});
            QVERIFY(ssh.waitForFinished(20000));
            QVERIFY2(ssh.exitCode() == 0, ssh.readAllStandardError().constData());
        }
        const QString elsewhere =
            m_witnesses.shown(bus, desk.causes(), keywords, headline, another ? QStringList() : QStringList{first, found});
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
        CAUSE_FIELD_UNCHECKED(m_witnesses);
    }
};

QTEST_MAIN(ShareTest)
#include "tst_share.moc"
