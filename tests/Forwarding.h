#pragma once
// Desks and a collecting server on one machine, set up with the files and
// commands of docs/administration.md: each desk a namespace with a host name
// of its own and a log daemon of its own that forwards to a collector on
// 127.0.0.1.
#include "LogNamespace.h"
#include "SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace desktop {

// The administrator's code block whose first line is firstLine, that line
// included; host and port made the test's.
inline QString documentedBlock(const QString &firstLine, const QString &host = {}, int port = 0)
{
    QFile guide(QStringLiteral(DRAHTWACHT_SOURCE_DIR "/docs/administration.md"));
    if (!guide.open(QIODevice::ReadOnly))
        return {};
    const QStringList parts = QString::fromUtf8(guide.readAll()).split(QStringLiteral("```"));
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        QString block = parts[i].section(u'\n', 1);
        if (block.section(u'\n', 0, 0) != firstLine)
            continue;
        if (port != 0)
            block.replace(QStringLiteral("logserver.example:19532"), QStringLiteral("%1:%2").arg(host).arg(port))
                .replace(QStringLiteral("logserver.example:514"), QStringLiteral("%1:%2").arg(host).arg(port))
                .replace(QStringLiteral("port=\"514\""), QStringLiteral("port=\"%1\"").arg(port));
        return block;
    }
    return {};
}

// A TCP port on 127.0.0.1 that nobody listens on now.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

inline bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    const bool yes = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return yes;
}

// journalctl's JSON, one object per entry.
inline QList<QJsonObject> journalEntries(const QByteArray &json)
{
    QList<QJsonObject> result;
    for (const QByteArray &line : json.split('\n'))
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    return result;
}

// A field's bytes: journalctl gives a field that is not printable text as
// an array of numbers.
inline QByteArray journalField(const QJsonObject &entry, const QString &name)
{
    const QJsonValue value = entry.value(name);
    if (!value.isArray())
        return value.toString().toUtf8();
    QByteArray bytes;
    for (const QJsonValue &byte : value.toArray())
        bytes.append(char(byte.toInt()));
    return bytes;
}

// Makes / private where it can; where it cannot (a chroot), refuses, since
// the folders replaced here would be replaced on the machine too.
inline const QString replacesMachineFolders = QStringLiteral(R"sh(
if [ $root_private = no ]; then refuse "/ cannot be made private here (a chroot?), so the log folders cannot be replaced without the machine seeing it"; fi
)sh");

// The journal's collecting server: the documented ExecStart behind a socket
// on 127.0.0.1, as systemd's socket unit hands it over, writing to
// /var/log/journal/remote/ of a namespace of its own.
class JournalCollector
{
public:
    QString start(const QString &scratch)
    {
        if (QString why = missingTool({"systemd-socket-activate", "journalctl"}); !why.isEmpty())
            return why;
        const QString dropIn = documentedBlock(
            QStringLiteral("# /etc/systemd/system/systemd-journal-remote.service.d/http.conf"));
        const QString command = dropIn.section(QStringLiteral("ExecStart="), -1).trimmed();
        if (command.isEmpty())
            return QStringLiteral(
                "the administrator's document has no drop-in for systemd-journal-remote");
        if (!QFileInfo(command.section(u' ', 0, 0)).isExecutable())
            return QStringLiteral("%1 is not installed (package systemd-journal-remote)").arg(command.section(u' ', 0, 0));
        m_port = freePort();
        // The command's words as systemd splits them: it has no quotes.
        const QString script = replacesMachineFolders + QStringLiteral(R"sh(
mount -t tmpfs tmpfs /var/log
mkdir -p /var/log/journal/remote
systemd-socket-activate -l "127.0.0.1:$2" $3 2>"$1/remote.log" &
echo bereit
cat
kill $!
)sh");
        if (QString why = m_space.start(script, {scratch, QString::number(m_port), command}); !why.isEmpty())
            return why;
        if (!waitFor([&] { return listening(m_port); }, 10000))
            return QStringLiteral("nothing listens on port %1").arg(m_port);
        return {};
    }
    bool refused() const { return m_space.refused(); }
    int port() const { return m_port; }
    const Namespace &space() const { return m_space; }

