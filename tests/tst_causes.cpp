// The cause of a failed test, as a person reads it: made from what the real
// file steps saw on real file systems (a deleted file, a read-only bind
// mount, a full tmpfs), and the server and share named from the mount
// table's sources as each kind of share writes them.
#include "Cause.h"
#include "CauseWitnesses.h"
#include "DesktopNotice.h"
#include "FailureCause.h"
#include "FileAccess.h"
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "LoggedOutcomes.h"
#include "Module1.h"
#include "MountFixture.h"
#include "OutageLog.h"
#include "RecordingDisplay.h"
#include "TestCycle.h"
#include "Mounts.h"
#include "ServerCheck.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Tests that pass or fail as told, on a share of a known server.
class ScriptedFiles final : public FileAccess
{
public:
    // Set by the test before each step. The answers come inside the start calls themselves, so no
    // event loop is needed between a test and its result.
    bool pass = true;
    // The second part is the share as the mount table names it. The server fs01 in the expected
    // messages comes from here.
    Failure failure{StepError::timeLimit, "cifs //fs01/daten"};
    void startLookup(const QString &, LookupDone done) override
    {
        // An empty name is how a lookup says that it failed; the reason travels in the second
        // argument, which is a blank Failure when the test passes.
        done(pass ? QStringLiteral("x.txt") : QString(), pass ? Failure{} : failure);
    }
    void startWrite(const QString &, const Clock &, WriteDone done) override
    {
        WriteOutcome outcome;
        outcome.ok = pass;
        if (!pass)
            outcome.failure = failure;
        done(outcome);
    }
    void startIdentify(const QString &, IdentifyDone done) override { done("cifs //fs01/daten"); }
};

// A check whose answer the test hands over when it likes.
class HeldCheck final : public ServerCheck
{
public:
    // Empty while no check is under way. It keeps the callback of the running check until the test
    // calls answer().
    Done held;
    int started = 0;
    bool start(const QByteArray &, const QString &, Done done) override
    {
        // One check at a time: a start while another is unanswered is refused, and its callback is
        // dropped. Several failed tests in a row therefore share the first one's check.
        if (held)
            return false;
        held = std::move(done);
        ++started;
        return true;
    }
    bool note(const QByteArray &, const QString &) override { return false; }
    // The callback is moved out and held emptied before it runs, so a callback that starts the
    // next check finds the place free. There must be a held check; the step loop verifies that
    // before it calls this.
    void answer(Reach reach) { std::exchange(held, nullptr)(reach); }
};

} // namespace

class CausesTest : public QObject
{
    Q_OBJECT

    FixedClock m_clock;
    // One set for the whole run: started in initTestCase, then asked by each row of
    // causeOfARealFailure whether the notice and the system log showed the cause.
    desktop::CauseWitnesses m_witnesses;

private Q_SLOTS:
    void initTestCase()
    {
        // Before the rows mount their shares.
        DESKTOP_START(m_witnesses);
    }

