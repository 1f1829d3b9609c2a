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
#include <queue>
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
constexpr Kind kinds[] = {
    {SystemLogEvent::Kind::Started, DeskEvent::Kind::Started},
    {SystemLogEvent::Kind::Outage, DeskEvent::Kind::Outage},
    {SystemLogEvent::Kind::CauseChanged, DeskEvent::Kind::CauseChanged},
    {SystemLogEvent::Kind::Returned, DeskEvent::Kind::Returned},
    {SystemLogEvent::Kind::Ended, DeskEvent::Kind::Ended},
    {SystemLogEvent::Kind::ShareWatched, DeskEvent::Kind::ShareWatched},
};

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
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), in);
        if (got == 0)
            break;
        if (got < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            return -1;
        in += got;
    }
    if (::ftruncate(out, static_cast<off_t>(length)) != 0)
        return -1;
    const int reopened =
        ::open(QFile::encodeName(copy->fileName()).constData(), O_RDONLY | O_CLOEXEC);
    copies.push_back(std::move(copy));
    return reopened;
}

// Every file in a journal folder stays open: as many as the system allows.
void allowManyFiles()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The program's entries of one desk in one journal file, one at a time, in
// the desk's own order. A collector keeps its files by the address that sent
// them and orders entries as they arrive: desks behind one address share a
// file, and a desk that was offline for a while sends late. So each desk is
// read on its own, and all are merged by time.
struct Stream
{
    int fd;
    sd_journal *journal = nullptr;
    bool pending = false;
    std::uint64_t usec = 0;
    DeskEvent event;
    QByteArray host;
    int error = 0;

    // matched: the journal's index finds the entries; else each is looked
    // at. hostMatch: "_HOSTNAME=..." of the one desk to read, or empty.
    Stream(int file, bool matched, const QByteArray &hostMatch, int *refused)
        : fd(::fcntl(file, F_DUPFD_CLOEXEC, 0))
    {
        *refused = ::sd_journal_open_files_fd(&journal, &fd, 1, 0);
        if (*refused < 0 || !matched)
            return;
        for (const Kind &kind : kinds) {
            const QByteArray match = QByteArray("MESSAGE_ID=") + SystemLog::messageId(kind.logged);
            ::sd_journal_add_match(journal, match.constData(),
                                   static_cast<std::size_t>(match.size()));
        }
        if (!hostMatch.isEmpty())
            ::sd_journal_add_match(journal, hostMatch.constData(),
                                   static_cast<std::size_t>(hostMatch.size()));
    }
    ~Stream()
    {
        if (journal)
            ::sd_journal_close(journal);
        // Some versions of the library close the file with the journal,
        // others leave it open; nothing opens a file in between.
        if (::fcntl(fd, F_GETFD) != -1)
            ::close(fd);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    void advance()
    {
        pending = false;
        int r = 0;
        while ((r = ::sd_journal_next(journal)) > 0) {
            const QByteArray id = field(journal, "MESSAGE_ID", 10);
            const Kind *kind =
                std::find_if(std::begin(kinds), std::end(kinds),
                             [&id](const Kind &k) { return id == SystemLog::messageId(k.logged); });
            if (kind == std::end(kinds) || ::sd_journal_get_realtime_usec(journal, &usec) < 0)
                continue;
            event.kind = kind->read;
            event.at = static_cast<std::time_t>(usec / 1000000);
            // Entries come in runs from one desk: its name is made once per run.
            if (const QByteArray name = field(journal, "_HOSTNAME", 9); name != host) {
                host = name;
                event.desk = QString::fromUtf8(name);
            }
            event.path = QFile::decodeName(field(journal, "DRAHTWACHT_PATH", 15));
            event.share = field(journal, "DRAHTWACHT_SHARE", 16);
            event.cause = QString::fromUtf8(field(journal, "DRAHTWACHT_CAUSE", 16));
            pending = true;
            return;
        }
        if (r < 0)
            error = -r;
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
    names.sort();
    return names;
}

} // namespace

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
    // Files, and copies of files cut short, outlive the streams that read them.
    std::vector<std::unique_ptr<QTemporaryFile>> copies;
    struct Descriptors
    {
        std::vector<int> fds;
        ~Descriptors()
        {
            for (const int fd : fds)
                ::close(fd);
        }
    } files;
    std::vector<std::unique_ptr<Stream>> streams;
    int unreadable = 0;
    QString unreadableWhy;
    const auto add = [&](int fd, const QString &name, bool matched) {
        files.fds.push_back(fd);
        int refused = 0;
        auto stream = std::make_unique<Stream>(fd, matched, QByteArray(), &refused);
        if (refused < 0) {
            // A newer format, or a damage the header does not show.
            result.damaged << QStringLiteral(
                                  "%1 kann nicht gelesen werden (%2) und wurde übersprungen")
                                  .arg(name, systemError(-refused));
            return;
        }
        QList<QByteArray> hosts;
        const void *data = nullptr;
        std::size_t length = 0;
        if (matched && ::sd_journal_query_unique(stream->journal, "_HOSTNAME") >= 0)
            while (::sd_journal_enumerate_unique(stream->journal, &data, &length) > 0)
                hosts << QByteArray(static_cast<const char *>(data),
                                    static_cast<qsizetype>(length));
        if (hosts.size() <= 1) {
            streams.push_back(std::move(stream));
            return;
        }
        for (const QByteArray &host : hosts) {
            auto desk = std::make_unique<Stream>(fd, true, host, &refused);
            if (refused >= 0)
                streams.push_back(std::move(desk));
        }
    };
    for (const QString &name : journalFiles(folder)) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++unreadable;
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
        const quint64 promised = little64(header + 88) + little64(header + 96);
        if (promised <= static_cast<quint64>(status.st_size)) {
            add(fd, name, true);
            continue;
        }
        const int copy = promised < (quint64(1) << 40) ? paddedCopy(fd, promised, copies) : -1;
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
        // Matches fail as a whole where the index points into the missing
        // part: such a file is read entry by entry.
        add(copy, name, false);
    }
    if (unreadable > 0)
        result.damaged << QStringLiteral("%1 Journaldateien in %2 können nicht gelesen werden: %3")
                              .arg(unreadable)
                              .arg(folder, unreadableWhy);
    if (streams.empty()) {
        result.error =
            QStringLiteral("%1 ist kein lesbares Journal: der Ordner enthält keine Journaldatei "
                           "(*.journal), die sich lesen lässt")
                .arg(folder);
        return result;
    }

    const auto later = [](const Stream *a, const Stream *b) { return a->usec > b->usec; };
    std::priority_queue<Stream *, std::vector<Stream *>, decltype(later)> next(later);
    for (const auto &stream : streams) {
        stream->advance();
        if (stream->pending)
            next.push(stream.get());
    }
    while (!next.empty()) {
        Stream *first = next.top();
        next.pop();
        sink(first->event);
        first->advance();
        if (first->pending)
            next.push(first);
    }
    for (const auto &stream : streams)
        if (stream->error)
            result.damaged
                << QStringLiteral(
                       "das Journal in %1 bricht beim Lesen ab (%2): die Einträge danach fehlen")
                       .arg(folder, systemError(stream->error));
    return result;
}
