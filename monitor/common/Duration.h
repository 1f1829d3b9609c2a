#pragma once

#include <QString>

// How long something lasted, as the log, the notice and the report say it:
// "12 s", "2 min 05 s", "1 h 02 min 05 s"; "unter 1 s" below a second.
QString durationText(qint64 seconds);
