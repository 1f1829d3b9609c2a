#pragma once

#include "Report.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <vector>

// Says a report: a German table for a person, or CSV or JSON for other
// programs.
class ReportWriter
{
public:
    enum class Format { Text, Csv, Json };

    ReportWriter(Format format, std::FILE *out);

    // source: "Journal /var/log/journal/remote" or "Protokoll /home/...";
    // from and to as asked, or the whole record where not given.
    void begin(const QString &source, std::time_t from, std::time_t to, bool fromGiven,
               bool toGiven);
    void group(const OutageGroup &group);
    // notes: what could not be read, in German.
    void end(const std::vector<DeskDay> &days, int desks, const QStringList &notes);

    // "Ausfall bei allen 3 Arbeitsplätzen, ...: den Server fs1 prüfen"
    static QString verdict(const OutageGroup &group);
    // "99,98 %"; "–" when nothing was monitored. Never rounds up to 100 %.
    static QString upShare(const DeskDay &day);
    static QString dayNotes(const DeskDay &day);
    // Why the report could not all be written out (errno); 0 if it was.
    int trouble();

private:
    void put(const QString &text);
    QString place(const OutageGroup &group) const;

    Format m_format;
    std::FILE *m_out;
    int m_groups = 0;
    int m_trouble = 0;
};
