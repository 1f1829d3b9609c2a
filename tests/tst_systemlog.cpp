// The outage log's lines in the system log, as a real log daemon receives
// them. The program runs in a mount namespace of the test's making: for
// syslog, the socket of an rsyslogd of the test's own is bind-mounted over
// /dev/log (or /dev/log is missing); for the journal, a systemd-journald of
// its own serves the namespace's /run, and journalctl reads back the fields.
#include "DesktopSession.h"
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

// A process that holds a mount namespace made by a script; programs join it
// through nsenter. The script prints "bereit" once the namespace is ready, or
// "abgelehnt: why" where the machine refuses what it needs.
class Namespace
{
public:
    // Empty when ready; otherwise why not, and refused() says whether the
    // machine refused it (a skip) rather than something broke (a failure).
    QString start(const QString &script, const QStringList &arguments)
    {
        if (QString why = missingTool({"unshare", "nsenter"}); !why.isEmpty())
            return why;
        // Propagation is set by the script: unshare's own attempt fails
        // outright in a chroot, where / is no mount point.
        m_holder.start(QStringLiteral("unshare"),
                       QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("unchanged"),
                                   QStringLiteral("sh"), QStringLiteral("-c"), preamble + script, QStringLiteral("sh")} +
                           arguments);
        QByteArray said;
        waitFor([&] {
            said += m_holder.readAllStandardOutput();
            return said.contains("bereit") || m_holder.state() == QProcess::NotRunning;
        }, 20000);
        said += m_holder.readAllStandardOutput();
        if (const qsizetype at = said.indexOf("abgelehnt: "); at >= 0) {
            m_refused = true;
            return QString::fromLocal8Bit(said.mid(at + 11)).trimmed();
        }
        if (!said.contains("bereit") || m_holder.state() == QProcess::NotRunning)
            return QStringLiteral("the namespace was not made: ") +
                   QString::fromLocal8Bit(said + m_holder.readAllStandardError());
        return {};
    }
    bool refused() const { return m_refused; }

    // Entering a mount namespace starts from its root; in a chroot that is
    // the machine's, so the root is the holder's too.
    QStringList enter() const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--target"), QString::number(m_holder.processId()),
                QStringLiteral("--mount"), QStringLiteral("--root"), QStringLiteral("--wd"), QStringLiteral("--")};
    }

    // Runs a command inside and gives its standard output.
    QByteArray run(const QStringList &command) const
    {
        QProcess process;
        const QStringList all = enter() + command;
        process.start(all.first(), all.mid(1));
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    }

    ~Namespace()
    {
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.closeWriteChannel();
            if (!m_holder.waitForFinished(5000)) {
                m_holder.kill();
                m_holder.waitForFinished(5000);
            }
        }
    }

private:
    // No mount made inside may reach the machine. Where / cannot be made
    // private (a chroot), refuse() unless the mount that a path lies on
    // passes nothing back.
    static inline const QString preamble = QStringLiteral(R"sh(set -e
root_private=yes
mount --make-rprivate / 2>/dev/null || root_private=no
passes_back() {
  [ $root_private = no ] && awk -v m="$(findmnt -n -o TARGET --target "$1")" '$5 == m && $0 ~ / shared:/ { f = 1 } END { exit !f }' /proc/self/mountinfo
}
refuse() { echo "abgelehnt: $1"; exit 0; }
)sh");
    QProcess m_holder;
    bool m_refused = false;
};

#define NAMESPACE_START(space, script, ...)                                                                    \
    do {                                                                                                       \
        if (const QString why_ = (space).start(script, {__VA_ARGS__}); !why_.isEmpty()) {                      \
            if ((space).refused())                                                                             \
                QSKIP(qPrintable(why_));                                                                       \
            QFAIL(qPrintable(why_));                                                                           \
        }                                                                                                      \
    } while (false)

