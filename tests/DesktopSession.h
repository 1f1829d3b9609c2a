#pragma once

// The real parts of a Linux desktop, each started by the test in folders of
// its own and ended with it: an X server (Xvfb), a window manager inside it
// (openbox or mutter), a session bus, a PulseAudio server whose one sink is
// recorded, Wayland compositors (weston's headless back end, and KWin and
// mutter run headless with XWayland), and the program itself, driven line by
// line through its probe.
//
// start() gives an empty text on success. Otherwise the text says why, and
// refused() tells a machine that refused the part (the test skips) from a
// part that is missing or broken (the test fails).

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Starts a part of the desktop in a test function: skips where the machine
// refuses it, fails where it is missing or broken.
#define DESKTOP_START(part)                                                                        \
    do {                                                                                           \
        if (const QString why_ = (part).start(); !why_.isEmpty()) {                                \
            if ((part).refused())                                                                  \
                QSKIP(qPrintable(why_));                                                           \
            QFAIL(qPrintable(why_));                                                               \
        }                                                                                          \
    } while (false)

namespace desktop {

inline QString missingTool(std::initializer_list<const char *> tools)
{
    for (const char *tool : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is missing: run tools/test.sh, which installs it")
                .arg(QString::fromLatin1(tool));
    return {};
}

// Runs while the event loop turns, up to timeoutMs; true once done() holds.
template <typename Done> bool waitFor(Done done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A process of the test's that is killed when the test ends.
class Daemon
{
public:
    ~Daemon() { stop(); }

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        return m_process.waitForStarted(5000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    QString output() { return QString::fromLocal8Bit(m_log += m_process.readAll()).trimmed(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_log;
};

// An environment without anything that would lead a program to the user's
// own display, compositor or sound server.
inline QProcessEnvironment isolatedEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PULSE_SERVER",
                             "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// dir first among the places where the desktop looks for icons and menu entries.
inline void addDataDir(QProcessEnvironment &env, const QString &dir)
{
    if (!dir.isEmpty())
        env.insert(QStringLiteral("XDG_DATA_DIRS"),
                   dir + u':' +
                       env.value(QStringLiteral("XDG_DATA_DIRS"),
                                 QStringLiteral("/usr/local/share:/usr/share")));
}

class XServer
{
public:
    QString start()
    {
        if (QString why = missingTool({"Xvfb"}); !why.isEmpty())
            return why;
        // A display number of its own, not the lowest free one: a root made
        // with chroot shares the abstract socket names of X servers with the
        // machine, so two low numbers would meet there.
        QRandomGenerator random(static_cast<quint32>(::getpid()) ^
                                static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
        QString log;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = 100 + int(random.bounded(800));
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
                socketAnswers(number, true))
                continue;
            m_xvfb = std::make_unique<Daemon>();
            if (!m_xvfb->start(QStringLiteral("Xvfb"),
                               {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                               isolatedEnvironment()))
                return QStringLiteral("Xvfb did not start");
            // Waits without an event loop: a benchmark starts the display before its application.
            QElapsedTimer waited;
            waited.start();
            while (m_xvfb->running() && !socketAnswers(number, false) && waited.elapsed() < 10000)
                QThread::msleep(20);
            if (m_xvfb->running() && socketAnswers(number, false)) {
                m_display = QStringLiteral(":%1").arg(number);
                return {};
            }
            log = m_xvfb->output();
            m_xvfb->stop();
        }
        // Installed but not working: a broken install, never the machine's refusal.
        return QStringLiteral("Xvfb did not open a display: ") + log;
    }
    // Any machine that has it can run it: a failure to start is a fault.
    bool refused() const { return false; }
    QString display() const { return m_display; }
    pid_t pid() const { return m_xvfb ? m_xvfb->pid() : 0; }

private:
    // Whether an X server takes connections on display number's socket,
    // the abstract one or the one in /tmp.
    static bool socketAnswers(int number, bool abstract)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number).toLatin1();
        const int offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + (abstract ? 0 : 1));
        const bool answers = ::connect(s, reinterpret_cast<sockaddr *>(&address), length) == 0;
        ::close(s);
        return answers;
    }

    std::unique_ptr<Daemon> m_xvfb;
    QString m_display;
};

// A D-Bus session bus of the test's own. It starts no service on demand, but
// for the services whose files the test names: a notification server is there
// only when the test starts one.
class SessionBus
{
public:
    QString start(const QStringList &serviceFiles = {})
    {
        if (QString why = missingTool({"dbus-daemon"}); !why.isEmpty())
            return why;
        QByteArray services;
        if (!serviceFiles.isEmpty()) {
            const QString dir = m_dir.filePath(QStringLiteral("services"));
            QDir().mkpath(dir);
            for (const QString &file : serviceFiles)
                if (!QFile::copy(file, dir + u'/' + QFileInfo(file).fileName()))
                    return QStringLiteral("the bus's service file %1 is missing").arg(file);
            services = "<servicedir>" + QFile::encodeName(dir) + "</servicedir>";
        }
        QFile config(m_dir.filePath(QStringLiteral("session.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path=" +
                     QFile::encodeName(socket()) +
                     "</listen>" + services + "<auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--config-file=") + config.fileName()},
                            isolatedEnvironment()))
            return QStringLiteral("dbus-daemon did not start");
        if (!waitFor([this] { return QFile::exists(socket()) || !m_daemon.running(); }, 10000) ||
            !m_daemon.running())
            return QStringLiteral("dbus-daemon made no socket: ") + m_daemon.output();
        return {};
    }
    bool refused() const { return false; }
    QString address() const { return QStringLiteral("unix:path=") + socket(); }
    void addTo(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address());
    }

private:
    QString socket() const { return m_dir.filePath(QStringLiteral("bus")); }

    QTemporaryDir m_dir;
    Daemon m_daemon;
};

// A window manager inside the X server: openbox, or mutter as GNOME runs it
// on X11 (it needs a session bus).
class WindowManager
{
public:
    enum Kind { Openbox, Mutter };

