// Notices as a GNOME user sees them: the real GNOME Shell, headless, with
// its own notification service. What is on screen is read from the shell's
// message tray: the banner it shows, the banners waiting behind it, and the
// notices it keeps.
#include "GnomeShell.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace desktop;

namespace {

// GNOME's urgency of a critical notice (MessageTray.Urgency.CRITICAL).
constexpr int critical = 3;

// The tray as the shell has it: the banner on screen, the banners waiting,
// and the program's notices.
struct Tray
{
    QString banner;      // title of the banner on screen, or empty
    QString bannerFrom;  // its source
    int bannerUrgency = -1;
    QStringList waiting; // "source|title" of the queued banners
    QList<std::pair<QString, int>> ours; // title and urgency of each notice of the program
    bool read = false;

    int oursOnScreen() const
    {
        return int(bannerFrom == QLatin1String("Drahtwacht")) +
               int(std::count_if(waiting.begin(), waiting.end(),
                                 [](const QString &w) { return w.startsWith(QLatin1String("Drahtwacht|")); }));
    }
};

// The shell answers with the value as JSON.
const QString trayScript = QStringLiteral(R"js(
(() => {
    const t = Main.messageTray;
    const n = t._notification;
    const onScreen = n && (t._notificationState === 1 || t._notificationState === 2);
    return ({
        banner: onScreen ? n.title : '',
        bannerFrom: onScreen ? n.source.title : '',
        bannerUrgency: onScreen ? n.urgency : -1,
        waiting: t._notificationQueue.map(q => q.source.title + '|' + q.title),
        ours: t.getSources().filter(s => s.title === 'Drahtwacht')
                 .flatMap(s => s.notifications.map(m => [m.title, m.urgency])),
    });
})()
)js");

} // namespace

class GnomeShellTest : public QObject
{
    Q_OBJECT

    SessionBus m_bus;
    std::unique_ptr<GnomeShell> m_shell;

    Tray tray() const
    {
        Tray t;
        const QJsonObject o = QJsonDocument::fromJson(m_shell->eval(trayScript).toUtf8()).object();
        if (o.isEmpty())
            return t;
        t.read = true;
        t.banner = o.value(QStringLiteral("banner")).toString();
        t.bannerFrom = o.value(QStringLiteral("bannerFrom")).toString();
        t.bannerUrgency = o.value(QStringLiteral("bannerUrgency")).toInt();
        for (const QJsonValue &w : o.value(QStringLiteral("waiting")).toArray())
            t.waiting << w.toString();
        for (const QJsonValue &n : o.value(QStringLiteral("ours")).toArray())
            t.ours << std::pair{n.toArray().at(0).toString(), n.toArray().at(1).toInt()};
        return t;
    }

    static QString describe(const Tray &t)
    {
        QStringList ours;
        for (const auto &[title, urgency] : t.ours)
            ours << QStringLiteral("%1 (%2)").arg(title).arg(urgency);
        return QStringLiteral("banner \"%1\" from %2, waiting [%3], the program's [%4]")
            .arg(t.banner, t.bannerFrom, t.waiting.join(QStringLiteral(", ")), ours.join(QStringLiteral(", ")));
    }

    // The program on the shell's bus, its test folder missing until made;
    // its window off screen, or on the shell's own Wayland display.
    std::unique_ptr<Probe> startProgram(bool onTheShell = false)
    {
        auto probe = std::make_unique<Probe>();
        probe->environment().insert(QStringLiteral("QT_QPA_PLATFORM"),
                                    onTheShell ? QStringLiteral("wayland") : QStringLiteral("offscreen"));
        if (onTheShell)
            m_shell->addWayland(probe->environment());
        probe->environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        if (const QString why = probe->start(); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        return probe;
    }
    static QString testFolder(Probe &probe) { return probe.folder() + QStringLiteral("/fehlt"); }
    static bool takeAway(Probe &probe)
    {
        static int n = 0;
        return QDir().rename(testFolder(probe), probe.folder() + QStringLiteral("/weg%1").arg(++n));
    }
    static bool bringBack(Probe &probe) { return QDir().mkpath(testFolder(probe)); }

    // Waits until the banner on screen is the program's and has this title.
    bool bannerShows(const QString &titleStart, int timeoutMs, Tray *last = nullptr)
    {
        Tray t;
        const bool shown = waitFor(
            [&] {
                t = tray();
                return t.bannerFrom == QLatin1String("Drahtwacht") && t.banner.startsWith(titleStart);
            },
            timeoutMs);
        if (last)
            *last = t;
        return shown;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = m_bus.start({GnomeShell::notificationService()}); !why.isEmpty())
            QFAIL(qPrintable(why));
        // Now and then (about one start in ten here) the shell stops answering
        // in its first seconds, before the program is involved: a second
        // shell is started then, and the first one's log is kept.
        for (int attempt = 1;; ++attempt) {
            m_shell = std::make_unique<GnomeShell>();
            const QString why = m_shell->start(m_bus);
            if (why.isEmpty())
                break;
            if (m_shell->refused())
                QSKIP(qPrintable(why));
            if (attempt == 2)
                QFAIL(qPrintable(why));
            qWarning("starting gnome-shell again: %s", qPrintable(why));
        }
    }

