#include "OutageLogReader.h"

#include "ErrorWords.h"
#include "RecordFormat.h"
#include "StepError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The moment of local time t with summer time dst; -1 if there is none.
std::time_t reading(std::tm t, int dst)
{
    t.tm_isdst = dst;
    const std::tm asked = t;
    const std::time_t at = std::mktime(&t);
    return at != -1 && t.tm_isdst == dst && t.tm_hour == asked.tm_hour &&
                   t.tm_min == asked.tm_min && t.tm_mday == asked.tm_mday
               ? at
               : -1;
}

// The moment of a line's time stamp, local time without an offset, as the
// log writes it. previous: the moment of the line before.
bool stamp(const QByteArray &line, std::time_t previous, std::time_t *at)
{
    const std::optional<std::tm> stamped = LogFormat::stampOf(line);
    if (!stamped)
        return false;
    std::tm t = *stamped;
    // When summer time ends, an hour of local time comes twice, and the log
    // writes no offset. Its lines are in order: the earlier reading, unless
    // that lies before the line before.
    const std::time_t summer = reading(t, 1), winter = reading(t, 0);
    if (summer != -1 && winter != -1 && summer != winter) {
        const std::time_t early = std::min(summer, winter);
        *at = early >= previous ? early : std::max(summer, winter);
        return true;
    }
    t.tm_isdst = -1;
    *at = std::mktime(&t);
    return *at != -1;
}

// The event of a line's text, what follows its time stamp, into event. place:
// that of the run under way, which an outage line repeats before its cause;
// a start line sets it. False if the text is in no form the log writes.
bool parseText(const QString &text, QString &place, DeskEvent &event)
{
    const std::optional<LogFormat::Head> head = LogFormat::headOf(text);
    if (!head)
        return false;
    const std::optional<EventKind> kind = head->kind;
    event.kind = *kind;
    const QStringView rest = QStringView(text).mid(head->length);
    std::optional<QString> path = QString();
    switch (*kind) {
    case EventKind::Started: {
        const qsizetype interval = rest.lastIndexOf(LogFormat::intervalSeparator);
        place = rest.left(interval).toString();
        path = interval >= 0 ? LogFormat::placePath(place) : std::nullopt;
        break;
    }
    case EventKind::Outage: {
        const QString before = place + LogFormat::causeSeparator.toString();
        const qsizetype causeAt = !place.isEmpty() && rest.startsWith(before)
                                      ? before.size()
                                      : rest.indexOf(LogFormat::causeSeparator) + LogFormat::causeSeparator.size();
        path = causeAt >= LogFormat::causeSeparator.size()
                   ? LogFormat::placePath(rest.left(causeAt - LogFormat::causeSeparator.size()))
                   : std::nullopt;
        event.cause = LogFormat::outageCause(QStringView(text).left(head->length), rest.mid(causeAt));
        break;
    }
    case EventKind::ModeChanged:
        place = rest.toString();
        path = LogFormat::placePath(place);
        break;
    case EventKind::CauseChanged:
        event.cause = LogFormat::unescaped(rest);
        break;
    case EventKind::ShareWatched:
        event.share = LogFormat::unescaped(rest).toLocal8Bit();
        break;
    case EventKind::Returned:
    case EventKind::Ended:
    case EventKind::Rested:
    case EventKind::Woke:
    case EventKind::Resumed:
        break;
    case EventKind::Trouble:
    case EventKind::Watching:
        // Never a line of the log.
        return false;
    }
    if (!path)
        return false;
    event.path = *path;
    return true;
}

// The part name of the log, opened; or why it cannot be read, in German.
// rotated: the part is the rotated one, which need not be there (then
// neither is set).
QString openPart(const QString &name, bool rotated, QFile &part)
{
    // The system's reason, in German, where the file cannot be opened.
    // Not blocking: a FIFO given as the log would wait for a writer forever.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status
    {
    };
    // A device such as /dev/null would pass for a log without outages.
    const int error = fd < 0                      ? errno
                      : ::fstat(fd, &status) != 0 ? errno
                      : S_ISDIR(status.st_mode)   ? EISDIR
                      : !S_ISREG(status.st_mode)  ? StepError::notOrdinaryFile
                                                  : 0;
    if (error == 0 && part.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    if (fd >= 0 && !part.isOpen())
        ::close(fd);
    if (rotated && error == ENOENT)
        return {};
    return QStringLiteral("das Protokoll %1 kann nicht gelesen werden: %2")
        .arg(name, error == ENOENT ? QStringLiteral("es gibt die Datei nicht (noch keine Überwachung?)")
                                   : ErrorWords::fileTrouble(error));
}

} // namespace

OutageLogReader::Result OutageLogReader::read(const QString &file, const QString &desk,
                                              const std::function<void(const DeskEvent &)> &sink)
{
    Result result;
    const QString rotated = file + QStringLiteral(".1");
    const QStringList parts =
        QFileInfo::exists(rotated) ? QStringList{rotated, file} : QStringList{file};
    QString place;
    std::time_t previous = std::numeric_limits<std::time_t>::min();
    for (const QString &name : parts) {
        QFile part;
        result.error = openPart(name, name == rotated, part);
        if (!result.error.isEmpty())
            return result;
        for (int number = 1; part.isOpen() && !part.atEnd(); ++number) {
            QByteArray bytes = part.readLine();
            if (bytes.endsWith('\n'))
                bytes.chop(1);
            DeskEvent event;
            event.desk = desk;
            const bool stamped = stamp(bytes, previous, &event.at);
            if (stamped)
                previous = event.at;
            event.us = qint64(event.at) * 1000000;
            if (stamped &&
                parseText(QString::fromUtf8(bytes.mid(LogFormat::stampLength)), place, event)) {
                sink(event);
                continue;
            }
            if (result.unknownLines++ == 0)
                result.firstUnknown = QStringLiteral("%1, Zeile %2").arg(name).arg(number);
        }
    }
    return result;
}
