/*
 * Turns the error of a failed test, its path and the result of a server check into one kind of
 * cause, and words that kind for the user. Cause::of has kindOf choose the kind, then builds the
 * German sentence from the kind, the share's origin and, for some kinds, the check's result.
 * Keyword and headline depend on the kind alone, so headlineOf can get from a keyword back to a
 * headline without the failure. A new kind therefore needs its place in kindOf and in the switches
 * for text, keyword and headline.
 */
#include "Cause.h"

#include "StepError.h"

#include <cerrno>
#include <cstring>
#include <locale.h>

namespace {

// The system's own words, in German where the locale has them.
QString systemText(int error)
{
    // newlocale returns null where the German locale is not installed; strerror then answers in
    // the program's current locale.
    const locale_t german = ::newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
    const QString text = QString::fromLocal8Bit(german ? ::strerror_l(error, german) : std::strerror(error));
    if (german)
        ::freelocale(german);
    // The QString holds its own copy of the words, made before the locale was freed.
    return text;
}

// The order of the tests decides: the empty path first, then the server check for vague errors,
// then the error itself. EIO with Reach::Unreachable gives Unreachable, while with Reach::Accepts
// it goes on to the tests below. An error that is not vague takes no notice of reach.
Cause::Kind kindOf(bool readTest, const QString &path, const Failure &failure, Reach reach)
{
    using Kind = Cause::Kind;
    if (path.isEmpty())
        return Kind::NoFile;
    // What the server's check found says more than a time limit or an I/O
    // error; a share that is gone stays gone, whatever the server does.
    const bool vague = failure.error == StepError::timeLimit || failure.error == ETIMEDOUT ||
                       failure.error == EIO || failure.error == ECONNRESET || failure.error == ECONNABORTED;
    if (vague && reach == Reach::Unreachable)
        return Kind::Unreachable;
    if (vague && reach == Reach::Refuses)
        return Kind::Refused;
    // Needs no server check: the error itself says that there is no way to the server, so this
    // holds for Reach::Unknown too.
    if (StepError::noRouteToServer(failure.error))
        return Kind::Unreachable;
    // StepError values and errno values share this one int, so they must not overlap. Two equal
    // case labels would not compile, but a clash with an errno not listed here would go unnoticed.
    switch (failure.error) {
    // Both errors are vague, so they get this far only if the check found the server neither
    // unreachable nor refusing.
    case StepError::timeLimit:
    case ETIMEDOUT:
        return Kind::ServerSilent;
    case StepError::shareNotMounted:
    case ENOTCONN:
        return Kind::Unmounted;
    case StepError::notOrdinaryFile:
        return Kind::NotAFile;
    case StepError::helperLost:
        return Kind::HelperLost;
    // lookupFile sets folderAnswers for ENOENT alone, so its dangling links and ENOTDIR end as
    // NotFound even in a read test.
    case StepError::danglingLink:
    case ENOENT:
    case ENOTDIR:
        // A write test creates the file, so for it the folder is missing.
        return readTest && failure.folderAnswers ? Kind::FileMissing : Kind::NotFound;
    case ECONNREFUSED:
        return Kind::Refused;
    case EKEYEXPIRED:
    case EKEYREVOKED:
    case ENOKEY:
        return Kind::LoginExpired;
    case EACCES:
    case EPERM:
        return Kind::NoPermission;
    case EROFS:
        return Kind::ReadOnly;
    case ENOSPC:
    case EDQUOT:
        return Kind::Full;
    // EIO, ECONNRESET and ECONNABORTED end here when nothing above settled them.
    default:
        return Kind::Other;
    }
}

// "Freigabe daten von srv", or what is known of it.
QString shareWords(const ShareOrigin &origin)
{
    // Without a server the share's name is left out as well. The words carry no article, since the
    // sentences need "die" in one place and "in der" in another.
    if (origin.server.isEmpty())
        return QStringLiteral("Freigabe");
    if (origin.share.isEmpty())
        return QStringLiteral("Freigabe von %1").arg(origin.server);
    // One arg() call fills both places at once. With two chained calls, a "%2" within the share's
    // name would be taken for a placeholder.
    return QStringLiteral("Freigabe %1 von %2").arg(origin.share, origin.server);
}

// Starts with a lower-case article in the nominative, so it fits only where the server is the
// subject of the clause.
QString serverWords(const ShareOrigin &origin)
{
    return origin.server.isEmpty() ? QStringLiteral("der Server") : QStringLiteral("der Server %1").arg(origin.server);
}

// How the server did in its check, for a share that is not mounted.
QString serverState(const QString &server, Reach reach, const QString &connect)
{
    // The result is appended to a finished clause, so it brings its own punctuation, and it ends
    // with the advice in connect whatever the check found. For server "srv" and Accepts: ", der
    // Server srv ist erreichbar: die Freigabe verbinden".
    switch (reach) {
    case Reach::Unreachable:
        return QStringLiteral(", %1 ist im Netzwerk nicht erreichbar: Netzwerkkabel, WLAN oder VPN "
                              "prüfen, dann %2").arg(server, connect);
    case Reach::Refuses:
        return QStringLiteral(", %1 lehnt die Verbindung ab: den Server prüfen lassen, dann %2")
            .arg(server, connect);
    case Reach::Accepts:
        return QStringLiteral(", %1 ist erreichbar: %2").arg(server, connect);
    case Reach::Unknown:
        break;
    }
    return QStringLiteral(": ") + connect;
}

const QString chooseAgain = QStringLiteral("mit „Datei festlegen“ eine Testdatei wählen");

} // namespace

