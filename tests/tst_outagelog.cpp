// The record of outages, written by the real main window with the real file
// helper on real faults (a missing folder, a full tmpfs, a read-only bind
// mount, a FIFO that never answers), and the log file's own troubles: a
// read-only folder, rotation at 1 MiB, two programs appending at once.
// Also the start options, through the program's own entry.
#include "DesktopSession.h"
#include "FailureCause.h"
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "MountFixture.h"
#include "OutageLog.h"
#include "RecordFormat.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "SystemLog.h"
#include "frmHaupt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What the log says of a read test whose file is gone from a folder that
// answers, on this machine's own disk with no share known for it.
QString fileMissing(const QString &path)
{
    // What follows the place: the line begins with the cause's headline, "Testdatei fehlt".
    return QStringLiteral("der Ordner %1 liegt auf der lokalen Platte, die Datei ist nicht "
                          "da. Gehört die Testdatei auf eine Freigabe, die Freigabe verbinden; sonst mit "
                          "„Datei festlegen“ eine Testdatei wählen")
        .arg(QFileInfo(path).path());
}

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

const QRegularExpression outageEnd(
    QStringLiteral("^Überwachung beendet, Verbindung seit ((\\d+ min )?\\d+|unter 1) s unterbrochen, \\d+ Fehlversuch(e)?$"));

QStringList texts(const QString &file)
{
    QStringList result;
    for (const QString &line : linesOf(file))
        result << text(line);
    return result;
}

// A home of the program's own, for starting it from outside: its setting
// names a test file that is missing, and its log lies in the home.
class ProgramHome
{
public:
    ProgramHome()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/Drahtwacht"));
        QFile config(m_dir.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        if (config.open(QIODevice::WriteOnly))
            config.write("[konfig]\nPfad=" + testFile().toUtf8() + "\n");
    }
    QString testFile() const { return m_dir.filePath(QStringLiteral("fehlt/Prüfdatei.txt")); }
    QString config() const { return m_dir.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")); }
    QString log() const { return m_dir.filePath(QStringLiteral("state/Drahtwacht/protokoll.log")); }
    // The folders of defaults for every desk, as an administrator sets them.
    QString defaults() const
    {
        return m_dir.filePath(QStringLiteral("xdg-buero")) + u':' + m_dir.filePath(QStringLiteral("xdg"));
    }
    QProcessEnvironment environment(const QString &platform = QStringLiteral("offscreen")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), defaults());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        return env;
    }

private:
    QTemporaryDir m_dir;
};

// The next line from the program that starts with word, or empty after 10 s.
QString lineFrom(QProcess &program, const char *word)
{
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
}

// Asks until the answer is yes, for at most 30 s: a busy machine may be slow.
bool waitFor(const std::function<bool()> &yes)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        if (yes())
            return true;
        QTest::qWait(50);
    }
    return false;
}

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "type source" of the mount that holds folder, as the mount table lists
// it: the last of the mounts whose place is folder or a folder above it.
QByteArray mountTableName(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QFileInfo(folder).canonicalFilePath());
    QByteArray place, name;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (dash < 5 || dash + 2 >= fields.size())
            continue;
        const QByteArray &point = fields[4];
        if ((point == "/" || path == point || path.startsWith(point + '/')) &&
            point.size() >= place.size()) {
            place = point;
            name = fields[dash + 1] + ' ' + fields[dash + 2];
        }
    }
    return name;
}

// The journal's socket, of the test's own: a tmpfs over /run/systemd in the
// suite's mount namespace holds it, so what the program hands to the journal
// arrives here and the machine's journal never sees it.
class JournalSocket
{
public:
    JournalSocket() = default;
    JournalSocket(const JournalSocket &) = delete;
    JournalSocket &operator=(const JournalSocket &) = delete;
    ~JournalSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Empty once it listens, otherwise why not.
    QString start()
    {
        if (!QFileInfo(QStringLiteral("/run/systemd")).isDir())
            return QStringLiteral(
                "no folder /run/systemd to hold a journal socket of the test's own");
        m_folder.emplace(
            ScopedMount::tmpfs(QStringLiteral("/run/systemd"), QStringLiteral("size=1m,mode=755")));
        if (!m_folder->ok())
            return m_folder->error();
        QDir().mkpath(QStringLiteral("/run/systemd/journal"));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/run/systemd/journal/socket");
        if (m_fd < 0 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return QStringLiteral("no journal socket of the test's own: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }

    // The entries that came since the last call, field by field.
    QList<QHash<QByteArray, QByteArray>> received()
    {
        QList<QHash<QByteArray, QByteArray>> entries;
        QByteArray datagram(256 * 1024, '\0');
        for (ssize_t n; (n = ::recv(m_fd, datagram.data(), datagram.size(), 0)) >= 0;)
            entries << fields(datagram.left(n));
        return entries;
    }

private:
    // The journal's native form: NAME=value and a newline, or, for a value
    // with a newline in it, NAME, a newline, the value's length (64 bits,
    // little-endian), the value and a newline.
    static QHash<QByteArray, QByteArray> fields(const QByteArray &datagram)
    {
        QHash<QByteArray, QByteArray> entry;
        qsizetype at = 0;
        while (at < datagram.size()) {
            const qsizetype end = datagram.indexOf('\n', at);
            if (end < 0)
                break;
            const QByteArray line = datagram.mid(at, end - at);
            if (const qsizetype equals = line.indexOf('='); equals >= 0) {
                entry.insert(line.left(equals), line.mid(equals + 1));
                at = end + 1;
            } else {
                quint64 size = 0;
                std::memcpy(&size, datagram.constData() + end + 1,
                            std::min<qsizetype>(8, datagram.size() - end - 1));
                entry.insert(line, datagram.mid(end + 9, qsizetype(qFromLittleEndian(size))));
                at = end + 9 + qsizetype(size) + 1;
            }
        }
        return entry;
    }

    std::optional<ScopedMount> m_folder;
    int m_fd = -1;
};

// What the notice hears of the outages, in the log's words.
class HeardWatcher final : public OutageWatcher
{
public:
    void outageBegan(const QString &place, const Cause &cause, std::time_t) override
    {
        heard << QStringLiteral("began ") + place + u' ' + cause.keyword();
    }
    void causeChanged(const Cause &cause) override { heard << QStringLiteral("cause ") + cause.keyword(); }
    void outageEnded(const QString &after) override { heard << QStringLiteral("ended ") + after; }
    void outageLeft(const QString &what, const QString &text) override
    {
        heard << QStringLiteral("left ") + what + QStringLiteral(": ") + text;
    }
    QStringList heard;
};

// A log told by a script, as the test cycle tells it, on a clock the script
// moves: "start read|write", "fail [cause keyword]", "pass", "wait N",
// "rest about|box|zero|sleep [ago N]", "woke N", "goon", "mode read|write", "end".
struct ScriptedLog
{
    static constexpr const char *path = "/srv/daten/Prüfdatei.txt";

    ScriptedLog()
        : log(dir.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM),
              [this](const QString &message) { complaints << message; })
    {
        log.setWatcher(&watcher);
    }
    ~ScriptedLog() { log.setWatcher(nullptr); }

    static Cause cause(const QString &keyword)
    {
        Failure failure;
        failure.folderAnswers = keyword == QLatin1String("file-missing");
        return Cause(keyword == QLatin1String("file-missing") ? Cause::Kind::FileMissing
                                                              : Cause::Kind::ServerSilent,
                     QString::fromUtf8(path), failure);
    }

    void run(const QStringList &script)
    {
        const QString file = QString::fromUtf8(path);
        for (const QString &step : script) {
            const QStringList words = step.split(u' ');
            const QString verb = words.first(), what = words.value(1);
            if (verb == QLatin1String("start"))
                log.monitoringStarted(what == QLatin1String("read"), file, 2000);
            else if (verb == QLatin1String("fail"))
                log.testFailed(true, file, cause(what));
            else if (verb == QLatin1String("pass"))
                log.testPassed();
            else if (verb == QLatin1String("wait"))
                clock.seconds += what.toInt();
            else if (verb == QLatin1String("rest")) {
                const RestReason why = what == QLatin1String("about") ? RestReason::About
                                       : what == QLatin1String("box") ? RestReason::IntervalBox
                                       : what == QLatin1String("zero") ? RestReason::IntervalZero
                                                                       : RestReason::Sleep;
                log.rest(why, std::chrono::seconds(words.value(3).toInt()));
            } else if (verb == QLatin1String("woke"))
                log.woke(std::chrono::seconds(what.toInt()));
            else if (verb == QLatin1String("goon"))
                log.goOn();
            else if (verb == QLatin1String("mode"))
                log.modeChanged(what == QLatin1String("read"), file);
            else if (verb == QLatin1String("end"))
                log.monitoringEnded();
            else
                qFatal("unknown step %s", qPrintable(step));
        }
    }

    QStringList logged()
    {
        if (!log.flush(10s))
            qWarning("the log writer did not take every line within 10 s");
        return texts(log.file());
    }

    QTemporaryDir dir;
    SteppingClock clock;
    QStringList complaints;
    HeardWatcher watcher;
    OutageLog log;
};

// The wall time of the stepping clock after seconds, as a rest's line names it.
QString clockTime(int seconds)
{
    SteppingClock clock;
    clock.seconds = seconds;
    std::tm t = clock.now();
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &t);
    return QString::fromLatin1(text);
}

} // namespace