    explicit WindowManager(Kind kind = Openbox) : m_kind(kind) {}

    // Waits until the window manager has announced itself on the display.
    QString start(const QString &display, const std::function<bool()> &announced, const SessionBus *bus = nullptr)
    {
        const char *program = m_kind == Openbox ? "openbox" : "mutter";
        if (QString why = missingTool({program}); !why.isEmpty())
            return why;
        QProcessEnvironment env = isolatedEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        if (bus)
            bus->addTo(env);
        const QStringList arguments = m_kind == Openbox
                                          ? QStringList{QStringLiteral("--sm-disable")}
                                          : QStringList{QStringLiteral("--x11"), QStringLiteral("--replace"),
                                                        QStringLiteral("--sm-disable")};
        if (!m_process.start(QString::fromLatin1(program), arguments, env))
            return QStringLiteral("%1 did not start").arg(QString::fromLatin1(program));
        if (!waitFor([&] { return announced() || !m_process.running(); }, 20000) || !m_process.running())
            return QStringLiteral("%1 did not take the display: ").arg(QString::fromLatin1(program)) +
                   m_process.output();
        return {};
    }
    bool running() const { return m_process.running(); }
    QString log() { return m_process.output(); }

private:
    Kind m_kind;
    QTemporaryDir m_home;
    Daemon m_process;
};

// A PulseAudio server with one null sink, reached anonymously on a socket of
// its own. Everything played on it is recorded from the sink's monitor.
class SoundServer
{
public:
    static constexpr int rate = 44100;

