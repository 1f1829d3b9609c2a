#pragma once

#include "RecordFormat.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

// One line of the outage log, as the system log gets it: the line's text and
// what a program filtering the log needs, each in a field of its own.
struct SystemLogEvent
{
    using Kind = EventKind;
    Kind kind = Kind::Started;
    // The log line's text, without its time (the system log has its own).
    QString message;
    // The test file exactly as given, unescaped: the journal keeps any byte.
    QString path;
    bool readTest = false;
    QString reason;
    std::optional<qint64> failures;
    std::optional<qint64> durationS;
    // ShareWatched: which share, as the mount table names it.
    QString share = {};
    // Outage, CauseChanged: the cause's keyword (Cause::keyword()).
    QString cause = {};
    // Rested, Resumed: why monitoring rests, or rested (JournalFormat::restKeyword()).
    QString rest = {};
    // Watching: the tests since the entry before, and whether an outage is under way.
    std::optional<qint64> tests = {};
    std::optional<bool> down = {};
};

// Every line of the outage log also in the system log, where an administrator
// collects it from many desks: ident "drahtwacht", facility user. Where the
// journal runs, through its native interface, with the event's fields and a
// fixed MESSAGE_ID per kind of event (JournalFormat); elsewhere through
// syslog(3).
//
// record() never waits: a thread of its own talks to the log, which may be
// slow, stopped or missing. Lines that pile up past queueLimit are dropped
// rather than held; a missing log loses them silently.
class SystemLog
{
public:
    enum class Route { Journal, Syslog };
    static constexpr std::size_t queueLimit = 1000;

    // The journal where its socket is, else syslog.
    static Route routeHere();
    explicit SystemLog(Route route = routeHere());
    ~SystemLog();
    SystemLog(const SystemLog &) = delete;
    SystemLog &operator=(const SystemLog &) = delete;

    void record(const SystemLogEvent &event);
    // Waits until every recorded line has been handed to the log, at most
    // limit: the program's last line should get out before it ends, but a
    // stuck log must not hold the end up. True if all went out.
    bool finish(std::chrono::milliseconds limit);

    // syslog priority: info for start and end, a rest, a wake, a switched test
    // and the word that monitoring runs; warning for an outage and a new
    // cause, notice for a return and a new share, error for a log that cannot
    // be written.
    static int priority(SystemLogEvent::Kind kind);

    struct Shared;

private:
    Route m_route;
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};
