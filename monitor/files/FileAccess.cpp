#include "FileAccess.h"

#include "Clock.h"
#include "WriteError.h"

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
#include <sys/statvfs.h>
#include <unistd.h>

void DirectFileAccess::startLookup(const QString &path, LookupDone done)
{
    const QByteArray expected = m_place.expectedFor(path);
    const LookupOutcome outcome = lookupFile(path, expected);
    learn(path, !outcome.found.isEmpty(), outcome.fileSystem, outcome.shareReplaced, expected,
          outcome.shareRespelled);
    done(outcome.found, outcome.failure);
}

void DirectFileAccess::startWrite(const QString &path, const Clock &clock, WriteDone done)
{
    const QByteArray expected = m_place.expectedFor(path);
    const WriteOutcome outcome = writeRecordLine(path, recordText(clock.now()), expected);
    learn(path, outcome.ok, outcome.fileSystem, outcome.shareReplaced, expected, outcome.shareRespelled);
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
        if (!share.isEmpty() && m_place.knownFor(path).isEmpty())
            m_place.expect(path, share);
        if (done)
            done(share);
    });
}

QString FileAccess::findFirstFile(const QString &path, int *error)
{
    std::optional<QString> found;
    startLookup(path, [&](const QString &name, const Failure &why) {
        found = name;
        if (error)
            *error = why.error;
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

QByteArray SharePlace::knownFor(const QString &path) const
{
    const QByteArray expected = expectedFor(path);
    return expected == anyShare ? QByteArray() : expected;
}

void SharePlace::expect(const QString &path, const QByteArray &share, bool namesShare)
{
    m_path = path;
    m_share = share.isEmpty() && namesShare ? anyShare : share;
}

bool SharePlace::learn(const QString &path, bool passed, const QByteArray &share)
{
    if (!passed || share.isEmpty() || !knownFor(path).isEmpty())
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

namespace {

QHash<QByteArray, QByteArray> &seenPoints()
{
    static QHash<QByteArray, QByteArray> points;
    return points;
}

} // namespace

QByteArray seenKey(const QByteArray &share, const QString &path)
{
    return share + '\n' + QFile::encodeName(path);
}

QByteArray shareSeenAt(const QByteArray &share, const QString &path)
{
    return seenPoints().value(seenKey(share, path));
}

void noteShareSeen(const QByteArray &share, const QString &path, const QByteArray &point)
{
    // Every passing test says it again: the same as the last costs no key.
    static QByteArray lastShare, lastPoint;
    static QString lastPath;
    if (share == lastShare && point == lastPoint && path == lastPath)
        return;
    // The local root is no share's place.
    if (share.isEmpty() || point.isEmpty() || point == "/")
        return;
    seenPoints().insert(seenKey(share, path), point);
    lastShare = share;
    lastPoint = point;
    lastPath = path;
}

void noteShareSeen(const QByteArray &share, const QString &path)
{
    // Every passing test says it again; the place stays while the share does.
    static QByteArray lastShare;
    static QString lastPath;
    if (share == lastShare && path == lastPath)
        return;
    lastShare = share;
    lastPath = path;
    // Only the mount table is read, no path on a share that may not answer;
    // a place that does not hold the folder is another mount of that name.
    const std::optional<Mount> mount = mountNamed(share);
    const QByteArray folder = QFile::encodeName(folderOf(path));
    if (mount && (folder == mount->point || folder.startsWith(mount->point + '/')))
        noteShareSeen(share, path, mount->point);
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

// A network client answers a stat from what it has cached (sshfs for 20 s,
// NFS up to a minute), so the file could be gone on the server unseen. An
// open goes to the server. 0, or why the file cannot be found; a file the
// server refuses to open is still there.
int openToFind(int folder, const char *name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? 0 : errno;
    ::close(fd);
    return 0;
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
        if ((why = openToFind(AT_FDCWD, QFile::encodeName(path).constData())))
            return none();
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
        if (::fstatat(::dirfd(d), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) &&
            openToFind(::dirfd(d), entry->d_name) == 0) {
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

// This machine's own disk, never a share: the mount that holds "/" for
// this process (in a chroot or a container the table may not show it, and
// then both are named by their id alike), or any file system on a block
// device, as a separate /home or /srv is.
bool onLocalDisk(const Mount &mount)
{
    if (mount.source.startsWith("/dev/"))
        return true;
    const std::optional<Mount> root = folderMount(QStringLiteral("/."));
    return root && root->id == mount.id && root->name == mount.name;
}

void seen(const std::optional<Mount> &mount, const QString &path)
{
    if (mount)
        noteShareSeen(mount->name, path, mount->point);
}

// Whether a test may go on in the folder of path that mount holds (none:
// the folder cannot be reached, and the test's own steps say why): 0, or why
// not. Sets replaced when mount was put over the share expected, respelled
// when mount is that share under another name, declared where the system
// declares the share that is not there, and localDisk where the folder lies
// on the local disk for a share not known yet.
int shareVerdict(const QString &path, const std::optional<Mount> &mount, const QByteArray &expected,
                 bool &replaced, bool &respelled, DeclaredMount &declared, bool &localDisk)
{
    if (!mount) {
        // A folder that is missing because its share is gone, or not there
        // yet, fails for that reason; errno keeps why the folder is missing.
        const int missing = errno;
        int why = 0;
        if (missing == ENOENT || missing == ENOTDIR) {
            bool ignored = false, alsoIgnored = false;
            if (const std::optional<Mount> above = nearestFolderMount(path);
                above && shareVerdict(path, above, expected, ignored, alsoIgnored, declared, localDisk) ==
                             StepError::shareNotMounted)
                why = StepError::shareNotMounted;
        }
        errno = missing;
        return why;
    }
    if (expected.isEmpty() || expected == SharePlace::anyShare) {
        if (const int why = declaredButNotMounted(path, &declared))
            return why;
        // A share rolled out to every desk is not this disk: the bare
        // folder below its mount point would pass.
        if (expected == SharePlace::anyShare && onLocalDisk(*mount)) {
            localDisk = true;
            return StepError::shareNotMounted;
        }
        return 0;
    }
    if (mount->name == expected)
        return 0;
    // Mounted again as "server:/..." where it was "user@server:/...".
    if (sameShare(expected, *mount)) {
        respelled = true;
        return 0;
    }
    // Gone, and the folder is on what lay below it, or another source took
    // its place. Where the system declares it is where it belongs.
    if (!mountedOver(*mount, expected)) {
        declaredButNotMounted(path, &declared);
        return StepError::shareNotMounted;
    }
    // As new as a share never seen before, and judged as one.
    if (const int why = declaredButNotMounted(path, &declared))
        return why;
    replaced = true;
    return 0;
}

// The failure names the share that is missing where the folder is not on
// it, and where it was seen; else the one it is on (or, out of reach, was
// expected on).
void nameShare(Failure &failure, const QString &path, const QByteArray &fileSystem,
               const QByteArray &expectedShare, const DeclaredMount &declared, bool localDisk)
{
    const QByteArray expected = expectedShare == SharePlace::anyShare ? QByteArray() : expectedShare;
    failure.localDisk = localDisk;
    if (failure.error == StepError::shareNotMounted) {
        failure.share = !declared.source.isEmpty() ? declared.type + ' ' + declared.source : expected;
        failure.place = declared.point;
        if (declared.point.isEmpty() && !localDisk)
            failure.seenAt = shareSeenAt(failure.share, path);
    } else {
        failure.share = fileSystem.isEmpty() ? expected : fileSystem;
    }
}

} // namespace

LookupOutcome lookupFile(const QString &path, const QByteArray &expectedShare)
{
    LookupOutcome outcome;
    Failure &failure = outcome.failure;
    DeclaredMount declared;
    bool localDisk = false;
    std::optional<Mount> mount;
    if (!path.isEmpty()) {
        mount = folderMount(path);
        if (mount)
            outcome.fileSystem = mount->name;
        failure.error = shareVerdict(path, mount, expectedShare, outcome.shareReplaced,
                                     outcome.shareRespelled, declared, localDisk);
    }
    if (!failure.error)
        outcome.found = findFirstFile(path, &failure.error);
    if (outcome.found.isEmpty()) {
        struct stat folder{};
        failure.folderAnswers = failure.error == ENOENT && !path.isEmpty() &&
                                ::stat(QFile::encodeName(folderOf(path)).constData(), &folder) == 0 &&
                                S_ISDIR(folder.st_mode);
        // A file missing from a folder on this disk, with no share known:
        // it may be the bare mount point of a share not mounted.
        if (failure.folderAnswers && expectedShare.isEmpty() && mount && onLocalDisk(*mount))
            localDisk = true;
        nameShare(failure, path, outcome.fileSystem, expectedShare, declared, localDisk);
    } else {
        failure.error = 0;
        seen(mount, path);
    }
    return outcome;
}

namespace {

// sshfs passes the server's "no room" or "no more files" on as a refusal
// (EPERM) or as a missing file (ENOENT) when a file is created in a folder
// that is there: said as the full share it is.
int refinedOpenError(const QString &path, int error)
{
    struct statvfs room{};
    if ((error == EPERM || error == EIO || error == ENOENT) &&
        ::statvfs(QFile::encodeName(folderOf(path)).constData(), &room) == 0 && room.f_blocks > 0 &&
        (room.f_bavail == 0 || (room.f_files > 0 && room.f_favail == 0)))
        return ENOSPC;
    return error;
}

} // namespace

WriteOutcome writeRecordLine(const QString &path, const QByteArray &record, const QByteArray &expectedShare)
{
    WriteOutcome outcome;
    Failure &failure = outcome.failure;
    DeclaredMount declared;
    bool localDisk = false;
    const auto failed = [&](int error) {
        failure.error = error;
        nameShare(failure, path, outcome.fileSystem, expectedShare, declared, localDisk);
        return outcome;
    };
    if (path.isEmpty())
        return failed(ENOENT);
    const std::optional<Mount> mount = folderMount(path);
    // The folder cannot be reached: its stat said why.
    const int unreachable = mount ? 0 : errno;
    if (mount)
        outcome.fileSystem = mount->name;
    if (const int why = shareVerdict(path, mount, expectedShare, outcome.shareReplaced,
                                     outcome.shareRespelled, declared, localDisk))
        return failed(why);
    if (!mount && !expectedShare.isEmpty())
        return failed(unreachable);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return failed(refinedOpenError(path, errno));
    failure.error = 0;
    if (fd <= SHRT_MAX)
        outcome.fileNumber = static_cast<qint16>(fd);

    outcome.record = QString::fromLocal8Bit(record);
    const bool written = outcome.fileNumber && writeAll(fd, '"' + record + "\"\r\n");
    int error = written ? 0 : (errno ? errno : EIO);
    // A network file system takes a write at once and may say only at the
    // flush that the server refused it. One that cannot flush says so.
    if (!error && ::fdatasync(fd) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    // Past the write and the flush, a share with no room left for a user is
    // full: the test's own few bytes may still fit in the page that emptying
    // the file freed, and nobody can save anything else there. A network
    // file system may report a lost write only at the close.
    error = finishWrite(fd, error, true);
    outcome.ok = error == 0;
    if (outcome.ok)
        seen(mount, path);
    return outcome.ok ? outcome : failed(error);
}
