#include "JournalReader.h"

#include "ErrorWords.h"
#include "RecordFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// The kinds of entry a report reads: every kind but the log's trouble.
constexpr EventKind readKinds[] = {EventKind::Started, EventKind::Outage,  EventKind::CauseChanged,
                                   EventKind::Returned, EventKind::Ended,   EventKind::ShareWatched,
                                   EventKind::Rested,  EventKind::Woke,    EventKind::Resumed,
                                   EventKind::ModeChanged, EventKind::Watching};

bool reported(EventKind kind)
{
    return std::find(std::begin(readKinds), std::end(readKinds), kind) != std::end(readKinds);
}

quint64 little64(const unsigned char *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// The value of field in the entry under the read position; empty if none.
QByteArray field(sd_journal *journal, std::string_view name)
{
    const void *data = nullptr;
    std::size_t length = 0;
    if (::sd_journal_get_data(journal, name.data(), &data, &length) < 0 || length <= name.size())
        return {};
    return QByteArray(static_cast<const char *>(data) + name.size() + 1,
                      static_cast<qsizetype>(length - name.size() - 1));
}

// A file that the journal library would refuse as a whole: cut short (a
// disk that filled, a copy that broke off). Its readable part goes to the
// library in a copy padded to the length its header promises: entries whose
// objects lie in the missing part end the reading of that file, those before
// it are read. The copy has a name, as the library refuses a deleted file.
QString paddedCopy(int fd, quint64 length, std::vector<std::unique_ptr<QTemporaryFile>> &copies)
{
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/drahtwacht-journal-XXXXXX"));
    if (!copy->open())
        return {};
    const int out = static_cast<int>(copy->handle());
    off_t in = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), in);
        if (got == 0)
            break;
        if (got < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            return {};
        in += got;
    }
    if (::ftruncate(out, static_cast<off_t>(length)) != 0)
        return {};
    copy->close();
    const QString name = copy->fileName();
    copies.push_back(std::move(copy));
    return name;
}

// Why, in German: the report does not set the locale the system's words
// would follow.
QString systemError(int error)
{
    // The library's word for a file with flags it does not know.
    if (error == EPROTONOSUPPORT)
        return QStringLiteral("ein neueres Journalformat, als diese Version lesen kann");
    return ErrorWords::reason(error);
}

// A journal file's own descriptor for the library: some versions close it
// with the journal, others leave it open.
void closeAfterJournal(int fd)
{
    if (::fcntl(fd, F_GETFD) != -1)
        ::close(fd);
}

// What is known of the desks across the files of a folder.
struct Seen
{
    // Per host name, the machine that had it first.
    QHash<QByteArray, QByteArray> machines;
    // Per boot of a desk, its latest entry so far, and the kinds of entry at that
    // moment (a restart's end and start may share it).
    struct Latest
    {
        quint64 monotonic = 0;
        unsigned kinds = 0;
    };
    QHash<QByteArray, Latest> boots;
};

// An entry not seen before. A desk that lost its upload's state sends its
// entries again: each boot's entries come in the order of its monotonic
// clock, so one not later than the latest of its boot was read already.
// Desks in containers share their host's boots.
bool firstTime(sd_journal *journal, EventKind kind, const QByteArray &desk, Seen &seen)
{
    std::uint64_t monotonic = 0;
    sd_id128_t boot{};
    if (::sd_journal_get_monotonic_usec(journal, &monotonic, &boot) < 0)
        return true;
    Seen::Latest &latest =
        seen.boots[QByteArray(reinterpret_cast<const char *>(boot.bytes), sizeof boot.bytes) + desk];
    const unsigned bit = 1u << static_cast<unsigned>(kind);
    if (monotonic < latest.monotonic || (monotonic == latest.monotonic && (latest.kinds & bit) != 0))
        return false;
    if (monotonic > latest.monotonic)
        latest = {monotonic, 0};
    latest.kinds |= bit;
    return true;
}

// The desk's name in the report. Desks made from one image may share a host
// name, never their machine: a later one is told apart by its machine's ID.
QString deskName(const QByteArray &host, const QByteArray &machine, Seen &seen)
{
    if (!machine.isEmpty() && !seen.machines.contains(host))
        seen.machines.insert(host, machine);
    return machine.isEmpty() || seen.machines.value(host) == machine
               ? QString::fromUtf8(host)
               : QStringLiteral("%1 (%2)").arg(QString::fromUtf8(host), QString::fromLatin1(machine.left(8)));
}

