/*
 * Writes an outage report to a stdio stream as text, CSV or JSON, piece by piece while the caller
 * supplies it. The calls must come in the order begin, group for each outage, end, and then
 * trouble to learn whether the output got through. Each of the first three picks the format and
 * has free functions build the finished string, which put then writes. In JSON the pieces form a
 * single object that begin opens and end closes, so the document is valid only after end. The
 * count of groups is shared between calls: it sets the JSON commas and tells end whether there was
 * an outage.
 */
#include "ReportWriter.h"

#include "Cause.h"
#include "Duration.h"
#include "ReportTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a "b" becomes "a ""b""".
QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString csvLine(const QStringList &fields)
{
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields)
        quoted << csvField(field);
    return quoted.join(u',') + u'\n';
}

// One head serves two kinds of row, told apart by the first column: csvGroup fills the outage
// columns, csvDay the day columns, and each leaves the other's empty. Both list their 19 fields by
// position, so a column added or moved here must be changed in both at the same place.
const QStringList csvHeader = {
    QStringLiteral("art"),           QStringLiteral("beginn"),
    QStringLiteral("ende"),          QStringLiteral("dauer_s"),
    QStringLiteral("ende_bekannt"),  QStringLiteral("server"),
    QStringLiteral("freigabe"),      QStringLiteral("betroffen"),
    QStringLiteral("ueberwachend"),  QStringLiteral("arbeitsplaetze"),
    QStringLiteral("ursachen"),      QStringLiteral("urteil"),
    QStringLiteral("tag"),           QStringLiteral("ausfaelle"),
    QStringLiteral("ausfallzeit_s"), QStringLiteral("laengster_s"),
    QStringLiteral("ueberwacht_s"),  QStringLiteral("verfuegbar_prozent"),
    QStringLiteral("hinweise"),
};

// Where a desk's record stops while down, how long it lasted is not known.
bool endKnown(const OutageGroup &group)
{
    // Desks in endedDuring or restedDuring do not make the end unknown; they only lead to notes.
    return group.recordStops.isEmpty() && group.stillDown.isEmpty();
}

// Gives each cause as it is recorded with its number of desks, parted by "; ". Unlike textCauses
// it does not look up a headline.
QString causeList(const OutageGroup &group)
{
    QStringList causes;
    for (const auto &[cause, desks] : group.causes)
        causes << QStringLiteral("%1 (%2)").arg(cause).arg(desks);
    return causes.join(QStringLiteral("; "));
}

// The plural is the dative, as the callers put it after "von", "bei" or "bei allen". textDays
// needs the nominative and so builds its own.
QString deskCount(int n)
{
    return n == 1 ? QStringLiteral("1 Arbeitsplatz") : QStringLiteral("%1 Arbeitsplätzen").arg(n);
}

// The share of the time up in hundredths of a percent, rounded down.
qint64 upHundredths(const DeskDay &day)
{
    // Without monitored time there is no share, and dividing would fail. The callers turn the -1
    // into a dash, an empty field or a JSON null.
    if (day.monitoredS <= 0)
        return -1;
    // Multiplying before the whole-number division keeps the two decimals: 30 s down in 86400 s
    // gives 86370 * 10000 / 86400 = 9996, that is 99.96 %.
    const qint64 up = (day.monitoredS - day.downS) * 10000 / day.monitoredS;
    // An outage whose length is not known (its record stops) was still one.
    return day.outages > 0 ? std::min<qint64>(up, 9999) : up;
}