    // The server and the share a person reads, and the port a check of the
    // server connects to: none where the mount table cannot tell it.
    void serverAndShareFromTheMountTable_data()
    {
        // Type and source of the mount, joined by a blank. The path matters where that pair names
        // no server, as with the desktop's own mounts further down.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("share");
        QTest::addColumn<int>("port");
        const QString none;
        // An sshfs share's port is its process's, which none of these has.
        QTest::newRow("sshfs") << QByteArray("fuse.sshfs anna@srv.buero.lan:/daten/team") << none
                               << "srv.buero.lan" << "/daten/team" << 0;
        // Nothing follows the colon, so the server is known while the share stays empty.
        QTest::newRow("sshfs, home folder") << QByteArray("fuse.sshfs srv:") << none << "srv" << "" << 0;
        // The brackets keep the colons of the address apart from the one before the folder. The
        // user name and the brackets themselves are not part of the server.
        QTest::newRow("sshfs, IPv6") << QByteArray("fuse.sshfs anna@[fd00::5]:/srv") << none << "fd00::5"
                                     << "/srv" << 0;
        QTest::newRow("CIFS") << QByteArray("cifs //fs01/Abteilung") << none << "fs01" << "Abteilung" << 445;
        // The mount table writes a blank as a backslash and its octal code, 040; the share a
        // person reads has the blank back. The doubled backslash is C++ spelling for one.
        QTest::newRow("CIFS, blank") << QByteArray("cifs //fs01/Team\\040Ablage") << none << "fs01"
                                     << "Team Ablage" << 445;
        QTest::newRow("NFS") << QByteArray("nfs4 fs02.buero.lan:/export/home") << none << "fs02.buero.lan"
                             << "/export/home" << 2049;
        QTest::newRow("NFS, IPv6") << QByteArray("nfs [fd00::7]:/export") << none << "fd00::7" << "/export"
                                   << 2049;
        // A port in the address wins over the scheme's own; without one, as in the next row, https
        // means 443.
        QTest::newRow("WebDAV") << QByteArray("fuse https://anna@cloud.example.org:8443/remote.php/dav")
                                << none << "cloud.example.org" << "/remote.php/dav" << 8443;
        QTest::newRow("WebDAV, standard port") << QByteArray("fuse https://cloud.example.org/dav") << none
                                               << "cloud.example.org" << "/dav" << 443;
        // All of the desktop's shares sit under one mount whose source says nothing about them, so
        // server and share are read from the folder name below gvfs: server=fs01,share=abteilung.
        QTest::newRow("desktop's SMB")
            << QByteArray("fuse.gvfsd-fuse gvfsd-fuse")
            << "/run/user/1000/gvfs/smb-share:server=fs01,share=abteilung/Ordner/x.txt" << "fs01"
            << "abteilung" << 445;
        QTest::newRow("desktop's SFTP, port given")
            << QByteArray("fuse.gvfsd-fuse gvfsd-fuse") << "/run/user/1000/gvfs/sftp:host=srv,port=2222,user=anna/x.txt"
            << "srv" << "" << 2222;
        // The dav folder name carries no port; ssl=true is what leads to 443.
        QTest::newRow("desktop's WebDAV over TLS")
            << QByteArray("fuse.gvfsd-fuse gvfsd-fuse") << "/run/user/1000/gvfs/dav:host=srv,ssl=true/x.txt"
            << "srv" << "" << 443;
        // A file system without a server gives empty names and port 0, and so does a mount that is
        // not known at all.
        QTest::newRow("local disk") << QByteArray("ext4 /dev/sda2") << none << "" << "" << 0;
        QTest::newRow("tmpfs") << QByteArray("tmpfs tmpfs") << none << "" << "" << 0;
        QTest::newRow("not known") << QByteArray() << none << "" << "" << 0;
    }

