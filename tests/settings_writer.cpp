// Writes the test path into the settings store under the given base folder,
// then dies at once by SIGKILL: no destructor, no exit handler runs.
#include "SettingsStore.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    SettingsStore store(QString::fromLocal8Bit(argv[1]));
    TestPathSetting::write(store, QString::fromUtf8(argv[2]));
    std::raise(SIGKILL);
    return 1;
}
