// Notices and the window as users of the two big desktops see them: the real
// GNOME Shell, headless, read through its evaluation interface (the banner on
// screen, the banners waiting, the notices it keeps), and the real
// plasmashell inside a KWin of the test's own, read through KWin's scripting
// (its popups: how many, which critical, which on the screen).
#include "GnomeShell.h"
#include "KWinView.h"
#include "PlasmaShell.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

using namespace desktop;

namespace {

// What a shell shows of the program's notices.
struct Seen
{
    bool read = false;
    int onScreen = 0;      // on screen or waiting to be shown
    int kept = 0;          // held by the shell, shown or not
    bool critical = false; // the one on screen
    QString text;          // all of it, for a failure's message
    // More than one only while one popup hands over to another window
    // (one of them gone within half a second): one notice all the same.
    bool handover = false;

    bool one(bool isCritical) const { return onScreen == 1 && kept == 1 && critical == isCritical; }
};

class Desk
{
public:
    virtual ~Desk() = default;
    virtual QString start() = 0;
    virtual bool refused() const { return false; }
    virtual Seen seen() = 0;
    // What the shell showed of the program's notices from startWatching()
    // on: each state it passed through, as the shell itself recorded it
    // (not sampled from outside); nothing, with why, when it did not record.
    virtual QString startWatching() = 0;
    virtual std::optional<QList<Seen>> stopWatching(QString *why) = 0;
    // Until the shell shows nothing; false if it will not.
    virtual bool clear(QString *why) = 0;
    virtual void addTo(QProcessEnvironment &env) const = 0;
    virtual QString log() = 0;
    QString dataDir() const { return m_installed.filePath(QStringLiteral("share")); }

protected:
    // Installed as a package installs it, so the shell finds its icon.
    QString install()
    {
        QProcess install;
        install.start(QStringLiteral("cmake"),
                      {QStringLiteral("--install"), QStringLiteral(DRAHTWACHT_BINARY_DIR),
                       QStringLiteral("--prefix"), m_installed.path()});
        if (!install.waitForFinished(60000) || install.exitStatus() != QProcess::NormalExit ||
            install.exitCode() != 0)
            return QStringLiteral("the program could not be installed for the shell: ") +
                   QString::fromLocal8Bit(install.readAllStandardError());
        return {};
    }

private:
    QTemporaryDir m_installed;
};

// The name the program's notices give their icon, and its pictures' name.
constexpr char iconName[] = "de.drahtwacht.Drahtwacht";

// GNOME's urgency of a critical notice (MessageTray.Urgency.CRITICAL).
constexpr int gnomeCritical = 3;

// The shell answers with the value as JSON.
const QString trayScript = QStringLiteral(R"js(
(() => {
    const t = Main.messageTray;
    const n = t._notification;
    const onScreen = n && (t._notificationState === 1 || t._notificationState === 2);
    return ({
        banner: onScreen ? n.source.title + '|' + n.title + '|' + n.urgency : '',
        waiting: t._notificationQueue.map(q => q.source.title + '|' + q.title + '|' + q.urgency),
        kept: t.getSources().filter(s => s.title === 'Drahtwacht')
                 .flatMap(s => s.notifications.map(m => m.title + '|' + m.urgency)),
    });
})()
)js");

class GnomeDesk : public Desk
{
public:
    QString start() override
    {
        if (const QString why = m_bus.start({GnomeShell::notificationService()}); !why.isEmpty())
            return why;
        if (const QString why = install(); !why.isEmpty())
            return why;
        // Should the shell not come up all the same, a second one is started,
        // and the first one's log is said.
        for (int attempt = 1;; ++attempt) {
            m_shell = std::make_unique<GnomeShell>();
            const QString why = m_shell->start(m_bus, dataDir());
            if (why.isEmpty() || m_shell->refused() || attempt == 2)
                return why;
            qWarning("starting gnome-shell again: %s", qPrintable(why));
        }
    }
    bool refused() const override { return m_shell && m_shell->refused(); }

    Seen seen() override
    {
        return seenIn(QJsonDocument::fromJson(m_shell->eval(trayScript).toUtf8()).object());
    }

