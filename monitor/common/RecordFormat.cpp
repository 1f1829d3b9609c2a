/*
 * Writes the lines of a desk's record and reads them back, and maps events and rest reasons to the
 * fixed identifiers used in the journal. A log line is a time stamp, a head that tells the kind of
 * event, and the rest. Writers and readers take the heads from the same functions, so a changed
 * word changes both at once, but lines already written keep the old one. Paths, shares and causes
 * are escaped on the way in and unescaped on the way out, which keeps one event on one line.
 */
#include "RecordFormat.h"

#include "Duration.h"

namespace {

// headOf() and kindOfMessageId() search this list, so a kind left out of it can be written but not
// recognised again.
constexpr EventKind everyKind[] = {EventKind::Started, EventKind::Outage,       EventKind::CauseChanged,
                                   EventKind::Returned, EventKind::Ended,       EventKind::ShareWatched,
                                   EventKind::Trouble, EventKind::Rested,      EventKind::Woke,
                                   EventKind::Resumed, EventKind::ModeChanged, EventKind::Watching};

// The test file is the desk's own matter: no connection broke.
bool deskMatter(Cause::Kind kind)
{
    return kind == Cause::Kind::NoFile || kind == Cause::Kind::FileMissing || kind == Cause::Kind::NotAFile;
}

// Must name the same kinds as deskMatter(). outageHead() goes by that function, while the lists of
// heads for reading are built from this array.
constexpr Cause::Kind deskMatters[] = {Cause::Kind::NoFile, Cause::Kind::FileMissing, Cause::Kind::NotAFile};

// The head ends in "nach " because a duration follows. NoFile and NotAFile share one head, so the
// kind cannot be told from a return line.
QString returnHead(Cause::Kind kind)
{
    switch (kind) {
    case Cause::Kind::FileMissing:
        return QStringLiteral("Testdatei wieder da nach ");
    case Cause::Kind::NoFile:
    case Cause::Kind::NotAFile:
        return QStringLiteral("Testdatei wieder in Ordnung nach ");
    default:
        break;
    }
    return LogFormat::prefix(EventKind::Returned);
}

QString testName(bool readTest)
{
    // placePath() compares against these words, so they are part of the format and not just
    // display text.
    return readTest ? QStringLiteral("Lesetest") : QStringLiteral("Schreibtest");
}

} // namespace

QByteArray LogFormat::line(const std::tm &time, const QString &text)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &time);
    // The stamp fills indexes 0 to 18 and the space stands at 19, where stampOf() expects it. The
    // text is joined on, so a "%" in it has no effect.
    return (QString::fromLatin1(stamp) + u' ' + text + u'\n').toUtf8();
}

