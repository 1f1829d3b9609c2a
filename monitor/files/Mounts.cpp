#include "Mounts.h"

#include "StepError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <mntent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mount table, read again only after the kernel reports a change to it:
// reading it costs more than the whole test would otherwise.
class MountTable
{
public:

    MountTable() : m_fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}
    ~MountTable()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;

    // The mount with that id (byId) or on that device " major:minor ".
    std::optional<Mount> find(bool byId, const QByteArray &key)
    {
        refresh();
        for (const Mount &m : m_mounts)
            if (byId ? m.id == key : m.device == key)
                return m;
        return std::nullopt;
    }

    const QList<Mount> &mounts()
    {
        refresh();
        return m_mounts;
    }

    // Every place where something is mounted.
    QSet<QByteArray> points()
    {
        refresh();
        return m_points;
    }

private:
    void refresh()
    {
        pollfd changed{m_fd, POLLPRI, 0};
        if (m_fd < 0 || (m_valid && !(::poll(&changed, 1, 0) > 0 && (changed.revents & (POLLPRI | POLLERR)))))
            return;
        QByteArray text;
        char chunk[4096];
        ssize_t n = 0;
        ::lseek(m_fd, 0, SEEK_SET);
        while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, n);
        m_valid = n == 0;
        m_mounts.clear();
        m_points.clear();
        // Lines: id parent major:minor root mount-point options... - type source ...
        for (const QByteArray &line : text.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype dash = fields.indexOf("-");
            if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
                continue;
            m_mounts.append({fields[0], fields[1], ' ' + fields[2] + ' ', mountNameUnescaped(fields[4]),
                             fields[dash + 1], mountNameUnescaped(fields[dash + 2]),
                             fields[dash + 1] + ' ' + fields[dash + 2],
                             dash + 3 < fields.size() ? fields[dash + 3] : QByteArray()});
            m_points.insert(m_mounts.last().point);
        }
    }

    int m_fd;
    bool m_valid = false;
    QList<Mount> m_mounts;
    QSet<QByteArray> m_points;
};

MountTable &mountTable()
{
    static MountTable table;
    return table;
}

// A mount that the table does not show, by its id (or device number).
QByteArray unknownMount(const QByteArray &key)
{
    return QByteArrayLiteral("device ") + key;
}

} // namespace

namespace {

// The mount that holds folder; none when it cannot be reached.
std::optional<Mount> mountOf(const QString &folder)
{
    struct statx st{};
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    // The mount id names the mount itself; the device number is the fallback
    // for kernels that do not tell it, and misses btrfs subvolumes.
    const bool byId = st.stx_mask & STATX_MNT_ID;
    const QByteArray key = byId ? QByteArray::number(quint64(st.stx_mnt_id))
                                : ' ' + QByteArray::number(st.stx_dev_major) + ':' +
                                      QByteArray::number(st.stx_dev_minor) + ' ';
    if (std::optional<Mount> mount = mountTable().find(byId, key))
        return mount;
    Mount unknown;
    unknown.name = unknownMount(key.trimmed());
    return unknown;
}

} // namespace

std::optional<Mount> mountNamed(const QByteArray &name)
{
    for (const Mount &m : mountTable().mounts())
        if (m.name == name)
            return m;
    return std::nullopt;
}

std::optional<Mount> folderMount(const QString &path)
{
    return mountOf(folderOf(path));
}

std::optional<Mount> nearestFolderMount(const QString &path)
{
    for (QString folder = folderOf(path);; folder = folderOf(folder)) {
        if (std::optional<Mount> mount = mountOf(folder))
            return mount;
        if ((errno != ENOENT && errno != ENOTDIR) || folder == QLatin1String("/") ||
            folder == QLatin1String("."))
            return std::nullopt;
    }
}

