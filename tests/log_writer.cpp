// Appends outages to a log as fast as it can, as the log writer of one
// program does, for the test of two programs writing one log at once:
//   log_writer FILE COUNT
#include "ErrorWords.h"
#include "FixedClock.h"
#include "LogFile.h"
#include "OutageLog.h"
#include "RecordFormat.h"

#include <QCoreApplication>

#include <cerrno>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    LogFile file(QString::fromLocal8Bit(argv[1]));
    const std::tm now = FixedClock().now();
    const QString path = QStringLiteral("/mnt/Server/Prüfdatei.txt");
    int errors = 0;
    const auto append = [&](const QString &text) {
        errors += file.append(LogFormat::line(now, text)) != 0;
    };
    append(QStringLiteral("Überwachung gestartet: Schreibtest %1, Intervall 1 ms").arg(path));
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        append(QStringLiteral("Verbindung unterbrochen: Schreibtest %1: %2")
                   .arg(path, ErrorWords::reason(ENOSPC)));
        append(QStringLiteral("Verbindung wieder da nach unter 1 s, 1 Fehlversuch"));
    }
    append(QStringLiteral("Überwachung beendet"));
    return errors ? 1 : 0;
}