Cause Cause::of(bool readTest, const QString &path, const Failure &failure, Reach reach)
{
    Cause cause;
    cause.m_kind = kindOf(readTest, path, failure, reach);
    // Set for every kind, before the words are built from it; serverCheckHelps() reads it later.
    cause.m_origin = shareOrigin(failure.share, path);
    const QString share = shareWords(cause.m_origin);
    const QString server = serverWords(cause.m_origin);
    const QString place = QString::fromLocal8Bit(failure.place);
    switch (cause.m_kind) {
    case Kind::NoFile:
        cause.m_text = QStringLiteral("keine Testdatei festgelegt: ") + chooseAgain;
        break;
    case Kind::FileMissing:
        cause.m_text = QStringLiteral("Testdatei fehlt: der Ordner %1 antwortet, die Datei ist nicht "
                                      "da; die Verbindung ist in Ordnung. Die Datei wiederherstellen "
                                      "oder %2")
                           .arg(folderOf(path), chooseAgain);
        break;
    case Kind::NotFound:
        cause.m_text = failure.error == StepError::danglingLink
                           ? QStringLiteral("ein Verweis im Pfad zeigt ins Leere: Pfad und Freigabe prüfen")
                           : QStringLiteral("Datei nicht gefunden: der Ordner %1 ist nicht da; Pfad und "
                                            "Freigabe prüfen")
                                 .arg(folderOf(path));
        break;
    case Kind::ServerSilent:
        // Once the check has reached the server, the advice leaves out the network and points to
        // the server alone.
        cause.m_text = reach == Reach::Accepts
                           ? QStringLiteral("Zeitlimit überschritten, %1 antwortet nicht, ist im Netzwerk "
                                            "aber erreichbar: den Server prüfen lassen")
                                 .arg(server)
                           : QStringLiteral("Zeitlimit überschritten, %1 antwortet nicht: Server und "
                                            "Netzwerkverbindung prüfen")
                                 .arg(server);
        break;
    case Kind::Unreachable:
        cause.m_text = QStringLiteral("%1 ist im Netzwerk nicht erreichbar: Netzwerkkabel, WLAN "
                                      "oder VPN prüfen")
                           .arg(server);
        break;
    case Kind::Refused:
        cause.m_text = QStringLiteral("%1 lehnt die Verbindung ab: er ist erreichbar, sein Dienst "
                                      "für die Freigabe aber nicht; den Server prüfen lassen")
                           .arg(server);
        break;
    case Kind::Unmounted:
        // nameShare takes place from a mount the system declares. With one, the text says where
        // the share belongs; without one, it can only say that the share is no longer mounted.
        cause.m_text = (place.isEmpty() ? QStringLiteral("die %1 ist nicht mehr eingehängt").arg(share)
                                        : QStringLiteral("die %1 ist nicht unter %2 eingehängt").arg(share, place)) +
                       serverState(server, reach,
                                   place.isEmpty() ? QStringLiteral("die Freigabe neu verbinden")
                                                   : QStringLiteral("die Freigabe verbinden"));
        break;
    case Kind::LoginExpired:
        // "Anmeldung an" needs the dative, so serverWords does not fit: the bare server name goes
        // in, or "der Freigabe" where no server is known.
        cause.m_text = QStringLiteral("Anmeldung an %1 abgelaufen: neu anmelden (bei Kerberos mit "
                                      "kinit) und die Freigabe neu verbinden")
                           .arg(cause.m_origin.server.isEmpty() ? QStringLiteral("der Freigabe")
                                                                : cause.m_origin.server);
        break;
    case Kind::NoPermission:
        cause.m_text = QStringLiteral("keine Berechtigung für %1: die Zugriffsrechte in der %2 prüfen "
                                      "lassen")
                           .arg(path, share);
        break;
    case Kind::ReadOnly:
        cause.m_text = QStringLiteral("die %1 ist schreibgeschützt: der Schreibtest braucht Schreibrecht")
                           .arg(share);
        break;
    case Kind::Full:
        cause.m_text = QStringLiteral("Speicherplatz voll in der %1: dort Platz schaffen lassen").arg(share);
        break;
    case Kind::NotAFile:
        cause.m_text = QStringLiteral("keine gewöhnliche Datei: ") + chooseAgain;
        break;
    case Kind::HelperLost:
        cause.m_text = QStringLiteral("Hilfsprozess ausgefallen");
        break;
    case Kind::Other:
        cause.m_text = systemText(failure.error);
        // With no server known, the system's words stand alone. Otherwise EIO on "daten" from
        // "srv" with Accepts adds " (Freigabe daten von srv; der Server srv ist erreichbar)".
        if (!cause.m_origin.server.isEmpty())
            cause.m_text += reach == Reach::Accepts
                                ? QStringLiteral(" (%1; %2 ist erreichbar)").arg(share, server)
                                : QStringLiteral(" (%1)").arg(share);
        break;
    }
    return cause;
}

