// The record of outages, written by the real main window with the real file
// helper on real faults (a missing folder, a full tmpfs, a read-only bind
// mount, a FIFO that never answers), and the log file's own troubles: a
// read-only folder, rotation at 1 MiB, two programs appending at once.
// Also the start options, through the program's own entry.
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "MountFixture.h"
#include "OutageLog.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// 20.06.1999 11:06:43 plus whatever the test lets pass.
class SteppingClock final : public Clock
{
public:
    std::tm now() const override
    {
        std::tm t = FixedClock().now();
        t.tm_sec += seconds;
        t.tm_isdst = -1; // the zone's own rule for that day
        std::mktime(&t);
        return t;
    }
    int seconds = 0;
};

QStringList linesOf(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A line without its time stamp, after checking that it has one.
QString text(const QString &line)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    return stamp.match(line).hasMatch() ? line.mid(20) : QStringLiteral("<no time stamp> ") + line;
}

QStringList texts(const QString &file)
{
    QStringList result;
    for (const QString &line : linesOf(file))
        result << text(line);
    return result;
}

} // namespace

// The program's window, helper and log, with its settings and its log in
// folders of the test's own.
class Desk
{
public:
    explicit Desk(const QString &path, bool readTest,
                  std::chrono::milliseconds limit = GuardedFileAccess::timeLimit)
        : settings(configDir.path()), files(QStringLiteral(DRAHTWACHT_PROGRAM), limit),
          log(stateDir.filePath(QStringLiteral("Drahtwacht/protokoll.log")), clock,
              [this](const QString &message) { complaints << message; })
    {
        TestPathSetting::write(settings, path);
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock,
                                            Platform{[] {}, [] {}, QString()}, &log);
        window->chkModus->setChecked(readTest);
        window->timZeitgeber.setInterval(3600 * 1000);
    }

    // One tick, waiting for its outcome.
    void tick()
    {
        window->timZeitgeber_Timer();
        QTRY_COMPARE_WITH_TIMEOUT(window->testsRunning(), 0, 5000);
    }

    QTemporaryDir configDir, stateDir;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    GuardedFileAccess files;
    SteppingClock clock;
    QStringList complaints;
    OutageLog log;
    std::unique_ptr<frmHaupt> window;
};

class OutageLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The reasons are checked in German.
        QVERIFY2(QByteArray(std::setlocale(LC_MESSAGES, nullptr)).startsWith("de_DE"),
                 "LC_MESSAGES is not de_DE.UTF-8 (run tools/setup.sh)");
    }

    // A missing file, then created: one line for the break, one for the
    // return, with the time in between and the number of failed tests.
    void outageAndReturn()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("Prüfdatei.txt"));
        Desk desk(path, true);
        desk.window->cmdStart_Click();
        for (int i = 0; i < 3; ++i)
            desk.tick();
        QCOMPARE(desk.state.Fehlerzaehler, 3);
        QFile(path).open(QIODevice::WriteOnly);
        desk.clock.seconds = 125;
        desk.tick();
        desk.tick();
        desk.window->cmdStop_Click();
        QCOMPARE(desk.state.Fehlerzaehler, 3);
        QCOMPARE(texts(desk.log.file()),
                 (QStringList{
                     QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 3600000 ms")
                         .arg(path),
                     QStringLiteral("Verbindung unterbrochen: Lesetest %1: Datei nicht gefunden")
                         .arg(path),
                     QStringLiteral("Verbindung wieder da nach 2 min 05 s, 3 Fehlversuche"),
                     QStringLiteral("Überwachung beendet")}));
        QVERIFY(
            linesOf(desk.log.file()).first().startsWith(QStringLiteral("1999-06-20 11:06:43 ")));
        QVERIFY(desk.complaints.isEmpty());
    }

    // Why the connection broke, from the error the helper met on a real fault.
    void reasons_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("readTest");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder, write test")
            << "missing folder" << false << "Datei nicht gefunden";
        QTest::newRow("path through a regular file")
            << "through a file" << true << "Datei nicht gefunden";
        QTest::newRow("a folder where the file should be")
            << "folder" << true << "keine gewöhnliche Datei";
        QTest::newRow("a folder to write to") << "folder" << false << "Ist ein Verzeichnis";
        QTest::newRow("full disk (tmpfs)") << "full" << false << "Datenträger voll";
        QTest::newRow("read-only bind mount")
            << "read-only" << false << "Dateisystem schreibgeschützt";
        QTest::newRow("no answer (a FIFO nobody reads)")
            << "hang" << false << "Zeitlimit überschritten, der Server antwortet nicht";
    }

    void reasons()
    {
        QFETCH(QString, fault);
        QFETCH(bool, readTest);
        QFETCH(QString, reason);
        QTemporaryDir data;
        QString path = data.filePath(QStringLiteral("Prüfdatei.txt"));
        std::optional<ScopedMount> mount;
        if (fault == QLatin1String("missing folder")) {
            path = data.filePath(QStringLiteral("fehlt/Prüfdatei.txt"));
        } else if (fault == QLatin1String("through a file")) {
            QFile(data.filePath(QStringLiteral("datei"))).open(QIODevice::WriteOnly);
            path = data.filePath(QStringLiteral("datei/Prüfdatei.txt"));
        } else if (fault == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (fault == QLatin1String("full")) {
            const QString share = data.filePath(QStringLiteral("voll"));
            QDir().mkpath(share);
            mount.emplace(ScopedMount::tmpfs(share, QStringLiteral("size=16k")));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
            QFile filler(share + QStringLiteral("/füllung"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
            path = share + QStringLiteral("/Prüfdatei.txt");
        } else if (fault == QLatin1String("read-only")) {
            const QString source = data.filePath(QStringLiteral("quelle")),
                          target = data.filePath(QStringLiteral("nurlesen"));
            QDir().mkpath(source);
            QDir().mkpath(target);
            mount.emplace(ScopedMount::readOnlyBind(source, target));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
            path = target + QStringLiteral("/Prüfdatei.txt");
        } else if (fault == QLatin1String("hang")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }
        Desk desk(path, readTest, 500ms);
        desk.window->cmdStart_Click();
        desk.tick();
        desk.tick();
        QCOMPARE(desk.state.Fehlerzaehler, 2);
        const QString test = readTest ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
        QCOMPARE(texts(desk.log.file()).mid(1),
                 QStringList{
                     QStringLiteral("Verbindung unterbrochen: %1 %2: %3").arg(test, path, reason)});
    }

    // A log that cannot be written never disturbs monitoring, and says so once.
    void logFolderReadOnly()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("Prüfdatei.txt"));
        Desk desk(path, true);
        const QString folder = QFileInfo(desk.log.file()).path();
        QVERIFY(QDir().mkpath(folder));
        const ScopedMount mount = ScopedMount::readOnlyBind(folder, folder);
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        desk.window->cmdStart_Click();
        for (int round = 0; round < 3; ++round) {
            desk.tick(); // fails
            QFile(path).open(QIODevice::WriteOnly);
            desk.tick(); // passes
            QFile::remove(path);
        }
        QCOMPARE(desk.state.Versuchszaehler, 6);
        QCOMPARE(desk.state.Fehlerzaehler, 3);
        QCOMPARE(desk.complaints.size(), 1);
        QVERIFY2(desk.complaints.first().contains(QStringLiteral("schreibgeschützt")),
                 qPrintable(desk.complaints.first()));
        QVERIFY(!QFile::exists(desk.log.file()));
    }

    // Past 1 MiB the file becomes protokoll.log.1, replacing the older one.
    void rotation()
    {
        QTemporaryDir state;
        const QString file = state.filePath(QStringLiteral("protokoll.log"));
        const QByteArray full(OutageLog::rotateAt, 'a');
        for (const auto &[name, content] :
             {std::pair{file, full}, std::pair{file + QStringLiteral(".1"), QByteArray("alt\n")}}) {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FixedClock clock;
        OutageLog log(file, clock);
        log.monitoringStarted(false, QStringLiteral("/mnt/x"), 2000);
        log.monitoringEnded();
        QCOMPARE(QFileInfo(file + QStringLiteral(".1")).size(), OutageLog::rotateAt);
        QCOMPARE(texts(file),
                 (QStringList{
                     QStringLiteral("Überwachung gestartet: Schreibtest /mnt/x, Intervall 2000 ms"),
                     QStringLiteral("Überwachung beendet")}));
    }

    // Two programs append to one log: every line stays whole.
    void twoWritersAtOnce()
    {
        QTemporaryDir state;
        const QString file = state.filePath(QStringLiteral("protokoll.log"));
        const int outages = 1500;
        QProcess first, second;
        for (QProcess *writer : {&first, &second})
            writer->start(QStringLiteral(LOG_WRITER), {file, QString::number(outages)});
        for (QProcess *writer : {&first, &second}) {
            QVERIFY(writer->waitForFinished(60000));
            QCOMPARE(writer->exitCode(), 0);
        }
        const QStringList lines = linesOf(file) + linesOf(file + QStringLiteral(".1"));
        QCOMPARE(lines.size(), 2 * (2 * outages + 2));
        static const QRegularExpression whole(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (Überwachung gestartet: "
                           "Schreibtest /mnt/Server/Prüfdatei\\.txt, "
                           "Intervall 1 ms|Verbindung unterbrochen: Schreibtest "
                           "/mnt/Server/Prüfdatei\\.txt: Datenträger voll|"
                           "Verbindung wieder da nach 0 s, 1 Fehlversuch|Überwachung beendet)$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }

    // The program itself says once, on standard error, that its log cannot
    // be written, and monitors all the same.
    void unwritableLogOnStandardError()
    {
        QTemporaryDir home;
        const QString state = home.filePath(QStringLiteral("state"));
        QVERIFY(QDir().mkpath(state));
        const ScopedMount mount = ScopedMount::readOnlyBind(state, state);
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        QDir(home.path()).mkpath(QStringLiteral("config/Drahtwacht"));
        QFile config(home.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + home.filePath(QStringLiteral("fehlt/x.txt")).toUtf8() +
                     "\n");
        config.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(
            QStringLiteral(DESKTOP_PROBE),
            {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("20")});
        QVERIFY(program.waitForStarted(5000));
        QTest::qWait(1000);
        program.write("status\nende\n");
        QVERIFY(program.waitForFinished(10000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        const QRegularExpression failures(QStringLiteral("fehler=(\\d+)"));
        QVERIFY2(failures.match(out).captured(1).toInt() >= 10, qPrintable(out));
        QCOMPARE(err.count(QStringLiteral("drahtwacht: das Protokoll ")), 1);
        QVERIFY2(err.contains(
                     QStringLiteral("kann nicht geschrieben werden: Dateisystem schreibgeschützt")),
                 qPrintable(err));
    }

    // The start options, through the program's own entry; the log records
    // the start, the outage and, once the program ends, the end.
    void startOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("monitoring");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("readTest");
        QTest::newRow("none") << QStringList() << "0"
                              << "2000"
                              << "0";
        QTest::newRow("--start") << QStringList{"--start"} << "1"
                                 << "2000"
                                 << "0";
        QTest::newRow("--intervall 750") << QStringList{"--intervall", "750"} << "0"
                                         << "750"
                                         << "0";
        QTest::newRow("--intervall=750") << QStringList{"--intervall=750"} << "0"
                                         << "750"
                                         << "0";
        QTest::newRow("--lesetest") << QStringList{"--lesetest"} << "0"
                                    << "2000"
                                    << "1";
        QTest::newRow("all three")
            << QStringList{"--start", "--intervall", "50", "--lesetest"} << "1"
            << "50"
            << "1";
    }

    void startOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, monitoring);
        QFETCH(QString, interval);
        QFETCH(QString, readTest);
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("fehlt/Prüfdatei.txt"));
        QDir(home.path()).mkpath(QStringLiteral("config/Drahtwacht"));
        QFile config(home.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + path.toUtf8() + "\n");
        config.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DESKTOP_PROBE), arguments);
        QVERIFY(program.waitForStarted(5000));
        const auto said = [&program](const char *word) {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 10000) {
                while (program.canReadLine()) {
                    const QString line = QString::fromUtf8(program.readLine()).trimmed();
                    if (line.startsWith(QLatin1String(word)))
                        return line;
                }
                if (!program.waitForReadyRead(100) && program.state() == QProcess::NotRunning)
                    break;
            }
            return QString();
        };
        QVERIFY(!said("bereit").isEmpty());
        program.write("status\n");
        const QString status = said("status");
        for (const auto &[field, expected] : {std::pair{QStringLiteral("ueberwachung"), monitoring},
                                              std::pair{QStringLiteral("intervall"), interval},
                                              std::pair{QStringLiteral("lesetest"), readTest}})
            QVERIFY2(status.contains(u' ' + field + u'=' + expected + u' ') ||
                         status.endsWith(u' ' + field + u'=' + expected),
                     qPrintable(status));

        const QString log = home.filePath(QStringLiteral("state/Drahtwacht/protokoll.log"));
        if (monitoring == QLatin1String("1") && interval == QLatin1String("50"))
            QTRY_VERIFY(texts(log).size() >= 2);
        program.write("ende\n");
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        if (monitoring == QLatin1String("0")) {
            QVERIFY(!QFile::exists(log));
            return;
        }
        const QString test = readTest == QLatin1String("1") ? QStringLiteral("Lesetest")
                                                            : QStringLiteral("Schreibtest");
        QStringList expected{QStringLiteral("Überwachung gestartet: %1 %2, Intervall %3 ms")
                                 .arg(test, path, interval)};
        if (interval == QLatin1String("50"))
            expected << QStringLiteral("Verbindung unterbrochen: %1 %2: Datei nicht gefunden")
                            .arg(test, path);
        expected << QStringLiteral("Überwachung beendet");
        QCOMPARE(texts(log), expected);
    }
};

QTEST_MAIN(OutageLogTest)
#include "tst_outagelog.moc"
