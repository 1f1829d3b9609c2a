#pragma once

#include "Reach.h"
#include "ShareOrigin.h"

#include <QByteArray>
#include <QString>

// What a failed test saw, as its steps report it.
struct Failure
{
    // errno, or one of StepError.
    int error = 0;
    // The share the folder was found on, or was expected on, as the mount
    // table names it ("type source"); empty when not known.
    QByteArray share = {};
    // Where the system declares that share, when it is not mounted there.
    QByteArray place = {};
    // Where that share was mounted while tests passed, when it is gone.
    QByteArray seenAt = {};
    // The folder of the test file answered: only the file is not there.
    bool folderAnswers = false;
    // The folder lies on the local root file system, and no share is known
    // for it: where it names a share, that share is not mounted.
    bool localDisk = false;
};

// Why a test failed, in words a person acts on: what happened, on which
// server and share where they are known, and what to do. Worded in one
// place for the log, the notice, the system log and the report alike; which
// kind a failure is, the file steps decide (failureCause()).
class Cause
{
public:
    enum class Kind {
        NoFile,
        FileMissing,
        NotFound,
        ServerSilent,
        Unreachable,
        Refused,
        Unmounted,
        LoginExpired,
        NoPermission,
        ReadOnly,
        Full,
        NotAFile,
        HelperLost,
        ConnectionLost,
        DeskOffline,
        Other,
    };

    Cause() = default;
    // The cause of kind for the test of path, worded with what the failure
    // and a check of the share's server (reach) found.
    Cause(Kind kind, const QString &path, const Failure &failure, Reach reach = Reach::Unknown);

    Kind kind() const { return m_kind; }
    // A stable keyword for counting causes across desks: "server-silent", ...
    QString keyword() const;
    // What happened, in a few words: the headline of a notice.
    QString headline() const;
    // The headline of the cause a keyword stands for; empty if none does.
    static QString headlineOf(const QString &keyword);
    // The whole reason: what happened, where, and what to do.
    QString text() const { return m_text; }
    ShareOrigin origin() const { return m_origin; }
    // A check of the server could tell more: the failure may lie with it or
    // with the network to it, and its name is known.
    bool serverCheckHelps() const;

    bool operator==(const Cause &) const = default;

private:
    static QString keyword(Kind kind);
    static QString headline(Kind kind);

    Kind m_kind = Kind::Other;
    QString m_text;
    ShareOrigin m_origin;
};