// The notes are joined with "; " and the desks within a note with ", ". textGroup splits at "; "
// again, so the wording of a note must not contain it.
QString groupNotes(const OutageGroup &group)
{
    QStringList notes;
    if (!group.endedDuring.isEmpty())
        notes << QStringLiteral("Überwachung während des Ausfalls beendet: ") +
                     group.endedDuring.join(QStringLiteral(", "));
    if (!group.restedDuring.isEmpty())
        notes << QStringLiteral("Überwachung ruhte während des Ausfalls: ") +
                     group.restedDuring.join(QStringLiteral(", "));
    if (!group.recordStops.isEmpty())
        notes << QStringLiteral("Aufzeichnung bricht während des Ausfalls ohne Abschlusszeile ab, "
                                "Ende unbekannt: ") +
                     group.recordStops.join(QStringLiteral(", "));
    if (!group.stillDown.isEmpty())
        notes << QStringLiteral("bei der letzten Zeile noch ausgefallen, Ende unbekannt: ") +
                     group.stillDown.join(QStringLiteral(", "));
    return notes.join(QStringLiteral("; "));
}

// "15.12.2026 23:50:00 bis 16.12.2026 00:10:00 (20 min 00 s): Freigabe ..."
QString textHeadline(const OutageGroup &group, const QString &place)
{
    if (endKnown(group))
        return QStringLiteral("\n%1 bis %2 (%3): %4\n")
            .arg(ReportTime::german(group.begin), ReportTime::german(group.end),
                 durationText(group.end - group.begin), place);
    // With the end unknown, group.end is shown as the time of the last line, and no duration is
    // given because it would not be the length of the outage.
    return QStringLiteral("\n%1 bis unbekannt, letzte Zeile %2: %3\n")
        .arg(ReportTime::german(group.begin), ReportTime::german(group.end), place);
}

QString textCauses(const OutageGroup &group)
{
    QString text;
    for (const auto &[keyword, desks] : group.causes) {
        // The journal names a cause by its keyword, the desk's log in words.
        const QString headline = Cause::headlineOf(keyword);
        // A keyword without a headline stands for itself, so a cause already given in words is
        // printed unchanged.
        const QString cause =
            headline.isEmpty() ? keyword : QStringLiteral("%1 (%2)").arg(headline, keyword);
        // The number of desks is left out only when there is a single cause at a single desk,
        // where it would add nothing.
        text += group.causes.size() == 1 && desks == 1
                    ? QStringLiteral("  Ursache: %1\n").arg(cause)
                    : QStringLiteral("  Ursache: %1, bei %2\n").arg(cause, deskCount(desks));
    }
    return text;
}

QString textGroup(const OutageGroup &group, const QString &place)
{
    QString text = textHeadline(group, place);
    // The count goes in first and the two strings together in one call, so a percent sign and
    // digit in a desk's name are not taken for a placeholder.
    text += QStringLiteral("  Betroffen: %1 von %2: %3\n")
                .arg(group.desksDown.size())
                .arg(deskCount(group.desksWatching), group.desksDown.join(QStringLiteral(", ")));
    text += textCauses(group);
    text += QStringLiteral("  Urteil: %1\n").arg(ReportWriter::verdict(group));
    // Takes the joined notes apart again to give each its own line. The check for empty is needed
    // because splitting an empty string still yields one empty part, which would print a bare
    // "Hinweis:".
    if (const QString notes = groupNotes(group); !notes.isEmpty())
        for (const QString &note : notes.split(QStringLiteral("; ")))
            text += QStringLiteral("  Hinweis: %1\n").arg(note);
    return text;
}

// End and duration are filled in even when the end is not known; the fifth field, "ja" or "nein",
// tells the reader whether to rely on them. Desks are parted by spaces, which need no quoting, and
// the six empty fields are the day columns.
QStringList csvGroup(const OutageGroup &group)
{
    return {QStringLiteral("ausfall"),
            ReportTime::iso(group.begin),
            ReportTime::iso(group.end),
            QString::number(group.end - group.begin),
            endKnown(group) ? QStringLiteral("ja") : QStringLiteral("nein"),
            group.server,
            group.share,
            QString::number(group.desksDown.size()),
            QString::number(group.desksWatching),
            group.desksDown.join(u' '),
            causeList(group),
            ReportWriter::verdict(group),
            {},
            {},
            {},
            {},
            {},
            {},
            groupNotes(group)};
}

