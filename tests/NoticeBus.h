#pragma once
// Notices as a real notification server (dunst, on an X server of the test's
// own) receives them on a session bus of the test's own: every Notify call is
// read from the bus by dbus-monitor, with the id that the server's answer gave.
#include "DesktopSession.h"

#include <QDBusConnection>
#include <QRegularExpression>

namespace desktop {

// One Notify call as it went over the bus, and the id that its answer gave
// (0 while none came, or an error).
struct Notify
{
    QString appName;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    int urgency = -1;
    QString desktopEntry;
    QString sender;
    uint id = 0;
};

// Every Notify call in dbus-monitor's output, with its answer's id.
inline QList<Notify> notifyCalls(const QString &monitorOutput)
{
    QList<Notify> found;
    // Each call's sender and serial; the answers' ids by those.
    QStringList asked;
    QHash<QString, uint> answers;
    const QStringList lines = monitorOutput.split(u'\n');
    static const QRegularExpression text(QStringLiteral("^\\s*string \"(.*)\"$"));
    static const QRegularExpression field(QStringLiteral("(\\w+)=(\\S+)"));
    const auto fields = [](const QString &line) {
        QHash<QString, QString> f;
        for (auto it = field.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            f.insert(m.captured(1), m.captured(2).remove(u';'));
        }
        return f;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("method return"))) {
            const QHash<QString, QString> f = fields(lines[i]);
            const QString value = lines.value(i + 1).trimmed();
            if (value.startsWith(QLatin1String("uint32 ")))
                answers.insert(f.value(QStringLiteral("destination")) + u'#' +
                                   f.value(QStringLiteral("reply_serial")),
                               value.section(u' ', 1).toUInt());
            continue;
        }
        if (!lines[i].startsWith(QLatin1String("method call")) ||
            !lines[i].contains(QLatin1String("member=Notify")))
            continue;
        const QHash<QString, QString> f = fields(lines[i]);
        Notify n;
        n.sender = f.value(QStringLiteral("sender"));
        asked << n.sender + u'#' + f.value(QStringLiteral("serial"));
        const auto string = [&](qsizetype at) { return text.match(lines.value(at)).captured(1); };
        n.appName = string(i + 1);
        n.replaces = lines.value(i + 2).trimmed().section(u' ', 1).toUInt();
        n.icon = string(i + 3);
        n.summary = string(i + 4);
        n.body = string(i + 5);
        for (qsizetype j = i + 6;
             j < lines.size() && !lines[j].startsWith(QLatin1String("method")) &&
             !lines[j].startsWith(QLatin1String("signal")) &&
             !lines[j].startsWith(QLatin1String("error"));
             ++j) {
            if (lines[j].contains(QLatin1String("string \"urgency\"")))
                n.urgency = lines.value(j + 1).trimmed().section(u' ', -1).toInt();
            if (lines[j].contains(QLatin1String("string \"desktop-entry\"")))
                n.desktopEntry = lines.value(j + 1).trimmed().section(u'"', 1, 1);
        }
        found << n;
    }
    // An answer comes later in the output than its call.
    for (qsizetype i = 0; i < found.size(); ++i)
        found[i].id = answers.value(asked[i]);
    return found;
}

// A session bus with dunst serving notices on it and dbus-monitor reading them.
class NoticeBus
{
public:
    QString start()
    {
        if (QString why = missingTool({"dunst", "dunstctl", "dbus-monitor"}); !why.isEmpty())
            return why;
        if (QString why = m_bus.start(); !why.isEmpty())
            return why;
        if (QString why = m_x.start(); !why.isEmpty())
            return why;
        if (!m_monitor.start(QStringLiteral("dbus-monitor"),
                             {QStringLiteral("--address"), m_bus.address(),
                              QStringLiteral("interface='org.freedesktop.Notifications'"),
                              QStringLiteral("type='method_return'")},
                             isolatedEnvironment()))
            return QStringLiteral("dbus-monitor did not start");
        if (!m_dunst.start(QStringLiteral("dunst"), {}, environment()))
            return QStringLiteral("dunst did not start");
        if (!waitFor(
                [this] {
                    return dunstctl({QStringLiteral("is-paused")}) == QLatin1String("false") ||
                           !m_dunst.running();
                },
                20000) ||
            !m_dunst.running())
            return QStringLiteral("dunst did not take the bus: ") + m_dunst.output();
        return {};
    }
    bool refused() const { return false; }

    // A connection of the program's own to the bus, as a desktop session gives it.
    QDBusConnection connection()
    {
        return QDBusConnection::connectToBus(m_bus.address(),
                                             QStringLiteral("drahtwacht-%1").arg(++m_connections));
    }

    QList<Notify> calls() { return notifyCalls(m_monitor.output()); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = isolatedEnvironment();
        m_bus.addTo(env);
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        return env;
    }

    QString dunstctl(const QStringList &arguments) const
    {
        QProcess ctl;
        ctl.setProcessEnvironment(environment());
        ctl.start(QStringLiteral("dunstctl"), arguments);
        ctl.waitForFinished(10000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }

private:
    SessionBus m_bus;
    XServer m_x;
    Daemon m_monitor;
    Daemon m_dunst;
    QTemporaryDir m_home;
    int m_connections = 0;
};

} // namespace desktop
