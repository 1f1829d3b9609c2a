// The record read back as it was written: a run's events go through the real
// outage log (its writer process, a real file) and the real system log (a
// journald of the test's own, see OwnJournal.h), and the report's readers
// must give back each event as the writers meant it. Both sides take the
// record's format from RecordFormat alone; a form that one side changes
// without the other shows here.
#include "FixedClock.h"
#include "JournalReader.h"
#include "OutageLog.h"
#include "OutageLogReader.h"
#include "OwnJournal.h"
#include "SystemLog.h"

#include <optional>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace desktop;

namespace {

// One step of a run. cause: the cause of a failed test or of a new one;
// share: the share now watched.
struct Step
{
    enum class What { Start, Fail, Cause, Pass, Share, End, Restart };
    What what;
    Cause cause = {};
    QString share = {};
};

Cause causeOf(Cause::Kind kind, const QString &path, QByteArray share = {})
{
    return Cause(kind, path, Failure{ENOENT, std::move(share)});
}

// What a reader should give back of one step, in the forms it reads: the
// outage log names the test file on its start and outage lines only, and
// gives a cause's whole text; the journal names the file with every entry
// and gives a cause's keyword.
struct Expected
{
    DeskEvent::Kind kind;
    QString path;
    QString cause;
    QByteArray share;
};

QList<Expected> expected(const QList<Step> &steps, const QString &path, bool journal)
{
    QList<Expected> events;
    bool monitoring = false;
    // Better words for the cause so far are no event: only another is.
    std::optional<Cause::Kind> so;
    for (const Step &step : steps) {
        monitoring = step.what != Step::What::End;
        const QString named = journal ? path : QString();
        const QString cause = journal ? step.cause.keyword() : step.cause.text();
        switch (step.what) {
        case Step::What::Start:
            events.append({DeskEvent::Kind::Started, path, {}, {}});
            break;
        case Step::What::Fail:
            events.append({DeskEvent::Kind::Outage, path, cause, {}});
            so = step.cause.kind();
            break;
        case Step::What::Cause:
            if (so != step.cause.kind())
                events.append({DeskEvent::Kind::CauseChanged, named, cause, {}});
            so = step.cause.kind();
            break;
        case Step::What::Pass:
            events.append({DeskEvent::Kind::Returned, named, {}, {}});
            break;
        case Step::What::Share:
            events.append({DeskEvent::Kind::ShareWatched, named, {}, step.share.toLocal8Bit()});
            break;
        case Step::What::End:
            events.append({DeskEvent::Kind::Ended, named, {}, {}});
            break;
        case Step::What::Restart:
            events.append({DeskEvent::Kind::Ended, named, {}, {}});
            events.append({DeskEvent::Kind::Started, path, {}, {}});
            break;
        }
    }
    // Each row's run ends when the row does.
    if (monitoring)
        events.append({DeskEvent::Kind::Ended, journal ? path : QString(), {}, {}});
    return events;
}

void run(OutageLog &log, const QList<Step> &steps, const QString &path)
{
    for (const Step &step : steps) {
        switch (step.what) {
        case Step::What::Start:
        case Step::What::Restart:
            log.monitoringStarted(false, path, 2000);
            break;
        case Step::What::Fail:
            log.testFailed(false, path, step.cause);
            break;
        case Step::What::Cause:
            log.causeNow(step.cause);
            break;
        case Step::What::Pass:
            log.testPassed();
            break;
        case Step::What::Share:
            log.shareWatched(path, step.share.toLocal8Bit());
            break;
        case Step::What::End:
            log.monitoringEnded();
            break;
        }
    }
}

QString describe(const DeskEvent &event)
{
    return QStringLiteral("kind %1, path \"%2\", cause \"%3\", share \"%4\"")
        .arg(static_cast<int>(event.kind))
        .arg(event.path, event.cause, QString::fromLocal8Bit(event.share));
}

QString describe(const Expected &event)
{
    return describe(DeskEvent{event.kind, 0, 0, {}, event.path, event.share, event.cause});
}

// Empty when got holds the expected events, in order; otherwise the first difference.
QString difference(const QList<DeskEvent> &got, const QList<Expected> &want)
{
    for (qsizetype i = 0; i < std::max(got.size(), want.size()); ++i) {
        const QString have = i < got.size() ? describe(got[i]) : QStringLiteral("nothing");
        const QString meant = i < want.size() ? describe(want[i]) : QStringLiteral("nothing");
        if (have != meant)
            return QStringLiteral("event %1: read %2, written %3").arg(i).arg(have, meant);
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestRecord : public QObject
{
    Q_OBJECT

    OwnJournal m_journal;
    QString m_noJournal;
    // The journal's entries of the rows before.
    qsizetype m_journalSeen = 0;

    QList<DeskEvent> journalEvents(QString *error) const
    {
        QList<DeskEvent> events;
        const JournalReader::Result result = JournalReader::read(
            QStringLiteral("/run/log/journal"), [&events](const DeskEvent &event) { events << event; });
        *error = result.error + result.damaged.join(u'\n');
        return events;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything is mounted: the journal's namespace copies what is.
        m_noJournal = m_journal.start();
    }

    void outageLog_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("file");

        const QString path = QStringLiteral("/mnt/daten/prüf.txt");
        const Step start{Step::What::Start};
        const Step fail{Step::What::Fail, causeOf(Cause::Kind::NotFound, path)};
        QTest::newRow("started") << QList<Step>{start} << path;
        QTest::newRow("started without a file") << QList<Step>{start} << QString();
        // Every character the log escapes, the escape itself, and a place
        // marker of Qt's, which must not take the interval's place.
        QTest::newRow("started, a name to escape")
            << QList<Step>{start} << QStringLiteral("/mnt/a\\nb\nc\td\u2028e\u0007f %1 %2.txt");
        QTest::newRow("outage") << QList<Step>{start, fail} << path;
        QTest::newRow("outage, a cause that names the share")
            << QList<Step>{start,
                           {Step::What::Fail, causeOf(Cause::Kind::Unmounted, path, "cifs //fs1/da ten: x")}}
            << path;
        QTest::newRow("outage, a name with the separator")
            << QList<Step>{start, fail} << QStringLiteral("/mnt/a: b/prüf.txt");
        QTest::newRow("cause changed")
            << QList<Step>{start, fail, {Step::What::Cause, causeOf(Cause::Kind::ServerSilent, path, "cifs //fs1/daten")}}
            << path;
        // What the server check adds to a silent server is the same cause:
        // recorded is only the change to an unreachable one.
        const Failure silent{ETIMEDOUT, "cifs //fs1/daten"};
        QTest::newRow("cause in better words, then another")
            << QList<Step>{start,
                           {Step::What::Fail, Cause(Cause::Kind::ServerSilent, path, silent)},
                           {Step::What::Cause, Cause(Cause::Kind::ServerSilent, path, silent, Reach::Accepts)},
                           {Step::What::Cause, Cause(Cause::Kind::Unreachable, path, silent, Reach::Unreachable)}}
            << path;
        QTest::newRow("returned") << QList<Step>{start, fail, {Step::What::Pass}} << path;
        QTest::newRow("ended") << QList<Step>{start, {Step::What::End}} << path;
        QTest::newRow("ended amid an outage") << QList<Step>{start, fail, {Step::What::End}} << path;
        QTest::newRow("ended for a restart") << QList<Step>{start, fail, {Step::What::Restart}} << path;
        QTest::newRow("share watched")
            << QList<Step>{start, {Step::What::Share, {}, QStringLiteral("cifs //fs1/neu\\040e\nx")}} << path;
    }

    // Through the log writer into a real file, read back line by line.
    void outageLog()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, file);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString logFile = dir.filePath(QStringLiteral("protokoll.log"));
        const FixedClock clock;
        {
            OutageLog log(logFile, clock, QStringLiteral(DRAHTWACHT_PROGRAM));
            run(log, steps, file);
            // Here rather than as the log goes: the end line is then in the file.
            log.monitoringEnded();
            QVERIFY(log.flush(std::chrono::seconds(20)));
        }
        QList<DeskEvent> fromLog;
        const OutageLogReader::Result read = OutageLogReader::read(
            logFile, QStringLiteral("pult"), [&fromLog](const DeskEvent &event) { fromLog << event; });
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.unknownLines, 0);
        const QString wrong = difference(fromLog, expected(steps, file, false));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // As the log has it: local time, without a word of summer time.
        std::tm written = clock.now();
        written.tm_isdst = -1;
        const std::time_t at = std::mktime(&written);
        for (const DeskEvent &event : std::as_const(fromLog)) {
            QCOMPARE(event.at, at);
            QCOMPARE(event.desk, QStringLiteral("pult"));
        }
    }

    void journal_data() { outageLog_data(); }

    // Through the system log into a journal file, read back by the report's reader.
    void journal()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, file);
        if (!m_journal.ready())
            QSKIP(qPrintable(m_noJournal));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const FixedClock clock;
        SystemLog system(SystemLog::Route::Journal);
        {
            OutageLog log(dir.filePath(QStringLiteral("protokoll.log")), clock, QStringLiteral(DRAHTWACHT_PROGRAM));
            log.setSystemLog(&system);
            run(log, steps, file);
            // Here rather than as the log goes: the end line is then in the file.
            log.monitoringEnded();
            QVERIFY(log.flush(std::chrono::seconds(20)));
        }
        QVERIFY(system.finish(std::chrono::seconds(20)));
        const QList<Expected> want = expected(steps, file, true);
        QList<DeskEvent> fromJournal;
        QString error;
        // journald takes its lines in a while.
        QTRY_VERIFY_WITH_TIMEOUT((fromJournal = journalEvents(&error)).size() >= m_journalSeen + want.size(),
                                 30000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        fromJournal = fromJournal.mid(m_journalSeen);
        m_journalSeen += fromJournal.size();
        const QString wrong = difference(fromJournal, want);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        for (const DeskEvent &event : std::as_const(fromJournal))
            QCOMPARE(event.desk, QSysInfo::machineHostName());
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
