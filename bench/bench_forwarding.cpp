// The outage log's way to the office's collecting server, for both ways the
// README sets up (the journal through systemd-journal-upload, rsyslog over
// TCP), each with a desk and a collector of its own on this machine (root):
//  - the time from an outage on the desk (its test file vanishes) to the
//    outage line at the collector, against `logger` sent through the same
//    way in the same run;
//  - the lines lost when the program produces 1000 outages and returns as
//    fast as it can (a test every 1 ms, the file flapping), counted on the
//    desk's outage log, in the desk's system log and at the collector.
#include "Forwarding.h"
#include "Timing.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace desktop;
using Clocked = std::chrono::steady_clock;

namespace {

double msSince(Clocked::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clocked::now() - since).count();
}

// Lines as they arrive at the collector, read from a follower there.
class Follower
{
public:
    void start(const Namespace &space, const QStringList &command)
    {
        m_process.start(space.enter().first(), space.enter().mid(1) + command);
        m_process.waitForStarted(5000);
    }
    // Waits for a line that contains text; the time it took from since, or -1.
    double waitFor(const QString &text, Clocked::time_point since, int timeoutMs = 20000)
    {
        while (msSince(since) < timeoutMs) {
            while (m_process.canReadLine()) {
                if (QString::fromUtf8(m_process.readLine()).contains(text))
                    return msSince(since);
            }
            m_process.waitForReadyRead(5);
        }
        return -1;
    }
    ~Follower()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

int count(const QString &text, const QString &what)
{
    return int(text.count(what));
}

struct Way
{
    const char *name;
    const Namespace *desk;
    const Namespace *collector;
    QStringList follow;       // at the collector, its lines as they arrive
    QStringList logger;       // on the desk, one line through the same way (text appended)
    std::function<int(const QString &)> arrived;  // lines with this text at the collector
    std::function<int(const QString &)> deskLog;  // lines with this text in the desk's own log
};

// The median outage-to-collector time against logger's, over rounds.
void latency(const Way &way, DeskProgram &program, int rounds)
{
    Follower follower;
    follower.start(*way.collector, way.follow);
    QThread::msleep(300);
    std::vector<double> outage, logger;
    for (int round = 0; round < rounds; ++round) {
        auto since = Clocked::now();
        program.removeTestFile();
        const double o = follower.waitFor(QStringLiteral("Verbindung unterbrochen"), since);
        program.makeTestFile();
        follower.waitFor(QStringLiteral("Verbindung wieder da"), Clocked::now());
        const QString mark = QStringLiteral("kontrolle-%1").arg(round);
        since = Clocked::now();
        QProcess::startDetached(way.desk->enter().first(), way.desk->enter().mid(1) + way.logger + QStringList{mark});
        const double l = follower.waitFor(mark, since);
        if (o < 0 || l < 0) {
            std::printf("%s: round %d lost its line (outage %.0f ms, logger %.0f ms)\n", way.name, round, o, l);
            continue;
        }
        outage.push_back(o);
        logger.push_back(l);
        QThread::msleep(100);
    }
    if (outage.empty())
        return;
    const double o = median(outage), l = median(logger);
    std::printf("%-8s outage to collector %7.1f ms   logger to collector %7.1f ms   ratio %.2fx  (median of %zu)\n",
                way.name, o, l, o / l, outage.size());
}

// Flaps the test file until the desk's outage log holds `pairs` outages.
void burst(const Way &way, DeskProgram &program, int pairs)
{
    const QString outage = QStringLiteral("Verbindung unterbrochen"), back = QStringLiteral("Verbindung wieder da");
    const int before = count(program.outageLog(), outage);
    std::atomic<bool> stop = false;
    std::thread flapper([&] {
        while (!stop) {
            program.removeTestFile();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            program.makeTestFile();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto since = Clocked::now();
    while (count(program.outageLog(), outage) - before < pairs && msSince(since) < 600000)
        QThread::msleep(50);
    stop = true;
    flapper.join();
    program.makeTestFile();
    const double producedMs = msSince(since);
    QThread::msleep(1000);
    const QString log = program.outageLog();
    const int logged = count(log, outage) + count(log, back) - 2 * before;
    // Everything the way takes, then what it holds.
    int atCollector = 0, inDeskLog = 0;
    const auto settled = Clocked::now();
    for (int last = -1; msSince(settled) < 60000; QThread::msleep(1000)) {
        atCollector = way.arrived(outage) + way.arrived(back);
        if (atCollector == last)
            break;
        last = atCollector;
    }
    inDeskLog = way.deskLog(outage) + way.deskLog(back);
    // The latency rounds sent some before.
    const int earlier = 2 * before;
    std::printf("%-8s %d outages and returns in %.1f s (%.0f lines/s): desk's system log %d, collector %d; lost %d (%.2f %%)\n",
                way.name, logged, producedMs / 1000, logged * 1000 / producedMs, inDeskLog - earlier,
                atCollector - earlier, logged - (atCollector - earlier),
                100.0 * (logged - (atCollector - earlier)) / logged);
}

QStringList run(const Namespace &space, const QStringList &command)
{
    return QString::fromUtf8(space.run(command)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir scratch;
    const auto folder = [&](const char *name) {
        QDir().mkpath(scratch.filePath(QString::fromLatin1(name)));
        return scratch.filePath(QString::fromLatin1(name));
    };
    const auto failed = [](const QString &why) {
        std::fprintf(stderr, "bench_forwarding: %s\n", qPrintable(why));
        return 1;
    };
    const QStringList options{QStringLiteral("--start"), QStringLiteral("--lesetest"), QStringLiteral("--intervall"),
                              QStringLiteral("1")};
    const QStringList logger{QStringLiteral("logger"), QStringLiteral("-t"), QStringLiteral("drahtwacht")};

    {
        JournalCollector collector;
        JournalDesk desk;
        if (QString why = collector.start(folder("jc")); !why.isEmpty())
            return failed(why);
        if (QString why = desk.start(QStringLiteral("platz-j"), folder("jd"), collector.port()); !why.isEmpty())
            return failed(why);
        DeskProgram program(QStringLiteral("Prüfdatei.txt"));
        program.makeTestFile();
        if (QString why = program.start(desk.space(), options); !why.isEmpty())
            return failed(why);
        const auto messages = [](const Namespace &space, const QString &journal, const QString &text) {
            return int(run(space, {QStringLiteral("journalctl"), QStringLiteral("-D"), journal, QStringLiteral("--no-pager"),
                                   QStringLiteral("-o"), QStringLiteral("cat")})
                           .filter(text)
                           .size());
        };
        const Way way{"journal",
                      &desk.space(),
                      &collector.space(),
                      {QStringLiteral("journalctl"), QStringLiteral("-D"), QStringLiteral("/var/log/journal/remote"),
                       QStringLiteral("--no-pager"), QStringLiteral("-o"), QStringLiteral("cat"), QStringLiteral("-n"),
                       QStringLiteral("0"), QStringLiteral("-f")},
                      logger + QStringList{QStringLiteral("-u"), QStringLiteral("/run/systemd/journal/dev-log")},
                      [&](const QString &text) {
                          return messages(collector.space(), QStringLiteral("/var/log/journal/remote"), text);
                      },
                      [&](const QString &text) { return messages(desk.space(), QStringLiteral("/run/log/journal"), text); }};
        latency(way, program, rounds);
        burst(way, program, pairs);
        program.end();
    }
    {
        SyslogCollector collector;
        SyslogDesk desk;
        if (QString why = collector.start(folder("sc")); !why.isEmpty())
            return failed(why);
        if (QString why = desk.start(QStringLiteral("platz-s"), folder("sd"), collector.port()); !why.isEmpty())
            return failed(why);
        DeskProgram program(QStringLiteral("Prüfdatei.txt"));
        program.makeTestFile();
        if (QString why = program.start(desk.space(), options); !why.isEmpty())
            return failed(why);
        const Way way{"rsyslog",
                      &desk.space(),
                      &collector.space(),
                      {QStringLiteral("tail"), QStringLiteral("-n"), QStringLiteral("0"), QStringLiteral("-F"),
                       QStringLiteral("/var/log/drahtwacht/platz-s.log")},
                      logger,
                      [&](const QString &text) { return int(collector.lines(QStringLiteral("platz-s")).filter(text).size()); },
                      [&](const QString &text) { return int(desk.messages().filter(text).size()); }};
        latency(way, program, rounds);
        burst(way, program, pairs);
        program.end();
    }
    return 0;
}