// Opens the journal file fd for its entries of the program; matched: the
// journal's index finds them, else each entry is looked at. Null, and
// *refused why, if the library refuses the file.
sd_journal *openJournal(int fd, bool matched, int *refused)
{
    sd_journal *journal = nullptr;
    *refused = ::sd_journal_open_files_fd(&journal, &fd, 1, 0);
    if (*refused < 0)
        return nullptr;
    if (matched)
        for (const EventKind kind : readKinds) {
            const QByteArray match =
                QByteArray(JournalFormat::Field::messageId.data(), JournalFormat::Field::messageId.size()) + '=' +
                JournalFormat::messageId(kind);
            ::sd_journal_add_match(journal, match.constData(), static_cast<std::size_t>(match.size()));
        }
    return journal;
}

// Gives the program's entries of one journal file to sink, in the file's
// order: each desk's in its own order. matched: as for openJournal(). 0, or
// why the file cannot be read (negative), or why its reading broke off
// (positive).
int readFile(int fd, bool matched, Seen &seen, const std::function<void(const DeskEvent &)> &sink)
{
    int refused = 0;
    sd_journal *journal = openJournal(fd, matched, &refused);
    if (!journal) {
        closeAfterJournal(fd);
        return refused;
    }
    namespace Field = JournalFormat::Field;
    DeskEvent event;
    QByteArray host, machine;
    int r = 0;
    while ((r = ::sd_journal_next(journal)) > 0) {
        const std::optional<EventKind> kind = JournalFormat::kindOfMessageId(field(journal, Field::messageId));
        std::uint64_t usec = 0;
        if (!kind || !reported(*kind) || ::sd_journal_get_realtime_usec(journal, &usec) < 0)
            continue;
        const QByteArray name = field(journal, Field::host);
        const QByteArray machineId = field(journal, Field::machine);
        if (!firstTime(journal, *kind, machineId + '\x1f' + name, seen))
            continue;
        event.kind = *kind;
        event.us = static_cast<qint64>(usec);
        event.at = static_cast<std::time_t>(usec / 1000000);
        // Entries come in runs from one desk: its name is made once per run.
        if (name != host || machineId != machine) {
            host = name;
            machine = machineId;
            event.desk = deskName(name, machineId, seen);
        }
        event.path = QFile::decodeName(field(journal, Field::path));
        event.share = field(journal, Field::share);
        event.cause = QString::fromUtf8(field(journal, Field::cause));
        sink(event);
    }
    ::sd_journal_close(journal);
    closeAfterJournal(fd);
    return r < 0 ? -r : 0;
}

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
    names.sort();
    return names;
}

// One file at a time: the library maps what it reads of a file until
// the file is closed, and a collector holds hundreds of large ones.
struct File
{
    // What is opened: the file, or the copy of one cut short.
    QString open;
    QString name;
    bool whole;
    quint64 firstEntry;
    // The writer's sequence, which goes on across the files it rotates,
    // and where in it the file begins.
    QByteArray sequence;
    quint64 firstNumber;
};

// Why folder is no journal folder at all; empty if it may be one.
QString folderTrouble(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("den Ordner %1 gibt es nicht").arg(folder);
    if (!info.isDir())
        return QStringLiteral("%1 ist kein Ordner: --journal braucht einen Journal-Ordner "
                              "wie /var/log/journal/remote")
            .arg(folder);
    return {};
}

// The journal file name as its header describes it, or none, with what is
// wrong with it in damaged. A file cut short is read from a padded copy.
std::optional<File> look(const QString &name, int fd, QStringList &damaged,
                         std::vector<std::unique_ptr<QTemporaryFile>> &copies)
{
    unsigned char header[208] = {};
    struct stat status
    {
    };
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "LPKSHHRH", 8) != 0 || ::fstat(fd, &status) != 0) {
        damaged << QStringLiteral("%1 ist keine Journaldatei und wurde übersprungen").arg(name);
        return std::nullopt;
    }
    const quint64 firstEntry = little64(header + 184);
    const QByteArray sequence(reinterpret_cast<const char *>(header + 72), 16);
    const quint64 firstNumber = little64(header + 168);
    const quint64 promised = little64(header + 88) + little64(header + 96);
    if (promised <= static_cast<quint64>(status.st_size))
        return File{name, name, true, firstEntry, sequence, firstNumber};
    const QString copy = promised < (quint64(1) << 40) ? paddedCopy(fd, promised, copies) : QString();
    if (copy.isEmpty()) {
        damaged << QStringLiteral("%1 ist abgeschnitten und kann nicht gelesen werden").arg(name);
        return std::nullopt;
    }
    damaged << QStringLiteral(
                   "%1 ist abgeschnitten: nur die Einträge vor der Bruchstelle sind berücksichtigt")
                   .arg(name);
    // Matches fail as a whole where the index points into the missing
    // part: such a file is read entry by entry.
    return File{copy, name, false, firstEntry, sequence, firstNumber};
}