    QList<QJsonObject> entries(const QStringList &matches) const
    {
        return journalEntries(m_space.run(QStringList{QStringLiteral("journalctl"), QStringLiteral("-D"),
                                                      QStringLiteral("/var/log/journal/remote"), QStringLiteral("-o"),
                                                      QStringLiteral("json"), QStringLiteral("--no-pager")} +
                                          matches));
    }

private:
    Namespace m_space;
    int m_port = 0;
};

// A desk whose journald forwards through systemd-journal-upload, started as
// its unit starts it, with the documented configuration file in place.
class JournalDesk
{
public:
    QString start(const QString &name, const QString &scratch, int port)
    {
        const QString journald = journaldProgram();
        if (journald.isEmpty() || !missingTool({"journalctl"}).isEmpty())
            return QStringLiteral("systemd-journald or journalctl is not installed: no journal to forward");
        QString command;
        for (const char *unit : {"/usr/lib/systemd/system/systemd-journal-upload.service",
                                 "/lib/systemd/system/systemd-journal-upload.service"}) {
            QFile file(QString::fromLatin1(unit));
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : file.readAll().split('\n'))
                    if (line.startsWith("ExecStart="))
                        command = QString::fromUtf8(line.mid(10)).trimmed();
                break;
            }
        }
        if (command.isEmpty())
            return QStringLiteral("systemd-journal-upload is not installed (package systemd-journal-remote)");
        m_name = name;
        const QString config = scratch + QStringLiteral("/journal-upload.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(documentedBlock(QStringLiteral("# /etc/systemd/journal-upload.conf"),
                                       QStringLiteral("127.0.0.1"), port)
                           .toUtf8()) <= 0)
            return QStringLiteral("cannot write the desk's upload configuration");
        file.close();
        // The unit's state folder, and the configuration the unit reads.
        const QString script = replacesMachineFolders + QStringLiteral(R"sh(
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /var/log
mount -t tmpfs tmpfs /var/lib/systemd
mkdir -p /run/systemd/journal /run/log/journal /var/lib/systemd/journal-upload
mount --bind "$3" /etc/systemd/journal-upload.conf
"$2" 2>"$1/journald.log" &
journald=$!
i=0
while [ ! -S /run/systemd/journal/socket ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $journald 2>/dev/null; then echo "journald made no socket:" >&2; cat "$1/journald.log" >&2; exit 1; fi
  sleep 0.05
done
$4 2>"$1/upload.log" &
upload=$!
echo bereit
cat
kill $upload $journald
)sh");
        return m_space.start(script, {scratch, journald, config, command}, name);
    }
    bool refused() const { return m_space.refused(); }
    const Namespace &space() const { return m_space; }
    QString name() const { return m_name; }

    // The desk's own journal: what it sent.
    QList<QJsonObject> entries(const QStringList &matches) const
    {
        return journalEntries(m_space.run(QStringList{QStringLiteral("journalctl"), QStringLiteral("-D"),
                                                      QStringLiteral("/run/log/journal"), QStringLiteral("-o"),
                                                      QStringLiteral("json"), QStringLiteral("--no-pager")} +
                                          matches));
    }

private:
    Namespace m_space;
    QString m_name;
};

