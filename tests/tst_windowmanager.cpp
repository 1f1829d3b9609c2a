// The program's windows under a real X11 window manager (openbox inside
// Xvfb), read from the X server: the window manager's properties, the
// stacking order, the focus and the geometry on the screen.
#include "DesktopSession.h"
#include "XView.h"

#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QThread>

using namespace desktop;

class WindowManagerTest : public QObject
{
    Q_OBJECT

    XServer m_x;
    WindowManager m_wm;
    std::unique_ptr<XView> m_view;

    QRect workArea()
    {
        const QList<long> area = m_view->numbers(m_view->root(), "_NET_WORKAREA");
        return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]))
                                : QRect();
    }

    static bool centredOn(const QRect &inner, const QRect &outer)
    {
        const QPoint d = inner.center() - outer.center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    }

    // The program, its window mapped, framed and active.
    std::unique_ptr<Probe> startProgram()
    {
        auto probe = std::make_unique<Probe>();
        probe->environment().insert(QStringLiteral("DISPLAY"), m_x.display());
        // On X11 Qt keeps a D-Bus connection of its own (desktop services)
        // and leaves it behind at exit; under LeakSanitizer it would count as
        // the program's. The other sanitizer checks stay on.
        if (const QString asan = probe->environment().value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
            probe->environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        if (QString why = probe->start(); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        const XView::Window w = probe->window();
        if (!waitFor(
                [&] { return m_view->clientList().contains(w) && m_view->activeWindow() == w; },
                10000)) {
            qWarning("the window manager never took the window on");
            return nullptr;
        }
        return probe;
    }

private Q_SLOTS:
    void initTestCase()
    {
        DESKTOP_START(m_x);
        m_view = std::make_unique<XView>(m_x.display());
        QVERIFY2(m_view->isOpen(), qPrintable(QStringLiteral("no connection to Xvfb: ") + m_view->failure()));
        if (QString why =
                m_wm.start(m_x.display(), [this] { return m_view->windowManagerRunning(); });
            !why.isEmpty())
            QFAIL(qPrintable(why));
    }

    void mainWindow()
    {
        const auto probe = startProgram();
        QVERIFY(probe);
        const XView::Window w = probe->window();
        QCOMPARE(probe->platform(), QStringLiteral("xcb"));
        QCOMPARE(m_view->name(w), QStringLiteral("Drahtwacht"));
        QCOMPARE(m_view->geometry(w).onRoot.size(), QSize(640, 257));

        // A title bar, drawn by the window manager.
        const QList<long> extents = m_view->numbers(w, "_NET_FRAME_EXTENTS");
        QCOMPARE(extents.size(), 4);
        QVERIFY2(extents[2] >= 10, qPrintable(QStringLiteral("title bar %1 px").arg(extents[2])));

        // The frame, title bar included, in the middle of the screen.
        const XView::Window frame = m_view->topLevelOf(w);
        QVERIFY(frame != w);
        QTRY_VERIFY2(centredOn(m_view->geometry(frame).onRoot, workArea()),
                     qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                    .arg(m_view->geometry(frame).onRoot.x())
                                    .arg(m_view->geometry(frame).onRoot.y())
                                    .arg(m_view->geometry(frame).onRoot.width())
                                    .arg(m_view->geometry(frame).onRoot.height())));

        const QStringList actions = m_view->atoms(w, "_NET_WM_ALLOWED_ACTIONS");
        QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")),
                 qPrintable(actions.join(u' ')));
        for (const char *refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                    "_NET_WM_ACTION_RESIZE"})
            QVERIFY2(!actions.contains(QString::fromLatin1(refused)),
                     qPrintable(actions.join(u' ')));

        // Asked to maximise, as a title bar button would, the window stays as it is.
        const QRect before = m_view->geometry(frame).onRoot;
        m_view->requestMaximise(w);
        QTest::qWait(300);
        QCOMPARE(m_view->geometry(frame).onRoot, before);
        QVERIFY(
            !m_view->atoms(w, "_NET_WM_STATE").join(u' ').contains(QStringLiteral("MAXIMIZED")));

        // "Minimieren": the window manager iconifies the window.
        probe->send(QStringLiteral("minimieren"));
        QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L); // IconicState
        QVERIFY(m_view->atoms(w, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
        QVERIFY(!m_view->geometry(w).viewable);
    }

    void flashWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("over the main window") << false;
        QTest::newRow("main window minimised") << true;
    }

    void flashWindow()
    {
        QFETCH(bool, minimised);
        const auto probe = startProgram();
        QVERIFY(probe);
        const XView::Window w = probe->window();
        const XView::Window frame = m_view->topLevelOf(w);
        if (minimised) {
            probe->send(QStringLiteral("minimieren"));
            QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L);
            // The program has seen its window lose the focus.
            QTRY_COMPARE(probe->status().value(QStringLiteral("fokus")), QStringLiteral("-"));
        } else {
            probe->send(QStringLiteral("fokus cmdStart"));
            QTRY_COMPARE(probe->status().value(QStringLiteral("fokus")),
                         QStringLiteral("cmdStart"));
        }
        const XView::Window activeBefore = m_view->activeWindow();
        const XView::Window focusBefore = m_view->inputFocus();
        const QString qtFocusBefore = probe->status().value(QStringLiteral("fokus"));

        const auto otherWindows = [&] {
            QList<XView::Window> windows = m_view->windowsOf(probe->pid());
            windows.removeAll(w);
            return windows;
        };
        probe->send(QStringLiteral("tick")); // the test file's folder is missing: a failure
        QElapsedTimer sinceShown;
        QList<XView::Window> flashes;
        QVERIFY(waitFor([&] { return !(flashes = otherWindows()).isEmpty(); }, 5000));
        sinceShown.start();
        QCOMPARE(flashes.size(), 1);
        const XView::Window flash = flashes.first();
        const QRect place = m_view->geometry(flash).onRoot;
        QCOMPARE(place.size(), QSize(381, 42));
        const QRect owner = minimised ? workArea() : m_view->geometry(frame).onRoot;
        QVERIFY2(centredOn(place, owner),
                 qPrintable(QStringLiteral("flash at %1,%2, owner centre %3,%4")
                                .arg(place.x())
                                .arg(place.y())
                                .arg(owner.center().x())
                                .arg(owner.center().y())));
        const QList<XView::Window> stacking = m_view->stacking();
        QVERIFY(stacking.indexOf(m_view->topLevelOf(flash)) > stacking.indexOf(frame));

        // No task bar entry: a task bar lists the window manager's clients
        // unless they ask to be skipped.
        QVERIFY(!m_view->clientList().contains(flash) ||
                m_view->atoms(flash, "_NET_WM_STATE")
                    .contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
        // The focus stays where it was, in the X server and in the program.
        QCOMPARE(m_view->activeWindow(), activeBefore);
        QCOMPARE(m_view->inputFocus(), focusBefore);
        QCOMPARE(probe->status().value(QStringLiteral("fokus")), qtFocusBefore);
        QCOMPARE(probe->failures(), 1);

        // Gone after about half a second.
        while (m_view->geometry(flash).viewable && sinceShown.elapsed() < 5000)
            QThread::msleep(2);
        const qint64 shownMs = sinceShown.elapsed();
        QVERIFY2(shownMs >= 400 && shownMs <= 1500,
                 qPrintable(QStringLiteral("shown for %1 ms").arg(shownMs)));
        QCOMPARE(m_view->activeWindow(), activeBefore);
    }

    // The flashing lamp on screen, as the X server shows it: every 16 x 16
    // picture read there is one of the lamp's frames over the window's
    // background (decoded here by Qt's own GIF reader), and all four show.
    void lampOnScreen_data()
    {
        QTest::addColumn<bool>("minimisedBefore");
        QTest::newRow("window as it started") << false;
        QTest::newRow("window minimised and shown again") << true;
    }

    void lampOnScreen()
    {
        QFETCH(bool, minimisedBefore);
        const auto probe = startProgram();
        QVERIFY(probe);
        const XView::Window w = probe->window();
        probe->send(QStringLiteral("tick")); // a failure starts the lamp
        QTRY_COMPARE(probe->failures(), 1);
        const QRect lamp(104, 104, 16, 16);
        const QRgb background = m_view->grab(w, QRect(lamp.x() - 4, lamp.y(), 1, 1)).pixel(0, 0);

        QImageReader reader(QStringLiteral(DRAHTWACHT_SOURCE_DIR "/assets/alert.gif"));
        QList<QImage> frames;
        for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
            QImage composed(frame.size(), QImage::Format_RGB32);
            composed.fill(background);
            QPainter(&composed).drawImage(0, 0, frame);
            frames << composed;
        }
        QCOMPARE(frames.size(), 4);

        if (minimisedBefore) {
            probe->send(QStringLiteral("minimieren"));
            QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L); // IconicState
            QTest::qWait(200); // frames go by unseen
            probe->send(QStringLiteral("wiederherstellen"));
            QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 1L); // NormalState
            // Mapped again, the window is blank until the program paints it.
            QTRY_VERIFY(frames.contains(m_view->grab(w, lamp)));
        }

        QSet<int> seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 400) {
            const QImage shown = m_view->grab(w, lamp);
            const int index = int(frames.indexOf(shown));
            QVERIFY2(index >= 0, "the lamp shows something that is none of its frames");
            seen.insert(index);
            QThread::msleep(3);
        }
        QCOMPARE(seen.size(), 4);

        // Ende while the lamp flashes: the program ends cleanly, with no
        // complaint from the X connection or the sanitizers.
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->process().waitForFinished(10000));
        const QString errors = probe->errors();
        QVERIFY2(probe->process().exitStatus() == QProcess::NormalExit && probe->process().exitCode() == 0,
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("XCB error")) && !errors.contains(QStringLiteral("Sanitizer")),
                 qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(WindowManagerTest)
#include "tst_windowmanager.moc"
