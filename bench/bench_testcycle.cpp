// The cost of one read test and one write test against the bare system calls
// that they need on the same path.
#include "../bench/Timing.h"
#include "Clock.h"
#include "DisplayOps.h"
#include "FileAccess.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "TestCycle.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands in for the window: the output calls do nothing, so a measured test is charged for its
// file work and not for drawing or sound.
class SilentDisplay final : public DisplayOps
{
public:
    // Read by the cycle through modeState(): main() sets 1 before the read tests and 0 before the
    // write tests.
    int mode = 1;
    int modeState() override { return mode; }
    int soundState() override { return 0; }
    void showAttempts(const QString &) override {}
    void showFailures(const QString &) override {}
    void startAlert() override {}
    void beep() override {}
    void flash() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QStringLiteral("/tmp/drahtwacht-bench-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("LEITPRUF.TXT"));
    // Fifty names that don't match LEIT*.TXT, so the wildcard test has a real folder to search.
    for (int i = 0; i < 50; ++i)
        QFile(dir.filePath(QStringLiteral("other%1.dat").arg(i))).open(QIODevice::WriteOnly);
    // The file must exist before the first read test, because the reference aborts when stat
    // fails. The temporary QFile closes at the end of the statement and leaves an empty file.
    QFile(file).open(QIODevice::WriteOnly);
    // Encoded once out here, so the conversion isn't charged to the bare calls.
    const QByteArray filePath = QFile::encodeName(file);
    const QByteArray dirPath = QFile::encodeName(dir.path());

    Module1 state;
    SilentDisplay display;
    DirectFileAccess files;
    Clock clock;
    TestCycle cycle(state, display, files, clock);
    state.Versuchszaehler = 0;

    std::printf("per call; ratio = test / bare system calls on the same path\n");
    bool within = true;

    state.Testpfad = file;
    display.mode = 1;
    // The test looks at the folder first: is it still on the file's share?
    within &= compare("read test, plain path vs stat of folder and file", [&] {
        struct stat st{};
        if (::stat(dirPath.constData(), &st) != 0 || ::stat(filePath.constData(), &st) != 0) std::abort();
    }, [&] { cycle.Verbindungstest(); }).ratio() < 1.25;

    state.Testpfad = dir.filePath(QStringLiteral("LEIT*.TXT"));
    // &= doesn't short-circuit, so this comparison runs and prints even if an earlier ratio was
    // too high.
    within &= compare("read test, wildcard vs stat of folder, directory scan", [&] {
        struct stat folder{};
        if (::stat(dirPath.constData(), &folder) != 0) std::abort();
        DIR *d = ::opendir(dirPath.constData());
        // readdir gives names in no fixed order, so the cost depends on where LEITPRUF.TXT comes
        // up; the scan stops there, as it is the only match.
        while (const dirent *e = ::readdir(d)) {
            if (::fnmatch("LEIT*.TXT", e->d_name, 0) == 0) {
                struct stat st{};
                ::fstatat(::dirfd(d), e->d_name, &st, 0);
                break;
            }
        }
        ::closedir(d);
    }, [&] { cycle.Verbindungstest(); }).ratio() < 1.25;

    state.Testpfad = file;
    display.mode = 0;
    const char line[] = "\"Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43\"\r\n";
    // sizeof line counts the closing zero byte: 77 - 1 = 76 bytes written. O_TRUNC keeps the file
    // at one line however often this runs.
    within &= compare("write test vs open+write+close", [&] {
        const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, line, sizeof line - 1) < 0) std::abort();
        ::close(fd);
    }, [&] { cycle.Verbindungstest(); }).ratio() < 1.25;

    // The program runs the same steps in its file helper, one round trip each.
    GuardedFileAccess guarded(QStringLiteral(DRAHTWACHT_PROGRAM));
    // Shares state and display with the first cycle, so path, mode and failure count apply to
    // both.
    TestCycle guardedCycle(state, display, guarded, clock);
    state.Testpfad = file;
    display.mode = 1;
    // The ratio is left out of `within`: the round trips to the helper aren't held to the 1.25
    // limit.
    compare("read test in the helper vs stat", [&] {
        struct stat st{};
        if (::stat(filePath.constData(), &st) != 0) std::abort();
    }, [&] { guardedCycle.Verbindungstest(); });
    display.mode = 0;
    compare("write test in the helper vs open+write+close", [&] {
        const int fd = ::open(filePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, line, sizeof line - 1) < 0) std::abort();
        ::close(fd);
    }, [&] { guardedCycle.Verbindungstest(); });

    // One failed test in either cycle spoils the run, since its time isn't that of a passing test.
    // An unset counter counts as no failure.
    if (state.Fehlerzaehler.value_or(0) != 0) {
        std::printf("a test failed during the benchmark\n");
        return 1;
    }
    std::printf(within ? "in-process steps all within 1.25x\n" : "in-process steps NOT all within 1.25x\n");
    // A missed ratio changes only the printed line, not the exit status.
    return 0;
}
