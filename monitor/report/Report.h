#pragma once

#include "DeskEvent.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Outages of one share under way at one moment, across all desks that watch it.
struct OutageGroup
{
    // All watching desks failed: the server or its share; some: their
    // network or their login; one desk alone watches it, or its share is not
    // known, so nothing to compare with; a file system of the desk's own,
    // on no server.
    enum class Verdict { All, Some, Alone, Local };

    std::time_t begin = 0;
    std::time_t end = 0;
    // Empty where the share is the desk's own or not known.
    QString server;
    // The share on the server, or the folder on the desk.
    QString share;
    // The record does not say which share the folder lies on.
    bool shareUnknown = false;
    QStringList desksDown;
    // Desks that watched the share at that moment.
    int desksWatching = 0;
    // Each cause named, with how many desks named it.
    std::vector<std::pair<QString, int>> causes;
    // Desks whose monitoring ended while the share was down for them.
    QStringList endedDuring;
    // Desks whose monitoring rested (a dialog, the interval 0, a sleep) while
    // the share was down for them: no test said when it came back.
    QStringList restedDuring;
    // Desks whose record stops while down, without an end line: the
    // outage's end is not known, so it ends here at their last line.
    QStringList recordStops;
    // Desks still down at the end of the record.
    QStringList stillDown;
    Verdict verdict = Verdict::Alone;
};

// One desk's day.
struct DeskDay
{
    QString desk;
    // The day's first second, local time.
    std::time_t day = 0;
    // Outages that began on this day (or, for the first day of the time
    // asked, that were under way at its beginning).
    int outages = 0;
    // Time down on this day, and the longest of this day's outages.
    qint64 downS = 0;
    qint64 longestS = 0;
    // Time known to be monitored on this day: from a run's start line to its
    // last line, but for its rests; the stretch after a run's last line counts
    // only once its end line is read.
    qint64 monitoredS = 0;
    // Runs that ended while the connection was down.
    int endedDuringOutage = 0;
    // Runs whose record stops without an end line.
    int recordStops = 0;
    // A run still without an end line at the end of the record: from
    // lastLine on, whether it runs on is not known.
    bool openAtEnd = false;
    std::time_t lastLine = 0;
};

// Lines up the records of many desks. Each desk's lines are followed as they
// come, in the desk's own order, whatever the order across desks (a
// collector keeps lines as they arrive); each desk's days are summed up
// meanwhile. Outages of the same share under way at one moment become one
// group at the end. What is held grows with the desks, their days, and a
// few dozen bytes per outage and per run, never with the lines.
class Report
{
public:
    // Only what lies between from and to is counted; lines before from
    // still tell what was under way at from.
    Report(std::time_t from, std::time_t to);

    void add(const DeskEvent &event);
    // The record ends: what is under way is closed at each desk's last line,
    // and the groups are told, in order of their beginning.
    void finish(const std::function<void(const OutageGroup &)> &group);
    // Every desk's days, by desk and day; after finish().
    std::vector<DeskDay> days() const;
    int desks() const { return static_cast<int>(m_desks.size()); }

    struct Place
    {
        QString server;
        // The share on the server; the folder where no server is known.
        QString share;
        bool known = false;
    };
    // "fs1" and "daten" for "cifs //fs1/daten"; no server for a file system
    // of the desk's own, and none known where the share is not known.
    static Place shareOf(const QByteArray &share, const QString &path);

private:
    // Rested: monitoring rested while down; as an end for the outage, though
    // the run goes on.
    enum class Close { Returned, Ended, Rested, RecordStops, StillDown };
    struct Desk
    {
        int id = 0;
        QString name;
        bool monitoring = false;
        // The run rests: no test runs, nothing of the time is counted.
        bool resting = false;
        // The run is counted up to here: its last line.
        std::time_t countedUntil = 0;
        qint64 lastUs = 0;
        qint64 runSinceUs = 0;
        bool down = false;
        std::time_t downSince = 0;
        qint64 downSinceUs = 0;
        QString path;
        QByteArray share;
        // The share (or the desk's own folder) watched, and since when.
        int key = -1;
        qint64 keySinceUs = 0;
        // The key and the causes of the outage under way.
        int outageKey = -1;
        std::vector<int> causes;
    };
    // An outage of one desk, and a stretch in which a desk watched a share.
    struct Outage
    {
        int key, desk;
        qint64 beginUs, endUs;
        Close how;
        std::vector<int> causes;
    };
    struct Watch
    {
        int key, desk;
        qint64 fromUs, toUs;
    };

    Desk &desk(const QString &name);
    void account(Desk &desk, std::time_t to);
    void addSpan(Desk &desk, std::time_t from, std::time_t to, bool down);
    void place(Desk &desk, const DeskEvent &event);
    void leaveKey(Desk &desk);
    void addCause(Desk &desk, const QString &cause);
    void outageBegins(Desk &desk, const DeskEvent &event);
    void outageEnds(Desk &desk, std::time_t at, qint64 us, Close how);
    void runEnds(Desk &desk);
    DeskDay &day(const Desk &desk, std::time_t at);
    // Outages of one key under way at one moment, the moment first.
    using Moments = std::vector<std::pair<qint64, std::vector<const Outage *>>>;
    // A group until all are known: its members alone, whose names and words
    // are made as it is told.
    struct Pending
    {
        qint64 beginUs;
        int watching;
        std::vector<const Outage *> members;
    };
    // Runs still under way at the end of the record end at their last line.
    void closeRuns();
    // Every group, in order of its beginning.
    std::vector<Pending> pendingGroups();
    // The moments of m_outages[first, last), which are one key's, by their time.
    Moments momentsOf(std::size_t first, std::size_t last) const;
    // The groups of one key in the time asked, with the desks that watched
    // at their moment; watch: the first of m_watches not yet taken.
    void groupsAtMoments(int key, Moments moments, std::size_t &watch,
                         std::vector<Pending> &groups) const;
    // When the members together begin, if they lie in the time asked.
    std::optional<qint64> askedBegin(const std::vector<const Outage *> &members) const;
    static void
    splitAtMoments(std::vector<const Outage *> chain,
                   std::vector<std::pair<qint64, std::vector<const Outage *>>> &moments);
    OutageGroup told(const std::vector<const Outage *> &members, int watching) const;

    std::time_t m_from, m_to;
    std::vector<Desk> m_desks;
    QHash<QString, int> m_deskIds;
    std::vector<Place> m_places;
    QHash<QString, int> m_keyIds;
    QStringList m_causes;
    QHash<QString, int> m_causeIds;
    std::vector<Outage> m_outages;
    std::vector<Watch> m_watches;
    std::map<std::pair<int, std::time_t>, DeskDay> m_days;
};