// The folder's journal files that can be read, with what is wrong with the others.
std::vector<File> filesOf(const QString &folder, QStringList &damaged,
                          std::vector<std::unique_ptr<QTemporaryFile>> &copies)
{
    std::vector<File> files;
    int unreadable = 0;
    QString unreadableWhy;
    for (const QString &name : journalFiles(folder)) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++unreadable;
            unreadableWhy = systemError(errno);
            continue;
        }
        std::optional<File> file = look(name, fd, damaged, copies);
        ::close(fd);
        if (file)
            files.push_back(std::move(*file));
    }
    if (unreadable > 0)
        damaged << QStringLiteral("%1 Journaldateien in %2 können nicht gelesen werden: %3")
                       .arg(unreadable)
                       .arg(folder, unreadableWhy);
    return files;
}

// A writer's files in the order it wrote them: a file may begin with a
// desk's entries sent late, older than those of the file before. A
// collector names the files it rotates after the one in use
// ("remote@....journal" beside "remote.journal"), which comes last; the
// rotated ones follow its sequence where they share one (systemd 252),
// else their first entries. Other writers' files by their first entry.
void sortAsWritten(std::vector<File> &files)
{
    const auto writer = [](const File &file) {
        const QFileInfo where(file.name);
        QString base = where.fileName().section(u'@', 0, 0);
        if (base.endsWith(QLatin1String(".journal")))
            base.chop(8);
        return where.path() + u'/' + base;
    };
    const auto inUse = [](const File &file) {
        return !QFileInfo(file.name).fileName().contains(u'@');
    };
    QHash<QString, quint64> writerBegins;
    QHash<QString, quint64> sequenceBegins;
    for (const File &file : files) {
        for (auto [hash, key] :
             {std::pair{&writerBegins, writer(file)},
              std::pair{&sequenceBegins,
                        writer(file) + QString::fromLatin1(file.sequence.toHex())}}) {
            const auto known = hash->find(key);
            if (known == hash->end())
                hash->insert(key, file.firstEntry);
            else
                *known = std::min(*known, file.firstEntry);
        }
    }
    const auto order = [&](const File &file) {
        const QString name = writer(file);
        return std::tuple(writerBegins.value(name), name, inUse(file),
                          sequenceBegins.value(name + QString::fromLatin1(file.sequence.toHex())),
                          file.sequence, file.firstNumber);
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const File &a, const File &b) { return order(a) < order(b); });
}

// Reads the files in turn; how many could be read.
int readFiles(const std::vector<File> &files, const std::function<void(const DeskEvent &)> &sink,
              QStringList &damaged)
{
    int read = 0;
    Seen seen;
    for (const File &file : files) {
        const int fd = ::open(QFile::encodeName(file.open).constData(), O_RDONLY | O_CLOEXEC);
        const int trouble = fd < 0 ? -errno : readFile(fd, file.whole, seen, sink);
        if (trouble < 0)
            // A newer format, or a damage the header does not show.
            damaged << QStringLiteral("%1 kann nicht gelesen werden (%2) und wurde übersprungen")
                           .arg(file.name, systemError(-trouble));
        else
            ++read;
        if (trouble > 0)
            damaged << QStringLiteral("%1 bricht beim Lesen ab (%2): die Einträge danach fehlen")
                           .arg(file.name, systemError(trouble));
    }
    return read;
}

} // namespace

JournalReader::Result JournalReader::read(const QString &folder,
                                          const std::function<void(const DeskEvent &)> &sink)
{
    Result result;
    result.error = folderTrouble(folder);
    if (!result.error.isEmpty())
        return result;
    // Copies of files cut short outlive their reading.
    std::vector<std::unique_ptr<QTemporaryFile>> copies;
    std::vector<File> files = filesOf(folder, result.damaged, copies);
    sortAsWritten(files);
    if (readFiles(files, sink, result.damaged) == 0)
        result.error =
            QStringLiteral("%1 ist kein lesbares Journal: der Ordner enthält keine Journaldatei "
                           "(*.journal), die sich lesen lässt")
                .arg(folder);
    return result;
}
