#include "ServerCheck.h"

#include "Mounts.h"
#include "OwnProcess.h"
#include "StepError.h"
#include "WaitReady.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace std::chrono;

// request: share, path, limit in ms; answer: the Reach found, one byte.

namespace {

quint16 portNumber(const QByteArray &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    return ok && port > 0 && port < 65536 ? quint16(port) : 0;
}

// "port=N" in a comma-separated option list.
quint16 portOption(const QByteArray &options)
{
    for (const QByteArray &option : options.split(','))
        if (option.startsWith("port="))
            return portNumber(option.mid(5));
    return 0;
}

// A name that no program could take for an option or a pattern.
bool plainHostName(const QString &host)
{
    if (host.isEmpty() || host.startsWith(u'-') || host.size() > 253)
        return false;
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'%'))
            return false;
    return true;
}

// What the SSH client's configuration, with options, makes of host: the
// name it connects to and the port, as `ssh -G` prints them. An alias or a
// Port line there is what sshfs and the desktop's SFTP use too. Through a
// jump host or a proxy, the server may be out of this desk's reach by design:
// not known.
ServiceAddress sshDestination(const QString &host, const QList<QByteArray> &options = {})
{
    if (!plainHostName(host))
        return {};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QList<QByteArray> words{"ssh", "-G"};
    words << options << "--" << host.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QByteArray text;
    if (rc == 0) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(chunk, n);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            text.clear();
    }
    ::close(out[0]);
    ServiceAddress found;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("hostname "))
            found.host = QString::fromLocal8Bit(line.mid(9).trimmed());
        else if (line.startsWith("port "))
            found.port = portNumber(line.mid(5).trimmed());
        else if ((line.startsWith("proxyjump ") || line.startsWith("proxycommand ")) &&
                 line.mid(line.indexOf(' ') + 1).trimmed() != "none")
            return {};
    }
    return found.host.isEmpty() ? ServiceAddress{} : found;
}

// The desktop's FUSE mount names each share by a folder such as
// "sftp:host=srv,port=2222,user=me" or "dav:host=srv,ssl=true".
ServiceAddress fromDesktopFolder(const QString &path, const QString &server)
{
    for (const QStringView part : QStringView(path).split(u'/')) {
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0 || !part.contains(u'='))
            continue;
        const QStringView scheme = part.left(colon);
        quint16 port = 0;
        bool ssl = false;
        for (const QStringView pair : part.mid(colon + 1).split(u',')) {
            if (pair.startsWith(u"port="))
                port = portNumber(pair.mid(5).toLatin1());
            else if (pair == u"ssl=true")
                ssl = true;
        }
        if (scheme == u"sftp")
            return port ? ServiceAddress{server, port} : sshDestination(server);
        if (port)
            return {server, port};
        if (scheme == u"smb-share" || scheme == u"smb-server")
            return {server, 445};
        if (scheme == u"dav" || scheme == u"davs")
            return {server, quint16(ssl || scheme == u"davs" ? 443 : 80)};
        if (scheme == u"ftp")
            return {server, 21};
        if (scheme == u"afp-volume")
            return {server, 548};
        if (scheme == u"nfs")
            return {server, 2049};
        return {};
    }
    return {};
}

} // namespace

