#include "Program.h"

#include "Clock.h"
#include "CommandLine.h"
#include "Complaint.h"
#include "DesktopNotice.h"
#include "Dialogs.h"
#include "GuardedFileAccess.h"
#include "GuardedSettings.h"
#include "HelperRole.h"
#include "LogWriter.h"
#include "Module1.h"
#include "NetworkWatch.h"
#include "OutageLog.h"
#include "OutageLogFile.h"
#include "ServerCheck.h"
#include "SettingsStore.h"
#include "SleepWatch.h"
#include "SystemLog.h"
#include "WakeGate.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>

#include <cerrno>
#include <optional>
#include <tuple>
#include <vector>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM (a logout, kill, a service manager), SIGINT and SIGHUP end the
// program as Ende does, so the log gets its end line. The handler only
// writes a byte; the event loop does the rest.
int signalPipe[2] = {-1, -1};

void signalArrived(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Before anything starts: a signal during start-up waits in the pipe until
// the event loop runs, and then ends the program as any other.
void catchEndSignals()
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    struct sigaction action{};
    action.sa_handler = signalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void endOnSignals(QObject *context, const std::function<void()> &end)
{
    if (signalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [end] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        end();
    });
}

// Qt ends the process with exit() when the X connection breaks, past every
// destructor of ours: the log's end line is written from there.
OutageLog *logToEnd = nullptr;
SystemLog *systemLogToEnd = nullptr;

// The end line and what is still on its way get about a second between
// them, shared: a log on a silent server must not hold up a logout.
void endLogs(OutageLog *log, SystemLog *systemLog, DesktopNotice *notice,
             GuardedSettings *settings = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const auto left = [until] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          until - std::chrono::steady_clock::now()));
    };
    if (log)
        log->monitoringEnded();
    if (notice)
        notice->finish(left());
    if (log)
        log->flush(left());
    if (settings)
        settings->finish(left());
    if (systemLog)
        systemLog->finish(left());
}

void endLogAtExit()
{
    endLogs(logToEnd, systemLogToEnd, nullptr);
}

// Where the session offers both Wayland and X11 (XWayland), X11: there the
// program places its windows itself, the main window in the centre of the
// screen and the flash window over it; under Wayland the compositor decides.
// Wayland alone runs natively. A platform the user chose is left alone.
void choosePlatform(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Each list falls back to the other platform when the first cannot start.
    if (wayland)
        qputenv("QT_QPA_PLATFORM", x11 ? "xcb;wayland" : "wayland;xcb");
}

// Without a display Qt ends the program with abort(), a core dump and advice
// to reinstall it. While the application is made, the platform's messages
// are held back; if no platform starts, a short German line says what is
// missing instead, and the program ends with exit code 1.
// (Making the application is all the program does meanwhile.)
QtMessageHandler toolkitHandler = nullptr;
std::vector<std::tuple<QtMsgType, QString, QString>> *heldBack = nullptr;

void holdPlatformMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        std::fputs("drahtwacht: keine Anzeige gefunden: weder eine X11- noch eine Wayland-Anzeige ist "
                   "erreichbar (DISPLAY, WAYLAND_DISPLAY)\n",
                   stderr);
        std::_Exit(1);
    }
    if (heldBack) {
        heldBack->emplace_back(type, QString::fromLatin1(context.category ? context.category : "default"), message);
        return;
    }
    toolkitHandler(type, context, message);
}

struct PlatformMessagesHeld
{
    std::vector<std::tuple<QtMsgType, QString, QString>> messages;
    PlatformMessagesHeld()
    {
        heldBack = &messages;
        toolkitHandler = qInstallMessageHandler(holdPlatformMessages);
    }
    // A platform started: what it said before is said now.
    ~PlatformMessagesHeld()
    {
        heldBack = nullptr;
        qInstallMessageHandler(toolkitHandler);
        for (const auto &[type, category, message] : messages) {
            const QByteArray name = category.toLatin1();
            const QMessageLogContext context(nullptr, 0, nullptr, name.constData());
            toolkitHandler(type, context, message);
        }
    }
};

// The program file also serves as each of its helper processes, started
// with the role's argument alone.
constexpr HelperRole helperRoles[] = {
    // the file steps
    {GuardedFileAccess::helperArgument, GuardedFileAccess::processName, runFileHelper},
    // writes the outage log
    {LogWriter::writerArgument, LogWriter::processName, runLogWriter},
    // reads and writes the settings
    {GuardedSettings::helperArgument, GuardedSettings::processName, runSettingsHelper},
    // looks at a share's server
    {ProcessServerCheck::argument, ProcessServerCheck::processName, runServerCheck},
};

