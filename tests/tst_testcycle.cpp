/*
 * Runs single ticks of the connection test against real files in a temporary directory, with a
 * recording display and a fixed clock in place of the window and the system time. The helper
 * tick() sets mode and path, calls Verbindungstest() and derives pass or fail from the failure
 * count; the tests then check the state, the recorded display calls and the bytes on disk. One set
 * of fixtures serves all tests: init() renews the state before each test function and data row,
 * while files stay in the directory, so tests that need a fresh or unique file use names of their
 * own.
 */
#include "FileAccess.h"
#include "FixedClock.h"
#include "Module1.h"
#include "MountFixture.h"
#include "RecordingDisplay.h"
#include "TestCycle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace {

// The marker for a file that cannot be opened keeps that case apart from an empty file: it equals
// none of the expected contents, and its 12 bytes also fail the size check of 76.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed QVERIFY2 returns from this helper only. The calling test is marked as failed but runs
// on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

// Counts through Linux's /proc, where System adds entries such as pipes, sockets and devices to
// the regular files. Only the difference between two calls means anything, since the process has
// descriptors open from the start.
int openDescriptorCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// The space at the end belongs to the expected text, because QCOMPARE needs an exact match.
const QString readFailure = QStringLiteral("Netzwerk-Lesefehler: ");
const QString writeFailure = QStringLiteral("Netzwerk-Schreibfehler: ");

} // namespace

class TestCycleTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    Module1 m_state;
    RecordingDisplay m_display;
    DirectFileAccess m_files;
    FixedClock m_clock;
    // Stays below the four members it is built from: members are constructed in the order of
    // declaration and destroyed in reverse, so they outlive it.
    TestCycle m_cycle{m_state, m_display, m_files, m_clock};

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs one tick in the given mode against the path; true when it passed.
    bool tick(int mode, const QString &testPath)
    {
        m_display.mode = mode;
        // Cleared per tick, so after several ticks the list holds the calls of the last one only.
        m_display.calls.clear();
        m_state.Testpfad = testPath;
        // An unset count is taken as 0, so a first failure (unset to 1) registers as a change. A
        // tick that turned unset into 0 would still pass here; tests that care check the optional
        // itself.
        const qint64 failuresBefore = m_state.Fehlerzaehler.value_or(0);
        m_cycle.Verbindungstest();
        return m_state.Fehlerzaehler.value_or(0) == failuresBefore;
    }

