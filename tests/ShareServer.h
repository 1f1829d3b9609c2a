#pragma once

// A real network share on this machine: an OpenSSH server on 127.0.0.1 with
// keys made for the occasion, and an sshfs (FUSE) mount of one of its
// folders. It can be killed, restarted, unmounted and silenced (the
// server-side sftp process stopped) like a real file server.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

class ShareServer
{
public:
    ShareServer()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("served"));
        QDir(m_dir.path()).mkpath(QStringLiteral("mnt"));
    }

    ~ShareServer()
    {
        // The order matters: a stopped sftp process would leave requests on the share unanswered,
        // so it is continued before the unmount. The unmount also has to precede the removal of
        // m_dir, which runs after this body and deletes recursively, so that it does not descend
        // into the share.
        resume();
        unmount();
        killServer();
    }

    // A server elsewhere: listening on address, started through prefix
    // (such as NetworkLink::enter()). Before start().
    void placeAt(const QString &address, const QStringList &prefix)
    {
        m_address = address;
        m_prefix = prefix;
    }
    QString address() const { return m_address; }
    // The same server listening at another address too, as a second
    // server would. Before start().
    void alsoListenAt(const QString &address) { m_alsoAt << address; }

    // The folder as the server keeps it, and the same folder through the share.
    QString served() const { return m_dir.filePath(QStringLiteral("served")); }
    QString mountPoint() const { return m_dir.filePath(QStringLiteral("mnt")); }

    // Empty on success, otherwise why not.
    QString start()
    {
        for (const char *tool : {"/usr/sbin/sshd", "ssh-keygen", "sshfs"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is missing (run tools/setup.sh)").arg(QString::fromLatin1(tool));
        if (!QFile::exists(file(QStringLiteral("host_key")))) {
            for (const QString &key : {QStringLiteral("host_key"), QStringLiteral("client_key")})
                if (QString why = run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                                    QStringLiteral("-N"), QString(), QStringLiteral("-f"), file(key)});
                    !why.isEmpty())
                    return why;
            QFile::copy(file(QStringLiteral("client_key.pub")), file(QStringLiteral("authorized_keys")));
            m_port = freePort();
        }
        // Where distributions keep it; its process is what silence() stops.
        QString sftpServerProgram;
        for (const char *candidate : {"/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                                      "/usr/lib/ssh/sftp-server", "/usr/libexec/sftp-server"})
            if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
                sftpServerProgram = QString::fromLatin1(candidate);
        if (sftpServerProgram.isEmpty())
            return QStringLiteral("no sftp-server program found (package openssh-server)");
        QFile config(file(QStringLiteral("sshd_config")));
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        config.write(QStringLiteral("ListenAddress %5\nPort %1\nHostKey %2\nAuthorizedKeysFile %3\n"
                                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile none\n"
                                    "Subsystem sftp %4\n")
                         .arg(m_port)
                         .arg(file(QStringLiteral("host_key")), file(QStringLiteral("authorized_keys")), sftpServerProgram, m_address)
                         .toUtf8());
        for (const QString &also : std::as_const(m_alsoAt))
            config.write(QStringLiteral("ListenAddress %1\n").arg(also).toUtf8());
        config.close();
        // sshd insists on its privilege separation folder.
        if (::geteuid() == 0)
            QDir().mkpath(QStringLiteral("/run/sshd"));

        m_sshd.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = m_prefix + QStringList{QStringLiteral("/usr/sbin/sshd"), QStringLiteral("-D"), QStringLiteral("-e"),
                                                           QStringLiteral("-f"), file(QStringLiteral("sshd_config"))};
        m_sshd.start(command.front(), command.mid(1));
        if (!m_sshd.waitForStarted(5000))
            return QStringLiteral("sshd did not start: ") + m_sshd.errorString();
        QElapsedTimer waited;
        waited.start();
        while (!accepts()) {
            if (m_sshd.state() != QProcess::Running || waited.elapsed() > 10000)
                return QStringLiteral("sshd is not listening: ") + QString::fromLocal8Bit(m_sshd.readAll());
            QThread::msleep(20);
        }
        return {};
    }

    // How sshfs is told the server's port: by its own flag, or by the SSH
    // client's keyword among the options, which sshfs hands on.
    enum class PortGiven { Flag, SshKeyword };

    // The share as sshfs is told it: with the user's name or without, by
    // another name for the server, or a folder below the served one.
    QString source(bool withUser = true, const QString &host = QString(), const QString &below = QString()) const
    {
        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        return QStringLiteral("%1%2:%3%4")
            .arg(withUser ? user + u'@' : QString(), host.isEmpty() ? m_address : host, served(), below);
    }

    // Empty on success, otherwise the reason (FUSE refused, login failed...).
    // more: further sshfs options, such as "reconnect"; spelled: the source
    // as source() gives it.
    QString mount(const QString &more = QString(), PortGiven port = PortGiven::Flag,
                  const QString &spelled = QString())
    {
        QString options = QStringLiteral("IdentityFile=%1,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                         "BatchMode=yes,LogLevel=ERROR")
                              .arg(file(QStringLiteral("client_key")));
        if (!more.isEmpty())
            options += u',' + more;
        QStringList arguments{QStringLiteral("-o"), options,
                              spelled.isEmpty() ? source() : spelled,
                              mountPoint()};
        if (port == PortGiven::Flag)
            arguments = QStringList{QStringLiteral("-p"), QString::number(m_port)} + arguments;
        else
            arguments[1] += QStringLiteral(",Port=%1").arg(m_port);
        if (QString why = run(QStringLiteral("sshfs"), arguments); !why.isEmpty())
            return why;
        return isMounted() ? QString() : QStringLiteral("sshfs reported success, but nothing is mounted");
    }

    quint16 port() const { return m_port; }

    // The daemon's configuration, for `sshd -T -f`.
    QString configFile() const { return file(QStringLiteral("sshd_config")); }

    // What a fresh ssh from this desk to the server needs before its command.
    QStringList sshArguments() const
    {
        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        return {QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-i"), file(QStringLiteral("client_key")),
                QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"), QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
                QStringLiteral("%1@%2").arg(user, m_address)};
    }

    // Why this machine refuses FUSE mounts, judged from /dev/fuse and from
    // what a failed mount said; empty when it does not.
    static QString fuseRefused(const QString &mountOutput)
    {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("/dev/fuse: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        if (mountOutput.contains(QStringLiteral("Operation not permitted")))
            return QStringLiteral("the kernel does not permit the mount: ") + mountOutput;
        // Other failures, such as a refused login, also end here with an empty result, so they are
        // not mistaken for a machine without FUSE.
        return {};
    }

    // Reads the kernel's mount table rather than the folder itself, since touching the folder
    // could block while the server is silent. The spaces around the path keep ".../mnt" from
    // matching ".../mnt2".
    bool isMounted() const
    {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        table.open(QIODevice::ReadOnly);
        return table.readAll().contains(' ' + QFile::encodeName(mountPoint()) + ' ');
    }

    void unmount()
    {
        if (!isMounted())
            return;
        // umount2 needs privileges; an ordinary user goes through fusermount3 instead. Both detach
        // lazily, so open files or a silent server do not hold the unmount up.
        if (::umount2(QFile::encodeName(mountPoint()).constData(), MNT_DETACH) != 0)
            run(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint()});
    }

    // The server and all its sessions end at once, as when its machine fails.
    void killServer()
    {
        // Without a running sshd processId() is 0, and the tree below 0 starts with pid 1: the
        // loop would then signal the whole machine.
        if (m_sshd.state() == QProcess::NotRunning)
            return;
        // Collected before the kill, because orphans get a new parent and could no longer be found
        // below sshd. The sessions are processes of their own and would outlive the listener.
        const QList<pid_t> tree = descendants(static_cast<pid_t>(m_sshd.processId()));
        m_sshd.kill();
        for (pid_t pid : tree)
            ::kill(pid, SIGKILL);
        m_sshd.waitForFinished(5000);
    }

    // The server-side sftp process of the share's session.
    pid_t sftpServer() const
    {
        if (m_sshd.state() == QProcess::NotRunning)
            return 0;
        for (pid_t pid : descendants(static_cast<pid_t>(m_sshd.processId())))
            if (readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sftp-server")
                return pid;
        return 0;
    }

    // The server keeps the connection but stops answering: every session,
    // for a share unmounted lazily just before may still hold one of its own.
    bool silence()
    {
        if (m_sshd.state() == QProcess::NotRunning)
            return false;
        for (pid_t pid : descendants(static_cast<pid_t>(m_sshd.processId())))
            if (readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sftp-server" &&
                ::kill(pid, SIGSTOP) == 0)
                m_stopped.append(pid);
        return !m_stopped.isEmpty();
    }

    void resume()
    {
        for (pid_t pid : std::exchange(m_stopped, {}))
            ::kill(pid, SIGCONT);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Every process below pid, found through the parent links in /proc.
    static QList<pid_t> descendants(pid_t root)
    {
        QHash<pid_t, QList<pid_t>> children;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool numeric = false;
            const pid_t pid = entry.toInt(&numeric);
            if (!numeric)
                continue;
            const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            // The program name stands in parentheses and may itself contain spaces or ")", so the
            // split starts after the last one: "42 (a) b) S 7 ..." leaves "S 7 ...", with the
            // parent pid at index 1. A process that ended since the listing reads as empty, yields
            // a single element and is skipped.
            const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1)
                children[after[1].toInt()].append(pid);
        }
        // Breadth first and without the root: if 10 has the children 11 and 12, and 11 has 13, the
        // result is 11, 12, 13.
        QList<pid_t> found, queue{root};
        while (!queue.isEmpty()) {
            for (pid_t child : children.value(queue.takeFirst())) {
                found.append(child);
                queue.append(child);
            }
        }
        return found;
    }

private:
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Returns an empty string only for a normal exit with code 0. Standard error is merged in, so
    // the message carries the tool's own words. After 20 seconds it gives up, and the QProcess
    // destructor kills the program.
    static QString run(const QString &program, const QStringList &arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        if (!p.waitForFinished(20000))
            return program + QStringLiteral(" did not finish: ") + p.errorString();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("%1 failed (%2): %3")
                .arg(program)
                .arg(p.exitCode())
                .arg(QString::fromLocal8Bit(p.readAll()).trimmed());
        return {};
    }

    // Binding to port 0 lets the kernel choose a free port, which getsockname() reads back in
    // network byte order. The socket is closed again so that sshd can bind there.
    static quint16 freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(s, reinterpret_cast<sockaddr *>(&address), length);
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
        ::close(s);
        return ntohs(address.sin_port);
    }

    bool accepts() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_address.toLatin1().constData(), &address.sin_addr);
        address.sin_port = htons(m_port);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(s);
        return ok;
    }

    QTemporaryDir m_dir;
    QProcess m_sshd;
    QString m_address = QStringLiteral("127.0.0.1");
    QStringList m_prefix;
    QStringList m_alsoAt;
    quint16 m_port = 0;
    QList<pid_t> m_stopped;
};
