// The outage log's lines in the system log, as a real log daemon receives
// them. The program runs in a mount namespace of the test's making: for
// syslog, the socket of an rsyslogd of the test's own is bind-mounted over
// /dev/log (or /dev/log is missing); for the journal, a systemd-journald of
// its own serves the namespace's /run, and journalctl reads back the fields.
#include "LogNamespace.h"
#include "SystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

using namespace desktop;

namespace {

// A file that can't be opened gives an empty string, the same as an empty log, so polling callers
// simply see their text as not there yet. The file is read afresh on each call.
QString outageLog(const Probe &probe)
{
    QFile file(probe.folder() + QStringLiteral("/home/.local/state/Drahtwacht/protokoll.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creating this file is what turns the failing read test into a success. The file stays empty. Its
// path must stay the same as the one testFile() returns.
bool makeTestFile(const Probe &probe)
{
    // QFile creates no folders, so the folder has to come first. Its absence until now is also the
    // reason the outage lines give.
    QDir(probe.folder()).mkpath(QStringLiteral("fehlt"));
    QFile file(probe.folder() + QStringLiteral("/fehlt/Prüfdatei.txt"));
    return file.open(QIODevice::WriteOnly);
}

QString testFile(const Probe &probe)
{
    return probe.folder() + QStringLiteral("/fehlt/Prüfdatei.txt");
}

// True only for an end within the time limit, without a crash and with exit code 0. The limit is
// wider than the 10 s in outageReturnAndEnd(), so an end after 12 s is reported there with its
// duration, not as no end at all.
bool endProgram(Probe &probe)
{
    probe.send(QStringLiteral("ende"));
    return probe.ended(20000) && probe.process().exitStatus() == QProcess::NormalExit &&
           probe.process().exitCode() == 0;
}

// The program inside the namespace, offscreen, with the given options.
QString startProgram(Probe &probe, Namespace &space, const QStringList &options)
{
    // The environment is filled in before start(), because a process gets its environment when it
    // is launched. The offscreen platform lets Qt run without a display.
    probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.environment().insert(QStringLiteral("DRAHTWACHT_TEST_SYSTEMPROTOKOLL"), QStringLiteral("eigenes"));
    return probe.start(options, space.enter());
}

// What holds whatever the system log does: failures, then the return once
// the file is there, both in the outage log, and an end that does not wait
// for the system log. Empty when all held, else what did not.
QString outageReturnAndEnd(Probe &probe)
{
    // The file must not appear before the program has seen it missing, or there would be no outage
    // to return from. Three failures also show that monitoring continues after the first.
    if (!waitFor([&] { return probe.failures() >= 3; }, 10000))
        return QStringLiteral("%1 failures in 10 s").arg(probe.failures());
    if (!makeTestFile(probe))
        return QStringLiteral("could not make the test file");
    // The outage log is polled because the return is noticed at the program's next check, not at
    // the moment the file is made.
    if (!waitFor([&] { return outageLog(probe).contains(QStringLiteral("Verbindung wieder da")); }, 10000))
        return QStringLiteral("no return in the outage log: ") + outageLog(probe);
    // The clock starts before the end is requested, so it covers the whole shutdown, including any
    // wait on a log that is missing or stuck.
    QElapsedTimer ending;
    ending.start();
    if (!endProgram(probe))
        return QStringLiteral("the program did not end on Ende");
    if (ending.elapsed() >= 10000)
        return QStringLiteral("ending took %1 ms").arg(ending.elapsed());
    // No polling here: the process has exited, so whatever it wrote to the file is already there.
    if (!outageLog(probe).contains(QStringLiteral("Überwachung beendet")))
        return QStringLiteral("no end in the outage log: ") + outageLog(probe);
    return {};
}

} // namespace

// Each test builds its own log, Namespace and Probe as locals, in that order; only m_scratch is
// shared. Locals are destroyed in reverse, so the Probe goes first and the log it writes to last.
// Keep that order when adding a test.
class SystemLogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Mount namespaces need root; elsewhere the suite says why it cannot run.
    static QString whyNot()
    {
        if (::geteuid() != 0)
            return QStringLiteral("a mount namespace of the test's own needs root");
        return {};
    }

    // Each name gives a folder of its own, which keeps the tests apart. An existing folder is no
    // error, so a second call with the same name returns the same path; journalFields() relies on
    // that to find journald.log.
    QString scratch(const char *name) const
    {
        const QString path = m_scratch.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() makes Qt Test skip all the test functions, so none of them has
        // to ask for root itself.
        if (const QString why = whyNot(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // An outage and its return, with their priorities and texts, between the
    // start and the end; facility user, ident drahtwacht.
    void syslogOutageAndReturn()
    {
        // The daemon comes first because the namespace is set up with its socket path.
        SyslogDaemon daemon;
        if (const QString why = daemon.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("syslog"), daemon.socket());
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--lesetest"),
                                              QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        // The start and outage lines must have arrived before the file is made; with the file
        // there from the first check, the second line would never come.
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 2; }, 10000));
        QVERIFY(waitFor([&] { return probe.failures() >= 3; }, 10000));
        QVERIFY(makeTestFile(probe));
        // The return has to be logged before the program is told to end. Otherwise the last line
        // could be an end during an outage, which has a longer text.
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 4; }, 10000));

