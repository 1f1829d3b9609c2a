// The main window's costs, each against a reference measured in the same run:
//   start-up: process start to the shown main window, against a bare window of the same size;
//   memory: resident size after 100,000 failing ticks at 1 ms, against the size after start-up;
//   CPU: monitoring at 2000 ms with both animations playing, against the idle window.
// Run on a display: xvfb-run -a bench_window [ticks]
#include "Clock.h"
#include "FileAccess.h"
#include "Module1.h"
#include "NoDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitExposed(QWidget &w)
{
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// Child mode: show one window, say so, end.
int showAndReport(bool bare)
{
    Module1 state;
    QTemporaryDir config;
    SettingsStore settings(config.path());
    NoDialogs dialogs;
    DirectFileAccess files;
    Clock clock;
    if (bare) {
        QWidget w;
        w.setFixedSize(640, 257);
        w.show();
        waitExposed(w);
    } else {
        frmHaupt w(state, settings, dialogs, files, clock, Platform::system());
        w.showCentred();
        waitExposed(w);
    }
    std::printf("shown\n");
    std::fflush(stdout);
    return 0;
}

double medianStartMs(const QString &self, const QString &mode, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QElapsedTimer clock;
        clock.start();
        child.start(self, {mode});
        child.waitForReadyRead(20000);
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        child.waitForFinished(20000);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (arg == QStringLiteral("--child-bare") || arg == QStringLiteral("--child-main"))
        return showAndReport(arg == QStringLiteral("--child-bare"));
    const int ticks = arg.isEmpty() ? 100000 : arg.toInt();

    const QString self = QCoreApplication::applicationFilePath();
    const double bareMs = medianStartMs(self, QStringLiteral("--child-bare"), 7);
    const double mainMs = medianStartMs(self, QStringLiteral("--child-main"), 7);
    std::printf("start-up to shown window: main %.1f ms, bare window %.1f ms, ratio %.2f\n", mainMs, bareMs,
                mainMs / bareMs);

    Module1 state;
    QTemporaryDir config, data;
    SettingsStore settings(config.path());
    NoDialogs dialogs;
    DirectFileAccess files;
    Clock clock;
    int beeps = 0;
    Platform platform{[&beeps] { ++beeps; }, [] {}, QCoreApplication::applicationDirPath()};
    frmHaupt window(state, settings, dialogs, files, clock, platform);
    window.showCentred();
    waitExposed(window);
    runFor(1000);

    // CPU: idle, then monitoring a missing file at 2000 ms (lamp and moose playing).
    double before = cpuSeconds();
    runFor(10000);
    const double idle = cpuSeconds() - before;
    window.chkModus->setChecked(true);
    state.Testpfad = data.filePath(QStringLiteral("missing.txt"));
    window.cmdStart_Click();
    runFor(1000);
    before = cpuSeconds();
    runFor(10000);
    const double monitoring = cpuSeconds() - before;
    std::printf("CPU over 10 s: monitoring %.3f s (%.2f %% of a core), idle %.3f s, ratio %.0f\n", monitoring,
                monitoring * 10, idle, idle > 0 ? monitoring / idle : 0.0);

    // Memory: failing ticks at 1 ms through the real timer.
    const long startKiB = residentKiB();
    dialogs.answer = QStringLiteral("1");
    window.cmdZeitintervall_Click();
    const qint64 attemptsBefore = *state.Versuchszaehler;
    QElapsedTimer soak;
    soak.start();
    while (*state.Versuchszaehler - attemptsBefore < ticks)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.cmdStop_Click();
    runFor(600); // the last flash window closes
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long endKiB = residentKiB();
    std::printf("resident memory: %ld KiB after start-up, %ld KiB after %d failing ticks (%.1f s), ratio %.3f\n",
                startKiB, endKiB, ticks, soak.elapsed() / 1000.0, double(endKiB) / double(startKiB));
    std::printf("failures counted %lld of %lld attempts\n", static_cast<long long>(state.Fehlerzaehler.value_or(0)),
                static_cast<long long>(*state.Versuchszaehler - attemptsBefore));
    return 0;
}