    QString startWatching() override
    {
        // The shell looks every 10 ms and keeps each state that differs
        // from the one before.
        const QString started = m_shell->eval(QStringLiteral(R"js(
(() => {
    const GLib = imports.gi.GLib;
    const look = () => %1;
    const w = { states: [], last: '' };
    w.source = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 10, () => {
        const o = look();
        const text = JSON.stringify(o);
        if (text !== w.last) {
            w.last = text;
            w.states.push(o);
        }
        return GLib.SOURCE_CONTINUE;
    });
    global._drahtwachtWatch = w;
    return 'watching';
})()
)js")
                                                  .arg(trayScript.trimmed()));
        return started == QLatin1String("\"watching\"")
                   ? QString()
                   : QStringLiteral("GNOME Shell did not start watching: ") + m_shell->lastError();
    }

    std::optional<QList<Seen>> stopWatching(QString *why) override
    {
        const QString states = m_shell->eval(QStringLiteral(R"js(
(() => {
    const w = global._drahtwachtWatch;
    imports.gi.GLib.source_remove(w.source);
    delete global._drahtwachtWatch;
    return w.states;
})()
)js"));
        const QJsonDocument document = QJsonDocument::fromJson(states.toUtf8());
        if (!document.isArray()) {
            *why = QStringLiteral("GNOME Shell gave no record: ") + m_shell->lastError();
            return std::nullopt;
        }
        QList<Seen> seen;
        for (const QJsonValue &state : document.array())
            seen << seenIn(state.toObject());
        return seen;
    }

    // What trayScript found.
    static Seen seenIn(const QJsonObject &o)
    {
        Seen s;
        if (o.isEmpty())
            return s;
        s.read = true;
        const QString banner = o.value(QStringLiteral("banner")).toString();
        QStringList waiting;
        for (const QJsonValue &w : o.value(QStringLiteral("waiting")).toArray())
            waiting << w.toString();
        QStringList kept;
        for (const QJsonValue &k : o.value(QStringLiteral("kept")).toArray())
            kept << k.toString();
        const auto ours = [](const QString &n) { return n.startsWith(QLatin1String("Drahtwacht|")); };
        s.onScreen = int(ours(banner)) + int(std::count_if(waiting.begin(), waiting.end(), ours));
        s.kept = int(kept.size());
        s.critical = ours(banner) && banner.section(u'|', -1).toInt() == gnomeCritical;
        s.text = QStringLiteral("banner [%1], waiting [%2], kept [%3]")
                     .arg(banner, waiting.join(QStringLiteral(", ")), kept.join(QStringLiteral(", ")));
        return s;
    }

    bool clear(QString *why) override
    {
        // The shell's greetings (root is logged in, the screen lock is off)
        // come some seconds after it starts: the tray must stay empty a while.
        QElapsedTimer quiet;
        quiet.start();
        return waitFor(
            [&] {
                const Seen s = seen();
                *why = s.text;
                if (!s.read || m_shell->eval(QStringLiteral("Main.messageTray.getSources().length")) != u'0') {
                    m_shell->eval(
                        QStringLiteral("Main.messageTray.getSources().forEach(s => s.destroy())"));
                    quiet.restart();
                }
                return quiet.elapsed() > 3000;
            },
            60000);
    }

    void addTo(QProcessEnvironment &env) const override
    {
        m_bus.addTo(env);
        m_shell->addWayland(env);
    }
    QString log() override { return m_shell ? m_shell->log() : QString(); }
    GnomeShell &shell() { return *m_shell; }

    // Where the banner, once in place, draws the icon of that name; invalid
    // when it does not.
    QRect bannerIcon(const QString &icon)
    {
        const QString where = QStringLiteral(R"js(
(() => {
    const t = Main.messageTray;
    const found = [];
    const walk = a => {
        if (a instanceof imports.gi.St.Icon && a.mapped && a.gicon && a.gicon.to_string() === '%1') {
            const [x, y] = a.get_transformed_position();
            const [w, h] = a.get_transformed_size();
            found.push([x, y, w, h].map(Math.round));
        }
        a.get_children().forEach(walk);
    };
    if (t._notificationState === 2 && t._banner)
        walk(t._banner);
    return found;
})()
)js")
                                  .arg(icon);
        QRect place;
        const bool still = waitFor(
            [&] {
                const QJsonArray found =
                    QJsonDocument::fromJson(m_shell->eval(where).toUtf8()).array();
                const QJsonArray r = found.size() == 1 ? found.at(0).toArray() : QJsonArray();
                const QRect now(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
                const bool same = r.size() == 4 && now.isValid() && now == place;
                place = now;
                return same;
            },
            10000);
        return still ? place : QRect();
    }

private:
    SessionBus m_bus;
    std::unique_ptr<GnomeShell> m_shell;
};

class PlasmaDesk : public Desk
{
public:
    QString start() override
    {
        for (const QString &why :
             {install(), m_bus.start({PlasmaShell::activityService()}), m_kwin.start(m_bus)})
            if (!why.isEmpty())
                return why;
        m_view = std::make_unique<KWinView>(m_bus, m_kwin);
        return m_plasma.start(m_bus, m_kwin, dataDir());
    }

    // Only the program sends notices here: every popup is its. A KWin that
    // did not answer leaves the view unread, never empty.
    Seen seen() override
    {
        Seen s;
        const std::optional<QList<KWinView::Popup>> popups = m_view->popups();
        if (!popups) {
            s.text = m_view->failure();
            return s;
        }
        s.read = true;
        QStringList parts;
        for (const KWinView::Popup &p : *popups) {
            s.critical = s.critical || (p.onScreen && p.critical);
            parts << QStringLiteral("%1%2").arg(
                p.critical ? QStringLiteral("kritisch") : QStringLiteral("normal"),
                p.onScreen ? QString() : QStringLiteral(" (neben dem Bildschirm)"));
        }
        // A popup pushed off the screen is one too many, not one fewer.
        s.kept = s.onScreen = int(popups->size());
        if (!popups->isEmpty() && !popups->first().onScreen)
            s.critical = false;
        s.text = QStringLiteral("popups [%1]").arg(parts.join(QStringLiteral(", ")));
        return s;
    }

    QString startWatching() override { return m_view->startWatching(); }

    std::optional<QList<Seen>> stopWatching(QString *why) override
    {
        const std::optional<QList<KWinView::Moment>> moments = m_view->stopWatching();
        if (!moments) {
            *why = m_view->failure();
            return std::nullopt;
        }
        // When each popup window went (the first moment after its last);
        // one still there at the end never went.
        std::map<QString, qint64> gone;
        for (qsizetype i = 0; i < moments->size(); ++i)
            for (const auto &popup : moments->at(i).popups)
                gone[popup.first] = i + 1 < moments->size() ? moments->at(i + 1).ms
                                                            : std::numeric_limits<qint64>::max();
        QList<Seen> seen;
        for (const KWinView::Moment &moment : *moments) {
            Seen s;
            s.read = true;
            s.kept = s.onScreen = int(moment.popups.size());
            QStringList parts;
            int staying = 0;
            for (const auto &[window, critical] : moment.popups) {
                s.critical = s.critical || critical;
                const qint64 went = gone[window];
                staying += went - moment.ms > 500;
                parts << QStringLiteral("%1 %2%3").arg(
                    critical ? QStringLiteral("kritisch") : QStringLiteral("normal"), window,
                    went == std::numeric_limits<qint64>::max()
                        ? QString()
                        : QStringLiteral(" (weg nach %1 ms)").arg(went - moment.ms));
            }
            s.handover = moment.popups.size() > 1 && staying <= 1;
            s.text = QStringLiteral("after %1 ms: popups [%2]")
                         .arg(moment.ms - moments->first().ms)
                         .arg(parts.join(QStringLiteral(", ")));
            seen << s;
        }
        return seen;
    }

    // A normal popup goes after some seconds; a critical one left by a case
    // that failed stays, and the cases after it fail here.
    bool clear(QString *why) override
    {
        return waitFor(
            [&] {
                const Seen s = seen();
                *why = s.text;
                return s.read && s.kept == 0;
            },
            30000);
    }

    void addTo(QProcessEnvironment &env) const override { m_bus.addTo(env); }
    QString log() override { return m_plasma.log(); }
    KWinView &view() { return *m_view; }
    pid_t shellPid() const { return m_plasma.pid(); }

private:
    SessionBus m_bus;
    DesktopCompositor m_kwin{DesktopCompositor::KWin};
    std::unique_ptr<KWinView> m_view;
    PlasmaShell m_plasma;
};

} // namespace

class ShellsTest : public QObject
{
    Q_OBJECT

