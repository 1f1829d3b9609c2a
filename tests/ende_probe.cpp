// The real program, driven from inside: write mode at a short interval, and
// once two tests have failed it says so on its standard output and presses
// Ende. The test that starts it sees whether the program then ends.
#include "ProbeArguments.h"
#include "Program.h"
#include "frmHaupt.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    ProbeArguments arguments(argc, argv);
    return runProgram(arguments.argc(), arguments.argv(), [](frmHaupt &window) {
        window.chkModus->setChecked(false);
        window.timZeitgeber.setInterval(200);
        window.cmdStart->click();
        auto *watch = new QTimer(&window);
        QObject::connect(watch, &QTimer::timeout, &window, [&window, watch] {
            if (window.lblFehlerzahl->text().trimmed().toInt() < 2)
                return;
            watch->stop();
            std::printf("Ende %s|%s\n", qPrintable(window.lblLesezaehler->text()),
                        qPrintable(window.lblFehlerzahl->text()));
            std::fflush(stdout);
            window.cmdEnde->click();
        });
        watch->start(20);
    });
}
