// Appends outages to a log as fast as it can, for the test of two programs
// writing one log at once:  log_writer FILE COUNT
#include "FixedClock.h"
#include "OutageLog.h"

#include <QCoreApplication>

#include <cerrno>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    FixedClock clock;
    bool complained = false;
    OutageLog log(QString::fromLocal8Bit(argv[1]), clock,
                  [&complained](const QString &) { complained = true; });
    const QString path = QStringLiteral("/mnt/Server/Prüfdatei.txt");
    log.monitoringStarted(false, path, 1);
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        log.testFailed(false, path, ENOSPC);
        log.testPassed();
    }
    log.monitoringEnded();
    return complained ? 1 : 0;
}
