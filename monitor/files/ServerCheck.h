#pragma once

#include "HelperProcess.h"
#include "Reach.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>

// The address and port of the service behind a share, as far as they can be
// known without asking the network: the host from the mount table's source
// (for the desktop's FUSE mounts, from the path), the address the kernel
// holds for CIFS and NFS, the port from the file system's standard, the URL,
// the sshfs process's arguments or the SSH configuration. Empty host or port
// 0: not known.
// An sshfs share's port is known only while its process runs: known, when
// given, is what was found before.
struct ServiceAddress
{
    QString host;
    quint16 port = 0;
    bool operator==(const ServiceAddress &) const = default;
};
ServiceAddress serviceAddress(const QByteArray &share, const QString &path, const ServiceAddress &known = {});

// Where the SSH client of this user's sshfs process serving source, found in
// procRoot, connects for server: as its options and the SSH configuration
// say. Empty when no such process is found, or where it connects is not
// known. running, when given, hears whether one was found.
ServiceAddress sshfsService(const QByteArray &source, const QString &server,
                            const QString &procRoot = QStringLiteral("/proc"),
                            bool *running = nullptr);

// Looks at a share's server: can it be reached, and does its service accept
// a connection? Blocks for up to limit: for a process of its own.
Reach checkServer(const ServiceAddress &service, std::chrono::milliseconds limit);

// Starts a check of a share's server and hands its finding to a callback on
// the calling thread, later, from the event loop. One check at a time.
class ServerCheck
{
public:
    using Done = std::function<void(Reach reach)>;
    virtual ~ServerCheck() = default;
    // Of the server of share (as the mount table names it, "type source").
    // False, and done is never called, while another check runs or when one
    // of the same share's server began a moment ago.
    virtual bool start(const QByteArray &share, const QString &path, Done done) = 0;
    // Notes the address of share's server while the share works, for a
    // check once it is gone. Nothing is connected to.
    // False while a check runs.
    virtual bool note(const QByteArray &share, const QString &path) = 0;
};

// Runs each check in a short-lived process of its own: a name lookup or a
// connection attempt can take long and cannot be cut short on a thread. The
// process is killed when the limit runs out, and its finding is Unknown.
//
// One check per share within spacing, whatever the interval of the tests:
// each costs a process and a connection that the server's SSH daemon sees
// closed before any login, which from OpenSSH 9.8 on counts against this
// desk's address (PerSourcePenalties, noauth). Every ten seconds keeps that
// penalty at one second at most, far below the fifteen at which the daemon
// refuses the desk (and so for up to nine desks behind one address), costs
// next to nothing at an interval of a millisecond, and still sees a network
// that goes, or a server that comes back, within moments; the alarm never
// waits for a check anyway.
class ProcessServerCheck final : public ServerCheck
{
public:
    static constexpr std::chrono::milliseconds defaultSpacing{10000};
    ProcessServerCheck(QString program, std::chrono::milliseconds limit,
                       std::chrono::milliseconds spacing = defaultSpacing);
    ~ProcessServerCheck() override;
    ProcessServerCheck(const ProcessServerCheck &) = delete;
    ProcessServerCheck &operator=(const ProcessServerCheck &) = delete;

    bool start(const QByteArray &share, const QString &path, Done done) override;
    bool note(const QByteArray &share, const QString &path) override;
    bool running() const { return m_check.running(); }

    static constexpr const char *argument = "--serverpruefung";
    // What ps, top and the journal call the check.
    static constexpr const char *processName = "drahtwacht-pruefung";

private:
    bool run(const QByteArray &share, const QString &path, bool connect, Done done);
    void finish(Reach reach, const ServiceAddress &service = {});

    HelperProcess m_check;
    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_spacing;
    // When the last check of each share began.
    QHash<QByteArray, std::chrono::steady_clock::time_point> m_started;
    Done m_done;
    QByteArray m_share;
    // The address each share's server was last found at.
    QHash<QByteArray, ServiceAddress> m_known;
    QTimer m_limitTimer;
};

// The check's side: looks at the server it is sent, answers, and ends.
int runServerCheck(int channel);
