#include "OutageLogFile.h"

#include <QDir>

// Builds the default log path; a relative XDG_STATE_HOME counts as unset, as does an empty one.
QString defaultOutageLogFile()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Drahtwacht/protokoll.log");
}
