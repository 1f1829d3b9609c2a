#pragma once
// Where an outage's cause shows besides the log file, read from the real
// parts: the notice as dunst gets it on a session bus of the test's own, and
// the field in a journal of the test's own.
#include "NoticeBus.h"
#include "OwnJournal.h"

#include <QJsonObject>

namespace desktop {

class CauseWitnesses
{
public:
    // Call it before the suite mounts anything (see OwnJournal). Empty when
    // the notices can be read; a journal the machine cannot give only leaves
    // the field unchecked, and journalMissing() says why.
    QString start()
    {
        m_noJournal = m_journal.start();
        if (!m_noJournal.isEmpty())
            qWarning("No journal of the test's own, the cause field goes unchecked: %s",
                     qPrintable(m_noJournal));
        return m_notices.start();
    }
    bool refused() const { return false; }
    bool journal() const { return m_journal.ready(); }
    QString journalMissing() const { return m_noJournal; }
    QDBusConnection connection() { return m_notices.connection(); }

    // The notices the program sent on bus, in order.
    QList<Notify> noticesOf(const QDBusConnection &bus)
    {
        QList<Notify> notices = m_notices.calls();
        notices.removeIf([&](const Notify &n) { return n.sender != bus.baseService(); });
        return notices;
    }
    // The program's journal entries, oldest first; none without a journal.
    QList<QJsonObject> entries() const { return m_journal.ready() ? m_journal.entries() : QList<QJsonObject>(); }

    // The program's last notice on bus ends with text.
    bool lastNoticeEndsWith(const QDBusConnection &bus, const QString &text)
    {
        const QList<Notify> notices = noticesOf(bus);
        return !notices.isEmpty() && notices.last().body.endsWith(text);
    }

    // Empty if an outage's causes, as the log said them in order, were also
    // shown: by the program on bus, the first in a notice that each later
    // one replaces, the last with headline; and in the system log, since the
    // run's start, each with its keyword (keywords: those of the last causes).
    // The notices may say more (noticed, when given): better words for the
    // same cause are no record's but a notice's.
    QString shown(const QDBusConnection &bus, const QStringList &recorded,
                  const QStringList &keywords, const QString &headline, QStringList noticed = {})
    {
        const QStringList &causes = noticed.isEmpty() ? recorded : noticed;
        QList<Notify> notices;
        const auto takeNotices = [&] {
            notices = m_notices.calls();
            notices.removeIf([&](const Notify &n) { return n.sender != bus.baseService(); });
            return !notices.isEmpty() && notices.last().body.endsWith(causes.last()) &&
                   notices.front().id != 0;
        };
        if (!waitFor(takeNotices, 10000))
            return QStringLiteral("the notices on the bus do not end with the last cause:\n") +
                   describe(notices);
        if (notices.front().replaces != 0 || !notices.front().body.endsWith(causes.front()))
            return QStringLiteral("the alarm's notice is not the first cause:\n") +
                   describe(notices);
        // A change that came before the service's answer may be folded into the next.
        qsizetype next = 0;
        for (const Notify &n : notices) {
            while (next < causes.size() && !n.body.endsWith(causes[next]))
                ++next;
            if (next == causes.size())
                return QStringLiteral("a notice with no cause of the log, or out of order:\n") +
                       describe(notices);
            if (&n != &notices.front() && n.replaces != notices.front().id)
                return QStringLiteral("a later notice does not replace the first:\n") +
                       describe(notices);
        }
        if (notices.last().summary != headline)
            return QStringLiteral("the last notice's headline is not \"%1\":\n").arg(headline) +
                   describe(notices);

        if (!journal())
            return {};
        QStringList reasons, fields;
        waitFor(
            [&] {
                reasons.clear();
                fields.clear();
                const QList<QJsonObject> entries = m_journal.entries();
                qsizetype run = entries.size();
                while (run > 0 && !entries[run - 1]
                                       .value(QLatin1String("MESSAGE"))
                                       .toString()
                                       .startsWith(QStringLiteral("Überwachung gestartet")))
                    --run;
                for (const QJsonObject &e : entries.mid(run))
                    if (e.contains(QLatin1String("DRAHTWACHT_CAUSE"))) {
                        reasons << e.value(QLatin1String("DRAHTWACHT_REASON")).toString();
                        fields << e.value(QLatin1String("DRAHTWACHT_CAUSE")).toString();
                    }
                return reasons.size() >= recorded.size();
            },
            10000);
        if (reasons != recorded || fields.mid(fields.size() - keywords.size()) != keywords)
            return QStringLiteral("the journal's causes differ from the log's:\n%1\nkeywords: %2")
                .arg(reasons.join(u'\n'), fields.join(u' '));
        return {};
    }

private:
    static QString describe(const QList<Notify> &notices)
    {
        QStringList all;
        for (const Notify &n : notices)
            all << QStringLiteral("[replaces %1, id %2] %3 | %4")
                       .arg(n.replaces)
                       .arg(n.id)
                       .arg(n.summary, n.body);
        return all.join(u'\n');
    }

    NoticeBus m_notices;
    OwnJournal m_journal;
    QString m_noJournal;
};

// A row that checked the log line and the notice, but could not check the field.
#define CAUSE_FIELD_UNCHECKED(witnesses)                                                           \
    do {                                                                                           \
        if (!(witnesses).journal())                                                                \
            QSKIP(qPrintable(                                                                      \
                QStringLiteral("log line and notice checked, the system log's field not: ") +      \
                (witnesses).journalMissing()));                                                    \
    } while (false)

} // namespace desktop