// Every key is written for every group, with empty arrays where no desk applies, so a reading
// program need not test for missing keys. As in CSV, "ende_bekannt" qualifies "ende" and
// "dauer_s".
QString jsonGroup(const OutageGroup &group)
{
    QJsonArray causes;
    for (const auto &[cause, desks] : group.causes)
        causes.append(QJsonObject{{QStringLiteral("ursache"), cause},
                                  {QStringLiteral("arbeitsplaetze"), desks}});
    // Indexed by the number of the verdict, so these words must stay in the order of the enum's
    // values and cover each of them.
    static const char *const verdicts[] = {"alle", "einige", "allein", "lokal"};
    const QJsonObject object{
        {QStringLiteral("beginn"), ReportTime::iso(group.begin)},
        {QStringLiteral("ende"), ReportTime::iso(group.end)},
        {QStringLiteral("dauer_s"), qint64(group.end - group.begin)},
        {QStringLiteral("ende_bekannt"), endKnown(group)},
        {QStringLiteral("server"), group.server},
        {QStringLiteral("freigabe"), group.share},
        {QStringLiteral("betroffen"), QJsonArray::fromStringList(group.desksDown)},
        {QStringLiteral("ueberwachend"), group.desksWatching},
        {QStringLiteral("ursachen"), causes},
        {QStringLiteral("urteil"), QString::fromLatin1(verdicts[static_cast<int>(group.verdict)])},
        {QStringLiteral("urteil_text"), ReportWriter::verdict(group)},
        {QStringLiteral("beendet_waehrend_ausfall"), QJsonArray::fromStringList(group.endedDuring)},
        {QStringLiteral("ruhte_waehrend_ausfall"), QJsonArray::fromStringList(group.restedDuring)},
        {QStringLiteral("ohne_abschluss"), QJsonArray::fromStringList(group.recordStops)},
        {QStringLiteral("noch_ausgefallen"), QJsonArray::fromStringList(group.stillDown)},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The table of desks and days, its head first.
QList<QStringList> dayRows(const std::vector<DeskDay> &days)
{
    // alignedTable aligns by column number and columnWidths takes the number of columns from this
    // row, so a column added here affects both.
    QList<QStringList> rows{{QStringLiteral("Arbeitsplatz"), QStringLiteral("Tag"),
                             QStringLiteral("Ausfälle"), QStringLiteral("Ausfallzeit"),
                             QStringLiteral("Längster"), QStringLiteral("Überwacht"),
                             QStringLiteral("Verfügbar"), QStringLiteral("Hinweise")}};
    // The downtime shows a dash when it is 0, but the longest outage depends on the count. An
    // outage without counted seconds therefore still shows in the row.
    for (const DeskDay &day : days)
        rows << QStringList{
            day.desk,
            ReportTime::germanDay(day.day),
            QString::number(day.outages),
            day.downS > 0 ? durationText(day.downS) : QStringLiteral("–"),
            day.outages > 0 ? durationText(day.longestS) : QStringLiteral("–"),
            day.monitoredS > 0 ? durationText(day.monitoredS) : QStringLiteral("–"),
            ReportWriter::upShare(day),
            ReportWriter::dayNotes(day)};
    return rows;
}

// Columns as wide as their widest cell: nothing is cut off.
std::vector<qsizetype> columnWidths(const QList<QStringList> &rows)
{
    // The first row sets the number of columns: there must be one, and no later row may have more
    // cells, or the index runs past the end.
    std::vector<qsizetype> width(static_cast<std::size_t>(rows.first().size()), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            width[static_cast<std::size_t>(i)] =
                std::max(width[static_cast<std::size_t>(i)], row[i].size());
    return width;
}

QString alignedTable(const QList<QStringList> &rows)
{
    const std::vector<qsizetype> width = columnWidths(rows);
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Columns 2 to 6, from "Ausfälle" to "Verfügbar", hold the figures; desk, day and
            // notes are words.
            const int w = static_cast<int>(width[static_cast<std::size_t>(i)]);
            // Numbers to the right, words to the left.
            const bool number = i >= 2 && i <= 6;
            line += (number ? row[i].rightJustified(w) : row[i].leftJustified(w)) +
                    QStringLiteral("  ");
        }
        // Removes the gap after the last column and the padding of empty notes, so no line ends in
        // spaces.
        while (line.endsWith(u' '))
            line.chop(1);
        text += line + u'\n';
    }
    return text;
}

QString textDays(const std::vector<DeskDay> &days, int desks, const QStringList &notes)
{
    QString text = QStringLiteral("\nArbeitsplätze und Tage (%1)\n")
                       .arg(desks == 1 ? QStringLiteral("1 Arbeitsplatz")
                                       : QStringLiteral("%1 Arbeitsplätze").arg(desks));
    // Without days the table would be a head alone, so a sentence takes its place.
    text += days.empty() ? QStringLiteral("Keine überwachte Zeit.\n") : alignedTable(dayRows(days));
    for (const QString &note : notes)
        text += QStringLiteral("\nHinweis: %1\n").arg(note);
    return text;
}

QStringList csvDay(const DeskDay &day)
{
    const qint64 up = upHundredths(day);
    // The share is written with a point because the comma parts the fields, and its decimals are
    // padded to two digits: 9905 becomes 99.05. The eight empty fields after "tag" are the outage
    // columns up to the list of desks.
    return {QStringLiteral("tag"),
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            day.desk,
            {},
            {},
            ReportTime::isoDay(day.day),
            QString::number(day.outages),
            QString::number(day.downS),
            QString::number(day.longestS),
            QString::number(day.monitoredS),
            up < 0 ? QString()
                   : QStringLiteral("%1.%2").arg(up / 100).arg(up % 100, 2, 10, QChar(u'0')),
            ReportWriter::dayNotes(day)};
}

QString jsonDay(const DeskDay &day)
{
    // A share of -1 becomes null rather than a number, so a day without monitored time cannot be
    // mistaken for one with 0 percent. "offen_seit" is likewise null unless the day's record is
    // open at the end.
    const qint64 up = upHundredths(day);
    const QJsonObject object{
        {QStringLiteral("arbeitsplatz"), day.desk},
        {QStringLiteral("tag"), ReportTime::isoDay(day.day)},
        {QStringLiteral("ausfaelle"), day.outages},
        {QStringLiteral("ausfallzeit_s"), day.downS},
        {QStringLiteral("laengster_s"), day.longestS},
        {QStringLiteral("ueberwacht_s"), day.monitoredS},
        {QStringLiteral("verfuegbar_prozent"),
         up < 0 ? QJsonValue() : QJsonValue(double(up) / 100.0)},
        {QStringLiteral("beendet_waehrend_ausfall"), day.endedDuringOutage},
        {QStringLiteral("ohne_abschluss"), day.recordStops},
        {QStringLiteral("offen_seit"),
         day.openAtEnd ? QJsonValue(ReportTime::iso(day.lastLine)) : QJsonValue()},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The end of the document: the desks counted and the notes.
QString jsonTail(int desks, const QStringList &notes)
{
    // The first bracket closes the "tage" array opened in end, the last brace the object opened in
    // begin. The notes go through QJsonDocument so that quotes in them are escaped.
    return QStringLiteral("],\"arbeitsplaetze\":%1,\"hinweise\":").arg(desks) +
           QString::fromUtf8(
               QJsonDocument(QJsonArray::fromStringList(notes)).toJson(QJsonDocument::Compact)) +
           QStringLiteral("}\n");
}

} // namespace

// The stream belongs to the caller and must stay open as long as the writer is used.
ReportWriter::ReportWriter(Format format, std::FILE *out) : m_format(format), m_out(out) {}

void ReportWriter::put(const QString &text)
{
    // The output is UTF-8 whatever the locale. A short write counts as a failure, and only the
    // first one is kept, since later errors may merely follow from it; EIO stands in when errno
    // names no reason.
    const QByteArray bytes = text.toUtf8();
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_out) !=
            static_cast<std::size_t>(bytes.size()) &&
        m_trouble == 0)
        m_trouble = errno != 0 ? errno : EIO;
}

