/*
 * Tests how SettingsStore and TestPathSetting keep a path and its share in an INI-like file under
 * a base folder, and how they fall back to further folders of defaults. Each test builds its own
 * small tree in a temporary folder, runs a store over it, and compares what is read back, what is
 * complained about and what is left on disk. The two helpers before the class create the awkward
 * files and prove that nothing was altered. Values are read back through a second store, once even
 * after the writing process has died, so that they cannot merely live in the object that wrote
 * them.
 */
#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Puts what a row describes at file: nothing, a FIFO, a folder, a file that
// fails to read with an I/O error, or a file with the given content.
bool place(const QString &file, const QByteArray &what)
{
    // Succeeds without creating even the parent folder, so the store meets a path that is missing
    // altogether.
    if (what == "<fehlt>")
        return true;
    // The other kinds all need the parent, and neither mkfifo nor opening a file for writing would
    // create it.
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    if (what == "<fifo>")
        return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0;
    if (what == "<ordner>")
        return QDir().mkpath(file);
    // Address 0 of a process is normally not mapped, so reading this file from its start fails
    // with EIO although opening it succeeds. The link resolves to whichever process opens it, here
    // the test itself.
    if (what == "<eio>")
        return QFile::link(QStringLiteral("/proc/self/mem"), file);
    QFile f(file);
    // A short write counts as failure. Empty content gives 0 == 0 and leaves an empty file, which
    // is not the same as "<fehlt>".
    return f.open(QIODevice::WriteOnly) && f.write(what) == what.size();
}

