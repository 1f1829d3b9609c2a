#pragma once

// A network link between this desk and a file server, to be pulled like a
// cable: the calling thread (and so every process it starts from then on)
// moves into a network namespace of its own, and a veth pair joins it to a
// second namespace, held by a sleeping process, where the server runs.
// Nothing of the machine's own network is touched, and both namespaces end
// with the test's processes.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sched.h>

class NetworkLink
{
public:
    NetworkLink()
    {
        if (::unshare(CLONE_NEWNET) != 0) {
            m_error = QStringLiteral("no network namespace of our own: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_holder.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("86400")});
        if (!m_holder.waitForStarted(5000)) {
            m_error = QStringLiteral("unshare did not start: ") + m_holder.errorString();
            return;
        }
        // unshare replaces itself with sleep once the namespace is there.
        const QString pid = QString::number(m_holder.processId());
        for (int i = 0; i < 100 && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QStringLiteral("unshare")); ++i)
            QThread::msleep(20);
        const QStringList steps[] = {
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("add"), desk, QStringLiteral("type"), QStringLiteral("veth"),
             QStringLiteral("peer"), QStringLiteral("name"), server, QStringLiteral("netns"), pid},
            {QStringLiteral("ip"), QStringLiteral("address"), QStringLiteral("add"), QStringLiteral("10.213.0.1/30"), QStringLiteral("dev"), desk},
            {QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), desk, QStringLiteral("up")},
            enter() + QStringList{QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
            enter() + QStringList{QStringLiteral("ip"), QStringLiteral("address"), QStringLiteral("add"), serverAddress() + QStringLiteral("/30"),
                                  QStringLiteral("dev"), server},
            enter() + QStringList{QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), server, QStringLiteral("up")},
        };
        for (const QStringList &step : steps)
            if (m_error = run(step); !m_error.isEmpty())
                return;
    }

    ~NetworkLink()
    {
        m_holder.kill();
        m_holder.waitForFinished(5000);
    }

    NetworkLink(const NetworkLink &) = delete;
    NetworkLink &operator=(const NetworkLink &) = delete;

    // Empty when the link is there, otherwise why not.
    QString error() const { return m_error; }
    QString serverAddress() const { return QStringLiteral("10.213.0.2"); }
    // What runs a program in the server's namespace, before its own words.
    QStringList enter() const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("-t"), QString::number(m_holder.processId()), QStringLiteral("-n"),
                QStringLiteral("--")};
    }

    // The desk's side of the cable, as pulling it out (or a Wi-Fi gone) leaves it.
    QString down() { return run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), desk, QStringLiteral("down")}); }
    QString up() { return run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), desk, QStringLiteral("up")}); }

    // The desk gets another address on the same network, as DHCP or a VPN
    // hand out: connections made from the old one are left without it. With
    // renumbered false, the first address comes back.
    QString renumberDesk(bool renumbered)
    {
        const QStringList route = enter() + QStringList{QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("replace"),
                                                         QStringLiteral("10.213.0.0/24"), QStringLiteral("dev"), server};
        if (QString why = run(route); !why.isEmpty())
            return why;
        if (QString why = run({QStringLiteral("ip"), QStringLiteral("address"), QStringLiteral("flush"), QStringLiteral("dev"), desk});
            !why.isEmpty())
            return why;
        return run({QStringLiteral("ip"), QStringLiteral("address"), QStringLiteral("add"),
                    renumbered ? QStringLiteral("10.213.0.5/24") : QStringLiteral("10.213.0.1/30"), QStringLiteral("dev"), desk});
    }

    // What the server answers to the desk's port is lost on the way, as
    // behind a firewall that forgot the connection: the desk's data there is
    // never acknowledged, while other connections pass. With port 0, all
    // pass again.
    QString dropTo(quint16 port)
    {
        const QStringList ip = enter() + QStringList{QStringLiteral("ip")};
        run(ip + QStringList{QStringLiteral("rule"), QStringLiteral("del"), QStringLiteral("table"), QStringLiteral("100")});
        run(ip + QStringList{QStringLiteral("route"), QStringLiteral("flush"), QStringLiteral("table"), QStringLiteral("100")});
        if (port == 0)
            return {};
        if (QString why = run(ip + QStringList{QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("blackhole"),
                                               QStringLiteral("default"), QStringLiteral("table"), QStringLiteral("100")});
            !why.isEmpty())
            return why;
        return run(ip + QStringList{QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("ipproto"), QStringLiteral("tcp"),
                                    QStringLiteral("dport"), QString::number(port), QStringLiteral("table"), QStringLiteral("100")});
    }

private:
    static QString run(const QStringList &command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.front(), command.mid(1));
        if (!p.waitForFinished(10000))
            return command.join(u' ') + QStringLiteral(" did not finish: ") + p.errorString();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return command.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).trimmed();
        return {};
    }

    const QString desk = QStringLiteral("dw-desk");
    const QString server = QStringLiteral("dw-server");
    QProcess m_holder;
    QString m_error;
};
