#include "Report.h"

#include "ShareOrigin.h"
#include "ReportTime.h"

#include <algorithm>
#include <optional>
#include <queue>
#include <set>

namespace {

std::time_t dayStart(std::time_t at)
{
    std::tm t{};
    ::localtime_r(&at, &t);
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace

Report::Report(std::time_t from, std::time_t to) : m_from(from), m_to(to) {}

Report::Place Report::shareOf(const QByteArray &share, const QString &path)
{
    ShareOrigin origin = shareOrigin(share, path);
    // The desktop's mounts name their server in the path alone.
    if (origin.server.isEmpty() && share.isEmpty())
        origin = shareOrigin("fuse.gvfsd-fuse gvfsd-fuse", path);
    if (!origin.server.isEmpty())
        return {origin.server, origin.share, true};
    return {QString(), folderOf(path), !share.isEmpty()};
}

Report::Desk &Report::desk(const QString &name)
{
    const auto known = m_deskIds.constFind(name);
    if (known != m_deskIds.cend())
        return m_desks[static_cast<std::size_t>(*known)];
    Desk desk;
    desk.id = static_cast<int>(m_desks.size());
    desk.name = name;
    m_deskIds.insert(name, desk.id);
    m_desks.push_back(std::move(desk));
    return m_desks.back();
}

void Report::add(const DeskEvent &event)
{
    Desk &d = desk(event.desk);
    // A record that begins amid a run (its start rotated away, or sent
    // before the desk forwarded) is counted from its first line on.
    const auto beginAmidARun = [&] {
        if (d.monitoring)
            return;
        d.monitoring = true;
        d.countedUntil = event.at;
        d.runSinceUs = event.us;
    };
    switch (event.kind) {
    case DeskEvent::Kind::Started:
        if (d.monitoring)
            runEnds(d);
        d.monitoring = true;
        d.resting = false;
        d.countedUntil = event.at;
        d.runSinceUs = event.us;
        d.down = false;
        break;
    case DeskEvent::Kind::Outage:
    case DeskEvent::Kind::Returned:
        // No test runs while resting: such a line is none of the desk's.
        if (d.resting)
            return;
        beginAmidARun();
        break;
    case DeskEvent::Kind::CauseChanged:
    case DeskEvent::Kind::ShareWatched:
        if (!d.monitoring || d.resting)
            return;
        break;
    case DeskEvent::Kind::Ended:
        if (!d.monitoring)
            return;
        break;
    case DeskEvent::Kind::Rested:
    case DeskEvent::Kind::Resumed:
        beginAmidARun();
        break;
    case DeskEvent::Kind::Woke:
    case DeskEvent::Kind::ModeChanged:
    case DeskEvent::Kind::Watching:
    case DeskEvent::Kind::Trouble:
        // Say nothing of the connection, nor of the time watched.
        return;
    }
    if (event.kind == DeskEvent::Kind::Resumed) {
        // The rest's time is not watched: counting goes on from here.
        if (d.resting) {
            d.resting = false;
            d.countedUntil = std::max(d.countedUntil, event.at);
        }
    }
    account(d, event.at);
    d.lastUs = event.us;
    // An end line names the share too: in a desk's first run, learned from a
    // test that passed, it may be the only line that does.
    if (event.kind != DeskEvent::Kind::CauseChanged && !d.resting)
        place(d, event);
    switch (event.kind) {
    case DeskEvent::Kind::Outage:
        if (!d.down)
            outageBegins(d, event);
        else
            addCause(d, event.cause);
        break;
    case DeskEvent::Kind::CauseChanged:
        if (d.down)
            addCause(d, event.cause);
        break;
    case DeskEvent::Kind::Returned:
        if (d.down)
            outageEnds(d, event.at, event.us, Close::Returned);
        break;
    case DeskEvent::Kind::Ended:
        if (d.down)
            outageEnds(d, event.at, event.us, Close::Ended);
        leaveKey(d);
        d.monitoring = false;
        d.resting = false;
        break;
    case DeskEvent::Kind::Rested:
        if (d.resting)
            break;
        if (d.down)
            outageEnds(d, event.at, event.us, Close::Rested);
        // A resting desk watches no share: it is not one that stayed up.
        leaveKey(d);
        d.resting = true;
        break;
    case DeskEvent::Kind::Started:
    case DeskEvent::Kind::ShareWatched:
    case DeskEvent::Kind::Resumed:
    case DeskEvent::Kind::Woke:
    case DeskEvent::Kind::ModeChanged:
    case DeskEvent::Kind::Watching:
    case DeskEvent::Kind::Trouble:
        break;
    }
}

void Report::runEnds(Desk &d)
{
    // A new start without an end line: the run before stopped somewhere
    // after its last line, and what it saw after that is not known.
    if (d.down)
        outageEnds(d, d.countedUntil, d.lastUs, Close::RecordStops);
    if (d.countedUntil >= m_from && d.countedUntil < m_to)
        ++day(d, d.countedUntil).recordStops;
    leaveKey(d);
    d.monitoring = false;
    d.resting = false;
}

void Report::account(Desk &d, std::time_t to)
{
    if (d.monitoring && to > d.countedUntil) {
        if (!d.resting)
            addSpan(d, d.countedUntil, to, d.down);
        d.countedUntil = to;
    }
}

void Report::addSpan(Desk &d, std::time_t from, std::time_t to, bool down)
{
    from = std::max(from, m_from);
    to = std::min(to, m_to);
    while (from < to) {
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
    if (!event.share.isEmpty())
        d.share = event.share;
    else if (pathChanged)
        d.share.clear();
    const Place place = shareOf(d.share, d.path);
    // A folder on no known server is the desk's alone.
    const QString name = (place.server.isEmpty() ? d.name : place.server) + u'\x1f' + place.share +
                         (place.known ? QString() : QStringLiteral("\x1f?"));
    int key = m_keyIds.value(name, -1);
    if (key < 0) {
        key = static_cast<int>(m_places.size());
        m_keyIds.insert(name, key);
        m_places.push_back(place);
    }
    if (key == d.key)
        return;
    // A share learned during the run, for the same file, was the one
    // watched from the run's start.
    const bool learned = d.key >= 0 && !m_places[static_cast<std::size_t>(d.key)].known &&
                         place.known && !pathChanged;
    const qint64 since = d.keySinceUs;
    if (learned) {
        if (d.down && d.outageKey == d.key)
            d.outageKey = key;
    } else {
        leaveKey(d);
    }
    d.key = key;
    d.keySinceUs = learned ? since : std::max(event.us, d.runSinceUs);
}

void Report::leaveKey(Desk &d)
{
    if (d.key >= 0)
        m_watches.push_back({d.key, d.id, d.keySinceUs, std::max(d.keySinceUs, d.lastUs)});
    d.key = -1;
}

void Report::addCause(Desk &d, const QString &cause)
{
    if (cause.isEmpty())
        return;
    int id = m_causeIds.value(cause, -1);
    if (id < 0) {
        id = static_cast<int>(m_causes.size());
        m_causeIds.insert(cause, id);
        m_causes << cause;
    }
    if (std::find(d.causes.begin(), d.causes.end(), id) == d.causes.end())
        d.causes.push_back(id);
}

void Report::outageBegins(Desk &d, const DeskEvent &event)
{
    d.down = true;
    d.downSince = event.at;
    d.downSinceUs = event.us;
    d.outageKey = d.key;
    d.causes.clear();
    addCause(d, event.cause);
}

void Report::outageEnds(Desk &d, std::time_t at, qint64 us, Close how)
{
    d.down = false;
    const std::time_t from = std::max(d.downSince, m_from);
    const std::time_t to = std::min(at, m_to);
    if (from < to || (from == to && from < m_to && at >= m_from)) {
        DeskDay &first = day(d, from);
        ++first.outages;
        first.longestS = std::max<qint64>(first.longestS, to - from);
    }
    if (how == Close::Ended && at >= m_from && at < m_to)
        ++day(d, at).endedDuringOutage;
    m_outages.push_back(
        {d.outageKey, d.id, d.downSinceUs, std::max(us, d.downSinceUs), how, std::move(d.causes)});
    d.causes.clear();
}

void Report::finish(const std::function<void(const OutageGroup &)> &group)
{
    closeRuns();
    for (const Pending &one : pendingGroups())
        group(told(one.members, one.watching));
}

void Report::closeRuns()
{
    for (Desk &d : m_desks) {
        if (!d.monitoring)
            continue;
        if (d.down)
            outageEnds(d, d.countedUntil, d.lastUs, Close::StillDown);
        if (d.countedUntil >= m_from && d.countedUntil < m_to) {
            DeskDay &last = day(d, d.countedUntil);
            last.openAtEnd = true;
            last.lastLine = d.countedUntil;
        }
        leaveKey(d);
        d.monitoring = false;
        d.resting = false;
    }
}

std::vector<Report::Pending> Report::pendingGroups()
{
    // Per share, a group is the outages under way at one moment: the moment
    // most desks were down at once, then the next among the rest. Chaining
    // every overlap instead would, among many desks, join a server's failure
    // with the unrelated outages of single desks before and after it into
    // one long group that no longer says whether all desks failed together.
    // A group counts the desks that watched the share at that moment.
    std::sort(m_outages.begin(), m_outages.end(), [](const Outage &a, const Outage &b) {
        return a.key != b.key ? a.key < b.key : a.beginUs < b.beginUs;
    });
    std::sort(m_watches.begin(), m_watches.end(), [](const Watch &a, const Watch &b) {
        return a.key != b.key ? a.key < b.key : a.fromUs < b.fromUs;
    });
    std::vector<Pending> groups;
    std::size_t watch = 0;
    for (std::size_t first = 0; first < m_outages.size();) {
        const int key = m_outages[first].key;
        std::size_t last = first;
        while (last < m_outages.size() && m_outages[last].key == key)
            ++last;
        groupsAtMoments(key, momentsOf(first, last), watch, groups);
        first = last;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Pending &a, const Pending &b) { return a.beginUs < b.beginUs; });
    return groups;
}

Report::Moments Report::momentsOf(std::size_t first, std::size_t last) const
{
    Moments moments;
    for (std::size_t next = first; next < last;) {
        // Outages that overlap, one after the other; touching is not
        // overlapping: on a log of whole seconds, a desk's next outage
        // may begin in the second its last one ended.
        std::vector<const Outage *> chain{&m_outages[next]};
        qint64 end = m_outages[next].endUs;
        for (++next; next < last && m_outages[next].beginUs < end; ++next) {
            chain.push_back(&m_outages[next]);
            end = std::max(end, m_outages[next].endUs);
        }
        splitAtMoments(std::move(chain), moments);
    }
    std::sort(moments.begin(), moments.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    return moments;
}

void Report::groupsAtMoments(int key, Moments moments, std::size_t &watch,
                             std::vector<Pending> &groups) const
{
    while (watch < m_watches.size() && m_watches[watch].key < key)
        ++watch;
    // The key's watches begun by the moment, by their end; per desk, how many.
    std::priority_queue<std::pair<qint64, int>, std::vector<std::pair<qint64, int>>, std::greater<>>
        active;
    QHash<int, int> watching;
    for (auto &[moment, members] : moments) {
        for (; watch < m_watches.size() && m_watches[watch].key == key &&
               m_watches[watch].fromUs <= moment;
             ++watch) {
            active.emplace(m_watches[watch].toUs, m_watches[watch].desk);
            ++watching[m_watches[watch].desk];
        }
        while (!active.empty() && active.top().first < moment) {
            const auto found = watching.find(active.top().second);
            if (--*found == 0)
                watching.erase(found);
            active.pop();
        }
        if (const std::optional<qint64> beginUs = askedBegin(members))
            groups.push_back({*beginUs, static_cast<int>(watching.size()), std::move(members)});
    }
}

std::optional<qint64> Report::askedBegin(const std::vector<const Outage *> &members) const
{
    qint64 beginUs = members.front()->beginUs, endUs = beginUs;
    for (const Outage *outage : members) {
        beginUs = std::min(beginUs, outage->beginUs);
        endUs = std::max(endUs, outage->endUs);
    }
    if (endUs / 1000000 >= m_from && beginUs / 1000000 < m_to)
        return beginUs;
    return std::nullopt;
}

void Report::splitAtMoments(std::vector<const Outage *> chain,
                            std::vector<std::pair<qint64, std::vector<const Outage *>>> &moments)
{
    // An outage holds the moments from its beginning up to its end; one that
    // began and ended in the same moment holds that one.
    const auto until = [](const Outage *outage) {
        return std::max(outage->endUs, outage->beginUs + 1);
    };
    while (!chain.empty()) {
        std::vector<std::pair<qint64, int>> steps;
        steps.reserve(chain.size() * 2);
        for (const Outage *outage : chain) {
            steps.emplace_back(outage->beginUs, 1);
            steps.emplace_back(until(outage), -1);
        }
        // Ends before beginnings at the same moment.
        std::sort(steps.begin(), steps.end());
        int down = 0, most = 0;
        qint64 moment = chain.front()->beginUs;
        for (const auto &[at, step] : steps) {
            down += step;
            if (down > most) {
                most = down;
                moment = at;
            }
        }
        std::vector<const Outage *> members, rest;
        for (const Outage *outage : chain)
            (outage->beginUs <= moment && moment < until(outage) ? members : rest)
                .push_back(outage);
        moments.emplace_back(moment, std::move(members));
        chain = std::move(rest);
    }
}

OutageGroup Report::told(const std::vector<const Outage *> &members, int watching) const
{
    const auto names = [this](const std::set<int> &ids) {
        QStringList list;
        for (const int id : ids)
            list << m_desks[static_cast<std::size_t>(id)].name;
        list.sort();
        return list;
    };
    std::set<int> down, endedDuring, restedDuring, recordStops, stillDown;
    std::map<int, std::set<int>> causes;
    qint64 begin = members.front()->beginUs, end = begin;
    for (const Outage *outage : members) {
        end = std::max(end, outage->endUs);
        down.insert(outage->desk);
        for (const int cause : outage->causes)
            causes[cause].insert(outage->desk);
        switch (outage->how) {
        case Close::Returned:
            break;
        case Close::Ended:
            endedDuring.insert(outage->desk);
            break;
        case Close::Rested:
            restedDuring.insert(outage->desk);
            break;
        case Close::RecordStops:
            recordStops.insert(outage->desk);
            break;
        case Close::StillDown:
            stillDown.insert(outage->desk);
            break;
        }
    }
    const Place &place = m_places[static_cast<std::size_t>(members.front()->key)];
    OutageGroup group;
    group.begin = static_cast<std::time_t>(begin / 1000000);
    group.end = static_cast<std::time_t>(end / 1000000);
    group.server = place.server;
    group.share = place.share;
    group.shareUnknown = !place.known;
    group.desksDown = names(down);
    // A desk that failed watched the share, whatever its record said of it.
    group.desksWatching = std::max(watching, static_cast<int>(down.size()));
    for (const auto &[cause, desks] : causes)
        group.causes.emplace_back(m_causes[cause], static_cast<int>(desks.size()));
    std::stable_sort(group.causes.begin(), group.causes.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    group.endedDuring = names(endedDuring);
    group.restedDuring = names(restedDuring);
    group.recordStops = names(recordStops);
    group.stillDown = names(stillDown);
    if (place.known && place.server.isEmpty())
        group.verdict = OutageGroup::Verdict::Local;
    else if (!place.known || group.desksWatching < 2)
        group.verdict = OutageGroup::Verdict::Alone;
    else if (static_cast<int>(down.size()) >= group.desksWatching)
        group.verdict = OutageGroup::Verdict::All;
    else
        group.verdict = OutageGroup::Verdict::Some;
    return group;
}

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

std::vector<DeskDay> Report::days() const
{
    std::vector<DeskDay> list;
    list.reserve(m_days.size());
    for (const auto &[key, value] : m_days)
        list.push_back(value);
    std::sort(list.begin(), list.end(), [](const DeskDay &a, const DeskDay &b) {
        return a.desk != b.desk ? a.desk < b.desk : a.day < b.day;
    });
    return list;
}