// The rsyslog collecting server: the documented rules, writing per host to
// /var/log/drahtwacht/ of a namespace of its own.
class SyslogCollector
{
public:
    QString start(const QString &scratch)
    {
        const QString rules =
            documentedBlock(QStringLiteral("# /etc/rsyslog.d/drahtwacht-sammler.conf"),
                            QStringLiteral("127.0.0.1"), m_port = freePort());
        if (rules.isEmpty())
            return QStringLiteral(
                "the administrator's document has no rules for the collecting rsyslogd");
        const QString script = replacesMachineFolders + QStringLiteral(R"sh(
mount -t tmpfs tmpfs /var/log
echo bereit
exec cat
)sh");
        if (QString why = m_space.start(script, {scratch}); !why.isEmpty())
            return why;
        // Its local socket only says that it runs.
        if (QString why = m_daemon.start(QStringLiteral("module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                                                        "input(type=\"imuxsock\" Socket=\"%1\")\n")
                                                 .arg(m_daemon.socket()) +
                                             rules,
                                         m_space.enter());
            !why.isEmpty())
            return why;
        if (!waitFor([&] { return listening(m_port); }, 10000))
            return QStringLiteral("rsyslogd does not listen on port %1").arg(m_port);
        return {};
    }
    bool refused() const { return m_space.refused(); }
    int port() const { return m_port; }
    const Namespace &space() const { return m_space; }

    QStringList lines(const QString &host) const
    {
        return QString::fromUtf8(m_space.run({QStringLiteral("cat"), QStringLiteral("/var/log/drahtwacht/%1.log").arg(host)}))
            .split(u'\n', Qt::SkipEmptyParts);
    }

private:
    Namespace m_space;
    SyslogDaemon m_daemon;
    int m_port = 0;
};

// A desk whose rsyslogd takes /dev/log, as Debian's configuration loads it,
// and forwards with the documented one line.
class SyslogDesk
{
public:
    QString start(const QString &name, const QString &scratch, int port)
    {
        m_name = name;
        const QString rule = scratch + QStringLiteral("/drahtwacht.conf");
        QFile file(rule);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(documentedBlock(QStringLiteral("# /etc/rsyslog.d/drahtwacht.conf"),
                                       QStringLiteral("127.0.0.1"), port)
                           .toUtf8()) <= 0)
            return QStringLiteral("cannot write the desk's forwarding rule");
        file.close();
        // /dev/log leads to the desk's daemon, which makes its socket later;
        // the journal, if the machine runs one, is hidden.
        const QString script = QStringLiteral(R"sh(
if passes_back /dev; then refuse "/dev would pass mounts back to the machine, and / cannot be made private here (a chroot?)"; fi
mkdir "$1/upper" "$1/work"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$1/upper,workdir=$1/work" /dev
rm -f /dev/log
ln -s "$2" /dev/log
if [ -d /run/systemd/journal ]; then
  if passes_back /run/systemd/journal; then refuse "the journal cannot be hidden: / cannot be made private here (a chroot?)"; fi
  mount -t tmpfs tmpfs /run/systemd/journal
fi
echo bereit
exec cat
)sh");
        if (QString why = m_space.start(script, {scratch, m_daemon.socket()}, name); !why.isEmpty())
            return why;
        // Besides, every line in the desk's own file, as a desk keeps its log.
        return m_daemon.start(QStringLiteral("module(load=\"imuxsock\" SysSock.Name=\"%1\")\ninclude(file=\"%2\")\n"
                                             "*.* action(type=\"omfile\" file=\"%3\")\n")
                                  .arg(m_daemon.socket(), rule, m_daemon.messages()),
                              m_space.enter());
    }
    bool refused() const { return m_space.refused(); }
    const Namespace &space() const { return m_space; }
    QString name() const { return m_name; }
    QString socket() const { return m_daemon.socket(); }
    QStringList messages() const
    {
        QFile file(m_daemon.messages());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

private:
    Namespace m_space;
    SyslogDaemon m_daemon;
    QString m_name;
};

// The program on a desk, with a log of the desk's own; its test file is
// missing, so that its tests fail until makeTestFile().
class DeskProgram
{
public:
    // folder: where the test file lies; by default a folder that is missing.
    explicit DeskProgram(const QString &fileName, const QString &folder = {})
        : m_testFile((folder.isEmpty() ? m_probe.folder() + QStringLiteral("/fehlt") : folder) + u'/' + fileName)
    {
        SettingsStore store(m_probe.folder() + QStringLiteral("/config"));
        TestPathSetting::write(store, m_testFile);
    }
    QString start(const Namespace &desk, const QStringList &options)
    {
        m_probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_probe.environment().insert(QStringLiteral("DRAHTWACHT_TEST_SYSTEMPROTOKOLL"), QStringLiteral("eigenes"));
        return m_probe.start(options, desk.enter());
    }
    Probe &probe() { return m_probe; }
    QString testFile() const { return m_testFile; }
    bool makeTestFile() const
    {
        QDir().mkpath(QFileInfo(m_testFile).path());
        QFile file(m_testFile);
        return file.open(QIODevice::WriteOnly);
    }
    bool removeTestFile() const { return QFile::remove(m_testFile); }
    QString outageLog() const
    {
        QFile file(m_probe.folder() + QStringLiteral("/home/.local/state/Drahtwacht/protokoll.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool end()
    {
        m_probe.send(QStringLiteral("ende"));
        return m_probe.ended(20000) && m_probe.process().exitStatus() == QProcess::NormalExit &&
               m_probe.process().exitCode() == 0;
    }

private:
    Probe m_probe;
    QString m_testFile;
};

} // namespace desktop
