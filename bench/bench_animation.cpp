// What the flashing lamp costs once it runs (it runs all day after the first
// failure): CPU of the program and of the X server (an Xvfb of its own) while
// it plays, against the naive player, a QMovie in a QLabel, with the same
// picture on the same window, in the same run. Each subject runs in a process
// of its own, once with Qt's default transfer of window contents (X shared
// memory) and once with plain image requests (QT_XCB_NO_MITSHM=1), so that the
// same run also says whether switching shared memory off pays. The whole
// program is measured that way too: the main window monitoring a missing file
// at 2000 ms, with the lamp, the moose and a flash every 2 s. One more subject
// is the least any player painting through the toolkit can cost: a 16x16
// widget of one colour repainted at the lamp's rate, with no picture at all.
// The whole program and the naive player are also measured minimised (under
// openbox), where no picture can be seen, with the wake-ups of the program's
// main thread. Subjects take turns within each run, so that a drifting machine
// hits all alike.
//   bench_animation [seconds per subject, default 10] [runs, default 5]
#include "AnimatedPicture.h"
#include "Clock.h"
#include "DesktopSession.h"
#include "FileAccess.h"
#include "Module1.h"
#include "NoDialogs.h"
#include "SettingsStore.h"
#include "Timing.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <map>
#include <unistd.h>

namespace {

double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of another process, all its threads, from the scheduler's own
// count: /proc/PID/stat counts in 10 ms ticks, coarse next to the X server's
// 30 ms in 10 s.
double processSeconds(pid_t pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    double ns = 0;
    bool exact = true;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        exact = exact && schedstat.open(QIODevice::ReadOnly);
        ns += schedstat.readAll().split(' ').value(0).toDouble();
    }
    if (exact && ns > 0)
        return ns / 1e9;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray resource(const char *name)
{
    QFile f(QString::fromLatin1(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The cheapest animation the toolkit can paint: one wake-up, one opaque
// repaint of 16x16 pixels of one colour and one transfer a frame.
class BareRepaint final : public QWidget
{
public:
    explicit BareRepaint(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(16, 16);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_colour = (m_colour + 1) % 4;
            repaint();
        });
        m_timer.start(20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        static const QColor colours[] = {Qt::red, Qt::darkRed, Qt::yellow, Qt::darkYellow};
        QPainter(this).fillRect(rect(), colours[m_colour]);
    }

private:
    QTimer m_timer;
    int m_colour = 0;
};

// How often the main thread has gone to sleep and woken again.
qint64 wakeUps()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(::getpid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return 0;
}

// Child: shows one subject (minimised: "-min"), lets it settle, and prints
// what the given seconds cost, and the main thread's wake-ups.
int measureChild(QString subject, int seconds, pid_t server)
{
    const bool minimised = subject.endsWith(QStringLiteral("-min"));
    subject.remove(QStringLiteral("-min"));
    // "-ok": the test file is there, so no test fails and nothing flashes.
    const bool healthy = subject.endsWith(QStringLiteral("-ok"));
    subject.remove(QStringLiteral("-ok"));
    const QByteArray gif = resource(":/alert.gif");
    // The lamp as the main window has it: a small picture on a plain window.
    QWidget window;
    window.resize(200, 120);
    QBuffer buffer;
    buffer.setData(gif);
    QMovie movie(&buffer, QByteArray());
    std::unique_ptr<frmHaupt> main;
    Module1 state;
    QTemporaryDir config, data;
    SettingsStore settings(config.path());
    NoDialogs dialogs;
    DirectFileAccess files;
    Clock clock;
    if (subject == QStringLiteral("lamp")) {
        auto *lamp = new AnimatedPicture(&window);
        lamp->setPicture(gif);
        lamp->move(104, 24);
        lamp->StartAnimation();
    } else if (subject == QStringLiteral("floor")) {
        (new BareRepaint(&window))->move(104, 24);
    } else if (subject == QStringLiteral("naive")) {
        auto *label = new QLabel(&window);
        label->setMovie(&movie);
        label->setGeometry(104, 24, 16, 16);
        movie.start();
    }
    if (subject == QStringLiteral("program")) {
        main = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock,
                                          Platform{[] {}, [] {}, QCoreApplication::applicationDirPath()});
        main->showCentred();
        main->chkModus->setChecked(true);
        main->chkTon->setChecked(false);
        state.Testpfad = data.filePath(QStringLiteral("missing.txt"));
        if (healthy)
            QFile(state.Testpfad).open(QIODevice::WriteOnly);
        main->cmdStart_Click();
    } else {
        window.show();
    }
    runFor(1500);
    if (minimised) {
        (main ? static_cast<QWidget *>(main.get()) : &window)->showMinimized();
        runFor(1000);
    }
    const double programBefore = processSeconds(), serverBefore = processSeconds(server);
    const qint64 wokenBefore = wakeUps();
    runFor(seconds * 1000);
    std::printf("%f %f %lld\n", processSeconds() - programBefore, processSeconds(server) - serverBefore,
                wakeUps() - wokenBefore);
    return 0;
}

struct Row
{
    const char *subject;
    bool sharedMemory;
    const char *label;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && QByteArray(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return measureChild(QString::fromLatin1(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    desktop::XServer x;
    if (const QString why = x.start(); !why.isEmpty()) {
        std::fprintf(stderr, "bench_animation: %s\n", qPrintable(why));
        return 1;
    }
    QCoreApplication app(argc, argv);
    // Minimising needs a window manager; it runs for every subject alike.
    desktop::WindowManager openbox;
    if (const QString why = openbox.start(x.display(), [] { return QThread::msleep(1000), true; });
        !why.isEmpty()) {
        std::fprintf(stderr, "bench_animation: %s\n", qPrintable(why));
        return 1;
    }
    const Row rows[] = {
        {"idle", true, "idle window"},
        {"floor", true, "one colour, repainted"},
        {"lamp", true, "lamp"},
        {"naive", true, "naive QMovie in a QLabel"},
        {"program", true, "whole program"},
        {"program-min", true, "whole program, minimised"},
        {"program-ok-min", true, "healthy program, minimised"},
        {"naive-min", true, "naive player, minimised"},
        {"idle", false, "idle window, plain"},
        {"floor", false, "one colour, plain"},
        {"lamp", false, "lamp, plain"},
        {"naive", false, "naive player, plain"},
        {"program", false, "whole program, plain"},
    };
    std::map<std::string, std::vector<double>> program, server, total, woken;
    for (int run = 0; run < runs; ++run) {
        for (const Row &row : rows) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), x.display());
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            if (row.sharedMemory)
                env.remove(QStringLiteral("QT_XCB_NO_MITSHM"));
            else
                env.insert(QStringLiteral("QT_XCB_NO_MITSHM"), QStringLiteral("1"));
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child"), QString::fromLatin1(row.subject), QString::number(seconds),
                         QString::number(x.pid())});
            if (!child.waitForFinished((seconds + 30) * 1000) || child.exitCode() != 0) {
                std::fprintf(stderr, "bench_animation: the %s child failed\n", row.label);
                return 1;
            }
            const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
            const double p = figures.value(0).toDouble() * 100 / seconds, s = figures.value(1).toDouble() * 100 / seconds;
            woken[row.label].push_back(figures.value(2).toDouble() / seconds);
            program[row.label].push_back(p);
            server[row.label].push_back(s);
            total[row.label].push_back(p + s);
        }
    }

