#pragma once

#include "RecordFormat.h"

#include <QByteArray>
#include <QString>

#include <ctime>

// One line of a desk's record, read back from its outage log or from the
// journal of a collector: what a report is made of. A desk's lines come in
// its own order; lines of different desks may come in any order.
struct DeskEvent
{
    // Never Trouble: the report reads no trouble of a log.
    using Kind = EventKind;
    Kind kind = Kind::Started;
    std::time_t at = 0;
    // The same moment in microseconds, as exact as the record has it: a
    // desk's outage that follows another's return within the second is
    // still another outage.
    qint64 us = 0;
    // The desk's host name.
    QString desk;
    // The test file; empty where the line does not say.
    QString path = {};
    // The share the test file lies on, "type source" as the mount table
    // names it; empty where the line does not say.
    QByteArray share = {};
    // Outage, CauseChanged: the cause's keyword from the journal, or its
    // whole text from an outage log.
    QString cause = {};
};
