#pragma once

#include "ReportWriter.h"

#include <QString>

#include <cstdio>
#include <ctime>

// drahtwacht --bericht: what to report on, and how. Empty means not given;
// the command line refuses an empty value.
struct ReportRequest
{
    // A journal folder; empty: the desk's own outage log.
    QString journal;
    // The outage log to read when no journal is given; empty: the desk's own.
    QString log;
    // As the person wrote them; empty: not bounded.
    QString from;
    QString to;
    ReportWriter::Format format = ReportWriter::Format::Text;
};

// Prints the report to out and any trouble, in German, to err. 0 when all
// was read; 2 when the input is no record, a moment cannot be read, or a
// part of the record had to be skipped (the report of the rest is printed).
int runReport(const ReportRequest &request, std::FILE *out, std::FILE *err,
              std::time_t now = std::time(nullptr));