    QString start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
            !QStandardPaths::findExecutable(QStringLiteral("pipewire-pulse")).isEmpty()) {
            m_refused = true;
            return QStringLiteral("pulseaudio is not installed: this machine has pipewire-pulse, "
                                  "which conflicts with it");
        }
        if (QString why = missingTool({"pulseaudio", "parec", "pactl"}); !why.isEmpty())
            return why;
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        ::chmod(QFile::encodeName(m_dir.filePath(QStringLiteral("run"))).constData(), 0700);
        QProcessEnvironment env = isolatedEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        if (!m_daemon.start(
                QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                 QStringLiteral("--system=no"), QStringLiteral("--disable-shm=yes"),
                 QStringLiteral("-L"),
                 QStringLiteral("module-null-sink sink_name=drahtwacht rate=%1").arg(rate),
                 QStringLiteral("-L"),
                 QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=%1")
                     .arg(socket())},
                env))
            return QStringLiteral("pulseaudio did not start");
        if (!waitFor([this] { return answers() || !m_daemon.running(); }, 15000) ||
            !m_daemon.running())
            return QStringLiteral("pulseaudio did not answer: ") + m_daemon.output();
        return record();
    }

    bool refused() const { return m_refused; }
    QString address() const { return QStringLiteral("unix:") + socket(); }
    pid_t pid() const { return m_daemon.pid(); }
    // The server keeps its socket but stops answering, and answers again.
    void pause() { ::kill(m_daemon.pid(), SIGSTOP); }
    void resume() { ::kill(m_daemon.pid(), SIGCONT); }

    // Environment for a client of this server.
    void addTo(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("PULSE_SERVER"), address());
        env.insert(QStringLiteral("PULSE_COOKIE"), m_dir.filePath(QStringLiteral("cookie")));
    }

    // The recording so far, one sample per entry; silence is exactly 0.
    const std::vector<qint16> &samples()
    {
        collect();
        return m_samples;
    }
    // The position in the recording that stands for now.
    qint64 mark() { return static_cast<qint64>(samples().size()); }
    static double ms(qint64 sampleCount) { return sampleCount * 1000.0 / rate; }

    // First audible sample at or after from, or -1.
    qint64 onsetAfter(qint64 from)
    {
        const auto &s = samples();
        for (auto i = static_cast<size_t>(std::max<qint64>(from, 0)); i < s.size(); ++i)
            if (std::abs(s[i]) > threshold)
                return static_cast<qint64>(i);
        return -1;
    }
    int peak(qint64 from, qint64 to = -1)
    {
        const auto &s = samples();
        int p = 0;
        const auto end = to < 0 ? s.size() : std::min(s.size(), static_cast<size_t>(to));
        for (auto i = static_cast<size_t>(std::max<qint64>(from, 0)); i < end; ++i)
            p = std::max(p, std::abs(int(s[i])));
        return p;
    }
    // Stretches of sound from from on, as [begin, end) sample positions; gaps
    // shorter than gapMs count as part of the same sound.
    QList<std::pair<qint64, qint64>> sounds(qint64 from, int gapMs = 30)
    {
        const auto &s = samples();
        const qint64 gap = qint64(gapMs) * rate / 1000;
        QList<std::pair<qint64, qint64>> found;
        for (auto i = static_cast<qint64>(std::max<qint64>(from, 0)); i < qint64(s.size()); ++i) {
            if (std::abs(s[size_t(i)]) <= threshold)
                continue;
            if (!found.isEmpty() && i - found.last().second <= gap)
                found.last().second = i + 1;
            else
                found.append({i, i + 1});
        }
        return found;
    }