std::optional<std::tm> LogFormat::stampOf(QByteArrayView line)
{
    // "2026-12-15 14:02:05 "
    if (line.size() < stampLength || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ')
        return std::nullopt;
    // Takes digits only, so a sign or a blank inside a field makes the whole stamp invalid.
    const auto number = [&line](int from, int length, int *value) {
        *value = 0;
        for (int i = from; i < from + length; ++i) {
            if (line[i] < '0' || line[i] > '9')
                return false;
            *value = *value * 10 + (line[i] - '0');
        }
        return true;
    };
    // Zeroed first, since the fields below do not cover the whole struct. Second 60 is let through
    // further down, for a leap second.
    std::tm t{};
    int year, month, day;
    if (!number(0, 4, &year) || !number(5, 2, &month) || !number(8, 2, &day) ||
        !number(11, 2, &t.tm_hour) || !number(14, 2, &t.tm_min) || !number(17, 2, &t.tm_sec) ||
        month < 1 || month > 12 || day < 1 || day > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 60)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0: 2026-12-15 becomes 126, 11 and 15.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // The stamp does not say whether summer time applied; -1 leaves that to mktime().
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

// Undoes escaped() in a single pass from left to right. Two backslashes followed by an n give one
// backslash and an n; replacing one escape after another over the whole text could turn them into
// a line break.
QString LogFormat::unescaped(QStringView text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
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
            // i stands on the "u" here, and the check above made sure that four characters follow.
            // For "001b" the code is 27, and i moves on to the last digit; the loop's own step
            // then leaves the escape.
            bool hex = false;
            const uint code = text.mid(i + 1, 4).toUInt(&hex, 16);
            if (hex) {
                plain += QChar(char16_t(code));
                i += 4;
            } else {
                // Not a hex number: backslash and "u" are kept, and the following characters are
                // read as ordinary text.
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
    // The path is escaped here already, so the functions that take a place add it unchanged and
    // must not escape it again.
    return path.isEmpty() ? testName(readTest) : testName(readTest) + u' ' + escaped(path);
}

// Tells three cases apart: no value when the text is not a place, an empty path when only the test
// is named, otherwise the path unescaped.
std::optional<QString> LogFormat::placePath(QStringView place)
{
    for (const bool readTest : {false, true}) {
        const QString test = testName(readTest);
        if (place == test)
            return QString();
        // The test's name must be followed by a space, so a longer word with the same beginning
        // does not match. "Lesetest /srv/a" gives "/srv/a".
        if (place.startsWith(test) && place.size() > test.size() && place[test.size()] == u' ')
            return unescaped(place.mid(test.size() + 1));
    }
    return std::nullopt;
}

QString LogFormat::failures(qint64 count)
{
    // Only 1 takes the singular; 0 reads "0 Fehlversuche".
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("Fehlversuch")
                                                            : QStringLiteral("Fehlversuche"));
}

QString LogFormat::after(qint64 seconds, qint64 failed)
{
    // 125 seconds and 3 failures give "2 min 05 s, 3 Fehlversuche".
    return QStringLiteral("%1, %2").arg(durationText(seconds), failures(failed));
}

QString LogFormat::downFor(qint64 seconds, qint64 failed, Cause::Kind kind)
{
    // A Cause is built with empty path and failure just to get at its headline: "Testdatei fehlt
    // seit 12 s, 1 Fehlversuch".
    if (deskMatter(kind))
        return QStringLiteral("%1 seit %2, %3")
            .arg(Cause(kind, {}, {}).headline(), durationText(seconds), failures(failed));
    return QStringLiteral("Verbindung seit %1 unterbrochen, %2").arg(durationText(seconds), failures(failed));
}

QString LogFormat::prefix(EventKind kind)
{
    // Trouble and Watching have no head and yield an empty text, which readers must skip. The
    // heads of Ended and Woke have no separator at the end, because their lines may stop right
    // there.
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
    case EventKind::Rested:
        return QStringLiteral("Überwachung ruht: ");
    case EventKind::Woke:
        return QStringLiteral("Rechner aus dem Ruhezustand zurück");
    case EventKind::Resumed:
        return QStringLiteral("Überwachung geht weiter nach ");
    case EventKind::ModeChanged:
        return QStringLiteral("Test gewechselt: ");
    case EventKind::Trouble:
    case EventKind::Watching:
        break;
    }
    return {};
}

QString LogFormat::outageHead(Cause::Kind kind)
{
    // The desk's own matters open with their headline, so the log does not claim a broken
    // connection where only the test file is at fault.
    return deskMatter(kind) ? Cause(kind, {}, {}).headline() + causeSeparator.toString()
                            : prefix(EventKind::Outage);
}

QStringList LogFormat::outageHeads()
{
    QStringList heads{prefix(EventKind::Outage)};
    for (const Cause::Kind kind : deskMatters)
        heads << outageHead(kind);
    return heads;
}

QStringList LogFormat::returnHeads()
{
    QStringList heads{prefix(EventKind::Returned)};
    // Two of the kinds have the same head, so the check leaves three different heads in the list
    // instead of four.
    for (const Cause::Kind kind : deskMatters)
        if (!heads.contains(returnHead(kind)))
            heads << returnHead(kind);
    return heads;
}

// Finds the kind and the length of the head, at which the rest of the line begins. The special
// heads for outages and returns are tried first, since prefix() alone knows just one head for each
// of these kinds.
std::optional<LogFormat::Head> LogFormat::headOf(QStringView text)
{
    for (const QString &head : outageHeads())
        if (text.startsWith(head))
            return Head{EventKind::Outage, head.size()};
    for (const QString &head : returnHeads())
        if (text.startsWith(head))
            return Head{EventKind::Returned, head.size()};
    for (const EventKind kind : everyKind) {
        const QString begins = prefix(kind);
        // Every text starts with an empty one, so without this check a kind that has no head would
        // match any line.
        if (!begins.isEmpty() && text.startsWith(begins))
            return Head{kind, begins.size()};
    }
    return std::nullopt;
}

QString LogFormat::outageCause(QStringView head, QStringView rest)
{
    // A head of the desk's own is the cause's headline, taken off its text.
    if (head == prefix(EventKind::Outage))
        return unescaped(rest);
    // outage() took the headline off the cause's text, and it is put back here. The headline's
    // capital letter stays, so the text may differ in that letter from what Cause::text() said.
    return head.toString() + unescaped(rest);
}

std::optional<EventKind> LogFormat::kindOf(QStringView text)
{
    // The line written by watching() begins with none of the heads, so it yields no value.
    const std::optional<Head> head = headOf(text);
    return head ? std::optional(head->kind) : std::nullopt;
}

QString LogFormat::started(const QString &place, int intervalMs)
{
    // Joined, not filled in: a file name may hold a "%1" of its own.
    return prefix(EventKind::Started) + place + intervalSeparator.toString() + QString::number(intervalMs) +
           QStringLiteral(" ms");
}

QString LogFormat::outage(const QString &place, const Cause &cause)
{
    // Below, the head is compared without regard to case, because the cause's text says "keine
    // Testdatei festgelegt" where the headline begins with a capital. place goes in unchanged and
    // must be escaped already, as LogFormat::place() leaves it.
    const QString head = outageHead(cause.kind());
    QString text = cause.text();
    // "Testdatei fehlt: Lesetest /pfad: der Ordner ... antwortet": the
    // headline once, where the line begins.
    if (head != prefix(EventKind::Outage) && text.startsWith(head, Qt::CaseInsensitive))
        text = text.mid(head.size());
    // The cause may name the folder and the share, which hold any character.
    return head + place + causeSeparator.toString() + escaped(text);
}

QString LogFormat::causeChanged(const QString &cause)
{
    return prefix(EventKind::CauseChanged) + escaped(cause);
}

QString LogFormat::returned(const QString &after, Cause::Kind firstKind)
{
    // The head follows the kind passed in. To match the outage's first line, that must be the kind
    // the outage began with, even if the cause changed later.
    return returnHead(firstKind) + after;
}

QString LogFormat::ended(bool restart, const QString &down)
{
    QString text = prefix(EventKind::Ended);
    if (restart)
        text += QStringLiteral(" für einen Neustart");
    // down is a finished phrase as from downFor(); empty means there is no outage to mention.
    if (!down.isEmpty())
        text += QStringLiteral(", ") + down;
    return text;
}

QString LogFormat::shareWatched(const QString &share)
{
    return prefix(EventKind::ShareWatched) + escaped(share);
}

QString LogFormat::restWords(RestReason why)
{
    switch (why) {
    case RestReason::About:
        return QStringLiteral("Programminfo offen");
    case RestReason::IntervalBox:
        return QStringLiteral("Fenster „Testintervall“ offen");
    case RestReason::IntervalZero:
        return QStringLiteral("Intervall 0, es wird nicht geprüft");
    case RestReason::Sleep:
        break;
    }
    // Stands after the switch so that every path returns a text.
    return QStringLiteral("Ruhezustand des Rechners");
}

QString LogFormat::rested(RestReason why, const std::optional<std::tm> &since, const QString &down)
{
    QString text = prefix(EventKind::Rested) + restWords(why);
    // Only the time of day is given, 8 characters and the end mark, which fit the buffer. The date
    // is in the line's own stamp.
    if (since) {
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%H:%M:%S", &*since);
        text += QStringLiteral(" seit ") + QString::fromLatin1(stamp);
    }
    if (!down.isEmpty())
        text += QStringLiteral(", ") + down;
    return text;
}

QString LogFormat::woke(qint64 slept)
{
    QString text = prefix(EventKind::Woke);
    // At 0 or less the length of the sleep is left out, since durationText() would turn it into
    // "unter 1 s".
    if (slept > 0)
        text += QStringLiteral(" nach ") + durationText(slept);
    return text;
}

QString LogFormat::resumed(qint64 pausedSeconds, bool afterWake)
{
    // After a sleep, the wait since the wake: the time asleep is the wake's line's.
    if (afterWake)
        return prefix(EventKind::Resumed) + QStringLiteral("dem Aufwachen, %1 gewartet").arg(durationText(pausedSeconds));
    return prefix(EventKind::Resumed) + durationText(pausedSeconds) + QStringLiteral(" Pause");
}

QString LogFormat::modeChanged(const QString &place)
{
    return prefix(EventKind::ModeChanged) + place;
}

QString LogFormat::watching(qint64 tests, qint64 failed, qint64 seconds, bool down)
{
    // With 1 test, no failure and 12 seconds: "Überwachung läuft: 1 Test, 0 Fehlversuche in 12 s".
    QString text = QStringLiteral("Überwachung läuft: %1 %2, %3 in %4")
                       .arg(tests)
                       .arg(tests == 1 ? QStringLiteral("Test") : QStringLiteral("Tests"), failures(failed),
                            durationText(seconds));
    if (down)
        text += QStringLiteral(", Verbindung unterbrochen");
    return text;
}

// Each kind has an identifier of its own, which lets kindOfMessageId() search backwards. They must
// stay as they are, or entries already in a journal are no longer recognised.
const char *JournalFormat::messageId(EventKind kind)
{
    switch (kind) {
    case EventKind::Rested:
        return "3b84737874b74805baf94f38e59c52eb";
    case EventKind::Woke:
        return "0bbf925914804e889b6e9a63569fd5cb";
    case EventKind::Resumed:
        return "33b0dd3b6700461ca6b6b249326eb120";
    case EventKind::ModeChanged:
        return "49c03b58365e436abdcf0cf4db26b511";
    case EventKind::Watching:
        return "1978ac10a92b4e368a67975e85d8f75d";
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
    // Belongs to Ended, and is also what a value outside the enumeration would get.
    return "a7eac5bcb62b4752bc5c2dd40248611f";
}

std::optional<EventKind> JournalFormat::kindOfMessageId(QByteArrayView id)
{
    // Compares the characters, not the addresses. An unknown identifier yields no value, so
    // foreign entries can be told apart.
    for (const EventKind kind : everyKind)
        if (id == messageId(kind))
            return kind;
    return std::nullopt;
}

const char *JournalFormat::mode(bool readTest)
{
    // The same words as testName(), as plain characters for the journal.
    return readTest ? "Lesetest" : "Schreibtest";
}

const char *JournalFormat::restKeyword(RestReason why)
{
    switch (why) {
    case RestReason::About:
        return "about";
    case RestReason::IntervalBox:
        return "interval-box";
    case RestReason::IntervalZero:
        return "interval-0";
    case RestReason::Sleep:
        break;
    }
    return "sleep";
}

std::optional<RestReason> JournalFormat::restOfKeyword(QByteArrayView keyword)
{
    // A new reason must be added to this list as well as to restKeyword(), or its keyword is
    // written but not understood when read back.
    for (const RestReason why : {RestReason::About, RestReason::IntervalBox, RestReason::IntervalZero,
                                 RestReason::Sleep})
        if (keyword == restKeyword(why))
            return why;
    return std::nullopt;
}
