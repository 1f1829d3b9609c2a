// Appends outages to a log as fast as it can, as the log writer of one
// program does, for the test of two programs writing one log at once:
//   log_writer FILE COUNT
// or, through the real log writer of PROGRAM, a run whose outage a rest
// closed, then gone without a word (as when Qt ends with _exit):
//   log_writer FILE --ruht PROGRAM
#include "ErrorWords.h"
#include "FixedClock.h"
#include "LogFile.h"
#include "OutageLog.h"
#include "RecordFormat.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[2], "--ruht") == 0) {
        const FixedClock clock;
        const QString path = QStringLiteral("/mnt/Server/Prüfdatei.txt");
        OutageLog log(QString::fromLocal8Bit(argv[1]), clock, QString::fromLocal8Bit(argv[3]),
                      [](const QString &) {});
        log.monitoringStarted(true, path, 2000);
        log.testFailed(true, path, Cause(Cause::Kind::ServerSilent, path, Failure{}));
        log.rest(RestReason::About);
        if (!log.flush(std::chrono::seconds(10)))
            return 1;
        std::_Exit(0);
    }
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