    std::printf("platform xcb (Xvfb), %d runs of %d s each; median CPU in %% of one core\n", runs, seconds);
    std::printf("  %-28s %8s + %8s = %8s  %s\n", "", "program", "X server", "total", "wake-ups/s");
    for (const Row &row : rows)
        std::printf("  %-28s %8.3f + %8.3f = %8.3f  %6.1f\n", row.label, median(program[row.label]),
                    median(server[row.label]), median(total[row.label]), median(woken[row.label]));
    const auto above = [&](const char *subject, const char *idle) {
        return median(total[subject]) - median(total[idle]);
    };
    const double ratio = above("lamp", "idle window") / above("naive QMovie in a QLabel", "idle window");
    const double ratioPlain = above("lamp, plain", "idle window, plain") / above("naive player, plain", "idle window, plain");
    std::printf("lamp / naive player, above idle: %.2f with shared memory, %.2f with plain image requests\n", ratio,
                ratioPlain);
    std::printf("one colour repainted / naive player, above idle (the least a toolkit-painted player can reach): "
                "%.2f with shared memory, %.2f plain\n",
                above("one colour, repainted", "idle window") / above("naive QMovie in a QLabel", "idle window"),
                above("one colour, plain", "idle window, plain") / above("naive player, plain", "idle window, plain"));
    std::printf("plain image requests / shared memory: lamp above idle %.2f, whole program %.2f\n",
                above("lamp, plain", "idle window, plain") / above("lamp", "idle window"),
                median(total["whole program, plain"]) / median(total["whole program"]));
    const double minimised = median(total["whole program, minimised"]);
    std::printf("whole program minimised: %.3f %% of a core (target 0.1) = %.3f x shown, %.3f x the naive player "
                "minimised; %.1f wake-ups/s (test ticks: 0.5/s); with no failure (no flash): %.3f %%, %.1f wake-ups/s\n",
                minimised, minimised / median(total["whole program"]),
                minimised / median(total["naive player, minimised"]), median(woken["whole program, minimised"]),
                median(total["healthy program, minimised"]), median(woken["healthy program, minimised"]));
    std::printf(ratio <= 0.6 ? "target met (0.6 or less)\n" : "target NOT met (0.6 or less)\n");
    return ratio <= 0.6 ? 0 : 1;
}