// True for the kinds whose choice or wording can change with reach, as EIO turns from Other into
// Unreachable. Without a server name there is nothing to check.
bool Cause::serverCheckHelps() const
{
    switch (m_kind) {
    case Kind::ServerSilent:
    case Kind::Unreachable:
    case Kind::Refused:
    case Kind::Unmounted:
    case Kind::Other:
        return !m_origin.server.isEmpty();
    default:
        return false;
    }
}

QString Cause::keyword() const
{
    return keyword(m_kind);
}

// The keywords must stay distinct, since headlineOf takes the first kind that matches. Changing
// one makes headlineOf return an empty string for the old word.
QString Cause::keyword(Kind kind)
{
    switch (kind) {
    case Kind::NoFile: return QStringLiteral("no-file");
    case Kind::FileMissing: return QStringLiteral("file-missing");
    case Kind::NotFound: return QStringLiteral("not-found");
    case Kind::ServerSilent: return QStringLiteral("server-silent");
    case Kind::Unreachable: return QStringLiteral("unreachable");
    case Kind::Refused: return QStringLiteral("refused");
    case Kind::Unmounted: return QStringLiteral("unmounted");
    case Kind::LoginExpired: return QStringLiteral("login-expired");
    case Kind::NoPermission: return QStringLiteral("no-permission");
    case Kind::ReadOnly: return QStringLiteral("read-only");
    case Kind::Full: return QStringLiteral("full");
    case Kind::NotAFile: return QStringLiteral("not-a-file");
    case Kind::HelperLost: return QStringLiteral("helper-lost");
    case Kind::Other: return QStringLiteral("io");
    }
    return QStringLiteral("io");
}

QString Cause::headline() const
{
    return headline(m_kind);
}

QString Cause::headlineOf(const QString &keyword)
{
    // Counts through the enum, so its values must run from 0 without gaps and Other must stay
    // last: a kind added after it would not be found. "refused" matches at Kind::Refused and gives
    // "Server lehnt Verbindung ab".
    for (int kind = 0; kind <= static_cast<int>(Kind::Other); ++kind)
        if (keyword == Cause::keyword(static_cast<Kind>(kind)))
            return headline(static_cast<Kind>(kind));
    return {};
}

QString Cause::headline(Kind kind)
{
    switch (kind) {
    case Kind::NoFile: return QStringLiteral("Keine Testdatei festgelegt");
    case Kind::FileMissing: return QStringLiteral("Testdatei fehlt");
    case Kind::NotFound: return QStringLiteral("Ordner nicht gefunden");
    case Kind::ServerSilent: return QStringLiteral("Server antwortet nicht");
    case Kind::Unreachable: return QStringLiteral("Server nicht erreichbar");
    case Kind::Refused: return QStringLiteral("Server lehnt Verbindung ab");
    case Kind::Unmounted: return QStringLiteral("Freigabe getrennt");
    case Kind::LoginExpired: return QStringLiteral("Anmeldung abgelaufen");
    case Kind::NoPermission: return QStringLiteral("Keine Berechtigung");
    case Kind::ReadOnly: return QStringLiteral("Freigabe schreibgeschützt");
    case Kind::Full: return QStringLiteral("Speicherplatz voll");
    case Kind::NotAFile: return QStringLiteral("Keine gewöhnliche Datei");
    // These two share a headline, so only keyword and text tell a lost helper from another error.
    case Kind::HelperLost:
    case Kind::Other: return QStringLiteral("Verbindung unterbrochen");
    }
    return QStringLiteral("Verbindung unterbrochen");
}
