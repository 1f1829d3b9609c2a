// The file steps as the program runs them: in a helper process under a time
// limit, and with the check that a write test's folder stays on its file
// system. Hangs are made with a FIFO (an open for writing waits for a reader),
// file-system changes with real mounts.
#include "FailureCause.h"
#include "FileAccess.h"
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "GuardedSettings.h"
#include "LogWriter.h"
#include "MountFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray recordLine =
    "\"Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43\"\r\n";

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

std::unique_ptr<FileAccess> makeAccess(const QString &kind, std::chrono::milliseconds limit = 2000ms)
{
    if (kind == QLatin1String("guarded"))
        return std::make_unique<GuardedFileAccess>(QStringLiteral(DRAHTWACHT_PROGRAM), limit);
    return std::make_unique<DirectFileAccess>();
}

} // namespace

class FileAccessTest : public QObject
{
    Q_OBJECT

    FixedClock m_clock;

    void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("in process") << QStringLiteral("direct");
        QTest::newRow("helper process") << QStringLiteral("guarded");
    }

private Q_SLOTS:
    void stepsGiveTheSameResultsInTheHelper_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("written");
        QTest::newRow("plain file") << "dir/test.txt" << "test.txt" << true;
        QTest::newRow("wildcard") << "dir/t*.t?t" << "test.txt" << false;
        QTest::newRow("umlauts and blanks") << "dir/Prüf datei.txt" << "Prüf datei.txt" << true;
        QTest::newRow("missing folder") << "nowhere/test.txt" << "" << false;
        QTest::newRow("folder") << "dir" << "" << false;
        QTest::newRow("empty path") << "" << "" << false;
    }

    // The same steps in this process and in the helper, each on a folder of
    // its own set up alike: the same answers, field by field.
    void stepsGiveTheSameResultsInTheHelper()
    {
        QFETCH(QString, path);
        QFETCH(QString, found);
        QFETCH(bool, written);
        struct Result
        {
            QString found;
            WriteOutcome outcome;
            QByteArray content;
        };
        const auto runIn = [&](FileAccess &files) {
            QTemporaryDir base;
            base.setAutoRemove(true);
            QDir(base.path()).mkpath(QStringLiteral("dir"));
            QFile existing(base.filePath(QStringLiteral("dir/test.txt")));
            existing.open(QIODevice::WriteOnly);
            existing.write("old content, longer than the record line will be ...................................");
            existing.close();
            const QString full = path.isEmpty() ? path : base.filePath(path);
            if (found == u"Prüf datei.txt")
                QFile(full).open(QIODevice::WriteOnly);
            Result r;
            r.found = files.findFirstFile(full);
            if (!path.contains(u'*')) {
                r.outcome = files.writeRecord(full, m_clock);
                r.content = readAll(full);
            }
            return r;
        };
        DirectFileAccess direct;
        GuardedFileAccess guarded(QStringLiteral(DRAHTWACHT_PROGRAM));
        const Result here = runIn(direct);
        const Result helper = runIn(guarded);

        QCOMPARE(helper.found, found);
        QCOMPARE(here.found, helper.found);
        if (path.contains(u'*'))
            return;
        QCOMPARE(helper.outcome.ok, written);
        QCOMPARE(here.outcome.ok, helper.outcome.ok);
        QCOMPARE(here.outcome.record, helper.outcome.record);
        QCOMPARE(here.outcome.fileNumber.has_value(), helper.outcome.fileNumber.has_value());
        QCOMPARE(here.outcome.fileSystem, helper.outcome.fileSystem);
        QCOMPARE(here.content, helper.content);
        if (written) {
            QCOMPARE(helper.content, recordLine);
            QVERIFY(*helper.outcome.fileNumber >= 3 && *here.outcome.fileNumber >= 3);
            QVERIFY(!helper.outcome.fileSystem.isEmpty());
        }
    }

    // A path too long to travel to the helper in one message fails that test;
    // the helper runs on and answers the next one.
    void pathTooLongForOneMessage()
    {
        QTemporaryDir dir;
        const QString healthy = dir.filePath(QStringLiteral("healthy.txt"));
        QFile(healthy).open(QIODevice::WriteOnly);
        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        const pid_t helper = files.helperPid();

        const QString huge = dir.filePath(QString(4 * 1024 * 1024, u'a'));
        QCOMPARE(files.findFirstFile(huge), QString());
        QVERIFY(!files.writeRecord(huge, m_clock).ok);
        QCOMPARE(files.helperPid(), helper);
        QVERIFY(::kill(helper, 0) == 0);
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        QVERIFY(files.writeRecord(healthy, m_clock).ok);
        QCOMPARE(files.helperPid(), helper);
    }

    // A step past its limit fails, and its helper is killed: the next step
    // runs at once in a new helper, and the old one is reaped.
    void silentStepEndsItsHelper()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("silent"));
        const QString healthy = dir.filePath(QStringLiteral("healthy.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QFile(healthy).open(QIODevice::WriteOnly);

        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM), 500ms);
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        const pid_t first = files.helperPid();

        // Nobody reads the FIFO, so opening it for the write test hangs.
        std::optional<WriteOutcome> hanging;
        QElapsedTimer clock;
        clock.start();
        files.startWrite(fifo, m_clock, [&](const WriteOutcome &o) { hanging = o; });
        QTRY_VERIFY_WITH_TIMEOUT(hanging.has_value(), 10000);
        QVERIFY2(clock.elapsed() >= 490, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!hanging->ok);
        QCOMPARE(hanging->failure.error, StepError::timeLimit);

        // The next steps pass, in a new helper; the old one is gone for good.
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        QVERIFY(files.writeRecord(healthy, m_clock).ok);
        QCOMPARE(readAll(healthy), recordLine);
        QVERIFY(files.helperPid() != first);
        QTRY_VERIFY(files.abandonedHelpers().isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(first)));
    }

    // The limit measures the server, not the start of our own helper; a
    // helper that never gets ready fails the step all the same. The helper
    // here is the program started late by a shell, and the "server" a FIFO
    // whose reader comes a while after the helper is ready.
    void helperStartIsNotTheServersTime_data()
    {
        QTest::addColumn<int>("startDelayMs");
        QTest::addColumn<bool>("passes");
        QTest::newRow("helper ready late, server prompt") << 1500 << true;
        QTest::newRow("helper never ready") << 20000 << false;
    }

    void helperStartIsNotTheServersTime()
    {
        QFETCH(int, startDelayMs);
        QFETCH(bool, passes);
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("late-helper"));
        QFile wrapper(script);
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        // The sleep outlives a helper that is killed: it must not hold the test's output open.
        wrapper.write(QStringLiteral("#!/bin/sh\nsleep %1 2>/dev/null\nexec '%2' \"$@\"\n")
                          .arg(startDelayMs / 1000.0)
                          .arg(QStringLiteral(DRAHTWACHT_PROGRAM))
                          .toUtf8());
        wrapper.close();
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
        const QString fifo = dir.filePath(QStringLiteral("server"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

        const auto limit = passes ? 2000ms : 500ms;
        GuardedFileAccess files(script, limit);
        std::optional<WriteOutcome> outcome;
        QElapsedTimer clock;
        clock.start();
        files.startWrite(fifo, m_clock, [&](const WriteOutcome &o) { outcome = o; });
        // The reader comes 1 s after the helper can be ready at the earliest:
        // past the limit counted from the start, within it counted from ready.
        int reader = -1;
        while (!outcome && clock.elapsed() < 20000) {
            if (reader < 0 && clock.elapsed() >= startDelayMs + 1000)
                reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            QTest::qWait(20);
        }
        if (reader >= 0)
            ::close(reader);
        QVERIFY(outcome.has_value());
        QCOMPARE(outcome->ok, passes);
        if (!passes) {
            QCOMPARE(outcome->failure.error, StepError::timeLimit);
            QVERIFY2(clock.elapsed() < startDelayMs, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void endsWithoutWaitingForAHangingHelper()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("silent"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        auto files = std::make_unique<GuardedFileAccess>(QStringLiteral(DRAHTWACHT_PROGRAM), 60000ms);
        bool calledBack = false;
        files->startWrite(fifo, m_clock, [&](const WriteOutcome &) { calledBack = true; });
        const pid_t helper = files->helperPid();
        QVERIFY(helper > 0);
        // The helper is ready and hangs on the FIFO.
        QTRY_VERIFY(readAll(QStringLiteral("/proc/%1/wchan").arg(helper)) == "wait_for_partner");
        QElapsedTimer clock;
        clock.start();
        files.reset();
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!calledBack);
        // The helper was told to die, and a FIFO wait yields to that: a
        // zombie, or gone if something reaped it. A busy machine may take a while.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(helper));
                return stat == "<unreadable>" || stat.contains(") Z ");
            }(),
            30000);
        ::waitpid(helper, nullptr, 0);
    }

    // Starting a step never waits for the helper: the answer, or the limit
    // running out, comes through the event loop.
    void stepsAnswerThroughTheEventLoop()
    {
        QTemporaryDir dir;
        const QString healthy = dir.filePath(QStringLiteral("healthy.txt"));
        const QString fifo = dir.filePath(QStringLiteral("silent"));
        QFile(healthy).open(QIODevice::WriteOnly);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        auto files = std::make_unique<GuardedFileAccess>(QStringLiteral(DRAHTWACHT_PROGRAM), 500ms);
        QCOMPARE(files->findFirstFile(healthy), QStringLiteral("healthy.txt"));

        std::optional<WriteOutcome> hanging;
        QElapsedTimer clock;
        clock.start();
        files->startWrite(fifo, m_clock, [&](const WriteOutcome &o) { hanging = o; });
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!hanging);
        QTRY_VERIFY(hanging.has_value());
        QVERIFY2(clock.elapsed() >= 490, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!hanging->ok);

        std::optional<QString> after;
        files->startLookup(healthy, [&](const QString &found, const Failure &) { after = found; });
        QVERIFY(!after);
        QTRY_COMPARE(after, std::optional<QString>(QStringLiteral("healthy.txt")));

        // A step whose access object goes away never calls back.
        bool calledBack = false;
        files->startWrite(fifo, m_clock, [&](const WriteOutcome &) { calledBack = true; });
        files.reset();
        QTest::qWait(700);
        QVERIFY(!calledBack);
    }

    // A helper that dies between tests is noticed and reaped from the event
    // loop, and the next test starts a new one; one that dies during a test
    // fails that test at once, not at the time limit.
    void lostHelper()
    {
        QTemporaryDir dir;
        const QString healthy = dir.filePath(QStringLiteral("healthy.txt"));
        const QString fifo = dir.filePath(QStringLiteral("silent"));
        QFile(healthy).open(QIODevice::WriteOnly);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM), 5000ms);
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        const pid_t first = files.helperPid();
        QVERIFY(::kill(first, SIGKILL) == 0);
        QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(first)));
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        const pid_t second = files.helperPid();
        QVERIFY(second != first);

        std::optional<WriteOutcome> outcome;
        files.startWrite(fifo, m_clock, [&](const WriteOutcome &o) { outcome = o; });
        QTest::qWait(100);
        QVERIFY(!outcome); // hanging on the FIFO
        QElapsedTimer clock;
        clock.start();
        QVERIFY(::kill(second, SIGKILL) == 0);
        QTRY_VERIFY(outcome.has_value());
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!outcome->ok);
        QCOMPARE(files.findFirstFile(healthy), QStringLiteral("healthy.txt"));
        QTRY_VERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(second)));
    }

    void missingHelperFailsEveryTest()
    {
        QTemporaryDir dir;
        const QString healthy = dir.filePath(QStringLiteral("healthy.txt"));
        QFile(healthy).open(QIODevice::WriteOnly);
        GuardedFileAccess files(dir.filePath(QStringLiteral("no-such-program")));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(files.findFirstFile(healthy), QString());
            QVERIFY(!files.writeRecord(healthy, m_clock).ok);
        }
    }

    void writeFailsOnceTheShareIsGone_data() { addKinds(); }

    void writeFailsOnceTheShareIsGone()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        const QString share = base.filePath(QStringLiteral("share"));
        const QString file = share + QStringLiteral("/test.txt");
        QVERIFY(QDir().mkpath(share));
        auto mount = std::make_optional(ScopedMount::tmpfs(share, QStringLiteral("size=1m")));
        if (!mount->ok())
            QSKIP(qPrintable(mount->error()));

        std::unique_ptr<FileAccess> files = makeAccess(kind);
        QVERIFY(files->writeRecord(file, m_clock).ok);

        // The mount point is a plain local folder again: the write would land
        // on the local disk, so it must fail and leave nothing there.
        mount.reset();
        const WriteOutcome lost = files->writeRecord(file, m_clock);
        QVERIFY(!lost.ok);
        QVERIFY(!lost.record);
        QVERIFY(!QFile::exists(file));
        // Gone from where the tests saw it, and said so.
        QCOMPARE(lost.failure.error, StepError::shareNotMounted);
        QCOMPARE(lost.failure.seenAt, QFile::encodeName(share));
        QVERIFY(!lost.failure.localDisk);

        mount.emplace(ScopedMount::tmpfs(share, QStringLiteral("size=1m")));
        QVERIFY2(mount->ok(), qPrintable(mount->error()));

        // The same kind of file system from the same source counts as the
        // share come back.
        QVERIFY(files->writeRecord(file, m_clock).ok);
        QCOMPARE(readAll(file), recordLine);
        mount.reset();
        QVERIFY(!files->writeRecord(file, m_clock).ok);

        // A new path starts afresh, and so does a restart.
        const QString elsewhere = share + QStringLiteral("/new.txt");
        QVERIFY(files->writeRecord(elsewhere, m_clock).ok);
        QVERIFY(QFile::remove(elsewhere));
        QVERIFY(makeAccess(kind)->writeRecord(file, m_clock).ok);
    }

    // A path rolled out by an administrator names a share. Its folder on the
    // local root file system, with no share known or declared, is that
    // share not mounted yet: neither test passes, nothing is written there,
    // and no word claims the file alone is missing. The share mounted over
    // the folder is learned by the first test that passes on it.
    void rolledOutPathOnTheLocalDisk_data() { addKinds(); }

    void rolledOutPathOnTheLocalDisk()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        const QString share = base.filePath(QStringLiteral("share"));
        const QString file = share + QStringLiteral("/test.txt");
        QVERIFY(QDir().mkpath(share));
        std::unique_ptr<FileAccess> files = makeAccess(kind);
        files->expectShare(file, QByteArray(), true);
        QCOMPARE(files->expectedShare(file), QByteArray());

        int error = 0;
        QCOMPARE(files->findFirstFile(file, &error), QString());
        QCOMPARE(error, StepError::shareNotMounted);
        const WriteOutcome bare = files->writeRecord(file, m_clock);
        QVERIFY(!bare.ok);
        QCOMPARE(bare.failure.error, StepError::shareNotMounted);
        QVERIFY(bare.failure.localDisk);
        QVERIFY(!QFile::exists(file));
        const Cause cause = failureCause(false, file, bare.failure);
        QCOMPARE(cause.keyword(), QStringLiteral("unmounted"));
        QCOMPARE(cause.text(), QStringLiteral("der Ordner %1 liegt auf der lokalen Platte, die Freigabe ist nicht "
                                              "eingehängt: die Freigabe verbinden")
                                   .arg(share));
        // In a folder of the share, which the bare mount point lacks, the same.
        files->expectShare(share + QStringLiteral("/tief/test.txt"), QByteArray(), true);
        QCOMPARE(files->findFirstFile(share + QStringLiteral("/tief/test.txt"), &error), QString());
        QCOMPARE(error, StepError::shareNotMounted);
        files->expectShare(file, QByteArray(), true);

        const ScopedMount mounted = ScopedMount::tmpfs(share, QStringLiteral("size=1m"), "buero");
        if (!mounted.ok())
            QSKIP(qPrintable(mounted.error()));
        QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        QCOMPARE(files->findFirstFile(file), QStringLiteral("test.txt"));
        QCOMPARE(files->expectedShare(file), QByteArray("tmpfs buero"));
        QVERIFY(files->writeRecord(file, m_clock).ok);
    }

    // A separate disk (/home, /srv) is as local as the root: a rolled-out
    // path there with no share mounted must not pass either.
    void rolledOutPathOnAnotherLocalDisk()
    {
        QTemporaryDir base;
        const QString image = base.filePath(QStringLiteral("platte.img"));
        const QString share = base.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(share));
        QFile disk(image);
        QVERIFY(disk.open(QIODevice::WriteOnly) && disk.resize(16 << 20));
        disk.close();
        if (QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}) != 0 ||
            QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, share}) != 0)
            QSKIP("no ext4 disk image could be made and mounted here (mkfs.ext4, a loop device)");
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), share}); });
        const QString file = share + QStringLiteral("/benutzer/test.txt");
        QVERIFY(QDir().mkpath(share + QStringLiteral("/benutzer")));
        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
        files.expectShare(file, QByteArray(), true);
        const WriteOutcome outcome = files.writeRecord(file, m_clock);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.failure.error, StepError::shareNotMounted);
        QVERIFY(outcome.failure.localDisk);
        QVERIFY(!QFile::exists(file));
    }

    void bindMountAfterUnmountIsAnotherFileSystem_data() { addKinds(); }

    void bindMountAfterUnmountIsAnotherFileSystem()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        const QString share = base.filePath(QStringLiteral("share"));
        const QString local = base.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(share) && QDir().mkpath(local));
        auto mount = std::make_optional(ScopedMount::tmpfs(share, QStringLiteral("size=1m")));
        if (!mount->ok())
            QSKIP(qPrintable(mount->error()));
        std::unique_ptr<FileAccess> files = makeAccess(kind);
        QVERIFY(files->writeRecord(share + QStringLiteral("/t.txt"), m_clock).ok);
        mount.reset();

        // A writable folder of the local disk mounted in the share's place.
        auto bind = ScopedMount::bind(local, share);
        QVERIFY2(bind.ok(), qPrintable(bind.error()));
        QVERIFY(!files->writeRecord(share + QStringLiteral("/t.txt"), m_clock).ok);
        QVERIFY(!QFile::exists(local + QStringLiteral("/t.txt")));
    }

    // A file system mounted over the share, stacked on it: it is the share
    // from then on, whether the test that found it passed or not. Once it is
    // unmounted, the folder is on the share below it again, which is gone
    // for the test as much as a bare folder.
    void mountOverTheShareIsTheShare_data() { addKinds(); }

    void mountOverTheShareIsTheShare()
    {
        QFETCH(QString, kind);
        QTemporaryDir base;
        const QString share = base.filePath(QStringLiteral("share"));
        const QString file = share + QStringLiteral("/test.txt");
        QVERIFY(QDir().mkpath(share));
        std::unique_ptr<FileAccess> files = makeAccess(kind);
        QStringList learned;
        files->onShareLearned(
            [&](const QString &path, const QByteArray &now, const QByteArray &replaced) {
                learned << QStringLiteral("%1: %2 over %3")
                               .arg(path, QString::fromUtf8(now),
                                    replaced.isEmpty() ? QStringLiteral("nothing")
                                                       : QString::fromUtf8(replaced));
            });
        QVERIFY(files->writeRecord(file, m_clock).ok);
        QCOMPARE(learned.size(), 1);
        const QByteArray localDisk = files->expectedShare(file);

        auto lower =
            std::make_optional(ScopedMount::tmpfs(share, QStringLiteral("size=1m"), "unten"));
        if (!lower->ok())
            QSKIP(qPrintable(lower->error()));
        // Found by a lookup that fails: the share has no such file.
        QCOMPARE(files->findFirstFile(file), QString());
        QCOMPARE(files->expectedShare(file), QByteArray("tmpfs unten"));
        QVERIFY(files->writeRecord(file, m_clock).ok);
        QCOMPARE(readAll(file), recordLine);

        auto upper =
            std::make_optional(ScopedMount::tmpfs(share, QStringLiteral("size=1m"), "oben"));
        QVERIFY2(upper->ok(), qPrintable(upper->error()));
        QVERIFY(files->writeRecord(file, m_clock).ok);
        QCOMPARE(files->expectedShare(file), QByteArray("tmpfs oben"));
        QCOMPARE(files->findFirstFile(file), QStringLiteral("test.txt"));
        QCOMPARE(
            learned,
            (QStringList{
                QStringLiteral("%1: %2 over nothing").arg(file, QString::fromUtf8(localDisk)),
                QStringLiteral("%1: tmpfs unten over %2").arg(file, QString::fromUtf8(localDisk)),
                QStringLiteral("%1: tmpfs oben over tmpfs unten").arg(file)}));

        // The lower share written to by a test after the upper one went would be a false pass.
        upper.reset();
        QVERIFY(QFile::remove(file));
        int error = 0;
        QCOMPARE(files->findFirstFile(file, &error), QString());
        QCOMPARE(error, StepError::shareNotMounted);
        const WriteOutcome gone = files->writeRecord(file, m_clock);
        QVERIFY(!gone.ok);
        QCOMPARE(gone.failure.error, StepError::shareNotMounted);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(files->expectedShare(file), QByteArray("tmpfs oben"));
        QCOMPARE(learned.size(), 3);
    }

    // An administrator tells the program's processes apart in ps, top and
    // the journal (_COMM): by their names, not as "exe".
    void helpersCarryTheirNames()
    {
        QTemporaryDir dir;
        const QString program = QStringLiteral(DRAHTWACHT_PROGRAM);
        GuardedFileAccess files(program);
        QVERIFY(!files.findFirstFile(dir.filePath(QStringLiteral("x"))).size());
        LogWriter writer(program, dir.filePath(QStringLiteral("protokoll.log")), [](int) {});
        writer.write("2026-12-15 08:00:00 Überwachung gestartet\n");
        QVERIFY(writer.finish(10s));
        GuardedSettings settings(program, dir.filePath(QStringLiteral("Drahtwacht.conf")), [](const QString &) {});
        settings.readTestPath();
        const auto read = [](pid_t pid, const char *what) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<gone>");
        };
        const std::pair<pid_t, QByteArray> helpers[] = {
            {files.helperPid(), "drahtwacht-helfer"},
            {writer.writerPid(), "drahtwacht-protokoll"},
            {settings.helperPid(), "drahtwacht-einstellungen"},
        };
        for (const auto &[pid, name] : helpers) {
            QVERIFY2(pid > 0, name.constData());
            // The kernel keeps 15 bytes of a process's own name.
            QCOMPARE(read(pid, "comm"), name.left(15) + '\n');
            QCOMPARE(read(pid, "cmdline").split('\0').value(0), name);
        }
    }

    void folderFileSystemNamesTheMount()
    {
        QCOMPARE(folderFileSystem(QStringLiteral("/proc/self/status")), QByteArray("proc proc"));
        QCOMPARE(folderFileSystem(QStringLiteral("/no/such/folder/file")), QByteArray());
        QTemporaryDir base;
        auto mount = ScopedMount::tmpfs(base.path(), QStringLiteral("size=1m"));
        if (!mount.ok())
            QSKIP(qPrintable(mount.error()));
        QCOMPARE(folderFileSystem(base.filePath(QStringLiteral("x"))), QByteArray("tmpfs tmpfs"));
        QDir::setCurrent(base.path());
        QCOMPARE(folderFileSystem(QStringLiteral("bare-name.txt")), QByteArray("tmpfs tmpfs"));
        QDir::setCurrent(QStringLiteral("/"));
    }

    void sameShareHoweverSpelled_data()
    {
        QTest::addColumn<QByteArray>("remembered");
        QTest::addColumn<QByteArray>("mounted");
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<bool>("same");
        const QByteArray none;
        QTest::newRow("user part dropped") << QByteArray("fuse.sshfs root@server:/srv/daten")
                                           << QByteArray("fuse.sshfs server:/srv/daten") << none << true;
        QTest::newRow("user part added") << QByteArray("fuse.sshfs server:/srv/daten")
                                         << QByteArray("fuse.sshfs anna@server:/srv/daten") << none << true;
        QTest::newRow("host name in capitals") << QByteArray("nfs Server.Example:/export/daten")
                                               << QByteArray("nfs server.example:/export/daten") << none << true;
        QTest::newRow("slashes repeated and trailing") << QByteArray("nfs server:/export/daten")
                                                       << QByteArray("nfs server:/export//daten//") << none << true;
        QTest::newRow("nfs4 for nfs") << QByteArray("nfs server:/export/daten")
                                      << QByteArray("nfs4 server:/export/daten") << none << true;
        QTest::newRow("sshfs name and address") << QByteArray("fuse.sshfs root@localhost:/srv/daten")
                                                << QByteArray("fuse.sshfs 127.0.0.1:/srv/daten") << none << true;
        QTest::newRow("address in brackets") << QByteArray("fuse.sshfs root@[::1]:/srv/daten")
                                             << QByteArray("fuse.sshfs [::1]:/srv/daten") << none << true;
        QTest::newRow("smb share name in any case") << QByteArray("cifs //server/Daten/Ordner")
                                                    << QByteArray("cifs //SERVER/daten/Ordner") << none << true;
        QTest::newRow("smb3 for cifs") << QByteArray("cifs //server/daten") << QByteArray("smb3 //server/daten")
                                       << none << true;
        QTest::newRow("kernel's address for the name") << QByteArray("cifs //localhost/daten")
                                                       << QByteArray("cifs //fileserver/daten")
                                                       << QByteArray("rw,vers=3.0,addr=127.0.0.1,soft") << true;
        QTest::newRow("kernel's address for another")
            << QByteArray("nfs localhost:/export") << QByteArray("nfs fileserver:/export")
            << QByteArray("rw,vers=3,clientaddr=127.0.0.1,addr=192.0.2.7") << false;
        QTest::newRow("another path") << QByteArray("fuse.sshfs root@server:/srv/daten")
                                      << QByteArray("fuse.sshfs root@server:/srv/daten/alt") << none << false;
        QTest::newRow("path's case counts") << QByteArray("nfs server:/export/Daten")
                                            << QByteArray("nfs server:/export/daten") << none << false;
        QTest::newRow("smb folder's case counts") << QByteArray("cifs //server/daten/Ordner")
                                                  << QByteArray("cifs //server/daten/ordner") << none << false;
        QTest::newRow("home is not the root") << QByteArray("fuse.sshfs root@server:")
                                              << QByteArray("fuse.sshfs root@server:/") << none << false;
        QTest::newRow("another server") << QByteArray("fuse.sshfs root@localhost:/srv/daten")
                                        << QByteArray("fuse.sshfs root@192.0.2.7:/srv/daten") << none << false;
        QTest::newRow("a name that resolves to nothing")
            << QByteArray("nfs nirgendwo.invalid:/export") << QByteArray("nfs auch-nicht.invalid:/export") << none
            << false;
        QTest::newRow("another family") << QByteArray("nfs server:/srv/daten")
                                        << QByteArray("fuse.sshfs server:/srv/daten") << none << false;
        QTest::newRow("local only byte for byte") << QByteArray("ext4 /dev/sda1") << QByteArray("ext4 /dev/sda1/")
                                                  << none << false;
        QTest::newRow("local the same") << QByteArray("tmpfs tmpfs") << QByteArray("tmpfs tmpfs") << none << true;
    }

    void sameShareHoweverSpelled()
    {
        QFETCH(QByteArray, remembered);
        QFETCH(QByteArray, mounted);
        QFETCH(QByteArray, options);
        QFETCH(bool, same);
        QCOMPARE(sameShare(remembered, mounted, options), same);
        // Either way round, where no mount's options tell more: which of the
        // two spellings was seen first does not matter.
        if (options.isEmpty())
            QCOMPARE(sameShare(mounted, remembered), same);
    }

    // A resolver that takes the question and never answers holds the
    // comparison of two spellings no longer than a step may take: it runs in
    // the helper, under the step's time limit, and a working share must not
    // look silent for it. The silent resolver is a UDP socket on port 53 in
    // a network namespace of a child of ours, named in its /etc/resolv.conf.
    void sameShareWaitsBoundedForASilentResolver()
    {
        QTemporaryDir dir;
        const QByteArray conf = QFile::encodeName(dir.filePath(QStringLiteral("resolv.conf")));
        QFile file(QString::fromLocal8Bit(conf));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("nameserver 127.0.0.1\noptions timeout:10 attempts:1\n");
        file.close();
        int report[2];
        QVERIFY(::pipe(report) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // 1: no namespace, 2: no silent resolver; else the tenths of a second it took.
            char outcome = 1;
            if (::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(conf.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) {
                outcome = 2;
                const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
                ifreq lo{};
                std::strcpy(lo.ifr_name, "lo");
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_port = htons(53);
                at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::ioctl(s, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &lo) == 0) &&
                    ::bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0) {
                    QElapsedTimer took;
                    took.start();
                    const bool same = sameShare("nfs erster.example:/export", "nfs zweiter.example:/export");
                    outcome = same ? 3 : char(10 + std::min<qint64>(took.elapsed() / 100, 100));
                }
            }
            (void)!::write(report[1], &outcome, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        char outcome = 0;
        (void)!::read(report[0], &outcome, 1);
        ::close(report[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (outcome == 1)
            QSKIP("no mount and network namespace of our own here (root and unshare needed)");
        QVERIFY2(outcome != 2, "no silent resolver could be set up in the namespace");
        QVERIFY2(outcome != 3, "two names that resolve to nothing were taken for one server");
        // Two names, a second each at most; the resolver itself would wait 10 s.
        const int tenths = outcome - 10;
        QVERIFY2(tenths >= 9 && tenths <= 25, qPrintable(QStringLiteral("%1 tenths of a second").arg(tenths)));
    }

    // The mount a path is on, by the table's places alone: the deepest one,
    // whatever lies below it and however the path is written.
    void tableMountIsTheDeepestPlace()
    {
        QTemporaryDir base;
        auto outer = ScopedMount::tmpfs(base.path(), QStringLiteral("size=1m"));
        if (!outer.ok())
            QSKIP(qPrintable(outer.error()));
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("innen")));
        const QString innerPlace = base.filePath(QStringLiteral("innen"));
        auto inner = ScopedMount::tmpfs(innerPlace, QStringLiteral("size=1m"));
        QVERIFY2(inner.ok(), qPrintable(inner.error()));
        const std::optional<Mount> innerMount = folderMount(innerPlace + QStringLiteral("/x"));
        const std::optional<Mount> outerMount = folderMount(base.filePath(QStringLiteral("x")));
        QVERIFY(innerMount && outerMount && innerMount->id != outerMount->id);

        const auto idOf = [](const QString &path) {
            const std::optional<Mount> m = tableMount(path);
            return m ? m->id : QByteArray();
        };
        QCOMPARE(idOf(innerPlace + QStringLiteral("/gibt/es/nicht.txt")), innerMount->id);
        QCOMPARE(idOf(innerPlace + QStringLiteral("/../x.txt")), outerMount->id);
        QCOMPARE(idOf(base.path() + QStringLiteral("//innen//x.txt")), innerMount->id);
        // A folder whose name only begins like the mount point's is not on it.
        QCOMPARE(idOf(innerPlace + QStringLiteral("2/x.txt")), outerMount->id);
        QDir::setCurrent(innerPlace);
        QCOMPARE(idOf(QStringLiteral("bare-name.txt")), innerMount->id);
        QDir::setCurrent(QStringLiteral("/"));

        // A mount made over another on the same place is the one on top.
        auto over = ScopedMount::tmpfs(innerPlace, QStringLiteral("size=1m"));
        QVERIFY2(over.ok(), qPrintable(over.error()));
        const std::optional<Mount> top = folderMount(innerPlace + QStringLiteral("/x"));
        QVERIFY(top && top->id != innerMount->id);
        QCOMPARE(idOf(innerPlace + QStringLiteral("/x")), top->id);
    }
};

QTEST_GUILESS_MAIN(FileAccessTest)
#include "tst_fileaccess.moc"