private Q_SLOTS:
    // If a check fails here, QTest runs none of the test functions.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Record texts are checked in the German formats; without that locale
        // the check would compare against C-locale texts and prove nothing.
        const QByteArray timeLocale = std::setlocale(LC_TIME, nullptr);
        // Passing nullptr to setlocale only queries. The value comes from the environment, which
        // QCoreApplication has applied by this time; the prefix match leaves the encoding open.
        QVERIFY2(timeLocale.startsWith("de_DE"),
                 "LC_TIME is " + timeLocale + ", de_DE.UTF-8 is missing (run tools/setup.sh)");
    }

    // QTest calls this before each data row too, so counts never carry over between rows. The
    // failure count stays unset while the attempt count starts at 0.
    void init()
    {
        m_state = Module1{};
        m_state.Versuchszaehler = 0;
        m_display.sound = 1;
    }

    void passingReadTouchesOnlyTheAttemptLabel()
    {
        writeFile(path(QStringLiteral("ok.txt")), "x");
        QVERIFY(tick(1, path(QStringLiteral("ok.txt"))));
        QCOMPARE(m_display.calls, QStringList{QStringLiteral("attempts:Leseversuche insgesamt:  1")});
        QCOMPARE(m_state.Suchergebnis, QStringLiteral("ok.txt"));
        QVERIFY(!m_state.Fehlerzaehler);
    }

    // The sound setting may only add or drop the beep between alert and count. Whole lists are
    // compared, so an extra, missing or swapped call fails the row.
    void failureReactionRunsInOrder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("sound");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("hint");
        QTest::newRow("read, sound on")
            << 1 << 1
            << QStringList{"attempts:Leseversuche insgesamt:  1", "alert", "beep", "failures: 1", "flash"}
            << readFailure;
        QTest::newRow("read, sound off")
            << 1 << 0
            << QStringList{"attempts:Leseversuche insgesamt:  1", "alert", "failures: 1", "flash"}
            << readFailure;
        QTest::newRow("write, sound on")
            << 0 << 1
            << QStringList{"attempts:Schreibversuche insgesamt:  1", "alert", "beep", "failures: 1", "flash"}
            << writeFailure;
        QTest::newRow("write, sound off")
            << 0 << 0
            << QStringList{"attempts:Schreibversuche insgesamt:  1", "alert", "failures: 1", "flash"}
            << writeFailure;
    }

    void failureReactionRunsInOrder()
    {
        QFETCH(int, mode);
        QFETCH(int, sound);
        QFETCH(QStringList, expected);
        QFETCH(QString, hint);
        m_display.sound = sound;
        // The parent folders do not exist, so one path fails both modes: there is nothing to read,
        // and a write cannot create the file.
        QVERIFY(!tick(mode, path(QStringLiteral("missing/dir/file.txt"))));
        QCOMPARE(m_display.calls, expected);
        QCOMPARE(m_state.Fehlerhinweis, hint);
        QCOMPARE(m_state.Fehlerzaehler, std::optional<qint64>(1));
        QCOMPARE(m_state.Tonschalter, std::optional<double>(sound));
    }

    void writeTestLeavesExactlyTheRecordLine()
    {
        const QString file = path(QStringLiteral("LEITPRUF.TXT"));
        // The old content is 4115 bytes in two lines, far longer than the record, so a write that
        // did not truncate would leave a visible tail.
        writeFile(file, QByteArray(4096, 'x') + "\r\nold second line\r\n");
        QVERIFY(tick(0, file));
        const QByteArray expected = "\"Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43\"\r\n";
        // The text has 72 characters; two quotes and the CRLF make 76. The state keeps the 72
        // without them.
        QCOMPARE(expected.size(), 76);
        QCOMPARE(readAll(file), expected);
        QCOMPARE(m_state.Testzeile,
                 QStringLiteral("Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43"));
        QVERIFY(m_state.Dateinummer && *m_state.Dateinummer > 2);
        QCOMPARE(m_display.calls, QStringList{QStringLiteral("attempts:Schreibversuche insgesamt:  1")});
    }

    void writeTestCreatesAMissingFile()
    {
        const QString file = path(QStringLiteral("new file ä.txt"));
        // Guards the premise: the directory is shared, so another test using this name would turn
        // creation into overwriting.
        QVERIFY(!QFile::exists(file));
        QVERIFY(tick(0, file));
        QCOMPARE(readAll(file).size(), 76);
    }

    // An empty "found" means two things at once: the tick must fail, and the search result must be
    // empty.
    void readLookup_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("found");
        QTest::newRow("plain file") << "lookup/Report.txt" << "Report.txt";
        QTest::newRow("star") << "lookup/*.txt" << "Report.txt";
        QTest::newRow("question mark") << "lookup/R?port.*" << "Report.txt";
        QTest::newRow("star matches all") << "lookup/Rep*" << "Report.txt";
        QTest::newRow("case differs") << "lookup/report.txt" << "";
        QTest::newRow("missing file") << "lookup/absent.txt" << "";
        QTest::newRow("no match") << "lookup/*.doc" << "";
        QTest::newRow("folder by name") << "lookup/sub" << "";
        QTest::newRow("only a folder matches") << "lookup/s*" << "";
        QTest::newRow("hidden file by name") << "lookup/.hidden" << "";
        QTest::newRow("only a hidden file matches") << "lookup/.h*" << "";
        QTest::newRow("hidden skipped by star") << "hiddenonly/*" << "";
        QTest::newRow("path ends in slash") << "lookup/" << "";
        QTest::newRow("through a regular file") << "lookup/Report.txt/x" << "";
        // Were brackets a character class, this pattern would match Report.txt and the tick would
        // pass.
        QTest::newRow("brackets are literal") << "lookup/[R]eport.txt" << "";
        QTest::newRow("empty path") << "" << "";
    }

    void readLookup()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, found);
        // Runs again for each row, which is harmless: mkpath also succeeds on an existing folder,
        // and writeFile truncates.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("lookup/sub")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("hiddenonly")));
        writeFile(path(QStringLiteral("lookup/Report.txt")), "x");
        writeFile(path(QStringLiteral("lookup/.hidden")), "x");
        writeFile(path(QStringLiteral("hiddenonly/.secret")), "x");

        // path() with an empty name would yield the temporary directory, not an empty path.
        const QString testPath = pattern.isEmpty() ? QString() : path(pattern);
        QCOMPARE(tick(1, testPath), !found.isEmpty());
        QCOMPARE(m_state.Suchergebnis, found);
    }

    void relativePatternSearchesTheWorkingDirectory()
    {
        writeFile(path(QStringLiteral("rel.dat")), "x");
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const bool passed = tick(1, QStringLiteral("*.dat"));
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // later tests in the wrong directory.
        QDir::setCurrent(previous);
        QVERIFY(passed);
        QCOMPARE(m_state.Suchergebnis, QStringLiteral("rel.dat"));
    }

    void writeFailsOnBrokenPaths_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("missing folder") << "no/such/folder/t.txt";
        QTest::newRow("names a folder") << "afolder";
        QTest::newRow("through a regular file") << "plain.txt/t.txt";
        QTest::newRow("empty path") << "";
    }

    void writeFailsOnBrokenPaths()
    {
        QFETCH(QString, relative);
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("afolder")));
        writeFile(path(QStringLiteral("plain.txt")), "keep");
        QVERIFY(!tick(0, relative.isEmpty() ? QString() : path(relative)));
        QCOMPARE(m_state.Fehlerhinweis, writeFailure);
        QCOMPARE(m_display.calls.first(), QStringLiteral("attempts:Schreibversuche insgesamt:  1"));
        // Checked for each row, but it matters most for the path through plain.txt: the failed
        // write must not have touched that file.
        QCOMPARE(readAll(path(QStringLiteral("plain.txt"))), QByteArray("keep"));
    }

    void writeFailsOnReadOnlyMount()
    {
        const QString source = path(QStringLiteral("rw"));
        const QString target = path(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(target));
        writeFile(source + QStringLiteral("/t.txt"), "before");
        ScopedMount mount = ScopedMount::readOnlyBind(source, target);
        // Where the mount cannot be set up, the test counts as skipped, not failed.
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));

        QVERIFY(!tick(0, target + QStringLiteral("/t.txt")));
        QVERIFY(!tick(0, target + QStringLiteral("/new.txt")));
        QCOMPARE(m_state.Fehlerzaehler, std::optional<qint64>(2));
        QCOMPARE(readAll(source + QStringLiteral("/t.txt")), QByteArray("before"));
        // The read test needs no write access.
        QVERIFY(tick(1, target + QStringLiteral("/t.txt")));
    }

    void writeFailsOnFullFileSystemAndLeaksNoDescriptor()
    {
        const QString target = path(QStringLiteral("full"));
        QVERIFY(QDir().mkpath(target));
        ScopedMount mount = ScopedMount::tmpfs(target, QStringLiteral("size=64k"));
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        {
            // The inner block closes the filler before descriptors are counted, while the file
            // itself stays and keeps the space taken.
            QFile filler(target + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // QFile buffers, so a full write() alone proves nothing; flush() reports the full
            // disk. 64k holds 16 blocks of 4096 bytes, so the loop ends by the 17th.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }

        const QString testFile = target + QStringLiteral("/t.txt");
        const int descriptorsBefore = openDescriptorCount();
        // With this many runs, a leak of one descriptor per failure would show as 1000 extra, or
        // exhaust the process's limit.
        for (int i = 0; i < 1000; ++i)
            QVERIFY(!tick(0, testFile));
        QCOMPARE(openDescriptorCount(), descriptorsBefore);
        QCOMPARE(m_state.Fehlerzaehler, std::optional<qint64>(1000));
        QCOMPARE(m_state.Versuchszaehler, std::optional<qint64>(1000));
        // The open succeeded, so the record had been composed before the write failed.
        QVERIFY(m_state.Testzeile.startsWith(QStringLiteral("Drahtwacht, V.1.0")));
    }

    void modeSwitchSharesTheAttemptCount()
    {
        const QString file = path(QStringLiteral("shared.txt"));
        // Starting at 6, the four ticks count 7, 8, 9 and 10 across both modes; the last two fail,
        // giving two failures.
        m_state.Versuchszaehler = 6;
        QVERIFY(tick(0, file));
        QCOMPARE(m_display.calls.last(), QStringLiteral("attempts:Schreibversuche insgesamt:  7"));
        QVERIFY(tick(1, file));
        QCOMPARE(m_display.calls.last(), QStringLiteral("attempts:Leseversuche insgesamt:  8"));
        QVERIFY(!tick(1, path(QStringLiteral("gone.txt"))));
        QCOMPARE(m_state.Fehlerhinweis, readFailure);
        QVERIFY(!tick(0, path(QStringLiteral("gone/x.txt"))));
        QCOMPARE(m_state.Fehlerhinweis, writeFailure);
        QCOMPARE(m_state.Versuchszaehler, std::optional<qint64>(10));
        QCOMPARE(m_display.calls.last(), QStringLiteral("flash"));
        QVERIFY(m_display.calls.contains(QStringLiteral("failures: 2")));
    }

    // Each row starts at the largest value of a type, so the next step must give 32768, 65536 or
    // 2147483648 instead of wrapping.
    void countsGrowPastSixteenBits_data()
    {
        QTest::addColumn<qint64>("attempts");
        QTest::addColumn<qint64>("failures");
        QTest::newRow("16-bit limit") << qint64(32767) << qint64(32767);
        QTest::newRow("unsigned 16-bit limit") << qint64(65535) << qint64(65535);
        QTest::newRow("32-bit limit") << qint64(2147483647) << qint64(2147483647);
    }

    void countsGrowPastSixteenBits()
    {
        QFETCH(qint64, attempts);
        QFETCH(qint64, failures);
        m_state.Versuchszaehler = attempts;
        m_state.Fehlerzaehler = failures;
        QVERIFY(!tick(1, path(QStringLiteral("gone.txt"))));
        QCOMPARE(m_display.calls.first(),
                 QStringLiteral("attempts:Leseversuche insgesamt:  ") + QString::number(attempts + 1));
        // The flash is the last call of a failure, so the count is the one before it, with or
        // without a beep.
        QCOMPARE(m_display.calls.at(m_display.calls.size() - 2),
                 QStringLiteral("failures: ") + QString::number(failures + 1));
    }

    void emptyFailureCountStartsAtOne()
    {
        // Confirms that init() left the count unset, not 0, which is the case under test.
        QVERIFY(!m_state.Fehlerzaehler);
        QVERIFY(!tick(0, QString()));
        QCOMPARE(m_display.calls.at(m_display.calls.size() - 2), QStringLiteral("failures: 1"));
    }
};

// Creates a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(TestCycleTest)
#include "tst_testcycle.moc"
