/*
 * Turns the kind of a failure, the tested path and what the test steps and a server check found
 * into one German text: what happened, where, and what to do. The constructor works out the
 * share's origin first, then hands the kind to one of the wording helpers or sets a fixed text.
 * That text is fixed from then on, while keyword and headline are looked up from the kind alone at
 * each call. The helpers for file, server and share return an empty text for a kind that is not
 * theirs, so the constructor's grouping of kinds must match their cases.
 */
#include "Cause.h"

#include "ErrorWords.h"
#include "StepError.h"

namespace {

// "Freigabe daten von srv", or what is known of it.
QString shareWords(const ShareOrigin &origin)
{
    // The server is asked for first: a share name known without its server is left out, and the
    // words are just "Freigabe".
    if (origin.server.isEmpty())
        return QStringLiteral("Freigabe");
    if (origin.share.isEmpty())
        return QStringLiteral("Freigabe von %1").arg(origin.server);
    // Both names go in with one arg() call, so a "%2" inside a share name stays as it is and does
    // not take the server's name.
    return QStringLiteral("Freigabe %1 von %2").arg(origin.share, origin.server);
}

QString serverWords(const ShareOrigin &origin)
{
    // The article comes along because callers put these words at the start of a text or in the
    // middle of one: "der Server srv lehnt die Verbindung ab".
    return origin.server.isEmpty() ? QStringLiteral("der Server") : QStringLiteral("der Server %1").arg(origin.server);
}

// How the server did in its check, for a share that is not mounted.
QString serverState(const QString &server, Reach reach, const QString &connect)
{
    // Returns the tail of a sentence, with its own comma or colon in front, so the caller appends
    // it without a separator. connect is the closing advice and appears whatever the check found.
    switch (reach) {
    case Reach::Unreachable:
        return QStringLiteral(", %1 ist im Netzwerk nicht erreichbar: Netzwerkkabel, WLAN oder VPN "
                              "prüfen, dann %2").arg(server, connect);
    case Reach::Refuses:
        return QStringLiteral(", %1 lehnt die Verbindung ab: den Server prüfen lassen, dann %2")
            .arg(server, connect);
    // In both cases the server takes a new connection, so connecting the share is all that is left
    // to do.
    case Reach::Accepts:
    case Reach::OwnConnectionDead:
        return QStringLiteral(", %1 ist erreichbar: %2").arg(server, connect);
    case Reach::Unknown:
        break;
    }
    // With nothing known of the server the tail says nothing of it: "...nicht mehr eingehängt: die
    // Freigabe neu verbinden".
    return QStringLiteral(": ") + connect;
}

// Starts in lower case because it follows a colon, "sonst" or "oder" in the texts for NoFile,
// FileMissing and NotAFile.
const QString chooseAgain = QStringLiteral("mit „Datei festlegen“ eine Testdatei wählen");

// The causes that lie with the chosen file or its folder.
QString fileText(Cause::Kind kind, const QString &path, const Failure &failure, const ShareOrigin &origin)
{
    using Kind = Cause::Kind;
    // The texts for NoFile, FileMissing and NotAFile must begin with the words of their headline,
    // upper or lower case aside. LogFormat::outage() cuts that beginning off where the log line
    // already opens with it, and would say it twice if the two differed.
    switch (kind) {
    case Kind::NoFile:
        return QStringLiteral("keine Testdatei festgelegt: ") + chooseAgain;
    case Kind::FileMissing:
        // Restored there, the file would stand on this machine's own disk,
        // where no test of a share belongs.
        if (failure.localDisk)
            return QStringLiteral("Testdatei fehlt: der Ordner %1 liegt auf der lokalen Platte, "
                                  "die Datei ist nicht da. Gehört die Testdatei auf eine Freigabe, "
                                  "die Freigabe verbinden; sonst %2")
                .arg(folderOf(path), chooseAgain);
        // The second placeholder follows the first without a space, since its text brings its own:
        // " in der Freigabe daten von srv", or nothing when no server is known. The path is filled
        // in by the same arg() call, so a "%" in a folder name does no harm.
        return QStringLiteral("Testdatei fehlt: der Ordner %1%2 antwortet, die Datei ist nicht "
                              "da; die Verbindung ist in Ordnung. Die Datei wiederherstellen "
                              "oder %3")
            .arg(folderOf(path),
                 origin.server.isEmpty() ? QString() : QStringLiteral(" in der ") + shareWords(origin),
                 chooseAgain);
    // Here the folder itself is not there, unlike FileMissing. A link that leads nowhere is told
    // apart by its own step error, because the reader then has to look at the path and not for a
    // folder.
    case Kind::NotFound:
        return failure.error == StepError::danglingLink
                   ? QStringLiteral("ein Verweis im Pfad zeigt ins Leere: Pfad und Freigabe prüfen")
                   : QStringLiteral("Datei nicht gefunden: der Ordner %1 ist nicht da; Pfad und "
                                    "Freigabe prüfen")
                         .arg(folderOf(path));
    case Kind::NotAFile:
        return QStringLiteral("keine gewöhnliche Datei: ") + chooseAgain;
    default:
        return {};
    }
}

// The causes that lie with the server or the way to it.
QString serverText(Cause::Kind kind, const QString &path, const ShareOrigin &origin, const Failure &failure,
                   Reach reach)
{
    using Kind = Cause::Kind;
    const QString server = serverWords(origin);
    // Both mount points come as raw bytes and are decoded in the locale's character set before
    // they go into a text.
    const QString place = QString::fromLocal8Bit(failure.place);
    const QString seenAt = QString::fromLocal8Bit(failure.seenAt);
    switch (kind) {
    case Kind::ServerSilent:
        // Only Accepts changes the words: the server can be reached, so the advice is about the
        // server alone. Every other result keeps the wider advice to check server and network.
        return reach == Reach::Accepts
                   ? QStringLiteral("Zeitlimit überschritten, %1 antwortet nicht, ist im Netzwerk "
                                    "aber erreichbar: den Server prüfen lassen")
                         .arg(server)
                   : QStringLiteral("Zeitlimit überschritten, %1 antwortet nicht: Server und "
                                    "Netzwerkverbindung prüfen")
                         .arg(server);
    // The kind already says what the network showed, so reach is not consulted here, nor for
    // Refused.
    case Kind::Unreachable:
        return QStringLiteral("%1 ist im Netzwerk nicht erreichbar: Netzwerkkabel, WLAN "
                              "oder VPN prüfen")
            .arg(server);
    case Kind::Refused:
        return QStringLiteral("%1 lehnt die Verbindung ab: er ist erreichbar, sein Dienst "
                              "für die Freigabe aber nicht; den Server prüfen lassen")
            .arg(server);
    case Kind::Unmounted:
        // The order of the three forms matters, from the most telling find to the least: the
        // folder turned out to lie on the local disk, the system declares a mount point for the
        // share, or the share is simply gone.
        if (failure.localDisk)
            return QStringLiteral("der Ordner %1 liegt auf der lokalen Platte, die Freigabe ist nicht "
                                  "eingehängt")
                       .arg(folderOf(path)) +
                   serverState(server, reach, QStringLiteral("die Freigabe verbinden"));
        if (!place.isEmpty())
            return QStringLiteral("die %1 ist nicht unter %2 eingehängt").arg(shareWords(origin), place) +
                   serverState(server, reach, QStringLiteral("die Freigabe verbinden"));
        // "nicht mehr" and "neu verbinden" belong to this form alone. The old mount point is named
        // only if seenAt holds one.
        return (seenAt.isEmpty()
                    ? QStringLiteral("die %1 ist nicht mehr eingehängt").arg(shareWords(origin))
                    : QStringLiteral("die %1 ist nicht mehr unter %2 eingehängt").arg(shareWords(origin), seenAt)) +
               serverState(server, reach, QStringLiteral("die Freigabe neu verbinden"));
    case Kind::ConnectionLost:
        // The desk's matter: its own connection died on the way (a new
        // address from DHCP or a VPN), while the server takes a new one.
        return QStringLiteral("die Verbindung dieses Rechners zur %1 ist abgerissen, %2 nimmt eine "
                              "neue Verbindung aber an: die Freigabe neu verbinden")
            .arg(shareWords(origin), server);
    case Kind::LoginExpired:
        // Takes the bare server name and not serverWords(), whose "der Server" does not fit after
        // "an". Without a name it reads "Anmeldung an der Freigabe abgelaufen".
        return QStringLiteral("Anmeldung an %1 abgelaufen: neu anmelden (bei Kerberos mit "
                              "kinit) und die Freigabe neu verbinden")
            .arg(origin.server.isEmpty() ? QStringLiteral("der Freigabe") : origin.server);
    default:
        return {};
    }
}

// The causes that lie with the share's own state or rights.
QString shareText(Cause::Kind kind, const ShareOrigin &origin, const QString &path)
{
    using Kind = Cause::Kind;
    // shareWords() has no article, so each text below supplies the one its grammar needs: "in der
    // Freigabe daten von srv", "die Freigabe daten von srv".
    const QString share = shareWords(origin);
    switch (kind) {
    case Kind::NoPermission:
        return QStringLiteral("keine Berechtigung für %1: die Zugriffsrechte in der %2 prüfen "
                              "lassen")
            .arg(path, share);
    case Kind::ReadOnly:
        return QStringLiteral("die %1 ist schreibgeschützt: der Schreibtest braucht Schreibrecht")
            .arg(share);
    case Kind::Full:
        return QStringLiteral("Speicherplatz voll in der %1: dort Platz schaffen lassen").arg(share);
    default:
        return {};
    }
}

// A failure of no known kind: the system's words, and the share where known.
QString otherText(const ShareOrigin &origin, const Failure &failure, Reach reach)
{
    // An errno without a kind of its own still gets a readable reason this way, in German where
    // the system has it.
    QString text = ErrorWords::system(failure.error);
    // The share is added only when its server is known, since a bare "Freigabe" would tell
    // nothing. A server that takes connections is mentioned too: " (Freigabe daten von srv; der
    // Server srv ist erreichbar)".
    if (!origin.server.isEmpty())
        text += reach == Reach::Accepts || reach == Reach::OwnConnectionDead
                    ? QStringLiteral(" (%1; %2 ist erreichbar)").arg(shareWords(origin), serverWords(origin))
                    : QStringLiteral(" (%1)").arg(shareWords(origin));
    return text;
}

} // namespace

