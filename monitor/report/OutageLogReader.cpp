#include "OutageLogReader.h"

#include "OutageLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString started = QStringLiteral("Überwachung gestartet: ");
const QString outage = QStringLiteral("Verbindung unterbrochen: ");
const QString causeNow = QStringLiteral("Ursache jetzt: ");
const QString returned = QStringLiteral("Verbindung wieder da nach ");
const QString ended = QStringLiteral("Überwachung beendet");
const QString shareNow = QStringLiteral("Überwachte Freigabe jetzt: ");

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

// "2026-12-15 14:02:05 ", local time, as the log writes it. previous: the
// moment of the line before.
bool stamp(const QByteArray &line, std::time_t previous, std::time_t *at)
{
    if (line.size() < 20 || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ')
        return false;
    const auto number = [&line](int from, int length, int *value) {
        *value = 0;
        for (int i = from; i < from + length; ++i) {
            if (line[i] < '0' || line[i] > '9')
                return false;
            *value = *value * 10 + (line[i] - '0');
        }
        return true;
    };
    std::tm t{};
    int year, month, day;
    if (!number(0, 4, &year) || !number(5, 2, &month) || !number(8, 2, &day) ||
        !number(11, 2, &t.tm_hour) || !number(14, 2, &t.tm_min) || !number(17, 2, &t.tm_sec) ||
        month < 1 || month > 12 || day < 1 || day > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60)
        return false;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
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

// "Schreibtest /pfad" or "Lesetest" alone: the test file, unescaped.
bool placePath(QStringView place, QString *path)
{
    for (const QStringView test : {QStringView(u"Schreibtest"), QStringView(u"Lesetest")}) {
        if (place == test) {
            path->clear();
            return true;
        }
        if (place.startsWith(test) && place.size() > test.size() && place[test.size()] == u' ') {
            *path = OutageLogReader::unescaped(place.mid(test.size() + 1));
            return true;
        }
    }
    return false;
}

} // namespace

QString OutageLogReader::unescaped(QStringView text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u'n')
            plain += u'\n';
        else if (next == u'r')
            plain += u'\r';
        else if (next == u't')
            plain += u'\t';
        else if (next == u'u' && i + 4 < text.size()) {
            bool hex = false;
            const uint code = text.mid(i + 1, 4).toUInt(&hex, 16);
            if (hex) {
                plain += QChar(char16_t(code));
                i += 4;
            } else {
                plain += u'\\';
                plain += next;
            }
        } else
            plain += next;
    }
    return plain;
}

OutageLogReader::Result OutageLogReader::read(const QString &file, const QString &desk,
                                              const std::function<void(const DeskEvent &)> &sink)
{
    Result result;
    const QString rotated = file + QStringLiteral(".1");
    const QStringList parts =
        QFileInfo::exists(rotated) ? QStringList{rotated, file} : QStringList{file};
    // The place of the run under way: an outage line repeats it before its cause.
    QString place;
    std::time_t previous = std::numeric_limits<std::time_t>::min();
    for (const QString &name : parts) {
        // The system's reason, in German, where the file cannot be opened.
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        struct stat status
        {
        };
        const int error = fd < 0                      ? errno
                          : ::fstat(fd, &status) != 0 ? errno
                          : S_ISDIR(status.st_mode)   ? EISDIR
                                                      : 0;
        QFile part;
        if (error != 0 || !part.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0 && !part.isOpen())
                ::close(fd);
            if (name == rotated && error == ENOENT)
                continue;
            result.error =
                QStringLiteral("das Protokoll %1 kann nicht gelesen werden: %2")
                    .arg(name,
                         error == ENOENT
                             ? QStringLiteral("es gibt die Datei nicht (noch keine Überwachung?)")
                             : OutageLog::fileTrouble(error));
            return result;
        }
        int number = 0;
        while (!part.atEnd()) {
            QByteArray bytes = part.readLine();
            ++number;
            if (bytes.endsWith('\n'))
                bytes.chop(1);
            DeskEvent event;
            event.desk = desk;
            bool known = stamp(bytes, previous, &event.at);
            if (known)
                previous = event.at;
            event.us = qint64(event.at) * 1000000;
            const QString text = known ? QString::fromUtf8(bytes.mid(20)) : QString();
            if (known && text.startsWith(started)) {
                event.kind = DeskEvent::Kind::Started;
                const qsizetype interval = text.lastIndexOf(QStringLiteral(", Intervall "));
                place = text.mid(started.size(), interval < 0 ? -1 : interval - started.size());
                known = interval > 0 && placePath(place, &event.path);
            } else if (known && text.startsWith(outage)) {
                event.kind = DeskEvent::Kind::Outage;
                const QStringView rest = QStringView(text).mid(outage.size());
                qsizetype causeAt = -1;
                if (!place.isEmpty() && rest.startsWith(place + QStringLiteral(": ")))
                    causeAt = place.size() + 2;
                else
                    causeAt = rest.indexOf(QStringLiteral(": ")) + 2;
                known = causeAt >= 2 && placePath(rest.left(causeAt - 2), &event.path);
                event.cause = unescaped(rest.mid(causeAt));
            } else if (known && text.startsWith(causeNow)) {
                event.kind = DeskEvent::Kind::CauseChanged;
                event.cause = unescaped(QStringView(text).mid(causeNow.size()));
            } else if (known && text.startsWith(returned)) {
                event.kind = DeskEvent::Kind::Returned;
            } else if (known && text.startsWith(ended)) {
                event.kind = DeskEvent::Kind::Ended;
            } else if (known && text.startsWith(shareNow)) {
                event.kind = DeskEvent::Kind::ShareWatched;
                event.share = unescaped(QStringView(text).mid(shareNow.size())).toLocal8Bit();
            } else {
                known = false;
            }
            if (!known) {
                if (result.unknownLines++ == 0)
                    result.firstUnknown = QStringLiteral("%1, Zeile %2").arg(name).arg(number);
                continue;
            }
            sink(event);
        }
    }
    return result;
}
