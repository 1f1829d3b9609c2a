#pragma once

#include "DeskEvent.h"

#include <QString>
#include <QStringList>

#include <functional>

// Reads the program's own entries from a journal folder, such as a
// collector's /var/log/journal/remote: only entries with one of the
// program's MESSAGE_IDs, matched in the journal's index, one file after
// another. Each desk's entries come in the desk's own order; across desks,
// in no particular order.
class JournalReader
{
public:
    struct Result
    {
        // Why the folder cannot be read as a journal at all; empty when it was read.
        QString error;
        // Files of the folder that are damaged or no journal, and what of
        // them was used, in German.
        QStringList damaged;
    };

    static Result read(const QString &folder, const std::function<void(const DeskEvent &)> &sink);
};
