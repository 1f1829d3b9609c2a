#pragma once

#include "Cause.h"

#include <QString>

#include <ctime>

// Told of each outage as the log records it, in the log's own words; for a
// notice on the desktop.
class OutageWatcher
{
public:
    virtual ~OutageWatcher() = default;
    // place: "Schreibtest /pfad", as the log line has it; since: when it began.
    virtual void outageBegan(const QString &place, const Cause &cause, std::time_t since) = 0;
    // The outage goes on for another reason.
    virtual void causeChanged(const Cause &cause) = 0;
    // after: "12 s, 3 Fehlversuche".
    virtual void outageEnded(const QString &after) = 0;
    // Monitoring ended, started anew or rests while the outage went on; what:
    // "Überwachung beendet", "Überwachung neu gestartet" or "Überwachung ruht"; text:
    // "Verbindung seit 12 s unterbrochen, 3 Fehlversuche".
    virtual void outageLeft(const QString &what, const QString &text) = 0;
};