namespace {

// point is folder or one of the folders above it.
bool holds(const QByteArray &point, const QByteArray &folder)
{
    return point == "/" || folder == point || folder.startsWith(point + '/');
}

// path as the system resolves it: absolute, every symlink followed, without
// ".", ".." or repeated slashes. A place where something is mounted is
// canonical already and is not looked at: its stat would go to its server,
// which may not answer. What does not exist stays as written.
QByteArray canonical(const QByteArray &path, const QSet<QByteArray> &mountPoints)
{
    // The components still to walk, the next one last.
    QList<QByteArray> left;
    const auto walkFirst = [&left](const QByteArray &more) {
        const QList<QByteArray> parts = more.split('/');
        for (auto part = parts.crbegin(); part != parts.crend(); ++part)
            if (!part->isEmpty() && *part != ".")
                left.append(*part);
    };
    walkFirst(path);
    if (!path.startsWith('/')) {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here))
            walkFirst(here);
    }
    QByteArray done; // empty for "/"
    bool missing = false;
    int links = 0;
    while (!left.isEmpty()) {
        const QByteArray part = left.takeLast();
        if (part == "..") {
            done.truncate(std::max<qsizetype>(0, done.lastIndexOf('/')));
            continue;
        }
        const QByteArray next = done + '/' + part;
        struct stat st = {};
        if (!missing && !mountPoints.contains(next)) {
            if (::lstat(next.constData(), &st) != 0) {
                missing = true;
            } else if (S_ISLNK(st.st_mode) && ++links <= 40) {
                char target[PATH_MAX];
                const ssize_t size = ::readlink(next.constData(), target, sizeof target);
                if (size > 0 && size < ssize_t(sizeof target)) {
                    if (target[0] == '/')
                        done.clear();
                    walkFirst(QByteArray(target, size));
                    continue;
                }
            }
        }
        done = next;
    }
    return done.isEmpty() ? QByteArrayLiteral("/") : done;
}

} // namespace

// share lies below the mount that holds the folder: something was mounted
// over it. Only the mount table's account of which mount lies on which
// counts, so no path on a share that may not answer is looked at.
bool mountedOver(const Mount &holder, const QByteArray &share)
{
    QByteArray below = holder.parent;
    // A mount that the table does not show (outside this namespace, or
    // above the root of a chroot) ends the chain, named as folderMount names
    // it; a loop ends with the table.
    for (qsizetype steps = mountTable().mounts().size(); !below.isEmpty() && steps > 0; --steps) {
        const std::optional<Mount> mount = mountTable().find(true, below);
        if (!mount)
            return unknownMount(below) == share;
        if (sameShare(share, *mount))
            return true;
        below = mount->parent;
    }
    return false;
}

QByteArray folderFileSystem(const QString &path)
{
    const std::optional<Mount> mount = folderMount(path);
    return mount ? mount->name : QByteArray();
}

int declaredButNotMounted(const QString &path, DeclaredMount *declared)
{
    // The mount table writes its places canonical; /etc/fstab, as its author
    // likes (a trailing slash, a symlink), and a path, as the user chose it.
    const QSet<QByteArray> mountPoints = mountTable().points();
    const QByteArray folder = canonical(QFile::encodeName(folderOf(path)), mountPoints);
    // The deepest mount point declared for the folder.
    DeclaredMount deepest;
    const auto consider = [&](const QByteArray &point, const QByteArray &type, const QByteArray &source) {
        if (point.startsWith('/') && point != "/" && holds(point, folder) &&
            point.size() > deepest.point.size())
            deepest = {point, type, source};
    };
    if (FILE *fstab = ::setmntent("/etc/fstab", "re")) {
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(fstab, &entry, buffer, sizeof buffer))
            if (std::strcmp(entry.mnt_type, "swap") != 0 && entry.mnt_dir[0] == '/')
                consider(canonical(entry.mnt_dir, mountPoints), entry.mnt_type, entry.mnt_fsname);
        ::endmntent(fstab);
    }
    // What an automount mounts is its map's business, not the table's.
    for (const Mount &m : mountTable().mounts())
        if (m.type == "autofs")
            consider(m.point, QByteArray(), QByteArray());
    if (deepest.point.isEmpty())
        return 0;
    const std::optional<Mount> on = nearestFolderMount(path);
    // Mounted there, or deeper: the folder is on what was declared.
    if (!on || (holds(deepest.point, on->point) && on->type != "autofs"))
        return 0;
    if (declared)
        *declared = deepest;
    return StepError::shareNotMounted;
}

std::optional<Mount> tableMount(const QString &path)
{
    const QByteArray place = QFile::encodeName(
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path));
    std::optional<Mount> deepest;
    // A mount made later on the same place lies over the earlier one.
    for (const Mount &m : mountTable().mounts())
        if (holds(m.point, place) && (!deepest || m.point.size() >= deepest->point.size()))
            deepest = m;
    return deepest;
}

