/*
 * Puts error numbers into German words in three layers: fileTrouble() words two cases itself and
 * passes the rest to reason(), which knows the step errors and common errno values and leaves all
 * others to system().
 */
#include "ErrorWords.h"

#include "StepError.h"

#include <cerrno>
#include <cstring>
#include <locale.h>

QString ErrorWords::system(int error)
{
    // Only the message language is switched, and only for this call; the program's locale stays as
    // it is. Without an installed German locale, strerror() answers in the program's current one.
    const locale_t german = ::newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
    const QString text = QString::fromLocal8Bit(german ? ::strerror_l(error, german) : std::strerror(error));
    // Freed only after the words were copied into text, as they may belong to the locale.
    if (german)
        ::freelocale(german);
    return text;
}

QString ErrorWords::reason(int error)
{
    switch (error) {
    case StepError::timeLimit:
        return QStringLiteral("Zeitlimit überschritten, der Server antwortet nicht");
    case StepError::shareNotMounted:
        return QStringLiteral("die Freigabe ist nicht eingehängt");
    case StepError::notOrdinaryFile:
        return QStringLiteral("keine gewöhnliche Datei");
    case StepError::helperLost:
        return QStringLiteral("Hilfsprozess ausgefallen");
    case StepError::danglingLink:
        return QStringLiteral("ein Verweis im Pfad zeigt ins Leere");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Datei nicht gefunden");
    case EACCES:
    case EPERM:
        return QStringLiteral("Zugriff verweigert");
    case EROFS:
        return QStringLiteral("Dateisystem schreibgeschützt");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Datenträger voll");
    default:
        return system(error);
    }
}

QString ErrorWords::fileTrouble(int error)
{
    // "Not found" or the system's "is a directory" would send the reader
    // looking for the wrong thing.
    switch (error) {
    case ENOTDIR:
        return QStringLiteral("ein Teil des Pfads ist kein Ordner");
    case EISDIR:
        return QStringLiteral("an seiner Stelle steht ein Ordner");
    default:
        return reason(error);
    }
}
