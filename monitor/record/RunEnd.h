#pragma once

#include "LogWriter.h"
#include "SystemLog.h"

#include <ctime>

// The end of the run that will describes, at now, as the log and the system
// log get it: from the program at its end, or from the log writer when the
// program went without a word. restart: a new run follows.
SystemLogEvent runEndEvent(const LogWill &will, std::time_t now, bool restart = false);
