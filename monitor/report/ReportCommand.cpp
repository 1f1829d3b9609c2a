#include "ReportCommand.h"

#include "Complaint.h"
#include "ErrorWords.h"
#include "JournalReader.h"
#include "OutageLogFile.h"
#include "OutageLogReader.h"
#include "Report.h"
#include "ReportTime.h"

#include <QSysInfo>

#include <functional>
#include <limits>
#include <optional>

namespace {

void say(std::FILE *err, const QString &message)
{
    complain(err, message);
}

// The time asked: from --seit to --bis, unbounded where not given.
struct Bounds
{
    std::time_t from = std::numeric_limits<std::time_t>::min();
    std::time_t to = std::numeric_limits<std::time_t>::max();
};

// Nothing when a moment cannot be read or the two are the wrong way round,
// which is said to err.
std::optional<Bounds> boundsOf(const ReportRequest &request, std::time_t now, std::FILE *err)
{
    Bounds bounds;
    for (const auto &[option, text, bound, endOfDay] :
         {std::tuple{"--seit", request.from, &bounds.from, false},
          std::tuple{"--bis", request.to, &bounds.to, true}}) {
        if (text.isEmpty())
            continue;
        const std::optional<std::time_t> at = ReportTime::parse(text, now, endOfDay);
        if (!at) {
            say(err,
                QStringLiteral("„%1“ versteht „%2“ nicht als Zeitpunkt; möglich sind zum Beispiel "
                               "15.12.2026, „15.12.2026 14:00“, 2026-12-15, heute, „gestern 18:00“")
                    .arg(QLatin1String(option), text));
            return std::nullopt;
        }
        *bound = *at;
    }
    if (bounds.from >= bounds.to) {
        say(err, QStringLiteral("„--seit“ %1 liegt nicht vor „--bis“ %2")
                     .arg(ReportTime::german(bounds.from), ReportTime::german(bounds.to)));
        return std::nullopt;
    }
    return bounds;
}

// What came of reading the record: why it could not be read (empty when it
// was), what was skipped, and whether the report's header was written.
struct Reading
{
    QString error;
    QStringList notes;
    bool begun = false;
};

using Sink = std::function<void(const DeskEvent &)>;

Reading readJournal(const QString &folder, const Sink &sink)
{
    JournalReader::Result read = JournalReader::read(folder, sink);
    return {read.error, read.damaged};
}

Reading readLog(const QString &file, const QString &desk, const Sink &sink)
{
    const OutageLogReader::Result read = OutageLogReader::read(file, desk, sink);
    Reading reading{read.error, {}};
    if (read.unknownLines > 0)
        reading.notes << QStringLiteral("%1 %2 in unbekannter Form übersprungen (die erste: %3)")
                             .arg(read.unknownLines)
                             .arg(read.unknownLines == 1 ? QStringLiteral("Zeile")
                                                         : QStringLiteral("Zeilen"),
                                  read.firstUnknown);
    return reading;
}

// The record asked for, into the report. The header comes first, but only
// once the source proves a record: at its first line, or once it is read
// whole without one.
Reading readRecord(const ReportRequest &request, const Bounds &bounds, ReportWriter &writer,
                   Report &report)
{
    bool begun = false;
    QString source;
    const auto begin = [&] {
        writer.begin(source, bounds.from, bounds.to, !request.from.isEmpty(),
                     !request.to.isEmpty());
        begun = true;
    };
    const Sink sink = [&](const DeskEvent &event) {
        if (!begun)
            begin();
        report.add(event);
    };
    Reading reading;
    if (!request.journal.isEmpty()) {
        source = QStringLiteral("Journal %1").arg(request.journal);
        reading = readJournal(request.journal, sink);
    } else {
        const QString file = request.log.isEmpty() ? defaultOutageLogFile() : request.log;
        const QString desk = QSysInfo::machineHostName();
        source = QStringLiteral("Protokoll %1 von %2").arg(file, desk);
        reading = readLog(file, desk, sink);
    }
    if (reading.error.isEmpty() && !begun)
        begin();
    reading.begun = begun;
    return reading;
}

// The groups and the days, then every note to err: a report cut short (a
// full disk, a closed pipe) must not pass for a whole one.
int endReport(ReportWriter &writer, Report &report, Reading reading, std::FILE *err)
{
    report.finish([&writer](const OutageGroup &group) { writer.group(group); });
    QStringList &notes = reading.notes;
    if (!reading.error.isEmpty())
        notes << reading.error;
    writer.end(report.days(), report.desks(), notes);
    if (const int trouble = writer.trouble(); trouble != 0)
        notes << QStringLiteral("der Bericht kann nicht ausgegeben werden: %1")
                     .arg(ErrorWords::reason(trouble));
    for (const QString &note : notes)
        say(err, note);
    return notes.isEmpty() ? 0 : 2;
}

} // namespace

int runReport(const ReportRequest &request, std::FILE *out, std::FILE *err, std::time_t now)
{
    const std::optional<Bounds> bounds = boundsOf(request, now, err);
    if (!bounds)
        return 2;
    ReportWriter writer(request.format, out);
    Report report(bounds->from, bounds->to);
    const Reading reading = readRecord(request, *bounds, writer, report);
    // The source is no record: no report, only why.
    if (!reading.error.isEmpty() && !reading.begun) {
        for (const QString &note : reading.notes)
            say(err, note);
        say(err, reading.error);
        return 2;
    }
    return endReport(writer, report, reading, err);
}
