/*
 * Runs a private dbus-daemon on a socket in a temporary folder and puts python-dbusmock processes
 * on it under the names of logind and NetworkManager. start() comes first: it brings up the
 * daemon, exports its address and opens a control connection. The service starters launch a mock
 * and wait until that connection sees its name owned. Later calls steer the mock over the same
 * connection, by blocking calls to its org.freedesktop.DBus.Mock interface. stop() takes
 * everything down in reverse and puts the environment back.
 */
#pragma once

// A system bus of the test's own, never the machine's: a dbus-daemon with a
// policy that lets everything pass, and on it stand-ins for logind and
// NetworkManager (python3-dbusmock's templates), each started and stopped by
// the test as a real service comes and goes. The address is exported as
// DBUS_SYSTEM_BUS_ADDRESS, in this process and to programs it starts.
//
// start() and the start...() of a service give an empty text on success,
// otherwise why not.

#include "DesktopSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

namespace desktop {

// One lock in logind's list, as ListInhibitors gives it.
struct Inhibitor
{
    // Colon-separated kinds of operation the lock covers, such as "sleep:idle".
    QString what;
    QString who;
    QString why;
    // "block" holds the operation off until the lock is released, "delay" only for a limited time.
    QString mode;
};

class SystemBus
{
public:
    static constexpr const char *logindName = "org.freedesktop.login1";
    static constexpr const char *networkManagerName = "org.freedesktop.NetworkManager";

    // NetworkManager's NMState values.
    enum NmState : uint {
        NmUnknown = 0,
        NmAsleep = 10,
        NmDisconnected = 20,
        NmDisconnecting = 30,
        NmConnecting = 40,
        NmConnectedLocal = 50,
        NmConnectedSite = 60,
        NmConnectedGlobal = 70,
    };

    ~SystemBus() { stop(); }

    // Call stop() before starting again: a second start() in a row would save this bus's own
    // address as the previous one. After a failure, stop() or the destructor cleans up whatever
    // had already come up.
    QString start()
    {
        if (QString why = missingTool({"dbus-daemon"}); !why.isEmpty())
            return why;
        if (!QFile::exists(QString::fromLatin1(python)))
            return QStringLiteral("%1 is missing").arg(QString::fromLatin1(python));
        // Importing the module in a throwaway interpreter finds a missing package here, with a
        // clear message, instead of later as a mock that never takes its name.
        QProcess check;
        check.start(QString::fromLatin1(python), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        if (!check.waitForFinished(20000) || check.exitCode() != 0)
            return QStringLiteral("python3-dbusmock is missing: run tools/test.sh, which installs it");
        QFile config(m_dir.filePath(QStringLiteral("system.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>system</type><listen>unix:path=" +
                     QFile::encodeName(socket()) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
        config.close();
        // --nofork keeps the daemon the very process m_daemon started, so running(), output() and
        // stop() apply to it and not to a parent that has already exited.
        if (!m_daemon.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                             QStringLiteral("--config-file=") + config.fileName()},
                            isolatedEnvironment()))
            return QStringLiteral("dbus-daemon did not start");
        // The wait also ends when the daemon dies, so a rejected configuration need not use up the
        // 10 s. Hence the second look at running(), which tells a live bus from a dead daemon.
        if (!waitFor([this] { return QFile::exists(socket()) || !m_daemon.running(); }, 10000) ||
            !m_daemon.running())
            return QStringLiteral("dbus-daemon made no socket: ") + m_daemon.output();
        // A null value means the variable was not set, which stop() tells apart from a set one.
        m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_exported = true;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address().toUtf8());
        m_own = QDBusConnection::connectToBus(address(), connectionName());
        if (!m_own.isConnected())
            return QStringLiteral("the test's bus takes no connection: ") + m_own.lastError().message();
        return {};
    }
    bool refused() const { return false; }

    void stop()
    {
        // The services go before the bus they are connected to. stopMock() is not needed here,
        // since nobody has to wait for names on a bus that is about to end.
        m_logind.stop();
        m_networkManager.stop();
        // A failed connection attempt is not connected but can still be registered with Qt under
        // its name, so a name alone is reason enough to remove it.
        if (m_own.isConnected() || !m_own.name().isEmpty())
            QDBusConnection::disconnectFromBus(m_own.name());
        // Qt closes a connection only when its last QDBusConnection object is gone; this drops the
        // one held here.
        m_own = QDBusConnection(QString());
        m_daemon.stop();
        // Makes a repeated stop() harmless to the environment: the destructor runs it again after
        // an explicit call, and by then the variable may have a newer value.
        if (m_exported) {
            if (m_previousAddress.isNull())
                qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            else
                qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
            m_exported = false;
        }
    }

    QString address() const { return QStringLiteral("unix:path=") + socket(); }
    void addTo(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address());
    }