// m_origin is set before the body runs, and the wording helpers below depend on it. The origin is
// derived from the failure's share together with the path.
Cause::Cause(Kind kind, const QString &path, const Failure &failure, Reach reach)
    : m_kind(kind), m_origin(shareOrigin(failure.share, path))
{
    // There is no default here, so a compiler that checks switches over enums can point out a new
    // Kind that has no wording yet. Such a kind would otherwise leave m_text empty.
    switch (kind) {
    case Kind::NoFile:
    case Kind::FileMissing:
    case Kind::NotFound:
    case Kind::NotAFile:
        m_text = fileText(kind, path, failure, m_origin);
        break;
    case Kind::ServerSilent:
    case Kind::Unreachable:
    case Kind::Refused:
    case Kind::Unmounted:
    case Kind::ConnectionLost:
    case Kind::LoginExpired:
        m_text = serverText(kind, path, m_origin, failure, reach);
        break;
    case Kind::NoPermission:
    case Kind::ReadOnly:
    case Kind::Full:
        m_text = shareText(kind, m_origin, path);
        break;
    // Neither server nor share is named, and reach is ignored: the advice concerns this machine
    // only.
    case Kind::DeskOffline:
        m_text = QStringLiteral("dieser Rechner hat keine Netzwerkverbindung: Netzwerkkabel, WLAN "
                                "oder VPN dieses Rechners prüfen");
        break;
    case Kind::HelperLost:
        m_text = QStringLiteral("Hilfsprozess ausgefallen");
        break;
    case Kind::Other:
        m_text = otherText(m_origin, failure, reach);
        break;
    }
}

