// The program's windows under real X11 window managers, read from the X
// server: the window manager's properties, the stacking order, the focus,
// the geometry and the pixels on the screen. Each test runs on four
// desktops: openbox and mutter (GNOME on X11) inside Xvfb, and the XWayland
// of KWin (KDE) and of mutter (GNOME), each compositor run headless.
#include "DesktopSession.h"
#include "GifWriter.h"
#include "XView.h"

#include <QImageReader>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

using namespace desktop;

enum class Desktop { Openbox, MutterX11, KWinXWayland, MutterXWayland };

class WindowManagerTest : public QObject
{
    Q_OBJECT

public:
    WindowManagerTest(Desktop desktop, const char *name)
        : m_desktop(desktop), m_name(QString::fromLatin1(name))
    {
    }
    // The window manager died of a fault of its own during the run.
    bool diedOfItsOwnError() const { return m_diedOfItsOwnError; }
    // The rows that failed while the window manager still ran: a crash
    // after them did not cause their failure.
    QStringList failedWhileItRan() const { return m_failedWhileItRan; }

private:
    Desktop m_desktop;
    // The desktop's name, for what a row says of it: the four runs share
    // the class's name in the output.
    QString m_name;
    bool m_diedOfItsOwnError = false;
    QStringList m_failedWhileItRan;
    SessionBus m_bus;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WindowManager> m_wm;
    std::unique_ptr<DesktopCompositor> m_compositor;
    QProcessEnvironment m_displayEnv;
    std::unique_ptr<XView> m_view;

    // Inside Xvfb the root window shows what is on the screen; under
    // XWayland the compositor shows each window's own pixels.
    bool screenIsRoot() const { return m_desktop == Desktop::Openbox || m_desktop == Desktop::MutterX11; }