    // A connection of the code under test's own, as the system bus gives one;
    // closed again with closeConnections().
    QDBusConnection connection()
    {
        // connectToBus() hands back the existing connection when a name is already in use, so a
        // fresh name is what makes this one separate from m_own and from earlier ones.
        const QString name = connectionName();
        m_given << name;
        return QDBusConnection::connectToBus(address(), name);
    }
    void closeConnections()
    {
        // Copies of a connection that the code under test still holds keep it open until they are
        // gone too.
        for (const QString &name : std::as_const(m_given))
            QDBusConnection::disconnectFromBus(name);
        m_given.clear();
    }

    // logind, with no lock held; a later start is a restarted logind.
    QString startLogind()
    {
        return startMock(m_logind, {QStringLiteral("-t"), QStringLiteral("logind")},
                         QString::fromLatin1(logindName));
    }
    // logind as polkit makes it for a session that may not hold up sleep:
    // it answers, sends its signals, and refuses every lock.
    QString startRefusingLogind()
    {
        const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
        // Without a template, dbusmock takes a bus name, an object path and an interface and
        // offers a bare object. Only what is added below exists on it, so inhibitors() gets an
        // error here and gives nullopt.
        if (QString why = startMock(m_logind,
                                    {QString::fromLatin1(logindName),
                                     QStringLiteral("/org/freedesktop/login1"), manager},
                                    QString::fromLatin1(logindName));
            !why.isEmpty())
            return why;
        QDBusMessage inhibit = mockCall(QString::fromLatin1(logindName),
                                        QStringLiteral("/org/freedesktop/login1"),
                                        QStringLiteral("AddMethod"));
        // Interface, method, argument types, return type and Python body. Four strings go in and a
        // file descriptor would come out, but the body raises, so the caller gets AccessDenied
        // instead.
        inhibit << manager << QStringLiteral("Inhibit") << QStringLiteral("ssss") << QStringLiteral("h")
                << QStringLiteral("raise dbus.exceptions.DBusException('Permission denied', "
                                  "name='org.freedesktop.DBus.Error.AccessDenied')");
        if (QString why = failure(m_own.call(inhibit, QDBus::Block, 10000)); !why.isEmpty())
            return why;
        QDBusMessage property = mockCall(QString::fromLatin1(logindName),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("AddProperty"));
        // The value must travel as a D-Bus variant; a plain bool would be sent with signature "b"
        // and not match AddProperty.
        property << manager << QStringLiteral("PreparingForSleep") << QVariant::fromValue(QDBusVariant(false));
        return failure(m_own.call(property, QDBus::Block, 10000));
    }
    void stopLogind() { stopMock(m_logind, QString::fromLatin1(logindName)); }

    // NetworkManager in the given state.
    QString startNetworkManager(uint state = NmConnectedGlobal)
    {
        // The template's parameters are JSON: the default state gives {"State": 70}.
        return startMock(m_networkManager,
                         {QStringLiteral("-t"), QStringLiteral("networkmanager"), QStringLiteral("-p"),
                          QStringLiteral("{\"State\": %1}").arg(state)},
                         QString::fromLatin1(networkManagerName));
    }
    void stopNetworkManager() { stopMock(m_networkManager, QString::fromLatin1(networkManagerName)); }

    // logind's PrepareForSleep(start), as it says before a sleep and after the wake.
    QString emitPrepareForSleep(bool start)
    {
        QDBusMessage prepare = mockCall(QString::fromLatin1(logindName),
                                     QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("EmitSignal"));
        // The signal's arguments go as one list, whatever their number: for start = true,
        // signature "b" and a list holding just true.
        prepare << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariant::fromValue(QVariantList{start});
        // The blocking call runs no event loop, so receivers in this thread see the signal only
        // once the test lets events through.
        return failure(m_own.call(prepare, QDBus::Block, 10000));
    }

    // NetworkManager's State, with its change signals.
    QString setNetworkState(uint state)
    {
        QDBusMessage set = mockCall(QString::fromLatin1(networkManagerName),
                                    QStringLiteral("/org/freedesktop"),
                                    QStringLiteral("SetGlobalConnectionState"));
        set << state;
        return failure(m_own.call(set, QDBus::Block, 10000));
    }

