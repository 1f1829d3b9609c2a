// How long the desk's sleep lock holds up a sleep: the time from logind's
// PrepareForSleep(true) sent on the bus to the lock gone from logind's list,
// with the work before sleep done at once (readyToSleep() from the listener,
// as the program does it). Median of 20 tries against logind's default
// InhibitDelayMaxSec of 5 s, and, for scale, against one round trip over the
// same bus to the same logind in the same run. Runs against python3-dbusmock's
// logind on a system bus of its own.
#include "SleepWatch.h"
#include "SystemBus.h"
#include "Timing.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clocked = std::chrono::steady_clock;

double msSince(Clocked::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clocked::now() - t).count();
}

constexpr double logindDelayMs = 5000;
constexpr int tries = 20;
const QString who = QStringLiteral("Drahtwacht");

// Turns the event loop until done() holds; false after timeoutMs.
template <typename Done> bool spin(Done done, double timeoutMs)
{
    const auto start = Clocked::now();
    while (!done()) {
        if (msSince(start) > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    desktop::SystemBus bus;
    for (const QString &why : {bus.start(), bus.startLogind()})
        if (!why.isEmpty()) {
            std::fprintf(stderr, "bench_desk: %s\n", qPrintable(why));
            return 1;
        }
    int result = 1;
    {
        SleepWatch watch(bus.connection());
        QObject::connect(&watch, &SleepWatch::goingToSleep, &watch, [&] { watch.readyToSleep(); });
        watch.setWanted(true);
        std::vector<double> released, trips;
        bool lost = false;
        for (int i = 0; i < tries && !lost; ++i) {
            if (!spin([&] { return watch.holdsLock() && bus.inhibitorsOf(who).size() == 1; }, 10000)) {
                std::fprintf(stderr, "bench_desk: no lock taken\n");
                lost = true;
                break;
            }
            auto t = Clocked::now();
            bus.inhibitors();
            trips.push_back(msSince(t));

            t = Clocked::now();
            if (const QString why = bus.emitPrepareForSleep(true); !why.isEmpty()) {
                std::fprintf(stderr, "bench_desk: %s\n", qPrintable(why));
                lost = true;
                break;
            }
            if (!spin([&] { return bus.inhibitorsOf(who).isEmpty(); }, logindDelayMs)) {
                std::fprintf(stderr, "bench_desk: the lock outlived logind's delay\n");
                released.push_back(logindDelayMs);
            } else {
                released.push_back(msSince(t));
            }
            bus.emitPrepareForSleep(false);
        }
        if (!lost) {
            const double m = median(released);
            const double trip = median(trips);
            double worst = 0;
            for (double v : released)
                worst = std::max(worst, v);
            std::printf("PrepareForSleep(true) -> sleep lock gone, work done at once: %.2f ms = %.4f x "
                        "logind's delay (%.0f ms) = %.1f x one round trip to logind (%.2f ms); "
                        "medians of %d, worst %.2f ms\n",
                        m, m / logindDelayMs, logindDelayMs, m / trip, trip, tries, worst);
            // The record's last lines need the rest of logind's delay.
            const bool met = m / logindDelayMs <= 0.02;
            std::printf(met ? "targets met\n" : "targets NOT met\n");
            result = met ? 0 : 1;
        }
    }
    bus.closeConnections();
    return result;
}
