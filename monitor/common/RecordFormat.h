#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <ctime>
#include <optional>
#include <string_view>

// The kinds of event a desk's record holds, in its outage log and in the
// journal alike. Trouble: the outage log cannot be written, which only the
// journal can say. ShareWatched: a share mounted over the one watched is
// watched from now on. CauseChanged: an outage goes on for another reason.
enum class EventKind { Started, Outage, CauseChanged, Returned, Ended, ShareWatched, Trouble };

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
// "Verbindung seit 12 s unterbrochen, 3 Fehlversuche"
QString downFor(qint64 seconds, qint64 failures);

// What the text of a line of kind begins with; empty for Trouble, which
// the log does not hold.
QString prefix(EventKind kind);
// The kind whose line text begins so; none if no kind's does.
std::optional<EventKind> kindOf(QStringView text);

// Each kind's line text. place: as place() words it.
QString started(const QString &place, int intervalMs);
// Between a start's place and its interval.
inline constexpr QStringView intervalSeparator = u", Intervall ";
QString outage(const QString &place, const QString &cause);
// Between an outage's place and its cause.
inline constexpr QStringView causeSeparator = u": ";
QString causeChanged(const QString &cause);
QString returned(const QString &after);
// restart: a new run follows at once. down: the outage the end leaves
// open, as downFor() words it; empty if none.
QString ended(bool restart, const QString &down = {});
QString shareWatched(const QString &share);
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
constexpr std::string_view host = "_HOSTNAME";
constexpr std::string_view machine = "_MACHINE_ID";
} // namespace Field

// journalctl MESSAGE_ID=... finds every event of one kind.
const char *messageId(EventKind kind);
// The kind whose MESSAGE_ID id is; none if it is no id of ours.
std::optional<EventKind> kindOfMessageId(QByteArrayView id);
// DRAHTWACHT_MODE: "Lesetest" or "Schreibtest".
const char *mode(bool readTest);
} // namespace JournalFormat