int ReportWriter::trouble()
{
    // fwrite may only have filled the buffer, so a full disk can first show at this flush. That is
    // why the result is final only when asked after end.
    if (std::fflush(m_out) != 0 && m_trouble == 0)
        m_trouble = errno != 0 ? errno : EIO;
    return m_trouble;
}

QString ReportWriter::place(const OutageGroup &group) const
{
    // The order of the tests matters: an unknown share is named as such before an empty server is
    // read as a folder of the desk itself. value(0) gives an empty string if no desk is listed.
    if (group.shareUnknown)
        return QStringLiteral("Ordner %1 auf %2, Freigabe unbekannt")
            .arg(group.share, group.desksDown.value(0));
    if (group.server.isEmpty())
        return QStringLiteral("Ordner %1 auf %2").arg(group.share, group.desksDown.value(0));
    if (group.share.isEmpty())
        return QStringLiteral("Server %1").arg(group.server);
    return QStringLiteral("Freigabe %1 auf %2").arg(group.share, group.server);
}

QString ReportWriter::verdict(const OutageGroup &group)
{
    const int down = static_cast<int>(group.desksDown.size());
    switch (group.verdict) {
    case OutageGroup::Verdict::All:
        return QStringLiteral(
                   "Ausfall bei allen %1, die die Freigabe überwachen: den Server %2 prüfen")
            .arg(deskCount(group.desksWatching), group.server);
    case OutageGroup::Verdict::Some:
        // With 1 of 5 desks down this reads "nur bei 1 von 5 Arbeitsplätzen", and the closing
        // words follow the number of desks down, not of those watching.
        return QStringLiteral("Ausfall nur bei %1 von %2: Netzwerk und Anmeldung %3 prüfen")
            .arg(down)
            .arg(deskCount(group.desksWatching), down == 1
                                                     ? QStringLiteral("dieses Arbeitsplatzes")
                                                     : QStringLiteral("dieser Arbeitsplätze"));
    case OutageGroup::Verdict::Alone:
        // Two reasons leave nothing to compare with: the share is not known, or no other desk
        // watches it.
        if (group.shareUnknown)
            return QStringLiteral("Freigabe nicht bekannt, kein Vergleich mit anderen "
                                  "Arbeitsplätzen möglich: die Ursache prüfen");
        return QStringLiteral("Nur ein Arbeitsplatz überwacht die Freigabe, kein Vergleich "
                              "möglich: die Ursache prüfen");
    case OutageGroup::Verdict::Local:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return QStringLiteral(
        "Ordner des Arbeitsplatzes selbst, auf keinem Server: den Arbeitsplatz prüfen");
}

QString ReportWriter::upShare(const DeskDay &day)
{
    const qint64 share = upHundredths(day);
    if (share < 0)
        return QStringLiteral("–");
    // Uses the German decimal comma, with the hundredths padded: 9905 becomes "99,05 %". The last
    // percent sign has no digit after it, so arg leaves it alone.
    return QStringLiteral("%1,%2 %").arg(share / 100).arg(share % 100, 2, 10, QChar(u'0'));
}

QString ReportWriter::dayNotes(const DeskDay &day)
{
    QStringList notes;
    if (day.endedDuringOutage == 1)
        notes << QStringLiteral("1 Lauf während eines Ausfalls beendet");
    else if (day.endedDuringOutage > 1)
        notes
            << QStringLiteral("%1 Läufe während eines Ausfalls beendet").arg(day.endedDuringOutage);
    if (day.recordStops == 1)
        notes << QStringLiteral("1 Aufzeichnung ohne Abschlusszeile");
    else if (day.recordStops > 1)
        notes << QStringLiteral("%1 Aufzeichnungen ohne Abschlusszeile").arg(day.recordStops);
    // mid(11) cuts the ten characters of the date and the space, so "15.12.2026 14:02:05" leaves
    // "14:02:05". It depends on the fixed width of ReportTime::german.
    if (day.openAtEnd)
        notes << QStringLiteral("ohne Abschlusszeile seit %1, danach nicht gezählt")
                     .arg(ReportTime::german(day.lastLine).mid(11));
    return notes.join(QStringLiteral("; "));
}

void ReportWriter::begin(const QString &source, std::time_t from, std::time_t to, bool fromGiven,
                         bool toGiven)
{
    switch (m_format) {
    case Format::Text: {
        // A bound is printed only when given; otherwise from and to may hold the extremes of
        // time_t, which are no dates to show.
        QString range = QStringLiteral("die ganze Aufzeichnung");
        if (fromGiven && toGiven)
            range =
                QStringLiteral("%1 bis %2").arg(ReportTime::german(from), ReportTime::german(to));
        else if (fromGiven)
            range = QStringLiteral("ab %1").arg(ReportTime::german(from));
        else if (toGiven)
            range = QStringLiteral("bis %1").arg(ReportTime::german(to));
        put(QStringLiteral("Bericht über Verbindungsausfälle\nQuelle: %1\nZeitraum: %2\n\n"
                           "Ausfälle\n")
                .arg(source, range));
        break;
    }
    case Format::Csv:
        put(csvLine(csvHeader));
        break;
    case Format::Json: {
        // A bound not given is written as null, so both keys are present in any case.
        QJsonObject head{{QStringLiteral("quelle"), source}};
        head.insert(QStringLiteral("seit"),
                    fromGiven ? QJsonValue(ReportTime::iso(from)) : QJsonValue());
        head.insert(QStringLiteral("bis"),
                    toGiven ? QJsonValue(ReportTime::iso(to)) : QJsonValue());
        QByteArray text = QJsonDocument(head).toJson(QJsonDocument::Compact);
        // Cuts the closing brace to keep the object open: the "ausfaelle" array, the days and the
        // tail are appended to it by the later calls.
        text.chop(1);
        put(QString::fromUtf8(text) + QStringLiteral(",\"ausfaelle\":["));
        break;
    }
    }
}

void ReportWriter::group(const OutageGroup &group)
{
    // Counted before writing, so in JSON the first group sees 1 and gets no comma, and every later
    // one puts its comma in front.
    ++m_groups;
    switch (m_format) {
    case Format::Text:
        put(textGroup(group, place(group)));
        break;
    case Format::Csv:
        put(csvLine(csvGroup(group)));
        break;
    case Format::Json:
        put((m_groups > 1 ? QStringLiteral(",") : QString()) + jsonGroup(group));
        break;
    }
}

void ReportWriter::end(const std::vector<DeskDay> &days, int desks, const QStringList &notes)
{
    switch (m_format) {
    case Format::Text:
        // The heading "Ausfälle" was already written by begin, so an empty list has to be stated
        // here.
        if (m_groups == 0)
            put(QStringLiteral("\nKeine Ausfälle.\n"));
        put(textDays(days, desks, notes));
        break;
    case Format::Csv:
        // CSV has no place for the number of desks or the notes on the whole report; endReport
        // sends those notes to err in every format.
        for (const DeskDay &day : days)
            put(csvLine(csvDay(day)));
        break;
    case Format::Json: {
        // Closes the "ausfaelle" array, which may be empty, and opens that of the days; jsonTail
        // closes the rest.
        put(QStringLiteral("],\"tage\":["));
        bool first = true;
        for (const DeskDay &day : days) {
            put((first ? QString() : QStringLiteral(",")) + jsonDay(day));
            first = false;
        }
        put(jsonTail(desks, notes));
        break;
    }
    }
}
