#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

// One line of a desk's record, read back from its outage log or from the
// journal of a collector: what a report is made of.
struct DeskEvent
{
    enum class Kind { Started, Outage, CauseChanged, Returned, Ended, ShareWatched };
    Kind kind = Kind::Started;
    std::time_t at = 0;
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
