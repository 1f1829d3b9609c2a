// The program on Wayland: which display platform it takes when a session
// offers Wayland, X11 or both, and the program running natively under real
// compositors (weston's headless back end, KWin and mutter run headless),
// its alarm heard in a real sound server and its windows read from the
// Wayland protocol that it speaks.
#include "DesktopSession.h"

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
        QVERIFY(probe.process().waitForFinished(5000));
        QVERIFY2(probe.process().exitStatus() == QProcess::NormalExit &&
                     probe.process().exitCode() == 0,
                 qPrintable(probe.errors()));
    }

    // Under the compositors of KDE and GNOME the flash is drawn inside the
    // main window: no surface of its own that could take the focus, be
    // listed in a task bar or be put in a corner.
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
        Probe probe;
        compositor.addWayland(probe.environment());
        probe.environment().insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        if (const QString asan = probe.environment().value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            probe.environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        const QString why = probe.start();
        QVERIFY2(why.isEmpty(), qPrintable(why + compositor.log()));
        QCOMPARE(probe.platform(), QStringLiteral("wayland"));
        QTRY_COMPARE(probe.status().value(QStringLiteral("fokus")), QStringLiteral("cmdDateifestlegen"));
        QString protocol = probe.errors();

        probe.send(QStringLiteral("tick")); // the test file's folder is missing: a failure
        QTRY_COMPARE(probe.failures(), 1);
        QTRY_COMPARE(probe.status().value(QStringLiteral("belichtet")), QStringLiteral("1"));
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

        probe.send(QStringLiteral("ende"));
        QVERIFY(probe.process().waitForFinished(10000));
        QVERIFY2(probe.process().exitStatus() == QProcess::NormalExit && probe.process().exitCode() == 0,
                 qPrintable(probe.errors().right(2000)));
    }
};

QTEST_GUILESS_MAIN(WaylandTest)
#include "tst_wayland.moc"
