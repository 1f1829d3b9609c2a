/*
 * Reads desk events out of a folder of systemd journal files and hands them to a callback one at a
 * time. The files are collected by name, opened and checked by their headers here, and only then
 * passed as descriptors to the journal library, so that one bad file costs a note in the result
 * instead of the whole reading. Files cut short are replaced by padded temporary copies, which,
 * like the descriptors, must outlive the open journal. Entries are filtered by message id, and the
 * same table turns each id back into an event kind.
 */
#include "JournalReader.h"

#include "SystemLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryFile>

#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Kind
{
    SystemLogEvent::Kind logged;
    DeskEvent::Kind read;
};
// Used twice: it sets the filter on the journal and maps a found id back to an event kind. A kind
// without a row here is neither searched for nor reported.
constexpr Kind kinds[] = {
    {SystemLogEvent::Kind::Started, DeskEvent::Kind::Started},
    {SystemLogEvent::Kind::Outage, DeskEvent::Kind::Outage},
    {SystemLogEvent::Kind::CauseChanged, DeskEvent::Kind::CauseChanged},
    {SystemLogEvent::Kind::Returned, DeskEvent::Kind::Returned},
    {SystemLogEvent::Kind::Ended, DeskEvent::Kind::Ended},
    {SystemLogEvent::Kind::ShareWatched, DeskEvent::Kind::ShareWatched},
};

