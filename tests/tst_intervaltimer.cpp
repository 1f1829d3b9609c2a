/*
 * Drives a real IntervalTimer through the event loop and checks which intervals it accepts, when a
 * wait begins anew and whether ticks drift. The first test is table-driven and looks at state as
 * well as signals; the other two measure elapsed time, so their limits leave room for a busy
 * machine.
 */
#include "IntervalTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

class IntervalTimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void intervalsQtCannotTake_data()
    {
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("zero never fires") << qint64(0) << 0 << false;
        QTest::newRow("negative acts as zero") << qint64(-5) << 0 << false;
        QTest::newRow("largest") << qint64(2147483647) << 2147483647 << true;
        QTest::newRow("one millisecond") << qint64(1) << 1 << true;
        // 2^32 cut down to 32 bits would be 0, a timer that never fires; the row expects the
        // largest int instead.
        QTest::newRow("beyond 32 bits") << (qint64(1) << 32) << 2147483647 << true;
        QTest::newRow("far beyond") << std::numeric_limits<qint64>::max() << 2147483647 << true;
    }

    void intervalsQtCannotTake()
    {
        QFETCH(qint64, requested);
        QFETCH(int, interval);
        QFETCH(bool, ticking);
        IntervalTimer timer;
        QSignalSpy ticks(&timer, &IntervalTimer::timeout);
        timer.setInterval(requested);
        timer.setEnabled(true);
        QCOMPARE(timer.interval(), interval);
        // Enabled and ticking are separate: with interval 0 the timer stays enabled yet must not
        // tick.
        QVERIFY(timer.isEnabled());
        QCOMPARE(timer.isTicking(), ticking);
        // A busy machine may hold a 1 ms tick back for a while; the others
        // must not come at all.
        if (interval == 1) {
            QTRY_VERIFY_WITH_TIMEOUT(!ticks.isEmpty(), 10000);
        } else {
            QTest::qWait(30);
            QVERIFY(ticks.isEmpty());
        }
    }

    void enablingRestartsTheWait()
    {
        IntervalTimer timer;
        QSignalSpy ticks(&timer, &IntervalTimer::timeout);
        timer.setInterval(200);
        timer.setEnabled(true);
        QTest::qWait(150);
        timer.setEnabled(false);
        timer.setEnabled(true);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(ticks.wait(1000));
        // Had the first 150 ms counted, the tick would come about 50 ms after the restart; 190
        // allows 10 ms of tolerance.
        QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
    }

    void ticksKeepTheirInterval()
    {
        IntervalTimer timer;
        QList<qint64> at;
        QElapsedTimer clock;
        connect(&timer, &IntervalTimer::timeout, this, [&] { at << clock.elapsed(); });
        const int interval = 250, count = 12;
        timer.setInterval(interval);
        clock.start();
        timer.setEnabled(true);
        // Waits up to 20 * 250 * 12 = 60000 ms, although the last tick is due at 3000.
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= count, 20 * interval * count);
        // Tick k falls due k intervals after the start. A busy machine makes a
        // tick late, never early, and a late tick does not push the later ones
        // back; a coarse timer (up to 5 %, 12 ms, early or late) would show.
        QList<qint64> late;
        for (int k = 0; k < count; ++k) {
            const qint64 due = qint64(interval) * (k + 1);
            QVERIFY2(at[k] >= due - 1, qPrintable(QStringLiteral("tick %1 at %2 ms, %3 ms early").arg(k + 1).arg(at[k]).arg(due - at[k])));
            late << at[k] - due;
        }
        // Must be read before the sort, while the last entry is still tick 12. If each tick pushed
        // the next back by 10 ms, it would be 120 ms late here.
        QVERIFY2(late.last() <= 100, qPrintable(QStringLiteral("tick %1 still %2 ms late").arg(count).arg(late.last())));
        std::sort(late.begin(), late.end());
        // Index 6 of the 12 sorted values: at least seven ticks came within 10 ms, so a few
        // stragglers do not fail the test.
        QVERIFY2(late[count / 2] <= 10, qPrintable(QStringLiteral("median %1 ms late").arg(late[count / 2])));
    }
};

QTEST_GUILESS_MAIN(IntervalTimerTest)
#include "tst_intervaltimer.moc"