    // A signal from NetworkManager's manager object alone, without the
    // property changed: as a real NM sends StateChanged beside its property.
    QString emitNetworkSignal(const QString &interface, const QString &name, const QString &signature,
                              const QVariantList &arguments)
    {
        QDBusMessage signal = mockCall(QString::fromLatin1(networkManagerName),
                                       QStringLiteral("/org/freedesktop/NetworkManager"),
                                       QStringLiteral("EmitSignal"));
        signal << interface << name << signature << QVariant::fromValue(arguments);
        return failure(m_own.call(signal, QDBus::Block, 10000));
    }

    // The locks logind holds now; nullopt where it did not answer.
    std::optional<QList<Inhibitor>> inhibitors()
    {
        const QDBusMessage list = QDBusMessage::createMethodCall(
            QString::fromLatin1(logindName), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = m_own.call(list, QDBus::Block, 10000);
        // An error or a timeout gives nullopt, while a logind without locks gives an empty list.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        QList<Inhibitor> found;
        // Must stay const: the const overloads of beginStructure() and its kin read, the others
        // write.
        const QDBusArgument array = reply.arguments().constFirst().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            Inhibitor i;
            uint uid = 0;
            uint pid = 0;
            array.beginStructure();
            // Each entry is (ssssuu). The two numbers are not kept, but have to be read in their
            // place for the structure to be consumed properly.
            array >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            array.endStructure();
            found << i;
        }
        array.endArray();
        return found;
    }
    // The locks of the given holder.
    QList<Inhibitor> inhibitorsOf(const QString &who)
    {
        QList<Inhibitor> mine;
        for (const Inhibitor &i : inhibitors().value_or(QList<Inhibitor>{}))
            if (i.who == who)
                mine << i;
        return mine;
    }

private:
    static constexpr const char *python = "/usr/bin/python3";

    QString socket() const { return m_dir.filePath(QStringLiteral("bus")); }

    QString connectionName()
    {
        // The object's address separates several buses in one process, the counter the connections
        // of one bus. It is not reset by stop(), so a restarted bus gets new names too.
        return QStringLiteral("systembus-%1-%2").arg(quintptr(this)).arg(++m_connections);
    }

    // Succeeds only once the name is owned on the bus, so callers may talk to the service straight
    // away. A mock that exits early ends the wait and its output goes into the message.
    QString startMock(Daemon &mock, const QStringList &mockArguments, const QString &name)
    {
        const QStringList arguments =
            QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-s")} +
            mockArguments;
        QProcessEnvironment env = isolatedEnvironment();
        // Points the mock's -s (system bus) at this bus.
        addTo(env);
        if (!mock.start(QString::fromLatin1(python), arguments, env))
            return QStringLiteral("dbusmock did not start for %1").arg(name);
        if (!waitFor([&] { return owned(name) || !mock.running(); }, 20000) || !mock.running())
            return QStringLiteral("dbusmock did not take %1: %2").arg(name, mock.output());
        return {};
    }
    void stopMock(Daemon &mock, const QString &name)
    {
        if (!mock.running())
            return;
        mock.stop();
        // The name is free once the bus has seen the connection close.
        if (m_own.isConnected())
            waitFor([&] { return !owned(name); }, 10000);
    }
    bool owned(const QString &name)
    {
        // interface() is null on a closed connection, hence the order of the checks. A failed
        // query counts as not owned.
        return m_own.isConnected() && m_own.interface()->isServiceRegistered(name).value();
    }
    static QDBusMessage mockCall(const QString &service, const QString &path, const QString &method)
    {
        return QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Mock"),
                                              method);
    }
    static QString failure(const QDBusMessage &reply)
    {
        // A call that timed out also arrives as an error message, so it is reported here as well.
        // The text is the error's name, a space and its message.
        if (reply.type() == QDBusMessage::ErrorMessage)
            return reply.errorName() + u' ' + reply.errorMessage();
        return {};
    }

    // Declared first and so destroyed last: the socket and configuration in it outlive the
    // processes that use them.
    QTemporaryDir m_dir;
    Daemon m_daemon;
    Daemon m_logind;
    Daemon m_networkManager;
    // Unconnected until start(); it carries the control calls to the mocks and the name queries.
    QDBusConnection m_own{QString()};
    QStringList m_given;
    int m_connections = 0;
    QByteArray m_previousAddress;
    bool m_exported = false;
};

} // namespace desktop
