#pragma once
// A log daemon of the test's own, and mount namespaces in which a program
// finds it where it looks for the system log: the machine's own log never
// sees the test's lines.
#include "DesktopSession.h"

namespace desktop {

// A process that holds a mount namespace made by a script; programs join it
// through nsenter. The script prints "bereit" once the namespace is ready, or
// "abgelehnt: why" where the machine refuses what it needs.
class Namespace
{
public:
    // Empty when ready; otherwise why not, and refused() says whether the
    // machine refused it (a skip) rather than something broke (a failure).
    // hostName: the namespace is a desk of its own with that name, as
    // journald and rsyslogd there see it.
    QString start(const QString &script, const QStringList &arguments, const QString &hostName = {})
    {
        if (QString why = missingTool({"unshare", "nsenter"}); !why.isEmpty())
            return why;
        m_ownHost = !hostName.isEmpty();
        const QString named = m_ownHost ? QStringLiteral("printf %s '%1' > /proc/sys/kernel/hostname\n").arg(hostName)
                                        : QString();
        // Propagation is set by the script: unshare's own attempt fails
        // outright in a chroot, where / is no mount point.
        m_holder.start(QStringLiteral("unshare"),
                       QStringList{m_ownHost ? QStringLiteral("-mu") : QStringLiteral("-m"), QStringLiteral("--propagation"),
                                   QStringLiteral("unchanged"), QStringLiteral("sh"), QStringLiteral("-c"),
                                   preamble + named + script, QStringLiteral("sh")} +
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
        QStringList command{QStringLiteral("nsenter"), QStringLiteral("--target"),
                            QString::number(m_holder.processId()), QStringLiteral("--mount")};
        if (m_ownHost)
            command << QStringLiteral("--uts");
        return command + QStringList{QStringLiteral("--root"), QStringLiteral("--wd"), QStringLiteral("--")};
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
    bool m_ownHost = false;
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
    // rules: what follows the work folder in the configuration; by default
    // one socket in the test's folder and every line to messages(). A
    // launcher (nsenter ... --) runs the daemon on a desk of the test's own.
    QString start(QString rules = {}, const QStringList &launcher = {})
    {
        if (QString why = missingTool({"rsyslogd"}); !why.isEmpty())
            return why;
        if (rules.isEmpty())
            rules = QStringLiteral(R"(module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="%1")
template(name="zeile" type="string" string="%syslogfacility-text%.%syslogseverity-text% %programname%:%msg%\n")
*.* action(type="omfile" file="%2" template="zeile")
)")
                        .arg(socket(), messages());
        QFile config(m_dir.filePath(QStringLiteral("rsyslog.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the daemon's configuration");
        // Its own start and end go to its own rules: by default rsyslogd
        // hands them to the machine's system log.
        config.write(QStringLiteral("global(workDirectory=\"%1\" processInternalMessages=\"on\")\n")
                         .arg(m_dir.path())
                         .toUtf8() +
                     rules.toUtf8());
        config.close();
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = launcher + QStringList{QStringLiteral("rsyslogd"), QStringLiteral("-n"),
                                                           QStringLiteral("-f"), config.fileName(), QStringLiteral("-i"),
                                                           m_dir.filePath(QStringLiteral("rsyslogd.pid"))};
        m_daemon.start(command.first(), command.mid(1));
        if (!waitFor([this] { return QFileInfo(socket()).exists() || m_daemon.state() == QProcess::NotRunning; },
                     20000) ||
            !QFileInfo(socket()).exists())
            return QStringLiteral("rsyslogd made no socket: ") + QString::fromLocal8Bit(m_daemon.readAll());
        return {};
    }

    QString folder() const { return m_dir.path(); }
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


// systemd-journald's program file, or empty where it is not installed.
inline QString journaldProgram()
{
    if (QFileInfo::exists(QStringLiteral("/usr/lib/systemd/systemd-journald")))
        return QStringLiteral("/usr/lib/systemd/systemd-journald");
    return QStandardPaths::findExecutable(QStringLiteral("systemd-journald"));
}

} // namespace desktop
