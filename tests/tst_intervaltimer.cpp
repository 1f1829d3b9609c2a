#include "IntervalTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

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
        QVERIFY(timer.isEnabled());
        QCOMPARE(timer.isTicking(), ticking);
        QTest::qWait(30);
        QCOMPARE(ticks.isEmpty(), interval != 1);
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
        QVERIFY2(clock.elapsed() >= 190, qPrintable(QString::number(clock.elapsed())));
    }

    void ticksKeepTheirInterval()
    {
        IntervalTimer timer;
        QList<qint64> at;
        QElapsedTimer clock;
        connect(&timer, &IntervalTimer::timeout, this, [&] { at << clock.elapsed(); });
        timer.setInterval(400);
        clock.start();
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 5000);
        // Tick k falls due k intervals after the start: a late tick does not
        // push the later ones back, and a coarse timer's 5 % (20 ms) would show.
        for (int k = 0; k < at.size(); ++k)
            QVERIFY2(qAbs(at[k] - 400 * (k + 1)) <= 10, qPrintable(QStringLiteral("tick %1 at %2 ms").arg(k + 1).arg(at[k])));
    }
};

QTEST_GUILESS_MAIN(IntervalTimerTest)
#include "tst_intervaltimer.moc"
