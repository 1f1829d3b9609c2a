// A long run: 100,000 failing tests at a 1 ms interval through the real main
// window and the real file helper. Nothing may pile up on the way.
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "NumberText.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"
#include "frmInfo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// The second field of statm is the resident set in pages. Multiplying before dividing keeps the
// result exact: 5,000 pages of 4,096 bytes give 20,000 KiB.
qint64 residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE) / 1024;
}

// The entries of fd are links, and QDir::System adds those that lead to sockets and pipes, which
// QDir::Files alone leaves out. Counting our own process includes the descriptor that reads the
// folder, alike in both counts compared.
int descriptorCount(pid_t pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

// topLevelWidgets lists hidden widgets too, so a flash window that is closed but not yet deleted
// still counts.
int flashWindowCount()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<frmInfo *>(w) != nullptr;
    return n;
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hundredThousandFailingTicks()
    {
        QTemporaryDir config, data;
        Module1 state;
        SettingsStore settings(config.path());
        TestPathSetting::write(settings, data.filePath(QStringLiteral("missing/Prüfdatei.txt")));
        ScriptedDialogs dialogs;
        GuardedFileAccess files(QStringLiteral(DRAHTWACHT_PROGRAM));
        FixedClock clock;
        qint64 beeps = 0;
        // Locals are destroyed in reverse order, so the state, settings, dialogs, file helper,
        // clock and beep counter declared above outlive the window.
        frmHaupt window(state, settings, dialogs, files, clock, Platform{[&beeps] { ++beeps; }, [] {}, QString()});
        window.showCentred();

        window.chkModus->setChecked(true);
        dialogs.inputAnswers << QStringLiteral("1");
        window.cmdZeitintervall_Click();
        window.cmdStart_Click();

        constexpr qint64 total = 100000;
        qint64 kibWarm = 0, mostFlashWindows = 0;
        int fdsWarm = 0, helperFdsWarm = 0;
        pid_t helper = 0;
        bool writing = false;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        qint64 lastSeen = 0;
        while (state.Versuchszaehler.value_or(0) < total) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const qint64 attempts = state.Versuchszaehler.value_or(0);
            mostFlashWindows = std::max<qint64>(mostFlashWindows, flashWindowCount());
            if (attempts != lastSeen) {
                lastSeen = attempts;
                sinceProgress.restart();
            }
            // The limit runs from the last change of the counter, not from the start, so a slow
            // machine passes as long as ticks keep coming.
            QVERIFY2(sinceProgress.elapsed() < 10000, "the ticks stopped");
            // The baseline waits for 10,000 tests to keep start-up allocations out of the
            // comparison. A kibWarm of 0 also marks it as not yet taken.
            if (kibWarm == 0 && attempts >= 10000) {
                kibWarm = residentKiB();
                fdsWarm = descriptorCount(::getpid());
                helper = files.helperPid();
                helperFdsWarm = descriptorCount(helper);
            }
            // Half of the run in each mode; the write test's folder is missing.
            if (!writing && attempts >= total / 2) {
                window.chkModus->setChecked(false);
                writing = true;
            }
        }
        window.cmdStop_Click();
        // On a busy machine the last tests may still wait for their answer.
        QTRY_VERIFY_WITH_TIMEOUT(window.testsRunning() == 0, 60000);
        // The loop can end with more than total, so the checks below use the count actually
        // reached instead of 100,000.
        const qint64 attempts = *state.Versuchszaehler;

        QCOMPARE(state.Fehlerzaehler, attempts);
        QCOMPARE(beeps, attempts);
        QCOMPARE(window.lblLesezaehler->text(), withPaddedNumber(u"Schreibversuche insgesamt: ", attempts));
        QCOMPARE(window.lblFehlerzahl->text(), paddedNumberText(attempts));
        // One showing, at most one more closed and waiting to be deleted.
        QVERIFY2(mostFlashWindows <= 2, qPrintable(QString::number(mostFlashWindows)));
        // The last flash window closes itself and is gone soon after.
        QTRY_COMPARE_WITH_TIMEOUT(flashWindowCount(), 0, 2000);

        // With another process id, the descriptor counts below would compare two different
        // helpers.
        QCOMPARE(files.helperPid(), helper);
        QCOMPARE(descriptorCount(::getpid()), fdsWarm);
        QCOMPARE(descriptorCount(helper), helperFdsWarm);
        const qint64 kibEnd = residentKiB();
        qInfo("resident memory: %lld KiB after 10,000 ticks, %lld KiB after %lld", kibWarm, kibEnd, attempts);
#if defined(__SANITIZE_ADDRESS__)
        QWARN("resident memory not compared: AddressSanitizer holds freed memory in quarantine");
#else
        // Over about 90,000 ticks, 2,048 KiB allow some 23 bytes a tick; losing 32 bytes each time
        // would add about 2,800 KiB and fail.
        QVERIFY2(kibEnd - kibWarm < 2048, qPrintable(QString::number(kibEnd - kibWarm)));
#endif
    }
};

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