ServiceAddress sshfsService(const QByteArray &source, const QString &server,
                            const QString &procRoot, bool *running)
{
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (!pid.front().isDigit())
            continue;
        // Another user's process could hand the SSH client a configuration
        // of its choosing.
        if (QFileInfo(procRoot + u'/' + pid).ownerId() != ::geteuid())
            continue;
        QFile file(procRoot + u'/' + pid + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QList<QByteArray> args = file.readAll().split('\0');
        if (args.isEmpty() || !args.front().endsWith("sshfs") || !args.contains(source))
            continue;
        if (const qsizetype slash = args.front().lastIndexOf('/'); args.front().mid(slash + 1) != "sshfs")
            continue;
        if (running)
            *running = true;
        // What sshfs hands on to its SSH client, which decides where it
        // connects: ssh_config keywords, in any case, as "-o" options.
        QList<QByteArray> sshOptions;
        for (qsizetype i = 1; i < args.size(); ++i) {
            const QByteArray &arg = args[i];
            const QByteArray next = i + 1 < args.size() ? args[i + 1] : QByteArray();
            const bool joined = arg.size() > 2;
            const QByteArray value = joined ? arg.mid(2) : next;
            if (arg.startsWith("-p")) {
                sshOptions << "-o"
                           << "Port=" + value;
            } else if (arg.startsWith("-F")) {
                sshOptions << "-F" << value;
            } else if (arg.startsWith("-o")) {
                for (const QByteArray &option : value.split(',')) {
                    const QByteArray key = option.left(option.indexOf('=')).toLower();
                    // A command, a port or a pipe of its own instead of the
                    // SSH client: where that goes is not known.
                    if (key == "ssh_command" || key == "directport" || key == "passive" ||
                        key == "slave")
                        return {};
                    if (key == "port" || key == "hostname" || key == "proxyjump" ||
                        key == "proxycommand")
                        sshOptions << "-o" << option;
                }
            } else {
                continue;
            }
            if (!joined)
                ++i;
        }
        return sshDestination(server, sshOptions);
    }
    return {};
}

ServiceAddress serviceAddress(const QByteArray &share, const QString &path, const ServiceAddress &known)
{
    const ShareOrigin origin = shareOrigin(share, path);
    if (origin.server.isEmpty())
        return {};
    const QByteArray type = share.left(share.indexOf(' '));
    if (type == "fuse.gvfsd-fuse")
        return fromDesktopFolder(path, origin.server);
    const std::optional<Mount> mount = mountNamed(share);
    const QByteArray options = mount ? mount->options : QByteArray();
    QString host = origin.server;
    // The kernel holds the address it connected to: no name to resolve.
    for (const QByteArray &option : options.split(','))
        if (option.startsWith("addr="))
            host = QString::fromLatin1(option.mid(5));
    const quint16 port = portOption(options);
    if (type == "cifs" || type == "smb3" || type == "smbfs")
        return {host, port ? port : quint16(445)};
    if (type == "nfs" || type == "nfs4")
        return {host, port ? port : quint16(2049)};
    if (type == "fuse.sshfs" || type == "sshfs") {
        // Without its process, the port it was given is not known: the
        // configuration's may be another, and a wrong one would make a server
        // that is up look as if it refused.
        if (!mount)
            return known;
        bool running = false;
        const ServiceAddress service =
            sshfsService(mount->source, origin.server, QStringLiteral("/proc"), &running);
        return running ? service : known;
    }
    const QByteArray source = share.mid(share.indexOf(' ') + 1);
    if (source.contains("://")) {
        const QUrl url(QString::fromLocal8Bit(source));
        const bool secure = url.scheme().endsWith(u's');
        const int given = url.port();
        return {origin.server, quint16(given > 0 ? given : secure ? 443 : 80)};
    }
    return {};
}

namespace {

// What connecting to one address found, by the time deadline.
Reach connectTo(const addrinfo &address, steady_clock::time_point deadline)
{
    const int s = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol);
    if (s < 0)
        return Reach::Unknown;
    int error = 0;
    if (::connect(s, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            socklen_t size = sizeof error;
            if (!waitReady(s, POLLOUT, deadline) ||
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = ETIMEDOUT;
        }
    }
    ::close(s);
    if (StepError::noRouteToServer(error))
        return Reach::Unreachable;
    switch (error) {
    case 0:
        return Reach::Accepts;
    case ECONNREFUSED:
        return Reach::Refuses;
    default:
        // No answer in time is what a silent server gives too.
        return Reach::Unknown;
    }
}

// An IPv4 or IPv6 address as 16 bytes, IPv4 mapped as IPv6 writes it, so
// that a socket of either family compares alike.
using Address16 = std::array<unsigned char, 16>;

Address16 mappedAddress(const sockaddr *address)
{
    Address16 out{};
    if (address->sa_family == AF_INET6) {
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, 16);
    } else if (address->sa_family == AF_INET) {
        out[10] = out[11] = 0xff;
        std::memcpy(out.data() + 12, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, 4);
    }
    return out;
}