    // Every case begins with an empty tray: the shell's own greeting (a
    // notice that root is logged in) and the cases before are gone.
    void init()
    {
        // The shell's greetings (root is logged in, the screen lock is off)
        // come some seconds after it starts: the tray must stay empty a while.
        Tray t;
        QElapsedTimer quiet;
        quiet.start();
        QVERIFY2(waitFor(
                     [&] {
                         t = tray();
                         if (!t.read || !t.banner.isEmpty() || !t.waiting.isEmpty() ||
                             m_shell->eval(QStringLiteral("Main.messageTray.getSources().length")) != u'0') {
                             m_shell->eval(QStringLiteral("Main.messageTray.getSources().forEach(s => s.destroy())"));
                             quiet.restart();
                         }
                         return quiet.elapsed() > 3000;
                     },
                     60000),
                 qPrintable(describe(t)));
    }

    // GNOME keeps a banner on screen while the user is idle: a return left
    // there must not hold back the next outage.
    void outageAfterReturnShowsAtOnce()
    {
        auto probe = startProgram();
        QVERIFY(probe);
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        Tray t;
        QVERIFY2(bannerShows(QStringLiteral("Verbindung unterbrochen"), 10000, &t), qPrintable(describe(t)));
        QCOMPARE(t.bannerUrgency, critical);

        QVERIFY(bringBack(*probe));
        QVERIFY2(bannerShows(QStringLiteral("Verbindung wieder da nach"), 10000, &t), qPrintable(describe(t)));
        // Idle for a while, the return still on screen.
        QTest::qWait(1500);
        QVERIFY2(tray().banner.startsWith(QLatin1String("Verbindung wieder da")), qPrintable(describe(tray())));

        QElapsedTimer since;
        since.start();
        QVERIFY(takeAway(*probe));
        // Within one second on an idle machine (bench_notice measures it);
        // the bound only has to tell "shown" from "queued until the user moves".
        QVERIFY2(bannerShows(QStringLiteral("Verbindung unterbrochen"), 10000, &t), qPrintable(describe(t)));
        qInfo("the outage after a return was on screen after %lld ms", since.elapsed());
        QCOMPARE(t.bannerUrgency, critical);
        QCOMPARE(t.oursOnScreen(), 1);
        QCOMPARE(t.ours.size(), 1);
    }

    // A flapping share: at no moment more than one notice of the program,
    // on screen or waiting, and the last outage is the one shown.
    void flappingShowsOneNotice()
    {
        auto probe = startProgram();
        QVERIFY(probe);
        QVERIFY(bringBack(*probe));
        probe->send(QStringLiteral("intervall 1"));
        probe->send(QStringLiteral("start"));
        int most = 0, mostKept = 0;
        Tray worst;
        for (int flap = 0; flap < 20; ++flap) {
            QVERIFY(takeAway(*probe));
            QTest::qWait(150);
            QVERIFY(bringBack(*probe));
            QTest::qWait(150);
            const Tray t = tray();
            QVERIFY(t.read);
            if (t.oursOnScreen() > most || int(t.ours.size()) > mostKept)
                worst = t;
            most = std::max(most, t.oursOnScreen());
            mostKept = std::max(mostKept, int(t.ours.size()));
        }
        QVERIFY2(most <= 1 && mostKept <= 1, qPrintable(describe(worst)));
        Tray t;
        QVERIFY(takeAway(*probe));
        QVERIFY2(bannerShows(QStringLiteral("Verbindung unterbrochen"), 10000, &t), qPrintable(describe(t)));
        QCOMPARE(t.oursOnScreen(), 1);
        QCOMPARE(t.ours.size(), 1);
    }

