#include "ReportCommand.h"

#include "Complaint.h"
#include "ErrorWords.h"
#include "JournalReader.h"
#include "OutageLogFile.h"
#include "OutageLogReader.h"
#include "Report.h"
#include "ReportTime.h"

#include <QSysInfo>

#include <limits>

namespace {

void say(std::FILE *err, const QString &message)
{
    complain(err, message);
}

} // namespace

int runReport(const ReportRequest &request, std::FILE *out, std::FILE *err, std::time_t now)
{
    std::time_t from = std::numeric_limits<std::time_t>::min();
    std::time_t to = std::numeric_limits<std::time_t>::max();
    for (const auto &[option, text, bound, endOfDay] :
         {std::tuple{"--seit", request.from, &from, false},
          std::tuple{"--bis", request.to, &to, true}}) {
        if (text.isEmpty())
            continue;
        const std::optional<std::time_t> at = ReportTime::parse(text, now, endOfDay);
        if (!at) {
            say(err,
                QStringLiteral("„%1“ versteht „%2“ nicht als Zeitpunkt; möglich sind zum Beispiel "
                               "15.12.2026, „15.12.2026 14:00“, 2026-12-15, heute, „gestern 18:00“")
                    .arg(QLatin1String(option), text));
            return 2;
        }
        *bound = *at;
    }
    if (from >= to) {
        say(err, QStringLiteral("„--seit“ %1 liegt nicht vor „--bis“ %2")
                     .arg(ReportTime::german(from), ReportTime::german(to)));
        return 2;
    }

    ReportWriter writer(request.format, out);
    Report report(from, to);
    const auto add = [&report](const DeskEvent &event) { report.add(event); };
    QStringList notes;
    bool begun = false;
    const auto begin = [&](const QString &source) {
        writer.begin(source, from, to, !request.from.isEmpty(), !request.to.isEmpty());
        begun = true;
    };
    QString error;
    if (!request.journal.isEmpty()) {
        // The header comes first, but only once the folder proves a journal.
        JournalReader::Result read =
            JournalReader::read(request.journal, [&](const DeskEvent &event) {
                if (!begun)
                    begin(QStringLiteral("Journal %1").arg(request.journal));
                add(event);
            });
        error = read.error;
        notes = read.damaged;
        if (error.isEmpty() && !begun)
            begin(QStringLiteral("Journal %1").arg(request.journal));
    } else {
        const QString file = request.log.isEmpty() ? defaultOutageLogFile() : request.log;
        const QString desk = QSysInfo::machineHostName();
        const OutageLogReader::Result read =
            OutageLogReader::read(file, desk, [&](const DeskEvent &event) {
                if (!begun)
                    begin(QStringLiteral("Protokoll %1 von %2").arg(file, desk));
                add(event);
            });
        error = read.error;
        if (read.unknownLines > 0)
            notes << QStringLiteral("%1 %2 in unbekannter Form übersprungen (die erste: %3)")
                         .arg(read.unknownLines)
                         .arg(read.unknownLines == 1 ? QStringLiteral("Zeile")
                                                     : QStringLiteral("Zeilen"),
                              read.firstUnknown);
        if (error.isEmpty() && !begun)
            begin(QStringLiteral("Protokoll %1 von %2").arg(file, desk));
    }
    if (!error.isEmpty() && !begun) {
        for (const QString &note : notes)
            say(err, note);
        say(err, error);
        return 2;
    }
    report.finish([&writer](const OutageGroup &group) { writer.group(group); });
    if (!error.isEmpty())
        notes << error;
    writer.end(report.days(), report.desks(), notes);
    // A report cut short (a full disk, a closed pipe) must not pass for a whole one.
    if (const int trouble = writer.trouble(); trouble != 0)
        notes << QStringLiteral("der Bericht kann nicht ausgegeben werden: %1")
                     .arg(ErrorWords::reason(trouble));
    for (const QString &note : notes)
        say(err, note);
    return notes.isEmpty() ? 0 : 2;
}