// Every name, size, time and content below a folder.
QStringList snapshot(const QString &folder)
{
    QStringList result;
    // Hidden and System widen the listing to dot files and FIFOs, so a stray file of either kind
    // shows up in a comparison too.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        QString entry = info.filePath() + u' ' + QString::number(info.size()) + u' ' +
                        info.lastModified().toString(Qt::ISODateWithMs);
        QFile file(info.filePath());
        // The isFile test must come before open: opening a FIFO for reading would block until
        // somebody writes to it. A file that opens but fails to read adds no content, only its
        // name, size and time.
        if (info.isFile() && file.open(QIODevice::ReadOnly))
            entry += u' ' + QString::fromLatin1(file.readAll().toHex());
        result << entry;
    }
    // The iterator promises no order, so two lists of the same tree compare equal only once
    // sorted.
    result.sort();
    return result;
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for its namesake, which then runs once per row.
class SettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void missingEntryGivesTheEmptyText()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        QCOMPARE(TestPathSetting::read(store), QString());
        // The last argument is the fallback, returned here because no file exists yet.
        QCOMPARE(store.read(QStringLiteral("Drahtwacht"), QStringLiteral("konfig"),
                            QStringLiteral("Pfad"), QStringLiteral("default")),
                 QStringLiteral("default"));
    }

    // Besides plain paths, the rows hold characters with a meaning in INI syntax: an unquoted
    // comma would split the value into a list, a semicolon would start a comment, and a backslash
    // would start an escape.
    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/srv/share/LEITPRUF.TXT";
        QTest::newRow("blanks inside") << "/mnt/Server Freigabe/Test Datei.txt";
        QTest::newRow("leading and trailing blanks") << "  /mnt/x.txt  ";
        QTest::newRow("umlauts") << "/mnt/Prüfung/Größe ÄÖÜ ß.txt";
        QTest::newRow("wildcards") << "*.*";
        QTest::newRow("bare name") << "LEITPRUF.TXT";
        QTest::newRow("comma") << "/mnt/a, b,c.txt";
        QTest::newRow("semicolon") << "/mnt/a;b.txt";
        QTest::newRow("backslashes") << "\\\\server\\share\\x.txt";
        QTest::newRow("quotes") << "/mnt/\"quoted\" 'single'.txt";
        QTest::newRow("equals and hash") << "/mnt/a=b#c.txt";
        QTest::newRow("at sign, like a QSettings type") << "@Variant(x)";
        QTest::newRow("empty") << "";
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        // All rows share m_dir, so each write replaces the value of the row before. In a full run
        // the empty row follows "@Variant(x)", and a write that skipped empty text would be caught
        // by the old value coming back.
        SettingsStore store(m_dir.path());
        QVERIFY(TestPathSetting::write(store, value));
        // The first store is still alive here, so the value must be visible to others before its
        // destructor runs.
        QCOMPARE(TestPathSetting::read(SettingsStore(m_dir.path())), value);
    }

    // Pins the layout on disk, which the hand-written files of the later tests rely on: folder and
    // file named after the application, then section and key, with a plain path unquoted.
    void storedInTheNamedSection()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        QVERIFY(TestPathSetting::write(store, QStringLiteral("/srv/t.txt")));
        QFile file(dir.path() + QStringLiteral("/Drahtwacht/Drahtwacht.conf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(content.contains("[konfig]") && content.contains("Pfad=/srv/t.txt"), content.constData());
    }

    // The helper program settings_writer must lie beside the test binary. It receives the base
    // folder and the value as arguments.
    void writeSurvivesAnAbruptDeath()
    {
        QTemporaryDir dir;
        const QString value = QStringLiteral("/mnt/Prüfung/gewählt.txt");
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/settings_writer"),
                    {dir.path(), value});
        QVERIFY(child.waitForFinished(10000));
        // CrashExit is demanded, not just tolerated: after a normal exit, cleanup on the way out
        // could have saved the value and the test would prove nothing.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(TestPathSetting::read(SettingsStore(dir.path())), value);
    }

    void defaultFoldersFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("xdgConfigDirs");
        QTest::addColumn<QStringList>("folders");
        QTest::newRow("unset or empty") << QByteArray() << QStringList{"/etc/xdg"};
        QTest::newRow("most important first") << QByteArray("/etc/xdg/xdg-buero:/etc/xdg")
                                              << QStringList{"/etc/xdg/xdg-buero", "/etc/xdg"};
        // Splitting at the colons gives "", "relativ", "/opt/xdg", "" and "", of which only the
        // absolute entry stays. If none stays, as in the next row, the result is /etc/xdg, the
        // same as for an empty value.
        QTest::newRow("relative and empty entries ignored") << QByteArray(":relativ:/opt/xdg::")
                                                            << QStringList{"/opt/xdg"};
        QTest::newRow("nothing usable") << QByteArray("relativ") << QStringList{"/etc/xdg"};
    }

    void defaultFoldersFromTheEnvironment()
    {
        QFETCH(QByteArray, xdgConfigDirs);
        QFETCH(QStringList, folders);
        // The value is passed in as an argument, so the test need not change its own environment.
        QCOMPARE(SettingsStore::defaultDirsFrom(xdgConfigDirs), folders);
    }

    // The user's file, then the folders of defaults in their order; a file
    // that cannot be read or holds something odd is passed over and said,
    // and never hangs the start (a FIFO).
    void defaultsForEveryDesk_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("share");
        QTest::addColumn<QString>("complaintOf");  // user, first, second or none
        QTest::addColumn<QString>("reason");
        // Only a carries a share. That shows whether path and share come from the same file: where
        // b supplies the path, the share must be empty even if a lies in the next folder.
        const QByteArray a = "[konfig]\nPfad=/mnt/a/LEITPRUF.TXT\nFreigabe=cifs //srv/a\n";
        const QByteArray b = "[konfig]\nPfad=/mnt/b/LEITPRUF.TXT\n";
        QTest::newRow("a default only") << QByteArray("<fehlt>") << QByteArray("<fehlt>") << a
                                        << "/mnt/a/LEITPRUF.TXT" << QByteArray("cifs //srv/a") << "none" << "";
        QTest::newRow("the first folder wins") << QByteArray("<fehlt>") << b << a << "/mnt/b/LEITPRUF.TXT"
                                               << QByteArray() << "none" << "";
        QTest::newRow("the user's choice wins, without the default's share")
            << QByteArray("[konfig]\nPfad=/home/u/x.txt\n") << a << QByteArray("<fehlt>") << "/home/u/x.txt"
            << QByteArray() << "none" << "";
        // An entry that is present but empty counts as a choice and stops the search. In the row
        // after next, a file lacking the entry lets the search go on to the defaults.
        QTest::newRow("the user's empty choice wins") << QByteArray("[konfig]\nPfad=\n") << a << b << ""
                                                      << QByteArray() << "none" << "";
        QTest::newRow("a user's file without a path") << QByteArray("[anderes]\nx=1\n") << a << b
                                                      << "/mnt/a/LEITPRUF.TXT" << QByteArray("cifs //srv/a")
                                                      << "none" << "";
        // The system's own words for EIO, in German.
        const QString ioError = QStringLiteral("Eingabe-/Ausgabefehler");
        QTest::newRow("a default that fails to read") << QByteArray("<fehlt>") << QByteArray("<eio>") << b
                                                      << "/mnt/b/LEITPRUF.TXT" << QByteArray() << "first" << ioError;
        QTest::newRow("a FIFO for a default") << QByteArray("<fehlt>") << QByteArray("<fifo>") << b
                                              << "/mnt/b/LEITPRUF.TXT" << QByteArray() << "first"
                                              << "keine gewöhnliche Datei";
        // The unquoted comma makes the value a list of "a" and "b". The whole file is passed over
        // with a complaint, and the path comes from the second folder.
        QTest::newRow("a list where the path belongs") << QByteArray("<fehlt>") << QByteArray("[konfig]\nPfad=a, b\n")
                                                       << b << "/mnt/b/LEITPRUF.TXT" << QByteArray() << "first"
                                                       << "der Eintrag Pfad ist kein Text";
        QTest::newRow("a folder for the user's file") << QByteArray("<ordner>") << a << QByteArray("<fehlt>")
                                                      << "/mnt/a/LEITPRUF.TXT" << QByteArray("cifs //srv/a")
                                                      << "user" << "keine gewöhnliche Datei";
        QTest::newRow("a user's file that fails to read") << QByteArray("<eio>") << QByteArray("<fehlt>") << a
                                                          << "/mnt/a/LEITPRUF.TXT" << QByteArray("cifs //srv/a")
                                                          << "user" << ioError;
    }

    void defaultsForEveryDesk()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, path);
        QFETCH(QByteArray, share);
        QFETCH(QString, complaintOf);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // The keys are the words used in the complaintOf column, so the expected message can look
        // up the path of the offending file.
        const QHash<QString, QString> files{
            {QStringLiteral("user"), dir.filePath(QStringLiteral("home/Drahtwacht/Drahtwacht.conf"))},
            {QStringLiteral("first"), dir.filePath(QStringLiteral("xdg-buero/Drahtwacht/Drahtwacht.conf"))},
            {QStringLiteral("second"), dir.filePath(QStringLiteral("xdg/Drahtwacht/Drahtwacht.conf"))}};
        QVERIFY(place(files[QStringLiteral("user")], user));
        QVERIFY(place(files[QStringLiteral("first")], first));
        QVERIFY(place(files[QStringLiteral("second")], second));
        // Taken after the files are placed and before the store exists, so anything the store
        // creates or touches would differ at the end.
        const QStringList before = snapshot(dir.path());

        SettingsStore store(dir.filePath(QStringLiteral("home")),
                            {dir.filePath(QStringLiteral("xdg-buero")), dir.filePath(QStringLiteral("xdg"))});
        QStringList complaints;
        // Must be set before the first read, or the complaint raised there would not be collected.
        store.setComplaint([&](const QString &message) { complaints << message; });
        QCOMPARE(TestPathSetting::read(store), path);
        // This second question consults the same files again, which is what puts the single
        // complaint below to the test.
        QCOMPARE(TestPathSetting::readShare(store), share);
        if (complaintOf == QLatin1String("none")) {
            QCOMPARE(complaints, QStringList());
        } else {
            // Once, however often the file was asked.
            QCOMPARE(complaints.size(), 1);
            // Both arguments go into one arg call, so a percent sign in the path could not be
            // taken for a placeholder.
            QCOMPARE(complaints[0], QStringLiteral("die Einstellungen %1 können nicht gelesen werden: %2")
                                        .arg(files[complaintOf], reason));
        }
        QCOMPARE(snapshot(dir.path()), before);
    }

    // A file chosen in the program goes to the user's file; the folder of
    // defaults is never written. A share learned for a default's path is
    // not kept: it would outlive the administrator's next change of path.
    void choiceGoesToTheUsersFile()
    {
        QTemporaryDir dir;
        const QString system = dir.filePath(QStringLiteral("xdg"));
        QVERIFY(place(system + QStringLiteral("/Drahtwacht/Drahtwacht.conf"),
                      "[konfig]\nPfad=/mnt/a/LEITPRUF.TXT\nFreigabe=cifs //srv/a\n"));
        const QStringList before = snapshot(system);
        const QString home = dir.filePath(QStringLiteral("home"));
        SettingsStore store(home, {system});

        // The administrator's path names a share; the user's own need not.
        QVERIFY(TestPathSetting::rolledOut(store));
        QVERIFY(store.readTestPath().rolledOut);
        // Refused while the path comes from a default. The two checks that follow show that the
        // default's share still stands and that no file was started for the user.
        QVERIFY(!TestPathSetting::writeShare(store, "nfs4 srv:/anders"));
        QCOMPARE(TestPathSetting::readShare(store), QByteArray("cifs //srv/a"));
        QVERIFY(!QFileInfo::exists(store.filePath(TestPathSetting::app)));

        // The path has to be written first: only once it is the user's own does writeShare accept
        // a share for it.
        QVERIFY(TestPathSetting::write(store, QStringLiteral("/home/u/Prüfdatei.txt")));
        QVERIFY(TestPathSetting::writeShare(store, "ext4 /dev/sda1"));
        const SettingsStore later(home, {system});
        QCOMPARE(TestPathSetting::read(later), QStringLiteral("/home/u/Prüfdatei.txt"));
        QCOMPARE(TestPathSetting::readShare(later), QByteArray("ext4 /dev/sda1"));
        QVERIFY(!TestPathSetting::rolledOut(later));
        // Only the folder of defaults is compared, since the home folder is meant to change.
        QCOMPARE(snapshot(system), before);
    }

    void unwritableBaseFolder()
    {
        QTemporaryDir dir;
        // A regular file in place of the base folder makes creating anything below it fail, even
        // for root, whom mere permissions would not stop.
        QFile blocker(dir.filePath(QStringLiteral("notafolder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        SettingsStore store(blocker.fileName());
        QVERIFY(!TestPathSetting::write(store, QStringLiteral("/x")));
        // The refused value must not linger in the store that tried to write it.
        QCOMPARE(TestPathSetting::read(store), QString());
    }
};

// Provides a QCoreApplication without a GUI, which applicationDirPath needs. The moc include below
// is required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
