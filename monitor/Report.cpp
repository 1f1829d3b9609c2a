/*
 * Turns the events of many desks into daily totals per desk and into groups of outages that hit
 * the same share at overlapping times. Each event passed to add first books the time since the
 * desk's previous event, then changes the desk's state. Desks are tied together by a key made of
 * server and share: m_watching holds who watches a key, m_groups the outage group open on it. A
 * group is handed to the callback when its last open outage closes. After the last event finish
 * must run, since it closes what is still open; days then gives the complete totals.
 */
#include "Report.h"

#include "Mounts.h"
#include "ReportTime.h"

#include <algorithm>

namespace {

std::time_t dayStart(std::time_t at)
{
    std::tm t{};
    ::localtime_r(&at, &t);
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    // Lets mktime work out whether summer time applied at midnight. On the day of a clock change
    // the flag of the later time would shift the result by an hour, and one day would get two
    // entries.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

Report::Report(std::time_t from, std::time_t to,
               std::function<void(const OutageGroup &)> groupEnded)
    : m_from(from), m_to(to), m_groupEnded(std::move(groupEnded))
{
}

Report::Place Report::shareOf(const QByteArray &share, const QString &path)
{
    ShareOrigin origin = shareOrigin(share, path);
    // The desktop's mounts name their server in the path alone.
    if (origin.server.isEmpty() && share.isEmpty())
        origin = shareOrigin("fuse.gvfsd-fuse gvfsd-fuse", path);
    if (!origin.server.isEmpty())
        return {origin.server, origin.share, true};
    // Without a server the folder itself stands for the share. The last value tells a folder known
    // to lie on no server (a share text was recorded) from one about which nothing is known;
    // outageEnds turns this into the verdicts Local and Alone.
    return {QString(), folderOf(path), !share.isEmpty()};
}

Report::Desk &Report::desk(const QString &name)
{
    const auto known = m_deskIds.constFind(name);
    if (known != m_deskIds.cend())
        return m_desks[static_cast<std::size_t>(*known)];
    Desk desk;
    // The id is the desk's index in m_desks, so desks must never be removed or reordered.
    desk.id = static_cast<int>(m_desks.size());
    desk.name = name;
    m_deskIds.insert(name, desk.id);
    m_desks.push_back(std::move(desk));
    return m_desks.back();
}

void Report::add(const DeskEvent &event)
{
    Desk &d = desk(event.desk);
    switch (event.kind) {
    case DeskEvent::Kind::Started:
        if (d.monitoring)
            runEnds(d);
        d.monitoring = true;
        d.countedUntil = event.at;
        d.down = false;
        // Must follow d.monitoring = true, because joinKey enters only monitoring desks under a
        // key.
        place(d, event);
        break;
    case DeskEvent::Kind::Outage:
        // A record that begins amid a run (its start rotated away, or before
        // the desk forwarded) is counted from its first line on.
        if (!d.monitoring) {
            d.monitoring = true;
            d.countedUntil = event.at;
        }
        // Time up to the event belongs to the state before it, so it is booked before d.down
        // changes. Started at 10:00, outage at 10:05, return at 10:07: 420 s monitored, of which
        // 120 s down.
        account(d, event.at);
        place(d, event);
        if (!d.down)
            outageBegins(d, event.at, event.cause);
        else if (const auto group = m_groups.find(d.groupKey); group != m_groups.end())
            group->second.causes[event.cause].insert(d.id);
        break;
    case DeskEvent::Kind::CauseChanged:
        account(d, event.at);
        // The causes hold sets of desks. A repeated cause counts a desk once, but a desk whose
        // cause changed counts under both, so the counts may add up to more than the desks down.
        if (d.down)
            if (const auto group = m_groups.find(d.groupKey); group != m_groups.end())
                group->second.causes[event.cause].insert(d.id);
        break;
    case DeskEvent::Kind::Returned:
        if (!d.monitoring) {
            d.monitoring = true;
            d.countedUntil = event.at;
        }
        // For a record that begins with a return, nothing is booked and no outage is closed: how
        // long the connection had been down before is not known.
        account(d, event.at);
        place(d, event);
        if (d.down)
            outageEnds(d, event.at, Close::Returned);
        break;
    case DeskEvent::Kind::Ended:
        if (!d.monitoring)
            break;
        account(d, event.at);
        if (d.down)
            outageEnds(d, event.at, Close::Ended);
        d.monitoring = false;
        // Comes after outageEnds, and only stops the desk from counting in later groups; a group
        // that has already counted it keeps it.
        leaveKey(d);
        break;
    case DeskEvent::Kind::ShareWatched:
        if (!d.monitoring)
            break;
        account(d, event.at);
        place(d, event);
        break;
    }
}

void Report::finish()
{
    for (Desk &d : m_desks) {
        if (!d.monitoring)
            continue;
        // Nothing is known after the desk's last event, so the outage is counted up to there and
        // marked as still going on.
        if (d.down)
            outageEnds(d, d.countedUntil, Close::StillDown);
        if (d.countedUntil >= m_from && d.countedUntil < m_to) {
            DeskDay &last = day(d, d.countedUntil);
            last.openAtEnd = true;
            last.lastLine = d.countedUntil;
        }
        d.monitoring = false;
        leaveKey(d);
    }
}

void Report::runEnds(Desk &d)
{
    // A new start without an end line: the run before stopped somewhere
    // after its last line, and what it saw after that is not known.
    if (d.down)
        outageEnds(d, d.countedUntil, Close::RecordStops);
    if (d.countedUntil >= m_from && d.countedUntil < m_to)
        ++day(d, d.countedUntil).recordStops;
    d.monitoring = false;
    leaveKey(d);
}

void Report::account(Desk &d, std::time_t to)
{
    // An event no later than the last one books nothing, so no stretch of time is counted twice.
    if (d.monitoring && to > d.countedUntil) {
        addSpan(d, d.countedUntil, to, d.down);
        d.countedUntil = to;
    }
}

void Report::addSpan(Desk &d, std::time_t from, std::time_t to, bool down)
{
    // Only the part inside the report's period counts. A span wholly outside it leaves from >= to
    // and creates no day.
    from = std::max(from, m_from);
    to = std::min(to, m_to);
    while (from < to) {
        // Splits at midnight: down from 23:50 to 00:20 gives 600 s to the first day and 1200 s to
        // the next. The loop ends only because nextMidnight gives a time later than from.
        const std::time_t until = std::min(to, ReportTime::nextMidnight(from));
        DeskDay &today = day(d, from);
        today.monitoredS += until - from;
        if (down)
            today.downS += until - from;
        from = until;
    }
}

void Report::place(Desk &d, const DeskEvent &event)
{
    const bool pathChanged = !event.path.isEmpty() && event.path != d.path;
    if (pathChanged)
        d.path = event.path;
    // An event without a share keeps the known one while the path is the same. With a new path the
    // old share may no longer apply and is dropped.
    if (!event.share.isEmpty())
        d.share = event.share;
    else if (pathChanged)
        d.share.clear();
    const Place place = shareOf(d.share, d.path);
    // A folder on no known server is the desk's alone.
    const QString key = place.server.isEmpty() ? d.name + u'\x1f' + place.share
                                               : place.server + u'\x1f' + place.share;
    if (key == d.key && d.monitoring && m_watching[key].count(d.id))
        return;
    leaveKey(d);
    d.key = key;
    d.place = place;
    joinKey(d);
}

void Report::joinKey(Desk &d)
{
    if (!d.monitoring || d.key.isEmpty())
        return;
    m_watching[d.key].insert(d.id);
    const auto group = m_groups.find(d.key);
    // The stamp holds the id of the last group that counted this desk, so one that leaves the
    // share and comes back during the same group is counted once.
    if (group != m_groups.end() && d.groupStamp != group->second.id) {
        d.groupStamp = group->second.id;
        ++group->second.watching;
    }
}

void Report::leaveKey(Desk &d)
{
    if (const auto watching = m_watching.find(d.key); watching != m_watching.end())
        watching->second.erase(d.id);
}

void Report::outageBegins(Desk &d, std::time_t at, const QString &cause)
{
    d.down = true;
    d.downSince = at;
    // Kept apart from d.key, which place may change during the outage: the outage must close in
    // the group where it began.
    d.groupKey = d.key;
    // An outage joins the group already open on its key. A down 10:00 to 10:10, B 10:08 to 10:20
    // and C 10:15 to 10:30 form one group from 10:00 to 10:30, though A and C never overlap.
    auto [found, created] = m_groups.try_emplace(d.key);
    Group &group = found->second;
    if (created) {
        group.id = m_nextGroup++;
        group.begin = at;
        group.end = at;
        group.place = d.place;
        // Every desk that watches the share now counts; one that begins to
        // during the group counts when it does (joinKey).
        for (const int id : m_watching[d.key]) {
            m_desks[static_cast<std::size_t>(id)].groupStamp = group.id;
            ++group.watching;
        }
    }
    if (d.groupStamp != group.id) {
        d.groupStamp = group.id;
        ++group.watching;
    }
    group.down.insert(d.id);
    // Counts outages under way, while group.down collects every desk that was ever hit; a desk
    // that fails twice in one group appears there once.
    ++group.open;
    if (!cause.isEmpty())
        group.causes[cause].insert(d.id);
}

void Report::outageEnds(Desk &d, std::time_t at, Close how)
{
    d.down = false;
    const std::time_t from = std::max(d.downSince, m_from);
    const std::time_t to = std::min(at, m_to);
    // The second condition counts an outage of zero length inside the period, such as one whose
    // record stops at its first line. An outage that ended before the period gives from > to and
    // is left out.
    if (from < to || (from == to && from < m_to && at >= m_from)) {
        // The outage and its full length go to the day it began, or to the first day of the
        // period, even if it runs past midnight; only downS is split by day.
        DeskDay &first = day(d, from);
        ++first.outages;
        first.longestS = std::max<qint64>(first.longestS, to - from);
    }
    if (how == Close::Ended && at >= m_from && at < m_to)
        ++day(d, at).endedDuringOutage;
    const auto found = m_groups.find(d.groupKey);
    if (found == m_groups.end())
        return;
    Group &group = found->second;
    // Desks need not close in order of time: finish goes through them one by one, each with its
    // own last event.
    group.end = std::max(group.end, at);
    switch (how) {
    case Close::Returned:
        break;
    case Close::Ended:
        group.endedDuring.insert(d.id);
        break;
    case Close::RecordStops:
        group.recordStops.insert(d.id);
        break;
    case Close::StillDown:
        group.stillDown.insert(d.id);
        break;
    }
    if (--group.open > 0)
        return;
    if (group.end >= m_from && group.begin < m_to && m_groupEnded) {
        OutageGroup told;
        told.begin = group.begin;
        told.end = group.end;
        told.server = group.place.server;
        told.share = group.place.share;
        told.shareUnknown = !group.place.known;
        told.desksDown = names(group.down);
        told.desksWatching = group.watching;
        for (const auto &[cause, desks] : group.causes)
            told.causes.emplace_back(cause, static_cast<int>(desks.size()));
        // The most frequent cause comes first; equal counts keep the order they had in
        // group.causes.
        std::stable_sort(told.causes.begin(), told.causes.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        told.endedDuring = names(group.endedDuring);
        told.recordStops = names(group.recordStops);
        told.stillDown = names(group.stillDown);
        // Of five desks watching, five down gives All and three gives Some. The desks need only
        // have been down at some time during the group, not all at the same moment.
        if (group.place.known && group.place.server.isEmpty())
            told.verdict = OutageGroup::Verdict::Local;
        else if (!group.place.known || group.watching < 2)
            told.verdict = OutageGroup::Verdict::Alone;
        else if (static_cast<int>(group.down.size()) >= group.watching)
            told.verdict = OutageGroup::Verdict::All;
        else
            told.verdict = OutageGroup::Verdict::Some;
        m_groupEnded(told);
    }
    // Erased last, since group refers into the map. The next outage on this key starts a new group
    // with a new id.
    m_groups.erase(found);
}

// Creates the entry on first use, so callers check that the time lies in the period before they
// ask; otherwise days would list a day outside the report.
DeskDay &Report::day(const Desk &d, std::time_t at)
{
    const std::time_t start = dayStart(at);
    auto [found, created] = m_days.try_emplace({d.id, start});
    if (created) {
        found->second.desk = d.name;
        found->second.day = start;
    }
    return found->second;
}

QStringList Report::names(const std::set<int> &ids) const
{
    QStringList list;
    for (const int id : ids)
        list << m_desks[static_cast<std::size_t>(id)].name;
    list.sort();
    return list;
}

std::vector<DeskDay> Report::days() const
{
    std::vector<DeskDay> list;
    list.reserve(m_days.size());
    for (const auto &[key, value] : m_days)
        list.push_back(value);
    // m_days is keyed by desk id, which follows the order in which desks first appeared, so the
    // list is sorted by name here.
    std::sort(list.begin(), list.end(), [](const DeskDay &a, const DeskDay &b) {
        return a.desk != b.desk ? a.desk < b.desk : a.day < b.day;
    });
    return list;
}
