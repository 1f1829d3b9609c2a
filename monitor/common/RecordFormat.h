#pragma once

#include "Cause.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <ctime>
#include <optional>
#include <string_view>

// The kinds of event a desk's record holds, in its outage log and in the
// journal alike. Trouble: the outage log cannot be written, which only the
// journal can say. ShareWatched: a share mounted over the one watched is
// watched from now on. CauseChanged: an outage goes on for another reason.
// Rested .. Resumed: no test runs (a dialog open, the interval 0, the machine
// asleep); Woke: the machine is back from its sleep, still resting.
// ModeChanged: the test switched between read and write test. Watching: the
// journal's periodic word that monitoring runs, never a line of the log.
enum class EventKind { Started, Outage, CauseChanged, Returned, Ended, ShareWatched, Trouble,
                       Rested, Woke, Resumed, ModeChanged, Watching };
// Why monitoring rests.
enum class RestReason { About, IntervalBox, IntervalZero, Sleep };

// The outage log's lines, as the log writes them and the report reads them
// back: "2026-12-15 14:02:05 text\n", local time without an offset, UTF-8.
// Names in a line (the test file, the share, a cause that names them) are
// escaped, so that one event stays one line and reads back unambiguously.
namespace LogFormat {
// The time stamp and its blank before each line's text.
constexpr qsizetype stampLength = 20;
QByteArray line(const std::tm &time, const QString &text);
// The local time a line's stamp gives (tm_isdst -1: the log does not say);
// none if the line begins with no stamp.
std::optional<std::tm> stampOf(QByteArrayView line);

QString escaped(const QString &text);
// "\n" and "\\" and "\u0007" back to what they stand for.
QString unescaped(QStringView text);

// "Schreibtest /pfad", or the test alone where no file is chosen.
QString place(bool readTest, const QString &path);
// The test file a place names, unescaped (empty for the test alone); none
// if the text is no place.
std::optional<QString> placePath(QStringView place);

// "3 Fehlversuche"
QString failures(qint64 count);
// "12 s, 3 Fehlversuche": how long an outage lasted, and its failed tests.
QString after(qint64 seconds, qint64 failures);
// "Verbindung seit 12 s unterbrochen, 3 Fehlversuche"; for an outage that
// began as a fault of the desk's own (kind), "Testdatei fehlt seit 12 s, 3
// Fehlversuche": no connection broke.
QString downFor(qint64 seconds, qint64 failures, Cause::Kind kind = Cause::Kind::Other);

// What the text of a line of kind begins with; empty for Trouble and
// Watching, which the log does not hold. An outage and a return for a fault
// of the desk's own begin otherwise (headOf()).
QString prefix(EventKind kind);
// The kind whose line text begins so; none if no kind's does.
std::optional<EventKind> kindOf(QStringView text);

// Each kind's line text. place: as place() words it.
QString started(const QString &place, int intervalMs);
// Between a start's place and its interval.
inline constexpr QStringView intervalSeparator = u", Intervall ";
// A fault of the desk's own (its test file) is no broken connection: its
// line begins with the cause's headline, and the cause follows without it.
QString outage(const QString &place, const Cause &cause);
// Between an outage's place and its cause.
inline constexpr QStringView causeSeparator = u": ";
// The head that begins an outage line for a cause of kind, with its ": ".
QString outageHead(Cause::Kind kind);
// The heads an outage line may begin with, each with its ": ".
QStringList outageHeads();
// The cause whole, as Cause::text() had it, from an outage line's head and
// what follows its place.
QString outageCause(QStringView head, QStringView rest);
QString causeChanged(const QString &cause);
// firstKind: the cause the outage began with, whose head its return answers.
QString returned(const QString &after, Cause::Kind firstKind = Cause::Kind::Other);
// The heads a return line may begin with.
QStringList returnHeads();
// The head of text's kind, its length included; none if no kind's line
// begins so. Outage and Returned have more than one head.
struct Head
{
    EventKind kind;
    qsizetype length;
};
std::optional<Head> headOf(QStringView text);
// restart: a new run follows at once. down: the outage the end leaves
// open, as downFor() words it; empty if none.
QString ended(bool restart, const QString &down = {});
QString shareWatched(const QString &share);
// "Programminfo offen", ...: why monitoring rests.
QString restWords(RestReason why);
// since: the rest began before its line (a sleep found afterwards), at this
// local time. down: the outage the rest closes, as downFor() words it.
QString rested(RestReason why, const std::optional<std::tm> &since = std::nullopt,
               const QString &down = {});
// slept: seconds asleep, 0 if not known.
QString woke(qint64 slept);
// afterWake: the rest was a sleep, and pausedSeconds the wait since the wake.
QString resumed(qint64 pausedSeconds, bool afterWake = false);
QString modeChanged(const QString &place);
// The journal's word alone: "Überwachung läuft: 150 Tests, 2 Fehlversuche in 5 min 00 s".
QString watching(qint64 tests, qint64 failures, qint64 seconds, bool down);
} // namespace LogFormat

// The program's entries in the journal, as the system log sends them and
// the report reads them from a collector. The MESSAGE_IDs are what
// collectors filter on: they never change.
namespace JournalFormat {
constexpr std::string_view identifier = "drahtwacht";

// The fields of an entry. The journal adds _HOSTNAME and _MACHINE_ID itself.
namespace Field {
constexpr std::string_view message = "MESSAGE";
constexpr std::string_view priority = "PRIORITY";
constexpr std::string_view identifier = "SYSLOG_IDENTIFIER";
constexpr std::string_view facility = "SYSLOG_FACILITY";
constexpr std::string_view messageId = "MESSAGE_ID";
constexpr std::string_view mode = "DRAHTWACHT_MODE";
constexpr std::string_view path = "DRAHTWACHT_PATH";
constexpr std::string_view reason = "DRAHTWACHT_REASON";
constexpr std::string_view failures = "DRAHTWACHT_FAILURES";
constexpr std::string_view durationS = "DRAHTWACHT_DURATION_S";
constexpr std::string_view share = "DRAHTWACHT_SHARE";
constexpr std::string_view cause = "DRAHTWACHT_CAUSE";
constexpr std::string_view rest = "DRAHTWACHT_REST";
constexpr std::string_view tests = "DRAHTWACHT_TESTS";
constexpr std::string_view down = "DRAHTWACHT_DOWN";
constexpr std::string_view host = "_HOSTNAME";
constexpr std::string_view machine = "_MACHINE_ID";
} // namespace Field

// journalctl MESSAGE_ID=... finds every event of one kind.
const char *messageId(EventKind kind);
// The kind whose MESSAGE_ID id is; none if it is no id of ours.
std::optional<EventKind> kindOfMessageId(QByteArrayView id);
// DRAHTWACHT_MODE: "Lesetest" or "Schreibtest".
const char *mode(bool readTest);
// DRAHTWACHT_REST: "about", "interval-box", "interval-0", "sleep".
const char *restKeyword(RestReason why);
std::optional<RestReason> restOfKeyword(QByteArrayView keyword);
} // namespace JournalFormat
