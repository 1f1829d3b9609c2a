#pragma once

#include "DeskEvent.h"

#include <QString>

#include <functional>

// Reads a desk's outage log back, line by line: the rotated part (FILE.1)
// first, then the file itself.
class OutageLogReader
{
public:
    struct Result
    {
        // Why the log cannot be read at all; empty when it was read.
        QString error;
        // Lines in no form the log writes, and where the first one stands.
        int unknownLines = 0;
        QString firstUnknown;
    };

    // desk: the name the events carry (this desk's host name).
    static Result read(const QString &file, const QString &desk,
                       const std::function<void(const DeskEvent &)> &sink);
};
