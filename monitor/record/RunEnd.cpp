/*
 * Builds the closing event of a run, with failures and length only if an outage was open.
 */
#include "RunEnd.h"

#include "RecordFormat.h"

#include <algorithm>

SystemLogEvent runEndEvent(const LogWill &will, std::time_t now, bool restart)
{
    SystemLogEvent event{EventKind::Ended, {}, will.path, will.readTest, {}, {}, {}};
    QString down;
    if (will.down) {
        // A clock set back since the outage began gives 0, never a negative length.
        const qint64 seconds = std::max<qint64>(0, now - will.downSince);
        event.failures = will.failures;
        event.durationS = seconds;
        down = LogFormat::downFor(seconds, will.failures, will.firstKind);
    }
    event.message = LogFormat::ended(restart, down);
    return event;
}
