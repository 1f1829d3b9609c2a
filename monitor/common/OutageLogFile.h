#pragma once

#include <QString>

// Where the outage log lies unless told otherwise, for the program that
// writes it and the report that reads it: $XDG_STATE_HOME/Drahtwacht/protokoll.log,
// or ~/.local/state/... when that is unset.
QString defaultOutageLogFile();
