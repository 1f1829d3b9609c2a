#include "FileAccess.h"

#include "Clock.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

void DirectFileAccess::startLookup(const QString &path, LookupDone done)
{
    const QByteArray expected = m_place.expectedFor(path);
    const LookupOutcome outcome = lookupFile(path, expected);
    learn(path, !outcome.found.isEmpty(), outcome.fileSystem, outcome.shareReplaced, expected);
    done(outcome.found, outcome.error);
}

void DirectFileAccess::startWrite(const QString &path, const Clock &clock, WriteDone done)
{
    const QByteArray expected = m_place.expectedFor(path);
    const WriteOutcome outcome = writeRecordLine(path, recordText(clock.now()), expected);
    learn(path, outcome.ok, outcome.fileSystem, outcome.shareReplaced, expected);
    done(outcome);
}

void DirectFileAccess::startIdentify(const QString &path, IdentifyDone done)
{
    done(folderFileSystem(path));
}

void FileAccess::choosePlace(const QString &path, IdentifyDone done)
{
    // Until the answer comes, anything goes, as for a file chosen before
    // shares were remembered.
    m_place.expect(path, QByteArray());
    startIdentify(path, [this, path, done = std::move(done)](const QByteArray &share) {
        if (!share.isEmpty() && m_place.expectedFor(path).isEmpty())
            m_place.expect(path, share);
        if (done)
            done(share);
    });
}

QString FileAccess::findFirstFile(const QString &path, int *error)
{
    std::optional<QString> found;
    startLookup(path, [&](const QString &name, int why) {
        found = name;
        if (error)
            *error = why;
    });
    while (!found)
        waitForOutcome();
    return *found;
}

WriteOutcome FileAccess::writeRecord(const QString &path, const Clock &clock)
{
    std::optional<WriteOutcome> outcome;
    startWrite(path, clock, [&outcome](const WriteOutcome &o) { outcome = o; });
    while (!outcome)
        waitForOutcome();
    return *outcome;
}

QByteArray SharePlace::expectedFor(const QString &path) const
{
    return path == m_path ? m_share : QByteArray();
}

void SharePlace::expect(const QString &path, const QByteArray &share)
{
    m_path = path;
    m_share = share;
}

bool SharePlace::learn(const QString &path, bool passed, const QByteArray &share)
{
    if (!passed || share.isEmpty() || !expectedFor(path).isEmpty())
        return false;
    expect(path, share);
    return true;
}

bool SharePlace::replace(const QString &path, const QByteArray &replaced, const QByteArray &share)
{
    // The file chosen again meanwhile, or the share learned by an earlier answer.
    if (share.isEmpty() || replaced.isEmpty() || expectedFor(path) != replaced)
        return false;
    expect(path, share);
    return true;
}

bool wildcardMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0, n = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

namespace {

bool isHidden(QStringView name)
{
    return name.startsWith(u'.');
}

bool hasWildcard(QStringView name)
{
    return name.contains(u'*') || name.contains(u'?');
}

} // namespace

QString findFirstFile(const QString &path, int *error)
{
    int why = ENOENT;
    const auto none = [&]() {
        if (error)
            *error = why;
        return QString();
    };
    if (path.isEmpty())
        return none();
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView name = QStringView(path).mid(slash + 1);
    if (name.isEmpty() || isHidden(name)) {
        why = StepError::notOrdinaryFile;
        return none();
    }

    struct stat st{};
    if (!hasWildcard(name)) {
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            why = errno;
            return none();
        }
        if (!S_ISREG(st.st_mode)) {
            why = StepError::notOrdinaryFile;
            return none();
        }
        return name.toString();
    }

    const QString dir = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d) {
        why = errno;
        return none();
    }
    QString found;
    while (const dirent *entry = ::readdir(d)) {
        const QString candidate = QFile::decodeName(entry->d_name);
        if (isHidden(candidate) || !wildcardMatch(name, candidate))
            continue;
        if (::fstatat(::dirfd(d), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
            found = candidate;
            break;
        }
    }
    ::closedir(d);
    return found.isEmpty() ? none() : found;
}