private:
    static constexpr int threshold = 64;

    QString socket() const { return m_dir.filePath(QStringLiteral("run/native")); }

    bool answers()
    {
        QProcess pactl;
        QProcessEnvironment env = isolatedEnvironment();
        addTo(env);
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit &&
               pactl.exitCode() == 0;
    }

    // The sink's latency, in µs: a null sink renders in blocks of up to 2 s
    // until a client asks for less.
    std::optional<long> sinkLatency()
    {
        QProcess pactl;
        QProcessEnvironment env = isolatedEnvironment();
        addTo(env);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        pactl.setProcessEnvironment(env);
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
        if (!pactl.waitForFinished(5000))
            return std::nullopt;
        const QByteArray out = pactl.readAll();
        const qsizetype at = out.indexOf("Latency: ");
        if (at < 0)
            return std::nullopt;
        return out.mid(at + 9, out.indexOf(' ', at + 9) - at - 9).toLong();
    }

    QString record()
    {
        QProcessEnvironment env = isolatedEnvironment();
        addTo(env);
        m_recorder.process().setProcessChannelMode(QProcess::SeparateChannels);
        if (!m_recorder.start(QStringLiteral("parec"),
                              {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                               QStringLiteral("--rate=%1").arg(rate),
                               QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                               QStringLiteral("--device=drahtwacht.monitor")},
                              env))
            return QStringLiteral("parec did not start");
        // Until the sink runs at the recorder's latency, sounds reach it late.
        if (!waitFor(
                [this] { return sinkLatency().value_or(1 << 30) < 50000 || !m_recorder.running(); },
                10000))
            return QStringLiteral("the null sink never came down to a low latency");
        if (!m_recorder.running())
            return QStringLiteral("parec ended: ") +
                   QString::fromLocal8Bit(m_recorder.process().readAllStandardError());
        collect();
        return {};
    }

    void collect()
    {
        m_pending += m_recorder.process().readAllStandardOutput();
        const qsizetype whole = m_pending.size() / 2;
        const auto *data = reinterpret_cast<const qint16 *>(m_pending.constData());
        m_samples.insert(m_samples.end(), data, data + whole);
        m_pending.remove(0, whole * 2);
    }

    QTemporaryDir m_dir;
    Daemon m_daemon;
    Daemon m_recorder;
    QByteArray m_pending;
    std::vector<qint16> m_samples;
    bool m_refused = false;
};

class Compositor
{
public:
    QString start()
    {
        if (QString why = missingTool({"weston"}); !why.isEmpty())
            return why;
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        // weston 10 names its back ends by file, later releases by name.
        for (const QString &backend :
             {QStringLiteral("headless-backend.so"), QStringLiteral("headless")}) {
            QProcessEnvironment env = isolatedEnvironment();
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
            m_weston = std::make_unique<Daemon>();
            if (!m_weston->start(QStringLiteral("weston"),
                                 {QStringLiteral("--backend=") + backend,
                                  QStringLiteral("--socket=") + socketName(),
                                  QStringLiteral("--idle-time=0"), QStringLiteral("--no-config")},
                                 env))
                return QStringLiteral("weston did not start");
            if (waitFor(
                    [this] {
                        return QFile::exists(m_runtime.filePath(socketName())) ||
                               !m_weston->running();
                    },
                    10000) &&
                m_weston->running())
                return {};
            m_log += m_weston->output() + QLatin1Char('\n');
        }
        return QStringLiteral("weston made no socket: ") + m_log;
    }
    // Any machine that has it can run it: a failure to start is a fault.
    bool refused() const { return false; }
    static QString socketName() { return QStringLiteral("drahtwacht-test"); }
    QString runtimeDir() const { return m_runtime.path(); }
    pid_t pid() const { return m_weston ? m_weston->pid() : 0; }

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<Daemon> m_weston;
    QString m_log;
};

// The compositor of GNOME (mutter) or KDE (KWin) run headless as a Wayland
// display server, with XWayland beside it as on those desktops.
class DesktopCompositor
{
public:
    enum Kind { KWin, Mutter };

    explicit DesktopCompositor(Kind kind) : m_kind(kind) {}

