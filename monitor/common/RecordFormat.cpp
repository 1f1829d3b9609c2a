#include "RecordFormat.h"

#include "Duration.h"

namespace {

constexpr EventKind everyKind[] = {EventKind::Started, EventKind::Outage,       EventKind::CauseChanged,
                                   EventKind::Returned, EventKind::Ended,       EventKind::ShareWatched,
                                   EventKind::Trouble};

QString testName(bool readTest)
{
    return readTest ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
}

} // namespace

QByteArray LogFormat::line(const std::tm &time, const QString &text)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &time);
    return (QString::fromLatin1(stamp) + u' ' + text + u'\n').toUtf8();
}

std::optional<std::tm> LogFormat::stampOf(QByteArrayView line)
{
    // "2026-12-15 14:02:05 "
    if (line.size() < stampLength || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ')
        return std::nullopt;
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
        return std::nullopt;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_isdst = -1;
    return t;
}

// A file name or a hand-edited setting may hold a line break: one event
// stays one line, and the escape character itself is escaped so that the
// line reads back unambiguously.
QString LogFormat::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

QString LogFormat::unescaped(QStringView text)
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

QString LogFormat::place(bool readTest, const QString &path)
{
    return path.isEmpty() ? testName(readTest) : testName(readTest) + u' ' + escaped(path);
}

std::optional<QString> LogFormat::placePath(QStringView place)
{
    for (const bool readTest : {false, true}) {
        const QString test = testName(readTest);
        if (place == test)
            return QString();
        if (place.startsWith(test) && place.size() > test.size() && place[test.size()] == u' ')
            return unescaped(place.mid(test.size() + 1));
    }
    return std::nullopt;
}

QString LogFormat::failures(qint64 count)
{
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("Fehlversuch")
                                                            : QStringLiteral("Fehlversuche"));
}

QString LogFormat::after(qint64 seconds, qint64 failed)
{
    return QStringLiteral("%1, %2").arg(durationText(seconds), failures(failed));
}

QString LogFormat::downFor(qint64 seconds, qint64 failed)
{
    return QStringLiteral("Verbindung seit %1 unterbrochen, %2").arg(durationText(seconds), failures(failed));
}

QString LogFormat::prefix(EventKind kind)
{
    switch (kind) {
    case EventKind::Started:
        return QStringLiteral("Überwachung gestartet: ");
    case EventKind::Outage:
        return QStringLiteral("Verbindung unterbrochen: ");
    case EventKind::CauseChanged:
        return QStringLiteral("Ursache jetzt: ");
    case EventKind::Returned:
        return QStringLiteral("Verbindung wieder da nach ");
    case EventKind::Ended:
        return QStringLiteral("Überwachung beendet");
    case EventKind::ShareWatched:
        return QStringLiteral("Überwachte Freigabe jetzt: ");
    case EventKind::Trouble:
        break;
    }
    return {};
}

std::optional<EventKind> LogFormat::kindOf(QStringView text)
{
    for (const EventKind kind : everyKind) {
        const QString begins = prefix(kind);
        if (!begins.isEmpty() && text.startsWith(begins))
            return kind;
    }
    return std::nullopt;
}

QString LogFormat::started(const QString &place, int intervalMs)
{
    // Joined, not filled in: a file name may hold a "%1" of its own.
    return prefix(EventKind::Started) + place + intervalSeparator.toString() + QString::number(intervalMs) +
           QStringLiteral(" ms");
}

QString LogFormat::outage(const QString &place, const QString &cause)
{
    // The cause may name the folder and the share, which hold any character.
    return prefix(EventKind::Outage) + place + causeSeparator.toString() + escaped(cause);
}

QString LogFormat::causeChanged(const QString &cause)
{
    return prefix(EventKind::CauseChanged) + escaped(cause);
}

QString LogFormat::returned(const QString &after)
{
    return prefix(EventKind::Returned) + after;
}

QString LogFormat::ended(bool restart, const QString &down)
{
    QString text = prefix(EventKind::Ended);
    if (restart)
        text += QStringLiteral(" für einen Neustart");
    if (!down.isEmpty())
        text += QStringLiteral(", ") + down;
    return text;
}

QString LogFormat::shareWatched(const QString &share)
{
    return prefix(EventKind::ShareWatched) + escaped(share);
}

const char *JournalFormat::messageId(EventKind kind)
{
    switch (kind) {
    case EventKind::Started:
        return "2239a9c898b849d88cf636a2edd45721";
    case EventKind::Outage:
        return "8a694f3a2f4e4ee592ebbe52ab460c3d";
    case EventKind::Returned:
        return "952301adf4b44ea6ad5b08c57fbddda2";
    case EventKind::Trouble:
        return "25ded2cb1c0145fd80cf3ce4fce9359b";
    case EventKind::ShareWatched:
        return "1f7c0cad209043e3aab942c16c082900";
    case EventKind::CauseChanged:
        return "19d37809cc7a4bb9a40a7fb07355e599";
    case EventKind::Ended:
        break;
    }
    return "a7eac5bcb62b4752bc5c2dd40248611f";
}

std::optional<EventKind> JournalFormat::kindOfMessageId(QByteArrayView id)
{
    for (const EventKind kind : everyKind)
        if (id == messageId(kind))
            return kind;
    return std::nullopt;
}

const char *JournalFormat::mode(bool readTest)
{
    return readTest ? "Lesetest" : "Schreibtest";
}
