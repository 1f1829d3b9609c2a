#pragma once
// A journald of the test's own for a program that runs inside the test
// process: the test's main thread moves to a mount namespace of its own with
// an empty /run, and so does every thread and process it starts from then on.
// The machine's journal never sees a line; journalctl reads back the fields.
#include "LogNamespace.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sched.h>
#include <sys/mount.h>

namespace desktop {

class OwnJournal
{
public:
    // Empty when the journal takes lines; otherwise why not. Call it before
    // the test mounts anything its rows need: mounts made earlier are only
    // copies in here.
    QString start()
    {
        const QString journald = journaldProgram();
        if (journald.isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("journalctl")).isEmpty())
            return QStringLiteral("systemd-journald or journalctl is not installed");
        // Where / cannot be made private (a chroot), a tmpfs on /run would
        // reach the machine: no journal then. Tried in a child first, so that
        // the test's own process is left as it was.
        QProcess trial;
        trial.start(QStringLiteral("unshare"),
                    {QStringLiteral("-m"), QStringLiteral("--propagation"),
                     QStringLiteral("unchanged"), QStringLiteral("mount"),
                     QStringLiteral("--make-rprivate"), QStringLiteral("/")});
        if (!trial.waitForFinished(10000) || trial.exitStatus() != QProcess::NormalExit ||
            trial.exitCode() != 0)
            return QStringLiteral(
                "/ cannot be made private here (a chroot?), so /run cannot be replaced unseen");
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of the test's own: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("/ cannot be made private: ") +
                   QString::fromLocal8Bit(std::strerror(errno));
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0 ||
            (QFileInfo::exists(QStringLiteral("/var/log/journal")) &&
             ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=755") != 0))
            return QStringLiteral("no empty /run: ") + QString::fromLocal8Bit(std::strerror(errno));
        // sshd insists on its privilege separation folder.
        for (const char *folder : {"/run/systemd/journal", "/run/log/journal", "/run/sshd"})
            QDir().mkpath(QString::fromLatin1(folder));
        m_journald.start(journald, {}, isolatedEnvironment());
        if (!waitFor(
                [this] {
                    return QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")) ||
                           !m_journald.running();
                },
                10000) ||
            !m_journald.running())
            return QStringLiteral("journald made no socket: ") + m_journald.output();
        m_ready = true;
        return {};
    }
    bool ready() const { return m_ready; }

    // The program's entries, oldest first.
    QList<QJsonObject> entries() const
    {
        QProcess journalctl;
        journalctl.start(QStringLiteral("journalctl"),
                         {QStringLiteral("-D"), QStringLiteral("/run/log/journal"),
                          QStringLiteral("-o"), QStringLiteral("json"),
                          QStringLiteral("--no-pager"),
                          QStringLiteral("SYSLOG_IDENTIFIER=drahtwacht")});
        journalctl.waitForFinished(30000);
        QList<QJsonObject> result;
        for (const QByteArray &line : journalctl.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                result << QJsonDocument::fromJson(line).object();
        return result;
    }

private:
    Daemon m_journald;
    bool m_ready = false;
};

} // namespace desktop
