// Notices on the desktop, as a real notification server (dunst) receives
// them on a session bus of the test's own: every Notify call is read from the
// bus by dbus-monitor, and what dunst shows and keeps from dunstctl.
#include "DesktopSession.h"

#include <QRegularExpression>

using namespace desktop;

namespace {

// One Notify call as it went over the bus.
struct Notify
{
    QString appName;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    int urgency = -1;
    QString desktopEntry;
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

    // Every Notify call seen on the bus so far.
    QList<Notify> calls()
    {
        QList<Notify> found;
        const QStringList lines = m_monitor.output().split(u'\n');
        static const QRegularExpression text(QStringLiteral("^\\s*string \"(.*)\"$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QLatin1String("method call")) || !lines[i].contains(QLatin1String("member=Notify")))
                continue;
            Notify n;
            const auto string = [&](qsizetype at) { return text.match(lines.value(at)).captured(1); };
            n.appName = string(i + 1);
            n.replaces = lines.value(i + 2).trimmed().section(u' ', 1).toUInt();
            n.icon = string(i + 3);
            n.summary = string(i + 4);
            n.body = string(i + 5);
            for (qsizetype j = i + 6; j < lines.size() && !lines[j].startsWith(QLatin1String("method")) &&
                                      !lines[j].startsWith(QLatin1String("signal"));
                 ++j) {
                if (lines[j].contains(QLatin1String("string \"urgency\"")))
                    n.urgency = lines.value(j + 1).trimmed().section(u' ', -1).toInt();
                if (lines[j].contains(QLatin1String("string \"desktop-entry\"")))
                    n.desktopEntry = lines.value(j + 1).trimmed().section(u'"', 1, 1);
            }
            found << n;
        }
        return found;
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
        if (QString why = missingTool({"dunst", "dunstctl", "dbus-monitor"}); !why.isEmpty())
            QFAIL(qPrintable(why));
        DESKTOP_START(m_bus);
        DESKTOP_START(m_x);
        QVERIFY(m_monitor.start(QStringLiteral("dbus-monitor"),
                                {QStringLiteral("--address"), m_bus.address(),
                                 QStringLiteral("interface='org.freedesktop.Notifications'")},
                                isolatedEnvironment()));
        QVERIFY(m_dunst.start(QStringLiteral("dunst"), {}, sessionEnvironment()));
        QVERIFY2(waitFor([this] { return dunstctl({QStringLiteral("is-paused")}) == QLatin1String("false") ||
                                         !m_dunst.running(); },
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
        QCOMPARE(broke.summary, QStringLiteral("Verbindung unterbrochen"));
        QCOMPARE(broke.body, QStringLiteral("Schreibtest %1/Prüfdatei.txt: Datei nicht gefunden")
                                 .arg(probe->testFolder()));
        QCOMPARE(broke.urgency, 2);
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));

        // Back: the same notice now says so.
        QVERIFY(probe->bringBackTestFolder());
        QTRY_COMPARE(calls().size(), before + 2);
        const Notify back = calls().last();
        QVERIFY(back.replaces != 0);
        QVERIFY2(back.summary.contains(QRegularExpression(
                     QStringLiteral("^Verbindung wieder da nach (\\d+|unter 1) s, \\d+ Fehlversuche?$"))),
                 qPrintable(back.summary));
        QCOMPARE(back.urgency, 1);
        QCOMPARE(back.body, QStringLiteral("Schreibtest %1/Prüfdatei.txt").arg(probe->testFolder()));
        QVERIFY(runFor(*probe, 50));
        QCOMPARE(calls().size(), before + 2);
        QCOMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));
        // Read and closed, one notice is in the desktop's list, and it is the return.
        dunstctl({QStringLiteral("close-all")});
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("history")}), QStringLiteral("1"));
        QVERIFY(dunstctl({QStringLiteral("history")}).contains(QStringLiteral("Verbindung wieder da nach")));

        // A second outage takes the same place: one notice of the program at a time.
        QVERIFY(probe->takeAwayTestFolder());
        QTRY_COMPARE(calls().size(), before + 3);
        QCOMPARE(calls().last().replaces, back.replaces);
        QCOMPARE(calls().last().summary, QStringLiteral("Verbindung unterbrochen"));
        QCOMPARE(calls().last().urgency, 2);

        // Ended during the outage: no critical notice outlives the program.
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
        QCOMPARE(probe->process().exitCode(), 0);
        QTRY_COMPARE(calls().size(), before + 4);
        const Notify ended = calls().last();
        QCOMPARE(ended.replaces, back.replaces);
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
        QTest::newRow("outage, return, outage") << 3 << "Verbindung unterbrochen";
        QTest::newRow("outage, return, outage, return") << 4 << "Verbindung wieder da nach";
    }

    void flappingWhileTheServiceIsSlow()
    {
        QFETCH(int, changes);
        QFETCH(QString, lastSummary);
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
        QTRY_VERIFY_WITH_TIMEOUT(calls().size() >= before + 2 &&
                                     calls().last().summary.startsWith(lastSummary),
                                 15000);
        const QList<Notify> sent = calls().mid(before);
        for (const Notify &n : sent.mid(1))
            QVERIFY2(n.replaces != 0, qPrintable(n.summary));
        QTest::qWait(500);
        QCOMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}), QStringLiteral("1"));
        // This dunst keeps its history across rows: what the row adds counts.
        dunstctl({QStringLiteral("close-all")});
        QTRY_COMPARE(dunstctl({QStringLiteral("count"), QStringLiteral("history")}).toInt(), history + 1);
        probe->send(QStringLiteral("ende"));
        QVERIFY(probe->ended(10000));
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
        probe->send(QStringLiteral("start"));
        QTRY_COMPARE(calls().size(), before + 3);
        const QList<Notify> sent = calls().mid(before);
        QCOMPARE(sent[1].summary, QStringLiteral("Überwachung neu gestartet"));
        QCOMPARE(sent[1].urgency, 1);
        QCOMPARE(sent[2].summary, QStringLiteral("Verbindung unterbrochen"));
        QCOMPARE(sent[2].urgency, 2);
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
        QVERIFY(probe->failures() >= failures + 15);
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