// Reads eight bytes, lowest first, whatever the byte order or alignment of the machine. It starts
// at the highest byte: 10 01 00 00 00 00 00 00 (hex) gives 1 after i = 1, then 1 << 8 | 0x10 =
// 272.
quint64 little64(const unsigned char *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The value of field in the entry under the read position; empty if none.
QByteArray field(sd_journal *journal, const char *name, std::size_t nameLength)
{
    const void *data = nullptr;
    std::size_t length = 0;
    // The library returns name and value together, as in _HOSTNAME=desk1: 15 bytes with a name of
    // 9, so the value is the 5 bytes from offset 10. The length check keeps the subtraction below
    // from wrapping around. The bytes are copied because the library's pointer holds only until
    // the next read.
    if (::sd_journal_get_data(journal, name, &data, &length) < 0 || length <= nameLength)
        return {};
    return QByteArray(static_cast<const char *>(data) + nameLength + 1,
                      static_cast<qsizetype>(length - nameLength - 1));
}

// A file that the journal library would refuse as a whole: cut short (a
// disk that filled, a copy that broke off). Its readable part goes to the
// library in a copy padded to the length its header promises: entries whose
// objects lie in the missing part end the reading of that file, those before
// it are read. The copy has a name, as the library refuses a deleted file.
int paddedCopy(int fd, quint64 length, std::vector<std::unique_ptr<QTemporaryFile>> &copies)
{
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/drahtwacht-journal-XXXXXX"));
    if (!copy->open())
        return -1;
    const int out = static_cast<int>(copy->handle());
    off_t in = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // A failed read or a short write gives up the copy; the temporary file is then removed
        // with its object.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), in);
        if (got == 0)
            break;
        if (got < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            return -1;
        in += got;
    }
    // Growing a file this way adds zero bytes without writing them, so a large promised length
    // costs little disk space.
    if (::ftruncate(out, static_cast<off_t>(length)) != 0)
        return -1;
    const int reopened =
        ::open(QFile::encodeName(copy->fileName()).constData(), O_RDONLY | O_CLOEXEC);
    // The object has to be kept: its destructor deletes the file, and with it the name the library
    // insists on.
    copies.push_back(std::move(copy));
    return reopened;
}

// Every file in a journal folder stays open: as many as the system allows.
void allowManyFiles()
{
    // Raises the soft limit to the hard one for the whole process. If that fails, files beyond the
    // limit fail to open and are counted as unreadable.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Expects a positive errno; the journal library's results are negative and are negated by the
// callers.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The files given to the library, open until it is done with them.
struct OpenFiles
{
    // fds and names run in step: the same index means the same file. copies has no such order and
    // only keeps the temporary files alive.
    std::vector<int> fds;
    QStringList names;
    std::vector<std::unique_ptr<QTemporaryFile>> copies;
    OpenFiles() = default;
    OpenFiles(const OpenFiles &) = delete;
    OpenFiles &operator=(const OpenFiles &) = delete;
    ~OpenFiles()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    void add(int fd, const QString &name)
    {
        fds.push_back(fd);
        names << name;
    }
    // Entries after i move down by one, so a caller looping over the indexes must go from the end.
    // A padded copy stays in copies until the destructor.
    void drop(std::size_t i)
    {
        ::close(fds[i]);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        names.removeAt(static_cast<qsizetype>(i));
    }
    int openJournal(sd_journal **journal)
    {
        // No file at all is reported like a refusal by the library, as a negative errno, so the
        // caller needs one check for both.
        return fds.empty() ? -ENOENT
                           : ::sd_journal_open_files_fd(journal, fds.data(),
                                                        static_cast<unsigned>(fds.size()), 0);
    }
};

// The folder's journal files, and those of its folders one level down, as
// /var/log/journal keeps one folder per machine.
QStringList journalFiles(const QString &folder)
{
    const QStringList patterns{QStringLiteral("*.journal"), QStringLiteral("*.journal~")};
    QStringList names;
    QDirIterator files(folder, patterns, QDir::Files);
    while (files.hasNext())
        names << files.next();
    QDirIterator machines(folder, QDir::Dirs | QDir::NoDotAndDotDot);
    while (machines.hasNext()) {
        QDirIterator inner(machines.next(), patterns, QDir::Files);
        while (inner.hasNext())
            names << inner.next();
    }
    // Directory order is arbitrary; sorting keeps the order of the messages the same from run to
    // run.
    names.sort();
    return names;
}

} // namespace

// error is set only when nothing can be read at all; damaged collects what was left out while
// reading goes on. sink runs inside this call and gets the same event object each time, so it must
// copy what it wants to keep.
JournalReader::Result JournalReader::read(const QString &folder,
                                          const std::function<void(const DeskEvent &)> &sink)
{
    Result result;
    const QFileInfo info(folder);
    if (!info.exists()) {
        result.error = QStringLiteral("den Ordner %1 gibt es nicht").arg(folder);
        return result;
    }
    if (!info.isDir()) {
        result.error = QStringLiteral("%1 ist kein Ordner: --journal braucht einen Journal-Ordner "
                                      "wie /var/log/journal/remote")
                           .arg(folder);
        return result;
    }
    allowManyFiles();
    OpenFiles open;
    int unreadable = 0;
    QString unreadableWhy;
    for (const QString &name : journalFiles(folder)) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++unreadable;
            // Only the last reason is kept, for one message covering all files that failed to
            // open.
            unreadableWhy = systemError(errno);
            continue;
        }
        unsigned char header[112] = {};
        struct stat status
        {
        };
        const bool journal =
            ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::memcmp(header, "LPKSHHRH", 8) == 0 && ::fstat(fd, &status) == 0;
        if (!journal) {
            ::close(fd);
            result.damaged
                << QStringLiteral("%1 ist keine Journaldatei und wurde übersprungen").arg(name);
            continue;
        }
        // Fields of 256 and 8388352 promise 8388608 bytes: a file of 5000000 bytes is cut short
        // and gets padded, one of 8388608 or more is used as it is.
        const quint64 promised = little64(header + 88) + little64(header + 96);
        if (promised <= static_cast<quint64>(status.st_size)) {
            open.add(fd, name);
            continue;
        }
        // A promise of 2^40 bytes or more is not followed; such a file is reported as unreadable.
        const int copy = promised < (quint64(1) << 40) ? paddedCopy(fd, promised, open.copies) : -1;
        ::close(fd);
        if (copy < 0) {
            result.damaged
                << QStringLiteral("%1 ist abgeschnitten und kann nicht gelesen werden").arg(name);
            continue;
        }
        result.damaged
            << QStringLiteral(
                   "%1 ist abgeschnitten: nur die Einträge vor der Bruchstelle sind berücksichtigt")
                   .arg(name);
        // Added under the original name, so later messages never show the temporary one.
        open.add(copy, name);
    }
    if (unreadable > 0)
        result.damaged << QStringLiteral("%1 Journaldateien in %2 können nicht gelesen werden: %3")
                              .arg(unreadable)
                              .arg(folder, unreadableWhy);

    sd_journal *journal = nullptr;
    int r = open.openJournal(&journal);
    if (r < 0 && open.fds.size() > 1) {
        // The library refuses all for one file it cannot read (a newer
        // format, a damage the header does not show): which one?
        for (std::size_t i = open.fds.size(); i-- > 0;) {
            // Each file is opened alone to find those refused, from the last to the first because
            // drop() shifts the indexes behind it.
            sd_journal *one = nullptr;
            const int refused = ::sd_journal_open_files_fd(&one, &open.fds[i], 1, 0);
            if (refused >= 0) {
                ::sd_journal_close(one);
                continue;
            }
            result.damaged << QStringLiteral(
                                  "%1 kann nicht gelesen werden (%2) und wurde übersprungen")
                                  .arg(open.names[static_cast<qsizetype>(i)],
                                       systemError(-refused));
            open.drop(i);
        }
        r = open.openJournal(&journal);
    }
    if (r < 0) {
        // A single file skips the search above, so its reason is given here.
        if (open.fds.size() == 1)
            result.damaged << QStringLiteral("%1 kann nicht gelesen werden (%2)")
                                  .arg(open.names.first(), systemError(-r));
        result.error =
            QStringLiteral(
                "%1 ist kein lesbares Journal: der Ordner enthält keine Journaldatei (*.journal), "
                "die sich lesen lässt")
                .arg(folder);
        return result;
    }
    // Matches on the same field are alternatives to the library: an entry passes if it carries one
    // of these ids.
    for (const Kind &kind : kinds) {
        const QByteArray match = QByteArray("MESSAGE_ID=") + SystemLog::messageId(kind.logged);
        ::sd_journal_add_match(journal, match.constData(), static_cast<std::size_t>(match.size()));
    }
    DeskEvent event;
    QByteArray host;
    while ((r = ::sd_journal_next(journal)) > 0) {
        const QByteArray id = field(journal, "MESSAGE_ID", 10);
        const Kind *kind = std::find_if(std::begin(kinds), std::end(kinds), [&id](const Kind &k) {
            return id == SystemLog::messageId(k.logged);
        });
        std::uint64_t usec = 0;
        if (kind == std::end(kinds) || ::sd_journal_get_realtime_usec(journal, &usec) < 0)
            continue;
        event.kind = kind->read;
        // Microseconds are cut to whole seconds, not rounded: 1700000000999999 becomes 1700000000.
        event.at = static_cast<std::time_t>(usec / 1000000);
        // Most entries come from a few desks: the name is made once per change.
        if (const QByteArray name = field(journal, "_HOSTNAME", 9); name != host) {
            host = name;
            event.desk = QString::fromUtf8(name);
        }
        // Set anew for every entry: a missing field comes back empty and so clears what the
        // previous entry left in event.
        event.path = QFile::decodeName(field(journal, "DRAHTWACHT_PATH", 15));
        event.share = field(journal, "DRAHTWACHT_SHARE", 16);
        event.cause = QString::fromUtf8(field(journal, "DRAHTWACHT_CAUSE", 16));
        sink(event);
    }
    // Zero is the normal end, a negative value a broken reading. Events already handed to sink
    // stand, so this is noted as damage and not as an error.
    if (r < 0)
        result.damaged
            << QStringLiteral(
                   "das Journal in %1 bricht beim Lesen ab (%2): die Einträge danach fehlen")
                   .arg(folder, QString::fromLocal8Bit(std::strerror(-r)));
    ::sd_journal_close(journal);
    return result;
}