        const QStringList lines = daemon.lines();
        // The waits above accept "at least" so that they can stop early; this exact count is what
        // catches a surplus line, such as one per failure.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("user.info Überwachung gestartet: Lesetest %1, Intervall 50 ms").arg(testFile(probe)));
        // The reason names the missing folder, not the file. Both paths go into one arg() call, so
        // a percent sign with a digit in the first path can't be taken for a placeholder.
        QCOMPARE(lines[1], QStringLiteral("user.warning Verbindung unterbrochen: Lesetest %1: Datei nicht gefunden: der Ordner "
                                "%2/fehlt ist nicht da; Pfad und Freigabe prüfen")
                     .arg(testFile(probe), probe.folder()));
        // Three failures at 50 ms take only about 150 ms, so the return usually comes within a
        // second and reads "unter 1"; a slow machine gives a number. Both forms are accepted.
        QVERIFY2(QRegularExpression(QStringLiteral("^user\\.notice Verbindung wieder da nach (\\d+|unter 1) s, \\d+ Fehlversuche$"))
                     .match(lines[2])
                     .hasMatch(),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], QStringLiteral("user.info Überwachung beendet"));
    }

    // An outage log that cannot be written (a FIFO in its place) is said in
    // the system log, once, with why; its lines are there all the same.
    void unwritableOutageLog()
    {
        SyslogDaemon daemon;
        if (const QString why = daemon.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("syslog-fifo"), daemon.socket());
        Probe probe;
        const QString log = probe.folder() + QStringLiteral("/home/.local/state/Drahtwacht/protokoll.log");
        // mkfifo() makes no parent folders, and the FIFO must be in place before the program
        // starts and makes a log there itself.
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        // A plain open of a FIFO for writing blocks until someone reads it, and nobody reads this
        // one. A program that opened it without checking would hang here instead of reporting
        // trouble.
        QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0600) == 0);
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        // Three lines are due while the program runs: the start, the trouble with the outage log,
        // and the outage. The end is the fourth.
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 4; }, 10000));
        const QStringList lines = daemon.lines();
        const QStringList trouble = lines.filter(QStringLiteral("das Protokoll"));
        // Comparing the whole filtered list checks the text and the "once" together: a second
        // complaint would make the list longer. Where the complaint stands between the first and
        // last line is left open.
        QCOMPARE(trouble, QStringList{QStringLiteral("user.err das Protokoll %1 kann nicht geschrieben werden: "
                                                     "keine gewöhnliche Datei")
                                          .arg(log)});
        QVERIFY2(lines.first().startsWith(QStringLiteral("user.info Überwachung gestartet: ")), qPrintable(lines.join(u'\n')));
        // Only the beginning is compared, because no test file was made: the outage is still open
        // and the end line goes on with its details.
        QVERIFY2(lines.last().startsWith(QStringLiteral("user.info Überwachung beendet")), qPrintable(lines.join(u'\n')));
    }

    // A thousand failures at 1 ms are one outage, in the system log too.
    void burstIsOneOutage()
    {
        SyslogDaemon daemon;
        if (const QString why = daemon.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("burst"), daemon.socket());
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--intervall"),
                                              QStringLiteral("1")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        // Two minutes for 1000 failures allows 120 ms for each, far more than the 1 ms interval,
        // so a loaded machine can still pass.
        QVERIFY2(waitFor([&] { return probe.failures() >= 1000; }, 120000),
                 qPrintable(QStringLiteral("%1 failures in two minutes").arg(probe.failures())));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        const QStringList lines = daemon.lines();
        // Start, outage and end: the thousand failures add no lines of their own, and without a
        // return there is no fourth.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[1].startsWith(QStringLiteral("user.warning Verbindung unterbrochen: Schreibtest ")), qPrintable(lines[1]));
        const QRegularExpressionMatch end =
            QRegularExpression(QStringLiteral("^user\\.info Überwachung beendet, Verbindung seit .* unterbrochen, (\\d+) Fehlversuche$"))
                .match(lines[2]);
        QVERIFY2(end.hasMatch(), qPrintable(lines[2]));
        // The count may exceed 1000, since checks go on between the wait above and the end.
        QVERIFY2(end.captured(1).toLongLong() >= 1000, qPrintable(lines[2]));
    }

    // Turned off: nothing of the program reaches the daemon, which still
    // takes the lines of others from the same socket.
    void turnedOff()
    {
        SyslogDaemon daemon;
        if (const QString why = daemon.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("off"), daemon.socket());
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--intervall"),
                                              QStringLiteral("50"), QStringLiteral("--ohne-systemprotokoll")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        QVERIFY(waitFor([&] { return probe.failures() >= 3; }, 10000));
        QVERIFY(endProgram(probe));
        // Shows that there was an outage to report, so the silence in the system log comes from
        // the option and not from a lack of events.
        QVERIFY(outageLog(probe).contains(QStringLiteral("Verbindung unterbrochen")));
        // The control line is sent after the program has ended. A Unix datagram socket keeps its
        // order, so once this line is through, anything the program had sent before it would be
        // there too. Without it, an empty list could just mean "not yet".
        space.run({QStringLiteral("logger"), QStringLiteral("-t"), QStringLiteral("kontrolle"), QStringLiteral("danach")});
        QVERIFY2(waitFor([&] { return !daemon.lines(QStringLiteral("kontrolle")).isEmpty(); }, 10000),
                 "the daemon never got the control line");
        QCOMPARE(daemon.lines(), QStringList());
    }

    // No log at all: no /dev/log, no journal. Monitoring goes on as before,
    // and the program ends at once.
    void noSystemLog()
    {
        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("none"), QString());
        // Checked from inside the namespace: "frei" is printed only if neither path exists. If one
        // of the machine's own logs showed through, the test would prove nothing.
        QVERIFY(space.run({QStringLiteral("sh"), QStringLiteral("-c"),
                           QStringLiteral("[ -e /dev/log ] || [ -e /run/systemd/journal/socket ] || echo frei")})
                    .contains("frei"));
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--lesetest"),
                                              QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = outageReturnAndEnd(probe); !why.isEmpty())
            QFAIL(qPrintable(why));
    }

    // A log that takes nothing: a socket whose queue is full and that
    // nobody reads, as of a daemon that hangs. Monitoring goes on, and the
    // program still ends at once.
    void stuckLog()
    {
        const QString path = scratch("stuck") + QStringLiteral("/log.sock");
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and the name must be shorter than the array, so a terminating zero
        // always remains. With the 108 bytes of Linux, a path may have 107.
        QVERIFY(name.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(server >= 0 && client >= 0);
        // Runs on each later return, including those from a failed QVERIFY. Being declared before
        // the Namespace and the Probe, it runs after both are destroyed, so the socket stays open
        // as long as the program may use it.
        const auto closeBoth = qScopeGuard([&] {
            ::close(client);
            ::close(server);
        });
        // bind() creates the socket file that connect() needs, so the server goes first.
        QVERIFY(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        int queued = 0;
        // MSG_DONTWAIT makes the send that finds no room return -1; without it this loop would
        // block for good.
        while (::send(client, "x", 1, MSG_DONTWAIT) == 1)
            ++queued;
        // EAGAIN shows that the loop stopped for lack of room and not for some other error, which
        // would leave the socket unfilled.
        QVERIFY2(errno == EAGAIN, std::strerror(errno));
        qInfo("%d lines fill the socket", queued);

        Namespace space;
        NAMESPACE_START(space, syslogNamespace, scratch("stuck-ns"), path);
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--lesetest"),
                                              QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = outageReturnAndEnd(probe); !why.isEmpty())
            QFAIL(qPrintable(why));
        // Nothing was read: the program's lines could not have gone anywhere.
        char byte = 0;
        int read = 0;
        // Each recv() takes one whole datagram and drops what exceeds the buffer, so a long log
        // line would count as one as well. With 11 queued, a line from the program would make it
        // 12.
        while (::recv(server, &byte, 1, MSG_DONTWAIT) == 1)
            ++read;
        QCOMPARE(read, queued);
    }

    // The journal: every event with its fields and its MESSAGE_ID, read back
    // with journalctl as an administrator would.
    void journalFields()
    {
        const QString journald = journaldProgram();
        if (journald.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("journalctl")).isEmpty())
            QSKIP("systemd-journald or journalctl is not installed: no journal to send to");
        Namespace space;
        NAMESPACE_START(space, journalNamespace, scratch("journal"), journald);
        Probe probe;
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--lesetest"),
                                              QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = outageReturnAndEnd(probe); !why.isEmpty())
            QFAIL(qPrintable(why));

        // Runs journalctl inside the namespace on the journal files there. The JSON output has one
        // object per line, and the final newline leaves an empty piece to skip. A line that
        // doesn't parse becomes an empty object and fails the field checks later.
        const auto entries = [&](const QString &match) {
            QList<QJsonObject> result;
            const QByteArray out = space.run({QStringLiteral("journalctl"), QStringLiteral("-D"),
                                              QStringLiteral("/run/log/journal"), QStringLiteral("-o"),
                                              QStringLiteral("json"), QStringLiteral("--no-pager"), match});
            for (const QByteArray &line : out.split('\n'))
                if (!line.isEmpty())
                    result << QJsonDocument::fromJson(line).object();
            return result;
        };
        QList<QJsonObject> got;
        const auto journaldSaid = [&] {
            QFile log(scratch("journal") + QStringLiteral("/journald.log"));
            return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
        };
        // journald stores entries on its own time, so the query is repeated. The last result stays
        // in got for the checks below.
        QVERIFY2(waitFor([&] { return (got = entries(QStringLiteral("SYSLOG_IDENTIFIER=drahtwacht"))).size() >= 4; }, 10000),
                 qPrintable(QStringLiteral("%1 entries; journald said: %2").arg(got.size()).arg(journaldSaid())));
        QCOMPARE(got.size(), 4);
        // A missing field gives an empty string, which fails the comparisons. Numbers are strings
        // in this output too, hence "6" and not 6.
        const auto value = [](const QJsonObject &entry, const char *name) {
            return entry.value(QLatin1String(name)).toString();
        };
        const SystemLogEvent::Kind kinds[] = {SystemLogEvent::Kind::Started, SystemLogEvent::Kind::Outage,
                                              SystemLogEvent::Kind::Returned, SystemLogEvent::Kind::Ended};
        // Runs parallel to kinds, in the order the events happen: info 6, warning 4, notice 5,
        // info 6 in syslog's numbering. A new event needs an entry in both arrays and a higher
        // count.
        const char *priorities[] = {"6", "4", "5", "6"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(value(got[i], "MESSAGE_ID"), QString::fromLatin1(JournalFormat::messageId(kinds[i])));
            QCOMPARE(value(got[i], "PRIORITY"), QString::fromLatin1(priorities[i]));
            // Facility 1 is "user", as in the syslog lines.
            QCOMPARE(value(got[i], "SYSLOG_FACILITY"), QStringLiteral("1"));
            QCOMPARE(value(got[i], "DRAHTWACHT_MODE"), QStringLiteral("Lesetest"));
            QCOMPARE(value(got[i], "DRAHTWACHT_PATH"), testFile(probe));
        }
        const QString reason = QStringLiteral("Datei nicht gefunden: der Ordner %1/fehlt ist nicht da; Pfad und "
                                              "Freigabe prüfen")
                                   .arg(probe.folder());
        QCOMPARE(value(got[1], "MESSAGE"),
                 QStringLiteral("Verbindung unterbrochen: Lesetest %1: %2").arg(testFile(probe), reason));
        QCOMPARE(value(got[1], "DRAHTWACHT_REASON"), reason);
        // The cause's keyword, for counting causes across desks.
        QCOMPARE(value(got[1], "DRAHTWACHT_CAUSE"), QStringLiteral("not-found"));
        // Asks for the field itself, because value() could not tell a missing field from an empty
        // one.
        for (const int other : {0, 2, 3})
            QVERIFY(!got[other].contains(QLatin1String("DRAHTWACHT_CAUSE")));
        QVERIFY(value(got[2], "MESSAGE").startsWith(QStringLiteral("Verbindung wieder da nach ")));
        // At least three, because outageReturnAndEnd() waits for three failures before it makes
        // the file. Text that is no number gives 0 and fails as well.
        QVERIFY2(value(got[2], "DRAHTWACHT_FAILURES").toInt() >= 3, qPrintable(value(got[2], "DRAHTWACHT_FAILURES")));
        bool number = false;
        // Zero seconds is a valid duration for so short an outage, but toInt() also gives 0 for
        // text that is no number. The flag tells them apart, and it is read after the call that
        // sets it.
        QVERIFY(value(got[2], "DRAHTWACHT_DURATION_S").toInt(&number) >= 0 && number);
        // Compared in full: after a return the end line has no outage details, unlike in
        // burstIsOneOutage().
        QCOMPARE(value(got[3], "MESSAGE"), QStringLiteral("Überwachung beendet"));

        // One query finds every outage.
        const QList<QJsonObject> outages =
            entries(QStringLiteral("MESSAGE_ID=%1").arg(QLatin1String(JournalFormat::messageId(SystemLogEvent::Kind::Outage))));
        // Several failures came before the return, yet the query by MESSAGE_ID finds one entry: an
        // ID stands for an outage, not for a failed check.
        QCOMPARE(outages.size(), 1);
    }
};

// The test class is declared in this source file, so its moc output has to be included here after
// it.
QTEST_MAIN(SystemLogTest)
#include "tst_systemlog.moc"