    QString start(const SessionBus &bus)
    {
        if (QString why = missingTool({m_kind == KWin ? "kwin_wayland" : "mutter", "Xwayland"}); !why.isEmpty())
            return why;
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        QProcessEnvironment env = isolatedEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        bus.addTo(env);
        const QString envFile = m_home.filePath(QStringLiteral("client.env"));
        if (m_kind == KWin) {
            // Debian gives kwin_wayland a file capability, which a root
            // container refuses to grant ("Operation not permitted"). A copy
            // carries no capability and runs for root and for a user alike.
            const QString copy = m_home.filePath(QStringLiteral("kwin_wayland"));
            if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), copy))
                return QStringLiteral("kwin_wayland could not be copied");
            // Its screenshots and what its scripts print are for the test.
            env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kwin_scripting.debug=true"));
            // KWin tells the programs it starts where XWayland is. Its client
            // only writes that down and ends: KWin runs on without it, and
            // leaves what it started running when it ends itself.
            if (!m_process.start(copy,
                                 {QStringLiteral("--virtual"), QStringLiteral("--xwayland"),
                                  QStringLiteral("--socket"), socketName(), QStringLiteral("--width"),
                                  QStringLiteral("1024"), QStringLiteral("--height"), QStringLiteral("768"),
                                  QStringLiteral("sh -c 'env > %1.tmp && mv %1.tmp %1'")
                                      .arg(envFile)},
                                 env))
                return QStringLiteral("kwin_wayland did not start");
            if (!waitFor([&] { return QFile::exists(envFile) || !m_process.running(); }, 30000) ||
                !m_process.running())
                return QStringLiteral("kwin_wayland started no XWayland: ") + m_process.output();
            QFile file(envFile);
            file.open(QIODevice::ReadOnly);
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("DISPLAY="))
                    m_display = QString::fromLocal8Bit(line.mid(8));
                if (line.startsWith("XAUTHORITY="))
                    m_xauthority = QString::fromLocal8Bit(line.mid(11));
            }
        } else {
            if (!m_process.start(QStringLiteral("mutter"),
                                 {QStringLiteral("--headless"), QStringLiteral("--wayland"),
                                  QStringLiteral("--virtual-monitor"), QStringLiteral("1024x768"),
                                  QStringLiteral("--wayland-display"), socketName()},
                                 env))
                return QStringLiteral("mutter did not start");
            static const QString announced = QStringLiteral("Using public X11 display ");
            if (!waitFor([&] { return m_process.output().contains(announced) || !m_process.running(); }, 30000) ||
                !m_process.running())
                return QStringLiteral("mutter started no XWayland: ") + m_process.output();
            const QString log = m_process.output();
            m_display = log.mid(log.indexOf(announced) + announced.size()).section(u',', 0, 0).trimmed();
            const QStringList auth = QDir(m_runtime.path())
                                         .entryList({QStringLiteral(".mutter-Xwaylandauth.*")},
                                                    QDir::Files | QDir::Hidden);
            if (!auth.isEmpty())
                m_xauthority = m_runtime.filePath(auth.first());
        }
        if (m_display.isEmpty())
            return QStringLiteral("the compositor named no X display");
        return {};
    }
    bool refused() const { return false; }
    bool running() const { return m_process.running(); }
    Kind kind() const { return m_kind; }
    QString name() const { return m_kind == KWin ? QStringLiteral("KWin") : QStringLiteral("mutter"); }
    QString display() const { return m_display; }
    QString log() { return m_process.output(); }
    static QString socketName() { return QStringLiteral("drahtwacht-desktop"); }

    // Environment for a client: on X11 through XWayland, or Wayland alone.
    void addX11(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        if (!m_xauthority.isEmpty())
            env.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    }
    void addWayland(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }

private:
    Kind m_kind;
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    Daemon m_process;
    QString m_display;
    QString m_xauthority;
};

#ifdef DESKTOP_PROBE
// The real program, started through its own entry and driven by the probe's
// commands (see desktop_probe.cpp).
class Probe
{
public:
    // pathExists: the stored test file exists, so both tests pass; otherwise
    // its folder is missing, so both fail.
    explicit Probe(bool pathExists = false)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("config/Drahtwacht"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        const QString testFile = m_dir.filePath(pathExists ? QStringLiteral("Prüfdatei.txt")
                                                           : QStringLiteral("fehlt/Prüfdatei.txt"));
        if (pathExists) {
            QFile file(testFile);
            file.open(QIODevice::WriteOnly);
        }
        QFile config(m_dir.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("[konfig]\nPfad=" + testFile.toUtf8() + "\n");
        m_env = isolatedEnvironment();
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        // The machine's defaults for every desk are not the test's.
        m_env.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_dir.filePath(QStringLiteral("xdg")));
        m_env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    }

    QProcessEnvironment &environment() { return m_env; }
    // The folder of its settings and of its test file.
    QString folder() const { return m_dir.path(); }