// A check needs a server name, so even a fitting kind yields false without one. The kinds about
// the file, the share's rights or space, an expired login, an offline desk or a lost helper yield
// false whether or not the server is known.
bool Cause::serverCheckHelps() const
{
    switch (m_kind) {
    case Kind::ServerSilent:
    case Kind::Unreachable:
    case Kind::Refused:
    case Kind::Unmounted:
    case Kind::ConnectionLost:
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

// headlineOf() searches these words, so they must differ from one another. Renaming one cuts the
// link to records that already hold the old word.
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
    case Kind::ConnectionLost: return QStringLiteral("connection-lost");
    case Kind::DeskOffline: return QStringLiteral("desk-offline");
    case Kind::Other: return QStringLiteral("io");
    }
    // Reached only by a value outside the enumeration, which then counts like Other.
    return QStringLiteral("io");
}

QString Cause::headline() const
{
    return headline(m_kind);
}

QString Cause::headlineOf(const QString &keyword)
{
    // Walks the enumeration by number, so Other must stay last and the values must have no gaps.
    // "full", for instance, is compared with kinds 0 to 9 and matches at 10. A kind placed after
    // Other would not be found.
    for (int kind = 0; kind <= static_cast<int>(Kind::Other); ++kind)
        if (keyword == Cause::keyword(static_cast<Kind>(kind)))
            return headline(static_cast<Kind>(kind));
    return {};
}

// The headlines of NoFile, FileMissing and NotAFile also open lines of the outage log, where
// LogFormat::headOf() looks for them. Rewording one means that lines already written with the old
// words are no longer recognised.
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
    case Kind::ConnectionLost: return QStringLiteral("Verbindung abgerissen");
    case Kind::DeskOffline: return QStringLiteral("Keine Netzwerkverbindung");
    case Kind::HelperLost:
    case Kind::Other: return QStringLiteral("Verbindung unterbrochen");
    }
    return QStringLiteral("Verbindung unterbrochen");
}