// The program's window, helper and log, with its settings and its log in
// folders of the test's own.
class Desk
{
public:
    // With a settings folder given, the program starts from what an earlier
    // run left there; otherwise path is its setting.
    explicit Desk(const QString &path, bool readTest,
                  std::chrono::milliseconds limit = GuardedFileAccess::timeLimit,
                  const QString &settingsFolder = QString())
        : settings(settingsFolder.isEmpty() ? configDir.path() : settingsFolder),
          files(QStringLiteral(DRAHTWACHT_PROGRAM), limit),
          log(stateDir.filePath(QStringLiteral("Drahtwacht/protokoll.log")), clock,
              QStringLiteral(DRAHTWACHT_PROGRAM), [this](const QString &message) { complaints << message; })
    {
        if (settingsFolder.isEmpty())
            TestPathSetting::write(settings, path);
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock,
                                            Platform{[] {}, [] {}, QString()}, &log);
        window->chkModus->setChecked(readTest);
        window->timZeitgeber.setInterval(3600 * 1000);
    }

    // What the log holds once the writer has every line so far.
    QStringList logged()
    {
        if (!log.flush(10s))
            qWarning("the log writer did not take every line within 10 s");
        return texts(log.file());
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

    bool m_rootPrivate = false;

private Q_SLOTS:
    void initTestCase()
    {
        // The reasons are checked in German.
        QVERIFY2(QByteArray(std::setlocale(LC_MESSAGES, nullptr)).startsWith("de_DE"),
                 "LC_MESSAGES is not de_DE.UTF-8 (run tools/setup.sh)");
        // Mounts of our own, an /etc/fstab of our own among them, stay in a
        // namespace of this suite: the machine never sees them. In a chroot
        // / is no mount point and cannot be made private.
        QVERIFY2(::unshare(CLONE_NEWNS) == 0,
                 qPrintable(QStringLiteral("no mount namespace of our own: ") + QString::fromLocal8Bit(std::strerror(errno))));
        m_rootPrivate = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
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
        QCOMPARE(desk.logged(),
                 (QStringList{
                     QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 3600000 ms")
                         .arg(path),
                     QStringLiteral("Testdatei fehlt: Lesetest %1: %2").arg(path, fileMissing(path)),
                     QStringLiteral("Testdatei wieder da nach 2 min 05 s, 3 Fehlversuche"),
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
        // What the line begins with: a fault of the desk's own is no broken connection.
        QTest::addColumn<QString>("head");
        // {Ordner}: the folder of the test file.
        const QString noFolder = QStringLiteral("Datei nicht gefunden: der Ordner {Ordner} ist nicht da; Pfad und "
                                                "Freigabe prüfen");
        const QString broke = QStringLiteral("Verbindung unterbrochen");
        QTest::newRow("missing folder, write test") << "missing folder" << false << noFolder << broke;
        QTest::newRow("path through a regular file") << "through a file" << true << noFolder << broke;
        QTest::newRow("a folder where the file should be")
            << "folder" << true << "mit „Datei festlegen“ eine Testdatei wählen" << "Keine gewöhnliche Datei";
        QTest::newRow("a folder to write to") << "folder" << false << "Ist ein Verzeichnis" << broke;
        QTest::newRow("full disk (tmpfs)")
            << "full" << false << "Speicherplatz voll in der Freigabe: dort Platz schaffen lassen" << broke;
        QTest::newRow("read-only bind mount")
            << "read-only" << false << "die Freigabe ist schreibgeschützt: der Schreibtest braucht Schreibrecht"
            << broke;
        QTest::newRow("no answer (a FIFO nobody reads)")
            << "hang" << false << "Zeitlimit überschritten, der Server antwortet nicht: Server und Netzwerkverbindung prüfen"
            << broke;
    }

    void reasons()
    {
        QFETCH(QString, fault);
        QFETCH(bool, readTest);
        QFETCH(QString, reason);
        QFETCH(QString, head);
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
        // Long enough that a busy machine never fails a real step by time.
        Desk desk(path, readTest, 2000ms);
        desk.window->cmdStart_Click();
        desk.tick();
        desk.tick();
        QCOMPARE(desk.state.Fehlerzaehler, 2);
        const QString test = readTest ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
        QCOMPARE(desk.logged().mid(1),
                 QStringList{
                     QStringLiteral("%1: %2 %3: %4")
                         .arg(head, test, path, reason.replace(QStringLiteral("{Ordner}"), QFileInfo(path).path()))});
    }

    // The share that the test file belongs to, through mounts and unmounts,
    // restarts and choices. Each row is a script of steps:
    //   mount A|B, unmount   the first share's place (tmpfs named A or B)
    //   mount2, unmount2     a second share (tmpfs named C) in another place
    //   bind                 a local folder bound in the first share's place
    //   cover                a tmpfs (D) over the folder that holds the first
    //                        share's place, with the place made anew in it
    //   choose, choose2      the user picks the test file on the first or second share
    //   restart              the program starts again from its settings
    //   declare, undeclare   /etc/fstab declares the first share's place, or not
    //   pass, fail           a write test and a read test, both passing or both
    //                        failing because the share is not mounted
    //   holds A|local        the settings keep the share as tmpfs A, or as the
    //                        file system that holds the bare folder
    //   watched A            the log (and the system log) said once more that
    //                        tmpfs A is the share watched now
    // At the end, the log of the last run has said no more than its watched steps.
    // written: how /etc/fstab writes the first share's place; below: the
    // folder of the test file in the share (none: the share's place itself),
    // which a bare place does not have.
    void shareOfTheFile_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("below");
        QTest::newRow("not mounted at start, then mounted")
            << "mount A; choose; unmount; restart; fail; mount A; pass"
            << "as is" << QString();
        QTest::newRow("unmounted while running")
            << "mount A; choose; pass; unmount; fail; mount A; pass"
            << "as is" << QString();
        QTest::newRow("remounted from the same source")
            << "mount A; choose; pass; unmount; mount A; pass; restart; pass"
            << "as is" << QString();
        QTest::newRow("remounted from another source")
            << "mount A; choose; pass; unmount; mount B; fail; restart; fail"
            << "as is" << QString();
        QTest::newRow("a local folder bound in its place") << "mount A; choose; unmount; bind; fail"
                                                           << "as is" << QString();
        QTest::newRow("settings without the share")
            << "mount A; restart; pass; unmount; fail; mount A; pass"
            << "as is" << QString();
        QTest::newRow("declared in /etc/fstab, mounted after the start")
            << "declare; restart; fail; mount A; pass; undeclare; unmount; restart; fail; mount A; "
               "pass"
            << "as is" << QString();
        QTest::newRow("a file on another share chosen")
            << "mount A; choose; mount2; choose2; unmount; pass; restart; pass; unmount2; fail"
            << "as is" << QString();
        // The test file in a folder of the share: where the share is gone or
        // not mounted yet, the folder is missing, and that is why.
        QTest::newRow("unmounted while running, the file in a folder of the share")
            << "mount A; choose; pass; unmount; fail; mount A; pass" << "as is" << "prüfung";
        QTest::newRow("declared in /etc/fstab, the file in a folder of the share")
            << "declare; restart; fail; mount A; pass; holds A; unmount; fail" << "as is"
            << "prüfung";
        QTest::newRow("a local folder bound in its place, the file in a folder of the share")
            << "mount A; choose; unmount; bind; fail" << "as is" << "prüfung";
        // However /etc/fstab writes the place, it is the place the share is mounted on.
        const QString declaredLater =
            QStringLiteral("declare; restart; fail; mount A; pass; holds A; unmount; fail");
        for (const char *written :
             {"with a trailing slash", "with a double slash", "through a symlink",
              "below a symlinked folder", "with a blank as \\040"})
            QTest::addRow("declared in /etc/fstab %s", written)
                << declaredLater << QString::fromLatin1(written) << QString();
        // No /etc/fstab knows the place: the local disk is learned first, and
        // the share mounted over it later replaces it.
        QTest::newRow("mounted over the bare folder after the start")
            << "pass; holds local; mount A; pass; watched A; holds A; restart; pass; holds A; "
               "unmount; fail; mount A; pass"
            << "as is" << QString();
        // What is mounted over the share is judged as a share never seen:
        // a declared place that it leaves bare is none.
        QTest::newRow("mounted over the folder above a declared place")
            << "choose; declare; cover; fail; mount A; pass; watched A; holds A"
            << "as is" << QString();
    }

    void shareOfTheFile()
    {
        QFETCH(QString, script);
        QFETCH(QString, written);
        QFETCH(QString, below);
        QTemporaryDir data, settingsFolder;
        const QString firstName = written.endsWith(QLatin1String("\\040"))
                                      ? QStringLiteral("mein server")
                                      : QStringLiteral("server");
        const QString first = data.filePath(firstName),
                      second = data.filePath(QStringLiteral("zweiter"));
        const QString local = data.filePath(QStringLiteral("lokal"));
        for (const QString &folder : {first, second, local})
            QVERIFY(QDir().mkpath(folder));
        // The first share's place as the administrator wrote it.
        QString declaredPlace = first;
        if (written == QLatin1String("with a trailing slash")) {
            declaredPlace = first + u'/';
        } else if (written == QLatin1String("with a double slash")) {
            declaredPlace = data.path() + QStringLiteral("//") + firstName;
        } else if (written == QLatin1String("through a symlink")) {
            declaredPlace = data.filePath(QStringLiteral("verweis"));
            QVERIFY(QFile::link(firstName, declaredPlace));
        } else if (written == QLatin1String("below a symlinked folder")) {
            const QByteArray detour = QFile::encodeName(data.filePath(QStringLiteral("umweg")));
            QVERIFY(::symlink(".", detour.constData()) == 0);
            declaredPlace = data.filePath(QStringLiteral("umweg/")) + firstName;
        }
        const QString name =
            (below.isEmpty() ? QString() : u'/' + below) + QStringLiteral("/Prüfdatei.txt");
        std::optional<ScopedMount> cover, mount, mount2, declared;
        QTemporaryFile fstab;
        QVERIFY(fstab.open());
        fstab.write("# the administrator's\nproc /proc proc defaults 0 0\n//server/daten " +
                    QFile::encodeName(declaredPlace).replace(" ", "\\040") +
                    " cifs noauto,user 0 0\n");
        fstab.flush();
        // The journal of the test's own, where a row asks what the system log got.
        std::optional<JournalSocket> journal;
        std::unique_ptr<SystemLog> systemLog;
        if (script.contains(QLatin1String("watched"))) {
            if (!m_rootPrivate)
                QSKIP("/ cannot be made private here (a chroot?): a journal socket of the test's "
                      "own would reach the machine");
            journal.emplace();
            if (const QString why = journal->start(); !why.isEmpty())
                QSKIP(qPrintable(why));
            systemLog = std::make_unique<SystemLog>(SystemLog::Route::Journal);
        }
        SettingsStore(settingsFolder.path()).write(TestPathSetting::app, TestPathSetting::section,
                                                   TestPathSetting::key, first + name);
        const auto startDesk = [&] {
            auto desk = std::make_unique<Desk>(QString(), false, GuardedFileAccess::timeLimit,
                                               settingsFolder.path());
            desk->log.setSystemLog(systemLog.get());
            desk->window->cmdStart_Click();
            return desk;
        };
        auto desk = startDesk();
        qint64 failures = 0;
        // The shares that the log of this run has said are watched now.
        QStringList watched;
        // The share folder of the file chosen, and where tests of it last
        // passed on a share: what the cause names once it is gone.
        QString chosen = first, seenAt;
        // What the journal got, and how many of its lines say which share is watched.
        QList<QHash<QByteArray, QByteArray>> journalEntries;
        qsizetype watchedInAllRuns = 0;
        const auto isWatched = [](const QHash<QByteArray, QByteArray> &entry) {
            return entry.value("MESSAGE_ID") == "1f7c0cad209043e3aab942c16c082900";
        };
        const auto saidWatched = [&] {
            QStringList said;
            for (const QString &line : desk->logged())
                if (line.startsWith(QStringLiteral("Überwachte Freigabe jetzt: ")))
                    said << line.mid(27);
            return said;
        };
        for (const QString &step : script.split(QStringLiteral("; "))) {
            const QString verb = step.section(u' ', 0, 0);
            if (verb == QLatin1String("mount") || verb == QLatin1String("mount2")) {
                const bool firstShare = verb == QLatin1String("mount");
                auto &m = firstShare ? mount : mount2;
                m.emplace(ScopedMount::tmpfs(firstShare ? first : second, QStringLiteral("size=1m"),
                                             firstShare ? step.section(u' ', 1).toUtf8() : QByteArray("C")));
                if (!m->ok())
                    QSKIP(qPrintable(m->error()));
                QVERIFY(QDir().mkpath(QFileInfo((firstShare ? first : second) + name).path()));
                QFile((firstShare ? first : second) + name).open(QIODevice::WriteOnly);
            } else if (verb == QLatin1String("declare")) {
                if (!m_rootPrivate)
                    QSKIP("/ cannot be made private here (a chroot?): an /etc/fstab of the test's own would reach the machine");
                declared.emplace(ScopedMount::bind(fstab.fileName(), QStringLiteral("/etc/fstab")));
                QVERIFY2(declared->ok(), qPrintable(declared->error()));
            } else if (verb == QLatin1String("undeclare")) {
                declared.reset();
            } else if (verb == QLatin1String("unmount")) {
                mount.reset();
            } else if (verb == QLatin1String("unmount2")) {
                mount2.reset();
            } else if (verb == QLatin1String("cover")) {
                cover.emplace(ScopedMount::tmpfs(data.path(), QStringLiteral("size=1m"), "D"));
                QVERIFY2(cover->ok(), qPrintable(cover->error()));
                QVERIFY(QDir().mkpath(first) && QDir().mkpath(local));
            } else if (verb == QLatin1String("bind")) {
                QFile(local + name).open(QIODevice::WriteOnly);
                mount.emplace(ScopedMount::bind(local, first));
                QVERIFY2(mount->ok(), qPrintable(mount->error()));
            } else if (verb == QLatin1String("choose") || verb == QLatin1String("choose2")) {
                desk->dialogs.fileAnswer = (verb == QLatin1String("choose") ? first : second) + name;
                desk->window->cmdDateifestlegen_Click();
                QTRY_VERIFY(!TestPathSetting::readShare(desk->settings).isEmpty());
                chosen = verb == QLatin1String("choose") ? first : second;
            } else if (verb == QLatin1String("restart")) {
                desk.reset();
                desk = startDesk();
                failures = 0;
                watched.clear();
                // seenAt stays: the new window runs in the process that saw it.
            } else if (verb == QLatin1String("holds")) {
                const QByteArray share = step.section(u' ', 1) == QLatin1String("local")
                                             ? mountTableName(data.path())
                                             : "tmpfs " + step.section(u' ', 1).toUtf8();
                QVERIFY(!share.isEmpty());
                QCOMPARE(TestPathSetting::readShare(desk->settings), share);
            } else if (verb == QLatin1String("watched")) {
                const QString share = QStringLiteral("tmpfs ") + step.section(u' ', 1);
                watched << share;
                QCOMPARE(saidWatched(), watched);
                // The system log got the line too, as an event of its own kind.
                QVERIFY(systemLog->finish(10s));
                ++watchedInAllRuns;
                QVERIFY(waitFor([&] {
                    journalEntries += journal->received();
                    return std::count_if(journalEntries.cbegin(), journalEntries.cend(),
                                         isWatched) >= watchedInAllRuns;
                }));
                QCOMPARE(std::count_if(journalEntries.cbegin(), journalEntries.cend(), isWatched),
                         watchedInAllRuns);
                const auto entry =
                    std::find_if(journalEntries.crbegin(), journalEntries.crend(), isWatched);
                QCOMPARE(QString::fromUtf8(entry->value("MESSAGE")),
                         QStringLiteral("Überwachte Freigabe jetzt: ") + share);
                QCOMPARE(entry->value("PRIORITY"), QByteArray("5"));
                QCOMPARE(entry->value("SYSLOG_IDENTIFIER"), QByteArray("drahtwacht"));
                QCOMPARE(entry->value("DRAHTWACHT_SHARE"), share.toUtf8());
                QCOMPARE(QFile::decodeName(entry->value("DRAHTWACHT_PATH")), first + name);
            } else {
                const bool passes = verb == QLatin1String("pass");
                if (passes && (chosen == first ? mount : mount2))
                    seenAt = chosen;
                // What lies in the bare folder: nothing, or a mark that a write test would replace.
                const QString bareFile = first + name;
                const bool bare = !mount, markedBare = bare && QFile::exists(bareFile);
                if (markedBare) {
                    QFile mark(bareFile);
                    QVERIFY(mark.open(QIODevice::WriteOnly));
                    mark.write("unberührt\n");
                }
                for (bool read : {false, true}) {
                    desk->window->chkModus->setChecked(read);
                    desk->tick();
                    failures += passes ? 0 : 1;
                    QVERIFY2(desk->state.Fehlerzaehler.value_or(0) == failures,
                             qPrintable(QStringLiteral("%1: %2 test, %3 failures")
                                            .arg(step, read ? QStringLiteral("read") : QStringLiteral("write"))
                                            .arg(desk->state.Fehlerzaehler.value_or(0))));
                }
                if (!passes) {
                    const QStringList breaks = desk->logged().filter(QStringLiteral("Verbindung unterbrochen"));
                    QVERIFY(!breaks.isEmpty());
                    // Where /etc/fstab declares the share, the cause names it and its place.
                    const QString gone =
                        declared ? QStringLiteral(": die Freigabe daten von server ist nicht unter %1 "
                                                  "eingehängt: die Freigabe verbinden")
                                       .arg(first)
                        : seenAt.isEmpty()
                            ? QStringLiteral(": die Freigabe ist nicht mehr eingehängt: die Freigabe neu verbinden")
                            : QStringLiteral(": die Freigabe ist nicht mehr unter %1 eingehängt: die Freigabe neu "
                                             "verbinden")
                                  .arg(seenAt);
                    QVERIFY2(breaks.last().endsWith(gone), qPrintable(breaks.last()));
                    // Nothing was written into the bare folder or the local one.
                    if (bare)
                        QVERIFY(markedBare ? readAll(bareFile) == "unberührt\n"
                                           : !QFile::exists(bareFile));
                    QCOMPARE(QFile(local + name).size(), 0);
                }
            }
        }
        QCOMPARE(saidWatched(), watched);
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
        desk.log.flush(10s);
        QCOMPARE(desk.complaints.size(), 1);
        QVERIFY2(desk.complaints.first().contains(QStringLiteral("schreibgeschützt")),
                 qPrintable(desk.complaints.first()));
        QVERIFY(!QFile::exists(desk.log.file()));
    }

    // A signal while the program waits for the writer (a child that ended,
    // say) is neither an answer nor the time limit: the wait goes on, and
    // nothing is said. The writer is stopped meanwhile, so that the wait is
    // real, and signals arrive every 10 ms.
    void flushWaitsThroughSignals()
    {
        QTemporaryDir state;
        const QString file = state.filePath(QStringLiteral("protokoll.log"));
        FixedClock clock;
        QStringList complaints;
        OutageLog log(file, clock, QStringLiteral(DRAHTWACHT_PROGRAM), [&](const QString &m) { complaints << m; });
        log.monitoringStarted(true, QStringLiteral("/mnt/x"), 2000);
        QVERIFY(log.flush(10s));
        struct sigaction interrupting{}, before{};
        interrupting.sa_handler = [](int) {};
        QVERIFY(::sigaction(SIGUSR1, &interrupting, &before) == 0);
        const pid_t writer = log.writerPid();
        QVERIFY(::kill(writer, SIGSTOP) == 0);
        log.testFailed(true, QStringLiteral("/mnt/x"), failureCause(true, QStringLiteral("/mnt/x"), Failure{ENOENT}));
        std::atomic<bool> done = false;
        const pthread_t waiting = ::pthread_self();
        std::thread interrupter([&] {
            for (int i = 0; !done; ++i) {
                ::pthread_kill(waiting, SIGUSR1);
                std::this_thread::sleep_for(10ms);
                if (i == 30)
                    ::kill(writer, SIGCONT);
            }
        });
        const bool all = log.flush(10s);
        done = true;
        interrupter.join();
        ::kill(writer, SIGCONT);
        ::sigaction(SIGUSR1, &before, nullptr);
        QVERIFY(all);
        QCOMPARE(complaints, QStringList());
        QCOMPARE(texts(file).size(), 2);
    }

    // A writer that cannot read for a moment (stopped here, as a busy
    // machine may leave it) fills the channel: the lines after that wait in
    // the program, in order, and are neither lost nor taken for a silent
    // server.
    void fullChannelDelaysLines()
    {
        QTemporaryDir state;
        const QString file = state.filePath(QStringLiteral("protokoll.log"));
        FixedClock clock;
        QStringList complaints;
        OutageLog log(file, clock, QStringLiteral(DRAHTWACHT_PROGRAM),
                      [&](const QString &m) { complaints << m; });
        const QString path = QStringLiteral("/mnt/x");
        log.monitoringStarted(false, path, 1);
        QVERIFY(log.flush(10s));
        const pid_t writer = log.writerPid();
        QVERIFY(::kill(writer, SIGSTOP) == 0);
        constexpr int flaps = 3000;
        for (int i = 0; i < flaps; ++i) {
            log.testFailed(false, path, failureCause(false, path, Failure{ENOENT}));
            log.testPassed();
        }
        // Well within the time limit, however busy the machine.
        QTest::qWait(300);
        QVERIFY(::kill(writer, SIGCONT) == 0);
        QVERIFY(log.flush(30s));
        log.monitoringEnded();
        QVERIFY(log.flush(10s));
        QCOMPARE(complaints, QStringList());
        const QStringList written = texts(file);
        QCOMPARE(written.size(), 2 + 2 * flaps);
        for (int i = 0; i < flaps; ++i) {
            QVERIFY(written[1 + 2 * i].startsWith(QStringLiteral("Verbindung unterbrochen: ")));
            QVERIFY(written[2 + 2 * i].startsWith(QStringLiteral("Verbindung wieder da ")));
        }
        QCOMPARE(written.last(), QStringLiteral("Überwachung beendet"));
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
        OutageLog log(file, clock, QStringLiteral(DRAHTWACHT_PROGRAM));
        log.monitoringStarted(false, QStringLiteral("/mnt/x"), 2000);
        log.monitoringEnded();
        QVERIFY(log.flush(10s));
        QCOMPARE(QFileInfo(file + QStringLiteral(".1")).size(), OutageLog::rotateAt);
        QCOMPARE(texts(file),
                 (QStringList{
                     QStringLiteral("Überwachung gestartet: Schreibtest /mnt/x, Intervall 2000 ms"),
                     QStringLiteral("Überwachung beendet")}));
    }

    // The moment two copies meet at the threshold, made to happen: the test
    // holds the folder's lock while a writer must rotate, and meanwhile does
    // what the other copy would: moves the full file away and starts a new
    // one. The writer must wait for the lock, and must then leave the new
    // file where it is.
    void rotationWaitsForTheOtherCopy()
    {
        QTemporaryDir state;
        const QString file = state.filePath(QStringLiteral("protokoll.log"));
        const QByteArray full(OutageLog::rotateAt, 'a');
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(full);
        }
        const int lock = ::open(QFile::encodeName(state.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        QProcess writer;
        writer.start(QStringLiteral(LOG_WRITER), {file, QStringLiteral("1")});
        QVERIFY(writer.waitForStarted(5000));
        const QString syscall = QStringLiteral("/proc/%1/syscall").arg(writer.processId());
        // Either it waits in flock(), or it went past the lock without it.
        QVERIFY(waitFor([&] {
            return writer.state() == QProcess::NotRunning ||
                   readAll(syscall).startsWith(QByteArray::number(SYS_flock) + ' ');
        }));
        QVERIFY2(writer.state() == QProcess::Running, "the writer rotated without the folder's lock");
        QVERIFY(QFile::rename(file, file + QStringLiteral(".1")));
        {
            QFile fresh(file);
            QVERIFY(fresh.open(QIODevice::WriteOnly));
            fresh.write("2026-12-13 08:00:00 Überwachung gestartet: vom anderen Programm\n");
        }
        ::close(lock);
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitCode(), 0);
        QVERIFY2(readAll(file + QStringLiteral(".1")) == full, "the writer rotated the other copy's new file away");
        const QStringList lines = texts(file);
        QCOMPARE(lines.size(), 1 + 4);
        QCOMPARE(lines.first(), QStringLiteral("Überwachung gestartet: vom anderen Programm"));
    }

    // Two programs append to one log that is just under 1 MiB, so both
    // rotate it at about the same moment: every line stays whole, none is
    // lost, and the log and its older file hold at least 1 MiB between them.
    void twoWritersRotateAtOnce()
    {
        static const QRegularExpression whole(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (Überwachung gestartet: "
                           "Schreibtest /mnt/Server/Prüfdatei\\.txt, "
                           "Intervall 1 ms|Verbindung unterbrochen: Schreibtest "
                           "/mnt/Server/Prüfdatei\\.txt: Datenträger voll|"
                           "Verbindung wieder da nach unter 1 s, 1 Fehlversuch|Überwachung beendet)$"));
        const QByteArray earlier = "2026-12-13 08:00:00 Überwachung beendet\n";
        const int outages = 300;
        // The two meet at the threshold only now and then: several rounds.
        for (int round = 0; round < 10; ++round) {
            QTemporaryDir state;
            const QString file = state.filePath(QStringLiteral("protokoll.log"));
            qsizetype earlierLines = 0;
            {
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                while (f.size() + earlier.size() < OutageLog::rotateAt - 200) {
                    f.write(earlier);
                    ++earlierLines;
                }
            }
            QProcess first, second;
            for (QProcess *writer : {&first, &second})
                writer->start(QStringLiteral(LOG_WRITER), {file, QString::number(outages)});
            for (QProcess *writer : {&first, &second}) {
                QVERIFY(writer->waitForFinished(60000));
                QCOMPARE(writer->exitCode(), 0);
            }
            const qint64 held = QFileInfo(file).size() + QFileInfo(file + QStringLiteral(".1")).size();
            QVERIFY2(held >= OutageLog::rotateAt,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(held)));
            const QStringList lines = linesOf(file + QStringLiteral(".1")) + linesOf(file);
            QCOMPARE(lines.size(), earlierLines + 2 * (2 * outages + 2));
            for (const QString &line : lines)
                QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        }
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

    // An administrator's default, the real program: it watches the
    // default's path, says why it passed over a broken default before it,
    // and keeps no share of its own for the administrator's path, nor
    // writes to the folders of defaults.
    void defaultForEveryDesk()
    {
        ProgramHome home;
        QVERIFY(QFile::remove(home.config()));
        const QString first = home.defaults().section(u':', 0, 0), second = home.defaults().section(u':', 1);
        QVERIFY(QDir().mkpath(first + QStringLiteral("/Drahtwacht")));
        QVERIFY(::mkfifo(QFile::encodeName(first + QStringLiteral("/Drahtwacht/Drahtwacht.conf")).constData(), 0600) == 0);
        // A path rolled out to every desk names a share: it has one here.
        const QString folder = QFileInfo(second).path() + QStringLiteral("/freigabe");
        QVERIFY(QDir().mkpath(folder));
        const ScopedMount share = ScopedMount::tmpfs(folder, QStringLiteral("size=1m"), "buero-freigabe");
        if (!share.ok())
            QSKIP(qPrintable(share.error()));
        const QString testFile = folder + QStringLiteral("/Prüfdatei.txt");
        QFile(testFile).open(QIODevice::WriteOnly);
        QVERIFY(QDir().mkpath(second + QStringLiteral("/Drahtwacht")));
        QFile config(second + QStringLiteral("/Drahtwacht/Drahtwacht.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + testFile.toUtf8() + "\n");
        config.close();
        const QDateTime written = QFileInfo(config.fileName()).lastModified();

        QProcess program;
        program.setProcessEnvironment(home.environment());
        program.start(QStringLiteral(DESKTOP_PROBE), {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(!lineFrom(program, "bereit").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!texts(home.log()).isEmpty(), 10000);
        QCOMPARE(texts(home.log()).first(),
                 QStringLiteral("Überwachung gestartet: Schreibtest %1, Intervall 50 ms").arg(testFile));
        // Tests pass, so the share is learned; the window would keep it now.
        // Twenty of them leave it ample time.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                program.write("status\n");
                const QString status = lineFrom(program, "status");
                const QRegularExpressionMatch counts =
                    QRegularExpression(QStringLiteral(" versuche=(\\d+) fehler=0 ")).match(status);
                return counts.hasMatch() && counts.captured(1).toInt() >= 20;
            }(),
            20000);
        program.write("ende\n");
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("drahtwacht: die Einstellungen %1/Drahtwacht/Drahtwacht.conf können "
                                                "nicht gelesen werden: keine gewöhnliche Datei\n")
                                     .arg(first)),
                 qPrintable(errors));
        QVERIFY2(!QFileInfo::exists(home.config()), "the user's file holds the administrator's share");
        QCOMPARE(QDir(second + QStringLiteral("/Drahtwacht")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Drahtwacht.conf")});
        QCOMPARE(QFileInfo(config.fileName()).lastModified(), written);
    }

    // A path rolled out by an administrator names a share. Under a folder on
    // this machine's own disk, with no share mounted there and none declared
    // in /etc/fstab, that share is not mounted yet: both tests fail so, no
    // word sends anyone to restore the file there, and nothing is written
    // into the bare folder. Once the share is mounted over it, tests pass.
    void defaultPathNamesAShare()
    {
        ProgramHome home;
        QVERIFY(QFile::remove(home.config()));
        const QString defaults = home.defaults().section(u':', 1);
        const QString folder = QFileInfo(defaults).path() + QStringLiteral("/freigabe");
        QVERIFY(QDir().mkpath(folder));
        const QString testFile = folder + QStringLiteral("/Prüfdatei.txt");
        QVERIFY(QDir().mkpath(defaults + QStringLiteral("/Drahtwacht")));
        QFile config(defaults + QStringLiteral("/Drahtwacht/Drahtwacht.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + testFile.toUtf8() + "\n");
        config.close();
        const QString words =
            QStringLiteral(": der Ordner %1 liegt auf der lokalen Platte, die Freigabe ist nicht eingehängt: "
                           "die Freigabe verbinden")
                .arg(folder);
        const auto lastBreak = [&] {
            const QStringList breaks = texts(home.log()).filter(QStringLiteral("Verbindung unterbrochen: "));
            return breaks.isEmpty() ? QString() : breaks.last();
        };
        const auto status = [](QProcess &program) {
            program.write("status\n");
            return lineFrom(program, "status");
        };
        std::optional<ScopedMount> share;
        for (const bool read : {true, false}) {
            QProcess program;
            program.setProcessEnvironment(home.environment());
            QStringList arguments{QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("600000")};
            if (read)
                arguments << QStringLiteral("--lesetest");
            program.start(QStringLiteral(DESKTOP_PROBE), arguments);
            QVERIFY(program.waitForStarted(5000));
            QVERIFY(!lineFrom(program, "bereit").isEmpty());
            program.write("tick\n");
            const QString broke = QStringLiteral("Verbindung unterbrochen: %1 %2")
                                      .arg(read ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest"), testFile) +
                                  words;
            QTRY_COMPARE_WITH_TIMEOUT(lastBreak(), broke, 10000);
            QVERIFY(status(program).contains(QStringLiteral(" fehler=1 ")));
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
            if (!read) {
                share.emplace(ScopedMount::tmpfs(folder, QStringLiteral("size=1m"), "buero-freigabe"));
                if (!share->ok())
                    QSKIP(qPrintable(share->error()));
                QFile(testFile).open(QIODevice::WriteOnly);
                program.write("tick\n");
                QTRY_VERIFY_WITH_TIMEOUT(texts(home.log()).last().startsWith(QStringLiteral("Verbindung wieder da")),
                                         10000);
                QCOMPARE(readAll(testFile).left(12), QByteArray("\"Drahtwacht,"));
                program.write("lesetest\ntick\n");
                QTRY_VERIFY_WITH_TIMEOUT(status(program).contains(QStringLiteral(" versuche=3 fehler=1 ")), 10000);
            }
            program.write("ende\n");
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitCode(), 0);
        }
        share.reset();
        // The bare folder below the share was never written to.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void startOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, monitoring);
        QFETCH(QString, interval);
        QFETCH(QString, readTest);
        ProgramHome home;
        const QString path = home.testFile();
        QProcess program;
        program.setProcessEnvironment(home.environment());
        program.start(QStringLiteral(DESKTOP_PROBE), arguments);
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(!lineFrom(program, "bereit").isEmpty());
        program.write("status\n");
        const QString status = lineFrom(program, "status");
        for (const auto &[field, expected] : {std::pair{QStringLiteral("ueberwachung"), monitoring},
                                              std::pair{QStringLiteral("intervall"), interval},
                                              std::pair{QStringLiteral("lesetest"), readTest}})
            QVERIFY2(status.contains(u' ' + field + u'=' + expected + u' ') ||
                         status.endsWith(u' ' + field + u'=' + expected),
                     qPrintable(status));

        const QString log = home.log();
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
        if (interval == QLatin1String("50")) {
            expected << QStringLiteral("Verbindung unterbrochen: %1 %2: Datei nicht gefunden: der Ordner %3 "
                                       "ist nicht da; Pfad und Freigabe prüfen")
                            .arg(test, path, QFileInfo(path).path());
            // The outage went on to the end, and the end line says so.
            const QStringList got = texts(log);
            QCOMPARE(got.mid(0, 2), expected);
            QCOMPARE(got.size(), 3);
            QVERIFY2(outageEnd.match(got.last()).hasMatch(), qPrintable(got.last()));
            return;
        }
        expected << QStringLiteral("Überwachung beendet");
        QCOMPARE(texts(log), expected);
    }

    // How monitoring ends while a test waits for its answer or while an
    // outage goes on: nothing of the run comes after its end line, and an
    // outage that was still going on is closed by it.
    void endOfMonitoring_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("Stop while a test waits")
            << "waiting" << QStringList{QStringLiteral("Überwachung beendet")};
        QTest::newRow("Stop during an outage")
            << "outage"
            << QStringList{QStringLiteral("Verbindung unterbrochen: Schreibtest %1: Zeitlimit überschritten, der Server antwortet nicht: "
                                          "Server und Netzwerkverbindung prüfen"),
                           QStringLiteral("Überwachung beendet, Verbindung seit 2 min 05 s unterbrochen, 2 Fehlversuche")};
        QTest::newRow("About while stopped")
            << "about" << QStringList{QStringLiteral("Überwachung beendet")};
    }

    void endOfMonitoring()
    {
        QFETCH(QString, when);
        QFETCH(QStringList, after);
        QTemporaryDir data;
        const QString fifo = data.filePath(QStringLiteral("Prüfdatei.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Desk desk(fifo, false, 500ms);
        desk.window->cmdStart_Click();
        if (when == QLatin1String("outage")) {
            desk.tick();
            desk.tick();
            desk.clock.seconds = 125;
        }
        desk.window->timZeitgeber_Timer(); // waits for the FIFO
        QCOMPARE(desk.window->testsRunning(), 1);
        desk.window->cmdStop_Click();
        if (when == QLatin1String("about"))
            desk.window->cmdUeber_Click();
        // The waiting test fails past its limit, after the end.
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 5000);
        QTest::qWait(200);
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), when == QLatin1String("outage") ? 3 : 1);
        for (QString &line : after)
            line = line.arg(fifo);
        const QStringList got = desk.logged();
        QCOMPARE(got.mid(1), after);
    }

    // A logout (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP)
    // end the program as Ende does: exit code 0, and the end line closes the
    // outage that was going on. SIGKILL leaves the program no word at all:
    // its log writer closes the record, as when Qt ends it with _exit.
    void endedBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGKILL") << int(SIGKILL);
    }

    void endedBySignal()
    {
        QFETCH(int, signal);
        ProgramHome home;
        QProcess program;
        program.setProcessEnvironment(home.environment());
        program.start(QStringLiteral(DESKTOP_PROBE), {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(texts(home.log()).size() >= 2, 10000);
        QVERIFY(::kill(static_cast<pid_t>(program.processId()), signal) == 0);
        QVERIFY(program.waitForFinished(10000));
        if (signal != SIGKILL) {
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(texts(home.log()).size(), 3, 10000);
        QVERIFY2(outageEnd.match(texts(home.log()).last()).hasMatch(), qPrintable(texts(home.log()).last()));
    }

    // A logout or Ctrl+C signals the whole process group while a test waits
    // for its answer. The helper is not in that group: no test fails for its
    // death, and the record holds the start and the end, nothing between.
    // Several rounds, as the order of the two events is chance.
    void groupSignalWhileATestWaits_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void groupSignalWhileATestWaits()
    {
        QFETCH(int, signal);
        for (int round = 0; round < 4; ++round) {
            ProgramHome home;
            // A FIFO that nobody writes: the test waits out its whole limit.
            QVERIFY(QDir().mkpath(QFileInfo(home.testFile()).path()));
            QVERIFY(::mkfifo(QFile::encodeName(home.testFile()).constData(), 0600) == 0);
            QProcess program;
            program.setProcessEnvironment(home.environment());
            program.setChildProcessModifier([] { ::setpgid(0, 0); });
            program.start(QStringLiteral(DESKTOP_PROBE),
                          {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
            QVERIFY(program.waitForStarted(5000));
            QVERIFY(!lineFrom(program, "bereit").isEmpty());
            QVERIFY(waitFor([&] {
                program.write("status\n");
                static const QRegularExpression waiting(QStringLiteral(" laufend=[1-9]"));
                return waiting.match(lineFrom(program, "status")).hasMatch();
            }));
            QVERIFY(::kill(-static_cast<pid_t>(program.processId()), signal) == 0);
            QVERIFY(program.waitForFinished(10000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            const QStringList logged = texts(home.log());
            QVERIFY2(logged == (QStringList{QStringLiteral("Überwachung gestartet: Schreibtest %1, Intervall 50 ms")
                                                .arg(home.testFile()),
                                            QStringLiteral("Überwachung beendet")}),
                     qPrintable(QStringLiteral("round %1:\n").arg(round) + logged.join(u'\n')));
        }
    }

    // A logout while a box is open ends the program as Ende does: the box's
    // handler neither saves a path nor starts a run, and nothing is logged.
    void signalWhileABoxIsOpen_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("signal");
        for (const char *button : {"cmdDateifestlegen", "cmdZeitintervall", "cmdUeber"})
            for (const auto &[name, signal] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGINT", SIGINT},
                                               std::pair{"SIGHUP", SIGHUP}})
                QTest::addRow("%s, %s", button, name) << QString::fromLatin1(button) << signal;
    }

    void signalWhileABoxIsOpen()
    {
        QFETCH(QString, button);
        QFETCH(int, signal);
        ProgramHome home;
        const QByteArray settings = readAll(home.config());
        QProcess program;
        program.setProcessEnvironment(home.environment());
        program.start(QStringLiteral(DESKTOP_PROBE), {});
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(!lineFrom(program, "bereit").isEmpty());
        program.write("klick " + button.toUtf8() + '\n');
        QVERIFY(waitFor([&] {
            program.write("status\n");
            return lineFrom(program, "status").contains(QStringLiteral(" box=1 "));
        }));
        QVERIFY(::kill(static_cast<pid_t>(program.processId()), signal) == 0);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(readAll(home.config()), settings);
        QVERIFY2(!QFile::exists(home.log()), qPrintable(texts(home.log()).join(u'\n')));
    }

    // A log that cannot be written (its folder read-only, a FIFO in its
    // place, read or not, something else where a folder or the file belongs,
    // a full disk): monitoring goes on, Ende ends the program at once, the
    // program says so once on standard error, with what stands in the way,
    // and nothing is written into anything but a regular file.
    void logThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only folder") << "read-only" << "Dateisystem schreibgeschützt";
        QTest::newRow("a FIFO nobody reads") << "fifo" << "keine gewöhnliche Datei";
        QTest::newRow("a FIFO that is read") << "read fifo" << "keine gewöhnliche Datei";
        QTest::newRow("a socket in its place") << "socket"
                                               << "keine gewöhnliche Datei";
        QTest::newRow("a file where its folder belongs") << "file as folder"
                                                         << "ein Teil des Pfads ist kein Ordner";
        QTest::newRow("a file where a folder above belongs")
            << "file as state folder"
            << "ein Teil des Pfads ist kein Ordner";
        QTest::newRow("a folder in its place") << "folder"
                                               << "an seiner Stelle steht ein Ordner";
        QTest::newRow("its folder a link to nothing") << "dangling folder"
                                                      << "ein Verweis im Pfad zeigt ins Leere";
        QTest::newRow("itself a link to nothing") << "dangling file"
                                                  << "ein Verweis im Pfad zeigt ins Leere";
        QTest::newRow("itself a link to itself") << "loop"
                                                 << "Zu viele Ebenen aus symbolischen Links";
        QTest::newRow("full disk (tmpfs)") << "full"
                                           << "Datenträger voll";
    }

    void logThatCannotBeWritten()
    {
        QFETCH(QString, place);
        QFETCH(QString, reason);
        ProgramHome home;
        const QString folder = QFileInfo(home.log()).path();
        const QByteArray log = QFile::encodeName(home.log());
        std::optional<ScopedMount> mount;
        int reader = -1;
        const auto link = [](const QString &target, const QString &at) {
            return ::symlink(QFile::encodeName(target).constData(),
                             QFile::encodeName(at).constData()) == 0;
        };
        if (place == QLatin1String("file as folder") ||
            place == QLatin1String("file as state folder")) {
            const QString blocker =
                place == QLatin1String("file as folder") ? folder : QFileInfo(folder).path();
            QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
            QVERIFY(QFile(blocker).open(QIODevice::WriteOnly));
        } else if (place == QLatin1String("dangling folder")) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(link(folder + QStringLiteral("-fehlt/weg"), folder));
        } else {
            QVERIFY(QDir().mkpath(folder));
        }
        if (place == QLatin1String("read-only")) {
            mount.emplace(ScopedMount::readOnlyBind(folder, folder));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
        } else if (place == QLatin1String("full")) {
            mount.emplace(ScopedMount::tmpfs(folder, QStringLiteral("size=16k")));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
            QFile filler(folder + QStringLiteral("/füllung"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
        } else if (place == QLatin1String("fifo") || place == QLatin1String("read fifo")) {
            QVERIFY(::mkfifo(log.constData(), 0600) == 0);
            if (place == QLatin1String("read fifo"))
                reader = ::open(log.constData(), O_RDONLY | O_NONBLOCK);
        } else if (place == QLatin1String("socket")) {
            reader = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(std::size_t(log.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, log.constData(), std::size_t(log.size()));
            QVERIFY(::bind(reader, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        } else if (place == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(home.log()));
        } else if (place == QLatin1String("dangling file")) {
            QVERIFY(link(folder + QStringLiteral("/fehlt/protokoll.log"), home.log()));
        } else if (place == QLatin1String("loop")) {
            QVERIFY(link(home.log(), home.log()));
        }
        struct Close
        {
            int fd;
            ~Close()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } closeReader{reader};
        QProcess program;
        program.setProcessEnvironment(home.environment());
        program.start(QStringLiteral(DESKTOP_PROBE),
                      {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("20")});
        QVERIFY(program.waitForStarted(5000));
        QVERIFY(!lineFrom(program, "bereit").isEmpty());
        // Monitoring goes on: ten failures counted, however busy the machine.
        QVERIFY(waitFor([&] {
            program.write("status\n");
            static const QRegularExpression failures(QStringLiteral(" fehler=(\\d+) "));
            return failures.match(lineFrom(program, "status")).captured(1).toInt() >= 10;
        }));
        QElapsedTimer ending;
        ending.start();
        program.write("ende\n");
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
        // Generous for a busy machine: a log that holds the end waits for ever.
        QVERIFY2(ending.elapsed() < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(ending.elapsed())));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(err.count(QStringLiteral("drahtwacht: das Protokoll ")), 1);
        QVERIFY2(err.contains(QStringLiteral("kann nicht geschrieben werden: ") + reason), qPrintable(err));
        if (place == QLatin1String("read fifo")) {
            char byte = 0;
            QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
        }
        // Nothing written where the log was sent astray.
        QVERIFY(!QFile::exists(folder + QStringLiteral("-fehlt")));
        QVERIFY(!QFile::exists(folder + QStringLiteral("/fehlt")));
    }

    // Start while an outage goes on begins a new run: the outage before it
    // is closed, in words that say why.
    void startDuringAnOutage()
    {
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("Prüfdatei.txt"));
        Desk desk(path, true);
        desk.window->cmdStart_Click();
        desk.tick();
        desk.clock.seconds = 7;
        desk.window->cmdStart_Click();
        desk.tick();
        QFile(path).open(QIODevice::WriteOnly);
        desk.tick();
        desk.window->cmdStop_Click();
        const QString started = QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 3600000 ms").arg(path);
        const QString broke = QStringLiteral("Testdatei fehlt: Lesetest %1: %2").arg(path, fileMissing(path));
        QCOMPARE(desk.logged(),
                 (QStringList{started, broke,
                              QStringLiteral("Überwachung beendet für einen Neustart, Testdatei fehlt seit 7 s, "
                                             "1 Fehlversuch"),
                              started, broke, QStringLiteral("Testdatei wieder da nach unter 1 s, 1 Fehlversuch"),
                              QStringLiteral("Überwachung beendet")}));
    }

    // The interval command speaks of a run only where the timer will tick:
    // Cancel (interval 0) starts none, and leaves the one that ran resting.
    void intervalCommandAndTheLog_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("logged");
        const QString before = QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 3600000 ms");
        QTest::newRow("stopped, Cancel") << false << QString() << QStringList();
        QTest::newRow("stopped, 750")
            << false << "750" << QStringList{QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 750 ms")};
        const QString box = QStringLiteral("Überwachung ruht: Fenster „Testintervall“ offen");
        QTest::newRow("running, Cancel")
            << true << QString()
            << QStringList{before, box, QStringLiteral("Überwachung ruht: Intervall 0, es wird nicht geprüft")};
        QTest::newRow("running, 750")
            << true << "750" << QStringList{before, box, QStringLiteral("Überwachung geht weiter nach unter 1 s Pause")};
    }

    void intervalCommandAndTheLog()
    {
        QFETCH(bool, running);
        QFETCH(QString, answer);
        QFETCH(QStringList, logged);
        QTemporaryDir data;
        const QString path = data.filePath(QStringLiteral("Prüfdatei.txt"));
        QFile(path).open(QIODevice::WriteOnly);
        Desk desk(path, true);
        if (running)
            desk.window->cmdStart_Click();
        desk.dialogs.inputAnswers = {answer};
        desk.window->cmdZeitintervall_Click();
        for (QString &line : logged)
            line = line.arg(path);
        QCOMPARE(desk.logged(), logged);
    }

    // Reset while a test waits for its answer: the answer comes after the
    // counts began anew, so it counts no failure there, but the log has it.
    void resetWhileATestWaits()
    {
        QTemporaryDir data;
        const QString fifo = data.filePath(QStringLiteral("Prüfdatei.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Desk desk(fifo, false, 500ms);
        desk.window->cmdStart_Click();
        desk.window->timZeitgeber_Timer();
        QCOMPARE(desk.window->testsRunning(), 1);
        QTest::mouseClick(desk.window->cmdReset, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 5000);
        QCOMPARE(desk.state.Versuchszaehler, 0);
        QCOMPARE(desk.state.Fehlerzaehler, 0);
        QCOMPARE(desk.window->lblFehlerzahl->text(), QStringLiteral("0"));
        QCOMPARE(desk.window->lblLesezaehler->text(), QStringLiteral("Schreibversuche insgesamt:  0"));
        QCOMPARE(desk.logged().mid(1),
                 QStringList{QStringLiteral("Verbindung unterbrochen: Schreibtest %1: Zeitlimit überschritten, "
                                            "der Server antwortet nicht: Server und Netzwerkverbindung prüfen")
                                 .arg(fifo)});
        // A test started after Reset counts as always.
        desk.window->timZeitgeber_Timer();
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 5000);
        QCOMPARE(desk.state.Versuchszaehler, 1);
        QCOMPARE(desk.state.Fehlerzaehler, 1);
    }

    // The X server goes away under the program (the session ends, the
    // server crashes): Qt ends the program on the spot, and the end line
    // is written all the same.
    void xServerDies()
    {
        desktop::XServer x;
        if (const QString why = x.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        ProgramHome home;
        QProcessEnvironment env = home.environment(QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), x.display());
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DESKTOP_PROBE), {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
        QVERIFY(program.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(texts(home.log()).size() >= 2, 10000);
        QVERIFY(::kill(x.pid(), SIGKILL) == 0);
        QVERIFY(program.waitForFinished(10000));
        const QStringList got = texts(home.log());
        QCOMPARE(got.size(), 3);
        QVERIFY2(outageEnd.match(got.last()).hasMatch(), qPrintable(got.last() + u'\n' + QString::fromLocal8Bit(program.readAllStandardError())));
    }

    // A line break in the path (from a file name, or written into the
    // settings file by hand) cannot forge a line: every event is one line.
    void controlCharactersInThePath()
    {
        QTemporaryDir data;
        const QString folder = data.filePath(QStringLiteral("a\nb\rc\td"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/x\n2026-12-13 08:00:00 Verbindung wieder da nach 0 s\u2028.txt");
        Desk desk(path, true);
        desk.window->cmdStart_Click();
        desk.tick();
        desk.window->cmdStop_Click();
        const QString shown = QString(path)
                                  .replace(u'\\', QStringLiteral("\\\\"))
                                  .replace(u'\n', QStringLiteral("\\n"))
                                  .replace(u'\r', QStringLiteral("\\r"))
                                  .replace(u'\t', QStringLiteral("\\t"))
                                  .replace(QChar(0x2028), QStringLiteral("\\u2028"));
        QCOMPARE(desk.logged(),
                 (QStringList{QStringLiteral("Überwachung gestartet: Lesetest %1, Intervall 3600000 ms").arg(shown),
                              QStringLiteral("Testdatei fehlt: Lesetest %1: %2").arg(shown, fileMissing(shown)),
                              QStringLiteral("Überwachung beendet, Testdatei fehlt seit unter 1 s, 1 Fehlversuch")}));
    }

    // While monitoring rests no test runs, and the log says so: one line when
    // the rest begins (closing an outage under way, with its length and
    // failures up to the rest's start), one when tests go on; outcomes told
    // meanwhile change nothing.
    void rests_data()
    {
        QTest::addColumn<QStringList>("script");
        // {start}: the start line; {silent}: an outage of a silent server.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("heard");
        QTest::newRow("the About box open for a minute")
            << QStringList{"start read", "rest about", "wait 60", "goon", "end"}
            << QStringList{"{start}", "Überwachung ruht: Programminfo offen",
                           "Überwachung geht weiter nach 1 min 00 s Pause", "Überwachung beendet"}
            << QStringList{};
        // Another reason is said (interval 0 after the interval box), in the same pause.
        QTest::newRow("a rest while resting is one pause")
            << QStringList{"start read", "rest box", "wait 3", "rest box", "rest zero", "rest zero", "wait 2",
                           "goon", "goon", "end"}
            << QStringList{"{start}", "Überwachung ruht: Fenster „Testintervall“ offen",
                           "Überwachung ruht: Intervall 0, es wird nicht geprüft",
                           "Überwachung geht weiter nach 5 s Pause", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("interval 0")
            << QStringList{"start read", "rest zero", "wait 600", "end"}
            << QStringList{"{start}", "Überwachung ruht: Intervall 0, es wird nicht geprüft", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("a rest during an outage closes it; outcomes while resting change nothing")
            << QStringList{"start read", "fail", "wait 12", "fail", "fail", "rest about", "fail", "wait 5",
                           "fail file-missing", "pass", "wait 3", "goon", "pass", "end"}
            << QStringList{"{start}", "{silent}",
                           "Überwachung ruht: Programminfo offen, Verbindung seit 12 s unterbrochen, 3 Fehlversuche",
                           "Überwachung geht weiter nach 8 s Pause", "Überwachung beendet"}
            << QStringList{"began Lesetest /srv/daten/Prüfdatei.txt server-silent",
                           "left Überwachung ruht: Verbindung seit 12 s unterbrochen, 3 Fehlversuche"};
        // Found by a clock gap 40 s late: the outage began 100 s before now, its
        // length stops at the sleep's start.
        QTest::newRow("a sleep found afterwards during an outage")
            << QStringList{"start read", "fail", "wait 100", "rest sleep ago 40", "woke 40", "goon", "fail", "end"}
            << QStringList{"{start}", "{silent}",
                           "Überwachung ruht: Ruhezustand des Rechners seit {60}, Verbindung seit 1 min 00 s "
                           "unterbrochen, 1 Fehlversuch",
                           "Rechner aus dem Ruhezustand zurück nach 40 s",
                           "Überwachung geht weiter nach dem Aufwachen, unter 1 s gewartet",
                           "{silent}", "Überwachung beendet, Verbindung seit unter 1 s unterbrochen, 1 Fehlversuch"}
            << QStringList{"began Lesetest /srv/daten/Prüfdatei.txt server-silent",
                           "left Überwachung ruht: Verbindung seit 1 min 00 s unterbrochen, 1 Fehlversuch",
                           "began Lesetest /srv/daten/Prüfdatei.txt server-silent",
                           "left Überwachung beendet: Verbindung seit unter 1 s unterbrochen, 1 Fehlversuch"};
        QTest::newRow("a sleep while the About box is open is said")
            << QStringList{"start read", "rest about", "wait 10", "rest sleep", "wait 300", "woke 0", "goon", "end"}
            << QStringList{"{start}", "Überwachung ruht: Programminfo offen",
                           "Überwachung ruht: Ruhezustand des Rechners", "Rechner aus dem Ruhezustand zurück",
                           "Überwachung geht weiter nach dem Aufwachen, unter 1 s gewartet", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("a wake without a word of the sleep")
            << QStringList{"start read", "wait 5", "woke 2100", "goon", "end"}
            << QStringList{"{start}", "Überwachung ruht: Ruhezustand des Rechners seit {-2095}",
                           "Rechner aus dem Ruhezustand zurück nach 35 min 00 s",
                           "Überwachung geht weiter nach dem Aufwachen, unter 1 s gewartet", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("the test switched")
            << QStringList{"start read", "mode read", "mode write", "mode write", "mode read", "end"}
            << QStringList{"{start}", "Test gewechselt: Schreibtest /srv/daten/Prüfdatei.txt",
                           "Test gewechselt: Lesetest /srv/daten/Prüfdatei.txt", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("a start while resting begins a run that tests")
            << QStringList{"start read", "rest about", "start read", "fail", "end"}
            << QStringList{"{start}", "Überwachung ruht: Programminfo offen",
                           "Überwachung beendet für einen Neustart", "{start}", "{silent}",
                           "Überwachung beendet, Verbindung seit unter 1 s unterbrochen, 1 Fehlversuch"}
            << QStringList{"began Lesetest /srv/daten/Prüfdatei.txt server-silent",
                           "left Überwachung beendet: Verbindung seit unter 1 s unterbrochen, 1 Fehlversuch"};
        QTest::newRow("the end while resting takes the rest with it")
            << QStringList{"start read", "rest about", "end", "goon", "rest sleep", "woke 5", "mode write"}
            << QStringList{"{start}", "Überwachung ruht: Programminfo offen", "Überwachung beendet"}
            << QStringList{};
        QTest::newRow("no rest without monitoring")
            << QStringList{"rest about", "goon", "woke 5", "mode write"} << QStringList{} << QStringList{};
    }

    void rests()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, heard);
        ScriptedLog desk;
        desk.run(script);
        const QString place = QStringLiteral("Lesetest ") + QString::fromUtf8(ScriptedLog::path);
        static const QRegularExpression at(QStringLiteral("\\{(-?\\d+)\\}"));
        for (QString &line : lines) {
            line.replace(QStringLiteral("{start}"), QStringLiteral("Überwachung gestartet: %1, Intervall 2000 ms").arg(place));
            line.replace(QStringLiteral("{silent}"), QStringLiteral("Verbindung unterbrochen: %1: %2")
                                                         .arg(place, ScriptedLog::cause(QStringLiteral("server-silent")).text()));
            if (const QRegularExpressionMatch time = at.match(line); time.hasMatch())
                line.replace(time.capturedStart(), time.capturedLength(), clockTime(time.captured(1).toInt()));
        }
        QCOMPARE(desk.logged(), lines);
        QCOMPARE(desk.watcher.heard, heard);
        QVERIFY(!desk.log.resting());
        QVERIFY(desk.complaints.isEmpty());
    }

    // A fault of the desk's own is no broken connection: its line begins with
    // what happened, and its return says the file is back. An outage that
    // began with the server and goes on for the file returns as it began.
    void headOfAFileFault_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("lines");
        const QString missing = QStringLiteral("Testdatei fehlt: Lesetest /srv/daten/Prüfdatei.txt: der Ordner /srv/daten "
                                               "antwortet, die Datei ist nicht da; die Verbindung ist in Ordnung. Die "
                                               "Datei wiederherstellen oder mit „Datei festlegen“ eine Testdatei wählen");
        QTest::newRow("file missing")
            << QStringList{"fail file-missing", "wait 12", "fail file-missing", "fail", "pass"}
            << QStringList{missing, QStringLiteral("Ursache jetzt: ") +
                                        ScriptedLog::cause(QStringLiteral("server-silent")).text(),
                           QStringLiteral("Testdatei wieder da nach 12 s, 3 Fehlversuche")};
        QTest::newRow("the end during a file fault")
            << QStringList{"fail file-missing", "wait 5"}
            << QStringList{missing, QStringLiteral("Überwachung beendet, Testdatei fehlt seit 5 s, 1 Fehlversuch")};
        QTest::newRow("a rest during a file fault")
            << QStringList{"fail file-missing", "wait 5", "fail file-missing", "rest about", "wait 3", "goon"}
            << QStringList{missing,
                           QStringLiteral("Überwachung ruht: Programminfo offen, Testdatei fehlt seit 5 s, 2 Fehlversuche"),
                           QStringLiteral("Überwachung geht weiter nach 3 s Pause"), QStringLiteral("Überwachung beendet")};
        QTest::newRow("server silent, then the file missing")
            << QStringList{"fail", "wait 7", "fail file-missing", "pass"}
            << QStringList{QStringLiteral("Verbindung unterbrochen: Lesetest /srv/daten/Prüfdatei.txt: ") +
                               ScriptedLog::cause(QStringLiteral("server-silent")).text(),
                           QStringLiteral("Ursache jetzt: ") +
                               ScriptedLog::cause(QStringLiteral("file-missing")).text(),
                           QStringLiteral("Verbindung wieder da nach 7 s, 2 Fehlversuche")};
    }

    void headOfAFileFault()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, lines);
        ScriptedLog desk;
        desk.run(QStringList{"start read"} + script + QStringList{"end"});
        QCOMPARE(desk.logged().mid(1, lines.size()), lines);
    }

    // The program gone without a word while resting: the writer's end line
    // says no outage is under way, as the rest closed it.
    void vanishedWhileResting()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("protokoll.log"));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(LOG_WRITER), {file, QStringLiteral("--ruht"), QStringLiteral(DRAHTWACHT_PROGRAM)});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(texts(file).size(), 4, 10000);
        const QStringList got = texts(file);
        QCOMPARE(got[2], QStringLiteral("Überwachung ruht: Programminfo offen, Verbindung seit unter 1 s "
                                        "unterbrochen, 1 Fehlversuch"));
        QCOMPARE(got[3], QStringLiteral("Überwachung beendet"));
    }

    // The line that closes a missing file's outage without its return (a
    // rest, the end) must not take back what its head said: the connection
    // was in order all along.
    void aFileFaultClosedWithoutItsReturn_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::newRow("a sleep") << QStringList{"rest sleep", "woke 0", "goon"};
        QTest::newRow("the About box") << QStringList{"rest about", "goon"};
        QTest::newRow("the end of monitoring") << QStringList{};
    }

    void aFileFaultClosedWithoutItsReturn()
    {
        QFETCH(QStringList, script);
        ScriptedLog desk;
        desk.run(QStringList{"start read", "fail file-missing", "wait 4", "fail file-missing"} + script +
                 QStringList{"end"});
        const QStringList lines = desk.logged();
        QVERIFY2(lines.size() > 2 && lines.at(1).startsWith(QStringLiteral("Testdatei fehlt: ")),
                 qPrintable(lines.join(u'\n')));
        for (const QString &line : lines.mid(2))
            QVERIFY2(!line.contains(QStringLiteral("Verbindung")), qPrintable(lines.join(u'\n')));
    }

    // The journal gets each rest, wake, resumption and switch with fields of
    // its own, at priority info, under MESSAGE_IDs of their own.
    void restsInTheJournal()
    {
        if (!m_rootPrivate)
            QSKIP("/ cannot be made private here (a chroot?): a journal socket of the test's own would "
                  "reach the machine");
        JournalSocket journal;
        if (const QString why = journal.start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SystemLog system(SystemLog::Route::Journal);
        ScriptedLog desk;
        desk.log.setSystemLog(&system);
        desk.run({"start read", "fail", "wait 12", "fail", "rest about", "wait 20", "rest sleep", "woke 1800",
                  "goon", "mode write", "rest box", "wait 4", "goon", "end"});
        desk.log.setSystemLog(nullptr);
        QVERIFY(system.finish(10s));
        QList<QHash<QByteArray, QByteArray>> got;
        QVERIFY(waitFor([&] {
            got += journal.received();
            return got.size() >= 10;
        }));
        got += journal.received();
        using Kind = EventKind;
        // kind, then field=value pairs that entry must hold; "-FIELD": it must not.
        const std::vector<std::pair<Kind, QByteArrayList>> expected{
            {Kind::Started, {}},
            {Kind::Outage, {}},
            {Kind::Rested,
             {"DRAHTWACHT_REST=about", "DRAHTWACHT_DURATION_S=12", "DRAHTWACHT_FAILURES=2",
              "DRAHTWACHT_MODE=Lesetest",
              "MESSAGE=Überwachung ruht: Programminfo offen, Verbindung seit 12 s unterbrochen, 2 Fehlversuche"}},
            {Kind::Rested,
             {"DRAHTWACHT_REST=sleep", "-DRAHTWACHT_DURATION_S", "-DRAHTWACHT_FAILURES",
              "MESSAGE=Überwachung ruht: Ruhezustand des Rechners"}},
            {Kind::Woke, {"DRAHTWACHT_DURATION_S=1800", "MESSAGE=Rechner aus dem Ruhezustand zurück nach 30 min 00 s"}},
            {Kind::Resumed,
             {"DRAHTWACHT_REST=sleep", "DRAHTWACHT_DURATION_S=0",
              "MESSAGE=Überwachung geht weiter nach dem Aufwachen, unter 1 s gewartet"}},
            {Kind::ModeChanged,
             {"DRAHTWACHT_MODE=Schreibtest", "DRAHTWACHT_PATH=/srv/daten/Prüfdatei.txt", "-DRAHTWACHT_REST",
              "MESSAGE=Test gewechselt: Schreibtest /srv/daten/Prüfdatei.txt"}},
            {Kind::Rested, {"DRAHTWACHT_REST=interval-box", "DRAHTWACHT_MODE=Schreibtest", "-DRAHTWACHT_FAILURES"}},
            {Kind::Resumed, {"DRAHTWACHT_REST=interval-box", "DRAHTWACHT_DURATION_S=4"}},
            {Kind::Ended, {"-DRAHTWACHT_REST", "MESSAGE=Überwachung beendet"}},
        };
        QCOMPARE(got.size(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto &entry = got[qsizetype(i)];
            const QByteArray where = "entry " + QByteArray::number(qulonglong(i)) + ": " + entry.value("MESSAGE");
            QVERIFY2(entry.value("MESSAGE_ID") == JournalFormat::messageId(expected[i].first), where.constData());
            if (expected[i].first != Kind::Outage)
                QVERIFY2(entry.value("PRIORITY") == "6", where.constData());
            for (const QByteArray &field : expected[i].second) {
                if (field.startsWith('-')) {
                    QVERIFY2(!entry.contains(field.mid(1)), (where + " has " + field.mid(1)).constData());
                    continue;
                }
                const qsizetype equals = field.indexOf('=');
                QVERIFY2(entry.value(field.left(equals)) == field.mid(equals + 1),
                         (where + " lacks " + field).constData());
            }
        }
        QVERIFY(desk.complaints.isEmpty());
    }

    // While monitoring runs and does not rest, the journal hears every period
    // that it does, with the tests and failures told since its word before;
    // never the outage log.
    void stillWatching()
    {
        if (!m_rootPrivate)
            QSKIP("/ cannot be made private here (a chroot?): a journal socket of the test's own would "
                  "reach the machine");
        JournalSocket journal;
        if (const QString why = journal.start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SystemLog system(SystemLog::Route::Journal);
        ScriptedLog desk;
        desk.log.setSystemLog(&system);
        desk.log.setWatchingPeriod(200ms);
        QList<QHash<QByteArray, QByteArray>> got;
        const auto isWatching = [](const QHash<QByteArray, QByteArray> &entry) {
            return entry.value("MESSAGE_ID") == JournalFormat::messageId(EventKind::Watching);
        };
        const auto watching = [&] {
            QList<QHash<QByteArray, QByteArray>> only;
            for (const auto &entry : got)
                if (isWatching(entry))
                    only << entry;
            return only;
        };
        // Outcomes told for a while, as a test cycle of 20 ms tells them; what
        // the journal got meanwhile is taken into into (its socket holds only a few).
        qint64 tests = 0, failures = 0;
        const auto tell = [&](std::chrono::milliseconds span, bool counted,
                              QList<QHash<QByteArray, QByteArray>> &into) {
            QElapsedTimer running;
            running.start();
            for (int n = 0; running.elapsed() < span.count(); ++n) {
                if (n % 4 == 0)
                    desk.run({"fail"});
                else
                    desk.run({"pass"});
                if (counted) {
                    ++tests;
                    failures += n % 4 == 0 ? 1 : 0;
                }
                QTest::qWait(20);
                into += journal.received();
            }
        };
        desk.run({"start read"});
        QElapsedTimer watched;
        watched.start();
        tell(1500ms, true, got);
        qint64 watchedMs = watched.elapsed();
        // Resting: no word that monitoring runs, and outcomes do not count.
        QVERIFY(system.finish(10s));
        got += journal.received();
        desk.run({"rest about"});
        QList<QHash<QByteArray, QByteArray>> whileResting;
        tell(1000ms, false, whileResting);
        QVERIFY(system.finish(10s));
        whileResting += journal.received();
        QCOMPARE(whileResting.size(), 1);
        QCOMPARE(whileResting.first().value("MESSAGE_ID"), QByteArray(JournalFormat::messageId(EventKind::Rested)));
        got += whileResting;
        desk.run({"goon"});
        watched.restart();
        // Down at the last words: the outage is under way.
        tell(1000ms, true, got);
        desk.run({"fail"});
        ++tests;
        ++failures;
        // The last outcomes are told with the next word.
        const auto summed = [&](const char *field) {
            qint64 total = 0;
            for (const auto &entry : watching())
                total += entry.value(field).toLongLong();
            return total;
        };
        QVERIFY2(waitFor([&] {
                     got += journal.received();
                     return summed("DRAHTWACHT_TESTS") >= tests;
                 }),
                 qPrintable(QStringLiteral("%1 of %2 tests told").arg(summed("DRAHTWACHT_TESTS")).arg(tests)));
        watchedMs += watched.elapsed();
        desk.run({"end"});
        desk.log.setSystemLog(nullptr);
        QVERIFY(system.finish(10s));
        got += journal.received();
        QCOMPARE(summed("DRAHTWACHT_TESTS"), tests);
        QCOMPARE(summed("DRAHTWACHT_FAILURES"), failures);
        // One word per period watched, give or take a busy machine's delays.
        const qsizetype words = watching().size();
        QVERIFY2(words >= 4 && words <= watchedMs / 200 + 2,
                 qPrintable(QStringLiteral("%1 words in %2 ms watched").arg(words).arg(watchedMs)));
        static const QRegularExpression said(
            QStringLiteral("^Überwachung läuft: \\d+ Tests?, \\d+ Fehlversuche? in (unter 1 s|\\d+ s)"
                           "(, Verbindung unterbrochen)?$"));
        for (const auto &entry : watching()) {
            const QString message = QString::fromUtf8(entry.value("MESSAGE"));
            QVERIFY2(said.match(message).hasMatch(), qPrintable(message));
            QCOMPARE(entry.value("PRIORITY"), QByteArray("6"));
            QCOMPARE(entry.value("DRAHTWACHT_DOWN") == "1", message.endsWith(QStringLiteral(", Verbindung unterbrochen")));
            QVERIFY2(message.contains(QStringLiteral(": %1 Test").arg(QString::fromUtf8(entry.value("DRAHTWACHT_TESTS")))),
                     qPrintable(message));
        }
        QCOMPARE(watching().last().value("DRAHTWACHT_DOWN"), QByteArray("1"));
        for (const QString &line : desk.logged())
            QVERIFY2(!line.startsWith(QStringLiteral("Überwachung läuft")), qPrintable(line));
    }
};

QTEST_MAIN(OutageLogTest)
#include "tst_outagelog.moc"