    // The folder of a missing test file, and the share coming and going
    // with it. It goes at once, even while a test is writing into it.
    QString testFolder() const { return m_dir.filePath(QStringLiteral("fehlt")); }
    bool bringBackTestFolder() const { return QDir().mkpath(testFolder()); }
    bool takeAwayTestFolder()
    {
        return QDir().rename(testFolder(), m_dir.filePath(QStringLiteral("weg%1").arg(++m_takenAway)));
    }

    // Starts the program and waits for its window; empty on success. A
    // launcher (nsenter ... --) runs the program in its place.
    QString start(const QStringList &arguments = {}, const QStringList &launcher = {})
    {
        m_process.setProcessEnvironment(m_env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        if (launcher.isEmpty())
            m_process.start(QStringLiteral(DESKTOP_PROBE), arguments);
        else
            m_process.start(launcher.first(), launcher.mid(1) + QStringList{QStringLiteral(DESKTOP_PROBE)} + arguments);
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("the probe did not start: ") + m_process.errorString();
        const QStringList ready = readLine(QStringLiteral("bereit"), 20000);
        if (ready.size() < 3)
            return QStringLiteral("the program did not show its window: ") +
                   QString::fromLocal8Bit(m_process.readAllStandardError());
        m_window = ready[1].toULong();
        m_platform = ready[2];
        return {};
    }

    unsigned long window() const { return m_window; }
    QString platform() const { return m_platform; }
    long pid() const { return static_cast<long>(m_process.processId()); }
    QProcess &process() { return m_process; }
    // The program has ended, by now or within the time: waitForFinished
    // alone says no for a program that ended while the test waited elsewhere.
    bool ended(int timeoutMs = 10000)
    {
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    }

    void send(const QString &command)
    {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
    }

    // The program's own view: counts as the labels show them, the widget with
    // the keyboard focus, and the flash window.
    QHash<QString, QString> status()
    {
        send(QStringLiteral("status"));
        QHash<QString, QString> fields;
        const QStringList line = readLine(QStringLiteral("status"), 5000);
        for (const QString &field : line.mid(1))
            fields.insert(field.section(QLatin1Char('='), 0, 0),
                          field.section(QLatin1Char('='), 1));
        return fields;
    }
    int failures() { return status().value(QStringLiteral("fehler")).toInt(); }
    // Where a control lies in the program's window.
    QRect place(const QString &control)
    {
        send(QStringLiteral("lage ") + control);
        const QStringList line = readLine(QStringLiteral("lage"), 5000);
        return line.size() == 5 ? QRect(line[1].toInt(), line[2].toInt(), line[3].toInt(), line[4].toInt()) : QRect();
    }
    // Waits until every test started so far has its outcome.
    bool settle(int timeoutMs = 5000)
    {
        return waitFor(
            [this] { return status().value(QStringLiteral("laufend")) == QLatin1String("0"); },
            timeoutMs);
    }

    // Resident memory and threads of the running program, from /proc.
    std::pair<long, int> residentKiBAndThreads() const
    {
        QFile file(QStringLiteral("/proc/%1/status").arg(pid()));
        file.open(QIODevice::ReadOnly);
        long rss = 0;
        int threads = 0;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').value(0).toLong();
            if (line.startsWith("Threads:"))
                threads = line.mid(8).trimmed().toInt();
        }
        return {rss, threads};
    }

    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    // The times the program's main thread went to sleep and woke again; -1
    // once it has gone.
    qint64 wakeUps() const
    {
        QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(24).trimmed().toLongLong();
        return -1;
    }

    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QStringList readLine(const QString &word, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QStringList parts = QString::fromUtf8(m_process.readLine())
                                              .trimmed()
                                              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (parts.value(0) == word)
                    return parts;
            }
            if (m_process.state() == QProcess::NotRunning)
                return {};
            // The event loop keeps turning, so a recording in progress keeps flowing.
            QTest::qWait(5);
        }
        return {};
    }

    QTemporaryDir m_dir;
    int m_takenAway = 0;
    QProcessEnvironment m_env;
    QProcess m_process;
    unsigned long m_window = 0;
    QString m_platform;
};
#endif

} // namespace desktop