// What the command line asks for that needs no window; the exit code.
std::optional<int> answerWithoutWindow(const CommandLine &options)
{
    switch (options.action) {
    case CommandLine::Action::Help:
        std::fputs(CommandLine::helpText().toUtf8().constData(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(CommandLine::versionText().toUtf8().constData(), stdout);
        return 0;
    case CommandLine::Action::Error:
        complainOnStandardError(options.error);
        std::fputs(CommandLine::usageText().toUtf8().constData(), stderr);
        return 2;
    case CommandLine::Action::Report:
        // No window, no display: the report is for a terminal or a script.
        return runReport(options.report, stdout, stderr);
    case CommandLine::Action::Run:
        break;
    }
    return std::nullopt;
}

// The toolkit's own buttons (OK, Abbrechen) in the user's language.
void translateToolkit(QTranslator &translator)
{
    if (translator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&translator);
}

// The outage log, and the desktop notice and the system log that it tells,
// which outlive it. While it is there, its end line is also written when Qt
// ends the process with exit().
struct Logs
{
    explicit Logs(const CommandLine &options, const Clock &clock)
        : notice(options.notices ? std::make_unique<DesktopNotice>(DesktopNotice::sessionBus())
                                 : nullptr),
          systemLog(options.systemLog ? std::make_unique<SystemLog>() : nullptr),
          log(defaultOutageLogFile(), clock, QStringLiteral("/proc/self/exe"))
    {
        log.setWatcher(notice.get());
        log.setSystemLog(systemLog.get());
        static const bool atExitRegistered = std::atexit(endLogAtExit) == 0;
        logToEnd = atExitRegistered ? &log : nullptr;
        systemLogToEnd = atExitRegistered ? systemLog.get() : nullptr;
    }
    ~Logs()
    {
        logToEnd = nullptr;
        systemLogToEnd = nullptr;
    }
    Logs(const Logs &) = delete;
    Logs &operator=(const Logs &) = delete;

    std::unique_ptr<DesktopNotice> notice;
    std::unique_ptr<SystemLog> systemLog;
    OutageLog log;
};

// Shows the window and does what the command line asks of it.
void showWindow(frmHaupt &window, const CommandLine &options,
                const std::function<void(frmHaupt &)> &shown)
{
    window.setAttribute(Qt::WA_DeleteOnClose);
    QApplication::setWindowIcon(window.windowIcon());
    window.showCentred();
    if (options.readTest)
        window.chkModus->setChecked(true);
    if (options.intervalMs)
        window.takeInterval(*options.intervalMs);
    if (options.start)
        window.cmdStart_Click();
    if (shown)
        shown(window);
}

// The window and the monitoring behind it, until the program ends.
int monitor(int argc, char **argv, const CommandLine &options,
            const std::function<void(frmHaupt &)> &shown)
{
    catchEndSignals();
    choosePlatform(argc, argv);
    std::optional<PlatformMessagesHeld> held(std::in_place);
    QApplication app(argc, argv);
    held.reset();
    QApplication::setApplicationName(QStringLiteral("Drahtwacht"));
    QApplication::setDesktopFileName(QStringLiteral("de.drahtwacht.Drahtwacht"));
    QTranslator qtTranslator;
    translateToolkit(qtTranslator);

    Module1 state;
    // /proc/self/exe still names this program after an update replaced its file.
    GuardedSettings settings(QStringLiteral("/proc/self/exe"),
                             SettingsStore::forThisUser().filePath(TestPathSetting::app),
                             complainOnStandardError);
    QtDialogs dialogs;
    GuardedFileAccess files(QStringLiteral("/proc/self/exe"));
    ProcessServerCheck checks(QStringLiteral("/proc/self/exe"), GuardedFileAccess::timeLimit);
    Clock clock;
    Logs logs(options, clock);
    // Sleep, wake and the desk's own network, as logind and NetworkManager
    // tell; where either is missing the program monitors as ever.
    const QDBusConnection systemBus = QDBusConnection::systemBus();
    SleepWatch sleep(systemBus);
    QObject::connect(&sleep, &SleepWatch::unavailable, &sleep, complainOnStandardError);
    NetworkWatch network(systemBus);
    WakeGate wake(network);

    QPointer<frmHaupt> window = new frmHaupt(state, settings, dialogs, files, clock, Platform::system(),
                                             &logs.log, &checks, DeskWatch{&sleep, &network, &wake});
    endOnSignals(&app, [&window] {
        if (window)
            window->cmdEnde_Click();
        else
            QCoreApplication::exit(0);
    });
    showWindow(*window, options, shown);
    const int result = QApplication::exec();
    endLogs(&logs.log, logs.systemLog.get(), logs.notice.get(), &settings);
    return result;
}

} // namespace

int runProgram(int argc, char **argv, const std::function<void(frmHaupt &)> &shown)
{
    if (const std::optional<int> helperResult = runHelperRole(argc, argv, helperRoles))
        return *helperResult;
    const CommandLine options = CommandLine::parse(argc, argv);
    if (const std::optional<int> answered = answerWithoutWindow(options))
        return *answered;
    return monitor(argc, argv, options, shown);
}

bool asksForHelper(int argc, char **argv)
{
    return roleAsked(argc, argv, helperRoles) != nullptr;
}