quint16 portOf(const sockaddr *address)
{
    if (address->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(address)->sin6_port);
    if (address->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(address)->sin_port);
    return 0;
}

// "0100007F:0016" (tcp) or 32 hex digits and a port (tcp6): the kernel
// prints each 32-bit word of the address as it lies in memory.
bool parseProcAddress(const QByteArray &text, Address16 &address, quint16 &port)
{
    const qsizetype colon = text.indexOf(':');
    const QByteArray hex = text.left(colon);
    if (colon < 0 || (hex.size() != 8 && hex.size() != 32))
        return false;
    bool ok = false;
    port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    unsigned char raw[16];
    for (qsizetype word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(raw + word * 4, &value, 4);
    }
    address = {};
    if (hex.size() == 8) {
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, raw, 4);
    } else {
        std::memcpy(address.data(), raw, 16);
    }
    return true;
}

// The addresses this desk has now.
QList<Address16> ownAddresses()
{
    QList<Address16> own;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return own;
    for (const ifaddrs *a = list; a; a = a->ifa_next)
        if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            own.append(mappedAddress(a->ifa_addr));
    ::freeifaddrs(list);
    return own;
}

// Whether one of this desk's established connections to a server address
// (the share's own: sshfs's SSH client, the kernel's CIFS or NFS socket;
// they all show in /proc/net/tcp and tcp6) is dead on the way. Read after a
// new connection to the same service was accepted at once, which rules out
// a server gone or a network without a way to it. A connection is dead when
// its local address is no longer this desk's (DHCP or a VPN gave it another
// one), or when it retransmits data the other side never acknowledged: a
// server whose file service hangs still has its kernel acknowledge what
// arrives, so a silent server shows neither. A desk with a dead connection
// and a working one to the same server cannot tell which one the share uses;
// renewing the share is right either way, and asking the server's people to
// look at a server that takes connections would send them in vain.
bool ownConnectionDead(const QList<std::pair<Address16, quint16>> &servers)
{
    const QList<Address16> own = ownAddresses();
    const uint user = ::geteuid();
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // sl local remote st tx:rx tr:when retransmits uid ...
            if (fields.size() < 8 || fields[3] != "01")
                continue;
            // Another user's connection is not this desk's share; the kernel's
            // file system sockets are root's.
            const uint owner = fields[7].toUInt();
            if (owner != user && owner != 0)
                continue;
            Address16 local{}, remote{};
            quint16 localPort = 0, remotePort = 0;
            if (!parseProcAddress(fields[1], local, localPort) || !parseProcAddress(fields[2], remote, remotePort))
                continue;
            if (!servers.contains(std::pair{remote, remotePort}))
                continue;
            // None known (getifaddrs failed) tells nothing: a desk with a
            // connection has an address.
            if (!own.isEmpty() && !own.contains(local))
                return true;
            const QList<QByteArray> queues = fields[4].split(':');
            const QList<QByteArray> timer = fields[5].split(':');
            const bool unacknowledged = queues.size() == 2 && queues[0].toUInt(nullptr, 16) > 0;
            // Timer 1: the retransmit timer (a zero window's probe is 4).
            const bool retransmitting = timer.size() == 2 && timer[0] == "01";
            if (unacknowledged && retransmitting && fields[6].toUInt(nullptr, 16) > 0)
                return true;
        }
    }
    return false;
}

} // namespace

