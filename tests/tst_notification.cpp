// Notices on the desktop, as a real notification server (dunst) receives
// them on a session bus of the test's own: every Notify call is read from the
// bus by dbus-monitor, and what dunst shows and keeps from dunstctl.
#include "DesktopSession.h"
#include "NoticeBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace desktop;

namespace {

// A notice's entry in dunst's history.
struct Kept
{
    QString appName;
    QString summary;
};

} // namespace

class NotificationTest : public QObject
{
    Q_OBJECT

    SessionBus m_bus;
    XServer m_x;
    Daemon m_dunst;
    Daemon m_monitor;
    QTemporaryDir m_home;

    QProcessEnvironment sessionEnvironment() const
    {
        QProcessEnvironment env = isolatedEnvironment();
        m_bus.addTo(env);
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        return env;
    }

    // Every Notify call seen on the bus so far, with its answer's id.
    QList<Notify> calls() { return notifyCalls(m_monitor.output()); }

    // The ids that the program (its connections that made the calls from
    // the from-th on) asked the service to close.
    QList<uint> programCloses(qsizetype from)
    {
        QSet<QString> program;
        for (const Notify &n : programCalls().mid(from))
            program.insert(n.sender);
        QList<uint> ids;
        const QStringList lines = m_monitor.output().split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(QLatin1String("method call")) &&
                lines[i].contains(QLatin1String("member=CloseNotification")) &&
                program.contains(
                    lines[i].section(QStringLiteral("sender="), 1).section(u' ', 0, 0)))
                ids << lines.value(i + 1).trimmed().section(u' ', 1).toUInt();
        return ids;
    }

    // The program's calls only.
    QList<Notify> programCalls()
    {
        QList<Notify> ours = calls();
        ours.removeIf([](const Notify &n) { return n.appName != QLatin1String("Drahtwacht"); });
        return ours;
    }

    // Every notice that dunst has taken into its history, newest first:
    // closed, expired, or put there by close-all (not the replaced ones).
    QList<Kept> history()
    {
        QList<Kept> kept;
        const QJsonArray entries =
            QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}).toUtf8())
                .object()
                .value(QStringLiteral("data"))
                .toArray()
                .at(0)
                .toArray();
        for (const QJsonValue &entry : entries) {
            const QJsonObject o = entry.toObject();
            const auto data = [&](const char *key) {
                return o.value(QLatin1String(key))
                    .toObject()
                    .value(QStringLiteral("data"))
                    .toString();
            };
            kept.append({data("appname"), data("summary")});
        }
        return kept;
    }

    // Stops dunst and starts a new one in its place, as a session does after
    // a crash or an update; it knows none of the old one's notices.
    bool restartDunst()
    {
        m_dunst.stop();
        return m_dunst.start(QStringLiteral("dunst"), {}, sessionEnvironment()) &&
               waitFor(
                   [this] {
                       return dunstctl({QStringLiteral("is-paused")}) == QLatin1String("false") ||
                              !m_dunst.running();
                   },
                   20000) &&
               m_dunst.running();
    }

    // Another program's notice, as notify-send sends it; its id.
    uint notifyAsAnotherProgram(const QString &summary)
    {
        QProcess send;
        send.setProcessEnvironment(sessionEnvironment());
        send.start(QStringLiteral("notify-send"),
                   {QStringLiteral("-p"), QStringLiteral("-a"), QStringLiteral("Kalender"), summary,
                    QStringLiteral("Besprechung")});
        send.waitForFinished(10000);
        return send.readAllStandardOutput().trimmed().toUInt();
    }

    QString dunstctl(const QStringList &arguments)
    {
        QProcess ctl;
        ctl.setProcessEnvironment(sessionEnvironment());
        ctl.start(QStringLiteral("dunstctl"), arguments);
        ctl.waitForFinished(10000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }

    // The program on the test's bus, with its test file's folder missing:
    // every test fails until the folder is made.
    // testFile, when given, is the setting it starts with.
    std::unique_ptr<Probe> startProgram(const QProcessEnvironment &session, const QStringList &arguments = {},
                                        const QString &testFile = {})
    {
        auto probe = std::make_unique<Probe>();
        if (!testFile.isEmpty()) {
            QFile config(probe->folder() + QStringLiteral("/config/Drahtwacht/Drahtwacht.conf"));
            config.open(QIODevice::WriteOnly);
            config.write("[konfig]\nPfad=" + QString(testFile).replace(QStringLiteral("%"), probe->folder()).toUtf8() +
                         "\n");
        }
        probe->environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &name : {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_RUNTIME_DIR")})
            if (session.contains(name))
                probe->environment().insert(name, session.value(name));
        if (const QString why = probe->start(arguments); !why.isEmpty()) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        return probe;
    }

    // Runs monitoring at interval ms until attempts have been made since now.
    static bool runFor(Probe &probe, int attempts)
    {
        const int before = probe.status().value(QStringLiteral("versuche")).toInt();
        return waitFor(
            [&] { return probe.status().value(QStringLiteral("versuche")).toInt() >= before + attempts; }, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QString why = missingTool({"dunst", "dunstctl", "dbus-monitor", "notify-send"});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        DESKTOP_START(m_bus);
        DESKTOP_START(m_x);
        QVERIFY(m_monitor.start(QStringLiteral("dbus-monitor"),
                                {QStringLiteral("--address"), m_bus.address(),
                                 QStringLiteral("interface='org.freedesktop.Notifications'"),
                                 QStringLiteral("type='method_return'")},
                                isolatedEnvironment()));
        QVERIFY(m_dunst.start(QStringLiteral("dunst"), {}, sessionEnvironment()));
        QVERIFY2(waitFor(
                     [this] {
                         return dunstctl({QStringLiteral("is-paused")}) == QLatin1String("false") ||
                                !m_dunst.running();
                     },
                     20000) &&
                     m_dunst.running(),
                 qPrintable(QStringLiteral("dunst did not take the bus: ") + m_dunst.output()));
    }

    void init()
    {
        dunstctl({QStringLiteral("close-all")});
        dunstctl({QStringLiteral("history-clear")});
    }

    // One notice per outage, replaced when the connection is back; nothing
    // while the connection is healthy, and one only for a burst of failures.
    void onePerOutage()
    {
        const auto probe = startProgram(sessionEnvironment());
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        const qsizetype before = calls().size();

        // Healthy: no notice.
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QVERIFY(runFor(*probe, 10));
        QCOMPARE(probe->failures(), 0);
        QTest::qWait(200);
        QCOMPARE(calls().size(), before);

        // The folder is gone, and the program tests every millisecond.
        probe->send(QStringLiteral("intervall 1"));
        QVERIFY(probe->takeAwayTestFolder());
        QTRY_VERIFY_WITH_TIMEOUT(probe->failures() >= 200, 30000);
        QTRY_COMPARE(calls().size(), before + 1);
        const Notify broke = calls().last();
        QCOMPARE(broke.appName, QStringLiteral("Drahtwacht"));
        QCOMPARE(broke.replaces, 0u);
        QCOMPARE(broke.icon, QStringLiteral("de.drahtwacht.Drahtwacht"));
        QCOMPARE(broke.desktopEntry, QStringLiteral("de.drahtwacht.Drahtwacht"));
        // The headline says what happened; the body where, since when, and what to do.
        QCOMPARE(broke.summary, QStringLiteral("Ordner nicht gefunden"));
        const QRegularExpression brokeBody(
            QStringLiteral("^Schreibtest %1/Prüfdatei\\.txt, seit \\d\\d:\\d\\d:\\d\\d: Datei nicht gefunden: der "
                           "Ordner %1 ist nicht da; Pfad und Freigabe prüfen$")
                .arg(QRegularExpression::escape(probe->testFolder())));
        QVERIFY2(brokeBody.match(broke.body).hasMatch(), qPrintable(broke.body));
        QCOMPARE(broke.urgency, 2);
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));

        QTRY_VERIFY(calls().last().id != 0);
        const uint id = calls().last().id;

        // Back: the same notice now says so.
        QVERIFY(probe->bringBackTestFolder());
        QTRY_COMPARE(calls().size(), before + 2);
        const Notify back = calls().last();
        QCOMPARE(back.replaces, id);
        QVERIFY2(back.summary.contains(QRegularExpression(QStringLiteral(
                     "^Verbindung wieder da nach (\\d+|unter 1) s, \\d+ Fehlversuche?$"))),
                 qPrintable(back.summary));
        QCOMPARE(back.urgency, 1);
        QCOMPARE(back.body, QStringLiteral("Schreibtest %1/Prüfdatei.txt").arg(probe->testFolder()));
        QVERIFY(runFor(*probe, 50));
        QCOMPARE(calls().size(), before + 2);
        QCOMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));
        // Read and closed, one notice is in the desktop's list, and it is the return.
        dunstctl({QStringLiteral("close-all")});
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("history")}), QStringLiteral("1"));
        QVERIFY(dunstctl({QStringLiteral("history")})
                    .contains(QStringLiteral("Verbindung wieder da nach")));

        // A second outage: the notice that was read and closed is not
        // brought back; a new one shows.
        QVERIFY(probe->takeAwayTestFolder());
        QTRY_COMPARE(calls().size(), before + 3);
        QCOMPARE(calls().last().replaces, 0u);
        QCOMPARE(calls().last().summary, QStringLiteral("Ordner nicht gefunden"));
        QCOMPARE(calls().last().urgency, 2);
        QTRY_VERIFY(calls().last().id != 0);
        const uint second = calls().last().id;
        QVERIFY(second != id);
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}),
                     QStringLiteral("1"));

        // Ended during the outage: no critical notice outlives the program.
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        QCOMPARE(probe->process().exitCode(), 0);
        QTRY_COMPARE(calls().size(), before + 4);
        const Notify ended = calls().last();
        QCOMPARE(ended.replaces, second);
        QCOMPARE(ended.summary, QStringLiteral("Überwachung beendet"));
        QVERIFY2(ended.body.contains(QRegularExpression(QStringLiteral(
                     ": Verbindung seit (\\d+|unter 1) s unterbrochen, \\d+ Fehlversuche?$"))),
                 qPrintable(ended.body));
        QCOMPARE(ended.urgency, 1);
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));
    }

    // The service is slow (stopped) while the share flaps: when it answers,
    // the one notice left says what is true now, and no critical notice of
    // an earlier outage stays behind. Each row ends in another state.
    void flappingWhileTheServiceIsSlow_data()
    {
        QTest::addColumn<int>("changes");
        QTest::addColumn<QString>("lastSummary");
        // The first outage goes out at once; of what follows, only the
        // newest, and not at all where it says what the first says.
        QTest::addColumn<int>("notices");
        QTest::newRow("outage, return, outage: one notice") << 3 << "Ordner nicht gefunden" << 1;
        QTest::newRow("outage, return, outage, return: the outage, then the return")
            << 4 << "Verbindung wieder da nach" << 2;
    }

    void flappingWhileTheServiceIsSlow()
    {
        QFETCH(int, changes);
        QFETCH(QString, lastSummary);
        QFETCH(int, notices);
        const auto probe = startProgram(sessionEnvironment());
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QVERIFY(runFor(*probe, 3));
        const qsizetype before = calls().size();
        const int history = dunstctl({QStringLiteral("count"), QStringLiteral("history")}).toInt();
        QVERIFY(::kill(m_dunst.pid(), SIGSTOP) == 0);
        struct Resume
        {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{m_dunst.pid()};
        for (int change = 0; change < changes; ++change) {
            if (change % 2 == 0) {
                const int failures = probe->failures();
                QVERIFY(probe->takeAwayTestFolder());
                QVERIFY(waitFor([&] { return probe->failures() >= failures + 3; }, 30000));
            } else {
                QVERIFY(probe->bringBackTestFolder());
                QVERIFY(runFor(*probe, 3));
                const int failures = probe->failures();
                QVERIFY(runFor(*probe, 3));
                QCOMPARE(probe->failures(), failures);
            }
        }
        ::kill(m_dunst.pid(), SIGCONT);
        // Every notice after the first replaces it.
        QTRY_VERIFY_WITH_TIMEOUT(calls().size() >= before + 1 && calls().last().id != 0 &&
                                     calls().last().summary.startsWith(lastSummary),
                                 15000);
        QTest::qWait(500);
        const QList<Notify> sent = calls().mid(before);
        // A busy machine may begin the newest outage a second after the
        // first: its notice then says a later "seit", which is news.
        static const QRegularExpression since(QStringLiteral("seit \\d\\d:\\d\\d:\\d\\d"));
        const bool laterSince = notices == 1 && sent.size() == 2 && sent[1].summary == sent[0].summary &&
                                sent[1].body != sent[0].body &&
                                QString(sent[1].body).remove(since) == QString(sent[0].body).remove(since);
        QCOMPARE(sent.size(), notices + (laterSince ? 1 : 0));
        for (const Notify &n : sent.mid(1)) {
            QCOMPARE(n.replaces, sent[0].id);
            QCOMPARE(n.id, sent[0].id);
        }
        QCOMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));
        // This dunst keeps its history across rows: what the row adds counts.
        dunstctl({QStringLiteral("close-all")});
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("history")}).toInt(), history + 1);
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    // The notification service is restarted (a crash, an update) while the
    // program's notice is shown, and another program sends notices to the
    // new one, which counts its ids from the start again: the program's next
    // notice is a new one, and every notice of the other program stays as
    // it was sent, none replaced or closed.
    void serviceRestarted_data()
    {
        QTest::addColumn<bool>("duringOutage");
        QTest::addColumn<QString>("next");
        QTest::newRow("during an outage: the return is a new notice")
            << true << "Verbindung wieder da nach";
        QTest::newRow("after a return: the next outage is a new notice")
            << false << "Ordner nicht gefunden";
    }

    void serviceRestarted()
    {
        QFETCH(bool, duringOutage);
        QFETCH(QString, next);
        // Ids from the start, so that the other program meets the program's.
        QVERIFY2(restartDunst(), qPrintable(m_dunst.output()));
        const auto probe = startProgram(sessionEnvironment());
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QVERIFY(runFor(*probe, 3));
        const qsizetype base = programCalls().size();
        QVERIFY(notifyAsAnotherProgram(QStringLiteral("Termin vorher")) != 0);
        QVERIFY(probe->takeAwayTestFolder());
        QTRY_VERIFY(programCalls().size() == base + 1 && programCalls().last().id != 0);
        if (!duringOutage) {
            QVERIFY(probe->bringBackTestFolder());
            QTRY_VERIFY(programCalls().size() == base + 2 && programCalls().last().id != 0);
        }
        const uint ours = programCalls().last().id;
        const qsizetype sent = programCalls().size();

        QVERIFY2(restartDunst(), qPrintable(m_dunst.output()));
        QStringList others;
        QList<uint> otherIds;
        while (!otherIds.contains(ours) && otherIds.size() < 10) {
            others << QStringLiteral("Termin %1").arg(otherIds.size() + 1);
            otherIds << notifyAsAnotherProgram(others.last());
            QVERIFY(otherIds.last() != 0);
        }
        QVERIFY2(otherIds.contains(ours),
                 "the new dunst never gave out the id of the program's notice");

        if (duringOutage)
            QVERIFY(probe->bringBackTestFolder());
        else
            QVERIFY(probe->takeAwayTestFolder());
        QTRY_COMPARE(programCalls().size(), sent + 1);
        QTRY_VERIFY(programCalls().last().id != 0);
        const Notify notice = programCalls().last();
        QVERIFY2(notice.summary.startsWith(next), qPrintable(notice.summary));
        QCOMPARE(notice.replaces, 0u);
        QVERIFY(!otherIds.contains(notice.id));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));

        // Ended during the outage, its notice is replaced once more.
        const QString last = duringOutage ? notice.summary : QStringLiteral("Überwachung beendet");
        QTRY_VERIFY(programCalls().size() == sent + (duringOutage ? 1 : 2) &&
                    programCalls().last().id != 0);
        QCOMPARE(programCalls().last().summary, last);
        QCOMPARE(programCalls().last().id, notice.id);
        QCOMPARE(programCloses(base), QList<uint>());

        // Closed by the test, every notice of the new dunst is in its
        // history: the other program's, each as it was sent, and the
        // program's last word.
        dunstctl({QStringLiteral("close-all")});
        QStringList expected;
        for (const QString &other : others)
            expected << QStringLiteral("Kalender|") + other;
        expected << QStringLiteral("Drahtwacht|") + last;
        expected.sort();
        QStringList kept;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                kept.clear();
                for (const Kept &k : history())
                    kept << k.appName + u'|' + k.summary;
                kept.sort();
                return kept.size() >= expected.size();
            }(),
            10000);
        QCOMPARE(kept, expected);
    }

    // The notification service stalls (stopped) across an outage and its
    // return, and goes on: while the program runs, exactly one notice is
    // left, and it says what is true now, although the service answered
    // the first one only after the bus's usual 25 s. At the end of the
    // program, Ende cannot wait for a stalled service: the return still
    // replaces a notice whose id the program knows; the first notice of the
    // program is still on its way, without an id, and the return shows
    // beside it.
    void stalledService_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("earlierOutage");
        QTest::addColumn<bool>("ende");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("30 s across the first outage and its return: the return alone")
            << 30 << false << false << QStringList{QStringLiteral("Verbindung wieder da nach")};
        QTest::newRow(
            "3 s across an outage, its return and Ende, after an earlier outage: the return alone")
            << 3 << true << true << QStringList{QStringLiteral("Verbindung wieder da nach")};
        QTest::newRow("3 s across the first outage, its return and Ende: the outage and the return")
            << 3 << false << true
            << QStringList{QStringLiteral("Ordner nicht gefunden"),
                           QStringLiteral("Verbindung wieder da nach")};
    }

    void stalledService()
    {
        QFETCH(int, seconds);
        QFETCH(bool, earlierOutage);
        QFETCH(bool, ende);
        QFETCH(QStringList, left);
        const auto probe = startProgram(sessionEnvironment());
        QVERIFY(probe);
        QVERIFY(probe->bringBackTestFolder());
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QVERIFY(runFor(*probe, 3));
        if (earlierOutage) {
            const qsizetype base = programCalls().size();
            QVERIFY(probe->takeAwayTestFolder());
            QTRY_VERIFY(programCalls().size() == base + 1 && programCalls().last().id != 0);
            QVERIFY(probe->bringBackTestFolder());
            QTRY_VERIFY(programCalls().size() == base + 2 && programCalls().last().id != 0);
            QVERIFY(runFor(*probe, 3));
        }
        // What dunst has in its history counts from here.
        const qsizetype history = this->history().size();
        const qsizetype sent = programCalls().size();

        QElapsedTimer stopped;
        stopped.start();
        QVERIFY(::kill(m_dunst.pid(), SIGSTOP) == 0);
        struct Resume
        {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{m_dunst.pid()};
        int failures = probe->failures();
        QVERIFY(probe->takeAwayTestFolder());
        QVERIFY(waitFor([&] { return probe->failures() >= failures + 3; }, 30000));
        QVERIFY(probe->bringBackTestFolder());
        QVERIFY(runFor(*probe, 3));
        failures = probe->failures();
        QVERIFY(runFor(*probe, 3));
        QCOMPARE(probe->failures(), failures);
        if (ende) {
            QElapsedTimer ending;
            ending.start();
            probe->send(QStringLiteral("ende"));
            QVERIFY(probe->ended(10000));
            QCOMPARE(probe->process().exitCode(), 0);
            QVERIFY2(ending.elapsed() < 5000,
                     qPrintable(QStringLiteral("ended after %1 ms").arg(ending.elapsed())));
        }
        QVERIFY2(stopped.elapsed() < seconds * 1000,
                 qPrintable(QStringLiteral("the row took %1 ms of the stall's %2 s")
                                .arg(stopped.elapsed())
                                .arg(seconds)));
        QTest::qWait(int(seconds * 1000 - stopped.elapsed()));
        ::kill(m_dunst.pid(), SIGCONT);

        if (!ende) {
            // The late answer gave the id, and the newest replaced it.
            QTRY_VERIFY_WITH_TIMEOUT(
                programCalls().size() == sent + 2 && programCalls().last().id != 0, 15000);
            const QList<Notify> calls = programCalls().mid(sent);
            QVERIFY(calls[0].id != 0);
            QCOMPARE(calls[1].replaces, calls[0].id);
            QCOMPARE(calls[1].id, calls[0].id);
            QVERIFY2(calls[1].summary.startsWith(left.last()), qPrintable(calls[1].summary));
            QVERIFY(runFor(*probe, 10));
            QCOMPARE(programCalls().size(), sent + 2);
        }
        // Whatever dunst holds of the program's, displayed or not, goes to
        // its history when closed.
        QVERIFY(waitFor(
            [&] { return dunstctl({QStringLiteral("is-paused")}) == QLatin1String("false"); },
            10000));
        dunstctl({QStringLiteral("close-all")});
        QStringList kept;
        QTest::qWait(500);
        for (const Kept &k : this->history().mid(0, this->history().size() - history))
            if (k.appName == QLatin1String("Drahtwacht"))
                kept << k.summary;
        kept.sort();
        QCOMPARE(kept.size(), left.size());
        for (qsizetype i = 0; i < left.size(); ++i)
            QVERIFY2(kept[i].startsWith(left[i]), qPrintable(kept.join(QStringLiteral(", "))));
        if (!ende) {
            probe->send(QStringLiteral("ende"));
            QVERIFY(probe->ended(10000));
        }
    }

    // Start during an outage begins a new run: the notice says so, and the
    // outage that goes on is the new run's.
    void startDuringAnOutage()
    {
        const auto probe = startProgram(sessionEnvironment());
        QVERIFY(probe);
        const qsizetype before = calls().size();
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QTRY_VERIFY(probe->failures() >= 3);
        QTRY_COMPARE(calls().size(), before + 1);
        QTRY_VERIFY(calls().last().id != 0);
        probe->send(QStringLiteral("start"));
        QTRY_COMPARE(calls().size(), before + 3);
        QTRY_VERIFY(calls().last().id != 0);
        const QList<Notify> sent = calls().mid(before);
        QCOMPARE(sent[1].summary, QStringLiteral("Überwachung neu gestartet"));
        QCOMPARE(sent[1].urgency, 1);
        QCOMPARE(sent[2].summary, QStringLiteral("Ordner nicht gefunden"));
        QCOMPARE(sent[2].urgency, 2);
        // Each replaces the first: the service keeps its id, and shows one.
        QCOMPARE(sent[1].replaces, sent[0].id);
        QCOMPARE(sent[1].id, sent[0].id);
        QCOMPARE(sent[2].replaces, sent[0].id);
        QCOMPARE(sent[2].id, sent[0].id);
        QCOMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}),
                 QStringLiteral("1"));
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
    }

    // A path is text, not markup, for a server that reads markup.
    void pathIsText()
    {
        const auto again = startProgram(sessionEnvironment(), {}, QStringLiteral("%/<b>a&b</b>/x.txt"));
        QVERIFY(again);
        const qsizetype before = calls().size();
        again->send(QStringLiteral("intervall 20"));
        again->send(QStringLiteral("start"));
        QTRY_VERIFY(again->failures() >= 1);
        QTRY_COMPARE(calls().size(), before + 1);
        QVERIFY2(calls().last().body.contains(QStringLiteral("/&lt;b&gt;a&amp;b&lt;/b&gt;/x.txt")),
                 qPrintable(calls().last().body));
    }

    // Switched off on the command line: nothing on the bus.
    void switchedOff()
    {
        const auto probe = startProgram(sessionEnvironment(), {QStringLiteral("--ohne-benachrichtigung")});
        QVERIFY(probe);
        const qsizetype before = calls().size();
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        QTRY_VERIFY(probe->failures() >= 10);
        QTest::qWait(300);
        QCOMPARE(calls().size(), before);
    }

    // Without a service that answers, or without a bus, monitoring goes on
    // at its pace and Ende ends the program at once.
    void withoutService_data()
    {
        QTest::addColumn<QString>("session");
        QTest::newRow("no session bus") << "none";
        QTest::newRow("a bus without a notification service") << "empty bus";
        QTest::newRow("a service that never answers") << "stopped server";
    }

    void withoutService()
    {
        QFETCH(QString, session);
        SessionBus emptyBus;
        QTemporaryDir runtime;
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (session == QLatin1String("empty bus")) {
            DESKTOP_START(emptyBus);
            emptyBus.addTo(env);
        } else if (session == QLatin1String("stopped server")) {
            m_bus.addTo(env);
            ::kill(m_dunst.pid(), SIGSTOP);
        }
        struct Resume
        {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{m_dunst.pid()};

        const auto probe = startProgram(env);
        QVERIFY(probe);
        probe->send(QStringLiteral("intervall 20"));
        probe->send(QStringLiteral("start"));
        // Broken, back and broken again: each change would send a notice.
        QTRY_VERIFY(probe->failures() >= 5);
        QVERIFY(probe->bringBackTestFolder());
        QVERIFY(runFor(*probe, 10));
        QVERIFY(probe->takeAwayTestFolder());
        const int failures = probe->failures();
        QVERIFY(runFor(*probe, 20));
        // Outcomes may come a little after their attempts on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(probe->failures() >= failures + 15, 30000);
        QElapsedTimer ending;
        ending.start();
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        QCOMPARE(probe->process().exitCode(), 0);
        // Generous: a call waiting for its answer would hold the end for 25 s.
        QVERIFY2(ending.elapsed() < 5000, qPrintable(QStringLiteral("ended after %1 ms").arg(ending.elapsed())));
    }
};

QTEST_GUILESS_MAIN(NotificationTest)
#include "tst_notification.moc"