    // Ended during an outage, by Ende or by the session's SIGTERM: the shell
    // keeps no critical notice of a program that has gone.
    void endingLeavesNoCriticalNotice_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("Ende") << false;
        QTest::newRow("SIGTERM") << true;
    }

    void endingLeavesNoCriticalNotice()
    {
        QFETCH(bool, bySignal);
        auto probe = startProgram();
        QVERIFY(probe);
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        Tray t;
        QVERIFY2(bannerShows(QStringLiteral("Verbindung unterbrochen"), 10000, &t), qPrintable(describe(t)));
        if (bySignal)
            QCOMPARE(::kill(pid_t(probe->pid()), SIGTERM), 0);
        else
            probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        QCOMPARE(probe->process().exitCode(), 0);
        QVERIFY2(bannerShows(QStringLiteral("Überwachung beendet"), 10000, &t), qPrintable(describe(t)));
        QCOMPARE(t.ours.size(), 1);
        for (const auto &[title, urgency] : t.ours)
            QVERIFY2(urgency < critical, qPrintable(describe(t)));
    }

    // The window has a fixed size: whoever asks the shell to maximise it or
    // show it full screen (Qt's own title bar on a double click, a window
    // menu, a key), it keeps its size. Minimising still works.
    void fixedWindowKeepsItsSize_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("minimised");
        QTest::newRow("maximieren") << QStringLiteral("w.maximize(Meta.MaximizeFlags.BOTH)") << false;
        // Full screen is asked of KWin (tst_wayland). Here, where Qt draws the
        // title bar itself, the window comes back to its size, but Qt (6.4 and
        // 6.8) now and then leaves the title bar off.
        QTest::newRow("minimieren") << QStringLiteral("w.minimize()") << true;
    }

    void fixedWindowKeepsItsSize()
    {
        QFETCH(QString, request);
        QFETCH(bool, minimised);
        auto probe = startProgram(true);
        QVERIFY(probe);
        QCOMPARE(probe->platform(), QStringLiteral("wayland"));
        const QString find = QStringLiteral(
            "const w = global.get_window_actors().map(a => a.meta_window)"
            ".find(m => m.get_title() === 'Drahtwacht');");
        const QString read = find + QStringLiteral(
            "(w ? (() => { const r = w.get_frame_rect();"
            " return [r.width, r.height, w.get_maximized(), w.is_fullscreen(), w.minimized]; })() : [])");
        QJsonArray before;
        QVERIFY(waitFor(
            [&] {
                before = QJsonDocument::fromJson(m_shell->eval(read).toUtf8()).array();
                return before.size() == 5 && before.at(0).toInt() > 0;
            },
            10000));
        QCOMPARE(before.at(2).toInt(), 0);
        QCOMPARE(before.at(3).toBool(), false);
        QVERIFY(!m_shell->eval(find + request + QStringLiteral("; 'ok'")).isEmpty());

        QJsonArray now;
        const auto settled = [&] {
            now = QJsonDocument::fromJson(m_shell->eval(read).toUtf8()).array();
            return now.size() == 5 && now.at(0) == before.at(0) && now.at(1) == before.at(1) &&
                   now.at(2).toInt() == 0 && !now.at(3).toBool() && now.at(4).toBool() == minimised;
        };
        const auto text = [&] { return QString::fromUtf8(QJsonDocument(now).toJson(QJsonDocument::Compact)); };
        QVERIFY2(waitFor(settled, 10000), qPrintable(text()));
        // And stays so.
        QTest::qWait(1000);
        QVERIFY2(settled(), qPrintable(text()));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    void cleanupTestCase()
    {
        // What the shell said, for a run that failed.
        if (QTest::currentTestFailed() && m_shell)
            qWarning("%s", qPrintable(m_shell->log().right(4000)));
    }
};

QTEST_MAIN(GnomeShellTest)
#include "tst_gnomeshell.moc"
