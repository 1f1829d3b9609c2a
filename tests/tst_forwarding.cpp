// Every desk's outages in one place, as an office collects them: two desks
// with host names of their own run the real program through an outage and a
// return, and their system log forwards to a collecting server on
// 127.0.0.1, each path set up with the files and commands of
// docs/administration.md.
#include "Forwarding.h"
#include "SystemLog.h"

#include <QRegularExpression>

#include <unistd.h>

using namespace desktop;

namespace {

const QStringList options{QStringLiteral("--start"), QStringLiteral("--lesetest"), QStringLiteral("--intervall"),
                          QStringLiteral("50")};

// An outage, its return once the file is there, and the end, on every desk
// at once. Empty when all of it is in each desk's outage log.
QString outageAndReturn(std::vector<DeskProgram *> programs)
{
    for (DeskProgram *program : programs)
        if (!waitFor([&] { return program->probe().failures() >= 3; }, 20000))
            return QStringLiteral("%1 failures in 20 s").arg(program->probe().failures());
    for (DeskProgram *program : programs)
        if (!program->makeTestFile())
            return QStringLiteral("could not make the test file ") + program->testFile();
    for (DeskProgram *program : programs)
        if (!waitFor([&] { return program->outageLog().contains(QStringLiteral("Verbindung wieder da")); }, 20000))
            return QStringLiteral("no return in the outage log: ") + program->outageLog();
    for (DeskProgram *program : programs)
        if (!program->end())
            return QStringLiteral("the program did not end on Ende");
    return {};
}

// The lines of the outage log without their time stamps.
QStringList texts(const QString &log)
{
    QStringList result;
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts))
        result << line.mid(20);
    return result;
}

} // namespace

class ForwardingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;

    QString scratch(const QString &name) const
    {
        const QString path = m_scratch.filePath(name);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Namespaces of the test's own, and the daemons of a real office.
        if (::geteuid() != 0)
            QSKIP("desks of the test's own (mount and UTS namespaces) need root");
    }

    // The journal: journald on each desk, systemd-journal-upload to one
    // systemd-journal-remote. Every field arrives as the desk sent it, also
    // a path with a line break, and one query lists both desks' outages.
    void journalFromTwoDesks()
    {
        JournalCollector collector;
        if (const QString why = collector.start(scratch(QStringLiteral("journal-collector"))); !why.isEmpty()) {
            if (collector.refused() || why.contains(QLatin1String("not installed")))
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        JournalDesk desks[2];
        DeskProgram a(QStringLiteral("Prüfdatei.txt")), b(QStringLiteral("Prüf\nDatei.txt"));
        DeskProgram *programs[2] = {&a, &b};
        const QString names[2] = {QStringLiteral("platz-a"), QStringLiteral("platz-b")};
        for (int i = 0; i < 2; ++i) {
            if (const QString why = desks[i].start(names[i], scratch(names[i]), collector.port()); !why.isEmpty()) {
                if (desks[i].refused() || why.contains(QLatin1String("not installed")))
                    QSKIP(qPrintable(why));
                QFAIL(qPrintable(why));
            }
            if (const QString why = programs[i]->start(desks[i].space(), options); !why.isEmpty())
                QFAIL(qPrintable(why));
        }
        if (const QString why = outageAndReturn({&a, &b}); !why.isEmpty())
            QFAIL(qPrintable(why));

        const QString ours = QStringLiteral("SYSLOG_IDENTIFIER=drahtwacht");
        const QString outageId = QLatin1String(JournalFormat::messageId(SystemLogEvent::Kind::Outage));
        const QString returnId = QLatin1String(JournalFormat::messageId(SystemLogEvent::Kind::Returned));
        for (int i = 0; i < 2; ++i) {
            QList<QJsonObject> sent;
            QVERIFY2(waitFor([&] { return (sent = desks[i].entries({ours})).size() >= 4; }, 10000),
                     qPrintable(QStringLiteral("%1 has %2 entries").arg(names[i]).arg(sent.size())));
            QList<QJsonObject> arrived;
            QVERIFY2(waitFor(
                         [&] {
                             return (arrived = collector.entries({ours, QStringLiteral("_HOSTNAME=") + names[i]}))
                                        .size() >= sent.size();
                         },
                         20000),
                     qPrintable(QStringLiteral("%1 of %2 entries of %3 arrived").arg(arrived.size()).arg(sent.size()).arg(names[i])));
            QCOMPARE(arrived.size(), sent.size());
            // Byte for byte what the desk's journal holds.
            for (qsizetype e = 0; e < sent.size(); ++e) {
                QStringList fields{QStringLiteral("MESSAGE"), QStringLiteral("MESSAGE_ID"), QStringLiteral("PRIORITY"),
                                   QStringLiteral("SYSLOG_FACILITY"), QStringLiteral("_HOSTNAME"), QStringLiteral("_PID"),
                                   QStringLiteral("__REALTIME_TIMESTAMP")};
                for (const QString &name : sent[e].keys())
                    if (name.startsWith(QLatin1String("DRAHTWACHT_")))
                        fields << name;
                for (const QString &name : fields)
                    QVERIFY2(journalField(arrived[e], name) == journalField(sent[e], name),
                             qPrintable(QStringLiteral("%1 entry %2 %3: sent %4, arrived %5")
                                            .arg(names[i])
                                            .arg(e)
                                            .arg(name, QString::fromUtf8(journalField(sent[e], name)),
                                                 QString::fromUtf8(journalField(arrived[e], name)))));
                QCOMPARE(arrived[e].keys().filter(QStringLiteral("DRAHTWACHT_")), sent[e].keys().filter(QStringLiteral("DRAHTWACHT_")));
            }
            // The return says how long and how many.
            const QList<QJsonObject> returns =
                collector.entries({QStringLiteral("MESSAGE_ID=") + returnId, QStringLiteral("_HOSTNAME=") + names[i]});
            QCOMPARE(returns.size(), 1);
            QVERIFY2(journalField(returns[0], QStringLiteral("DRAHTWACHT_FAILURES")).toInt() >= 3,
                     journalField(returns[0], QStringLiteral("DRAHTWACHT_FAILURES")).constData());
            QVERIFY(QRegularExpression(QStringLiteral("^\\d+$"))
                        .match(QString::fromUtf8(journalField(returns[0], QStringLiteral("DRAHTWACHT_DURATION_S"))))
                        .hasMatch());
        }

        // The administrator's one query: every outage, with the desk, the path and why.
        const QList<QJsonObject> outages = collector.entries({QStringLiteral("MESSAGE_ID=") + outageId});
        QCOMPARE(outages.size(), 2);
        QHash<QString, QByteArray> pathOf;
        for (const QJsonObject &outage : outages) {
            QVERIFY2(journalField(outage, QStringLiteral("DRAHTWACHT_REASON")).startsWith("Datei nicht gefunden: der Ordner "),
                     journalField(outage, QStringLiteral("DRAHTWACHT_REASON")).constData());
            // The cause's keyword arrives too, for counting causes across desks.
            QCOMPARE(journalField(outage, QStringLiteral("DRAHTWACHT_CAUSE")), QByteArray("not-found"));
            pathOf.insert(QString::fromUtf8(journalField(outage, QStringLiteral("_HOSTNAME"))),
                          journalField(outage, QStringLiteral("DRAHTWACHT_PATH")));
        }
        QCOMPARE(pathOf.value(names[0]), a.testFile().toUtf8());
        QCOMPARE(pathOf.value(names[1]), b.testFile().toUtf8());
        QVERIFY(pathOf.value(names[1]).contains('\n'));
    }

    // rsyslog: each desk's daemon forwards with the documented one line over
    // TCP; the collector writes a file per host, with each line's priority.
    void rsyslogFromTwoDesks()
    {
        if (const QString why = missingTool({"rsyslogd"}); !why.isEmpty())
            QFAIL(qPrintable(why));
        SyslogCollector collector;
        if (const QString why = collector.start(scratch(QStringLiteral("syslog-collector"))); !why.isEmpty()) {
            if (collector.refused())
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        SyslogDesk desks[2];
        DeskProgram a(QStringLiteral("Prüfdatei.txt")), b(QStringLiteral("Prüf\nDatei.txt"));
        DeskProgram *programs[2] = {&a, &b};
        const QString names[2] = {QStringLiteral("platz-c"), QStringLiteral("platz-d")};
        for (int i = 0; i < 2; ++i) {
            if (const QString why = desks[i].start(names[i], scratch(names[i]), collector.port()); !why.isEmpty()) {
                if (desks[i].refused())
                    QSKIP(qPrintable(why));
                QFAIL(qPrintable(why));
            }
            if (const QString why = programs[i]->start(desks[i].space(), options); !why.isEmpty())
                QFAIL(qPrintable(why));
        }
        if (const QString why = outageAndReturn({&a, &b}); !why.isEmpty())
            QFAIL(qPrintable(why));

        const QStringList severities{QStringLiteral("info"), QStringLiteral("warning"), QStringLiteral("notice"),
                                     QStringLiteral("info")};
        for (int i = 0; i < 2; ++i) {
            const QStringList logged = texts(programs[i]->outageLog());
            QCOMPARE(logged.size(), 4);
            QStringList arrived;
            QVERIFY2(waitFor([&] { return (arrived = collector.lines(names[i])).size() >= 4; }, 20000),
                     qPrintable(QStringLiteral("%1 sent 4 lines, %2 arrived: %3")
                                    .arg(names[i])
                                    .arg(arrived.size())
                                    .arg(arrived.join(u'\n'))));
            QCOMPARE(arrived.size(), 4);
            // "time host severity: text", each as the desk's own log has it.
            for (int l = 0; l < 4; ++l) {
                const QString expected = QStringLiteral(" %1 %2: %3").arg(names[i], severities[l], logged[l]);
                QVERIFY2(arrived[l].endsWith(expected), qPrintable(arrived[l] + QStringLiteral("\nexpected: ") + expected));
            }
        }
    }
};

QTEST_MAIN(ForwardingTest)
#include "tst_forwarding.moc"
