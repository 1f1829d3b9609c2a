// CPU use of the process while both pictures play, against the same process
// idle with both pictures still. Run it on a real display (xvfb-run works):
//   bench_animation [seconds]
#include "AnimatedPicture.h"
#include "Look.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the event loop for the given time and returns the CPU seconds it used.
double cpuOver(int ms)
{
    const double before = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return cpuSeconds() - before;
}

QByteArray resource(const char *name)
{
    QFile f(QString::fromLatin1(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    preferPlainImageTransfer();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QWidget window;
    window.resize(200, 120);
    auto *lamp = new AnimatedPicture(&window);
    auto *moose = new AnimatedPicture(&window);
    lamp->setPicture(resource(":/alert.gif"));
    moose->setPicture(resource(":/tier.gif"));
    lamp->move(10, 10);
    moose->move(100, 10);
    window.show();
    cpuOver(1000); // let the window settle

    const double idle = cpuOver(seconds * 1000);
    int frames = 0;
    QObject::connect(lamp, &AnimatedPicture::frameShown, lamp, [&frames] { ++frames; });
    lamp->StartAnimation();
    moose->StartAnimation();
    const double playing = cpuOver(seconds * 1000);

    const double share = 100.0 * playing / seconds;
    std::printf("platform %s, %d s each\n", qPrintable(QGuiApplication::platformName()), seconds);
    std::printf("idle:    %.3f s CPU (%.3f %% of a core)\n", idle, 100.0 * idle / seconds);
    std::printf("playing: %.3f s CPU (%.3f %% of a core), lamp frames shown %d (expected %d)\n", playing,
                share, frames, seconds * 50);
    std::printf("ratio playing / idle: %.1f\n", idle > 0 ? playing / idle : 0.0);
    std::printf(share < 1.0 ? "within 1 %% of a core\n" : "NOT within 1 %% of a core\n");
    return share < 1.0 ? 0 : 1;
}
