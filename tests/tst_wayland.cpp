// The program on Wayland: which display platform it takes when a session
// offers Wayland, X11 or both, and the program running natively under real
// compositors (weston's headless back end, KWin and mutter run headless),
// its alarm heard in a real sound server and its windows read from the
// Wayland protocol that it speaks.
#include "KWinView.h"

#include <QRegularExpression>

using namespace desktop;

class WaylandTest : public QObject
{
    Q_OBJECT

    XServer m_x;
    Compositor m_compositor;
    SoundServer m_sound;

    // As a Wayland session of GNOME or KDE sets it up.
    void offerWayland(Probe &probe)
    {
        probe.environment().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        probe.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), Compositor::socketName());
        probe.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), m_compositor.runtimeDir());
    }

private Q_SLOTS:
    void initTestCase()
    {
        DESKTOP_START(m_x);
        DESKTOP_START(m_compositor);
        DESKTOP_START(m_sound);
    }

    void platformChoice_data()
    {
        QTest::addColumn<bool>("x11");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QString>("userChoice"); // QT_QPA_PLATFORM
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::newRow("X11 only") << true << false << "" << QStringList() << "xcb";
        QTest::newRow("Wayland only") << false << true << "" << QStringList() << "wayland";
        QTest::newRow("Wayland with XWayland") << true << true << "" << QStringList() << "xcb";
        QTest::newRow("both, QT_QPA_PLATFORM=wayland")
            << true << true << "wayland" << QStringList() << "wayland";
        QTest::newRow("both, -platform wayland")
            << true << true << "" << QStringList{"-platform", "wayland"} << "wayland";
        QTest::newRow("Wayland with a dead X display")
            << false << true << "dead-x11" << QStringList() << "wayland";
    }

    void platformChoice()
    {
        QFETCH(bool, x11);
        QFETCH(bool, wayland);
        QFETCH(QString, userChoice);
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        Probe probe;
        if (x11)
            probe.environment().insert(QStringLiteral("DISPLAY"), m_x.display());
        if (wayland)
            offerWayland(probe);
        // XWayland that cannot be reached: the program falls back to Wayland.
        if (userChoice == QLatin1String("dead-x11"))
            probe.environment().insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));
        else if (!userChoice.isEmpty())
            probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), userChoice);
        const QString why = probe.start(arguments);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(probe.platform(), platform);
    }

    void nativeWayland()
    {
        Probe probe; // its test file's folder is missing: every test fails
        offerWayland(probe);
        // Qt's Wayland platform leaves objects of its own behind at exit;
        // under LeakSanitizer they would count as the program's.
        if (const QString asan = probe.environment().value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            probe.environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        m_sound.addTo(probe.environment());
        const QString why = probe.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(probe.platform(), QStringLiteral("wayland"));

        // One failing test: counted, flashed on the compositor's screen, heard.
        const qint64 mark = m_sound.mark();
        probe.send(QStringLiteral("tick"));
        QTRY_COMPARE(probe.failures(), 1);
        QTRY_COMPARE(probe.status().value(QStringLiteral("belichtet")), QStringLiteral("1"));
        QVERIFY2(waitFor([&] { return m_sound.onsetAfter(mark) >= 0; }, 3000),
                 "the failure was never heard");
        qInfo("heard %.0f ms after the failure", SoundServer::ms(m_sound.onsetAfter(mark) - mark));

        // Minimised, the lamp that the failure started rests: it counts no
        // frame, and the program's main thread sleeps where the lamp alone
        // would wake it 50 times a second. weston then sends no more frame
        // callbacks, which the program takes for a window nobody sees; a
        // client cannot restore itself under xdg-shell (the X11 window
        // managers' suite shows it again).
        const auto lampShown = [&probe] {
            return probe.status().value(QStringLiteral("lampe")).toLongLong();
        };
        QTRY_VERIFY(lampShown() >= 10);
        const qint64 playing = lampShown(), wokenPlaying = probe.wakeUps();
        QTest::qWait(500);
        const qint64 wokenWhilePlaying = probe.wakeUps() - wokenPlaying;
        QVERIFY2(lampShown() - playing >= 10, "the lamp does not play while it is seen");
        probe.send(QStringLiteral("minimieren"));
        QTest::qWait(500);
        const qint64 minimised = lampShown(), wokenBefore = probe.wakeUps();
        QVERIFY2(wokenBefore >= 0, "the program's main thread cannot be read in /proc");
        QTest::qWait(1000);
        const qint64 woken = probe.wakeUps() - wokenBefore;
        const QString seen =
            QStringLiteral("in a second minimised: %1 frames of the lamp, %2 wake-ups (%3 in "
                           "half a second while it played)")
                .arg(lampShown() - minimised)
                .arg(woken)
                .arg(wokenWhilePlaying);
        qInfo("%s", qPrintable(seen));
        QVERIFY2(lampShown() == minimised, qPrintable(seen));
        // The status requests wake it too, a few times a second.
        QVERIFY2(woken <= 20, qPrintable(seen));
        probe.send(QStringLiteral("wiederherstellen"));

        // Monitoring at 20 ms: every attempt fails and is counted. Start set
        // the failure count to 0 after the first attempt.
        probe.send(QStringLiteral("intervall 20"));
        probe.send(QStringLiteral("start"));
        QTRY_VERIFY(probe.failures() >= 20);
        probe.send(QStringLiteral("stop"));
        QVERIFY(probe.settle());
        const QHash<QString, QString> counts = probe.status();
        QCOMPARE(counts.value(QStringLiteral("versuche")).toInt(),
                 counts.value(QStringLiteral("fehler")).toInt() + 1);

        probe.send(QStringLiteral("ende"));
        QVERIFY(probe.ended(5000));
        QVERIFY2(probe.process().exitStatus() == QProcess::NormalExit &&
                     probe.process().exitCode() == 0,
                 qPrintable(probe.errors()));
    }

    // The compositor goes away under the program (the session ends, it
    // crashes): Qt ends the program on the spot, and the outage log is
    // closed all the same, as under X11.
    void compositorGoesAway()
    {
        Compositor doomed;
        DESKTOP_START(doomed);
        Probe probe; // its test file's folder is missing: every test fails
        probe.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), Compositor::socketName());
        probe.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), doomed.runtimeDir());
        probe.environment().insert(QStringLiteral("XDG_STATE_HOME"), probe.folder() + QStringLiteral("/state"));
        if (const QString asan = probe.environment().value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            probe.environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        const QString why = probe.start({QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("20")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(probe.platform(), QStringLiteral("wayland"));
        QTRY_VERIFY(probe.failures() >= 3);
        QVERIFY(::kill(doomed.pid(), SIGKILL) == 0);
        QVERIFY(probe.ended(10000));
        const QString log = probe.folder() + QStringLiteral("/state/Drahtwacht/protokoll.log");
        const auto lines = [&log] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                               : QStringList();
        };
        QVERIFY2(waitFor([&] { return lines().size() >= 3; }, 10000), qPrintable(lines().join(u'\n')));
        QCOMPARE(lines().size(), 3);
        QVERIFY2(lines().last().contains(QRegularExpression(QStringLiteral(
                     " Überwachung beendet, Verbindung seit (\\d+|unter 1) s unterbrochen, \\d+ Fehlversuche$"))),
                 qPrintable(lines().join(u'\n')));
    }

    // Under the compositors of KDE and GNOME the flash is drawn inside the
    // main window: no surface of its own that could take the focus, be
    // listed in a task bar or be put in a corner. Under KWin its pixels, the
    // active window and the closing are read from KWin itself.
    void desktopCompositors_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("KWin") << int(DesktopCompositor::KWin);
        QTest::newRow("mutter") << int(DesktopCompositor::Mutter);
    }

    void desktopCompositors()
    {
        QFETCH(int, kind);
        SessionBus bus;
        DESKTOP_START(bus);
        DesktopCompositor compositor{DesktopCompositor::Kind(kind)};
        if (const QString why = compositor.start(bus); !why.isEmpty())
            QFAIL(qPrintable(why));
        std::unique_ptr<KWinView> kwin;
        if (compositor.kind() == DesktopCompositor::KWin)
            kwin = std::make_unique<KWinView>(bus, compositor);
        Probe probe;
        compositor.addWayland(probe.environment());
        probe.environment().insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        if (const QString asan = probe.environment().value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            probe.environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        const QString why = probe.start();
        QVERIFY2(why.isEmpty(), qPrintable(why + compositor.log()));
        QCOMPARE(probe.platform(), QStringLiteral("wayland"));
        QTRY_COMPARE(probe.status().value(QStringLiteral("fokus")), QStringLiteral("cmdDateifestlegen"));
        const auto mainWindowOnly = [&] {
            const QList<KWinView::Window> mine = kwin->windowsOf(probe.pid());
            return mine.size() == 1 && mine.first().active && mine.first().caption == QLatin1String("Drahtwacht");
        };
        if (kwin)
            QTRY_VERIFY2(mainWindowOnly(), "KWin does not show the main window as the one active window");
        QString protocol = probe.errors();

        // A failure (the test file's folder is missing) flashes red over the
        // middle of the main window. The flash lasts half a second; on a busy
        // machine a screenshot may come too late, so up to five failures.
        QRect flash; // where KWin's screen shows red
        double red = 0;
        QRect window;
        bool exposed = false;
        for (int failure = 1; failure <= 5; ++failure) {
            probe.send(QStringLiteral("tick"));
            QTRY_COMPARE(probe.failures(), failure);
            if (!waitFor([&] { return probe.status().value(QStringLiteral("belichtet")) == QLatin1String("1"); },
                         2000))
                continue;
            exposed = true;
            if (!kwin)
                break;
            window = kwin->windowsOf(probe.pid()).value(0).client;
            const QImage shown = kwin->grab(window);
            if (shown.isNull())
                break; // no screenshot to be had here: said at the end
            flash = QRect();
            qsizetype redPixels = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    // The lamp, left of the middle, is red too.
                    const QRgb p = shown.pixel(x, y);
                    if (std::abs(x - shown.width() / 2) <= 200 && qRed(p) >= 160 && qGreen(p) < 60 && qBlue(p) < 60) {
                        ++redPixels;
                        flash |= QRect(window.x() + x, window.y() + y, 1, 1);
                    }
                }
            red = flash.isEmpty() ? 0.0 : double(redPixels) / double(flash.width() * flash.height());
            // Still showing after the screenshot: it was taken while the flash showed.
            if (!flash.isEmpty() || probe.status().value(QStringLiteral("blitz")) == QLatin1String("1"))
                break;
        }
        QVERIFY2(exposed, "in five failures the flash never showed in an exposed window");
        // KWin 6 takes screenshots only when it composites with OpenGL, which
        // a headless machine may lack.
        const QString noScreenshot = kwin && flash.isEmpty() ? kwin->failure() : QString();
        if (kwin && noScreenshot.isEmpty()) {
            // The flash's size inside its black line, mostly red, in the middle
            // of the window (its title bar, drawn by KWin, moves the middle
            // down a little).
            const QString seen = QStringLiteral("red at %1,%2 %3x%4 (%5 %), window %6,%7 %8x%9")
                                     .arg(flash.x()).arg(flash.y()).arg(flash.width()).arg(flash.height())
                                     .arg(red * 100).arg(window.x()).arg(window.y())
                                     .arg(window.width()).arg(window.height());
            QVERIFY2(std::abs(flash.width() - 380) <= 1 && std::abs(flash.height() - 41) <= 1 && red > 0.5,
                     qPrintable(seen));
            QVERIFY2(std::abs(flash.center().x() - window.center().x()) <= 1 &&
                         std::abs(flash.center().y() - window.center().y()) <= window.height() / 6,
                     qPrintable(seen));
            QVERIFY2(mainWindowOnly(), "the flash changed KWin's windows or the active one");
        }
        QTest::qWait(200);
        protocol += probe.errors();
        // The shell was asked for the main window only: the flash made no
        // surface of its own.
        const auto count = [&](const QString &request) { return protocol.count(request); };
        QCOMPARE(count(QStringLiteral(".get_toplevel(")), 1);
        QCOMPARE(count(QStringLiteral(".get_popup(")), 0);
        // Gone after its half second; the focus stayed in the main window.
        QTRY_VERIFY(probe.status().value(QStringLiteral("blitz")) == QLatin1String("0"));
        QCOMPARE(probe.status().value(QStringLiteral("fokus")), QStringLiteral("cmdDateifestlegen"));

        // The window has a fixed size: asked to fill the screen, KWin tells
        // it so in a configure of the screen's size, which the program
        // answers by leaving full screen again; then it keeps its size.
        QString refused;
        if (kwin) {
            const QRect before = kwin->windowsOf(probe.pid()).value(0).client;
            protocol += probe.errors();
            const qsizetype asked = protocol.size();
            kwin->makeFullScreen(probe.pid());
            static const QRegularExpression screenSized(
                QStringLiteral("xdg_toplevel[@#]\\d+\\.configure\\(1024, 768, "));
            const bool told = waitFor(
                [&] {
                    protocol += probe.errors();
                    return protocol.indexOf(screenSized, asked) >= 0;
                },
                5000);
            QTest::qWait(1000);
            QTRY_VERIFY2(!kwin->windowsOf(probe.pid()).value(0).fullScreen &&
                             kwin->windowsOf(probe.pid()).value(0).client.size() == before.size(),
                         "KWin shows the window full screen");
            protocol += probe.errors();
            const QString answer = protocol.mid(asked);
            if (told)
                QVERIFY2(answer.indexOf(QLatin1String(".unset_fullscreen()"),
                                        answer.indexOf(screenSized)) >= 0,
                         "the program did not leave the full screen that KWin gave it");
            else
                refused =
                    QStringLiteral("KWin refuses full screen to a window of fixed size by itself: "
                                   "the program's put-back was not needed");
        }

        // Closed by the compositor's title bar under KWin, by Ende under mutter.
        if (kwin)
            kwin->close(probe.pid());
        else
            probe.send(QStringLiteral("ende"));
        QVERIFY(probe.ended(10000));
        QVERIFY2(probe.process().exitStatus() == QProcess::NormalExit && probe.process().exitCode() == 0,
                 qPrintable(probe.errors().right(2000)));
        if (!noScreenshot.isEmpty())
            refused += QStringLiteral(
                           "%1everything else passed, but KWin gave no screenshot, so the flash's "
                           "pixels were not read: %2")
                           .arg(refused.isEmpty() ? QString() : QStringLiteral("; "), noScreenshot);
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
    }
};

QTEST_GUILESS_MAIN(WaylandTest)
#include "tst_wayland.moc"