Reach checkServer(const ServiceAddress &service, milliseconds limit)
{
    const auto deadline = steady_clock::now() + limit;
    if (service.host.isEmpty() || service.port == 0)
        return Reach::Unknown;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    QString host = service.host;
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (::getaddrinfo(host.toLocal8Bit().constData(), QByteArray::number(service.port).constData(), &hints,
                      &found) != 0)
        return Reach::Unknown;
    // One address that takes the connection or refuses it tells; the network
    // is out of reach only when it is for every address.
    bool allUnreachable = true;
    Reach reach = Reach::Unknown;
    QList<std::pair<Address16, quint16>> servers;
    for (const addrinfo *a = found; a; a = a->ai_next)
        servers.append({mappedAddress(a->ai_addr), portOf(a->ai_addr)});
    for (const addrinfo *a = found; a && steady_clock::now() < deadline; a = a->ai_next) {
        const Reach one = connectTo(*a, deadline);
        if (one == Reach::Accepts || one == Reach::Refuses) {
            reach = one;
            break;
        }
        allUnreachable = allUnreachable && one == Reach::Unreachable;
        if (!a->ai_next && allUnreachable)
            reach = Reach::Unreachable;
    }
    ::freeaddrinfo(found);
    if (reach == Reach::Accepts && ownConnectionDead(servers))
        return Reach::OwnConnectionDead;
    return reach;
}

ProcessServerCheck::ProcessServerCheck(QString program, milliseconds limit, milliseconds spacing)
    : m_check(std::move(program), argument, processName), m_limit(limit), m_spacing(spacing)
{
    m_limitTimer.setSingleShot(true);
    QObject::connect(&m_limitTimer, &QTimer::timeout, &m_limitTimer, [this] { finish(Reach::Unknown); });
    m_check.onMessage([this](const QByteArray &answer) {
        QDataStream in(answer);
        quint8 reach = 0;
        ServiceAddress service;
        in >> reach >> service.host >> service.port;
        if (in.status() != QDataStream::Ok || reach > quint8(Reach::OwnConnectionDead))
            finish(Reach::Unknown);
        else
            finish(Reach(reach), service);
    });
    m_check.onClosed([this] { finish(Reach::Unknown); });
}

ProcessServerCheck::~ProcessServerCheck()
{
    m_done = nullptr;
    finish(Reach::Unknown);
}

bool ProcessServerCheck::start(const QByteArray &share, const QString &path, Done done)
{
    const auto now = steady_clock::now();
    if (const auto last = m_started.constFind(share); last != m_started.cend() && now - *last < m_spacing)
        return false;
    if (!run(share, path, true, std::move(done)))
        return false;
    m_started.insert(share, now);
    return true;
}

bool ProcessServerCheck::note(const QByteArray &share, const QString &path)
{
    return run(share, path, false, [](Reach) {});
}

bool ProcessServerCheck::run(const QByteArray &share, const QString &path, bool connect, Done done)
{
    if (m_check.running() || !m_check.start())
        return false;
    const ServiceAddress known = m_known.value(share);
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out << share << path << qint32(m_limit.count()) << known.host << known.port << connect;
    m_share = share;
    m_done = std::move(done);
    if (!m_check.send(request)) {
        finish(Reach::Unknown);
        return true;
    }
    // Its own limit is the check's; this one catches a process that never gets to it.
    m_limitTimer.start(m_limit + milliseconds(500));
    return true;
}

void ProcessServerCheck::finish(Reach reach, const ServiceAddress &service)
{
    if (service.port != 0)
        m_known.insert(m_share, service);
    m_limitTimer.stop();
    // Stuck in a name lookup at worst, which SIGKILL ends at once.
    m_check.kill();
    if (Done done = std::exchange(m_done, nullptr))
        done(reach);
}

int runServerCheck(int channel)
{
    QByteArray request;
    if (receivePacket(channel, true, request) != Packet::Message)
        return 0;
    QDataStream in(request);
    QByteArray share;
    QString path;
    qint32 limit = 0;
    ServiceAddress known;
    bool connect = false;
    in >> share >> path >> limit >> known.host >> known.port >> connect;
    if (in.status() != QDataStream::Ok)
        return 1;
    const ServiceAddress service = serviceAddress(share, path, known);
    const Reach reach = connect ? checkServer(service, milliseconds(std::clamp(limit, 0, 60000))) : Reach::Unknown;
    QByteArray answer;
    QDataStream out(&answer, QIODevice::WriteOnly);
    out << quint8(reach) << service.host << service.port;
    sendPacket(channel, answer);
    return 0;
}
