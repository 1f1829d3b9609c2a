#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace desktop {

// The name the notification server on the bus gives itself ("gnome-shell",
// "Plasma"), or empty while none answers.
inline QString notificationServer(QDBusConnection connection)
{
    const QDBusMessage reply = connection.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("GetServerInformation")),
        QDBus::Block, 5000);
    return reply.arguments().value(0).toString();
}

} // namespace desktop