QByteArray recordText(const std::tm &t)
{
    return QByteArrayLiteral("Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: ") + shortDateBytes(t) +
           QByteArrayLiteral(", Uhrzeit: ") + longTimeBytes(t);
}

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

namespace {

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

namespace {

// The mount table, read again only after the kernel reports a change to it:
// reading it costs more than the whole test would otherwise.
class MountTable
{
public:
    struct Mount
    {
        QByteArray id;
        // The mount that this one lies on.
        QByteArray parent;
        // " major:minor "
        QByteArray device;
        QByteArray point;
        QByteArray type;
        // "type source"
        QByteArray name;
    };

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
            m_mounts.append({fields[0], fields[1], ' ' + fields[2] + ' ', unescaped(fields[4]),
                             fields[dash + 1], fields[dash + 1] + ' ' + fields[dash + 2]});
            m_points.insert(m_mounts.last().point);
        }
    }

    // The table writes a blank in a name as \040.
    static QByteArray unescaped(const QByteArray &field)
    {
        QByteArray text;
        for (qsizetype i = 0; i < field.size(); ++i) {
            bool octal = false;
            const int code = field[i] == '\\' ? field.mid(i + 1, 3).toInt(&octal, 8) : 0;
            if (octal && code > 0 && code < 256) {
                text += char(code);
                i += 3;
            } else {
                text += field[i];
            }
        }
        return text;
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

// The mount that holds folder; none when it cannot be reached.
std::optional<MountTable::Mount> mountOf(const QString &folder)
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
    if (std::optional<MountTable::Mount> mount = mountTable().find(byId, key))
        return mount;
    MountTable::Mount unknown;
    unknown.name = unknownMount(key.trimmed());
    return unknown;
}

// The mount that holds the folder of path; none when the folder cannot be reached.
std::optional<MountTable::Mount> folderMount(const QString &path)
{
    return mountOf(folderOf(path));
}

// The mount that holds the folder of path or, where that folder is missing,
// the nearest folder above it that is there: a share that is gone (or not
// mounted yet) leaves a bare place without the share's folders.
std::optional<MountTable::Mount> nearestFolderMount(const QString &path)
{
    for (QString folder = folderOf(path);; folder = folderOf(folder)) {
        if (std::optional<MountTable::Mount> mount = mountOf(folder))
            return mount;
        if ((errno != ENOENT && errno != ENOTDIR) || folder == QLatin1String("/") ||
            folder == QLatin1String("."))
            return std::nullopt;
    }
}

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

// share lies below the mount that holds the folder: something was mounted
// over it. Only the mount table's account of which mount lies on which
// counts, so no path on a share that may not answer is looked at.
bool mountedOver(const MountTable::Mount &holder, const QByteArray &share)
{
    QByteArray below = holder.parent;
    // A mount that the table does not show (outside this namespace, or
    // above the root of a chroot) ends the chain, named as folderMount names
    // it; a loop ends with the table.
    for (qsizetype steps = mountTable().mounts().size(); !below.isEmpty() && steps > 0; --steps) {
        const std::optional<MountTable::Mount> mount = mountTable().find(true, below);
        if (!mount)
            return unknownMount(below) == share;
        if (mount->name == share)
            return true;
        below = mount->parent;
    }
    return false;
}

// Whether a test may go on in the folder of path that mount holds (none:
// the folder cannot be reached, and the test's own steps say why): 0, or why
// not. Sets replaced when mount was put over the share expected.
int shareVerdict(const QString &path, const std::optional<MountTable::Mount> &mount,
                 const QByteArray &expected, bool &replaced)
{
    if (!mount) {
        // A folder that is missing because its share is gone, or not there
        // yet, fails for that reason; errno keeps why the folder is missing.
        const int missing = errno;
        int why = 0;
        if (missing == ENOENT || missing == ENOTDIR) {
            bool ignored = false;
            if (const std::optional<MountTable::Mount> above = nearestFolderMount(path);
                above && shareVerdict(path, above, expected, ignored) == StepError::shareNotMounted)
                why = StepError::shareNotMounted;
        }
        errno = missing;
        return why;
    }
    if (expected.isEmpty())
        return declaredButNotMounted(path);
    if (mount->name == expected)
        return 0;
    // Gone, and the folder is on what lay below it, or another source took its place.
    if (!mountedOver(*mount, expected))
        return StepError::shareNotMounted;
    // As new as a share never seen before, and judged as one.
    if (const int why = declaredButNotMounted(path))
        return why;
    replaced = true;
    return 0;
}

} // namespace

