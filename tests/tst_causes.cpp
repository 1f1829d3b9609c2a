// The cause of a failed test, as a person reads it: made from what the real
// file steps saw on real file systems (a deleted file, a read-only bind
// mount, a full tmpfs), and the server and share named from the mount
// table's sources as each kind of share writes them.
#include "Cause.h"
#include "FileAccess.h"
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "MountFixture.h"
#include "Mounts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

class CausesTest : public QObject
{
    Q_OBJECT

    FixedClock m_clock;

private Q_SLOTS:
    void serverAndShareFromTheMountTable_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("share");
        const QString none;
        QTest::newRow("sshfs") << QByteArray("fuse.sshfs anna@srv.buero.lan:/daten/team") << none
                               << "srv.buero.lan" << "/daten/team";
        QTest::newRow("sshfs, home folder") << QByteArray("fuse.sshfs srv:") << none << "srv" << "";
        QTest::newRow("sshfs, IPv6") << QByteArray("fuse.sshfs anna@[fd00::5]:/srv") << none << "fd00::5"
                                     << "/srv";
        QTest::newRow("CIFS") << QByteArray("cifs //fs01/Abteilung") << none << "fs01" << "Abteilung";
        QTest::newRow("CIFS, blank") << QByteArray("cifs //fs01/Team\\040Ablage") << none << "fs01"
                                     << "Team Ablage";
        QTest::newRow("NFS") << QByteArray("nfs4 fs02.buero.lan:/export/home") << none << "fs02.buero.lan"
                             << "/export/home";
        QTest::newRow("NFS, IPv6") << QByteArray("nfs [fd00::7]:/export") << none << "fd00::7" << "/export";
        QTest::newRow("WebDAV") << QByteArray("fuse https://anna@cloud.example.org:8443/remote.php/dav")
                                << none << "cloud.example.org" << "/remote.php/dav";
        QTest::newRow("desktop's SMB")
            << QByteArray("fuse.gvfsd-fuse gvfsd-fuse")
            << "/run/user/1000/gvfs/smb-share:server=fs01,share=abteilung/Ordner/x.txt" << "fs01"
            << "abteilung";
        QTest::newRow("desktop's SFTP")
            << QByteArray("fuse.gvfsd-fuse gvfsd-fuse") << "/run/user/1000/gvfs/sftp:host=srv,user=anna/x.txt"
            << "srv" << "";
        QTest::newRow("local disk") << QByteArray("ext4 /dev/sda2") << none << "" << "";
        QTest::newRow("tmpfs") << QByteArray("tmpfs tmpfs") << none << "" << "";
        QTest::newRow("not known") << QByteArray() << none << "" << "";
    }

    void serverAndShareFromTheMountTable()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, path);
        QFETCH(QString, server);
        QFETCH(QString, share);
        const ShareOrigin origin = shareOrigin(name, path);
        QCOMPARE(origin.server, server);
        QCOMPARE(origin.share, share);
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
        const Cause cause = Cause::of(read, path, failure);
        QCOMPARE(cause.keyword(), keyword);
        QCOMPARE(cause.headline(), headline);
        QVERIFY2(cause.text().contains(words), qPrintable(cause.text()));
    }
};

QTEST_GUILESS_MAIN(CausesTest)
#include "tst_causes.moc"
