#pragma once

#include "DesktopSession.h"
#include "NotificationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>

namespace desktop {

// GNOME Shell as a user has it, headless on a virtual monitor of its own,
// with its own notification service on the test's bus. Its hidden unsafe mode
// opens org.gnome.Shell.Eval, through which the test reads the message tray.
class GnomeShell
{
public:
    // dataDir: where the program is installed, before the system's own.
    QString start(const SessionBus &bus, const QString &dataDir = {})
    {
        if (QString why = missingTool({"gnome-shell", "gjs", "unshare"}); !why.isEmpty())
            return why;
        if (QString why = m_systemBus.start(); !why.isEmpty())
            return QStringLiteral("no system bus for the shell: ") + why;
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        QProcessEnvironment env = isolatedEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        // Power, network and log-in services are not there: the shell asks a
        // bus of the test's and finds none of them.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.address());
        // The test reads the shell through Eval, not its accessibility
        // tree, so no bridge and no accessibility bus are started.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        addDataDir(env, dataDir);
        bus.addTo(env);
        m_address = bus.address();
        const QStringList shell = {QStringLiteral("gnome-shell"),     QStringLiteral("--headless"),
                                   QStringLiteral("--wayland"),       QStringLiteral("--no-x11"),
                                   QStringLiteral("--unsafe-mode"),   QStringLiteral("--virtual-monitor"),
                                   QStringLiteral("1280x1024"),       QStringLiteral("--wayland-display"),
                                   QStringLiteral("drahtwacht-shell")};
        // The shell takes /run/systemd/seats as the sign of a running logind,
        // and dies where none answers; in a mount namespace of its own it
        // sees an empty /run/systemd and needs no log-in manager.
        const bool hideSeats = QFileInfo::exists(QStringLiteral("/run/systemd/seats"));
        if (hideSeats && QProcess::execute(QStringLiteral("unshare"),
                                           {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QStringLiteral("true")}) != 0) {
            m_refused = true;
            return QStringLiteral("gnome-shell must not see /run/systemd/seats without a logind, and here "
                                  "/ cannot be made private to hide it (a chroot?)");
        }
        const bool started =
            hideSeats ? m_process.start(QStringLiteral("unshare"),
                                        QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                         QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                         QStringLiteral("mount -t tmpfs drahtwacht-test /run/systemd || exit 97; "
                                                        "exec \"$@\""),
                                         QStringLiteral("sh")} + shell,
                                        env)
                      : m_process.start(shell.first(), shell.mid(1), env);
        if (!started)
            return QStringLiteral("gnome-shell did not start");
        const bool notices = waitFor(
            [this] {
                releaseStuckFork();
                return !m_process.running() || nameHasOwner(QStringLiteral("org.freedesktop.Notifications"));
            },
            60000);
        if (m_process.process().state() == QProcess::NotRunning && m_process.process().exitCode() == 97) {
            m_refused = true;
            return QStringLiteral("gnome-shell needs /run/systemd hidden, and this machine allows no mount there");
        }
        if (!notices || !m_process.running())
            return QStringLiteral("gnome-shell did not start its notification service: ") +
                   m_process.output().right(3000);
        if (!waitFor([this] { return eval(QStringLiteral("Main.messageTray ? 1 : 0")) == u'1' || !m_process.running(); },
                     30000) ||
            notificationServer(QDBusConnection::connectToBus(m_address, QStringLiteral("drahtwacht-shell-eval"))) !=
                QLatin1String("gnome-shell"))
            return QStringLiteral("gnome-shell does not answer (%1): ").arg(m_lastError) +
                   m_process.output().right(3000);
        return {};
    }
    bool refused() const { return m_refused; }
    QString log() { return m_process.output(); }

    // Environment for a native Wayland client of the shell.
    void addWayland(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("drahtwacht-shell"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    }

    // A piece of the shell's JavaScript; its value as a string, or empty.
    QString eval(const QString &script) const
    {
        releaseStuckFork();
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, QStringLiteral("drahtwacht-shell-eval"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"),
                                                           QStringLiteral("/org/gnome/Shell"),
                                                           QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
        call << script;
        const QDBusMessage reply = connection.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 ||
            !reply.arguments().at(0).toBool()) {
            m_lastError = reply.errorMessage() + reply.arguments().value(1).toString();
            return {};
        }
        return reply.arguments().at(1).toString();
    }

    // A part of the screen as the shell draws it; null where it will not.
    QImage screenshot(const QRect &area) const
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("area.png"));
        QDBusConnection connection =
            QDBusConnection::connectToBus(m_address, QStringLiteral("drahtwacht-shell-eval"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"),
            QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("ScreenshotArea"));
        call << area.x() << area.y() << area.width() << area.height() << false << file;
        const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool()) {
            m_lastError = reply.errorMessage();
            return {};
        }
        return QImage(file);
    }
    QString lastError() const { return m_lastError; }

    bool nameHasOwner(const QString &name) const
    {
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, QStringLiteral("drahtwacht-shell-eval"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("NameHasOwner"));
        call << name;
        return connection.call(call, QDBus::Block, 5000).arguments().value(0).toBool();
    }

    // The service file of the shell's notification service, for the bus.
    static QString notificationService()
    {
        return QStringLiteral("/usr/share/dbus-1/services/org.gnome.Shell.Notifications.service");
    }

private:
    // The shell starts helpers (the input method's daemon) with a child-setup
    // function in JavaScript, which runs in the forked child before exec. Now
    // and then (about one start in ten, more under load) the child inherits a
    // lock that another thread held, hangs before exec, and the shell waits
    // for it for ever. Such a child is killed: the shell takes the helper as
    // failed to start, and goes on.
    void releaseStuckFork() const
    {
        const qint64 shell = m_process.pid();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(shell));
        if (shell <= 0 || !children.open(QIODevice::ReadOnly))
            return;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(shell));
        for (const QByteArray &word : children.readAll().split(' ')) {
            const pid_t child = word.trimmed().toInt();
            if (child <= 0 || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child)) != exe)
                continue;
            QElapsedTimer &since = m_forks[child];
            if (!since.isValid()) {
                since.start();
            } else if (since.elapsed() > 3000) {
                ::kill(child, SIGKILL);
                qWarning("gnome-shell's child %d hung between fork and exec; killed", int(child));
            }
        }
    }

    SessionBus m_systemBus;
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    Daemon m_process;
    QString m_address;
    bool m_refused = false;
    mutable QString m_lastError;
    mutable QHash<pid_t, QElapsedTimer> m_forks;
};

} // namespace desktop