namespace {

// A network share as its server and the path on it, spelled one way.
struct ShareKey
{
    QByteArray family;
    QString server;
    QString path;
};

// Types under which one kind of share may be mounted.
QByteArray familyOf(const QByteArray &type)
{
    if (type == "nfs4")
        return "nfs";
    if (type == "smb3" || type == "smbfs")
        return "cifs";
    if (type.startsWith("fuse."))
        return type.mid(5);
    return type;
}

std::optional<ShareKey> keyOf(const QByteArray &name)
{
    const QByteArray type = name.left(name.indexOf(' '));
    // The desktop's FUSE mount serves every share under one source.
    if (type == "fuse.gvfsd-fuse")
        return std::nullopt;
    const ShareOrigin origin = shareOrigin(name);
    if (origin.server.isEmpty())
        return std::nullopt;
    ShareKey key{familyOf(type), origin.server.toLower(), QString()};
    if (key.server.endsWith(u'.'))
        key.server.chop(1);
    QStringList parts = origin.share.split(u'/', Qt::SkipEmptyParts);
    // The server matches SMB share names in any case.
    if (key.family == "cifs" && !parts.isEmpty())
        parts.first() = parts.first().toLower();
    // "host:" is the login's home, "host:/" the root: both kept apart.
    key.path = (origin.share.startsWith(u'/') ? QStringLiteral("/") : QString()) + parts.join(u'/');
    return key;
}

// What host resolves to, or nothing. A resolver that does not answer must
// not hold up a test past its time limit, which would make a share that
// answers look silent: past a second the name counts as unresolved.
addrinfo *resolved(const QByteArray &host)
{
    // Still read by the resolver's thread while a lookup that could not be
    // cancelled goes on, so left to it then.
    struct Lookup
    {
        QByteArray name;
        addrinfo hints{};
        gaicb request{};
    };
    auto *lookup = new Lookup{host};
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->request.ar_name = lookup->name.constData();
    lookup->request.ar_request = &lookup->hints;
    gaicb *list[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        return nullptr;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const timespec wait{0, long(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count())};
        ::gai_suspend(list, 1, &wait);
    }
    const int outcome = ::gai_error(&lookup->request);
    if (outcome == EAI_INPROGRESS) {
        if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED)
            return nullptr;
        if (::gai_error(&lookup->request) == 0)
            ::freeaddrinfo(lookup->request.ar_result);
        delete lookup;
        return nullptr;
    }
    addrinfo *found = outcome == 0 ? lookup->request.ar_result : nullptr;
    delete lookup;
    return found;
}

// The addresses that host resolves to, kept for a while: a test that
// compares the same two spellings each time asks the resolver once.
QSet<QByteArray> addressesOf(const QString &host)
{
    struct Known
    {
        qint64 at;
        QSet<QByteArray> addresses;
    };
    static QMutex guard;
    static QHash<QString, Known> known;
    constexpr qint64 keptMs = 60 * 1000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        const QMutexLocker lock(&guard);
        if (const auto it = known.constFind(host); it != known.constEnd() && now - it->at < keptMs)
            return it->addresses;
    }
    QSet<QByteArray> addresses;
    addrinfo *found = resolved(host.toUtf8());
    if (found) {
        for (const addrinfo *a = found; a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void *raw = a->ai_family == AF_INET
                                  ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr)
                                  : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr);
            if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
                ::inet_ntop(a->ai_family, raw, text, sizeof text))
                addresses.insert(text);
        }
        ::freeaddrinfo(found);
    }
    const QMutexLocker lock(&guard);
    known.insert(host, {now, addresses});
    return addresses;
}

} // namespace

bool sameShare(const QByteArray &remembered, const QByteArray &name, const QByteArray &options)
{
    if (remembered == name)
        return true;
    const std::optional<ShareKey> was = keyOf(remembered);
    const std::optional<ShareKey> is = keyOf(name);
    if (!was || !is || was->family != is->family || was->path != is->path)
        return false;
    if (was->server == is->server)
        return true;
    // The kernel holds the address that a CIFS or NFS mount connected to.
    QSet<QByteArray> serving;
    for (const QByteArray &option : options.split(','))
        if (option.startsWith("addr="))
            serving.insert(option.mid(5));
    if (serving.isEmpty())
        serving = addressesOf(is->server);
    return serving.intersects(addressesOf(was->server));
}