    QRect workArea()
    {
        // KWin under XWayland announces no work area; then it is the screen.
        const QList<long> area = m_view->numbers(m_view->root(), "_NET_WORKAREA");
        return area.size() >= 4 && area[2] > 0 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]))
                                               : m_view->geometry(m_view->root()).onRoot;
    }

    static bool centredOn(const QRect &inner, const QRect &outer)
    {
        const QPoint d = inner.center() - outer.center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    }

    // The frame as the window manager announces it: the window with its
    // _NET_FRAME_EXTENTS. The window that holds it may be larger, for
    // shadows and invisible borders.
    QRect frameOf(XView::Window w)
    {
        const QList<long> e = m_view->numbers(w, "_NET_FRAME_EXTENTS");
        return m_view->geometry(w).onRoot.adjusted(-int(e.value(0)), -int(e.value(2)), int(e.value(1)),
                                                  int(e.value(3)));
    }

    // Half a second of the lamp at least, on a busy machine longer, until all
    // its frames have shown; every picture read is one of them.
    bool lampFlashes(XView::Window w, const QRect &lamp, const QList<QImage> &frames)
    {
        QSet<int> seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 500 || (seen.size() < frames.size() && clock.elapsed() < 10000)) {
            const int index = int(frames.indexOf(m_view->grab(w, lamp)));
            if (index < 0) {
                qWarning("the lamp shows something that is none of its frames");
                return false;
            }
            seen.insert(index);
            QThread::msleep(3);
        }
        return seen.size() == frames.size();
    }

    // The lamp's frames over the window's background, scaled as the screen is.
    QList<QImage> lampFrames(const QRect &lamp, QRgb background)
    {
        QImageReader reader(QStringLiteral(DRAHTWACHT_SOURCE_DIR "/assets/alert.gif"));
        QList<QImage> frames;
        for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
            QImage composed(frame.size(), QImage::Format_RGB32);
            composed.fill(background);
            QPainter(&composed).drawImage(0, 0, frame);
            frames << composed.scaled(lamp.size());
        }
        return frames;
    }

    static QString describe(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    // The program, its window mapped, framed and active.
    std::unique_ptr<Probe> startProgram(const QProcessEnvironment &extra = {})
    {
        auto probe = std::make_unique<Probe>();
        for (const QString &name : m_displayEnv.keys())
            probe->environment().insert(name, m_displayEnv.value(name));
        probe->environment().insert(extra);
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
        // A busy machine may take a while over the first window of a run.
        if (!waitFor(
                [&] { return m_view->clientList().contains(w) && m_view->activeWindow() == w; },
                30000)) {
            qWarning("the window manager never took the window on");
            return nullptr;
        }
        return probe;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (m_desktop != Desktop::Openbox)
            DESKTOP_START(m_bus);
        if (screenIsRoot()) {
            m_x = std::make_unique<XServer>();
            DESKTOP_START(*m_x);
            m_displayEnv.insert(QStringLiteral("DISPLAY"), m_x->display());
        } else {
            m_compositor = std::make_unique<DesktopCompositor>(
                m_desktop == Desktop::KWinXWayland ? DesktopCompositor::KWin : DesktopCompositor::Mutter);
            if (const QString why = m_compositor->start(m_bus); !why.isEmpty())
                QFAIL(qPrintable(why));
            m_compositor->addX11(m_displayEnv);
        }
        // The test's own connection needs the same X authority as the program.
        if (m_displayEnv.contains(QStringLiteral("XAUTHORITY")))
            qputenv("XAUTHORITY", m_displayEnv.value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
        else
            qunsetenv("XAUTHORITY");
        m_view = std::make_unique<XView>(m_displayEnv.value(QStringLiteral("DISPLAY")));
        QVERIFY2(m_view->isOpen(), qPrintable(QStringLiteral("no connection to the X server: ") + m_view->failure()));
        if (screenIsRoot()) {
            m_wm = std::make_unique<WindowManager>(m_desktop == Desktop::Openbox ? WindowManager::Openbox
                                                                                 : WindowManager::Mutter);
            if (QString why = m_wm->start(
                    m_x->display(), [this] { return m_view->windowManagerRunning(); }, &m_bus);
                !why.isEmpty())
                QFAIL(qPrintable(why));
        }
        QVERIFY2(waitFor([this] { return m_view->windowManagerRunning(); }, 20000),
                 "no window manager announced itself on the display");
    }

    // A compositor that died explains a failure better than the program
    // can: its X11 goes with it.
    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        if (m_compositor && !m_compositor->running())
            qWarning("%s has ended: %s", qPrintable(m_compositor->name()),
                     qPrintable(m_compositor->log().right(3000)));
        // A window manager that has just ended may not have been reaped yet.
        const auto running = [this] {
            return m_wm ? m_wm->running() : m_compositor && m_compositor->running();
        };
        if (!waitFor([&] { return !running(); }, 500))
            m_failedWhileItRan << QStringLiteral("%1(%2)").arg(
                QString::fromLatin1(QTest::currentTestFunction()),
                QString::fromUtf8(QTest::currentDataTag()));
    }

    void cleanupTestCase()
    {
        // mutter 43 now and then ends on an X error of its own: BadWindow on
        // a window that a client has just destroyed, which its GDK takes as
        // fatal.
        const QString log = m_compositor && !m_compositor->running() ? m_compositor->log()
                            : m_wm && !m_wm->running()               ? m_wm->log()
                                                                     : QString();
        m_diedOfItsOwnError = log.contains(QStringLiteral(
                                  "The program 'mutter' received an X Window System error")) &&
                              log.contains(QStringLiteral("BadWindow"));
        if (m_diedOfItsOwnError)
            qWarning("mutter ended on its own X error: %s", qPrintable(log.right(1500)));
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

        const XView::Window frame = m_view->topLevelOf(w);
        QVERIFY(frame != w);

        const QStringList actions = m_view->atoms(w, "_NET_WM_ALLOWED_ACTIONS");
        QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")),
                 qPrintable(actions.join(u' ')));
        for (const char *refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                    "_NET_WM_ACTION_RESIZE"})
            QVERIFY2(!actions.contains(QString::fromLatin1(refused)),
                     qPrintable(actions.join(u' ')));

        // "Minimieren", as a user would click it: once the window stands in
        // its place. The window manager iconifies the window.
        QTRY_VERIFY(centredOn(frameOf(w), workArea()));
        QTest::qWait(300);
        probe->send(QStringLiteral("minimieren"));
        QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L); // IconicState
        // A compositing window manager keeps it mapped, for its previews.
        QVERIFY(m_view->atoms(w, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
    }

    // Asked to maximise or to go full screen, as a title bar button or a
    // window menu would, the window takes the state in the X server and is
    // put back by the program: the program is held (SIGSTOP) while the
    // window manager answers, so the state it set can be read at leisure.
    // A window manager that refuses the state by itself leaves the program
    // nothing to put back, and the row says so.
    void shapePutBack_data()
    {
        QTest::addColumn<QStringList>("states");
        QTest::newRow("maximieren")
            << QStringList{QStringLiteral("MAXIMIZED_VERT"), QStringLiteral("MAXIMIZED_HORZ")};
        QTest::newRow("vollbild") << QStringList{QStringLiteral("FULLSCREEN")};
    }

    void shapePutBack()
    {
        QFETCH(QStringList, states);
        const auto probe = startProgram();
        QVERIFY(probe);
        const XView::Window w = probe->window();
        // A busy window manager may decorate the window only after it stands
        // centred: the frame to keep is the one that has held still a while.
        QRect before;
        QElapsedTimer still;
        const auto settled = [&] {
            const QRect now = frameOf(w);
            if (now != before || !centredOn(now, workArea())) {
                before = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 1000;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(describe(before)), 20000);
        const auto state = [&] { return m_view->atoms(w, "_NET_WM_STATE"); };
        const auto holds = [&] {
            const QStringList now = state();
            return std::all_of(states.begin(), states.end(), [&](const QString &s) {
                return now.contains(QStringLiteral("_NET_WM_STATE_") + s);
            });
        };
        const auto shapeKept = [&] {
            const QString now = state().join(u' ');
            return frameOf(w) == before && !now.contains(QStringLiteral("MAXIMIZED")) &&
                   !now.contains(QStringLiteral("FULLSCREEN"));
        };
        const auto describeShape = [&] {
            return QStringLiteral("frame %1 (before %2), state [%3]")
                .arg(describe(frameOf(w)), describe(before), state().join(u' '));
        };
        QVERIFY(!holds());

        const pid_t pid = pid_t(probe->pid());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        m_view->requestState(w, states.value(0).toLatin1().constData(),
                             states.size() > 1 ? states.value(1).toLatin1().constData() : nullptr);
        const bool applied = waitFor(holds, 3000);
        const QString whileHeld = describeShape();
        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        if (applied) {
            QTRY_VERIFY2_WITH_TIMEOUT(shapeKept(), qPrintable(describeShape()), 10000);
        } else {
            // Nothing for the program to do; the window stays as it was.
            QTest::qWait(300);
            QVERIFY2(shapeKept(), qPrintable(describeShape()));
        }
        // And stays so.
        QTest::qWait(300);
        QVERIFY2(shapeKept(), qPrintable(describeShape()));
        if (!applied)
            QSKIP(qPrintable(
                QStringLiteral(
                    "%3 refuses %1 to a window of fixed size by itself "
                    "(%2 while the program was held): the program's put-back was not needed")
                    .arg(states.join(u'+'), whileHeld, m_name)));
    }

    // The frame, title bar included, in the middle of the screen, in every
    // run: some window managers announce the frame only after the window
    // first showed.
    void frameCentredEveryRun()
    {
        for (int run = 0; run < 5; ++run) {
            const auto probe = startProgram();
            QVERIFY(probe);
            const XView::Window w = probe->window();
            QTRY_COMPARE(m_view->numbers(w, "_NET_FRAME_EXTENTS").size(), 4);
            const auto frame = [&] { return frameOf(w); };
            QTRY_VERIFY2(centredOn(frame(), workArea()),
                         qPrintable(QStringLiteral("run %1: frame at %2 in %3")
                                        .arg(run)
                                        .arg(describe(frame()), describe(workArea()))));
            // And it stays there.
            QTest::qWait(300);
            QVERIFY2(centredOn(frame(), workArea()),
                     qPrintable(QStringLiteral("run %1: frame moved to %2").arg(run).arg(describe(frame()))));
        }
    }

    // Closed from its title bar, the program ends as Ende ends it.
    void closedByTheWindowManager()
    {
        const auto probe = startProgram();
        QVERIFY(probe);
        m_view->requestClose(probe->window());
        QVERIFY2(probe->ended(10000), "the program did not end");
        const QString errors = probe->errors();
        QVERIFY2(probe->process().exitStatus() == QProcess::NormalExit && probe->process().exitCode() == 0,
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("XCB error")) && !errors.contains(QStringLiteral("Sanitizer")),
                 qPrintable(errors));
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
            // As a user would: once the window manager has taken the window on.
            QTRY_COMPARE(m_view->numbers(w, "_NET_FRAME_EXTENTS").size(), 4);
            QTest::qWait(300);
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
        // The flash is made after the tick is asked for, so it cannot go
        // before half a second from here, however late this test sees it.
        QElapsedTimer sinceAsked;
        sinceAsked.start();
        probe->send(QStringLiteral("tick")); // the test file's folder is missing: a failure
        QList<XView::Window> flashes;
        QVERIFY(waitFor([&] { return !(flashes = otherWindows()).isEmpty(); }, 5000));
        QCOMPARE(flashes.size(), 1);
        const XView::Window flash = flashes.first();
        const QRect place = m_view->geometry(flash).onRoot;
        QCOMPARE(place.size(), QSize(381, 42));
        const QRect owner = minimised ? workArea() : frameOf(w);
        QVERIFY2(centredOn(place, owner),
                 qPrintable(QStringLiteral("flash at %1,%2, owner centre %3,%4")
                                .arg(place.x())
                                .arg(place.y())
                                .arg(owner.center().x())
                                .arg(owner.center().y())));
        // Not hidden by the window manager, as it hides the windows that
        // belong to a minimised one.
        QVERIFY(!m_view->atoms(flash, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN")));
        QVERIFY(m_view->numbers(flash, "WM_STATE").value(0, 1) != 3);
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

        // Gone after about half a second; only a frozen program keeps it for 5 s.
        while (m_view->geometry(flash).viewable && sinceAsked.elapsed() < 10000)
            QThread::msleep(2);
        const qint64 goneMs = sinceAsked.elapsed();
        QVERIFY2(goneMs >= 500 && goneMs <= 5000,
                 qPrintable(QStringLiteral("gone %1 ms after the failure was asked for").arg(goneMs)));
        QCOMPARE(m_view->activeWindow(), activeBefore);

        // Red on the screen, where the X server shows it: over everything in
        // Xvfb, in the window's own pixels that the compositor shows under
        // XWayland. A compositor on a busy machine may draw a flash only after
        // it has gone, so up to five failures.
        const auto redShare = [&](XView::Window shownFlash, const QRect &at) {
            const QImage shown = screenIsRoot() ? m_view->grab(m_view->root(), at)
                                                : m_view->grab(shownFlash, QRect(QPoint(), at.size()));
            qsizetype red = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb p = shown.pixel(x, y);
                    red += qRed(p) >= 160 && qGreen(p) < 60 && qBlue(p) < 60;
                }
            return shown.isNull() ? 0.0 : double(red) / double(shown.width() * shown.height());
        };
        double red = 0;
        for (int attempt = 0; attempt < 5 && red <= 0.5; ++attempt) {
            probe->send(QStringLiteral("tick"));
            QVERIFY(waitFor([&] { return !(flashes = otherWindows()).isEmpty(); }, 5000));
            const XView::Window again = flashes.first();
            const QRect at = m_view->geometry(again).onRoot;
            waitFor([&] { return (red = redShare(again, at)) > 0.5 || !m_view->geometry(again).viewable; }, 2000);
            waitFor([&] { return otherWindows().isEmpty(); }, 5000);
        }
        QVERIFY2(red > 0.5, qPrintable(QStringLiteral("%1 % of the flash is red on the screen").arg(red * 100)));
    }

    // A real click on Ende ends the program while failures flash at a test
    // every millisecond, the flash coming and going: on the part of Ende the
    // flash lies over, and on the part it leaves free. Each round a program of
    // its own, as a click ends it.
    void endeClickedThroughTheFlash_data()
    {
        QTest::addColumn<bool>("onTheFlash");
        QTest::newRow("über dem Blitz") << true;
        QTest::newRow("neben dem Blitz") << false;
    }
    void endeClickedThroughTheFlash()
    {
        QFETCH(bool, onTheFlash);
        if (const QString why = missingTool({"xdotool"}); !why.isEmpty())
            QFAIL(qPrintable(why));
        for (int round = 0; round < 3; ++round) {
            const auto probe = startProgram();
            QVERIFY(probe);
            // Where the X server has the window, not where the program thinks
            // it is; once it has its frame and stands still (the program
            // moves it to centre the frame).
            QTRY_COMPARE(m_view->numbers(probe->window(), "_NET_FRAME_EXTENTS").size(), 4);
            QRect window;
            QVERIFY(waitFor(
                [&] {
                    const QRect before = m_view->geometry(probe->window()).onRoot;
                    QTest::qWait(300);
                    window = m_view->geometry(probe->window()).onRoot;
                    return window == before;
                },
                10000));
            const QRect ende = probe->place(QStringLiteral("cmdEnde")).translated(window.topLeft());
            QVERIFY(ende.isValid());
            probe->send(QStringLiteral("intervall 1"));
            probe->send(QStringLiteral("start"));
            QList<XView::Window> flashes;
            const auto flashShown = [&] {
                flashes = m_view->windowsOf(probe->pid());
                flashes.removeAll(probe->window());
                return !flashes.isEmpty() && m_view->geometry(flashes.first()).viewable;
            };
            QVERIFY2(waitFor(flashShown, 10000), "no flash at a failure every millisecond");
            const QRect flash = m_view->geometry(flashes.first()).onRoot;
            QVERIFY2(flash.intersects(ende), qPrintable(QStringLiteral("the flash %1 does not lie over Ende %2")
                                                           .arg(describe(flash), describe(ende))));
            // The largest strip of Ende beside the flash, left, right, above or below it.
            QRect free;
            for (const QRect strip : {QRect(ende.topLeft(), QPoint(flash.left() - 1, ende.bottom())),
                                      QRect(QPoint(flash.right() + 1, ende.top()), ende.bottomRight()),
                                      QRect(ende.topLeft(), QPoint(ende.right(), flash.top() - 1)),
                                      QRect(QPoint(ende.left(), flash.bottom() + 1), ende.bottomRight())})
                if (const QRect part = strip.intersected(ende); part.width() * part.height() > free.width() * free.height())
                    free = part;
            if (!onTheFlash && free.width() < 5 && free.height() < 5)
                QSKIP(qPrintable(QStringLiteral("%3: the flash %1 leaves no part of Ende %2 free")
                                     .arg(describe(flash), describe(ende), m_name)));
            const QPoint at = onTheFlash ? flash.intersected(ende).center() : free.center();
            QProcess click;
            QProcessEnvironment env = isolatedEnvironment();
            for (const QString &name : m_displayEnv.keys())
                env.insert(name, m_displayEnv.value(name));
            click.setProcessEnvironment(env);
            click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
            QVERIFY(click.waitForFinished(10000));
            QVERIFY2(probe->ended(10000),
                     qPrintable(QStringLiteral("round %1: the click at %2,%3 on Ende %4 did not end the program; the flash lay at %5")
                                    .arg(round)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(describe(ende), describe(flash))));
            QCOMPARE(probe->process().exitCode(), 0);
        }
    }

    // The flashing lamp on screen, as the X server shows it: every picture
    // read there is one of the lamp's frames over the window's background
    // (decoded here by Qt's own GIF reader, and scaled as the screen is), and
    // all four show.
    // While the window cannot be seen, neither picture wakes the program:
    // the frames each has shown stand still, read from the program's own
    // counters, and its main thread sleeps. The activity picture plays on
    // by its clock through the whole measurement. Shown again, the lamp
    // flashes on, and the activity picture, whose playing time ran out
    // meanwhile, stands still as it would have.
    void picturesRestWhileUnseen()
    {
        QTemporaryDir dir;
        GifAnimation gif;
        gif.width = gif.height = 16;
        gif.palette[0] = qRgb(0, 0, 255);
        gif.palette[1] = qRgb(255, 255, 0);
        gif.palette[2] = qRgb(0, 255, 0);
        gif.delayCentiseconds = 10;
        gif.loopCount = 30; // three frames a cycle: 9 s
        const qint64 playingMs = 9000;
        for (char colour : {0, 1, 2})
            gif.frames.push_back(QByteArray(16 * 16, colour));
        const QString picture = dir.filePath(QStringLiteral("tier.gif"));
        QString error;
        QVERIFY2(writeGif(gif, picture, &error), qPrintable(error));

        const auto probe = startProgram();
        QVERIFY(probe);
        const XView::Window w = probe->window();
        probe->send(QStringLiteral("tierbild ") + picture);
        probe->send(QStringLiteral("intervall 3600000"));
        // The picture starts after this and before the status below says it plays.
        QElapsedTimer sinceStart;
        sinceStart.start();
        probe->send(QStringLiteral("start"));
        probe->send(QStringLiteral("tick")); // a failure starts the lamp
        QTRY_COMPARE(probe->failures(), 1);
        QCOMPARE(probe->status().value(QStringLiteral("tierlaeuft")), QStringLiteral("1"));
        const qint64 startedBy = sinceStart.elapsed();

        probe->send(QStringLiteral("minimieren"));
        QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L); // IconicState
        QTest::qWait(300);
        const auto counts = [&] {
            const QHash<QString, QString> s = probe->status();
            return std::pair{s.value(QStringLiteral("lampe")).toLongLong(),
                             s.value(QStringLiteral("tier")).toLongLong()};
        };
        const auto [lampBefore, tierBefore] = counts();
        const qint64 wokenBefore = probe->wakeUps();
        QVERIFY2(wokenBefore >= 0, "the program's main thread cannot be read in /proc");
        QTest::qWait(1000); // the lamp would show 50 frames, the activity picture 10
        const qint64 woken = probe->wakeUps() - wokenBefore;
        const auto [lampAfter, tierAfter] = counts();
        QVERIFY2(
            sinceStart.elapsed() < playingMs,
            qPrintable(
                QStringLiteral("the activity picture's playing time ran out during the measurement "
                               "(%1 ms after its start)")
                    .arg(sinceStart.elapsed())));
        const QString seen =
            QStringLiteral("in a second unseen: %1 frames of the lamp, %2 of the activity "
                           "picture, %3 wake-ups")
                .arg(lampAfter - lampBefore)
                .arg(tierAfter - tierBefore)
                .arg(woken);
        QVERIFY2(lampAfter == lampBefore && tierAfter == tierBefore, qPrintable(seen));
        // The window system and the status request wake it now and then (up to
        // 24 times a second under mutter with XWayland); the pictures alone would 60 times.
        QVERIFY2(woken >= 0 && woken <= 40, qPrintable(seen));

        // Unseen until the activity picture's time has run out.
        QTest::qWait(int(std::max<qint64>(0, startedBy + playingMs + 500 - sinceStart.elapsed())));
        m_view->requestActivate(w); // as the task bar does
        QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 1L); // NormalState
        // Once the lamp plays again, the activity picture has taken its place
        // from the clock: its playing time is over.
        QTRY_VERIFY(probe->status().value(QStringLiteral("lampe")).toLongLong() > lampBefore);
        QCOMPARE(probe->status().value(QStringLiteral("tierlaeuft")), QStringLiteral("0"));
        const QRect tier(568, 32, 16, 16);
        QTRY_COMPARE(m_view->grab(w, tier).pixel(8, 8), qRgb(0, 0, 255)); // its still frame
        const QRect lamp(104, 104, 16, 16);
        const QRgb background = m_view->grab(w, QRect(lamp.x() - 4, lamp.y(), 1, 1)).pixel(0, 0);
        QVERIFY(lampFlashes(w, lamp, lampFrames(lamp, background)));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    void lampOnScreen_data()
    {
        QTest::addColumn<bool>("minimisedBefore");
        QTest::addColumn<int>("scale");
        QTest::newRow("window as it started") << false << 1;
        QTest::newRow("window minimised and shown again") << true << 1;
        QTest::newRow("screen scaled twice") << false << 2;
    }

    void lampOnScreen()
    {
        QFETCH(bool, minimisedBefore);
        QFETCH(int, scale);
        QProcessEnvironment scaled;
        scaled.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        const auto probe = startProgram(scaled);
        QVERIFY(probe);
        const XView::Window w = probe->window();
        probe->send(QStringLiteral("tick")); // a failure starts the lamp
        QTRY_COMPARE(probe->failures(), 1);
        const QRect lamp(104 * scale, 104 * scale, 16 * scale, 16 * scale);
        const QRgb background = m_view->grab(w, QRect(lamp.x() - 4, lamp.y(), 1, 1)).pixel(0, 0);

        const QList<QImage> frames = lampFrames(lamp, background);
        QCOMPARE(frames.size(), 4);

        if (minimisedBefore) {
            probe->send(QStringLiteral("minimieren"));
            QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 3L); // IconicState
            QTest::qWait(200); // frames go by unseen
            m_view->requestActivate(w); // as the task bar does
            QTRY_COMPARE(m_view->numbers(w, "WM_STATE").value(0), 1L); // NormalState
            // Mapped again, the window is blank until the program paints it.
            QTRY_VERIFY(frames.contains(m_view->grab(w, lamp)));
        }

        QVERIFY(lampFlashes(w, lamp, frames));

        // Ende while the lamp flashes: the program ends cleanly, with no
        // complaint from the X connection or the sanitizers.
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        const QString errors = probe->errors();
        QVERIFY2(probe->process().exitStatus() == QProcess::NormalExit && probe->process().exitCode() == 0,
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("XCB error")) && !errors.contains(QStringLiteral("Sanitizer")),
                 qPrintable(errors));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (const auto &[desktop, name] : {std::pair{Desktop::Openbox, "openbox"},
                                        std::pair{Desktop::MutterX11, "mutter-x11"},
                                        std::pair{Desktop::KWinXWayland, "kwin-xwayland"},
                                        std::pair{Desktop::MutterXWayland, "mutter-xwayland"}}) {
        // mutter dying of its own fault is not the program's: that desktop
        // runs once more, with a new mutter; both runs stay in the output.
        // What failed while mutter still ran was not its crash, and counts.
        for (int attempt = 1;; ++attempt) {
            std::printf("********* desktop: %s%s *********\n", name, attempt > 1 ? " (again)" : "");
            std::fflush(stdout);
            WindowManagerTest test(desktop, name);
            const int result = QTest::qExec(&test, argc, argv);
            if (result == 0 || !test.diedOfItsOwnError() || attempt == 2) {
                failed += result;
                break;
            }
            const QStringList kept = test.failedWhileItRan();
            failed += int(kept.size());
            std::printf("********* desktop: %s: mutter ended on its own error; %s *********\n",
                        name,
                        kept.isEmpty()
                            ? "every failure came after it"
                            : qPrintable(QStringLiteral("failed before it ended, and counted: ") +
                                         kept.join(QStringLiteral(", "))));
            std::fflush(stdout);
        }
    }
    return failed;
}
#include "tst_windowmanager.moc"
