#pragma once

#include "DesktopSession.h"
#include "NotificationServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace desktop {

// Plasma as a KDE user has it: plasmashell with its panel and notification
// server, inside a KWin of the test's own (see DesktopCompositor).
class PlasmaShell
{
public:
    // The bus must offer the activity manager that plasmashell asks for.
    static QString activityService()
    {
        return QStringLiteral("/usr/share/dbus-1/services/org.kde.ActivityManager.service");
    }

    // dataDir: where the program is installed, before the system's own.
    QString start(const SessionBus &bus, const DesktopCompositor &kwin, const QString &dataDir = {})
    {
        if (QString why = missingTool({"plasmashell"}); !why.isEmpty())
            return why;
        QProcessEnvironment env = isolatedEnvironment();
        kwin.addWayland(env);
        bus.addTo(env);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_MENU_PREFIX"), QStringLiteral("plasma-"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        addDataDir(env, dataDir);
        if (!quietOwnNotices())
            return QStringLiteral("plasmashell's notice settings could not be written");
        m_connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("drahtwacht-plasma"));
        // What the bus starts for plasmashell (its activity manager) runs in
        // the same session.
        QMap<QString, QString> activation;
        for (const QString &name : env.keys())
            if (name.startsWith(QLatin1String("XDG_")) || name == QLatin1String("WAYLAND_DISPLAY") ||
                name == QLatin1String("QT_QPA_PLATFORM") || name == QLatin1String("HOME"))
                activation.insert(name, env.value(name));
        QDBusMessage update = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
        qDBusRegisterMetaType<QMap<QString, QString>>();
        update << QVariant::fromValue(activation);
        m_connection.call(update, QDBus::Block, 5000);
        if (!m_process.start(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")}, env))
            return QStringLiteral("plasmashell did not start");
        if (!waitFor([this] { return notificationServer(m_connection) == QLatin1String("Plasma") || !m_process.running(); }, 90000) ||
            !m_process.running())
            return QStringLiteral("plasmashell started no notification server: ") + m_process.output().right(3000);
        return {};
    }
    QString log() { return m_process.output(); }
    pid_t pid() const { return m_process.pid(); }

private:
    // Plasma's own events show no popup here, so that every popup is one of
    // the program's. A shell stopped for half a minute may post notices of
    // its own once it goes on (two, beside the program's return), which a
    // count of popups would take for the program's. Each comes through
    // KNotification under the name of its event file, which Plasma's
    // settings name in turn; a notice without one, as the program's, still
    // shows.
    bool quietOwnNotices()
    {
        QStringList services;
        for (const QString &dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("knotifications5"),
                                                            QStandardPaths::LocateDirectory) +
                                      QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                QStringLiteral("knotifications6"),
                                                                QStandardPaths::LocateDirectory))
            for (const QFileInfo &file : QDir(dir).entryInfoList({QStringLiteral("*.notifyrc")}, QDir::Files))
                services << file.completeBaseName();
        if (!QDir().mkpath(m_home.filePath(QStringLiteral("config"))))
            return false;
        QFile config(m_home.filePath(QStringLiteral("config/plasmanotifyrc")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        services.removeDuplicates();
        for (const QString &service : services)
            config.write("[Services][" + service.toUtf8() + "]\nShowPopups=false\n\n");
        return config.error() == QFileDevice::NoError;
    }

    QTemporaryDir m_home;
    Daemon m_process;
    QDBusConnection m_connection{QString()};
};

} // namespace desktop