QByteArray folderFileSystem(const QString &path)
{
    const std::optional<MountTable::Mount> mount = folderMount(path);
    return mount ? mount->name : QByteArray();
}

int declaredButNotMounted(const QString &path)
{
    // The mount table writes its places canonical; /etc/fstab, as its author
    // likes (a trailing slash, a symlink), and a path, as the user chose it.
    const QSet<QByteArray> mountPoints = mountTable().points();
    const QByteArray folder = canonical(QFile::encodeName(folderOf(path)), mountPoints);
    // The deepest mount point declared for the folder.
    QByteArray declared;
    const auto consider = [&](const QByteArray &point) {
        if (point.startsWith('/') && point != "/" && holds(point, folder) && point.size() > declared.size())
            declared = point;
    };
    if (FILE *fstab = ::setmntent("/etc/fstab", "re")) {
        mntent entry{};
        char buffer[4096];
        while (::getmntent_r(fstab, &entry, buffer, sizeof buffer))
            if (std::strcmp(entry.mnt_type, "swap") != 0 && entry.mnt_dir[0] == '/')
                consider(canonical(entry.mnt_dir, mountPoints));
        ::endmntent(fstab);
    }
    for (const MountTable::Mount &m : mountTable().mounts())
        if (m.type == "autofs")
            consider(m.point);
    if (declared.isEmpty())
        return 0;
    const std::optional<MountTable::Mount> on = nearestFolderMount(path);
    // Mounted there, or deeper: the folder is on what was declared.
    if (!on || (holds(declared, on->point) && on->type != "autofs"))
        return 0;
    return StepError::shareNotMounted;
}

LookupOutcome lookupFile(const QString &path, const QByteArray &expectedShare)
{
    LookupOutcome outcome;
    if (!path.isEmpty()) {
        const std::optional<MountTable::Mount> mount = folderMount(path);
        if (mount)
            outcome.fileSystem = mount->name;
        if ((outcome.error = shareVerdict(path, mount, expectedShare, outcome.shareReplaced)))
            return outcome;
    }
    outcome.found = findFirstFile(path, &outcome.error);
    return outcome;
}

WriteOutcome writeRecordLine(const QString &path, const QByteArray &record, const QByteArray &expectedShare)
{
    WriteOutcome outcome;
    if (path.isEmpty()) {
        outcome.error = ENOENT;
        return outcome;
    }
    const std::optional<MountTable::Mount> mount = folderMount(path);
    // The folder cannot be reached: its stat said why.
    const int unreachable = mount ? 0 : errno;
    if (mount)
        outcome.fileSystem = mount->name;
    if ((outcome.error = shareVerdict(path, mount, expectedShare, outcome.shareReplaced)))
        return outcome;
    if (!mount) {
        outcome.error = unreachable;
        if (!expectedShare.isEmpty())
            return outcome;
    }
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        outcome.error = errno;
        return outcome;
    }
    outcome.error = 0;
    if (fd <= SHRT_MAX)
        outcome.fileNumber = static_cast<qint16>(fd);

    outcome.record = QString::fromLocal8Bit(record);
    const bool written = outcome.fileNumber && writeAll(fd, '"' + record + "\"\r\n");
    const int writeError = written ? 0 : (errno ? errno : EIO);

    // The descriptor is gone after close() whatever it returns, and a network
    // file system may report a lost write only here.
    const bool closed = ::close(fd) == 0;
    outcome.ok = written && closed;
    if (!outcome.ok)
        outcome.error = !written ? writeError : errno;
    return outcome;
}
