// What the flashing lamp costs once it runs (it runs all day after the first
// failure): CPU of this process and of the X server (an Xvfb of its own)
// while the lamp plays, against the naive player, a QMovie in a QLabel, with
// the same picture on the same window, in the same run. Rounds alternate
// between the two so that a drifting machine hits both alike.
//   bench_animation [seconds per round, default 10] [rounds, default 2]
#include "AnimatedPicture.h"
#include "DesktopSession.h"
#include "Look.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc.
double processSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

struct Cost
{
    double program = 0, server = 0;
    double total() const { return program + server; }
};

Cost costOver(int ms, pid_t server)
{
    const double programBefore = processSeconds(), serverBefore = processSeconds(server);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return {processSeconds() - programBefore, processSeconds(server) - serverBefore};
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
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    desktop::XServer x;
    if (const QString why = x.start(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_animation: %s\n", qPrintable(why));
        return 1;
    }
    const pid_t server = x.pid();
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    preferPlainImageTransfer();
    QApplication app(argc, argv);

    const QByteArray gif = resource(":/alert.gif");
    // The lamp as the main window has it: a small picture on a plain window.
    QWidget window;
    window.resize(200, 120);
    auto *lamp = new AnimatedPicture(&window);
    lamp->setPicture(gif);
    lamp->move(104, 104 - 80);
    QBuffer buffer;
    buffer.setData(gif);
    QMovie movie(&buffer, QByteArray());
    auto *label = new QLabel(&window);
    label->setMovie(&movie);
    label->setGeometry(lamp->geometry().translated(40, 0));
    window.show();
    costOver(1000, server); // let the window settle

    Cost idle, ours, naive;
    quint64 frames = 0;
    const auto add = [](Cost &sum, const Cost &c) {
        sum.program += c.program;
        sum.server += c.server;
    };
    for (int r = 0; r < rounds; ++r) {
        add(idle, costOver(seconds * 1000, server));
        const quint64 shownBefore = lamp->framesShown();
        lamp->StartAnimation();
        add(ours, costOver(seconds * 1000, server));
        lamp->StopAnimation();
        frames += lamp->framesShown() - shownBefore;
        movie.start();
        add(naive, costOver(seconds * 1000, server));
        movie.stop();
    }

    const double s = double(seconds * rounds) / 100.0; // CPU seconds per % of a core
    std::printf("platform %s, %d rounds of %d s; CPU in %% of one core (program + X server = total)\n",
                qPrintable(QGuiApplication::platformName()), rounds, seconds);
    const auto row = [&](const char *name, const Cost &c) {
        std::printf("  %-26s %6.3f + %6.3f = %6.3f\n", name, c.program / s, c.server / s, c.total() / s);
    };
    row("idle", idle);
    row("lamp (AnimatedPicture)", ours);
    row("naive QMovie in a QLabel", naive);
    const double ratio = (ours.total() - idle.total()) / (naive.total() - idle.total());
    std::printf("lamp / naive player, above idle: %.2f (program alone %.2f); lamp frames shown %llu of %d\n", ratio,
                (ours.program - idle.program) / (naive.program - idle.program), static_cast<unsigned long long>(frames), seconds * rounds * 50);
    std::printf(ratio <= 0.5 ? "target met (0.5 or less)\n" : "target NOT met (0.5 or less)\n");
    return ratio <= 0.5 ? 0 : 1;
}