    void serverAndShareFromTheMountTable()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, path);
        QFETCH(QString, server);
        QFETCH(QString, share);
        QFETCH(int, port);
        const ShareOrigin origin = shareOrigin(name, path);
        QCOMPARE(origin.server, server);
        QCOMPARE(origin.share, share);
        // Widened to int so that both sides of the comparison have one type.
        QCOMPARE(int(serviceAddress(name, path).port), port);
    }

    // The desktop's SFTP, without a port of its own, connects as the SSH
    // client's configuration says: as `ssh -G` prints it.
    void desktopSftpTakesTheSshConfiguration()
    {
        // A missing client counts as a failure, not as a skipped test, since the expected port can
        // come from nowhere else.
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QFAIL("the SSH client (ssh) is missing");
        QProcess ssh;
        ssh.start(QStringLiteral("ssh"), {QStringLiteral("-G"), QStringLiteral("srv")});
        QVERIFY(ssh.waitForFinished(10000));
        const QByteArray printed = ssh.readAllStandardOutput();
        // The newline in front makes sure that the keyword begins a line and is not the tail of a
        // longer one. Both characters and offsets count from it: with "\nport 22\n" at 0, the
        // number starts at 6, the next newline is at 8, and 8 - 0 - 6 leaves the two digits.
        const qsizetype at = printed.indexOf("\nport ");
        QVERIFY2(at >= 0, printed.constData());
        const int configured = printed.mid(at + 6, printed.indexOf('\n', at + 1) - at - 6).toInt();
        QVERIFY(configured > 0);
        // This folder name has no port= in it, unlike the row with 2222 above, so the SSH
        // configuration decides.
        const ServiceAddress address = serviceAddress("fuse.gvfsd-fuse gvfsd-fuse",
                                                      QStringLiteral("/run/user/0/gvfs/sftp:host=srv,user=anna/x.txt"));
        QCOMPARE(int(address.port), configured);
    }

    // An sshfs share's server is checked where its SSH client connects, as
    // the sshfs process's command line and the SSH configuration say; where
    // that is not known, nothing is checked, since a wrong port would make a
    // server that is up look as if it refused. The command lines stand in a
    // process table of the test's own.
    void sshfsServiceFromItsCommandLine_data()
    {
        // The arguments between the program's name and the share's source, one list entry each, as
        // they would stand on the command line.
        QTest::addColumn<QStringList>("options");
        // Written to a configuration file that {config} names.
        QTest::addColumn<QString>("config");
        // Whether the process folder keeps the test's own user as its owner.
        QTest::addColumn<bool>("ownProcess");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        const QString none;
        QTest::newRow("sshfs's own port flag")
            << QStringList{"-p", "2222"} << none << true << "fs03" << 2222;
        // The port has to be found inside a comma-separated list, not just as an argument of its
        // own.
        QTest::newRow("sshfs's own port option, among others")
            << QStringList{"-o", "reconnect,port=2222,idmap=user"} << none << true << "fs03"
            << 2222;
        QTest::newRow("SSH's Port keyword")
            << QStringList{"-o", "Port=2222"} << none << true << "fs03" << 2222;
        // SSH keywords are not case-sensitive, and the value may follow -o without a blank.
        QTest::newRow("SSH's Port keyword, joined")
            << QStringList{"-oPORT=2222"} << none << true << "fs03" << 2222;
        QTest::newRow("a configuration file of its own")
            << QStringList{"-F", "{config}"} << "Host fs03\n  HostName 10.1.2.3\n  Port 2200\n"
            << true << "10.1.2.3" << 2200;
        QTest::newRow("HostName given") << QStringList{"-o", "HostName=10.1.2.4,Port=2201"} << none
                                        << true << "10.1.2.4" << 2201;
        // The port is given, but the way to it leads over another machine. A direct connection
        // from here would prove nothing, so host and port stay empty.
        QTest::newRow("through a jump host")
            << QStringList{"-p", "2222", "-o", "ProxyJump=gw.buero.lan"} << none << true << "" << 0;
        QTest::newRow("through a jump host in the configuration")
            << QStringList{"-F", "{config}"} << "Host fs03\n  ProxyJump gw.buero.lan\n"
            << true << "" << 0;
        QTest::newRow("through a proxy command")
            << QStringList{"-o", "ProxyCommand=nc -X 5 -x socks:1080 %h %p"} << none << true << ""
            << 0;
        // With a command of its own, the 2222 inside it is not taken over: no host and no port.
        QTest::newRow("a command of its own")
            << QStringList{"-o", "ssh_command=ssh -p 2222"} << none << true << "" << 0;
        // directport speaks to the server without SSH, so the SSH configuration has no say in
        // where it connects.
        QTest::newRow("a port without SSH")
            << QStringList{"-o", "directport=2222"} << none << true << "" << 0;
        // Its configuration could have the check run anything.
        QTest::newRow("another user's process")
            << QStringList{"-p", "2222"} << none << false << "" << 0;
    }

    void sshfsServiceFromItsCommandLine()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, config);
        QFETCH(bool, ownProcess);
        QFETCH(QString, host);
        QFETCH(int, port);
        if (QStandardPaths::findExecutable(QStringLiteral("ssh")).isEmpty())
            QFAIL("the SSH client (ssh) is missing");
        QTemporaryDir proc;
        QVERIFY(proc.isValid());
        const QString configFile = proc.filePath(QStringLiteral("ssh_config"));
        if (!config.isEmpty()) {
            // The file is closed, and so written out, at the end of this block, before anything
            // reads the configuration.
            QFile file(configFile);
            QVERIFY(file.open(QIODevice::WriteOnly) &&
                    file.write(config.toUtf8()) == config.toUtf8().size());
        }
        const QByteArray source = "anna@fs03:/daten";
        // Another sshfs, of another share, before it.
        const QList<QByteArray> lines[] = {
            {"sshfs", "-p", "2999", "anna@fs09:/daten", "/mnt/b"},
            {"/usr/bin/sshfs"},
        };
        // The command under test: program, the row's options, source, mount point. The neighbour
        // in lines[0] has port 2999 and comes first, so a search that took the first sshfs it met
        // would give the wrong port.
        QList<QByteArray> ours = lines[1];
        for (const QString &option : options)
            ours << QString(option).replace(QStringLiteral("{config}"), configFile).toUtf8();
        ours << source << "/mnt/a";
        int pid = 100;
        for (const QList<QByteArray> &line : {lines[0], ours}) {
            // The neighbour gets folder 101 and ours 102. pid still holds 102 after the loop,
            // which is what the change of owner below relies on.
            const QString folder = proc.filePath(QString::number(++pid));
            QVERIFY(QDir().mkpath(folder));
            QFile cmdline(folder + QStringLiteral("/cmdline"));
            QVERIFY(cmdline.open(QIODevice::WriteOnly));
            // Arguments end with a zero byte each, the last one too, as in Linux's /proc.
            QVERIFY(cmdline.write(line.join('\0') + '\0') > 0);
        }
        // Any user other than the one running the test will do, hence the id plus one. Giving a
        // folder away takes the privileges of root; without them this row fails here.
        if (!ownProcess)
            QCOMPARE(::chown(QFile::encodeName(proc.filePath(QString::number(pid))).constData(),
                             ::geteuid() + 1, 0),
                     0);
        bool running = false;
        const ServiceAddress found =
            sshfsService(source, QStringLiteral("fs03"), proc.path(), &running);
        // In the rows with a jump host or a proxy, running is true while the host is empty: the
        // process was found, but its server cannot be checked directly. For another user's process
        // both say no.
        QCOMPARE(running, ownProcess);
        QCOMPARE(found.host, host);
        QCOMPARE(int(found.port), port);
    }

    // The check of the server answers after the alarm; what it finds is said
    // only while the outage it was made for goes on, and once: a check that
    // cannot tell (a neighbour on the network that may or may not answer
    // within the limit) does not undo what one before it found.
    void checkAnswersAfterTheAlarm_data()
    {
        // "fail", "pass": a test; "unreachable", "unknown", "accepts", "dead": the check's answer.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("said");
        const QString broke = QStringLiteral("Verbindung unterbrochen: Lesetest /x.txt: ");
        const QString silent = QStringLiteral("Zeitlimit überschritten, der Server fs01 antwortet nicht: Server und "
                                              "Netzwerkverbindung prüfen");
        const QString unreachable =
            QStringLiteral("Ursache jetzt: der Server fs01 ist im Netzwerk nicht "
                           "erreichbar: Netzwerkkabel, WLAN oder VPN prüfen");
        QTest::newRow("still down")
            << QStringList{"fail", "unreachable"} << QStringList{broke + silent, unreachable};
        // Told after the return, it would be false; and the next outage
        // begins with what it shows itself.
        QTest::newRow("back before the answer")
            << QStringList{"fail", "pass", "unreachable", "fail"}
            << QStringList{broke + silent,
                           QStringLiteral("Verbindung wieder da nach unter 1 s, 1 Fehlversuch"),
                           broke + silent};
        QTest::newRow("a check that cannot tell after one that could")
            << QStringList{"fail", "unreachable", "fail", "unknown", "fail", "unreachable", "fail"}
            << QStringList{broke + silent, unreachable};
        QTest::newRow("a check that finds the server after one that did not")
            << QStringList{"fail", "unreachable", "fail", "accepts", "fail"}
            << QStringList{
                   broke + silent, unreachable,
                   QStringLiteral(
                       "Ursache jetzt: Zeitlimit überschritten, der Server fs01 antwortet nicht, "
                       "ist im Netzwerk aber erreichbar: den Server prüfen lassen")};
        // The desk's own connection dead while the server takes a new one:
        // the share is to be renewed, and a later look that finds it alive
        // again (sshfs reconnected) goes back to the server's words.
        QTest::newRow("own connection dead, then the server silent")
            << QStringList{"fail", "dead", "fail", "accepts", "fail"}
            << QStringList{broke + silent,
                           QStringLiteral("Ursache jetzt: die Verbindung dieses Rechners zur Freigabe daten von fs01 "
                                          "ist abgerissen, der Server fs01 nimmt eine neue Verbindung aber an: die "
                                          "Freigabe neu verbinden"),
                           QStringLiteral("Ursache jetzt: Zeitlimit überschritten, der Server fs01 antwortet nicht, "
                                          "ist im Netzwerk aber erreichbar: den Server prüfen lassen")};
    }

    void checkAnswersAfterTheAlarm()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, said);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Module1 state;
        state.Testpfad = QStringLiteral("/x.txt");
        RecordingDisplay display;
        display.mode = 1;
        ScriptedFiles files;
        HeldCheck checks;
        OutageLog log(dir.filePath(QStringLiteral("protokoll.log")), m_clock, QStringLiteral(DRAHTWACHT_PROGRAM));
        LoggedOutcomes outcomes(&log);
        TestCycle cycle(state, display, files, m_clock, &outcomes, &checks);
        log.monitoringStarted(true, state.Testpfad, 2000);

        const QHash<QString, Reach> answers{{QStringLiteral("unreachable"), Reach::Unreachable},
                                            {QStringLiteral("unknown"), Reach::Unknown},
                                            {QStringLiteral("accepts"), Reach::Accepts},
                                            {QStringLiteral("dead"), Reach::OwnConnectionDead}};
        int failed = 0;
        for (const QString &step : steps) {
            if (answers.contains(step)) {
                QVERIFY2(checks.held, qPrintable(step));
                checks.answer(answers.value(step));
                continue;
            }
            files.pass = step == QLatin1String("pass");
            cycle.Verbindungstest();
            if (!files.pass) {
                // The alarm went off with the check still under way.
                QCOMPARE(display.calls.count(QStringLiteral("beep")), ++failed);
                QVERIFY(checks.held);
            }
        }
        QVERIFY(log.flush(std::chrono::seconds(10)));
        QFile file(log.file());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (QString &line : lines)
            line = line.mid(20);
        QCOMPARE(lines.mid(1), said);
    }

    // Each row makes its failure for real, under the helper process the
    // program runs, and checks the keyword and the words a person reads.
    void causeOfARealFailure_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("words");
        QTest::newRow("no file chosen, read") << "no file" << true << "no-file" << "Keine Testdatei festgelegt"
                                              << "keine Testdatei festgelegt: mit „Datei festlegen“ eine Testdatei wählen";
        QTest::newRow("no file chosen, write") << "no file" << false << "no-file" << "Keine Testdatei festgelegt"
                                               << "keine Testdatei festgelegt";
        QTest::newRow("file deleted, folder there") << "deleted" << true << "file-missing" << "Testdatei fehlt"
                                                    << "die Verbindung ist in Ordnung";
        // Where no share is known and the folder is on this machine's own
        // disk, it may be a share's bare mount point: no word sends anyone
        // to put the file there.
        QTest::newRow("file deleted, folder on the local disk")
            << "deleted locally" << true << "file-missing" << "Testdatei fehlt"
            << "liegt auf der lokalen Platte, die Datei ist nicht da. Gehört die Testdatei auf eine "
               "Freigabe, die Freigabe verbinden; sonst mit „Datei festlegen“ eine Testdatei wählen";
        QTest::newRow("folder gone") << "folder gone" << true << "not-found" << "Ordner nicht gefunden"
                                     << "/weg ist nicht da";
        QTest::newRow("folder gone, write") << "folder gone" << false << "not-found" << "Ordner nicht gefunden"
                                            << "/weg ist nicht da";
        QTest::newRow("read-only mount") << "read-only" << false << "read-only" << "Freigabe schreibgeschützt"
                                         << "schreibgeschützt: der Schreibtest braucht Schreibrecht";
        QTest::newRow("full, file already there") << "full" << false << "full" << "Speicherplatz voll"
                                                  << "Speicherplatz voll";
        QTest::newRow("a FIFO") << "fifo" << true << "not-a-file" << "Keine gewöhnliche Datei"
                                << "keine gewöhnliche Datei";
        for (const bool read : {true, false})
            QTest::newRow(read ? "login expired, read" : "login expired, write")
                << "expired" << read << "login-expired" << "Anmeldung abgelaufen"
                << "Anmeldung an kerberos-srv abgelaufen: neu anmelden (bei Kerberos mit kinit) und die Freigabe "
                   "neu verbinden";
    }

    void causeOfARealFailure()
    {
        QFETCH(QString, situation);
        QFETCH(bool, read);
        QFETCH(QString, keyword);
        QFETCH(QString, headline);
        QFETCH(QString, words);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString share = dir.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(share));
        QString path = share + QStringLiteral("/LEITPRUF.TXT");
        std::optional<ScopedMount> mount;
        if (situation == QLatin1String("no file")) {
            path.clear();
        } else if (situation == QLatin1String("folder gone")) {
            path = share + QStringLiteral("/weg/LEITPRUF.TXT");
        } else if (situation == QLatin1String("read-only")) {
            const QString source = dir.filePath(QStringLiteral("quelle"));
            QVERIFY(QDir().mkpath(source));
            QVERIFY(QFile(source + QStringLiteral("/LEITPRUF.TXT")).open(QIODevice::WriteOnly));
            mount.emplace(ScopedMount::readOnlyBind(source, share));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
        } else if (situation == QLatin1String("full")) {
            mount.emplace(ScopedMount::tmpfs(share, QStringLiteral("size=64k")));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("alt\n") > 0);
            file.close();
            // Every page the share has taken by another file.
            QFile filler(share + QStringLiteral("/fuellung"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray page(4096, 'x');
            while (filler.write(page) == page.size() && filler.flush()) {
            }
        } else if (situation == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (situation == QLatin1String("deleted")) {
            // The folder on a file system of its own, as a share's is.
            mount.emplace(ScopedMount::tmpfs(share, QStringLiteral("size=64k")));
            if (!mount->ok())
                QSKIP(qPrintable(mount->error()));
        }
        QProcess expired;
        const auto unmount = qScopeGuard([&] {
            if (expired.state() != QProcess::NotRunning) {
                ::umount2(QFile::encodeName(share).constData(), MNT_DETACH);
                expired.waitForFinished(5000);
            }
        });
        if (situation == QLatin1String("expired")) {
            expired.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            expired.start(QStringLiteral(EXPIRED_LOGIN_FS), {share});
            QVERIFY2(expired.waitForReadyRead(10000) && expired.readAll().startsWith("ready"),
                     "the file system of an expired login did not mount");
        }
        // "deleted": the folder is there, the file never was.

        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM), 3000ms);
        Failure failure;
        bool passed = false;
        if (read) {
            int error = 0;
            files.startLookup(path, [&](const QString &found, const Failure &why) {
                passed = !found.isEmpty();
                failure = why;
                error = 1;
            });
            QTRY_VERIFY_WITH_TIMEOUT(error, 10000);
        } else {
            const WriteOutcome outcome = files.writeRecord(path, m_clock);
            passed = outcome.ok;
            failure = outcome.failure;
        }
        QVERIFY2(!passed, "the test passed");
        const Cause cause = failureCause(read, path, failure);
        QCOMPARE(cause.keyword(), keyword);
        QCOMPARE(cause.headline(), headline);
        QVERIFY2(cause.text().contains(words), qPrintable(cause.text()));
        if (situation == QLatin1String("deleted locally"))
            QVERIFY2(!cause.text().contains(QStringLiteral("wiederherstellen")) &&
                         !cause.text().contains(QStringLiteral("in Ordnung")),
                     qPrintable(cause.text()));

        // The same in the log line, the notice and the system log's field.
        QTemporaryDir logDir;
        OutageLog log(logDir.filePath(QStringLiteral("protokoll.log")), m_clock, QStringLiteral(DRAHTWACHT_PROGRAM));
        const QDBusConnection bus = m_witnesses.connection();
        DesktopNotice notice(bus);
        std::optional<SystemLog> system;
        if (m_witnesses.journal())
            log.setSystemLog(&system.emplace(SystemLog::Route::Journal));
        log.setWatcher(&notice);
        const auto detach = qScopeGuard([&] {
            log.setWatcher(nullptr);
            log.setSystemLog(nullptr);
        });
        log.monitoringStarted(read, path, 2000);
        log.testFailed(read, path, cause);
        QVERIFY(log.flush(10s));
        QFile written(log.file());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString mode = read ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
        // A fault of the desk's own begins with its headline, said once.
        const bool own = keyword == u"no-file" || keyword == u"file-missing" || keyword == u"not-a-file";
        const QString place = path.isEmpty() ? mode : mode + u' ' + path;
        QCOMPARE(QString::fromUtf8(written.readAll()).split(u'\n').value(1).mid(20),
                 own ? QStringLiteral("%1: %2: %3").arg(headline, place, cause.text().mid(headline.size() + 2))
                     : QStringLiteral("Verbindung unterbrochen: %1: %2").arg(place, cause.text()));
        const QString elsewhere = m_witnesses.shown(bus, {cause.text()}, {keyword}, headline);
        QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere));
        log.monitoringEnded();
        QVERIFY(notice.finish(5s));
        if (system)
            QVERIFY(system->finish(5s));
        CAUSE_FIELD_UNCHECKED(m_witnesses);
    }
};

QTEST_GUILESS_MAIN(CausesTest)
#include "tst_causes.moc"