    // Each shell starts with its first case and serves the rest.
    std::map<QString, std::unique_ptr<Desk>> m_desks;
    struct NotStarted
    {
        bool refused;
        QString why;
    };
    std::map<QString, NotStarted> m_notStarted;
    Desk *m_desk = nullptr;

    static void shellRows()
    {
        QTest::addColumn<QString>("shell");
        QTest::newRow("GNOME Shell") << QStringLiteral("GNOME Shell");
        QTest::newRow("Plasma") << QStringLiteral("Plasma");
    }

    // The program on the shell's bus, its test folder missing until made;
    // its window off screen, or on the shell's own Wayland display.
    std::unique_ptr<Probe> startProgram(bool onTheShell = false)
    {
        auto probe = std::make_unique<Probe>();
        m_desk->addTo(probe->environment());
        if (!onTheShell)
            for (const char *name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
                probe->environment().remove(QString::fromLatin1(name));
        probe->environment().insert(QStringLiteral("QT_QPA_PLATFORM"),
                                    onTheShell ? QStringLiteral("wayland") : QStringLiteral("offscreen"));
        // Qt's Wayland plugin leaves what it allocated to the end of the process.
        if (const QString asan = probe->environment().value(QStringLiteral("ASAN_OPTIONS")); onTheShell && !asan.isEmpty())
            probe->environment().insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
        if (const QString why = probe->start(); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        return probe;
    }
    // The program monitoring its missing folder, the outage's critical notice
    // the one notice on screen; null when not, with what the shell showed.
    std::unique_ptr<Probe> startInOutage(Seen *seen)
    {
        auto probe = startProgram();
        if (!probe)
            return nullptr;
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        return showsOne(true, seen) ? std::move(probe) : nullptr;
    }

    // Waits until the shell shows one notice of the program, critical or not.
    bool showsOne(bool critical, Seen *last)
    {
        return waitFor(
            [&] {
                *last = m_desk->seen();
                return last->one(critical);
            },
            10000);
    }

    // Where shot shows one of the installed pictures of the program's icon,
    // pixel for pixel at its own size: "+<size> at <x>,<y> ..."; else why not.
    QString findInstalledPicture(const QImage &shot) const
    {
        for (const int size : {16, 22, 24, 32, 48, 64}) {
            const QImage picture =
                QImage(m_desk->dataDir() + QStringLiteral("/icons/hicolor/%1x%1/apps/%2.png")
                                               .arg(size)
                                               .arg(QLatin1String(iconName)))
                    .convertToFormat(QImage::Format_ARGB32);
            if (picture.isNull() || picture.width() > shot.width() ||
                picture.height() > shot.height())
                continue;
            QList<QPoint> opaque;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (qAlpha(picture.pixel(x, y)) == 255)
                        opaque << QPoint(x, y);
            // Nine in ten of its opaque pixels as installed; a place stops
            // being tried once more than one in ten differ.
            const qsizetype allowed = opaque.size() / 10;
            for (int top = 0; top + picture.height() <= shot.height(); ++top)
                for (int left = 0; left + picture.width() <= shot.width(); ++left) {
                    qsizetype differ = 0;
                    for (const QPoint &p : opaque) {
                        const QRgb want = picture.pixel(p),
                                   got = shot.pixel(left + p.x(), top + p.y());
                        if (std::abs(qRed(want) - qRed(got)) +
                                std::abs(qGreen(want) - qGreen(got)) +
                                std::abs(qBlue(want) - qBlue(got)) >
                            30)
                            if (++differ > allowed)
                                break;
                    }
                    if (!opaque.isEmpty() && differ <= allowed)
                        return QStringLiteral("+%1 at %2,%3, %4 of %5 opaque pixels differ")
                            .arg(size)
                            .arg(left)
                            .arg(top)
                            .arg(differ)
                            .arg(opaque.size());
                }
        }
        return QStringLiteral("no installed picture of the icon, 16 to 64 px, in the %1x%2 shot")
            .arg(shot.width())
            .arg(shot.height());
    }

private Q_SLOTS:
    // Starts the row's shell (once) and empties what it shows.
    void init()
    {
        const QString shell = QString::fromUtf8(QTest::currentDataTag()).section(u':', 0, 0);
        if (shell.isEmpty())
            return;
        // A shell that could not start says so in each of its rows.
        if (const auto failed = m_notStarted.find(shell); failed != m_notStarted.end()) {
            if (failed->second.refused)
                QSKIP(qPrintable(failed->second.why));
            QFAIL(qPrintable(failed->second.why));
        }
        auto &desk = m_desks[shell];
        if (!desk) {
            desk = shell == QLatin1String("Plasma") ? std::unique_ptr<Desk>(std::make_unique<PlasmaDesk>())
                                                    : std::make_unique<GnomeDesk>();
            if (const QString why = desk->start(); !why.isEmpty()) {
                const bool refused = desk->refused();
                m_notStarted[shell] = {refused, why};
                desk.reset();
                if (refused)
                    QSKIP(qPrintable(why));
                QFAIL(qPrintable(why));
            }
        }
        m_desk = desk.get();
        QString why;
        QVERIFY2(m_desk->clear(&why), qPrintable(QStringLiteral("the shell shows more than nothing: ") + why));
    }

    // The outage after a return shows at once: GNOME keeps a banner on
    // screen while the user is idle, and a return left there must not hold
    // back the next outage; Plasma lets a return's popup go after some
    // seconds and keeps the notice as expired, and the outage after it
    // still shows a popup.
    void outageAfterReturnShowsAtOnce_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("returnGone");
        QTest::newRow("GNOME Shell:return on screen") << QStringLiteral("GNOME Shell") << false;
        QTest::newRow("Plasma:return on screen") << QStringLiteral("Plasma") << false;
        QTest::newRow("Plasma:return gone by itself") << QStringLiteral("Plasma") << true;
    }
    void outageAfterReturnShowsAtOnce()
    {
        QFETCH(bool, returnGone);
        Seen s;
        auto probe = startInOutage(&s);
        QVERIFY2(probe, qPrintable(s.text));
        QVERIFY(probe->bringBackTestFolder());
        QVERIFY2(showsOne(false, &s), qPrintable(s.text));
        if (returnGone) {
            // A normal notice leaves the screen after some seconds.
            QVERIFY2(waitFor(
                         [&] {
                             s = m_desk->seen();
                             return s.read && s.onScreen == 0;
                         },
                         60000),
                     qPrintable(QStringLiteral("the return stays on screen: ") + s.text));
        } else {
            // Idle for a while, the return still there.
            QTest::qWait(1500);
        }
        QElapsedTimer since;
        since.start();
        QVERIFY(probe->takeAwayTestFolder());
        // Within one second on an idle machine (bench_notice measures it);
        // the bound only has to tell "shown" from "queued until the user
        // moves" and from "not shown".
        QVERIFY2(waitFor(
                     [&] {
                         s = m_desk->seen();
                         return s.onScreen == 1 && s.critical;
                     },
                     10000),
                 qPrintable(s.text));
        qInfo("the outage after a return was on screen after %lld ms", since.elapsed());
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    // A flapping share: at no moment more than one notice of the program,
    // on screen, waiting or kept, over the whole time as the shell records
    // it; the shell really saw the notice turn from outage to return and
    // back again and again; and the last outage is the one shown.
    void flappingShowsOneNotice_data() { shellRows(); }
    void flappingShowsOneNotice()
    {
        auto probe = startProgram();
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        probe->send(QStringLiteral("intervall 1"));
        probe->send(QStringLiteral("start"));
        QVERIFY(m_desk->seen().read);
        const QString notWatching = m_desk->startWatching();
        QVERIFY2(notWatching.isEmpty(), qPrintable(notWatching));
        for (int flap = 0; flap < 20; ++flap) {
            QVERIFY(probe->takeAwayTestFolder());
            QTest::qWait(150);
            QVERIFY(probe->bringBackTestFolder());
            QTest::qWait(150);
        }
        QVERIFY(probe->takeAwayTestFolder());
        Seen last;
        const bool shown = showsOne(true, &last);
        QString why;
        const std::optional<QList<Seen>> record = m_desk->stopWatching(&why);
        QVERIFY2(record, qPrintable(why));
        qsizetype worst = -1;
        int turns = 0;
        int handovers = 0;
        std::optional<bool> critical;
        for (qsizetype i = 0; i < record->size(); ++i) {
            const Seen &s = record->at(i);
            handovers += s.handover;
            if (!s.handover && (worst < 0 || s.onScreen > record->at(worst).onScreen ||
                                s.kept > record->at(worst).kept))
                worst = i;
            if (s.onScreen == 1) {
                if (critical && *critical != s.critical)
                    ++turns;
                critical = s.critical;
            }
        }
        QVERIFY2(worst >= 0, "the shell recorded no state of its own");
        // The states around the worst one, to tell what came and went.
        QStringList around;
        for (qsizetype i = std::max<qsizetype>(0, worst - 3);
             i < std::min(record->size(), worst + 4); ++i)
            around << record->at(i).text;
        QVERIFY2(record->at(worst).onScreen <= 1 && record->at(worst).kept <= 1,
                 qPrintable(around.join(QStringLiteral("\n"))));
        // 41 changes were made; on a busy machine the program and the shell
        // may merge many of them, but a few turns must show.
        qInfo("the shell went through %lld states, %d turns of the notice, %d moments of a popup "
              "handing over to another window",
              record->size(), turns, handovers);
        QVERIFY2(turns >= 6,
                 qPrintable(QStringLiteral("only %1 turns between outage and return").arg(turns)));
        QVERIFY2(shown, qPrintable(last.text));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    // The shell stalls (stopped) for longer than the bus's usual 25 s across
    // the program's first outage and its return, as a shell blocked on a busy
    // disk might: once it goes on, exactly one popup is left, the return,
    // however late the shell answered the first notice.
    void stalledShellLeavesOnePopup_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::newRow("Plasma:30 s across the first outage and its return: the return alone")
            << QStringLiteral("Plasma");
    }
    void stalledShellLeavesOnePopup()
    {
        auto *plasma = static_cast<PlasmaDesk *>(m_desk);
        auto probe = startProgram();
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        const auto attempts = [&] { return probe->status().value(QStringLiteral("versuche")).toInt(); };
        QVERIFY(waitFor([&] { return attempts() >= 3; }, 30000));
        const QString notWatching = m_desk->startWatching();
        QVERIFY2(notWatching.isEmpty(), qPrintable(notWatching));

        QElapsedTimer stopped;
        stopped.start();
        QCOMPARE(::kill(plasma->shellPid(), SIGSTOP), 0);
        struct Resume
        {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{plasma->shellPid()};
        QVERIFY(probe->takeAwayTestFolder());
        QVERIFY(waitFor([&] { return probe->failures() >= 3; }, 30000));
        QVERIFY(probe->bringBackTestFolder());
        // A test under way when the folder came back may still fail.
        int before = attempts();
        QVERIFY(waitFor([&] { return attempts() >= before + 3; }, 30000));
        const int failures = probe->failures();
        before = attempts();
        QVERIFY(waitFor([&] { return attempts() >= before + 3; }, 30000));
        QCOMPARE(probe->failures(), failures);
        QVERIFY2(stopped.elapsed() < 30000, "the outage and its return took the stall's 30 s");
        QTest::qWait(int(30000 - stopped.elapsed()));
        ::kill(plasma->shellPid(), SIGCONT);

        // The shell catches up; then time for a second popup to come, were
        // there one.
        Seen s;
        waitFor(
            [&] {
                s = m_desk->seen();
                return s.one(false);
            },
            30000);
        QTest::qWait(3000);
        QString why;
        const std::optional<QList<Seen>> record = m_desk->stopWatching(&why);
        QVERIFY2(record, qPrintable(why));
        for (const Seen &state : *record)
            QVERIFY2(state.handover || (state.onScreen <= 1 && state.kept <= 1),
                     qPrintable(state.text));
        s = m_desk->seen();
        QVERIFY2(s.one(false), qPrintable(s.text));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    // Ended during an outage, by Ende or by the session's SIGTERM: the shell
    // keeps no critical notice of a program that has gone.
    void endingLeavesNoCriticalNotice_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("bySignal");
        for (const char *shell : {"GNOME Shell", "Plasma"}) {
            QTest::addRow("%s:Ende", shell) << QString::fromLatin1(shell) << false;
            QTest::addRow("%s:SIGTERM", shell) << QString::fromLatin1(shell) << true;
        }
    }
    void endingLeavesNoCriticalNotice()
    {
        QFETCH(bool, bySignal);
        Seen s;
        auto probe = startInOutage(&s);
        QVERIFY2(probe, qPrintable(s.text));
        if (bySignal)
            QCOMPARE(::kill(pid_t(probe->pid()), SIGTERM), 0);
        else
            probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        QCOMPARE(probe->process().exitCode(), 0);
        QVERIFY2(showsOne(false, &s), qPrintable(s.text));
        QTest::qWait(1000);
        s = m_desk->seen();
        QVERIFY2(s.read && s.kept <= 1 && !s.critical, qPrintable(s.text));
    }

    // The window has a fixed size: whoever asks the shell to maximise it or
    // show it full screen (Qt's own title bar on a double click, a window
    // menu, a key), it keeps its size and its place, with Qt's title bar,
    // which full screen takes away. Minimising still works. The shell's own
    // state, read in the same turn as the request, shows the state taken
    // before the program can put it back; where the shell refuses it by
    // itself, the row says so.
    void fixedWindowKeepsItsSize_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("taken"); // the shell's state once it took the request
        QTest::addColumn<bool>("minimised");
        QTest::newRow("GNOME Shell:maximieren")
            << QStringLiteral("w.maximize(Meta.MaximizeFlags.BOTH)")
            << QStringLiteral("w.get_maximized() === Meta.MaximizeFlags.BOTH") << false;
        QTest::newRow("GNOME Shell:minimieren")
            << QStringLiteral("w.minimize()") << QStringLiteral("w.minimized") << true;
        QTest::newRow("GNOME Shell:vollbild") << QStringLiteral("w.make_fullscreen()")
                                              << QStringLiteral("w.is_fullscreen()") << false;
    }
    void fixedWindowKeepsItsSize()
    {
        QFETCH(QString, request);
        QFETCH(QString, taken);
        QFETCH(bool, minimised);
        GnomeShell &shell = static_cast<GnomeDesk *>(m_desk)->shell();
        auto probe = startProgram(true);
        QVERIFY(probe);
        QCOMPARE(probe->platform(), QStringLiteral("wayland"));
        const QString find =
            QStringLiteral("const w = global.get_window_actors().map(a => a.meta_window)"
                           ".find(m => m.get_title() === 'Drahtwacht');");
        const QString read =
            find + QStringLiteral("(w ? (() => { const r = w.get_frame_rect();"
                                  " return [r.x, r.y, r.width, r.height, w.get_maximized(), "
                                  "w.is_fullscreen(), w.minimized]; })() : [])");
        // Once the shell has placed the window: its frame stands still.
        QJsonArray before;
        QElapsedTimer still;
        QVERIFY(waitFor(
            [&] {
                const QJsonArray r = QJsonDocument::fromJson(shell.eval(read).toUtf8()).array();
                if (r != before || r.size() != 7 || r.at(2).toInt() <= 0)
                    still.restart();
                before = r;
                return still.elapsed() > 1000;
            },
            15000));
        QCOMPARE(before.at(4).toInt(), 0);
        QCOMPARE(before.at(5).toBool(), false);
        const QString took = shell.eval(find + request + QStringLiteral("; !!(") + taken + u')');
        QVERIFY2(took == QLatin1String("true") || took == QLatin1String("false"), qPrintable(took));
        // Minimising is the shell's to do, and must be done.
        QVERIFY2(!minimised || took == QLatin1String("true"),
                 "the shell did not minimise the window");

        // Its frame includes Qt's title bar.
        QJsonArray now;
        const auto settled = [&] {
            now = QJsonDocument::fromJson(shell.eval(read).toUtf8()).array();
            return now.size() == 7 && std::equal(now.begin(), now.begin() + 4, before.begin()) &&
                   now.at(4).toInt() == 0 && !now.at(5).toBool() && now.at(6).toBool() == minimised;
        };
        const auto text = [&] {
            const auto compact = [](const QJsonArray &a) {
                return QJsonDocument(a).toJson(QJsonDocument::Compact);
            };
            return QString::fromUtf8(compact(before) + " -> " + compact(now));
        };
        QVERIFY2(waitFor(settled, 10000), qPrintable(text()));
        // And stays so.
        QTest::qWait(1000);
        QVERIFY2(settled(), qPrintable(text()));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        if (took != QLatin1String("true"))
            QSKIP(qPrintable(
                QStringLiteral("GNOME Shell refuses %1 (%2) to a window of fixed size by itself: "
                               "the program's put-back was not needed")
                    .arg(QString::fromUtf8(QTest::currentDataTag()).section(u':', 1), request)));
    }

    // The notice names the installed icon, and the shell draws it from the
    // installed picture of the size it shows, not a stand-in or a scaled one.
    void noticeDrawsTheInstalledIcon_data() { shellRows(); }
    void noticeDrawsTheInstalledIcon()
    {
        Seen s;
        auto probe = startInOutage(&s);
        QVERIFY2(probe, qPrintable(s.text));
        std::function<QImage()> take;
        if (auto *gnome = dynamic_cast<GnomeDesk *>(m_desk)) {
            const QRect place = gnome->bannerIcon(QString::fromLatin1(iconName));
            QVERIFY2(place.isValid(), "the banner shows no icon of the program's name");
            take = [gnome, place] { return gnome->shell().screenshot(place); };
        } else {
            // Plasma draws the program's icon in the popup's heading.
            auto *plasma = static_cast<PlasmaDesk *>(m_desk);
            const std::optional<QList<KWinView::Popup>> popups = plasma->view().popups();
            QVERIFY2(popups, qPrintable(plasma->view().failure()));
            QCOMPARE(popups->size(), 1);
            // Where the popup stands now: it may still be sliding into place.
            take = [plasma, place = popups->first().place]() mutable {
                if (const auto now = plasma->view().popups(); now && now->size() == 1)
                    place = now->first().place;
                return plasma->view().grab(place);
            };
        }
        // The shell may draw the notice before its icon has loaded; under a
        // sanitizer on a busy machine each search of a shot takes seconds.
        QImage shot;
        QString found;
        waitFor(
            [&] {
                shot = take();
                found = shot.isNull() ? QString()
                                      : findInstalledPicture(shot.convertToFormat(QImage::Format_RGB32));
                return shot.isNull() || found.startsWith(u'+');
            },
            30000);
        if (shot.isNull()) {
            auto *plasma = dynamic_cast<PlasmaDesk *>(m_desk);
            QVERIFY2(plasma, "GNOME Shell gives no screenshot");
            // KWin 6 takes screenshots only when it composites with OpenGL,
            // which a headless machine may lack.
            QSKIP(qPrintable(QStringLiteral("KWin gives no screenshot here: ") + plasma->view().failure()));
        }
        QVERIFY2(found.startsWith(u'+'), qPrintable(found));
    }

    void cleanup()
    {
        // What the shell said, for a case that failed.
        if (QTest::currentTestFailed() && m_desk)
            qWarning("%s", qPrintable(m_desk->log().right(4000)));
        m_desk = nullptr;
    }
};

QTEST_MAIN(ShellsTest)
#include "tst_shells.moc"