// /dev/log is the given socket, or missing where none is given; the journal's
// folder is emptied, so that the program finds no journal. Changes to /dev
// go to a layer in the test's folder.
const QString syslogNamespace = QStringLiteral(R"sh(
if passes_back /dev; then refuse "/dev would pass mounts back to the machine, and / cannot be made private here (a chroot?)"; fi
mkdir "$1/upper" "$1/work"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$1/upper,workdir=$1/work" /dev
rm -f /dev/log
if [ -n "$2" ]; then touch /dev/log; mount --bind "$2" /dev/log; fi
if [ -d /run/systemd/journal ]; then
  if passes_back /run/systemd/journal; then refuse "the journal cannot be hidden: / cannot be made private here (a chroot?)"; fi
  mount -t tmpfs tmpfs /run/systemd/journal
fi
echo bereit
exec cat
)sh");

// A journald of its own on an empty /run; nothing reaches the machine's journal.
const QString journalNamespace = QStringLiteral(R"sh(
for place in /run /var/log; do
  if [ $root_private = no ]; then refuse "/ cannot be made private here (a chroot?), so $place cannot be replaced without the machine seeing it"; fi
done
mount -t tmpfs tmpfs /run
if [ -d /var/log/journal ]; then mount -t tmpfs tmpfs /var/log/journal; fi
mkdir -p /run/systemd/journal /run/log/journal
"$2" 2>"$1/journald.log" &
i=0
while [ ! -S /run/systemd/journal/socket ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $! 2>/dev/null; then echo "journald made no socket:" >&2; cat "$1/journald.log" >&2; exit 1; fi
  sleep 0.05
done
echo bereit
cat
kill $!
)sh");

// rsyslogd in the foreground with a configuration of the test's own: one
// socket in the test's folder, every line to a file as
// "facility.severity programname: text".
class SyslogDaemon
{
public:
    QString start()
    {
        if (QString why = missingTool({"rsyslogd"}); !why.isEmpty())
            return why;
        QFile config(m_dir.filePath(QStringLiteral("rsyslog.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the daemon's configuration");
        config.write(QStringLiteral(R"(global(workDirectory="%1")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="%2")
template(name="zeile" type="string" string="%syslogfacility-text%.%syslogseverity-text% %programname%:%msg%\n")
*.* action(type="omfile" file="%3" template="zeile")
)")
                         .arg(m_dir.path(), socket(), messages())
                         .toUtf8());
        config.close();
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        m_daemon.start(QStringLiteral("rsyslogd"),
                       {QStringLiteral("-n"), QStringLiteral("-f"), config.fileName(), QStringLiteral("-i"),
                        m_dir.filePath(QStringLiteral("rsyslogd.pid"))});
        if (!waitFor([this] { return QFileInfo(socket()).exists() || m_daemon.state() == QProcess::NotRunning; },
                     20000) ||
            !QFileInfo(socket()).exists())
            return QStringLiteral("rsyslogd made no socket: ") + QString::fromLocal8Bit(m_daemon.readAll());
        return {};
    }

    QString socket() const { return m_dir.filePath(QStringLiteral("log.sock")); }
    QString messages() const { return m_dir.filePath(QStringLiteral("messages")); }

    // The lines of one program, without its name.
    QStringList lines(const QString &program = QStringLiteral("drahtwacht")) const
    {
        QFile file(messages());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QString facility = line.section(u' ', 0, 0);
            const QString rest = line.section(u' ', 1);
            if (rest.startsWith(program + u':'))
                result << facility + u' ' + rest.mid(program.size() + 1).trimmed();
        }
        return result;
    }

    ~SyslogDaemon()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

QString outageLog(const Probe &probe)
{
    QFile file(probe.folder() + QStringLiteral("/home/.local/state/Drahtwacht/protokoll.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool makeTestFile(const Probe &probe)
{
    QDir(probe.folder()).mkpath(QStringLiteral("fehlt"));
    QFile file(probe.folder() + QStringLiteral("/fehlt/Prüfdatei.txt"));
    return file.open(QIODevice::WriteOnly);
}

QString testFile(const Probe &probe)
{
    return probe.folder() + QStringLiteral("/fehlt/Prüfdatei.txt");
}

bool endProgram(Probe &probe)
{
    probe.send(QStringLiteral("ende"));
    return probe.ended(20000) && probe.process().exitStatus() == QProcess::NormalExit &&
           probe.process().exitCode() == 0;
}

// The program inside the namespace, offscreen, with the given options.
QString startProgram(Probe &probe, Namespace &space, const QStringList &options)
{
    probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return probe.start(options, space.enter());
}

// What holds whatever the system log does: failures, then the return once
// the file is there, both in the outage log, and an end that does not wait
// for the system log. Empty when all held, else what did not.
QString outageReturnAndEnd(Probe &probe)
{
    if (!waitFor([&] { return probe.failures() >= 3; }, 10000))
        return QStringLiteral("%1 failures in 10 s").arg(probe.failures());
    if (!makeTestFile(probe))
        return QStringLiteral("could not make the test file");
    if (!waitFor([&] { return outageLog(probe).contains(QStringLiteral("Verbindung wieder da")); }, 10000))
        return QStringLiteral("no return in the outage log: ") + outageLog(probe);
    QElapsedTimer ending;
    ending.start();
    if (!endProgram(probe))
        return QStringLiteral("the program did not end on Ende");
    if (ending.elapsed() >= 10000)
        return QStringLiteral("ending took %1 ms").arg(ending.elapsed());
    if (!outageLog(probe).contains(QStringLiteral("Überwachung beendet")))
        return QStringLiteral("no end in the outage log: ") + outageLog(probe);
    return {};
}

} // namespace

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

    QString scratch(const char *name) const
    {
        const QString path = m_scratch.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = whyNot(); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // An outage and its return, with their priorities and texts, between the
    // start and the end; facility user, ident drahtwacht.
    void syslogOutageAndReturn()
    {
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
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 2; }, 10000));
        QVERIFY(waitFor([&] { return probe.failures() >= 3; }, 10000));
        QVERIFY(makeTestFile(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 4; }, 10000));

        const QStringList lines = daemon.lines();
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("user.info Überwachung gestartet: Lesetest %1, Intervall 50 ms").arg(testFile(probe)));
        QCOMPARE(lines[1], QStringLiteral("user.warning Verbindung unterbrochen: Lesetest %1: Datei nicht gefunden").arg(testFile(probe)));
        QVERIFY2(QRegularExpression(QStringLiteral("^user\\.notice Verbindung wieder da nach \\d+ s, \\d+ Fehlversuche$"))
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
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0600) == 0);
        if (const QString why = startProgram(probe, space,
                                             {QStringLiteral("--start"), QStringLiteral("--intervall"), QStringLiteral("50")});
            !why.isEmpty())
            QFAIL(qPrintable(why));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 4; }, 10000));
        const QStringList lines = daemon.lines();
        const QStringList trouble = lines.filter(QStringLiteral("das Protokoll"));
        QCOMPARE(trouble, QStringList{QStringLiteral("user.err das Protokoll %1 kann nicht geschrieben werden: "
                                                     "keine gewöhnliche Datei")
                                          .arg(log)});
        QVERIFY2(lines.first().startsWith(QStringLiteral("user.info Überwachung gestartet: ")), qPrintable(lines.join(u'\n')));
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
        QVERIFY2(waitFor([&] { return probe.failures() >= 1000; }, 120000),
                 qPrintable(QStringLiteral("%1 failures in two minutes").arg(probe.failures())));
        QVERIFY(endProgram(probe));
        QVERIFY(waitFor([&] { return daemon.lines().size() >= 3; }, 10000));
        const QStringList lines = daemon.lines();
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[1].startsWith(QStringLiteral("user.warning Verbindung unterbrochen: Schreibtest ")), qPrintable(lines[1]));
        const QRegularExpressionMatch end =
            QRegularExpression(QStringLiteral("^user\\.info Überwachung beendet, Verbindung seit .* unterbrochen, (\\d+) Fehlversuche$"))
                .match(lines[2]);
        QVERIFY2(end.hasMatch(), qPrintable(lines[2]));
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
        QVERIFY(outageLog(probe).contains(QStringLiteral("Verbindung unterbrochen")));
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
        QVERIFY(name.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        const int server = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(server >= 0 && client >= 0);
        const auto closeBoth = qScopeGuard([&] {
            ::close(client);
            ::close(server);
        });
        QVERIFY(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        QVERIFY(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        int queued = 0;
        while (::send(client, "x", 1, MSG_DONTWAIT) == 1)
            ++queued;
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
        while (::recv(server, &byte, 1, MSG_DONTWAIT) == 1)
            ++read;
        QCOMPARE(read, queued);
    }

    // The journal: every event with its fields and its MESSAGE_ID, read back
    // with journalctl as an administrator would.
    void journalFields()
    {
        const QString journald = QFileInfo::exists(QStringLiteral("/usr/lib/systemd/systemd-journald"))
                                     ? QStringLiteral("/usr/lib/systemd/systemd-journald")
                                     : QStandardPaths::findExecutable(QStringLiteral("systemd-journald"));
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
        QVERIFY2(waitFor([&] { return (got = entries(QStringLiteral("SYSLOG_IDENTIFIER=drahtwacht"))).size() >= 4; }, 10000),
                 qPrintable(QStringLiteral("%1 entries; journald said: %2").arg(got.size()).arg(journaldSaid())));
        QCOMPARE(got.size(), 4);
        const auto value = [](const QJsonObject &entry, const char *name) {
            return entry.value(QLatin1String(name)).toString();
        };
        const SystemLogEvent::Kind kinds[] = {SystemLogEvent::Kind::Started, SystemLogEvent::Kind::Outage,
                                              SystemLogEvent::Kind::Returned, SystemLogEvent::Kind::Ended};
        const char *priorities[] = {"6", "4", "5", "6"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(value(got[i], "MESSAGE_ID"), QString::fromLatin1(SystemLog::messageId(kinds[i])));
            QCOMPARE(value(got[i], "PRIORITY"), QString::fromLatin1(priorities[i]));
            QCOMPARE(value(got[i], "SYSLOG_FACILITY"), QStringLiteral("1"));
            QCOMPARE(value(got[i], "DRAHTWACHT_MODE"), QStringLiteral("Lesetest"));
            QCOMPARE(value(got[i], "DRAHTWACHT_PATH"), testFile(probe));
        }
        QCOMPARE(value(got[1], "MESSAGE"),
                 QStringLiteral("Verbindung unterbrochen: Lesetest %1: Datei nicht gefunden").arg(testFile(probe)));
        QCOMPARE(value(got[1], "DRAHTWACHT_REASON"), QStringLiteral("Datei nicht gefunden"));
        QVERIFY(value(got[2], "MESSAGE").startsWith(QStringLiteral("Verbindung wieder da nach ")));
        QVERIFY2(value(got[2], "DRAHTWACHT_FAILURES").toInt() >= 3, qPrintable(value(got[2], "DRAHTWACHT_FAILURES")));
        bool number = false;
        QVERIFY(value(got[2], "DRAHTWACHT_DURATION_S").toInt(&number) >= 0 && number);
        QCOMPARE(value(got[3], "MESSAGE"), QStringLiteral("Überwachung beendet"));

        // One query finds every outage.
        const QList<QJsonObject> outages =
            entries(QStringLiteral("MESSAGE_ID=%1").arg(QLatin1String(SystemLog::messageId(SystemLogEvent::Kind::Outage))));
        QCOMPARE(outages.size(), 1);
    }
};

QTEST_MAIN(SystemLogTest)
#include "tst_systemlog.moc"
