// The alarm sound of the real program, heard where the person would hear it:
// in a real PulseAudio server's sink, recorded by the test. Where no sound
// can be played, the X server's bell (Xvfb's XKB bell notification).
#include "DesktopSession.h"
#include "XView.h"

using namespace desktop;

class AlarmSoundTest : public QObject
{
    Q_OBJECT

    XServer m_x;
    SoundServer m_sound;
    std::unique_ptr<XView> m_view;

    std::unique_ptr<Probe> startProgram(bool pathExists, const QString &soundServer = {})
    {
        auto probe = std::make_unique<Probe>(pathExists);
        probe->environment().insert(QStringLiteral("DISPLAY"), m_x.display());
        m_sound.addTo(probe->environment());
        if (!soundServer.isEmpty())
            probe->environment().insert(QStringLiteral("PULSE_SERVER"), soundServer);
        if (QString why = probe->start(); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        return probe;
    }

    // Waits until the sink has been silent for quietMs.
    void waitForSilence(int quietMs = 300)
    {
        QVERIFY(waitFor(
            [&] {
                const qint64 now = m_sound.mark();
                return m_sound.onsetAfter(now - quietMs * SoundServer::rate / 1000) < 0;
            },
            10000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        DESKTOP_START(m_x);
        m_view = std::make_unique<XView>(m_x.display());
        QVERIFY2(m_view->isOpen(), qPrintable(QStringLiteral("no connection to Xvfb: ") + m_view->failure()));
        DESKTOP_START(m_sound);
    }

    void oneTest_data()
    {
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<bool>("soundOn");
        QTest::addColumn<bool>("audible");
        QTest::newRow("failing test") << false << true << true;
        QTest::newRow("passing test") << true << true << false;
        QTest::newRow("failing test, Tonsignale off") << false << false << false;
    }

    void oneTest()
    {
        QFETCH(bool, fileThere);
        QFETCH(bool, soundOn);
        QFETCH(bool, audible);
        const auto probe = startProgram(fileThere);
        QVERIFY(probe);
        if (!soundOn)
            probe->send(QStringLiteral("ton aus"));
        waitForSilence();
        m_view->watchBells();
        const qint64 mark = m_sound.mark();
        probe->send(QStringLiteral("tick"));
        QTRY_COMPARE(probe->status().value(QStringLiteral("versuche")), QStringLiteral("1"));
        QVERIFY(probe->settle());
        QCOMPARE(probe->failures(), fileThere ? 0 : 1);
        if (audible) {
            QVERIFY2(waitFor([&] { return m_sound.onsetAfter(mark) >= 0; }, 3000),
                     "the failure was never heard");
            // How soon is the benchmark's matter (bench_bell).
            qInfo("heard %.0f ms after the failure", SoundServer::ms(m_sound.onsetAfter(mark) - mark));
        } else {
            QTest::qWait(1000);
            QCOMPARE(m_sound.onsetAfter(mark), -1);
        }
        // The sound server took the alarm: the X bell stays quiet.
        QCOMPARE(m_view->bellsRung(), 0);
    }

    void burstOfFailures()
    {
        const auto probe = startProgram(false);
        QVERIFY(probe);
        waitForSilence();

        // One bell alone, for its length and loudness.
        qint64 mark = m_sound.mark();
        probe->send(QStringLiteral("tick"));
        QVERIFY(waitFor([&] { return m_sound.onsetAfter(mark) >= 0; }, 3000));
        waitForSilence();
        const QList<std::pair<qint64, qint64>> single = m_sound.sounds(mark);
        QCOMPARE(single.size(), 1);
        const double bellMs = SoundServer::ms(single[0].second - single[0].first);
        const int bellPeak = m_sound.peak(mark);

        // A hundred failures at 1 ms, first silent for reference, then with sound.
        const auto attempts = [&] {
            return probe->status().value(QStringLiteral("versuche")).toInt();
        };
        const auto burst = [&] {
            const int before = attempts();
            probe->send(QStringLiteral("intervall 1"));
            probe->send(QStringLiteral("start"));
            QTRY_VERIFY_WITH_TIMEOUT(attempts() >= before + 100, 20000);
            probe->send(QStringLiteral("stop"));
            QVERIFY(probe->settle());
            // Every attempt failed, and every failure was counted.
            QCOMPARE(probe->failures(), attempts() - before);
        };
        probe->send(QStringLiteral("ton aus"));
        const auto [residentBefore, threadsBefore] = probe->residentKiBAndThreads();
        burst();
        const long silentGrowth = probe->residentKiBAndThreads().first - residentBefore;
        probe->send(QStringLiteral("ton an"));
        waitForSilence();
        const long residentBetween = probe->residentKiBAndThreads().first;

        mark = m_sound.mark();
        burst();
        const qint64 stopped = m_sound.mark();
        const double burstMs = SoundServer::ms(stopped - mark);
        QTest::qWait(1500);

        // Never two bells at once: no louder than one, and no more sound than
        // one bell after the other fits into the burst.
        QVERIFY2(m_sound.peak(mark) <= bellPeak * 1.02,
                 qPrintable(
                     QStringLiteral("peak %1, one bell %2").arg(m_sound.peak(mark)).arg(bellPeak)));
        double heardMs = 0;
        const QList<std::pair<qint64, qint64>> heard = m_sound.sounds(mark);
        for (const auto &[begin, end] : heard)
            heardMs += SoundServer::ms(end - begin);
        QVERIFY(!heard.isEmpty());
        qInfo("%d bells, %.0f ms of sound in a %.0f ms burst; one bell %.0f ms, peak %d",
              int(heard.size()), heardMs, burstMs, bellMs, bellPeak);
        // A queue of saved-up bells would sound for seconds: a generous bound still shows it.
        QVERIFY2(heardMs <= burstMs + bellMs + 1000,
                 qPrintable(
                     QStringLiteral("%1 ms of sound in a %2 ms burst of failures (one bell: %3 ms)")
                         .arg(heardMs)
                         .arg(burstMs)
                         .arg(bellMs)));
        // Nothing was queued: once the last bell has ended, all is quiet.
        QVERIFY2(SoundServer::ms(heard.last().second - stopped) <= bellMs + 1000,
                 qPrintable(QStringLiteral("sound until %1 ms after the stop")
                                .arg(SoundServer::ms(heard.last().second - stopped))));

        // A hundred bells leave no thread and no buffer behind each: the bounds
        // are far above what a busy machine adds, far below what a leak would.
        const auto [residentAfter, threadsAfter] = probe->residentKiBAndThreads();
        const long soundGrowth = residentAfter - residentBetween;
        qInfo("grew %ld KiB with sound, %ld KiB without; threads %d -> %d", soundGrowth,
              silentGrowth, threadsBefore, threadsAfter);
        QVERIFY2(threadsAfter <= threadsBefore + 2,
                 qPrintable(QStringLiteral("threads %1 -> %2").arg(threadsBefore).arg(threadsAfter)));
        QVERIFY2(soundGrowth - silentGrowth < 16384,
                 qPrintable(QStringLiteral("grew %1 KiB with sound, %2 KiB without")
                                .arg(soundGrowth)
                                .arg(silentGrowth)));
    }

    void xBellWhereNoSoundCanBePlayed_data()
    {
        QTest::addColumn<bool>("serverThere");
        QTest::newRow("no sound server") << false;
        QTest::newRow("sound server not answering") << true;
    }

    void xBellWhereNoSoundCanBePlayed()
    {
        QFETCH(bool, serverThere);
        QTemporaryDir nowhere;
        const auto probe =
            startProgram(false, serverThere ? QString()
                                            : QStringLiteral("unix:") +
                                                  nowhere.filePath(QStringLiteral("native")));
        QVERIFY(probe);
        m_view->watchBells();
        if (serverThere)
            m_sound.pause();
        const auto resume = qScopeGuard([&] { m_sound.resume(); });
        probe->send(QStringLiteral("tick"));
        QTRY_COMPARE(probe->failures(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_view->bellsRung(), 1, 2000);
        // A second failure rings again, at once.
        probe->send(QStringLiteral("tick"));
        QTRY_COMPARE(probe->failures(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_view->bellsRung(), 2, 1000);
    }
};

QTEST_GUILESS_MAIN(AlarmSoundTest)
#include "tst_alarmsound.moc"
