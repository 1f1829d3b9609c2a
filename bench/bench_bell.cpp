// The alarm sound, measured in a PulseAudio server that this program starts,
// with its sink recorded:
//  - the delay from a ring to the first audible sample in the recording,
//    against a plain `paplay` of the same sound file in the same run;
//  - the time the ringing (user-interface) thread spends in one ring, when it
//    starts a bell and when a bell is already sounding, against the X bell
//    (QApplication::beep() on an Xvfb display) that rang before.
#include "DesktopSession.h"
#include "Timing.h"
#include "SystemBell.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

using namespace desktop;
using Clocked = std::chrono::steady_clock;

namespace {

double microseconds(const std::function<void()> &call)
{
    const auto start = Clocked::now();
    call();
    return std::chrono::duration<double, std::micro>(Clocked::now() - start).count();
}

// Waits for silence, starts the sound, and gives the ms until it is heard.
double delayUntilHeard(SoundServer &sound, const std::function<void()> &startSound)
{
    waitFor([&] { return sound.onsetAfter(sound.mark() - SoundServer::rate / 3) < 0; }, 10000);
    const qint64 mark = sound.mark();
    startSound();
    if (!waitFor([&] { return sound.onsetAfter(mark) >= 0; }, 3000))
        return -1;
    return SoundServer::ms(sound.onsetAfter(mark) - mark);
}

} // namespace

int main(int argc, char **argv)
{
    XServer x;
    if (const QString why = x.start(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_bell: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    SoundServer sound;
    if (const QString why = sound.start(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_bell: %s\n", qPrintable(why));
        return 1;
    }
    qputenv("PULSE_SERVER", sound.address().toLocal8Bit());
    const int rounds = 15;

    SystemBell bell([] { QApplication::beep(); });
    std::vector<double> bellDelay, playerDelay, startRing, droppedRing, xBell;
    for (int i = 0; i < rounds; ++i) {
        bellDelay.push_back(delayUntilHeard(
            sound, [&] { startRing.push_back(microseconds([&] { bell.ring(); })); }));
        // Rings while that bell sounds are dropped.
        for (int k = 0; k < 100; ++k)
            droppedRing.push_back(microseconds([&] { bell.ring(); }));

        QProcess player;
        QProcessEnvironment env = isolatedEnvironment();
        sound.addTo(env);
        player.setProcessEnvironment(env);
        playerDelay.push_back(delayUntilHeard(sound, [&] {
            player.start(QStringLiteral("paplay"),
                         {QStringLiteral("/usr/share/sounds/freedesktop/stereo/bell.oga")});
        }));
        player.waitForFinished(5000);

        for (int k = 0; k < 100; ++k)
            xBell.push_back(microseconds([] { QApplication::beep(); }));
    }
    if (std::count(bellDelay.begin(), bellDelay.end(), -1.0) ||
        std::count(playerDelay.begin(), playerDelay.end(), -1.0)) {
        std::fprintf(stderr, "bench_bell: a sound was never heard\n");
        return 1;
    }

    const double bellMs = median(bellDelay), playerMs = median(playerDelay);
    std::printf(
        "ring -> first audible sample     %7.1f ms (worst %.1f)   paplay %7.1f ms   ratio %.2f\n",
        bellMs, *std::max_element(bellDelay.begin(), bellDelay.end()), playerMs, bellMs / playerMs);
    const double xBellUs = median(xBell);
    std::printf(
        "ring() starting a bell           %7.1f us (worst %.1f)   X bell %6.1f us   ratio %.2f\n",
        median(startRing), *std::max_element(startRing.begin(), startRing.end()), xBellUs,
        median(startRing) / xBellUs);
    std::printf(
        "ring() while a bell sounds       %7.2f us (worst %.1f)   X bell %6.1f us   ratio %.3f\n",
        median(droppedRing), *std::max_element(droppedRing.begin(), droppedRing.end()), xBellUs,
        median(droppedRing) / xBellUs);
    std::printf("(%d rounds; %llu bells ended in the server)\n", rounds,
                static_cast<unsigned long long>(bell.soundsPlayed()));
    return 0;
}
