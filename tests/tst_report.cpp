// drahtwacht --bericht: the report across desks, read from what real desks
// recorded. Three desks with host names of their own watch one sshfs share
// and forward through journal-upload to a collecting journal-remote; a desk's
// own outage log comes from the real program, also killed as a power loss
// kills it; journal files are made by systemd-journal-remote and cut short.
#include "Cause.h"
#include "Clock.h"
#include "Forwarding.h"
#include "OutageLog.h"
#include "ShareServer.h"
#include "SystemLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace desktop;

namespace {

struct Said
{
    int code = -1;
    QByteArray out;
    QString err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QString describe() const
    {
        return QStringLiteral("exit %1; said: %2; printed: %3")
            .arg(code)
            .arg(err, QString::fromUtf8(out.left(3000)));
    }
};

// The report as an administrator runs it, in a German office's time zone.
// output: a file for standard output in place of a pipe.
Said report(const QStringList &arguments, const QStringList &launcher = {},
            const QString &output = {})
{
    QProcess program;
    if (!output.isEmpty())
        program.setStandardOutputFile(output);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    const QStringList all =
        launcher + QStringList{QStringLiteral(DRAHTWACHT_PROGRAM), QStringLiteral("--bericht")} +
        arguments;
    program.start(all.first(), all.mid(1));
    Said said;
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        said.err = QStringLiteral("(the report did not end within 120 s)");
        return said;
    }
    said.code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    said.out = program.readAllStandardOutput();
    said.err = QString::fromUtf8(program.readAllStandardError());
    return said;
}

// 15.12.2026 10:00:00 local time plus seconds.
class StepClock final : public Clock
{
public:
    std::tm now() const override
    {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 15;
        t.tm_hour = 10;
        t.tm_sec = static_cast<int>(seconds);
        t.tm_isdst = -1;
        std::mktime(&t);
        return t;
    }
    qint64 seconds = 0;
};

QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

QStringList causes(const QJsonObject &group)
{
    QStringList list;
    for (const QJsonValue &item : group.value(QStringLiteral("ursachen")).toArray())
        list << item.toObject().value(QStringLiteral("ursache")).toString();
    return list;
}

// Sums of a column over the days of one desk (all desks when desk is empty).
qint64 sum(const QJsonObject &report, const QString &column, const QString &desk = {})
{
    qint64 total = 0;
    for (const QJsonValue &day : report.value(QStringLiteral("tage")).toArray())
        if (desk.isEmpty() ||
            day.toObject().value(QStringLiteral("arbeitsplatz")).toString() == desk)
            total += day.toObject().value(column).toInteger();
    return total;
}

int count(const QString &text, const QString &part)
{
    return static_cast<int>(text.count(part));
}

QString readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool write(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// One entry of the program in the journal's export format, as a desk sends it.
// desk: its host name, or "name@n" for the n-th machine of that host name.
QByteArray exported(qint64 seconds, const QByteArray &desk, SystemLogEvent::Kind kind,
                    const QByteArray &cause = {},
                    const QByteArray &share = QByteArrayLiteral("cifs //fs1/daten"))
{
    // A desk's monotonic clock keeps pace with its real one, whichever of
    // the entries of one expression is made first.
    static qint64 monotonic = 0;
    QByteArray entry =
        "__REALTIME_TIMESTAMP=" + QByteArray::number(seconds * 1000000) +
        "\n__MONOTONIC_TIMESTAMP=" + QByteArray::number(seconds * 1000000 + ++monotonic % 1000) +
        "\n_BOOT_ID=" + QByteArray(desk + QByteArray(32, '0')).toHex().left(32) +
        "\n_MACHINE_ID=" + QByteArray(desk + QByteArray(16, 'm')).toHex().left(32) +
        "\n_HOSTNAME=" + desk.split('@').first() +
        "\nSYSLOG_IDENTIFIER=drahtwacht\nMESSAGE=Zeile\nMESSAGE_ID=" + JournalFormat::messageId(kind) +
        "\nDRAHTWACHT_MODE=Schreibtest\nDRAHTWACHT_PATH=/mnt/daten/pruef.txt\n";
    if (!share.isEmpty())
        entry += "DRAHTWACHT_SHARE=" + share + "\n";
    if (!cause.isEmpty())
        entry += "DRAHTWACHT_CAUSE=" + cause + "\n";
    return entry + "\n";
}

QString journalRemote()
{
    for (const char *candidate :
         {"/usr/lib/systemd/systemd-journal-remote", "/lib/systemd/systemd-journal-remote"})
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return QString::fromLatin1(candidate);
    return {};
}

// Writes the export text into a journal file, as a collector would; appends
// to one that is there.
QString toJournal(const QString &file, const QByteArray &entries)
{
    const QString source = file + QStringLiteral(".export");
    if (!write(source, entries))
        return QStringLiteral("cannot write ") + source;
    QProcess remote;
    remote.setProcessChannelMode(QProcess::MergedChannels);
    remote.start(journalRemote(), {QStringLiteral("--output=") + file, source});
    if (!remote.waitForFinished(30000) || remote.exitCode() != 0)
        return QStringLiteral("systemd-journal-remote failed: ") +
               QString::fromLocal8Bit(remote.readAll());
    QFile::remove(source);
    return {};
}

// Where the last object of a journal file ends: the file as it was written
// so far, had the disk filled there.
qint64 endOfObjects(const QString &file)
{
    QFile journal(file);
    if (!journal.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = journal.read(144);
    const auto little = [](const QByteArray &bytes, int at) {
        quint64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const quint64 tail = little(header, 136);
    journal.seek(static_cast<qint64>(tail));
    const QByteArray object = journal.read(16);
    return object.size() == 16 ? static_cast<qint64>((tail + little(object, 8) + 7) / 8 * 8) : -1;
}

} // namespace

class ReportTest : public QObject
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
    // The question no single desk can answer: the server failed for all
    // three desks that watch its share at once, while a fourth desk lost a
    // share of its own on another server; then one of the three alone lost
    // the share and ended its monitoring during that outage. The report
    // groups the first as all of them (look at the server), the fourth desk's
    // on its own (nothing to compare with), and the last as one of three
    // (look at that desk).
    void desksOfOneShareAndOneOfItsOwn()
    {
        if (::geteuid() != 0)
            QSKIP("desks of the test's own (mount and UTS namespaces) and a FUSE mount need root");
        ShareServer server;
        if (const QString why = server.start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (const QString why = server.mount(); !why.isEmpty()) {
            if (const QString refused = ShareServer::fuseRefused(why); !refused.isEmpty())
                QSKIP(qPrintable(refused));
            QFAIL(qPrintable(why));
        }
        ShareServer own;
        if (const QString why = own.start(); !why.isEmpty())
            QFAIL(qPrintable(why));
        if (const QString why = own.mount(); !why.isEmpty())
            QFAIL(qPrintable(why));
        JournalCollector collector;
        if (const QString why = collector.start(scratch(QStringLiteral("collector")));
            !why.isEmpty()) {
            if (collector.refused() || why.contains(QLatin1String("not installed")))
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        const QString names[4] = {QStringLiteral("platz-a"), QStringLiteral("platz-b"),
                                  QStringLiteral("platz-c"), QStringLiteral("platz-d")};
        JournalDesk desks[4];
        std::vector<std::unique_ptr<DeskProgram>> programs;
        for (int i = 0; i < 4; ++i) {
            const QString file = QStringLiteral("prüf-%1.txt").arg(names[i]);
            const ShareServer &its = i < 3 ? server : own;
            QVERIFY(write(its.served() + u'/' + file, "x\n"));
            programs.push_back(std::make_unique<DeskProgram>(file, its.mountPoint()));
            if (const QString why = desks[i].start(names[i], scratch(names[i]), collector.port());
                !why.isEmpty()) {
                if (desks[i].refused() || why.contains(QLatin1String("not installed")))
                    QSKIP(qPrintable(why));
                QFAIL(qPrintable(why));
            }
            if (const QString why = programs[i]->start(
                    desks[i].space(), {QStringLiteral("--start"), QStringLiteral("--intervall"),
                                       QStringLiteral("300")});
                !why.isEmpty())
                QFAIL(qPrintable(why));
        }
        const auto outages = [&](int i) {
            return count(programs[static_cast<std::size_t>(i)]->outageLog(),
                         QStringLiteral("Verbindung unterbrochen"));
        };
        const auto returns = [&](int i) {
            return count(programs[static_cast<std::size_t>(i)]->outageLog(),
                         QStringLiteral("Verbindung wieder da"));
        };
        // Each desk learns the share from tests that pass.
        QTest::qWait(2000);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(outages(i) == 0,
                     qPrintable(programs[static_cast<std::size_t>(i)]->outageLog()));

        QVERIFY(server.silence());
        QVERIFY(own.silence());
        for (int i = 0; i < 4; ++i)
            QVERIFY2(waitFor([&] { return outages(i) == 1; }, 30000),
                     qPrintable(names[i] + QStringLiteral(": ") +
                                programs[static_cast<std::size_t>(i)]->outageLog()));
        // Long enough that the desks' outages overlap by more than a test's time.
        QTest::qWait(2000);
        server.resume();
        own.resume();
        for (int i = 0; i < 4; ++i)
            QVERIFY2(waitFor([&] { return returns(i) == 1; }, 60000),
                     qPrintable(names[i] + QStringLiteral(": ") +
                                programs[static_cast<std::size_t>(i)]->outageLog()));

        // At once, the third desk alone loses the share, and its person ends
        // monitoring: its outage follows the others' returns within a second,
        // and the collector may well get the lines in another order.
        desks[2].space().run({QStringLiteral("umount"), QStringLiteral("-l"), server.mountPoint()});
        QVERIFY2(waitFor([&] { return outages(2) == 2; }, 30000),
                 qPrintable(programs[2]->outageLog()));
        QTest::qWait(1000);
        for (int i = 3; i >= 0; --i)
            QVERIFY(programs[static_cast<std::size_t>(i)]->end());
        QVERIFY2(outages(0) == 1 && outages(1) == 1 && outages(3) == 1,
                 qPrintable(programs[0]->outageLog() + programs[1]->outageLog() +
                            programs[3]->outageLog()));

        const QString ended = QStringLiteral("MESSAGE_ID=") +
                              QLatin1String(JournalFormat::messageId(SystemLogEvent::Kind::Ended));
        QVERIFY2(waitFor([&] { return collector.entries({ended}).size() == 4; }, 30000),
                 "not every end arrived");

        const QString folder = QStringLiteral("/var/log/journal/remote");
        const Said said = report({QStringLiteral("--journal"), folder, QStringLiteral("--format"),
                                  QStringLiteral("json")},
                                 collector.space().enter());
        QVERIFY2(said.code == 0 && said.err.isEmpty(), qPrintable(said.describe()));
        // What the collector holds, to read beside a report that is wrong.
        QString record;
        for (const QJsonObject &entry :
             collector.entries({QStringLiteral("SYSLOG_IDENTIFIER=drahtwacht")}))
            record += QStringLiteral("\n%1 %2 %3 %4")
                          .arg(QString::fromUtf8(
                                   journalField(entry, QStringLiteral("__REALTIME_TIMESTAMP"))),
                               QString::fromUtf8(journalField(entry, QStringLiteral("_HOSTNAME"))),
                               QString::fromUtf8(journalField(entry, QStringLiteral("MESSAGE"))),
                               QString::fromUtf8(
                                   journalField(entry, QStringLiteral("DRAHTWACHT_SHARE"))));
        const QString described =
            said.describe() + QStringLiteral("\nthe collector's record:") + record;
        const QJsonObject json = said.json();
        const QJsonArray groups = json.value(QStringLiteral("ausfaelle")).toArray();
        if (groups.size() != 3)
            qWarning().noquote() << described;
        QVERIFY2(groups.size() == 3, qPrintable(described));
        QJsonObject all, one, alone;
        for (const QJsonValue &group : groups) {
            const QStringList down = strings(group.toObject().value(QStringLiteral("betroffen")));
            (down.size() == 3                ? all
             : down == QStringList{names[3]} ? alone
                                             : one) = group.toObject();
        }
        QVERIFY2(!all.isEmpty() && !one.isEmpty() && !alone.isEmpty(), qPrintable(described));

        // The fourth desk failed at the same time, but on another share.
        QCOMPARE(strings(all.value(QStringLiteral("betroffen"))),
                 QStringList(std::begin(names), std::begin(names) + 3));
        QCOMPARE(all.value(QStringLiteral("ueberwachend")).toInt(), 3);
        QCOMPARE(all.value(QStringLiteral("urteil")).toString(), QStringLiteral("alle"));
        QCOMPARE(all.value(QStringLiteral("server")).toString(), server.address());
        QCOMPARE(all.value(QStringLiteral("freigabe")).toString(), server.served());
        QVERIFY2(causes(all).contains(QStringLiteral("server-silent")),
                 qPrintable(causes(all).join(u' ')));
        QVERIFY(all.value(QStringLiteral("ende_bekannt")).toBool());

        QCOMPARE(alone.value(QStringLiteral("ueberwachend")).toInt(), 1);
        QCOMPARE(alone.value(QStringLiteral("urteil")).toString(), QStringLiteral("allein"));
        QCOMPARE(alone.value(QStringLiteral("freigabe")).toString(), own.served());

        QCOMPARE(strings(one.value(QStringLiteral("betroffen"))), QStringList{names[2]});
        QCOMPARE(one.value(QStringLiteral("ueberwachend")).toInt(), 3);
        QCOMPARE(one.value(QStringLiteral("urteil")).toString(), QStringLiteral("einige"));
        QCOMPARE(strings(one.value(QStringLiteral("beendet_waehrend_ausfall"))),
                 QStringList{names[2]});
        QVERIFY2(causes(one) == QStringList{QStringLiteral("unmounted")},
                 qPrintable(causes(one).join(u' ')));
        QVERIFY(one.value(QStringLiteral("beginn")).toString() >=
                all.value(QStringLiteral("ende")).toString());

        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), names[0]), 1);
        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), names[2]), 2);
        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), names[3]), 1);
        QCOMPARE(sum(json, QStringLiteral("beendet_waehrend_ausfall"), names[2]), 1);
        QCOMPARE(sum(json, QStringLiteral("ohne_abschluss")), 0);
        for (const QJsonValue &day : json.value(QStringLiteral("tage")).toArray()) {
            QVERIFY(day.toObject().value(QStringLiteral("offen_seit")).isNull());
            QVERIFY(day.toObject().value(QStringLiteral("ueberwacht_s")).toInteger() >=
                    day.toObject().value(QStringLiteral("ausfallzeit_s")).toInteger());
        }

        // The same in words, for the person.
        const Said text = report({QStringLiteral("--journal"), folder}, collector.space().enter());
        QVERIFY2(text.code == 0, qPrintable(text.describe()));
        const QString words = QString::fromUtf8(text.out);
        for (const QString &expected :
             {QStringLiteral("Ausfall bei allen 3 Arbeitsplätzen, die die Freigabe überwachen: den "
                             "Server %1 prüfen")
                  .arg(server.address()),
              QStringLiteral("Ausfall nur bei 1 von 3 Arbeitsplätzen: Netzwerk und Anmeldung "
                             "dieses Arbeitsplatzes prüfen"),
              QStringLiteral("Überwachung während des Ausfalls beendet: platz-c"),
              QStringLiteral("Nur ein Arbeitsplatz überwacht die Freigabe, kein Vergleich möglich"),
              QStringLiteral("Freigabe getrennt (unmounted)")})
            QVERIFY2(words.contains(expected), qPrintable(expected + QStringLiteral("\n") + words));
    }

    // A log as the desk writes it, through its real writer: a file fault and
    // a silent server read back as outages with their causes, the rests as
    // time not watched; no line is unknown to the report.
    void ownLogWithRestsAndFileFaults()
    {
        const QString path = QStringLiteral("/srv/daten/Prüfdatei.txt");
        Failure answers;
        answers.folderAnswers = true;
        const Cause missing(Cause::Kind::FileMissing, path, answers);
        const Cause silent(Cause::Kind::ServerSilent, path, Failure{});
        const QString file = m_scratch.filePath(QStringLiteral("eigen.log"));
        StepClock clock;
        QStringList complaints;
        {
            OutageLog log(file, clock, QStringLiteral(DRAHTWACHT_PROGRAM),
                          [&](const QString &message) { complaints << message; });
            log.monitoringStarted(true, path, 2000);
            clock.seconds = 60;
            log.testFailed(true, path, missing);
            clock.seconds = 72;
            log.testFailed(true, path, missing);
            log.testPassed();
            clock.seconds = 172;
            log.testFailed(true, path, silent);
            clock.seconds = 192;
            log.rest(RestReason::About);
            clock.seconds = 792;
            log.goOn();
            clock.seconds = 822;
            log.modeChanged(false, path);
            clock.seconds = 852;
            log.rest(RestReason::Sleep);
            clock.seconds = 4452;
            log.woke(std::chrono::seconds(3600));
            log.goOn();
            clock.seconds = 4512;
            log.monitoringEnded();
            QVERIFY(log.flush(std::chrono::seconds(10)));
        }
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join(u'\n')));
        const QString written = readAll(file);
        QVERIFY2(written.contains(QStringLiteral(" Testdatei fehlt: Lesetest ")), qPrintable(written));
        const Said said = report({QStringLiteral("--protokoll"), file, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 0 && said.err.isEmpty(), qPrintable(said.describe() + u'\n' + written));
        const QJsonArray groups = said.json().value(QStringLiteral("ausfaelle")).toArray();
        QCOMPARE(groups.size(), 2);
        QCOMPARE(causes(groups[0].toObject()), QStringList{missing.text()});
        QCOMPARE(causes(groups[1].toObject()), QStringList{silent.text()});
        // The second closed by the rest: no run ended, and the report says so.
        QCOMPARE(strings(groups[1].toObject().value(QStringLiteral("ruhte_waehrend_ausfall"))).size(), 1);
        QVERIFY(strings(groups[1].toObject().value(QStringLiteral("beendet_waehrend_ausfall"))).isEmpty());
        QCOMPARE(sum(said.json(), QStringLiteral("beendet_waehrend_ausfall")), 0);
        QVERIFY(strings(groups[0].toObject().value(QStringLiteral("ruhte_waehrend_ausfall"))).isEmpty());
        QCOMPARE(sum(said.json(), QStringLiteral("ausfaelle")), 2);
        QCOMPARE(sum(said.json(), QStringLiteral("ausfallzeit_s")), 12 + 20);
        // 0-192, 792-852 and 4452-4512: watched; the rests are not.
        QCOMPARE(sum(said.json(), QStringLiteral("ueberwacht_s")), 192 + 60 + 60);
        const Said text = report({QStringLiteral("--protokoll"), file});
        QVERIFY2(text.code == 0 && QString::fromUtf8(text.out).contains(
                                       QStringLiteral("Hinweis: Überwachung ruhte während des Ausfalls: ")),
                 qPrintable(text.describe()));
    }

    // A desk's own log, written by the real program through a day of several
    // outages: one ended by the person during an outage, one cut off by a
    // power loss (program and log writer killed at once, so no end line).
    void ownLogWithRunsThatEndDuringAnOutage()
    {
        Probe probe(false);
        probe.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString testFile = probe.folder() + QStringLiteral("/fehlt/Prüfdatei.txt");
        const QString log =
            probe.folder() + QStringLiteral("/home/.local/state/Drahtwacht/protokoll.log");
        const QStringList options{QStringLiteral("--start"), QStringLiteral("--lesetest"),
                                  QStringLiteral("--intervall"), QStringLiteral("100"),
                                  QStringLiteral("--ohne-systemprotokoll")};
        // The folder missing breaks the connection; the file alone missing is the desk's matter.
        const auto outages = [&] {
            const QString text = readAll(log);
            return count(text, QStringLiteral("Verbindung unterbrochen")) +
                   count(text, QStringLiteral("Testdatei fehlt: "));
        };
        const auto returns = [&] {
            const QString text = readAll(log);
            return count(text, QStringLiteral("Verbindung wieder da")) +
                   count(text, QStringLiteral("Testdatei wieder da"));
        };
        const auto makeFile = [&] {
            QDir().mkpath(QFileInfo(testFile).path());
            return write(testFile, "x\n");
        };

        // Run 1: two outages with their returns, a third that the person ends.
        QVERIFY2(probe.start(options).isEmpty(), qPrintable(probe.errors()));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY2(waitFor([&] { return outages() == n; }, 20000), qPrintable(readAll(log)));
            if (n == 3)
                break;
            QVERIFY(makeFile());
            QVERIFY2(waitFor([&] { return returns() == n; }, 20000), qPrintable(readAll(log)));
            QVERIFY(QFile::remove(testFile));
        }
        probe.send(QStringLiteral("ende"));
        QVERIFY(probe.ended(20000));

        // Run 2: an outage, then the power goes.
        QVERIFY2(probe.start(options).isEmpty(), qPrintable(probe.errors()));
        QVERIFY2(waitFor([&] { return outages() == 4; }, 20000), qPrintable(readAll(log)));
        const QList<pid_t> helpers = ShareServer::descendants(static_cast<pid_t>(probe.pid()));
        for (const pid_t pid : helpers)
            ::kill(pid, SIGKILL);
        ::kill(static_cast<pid_t>(probe.pid()), SIGKILL);
        QVERIFY(probe.ended(20000));
        QVERIFY2(count(readAll(log), QStringLiteral("Überwachung beendet")) == 1,
                 qPrintable(readAll(log)));

        // Run 3: all well, ended by the person.
        QVERIFY(makeFile());
        QVERIFY2(probe.start(options).isEmpty(), qPrintable(probe.errors()));
        // Whole seconds up, as the log counts them.
        QTest::qWait(2500);
        probe.send(QStringLiteral("ende"));
        QVERIFY(probe.ended(20000));
        QCOMPARE(outages(), 4);

        const QString desk = QSysInfo::machineHostName();
        const Said said = report({QStringLiteral("--protokoll"), log, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 0 && said.err.isEmpty(), qPrintable(said.describe() + readAll(log)));
        const QJsonObject json = said.json();
        const QJsonArray groups = json.value(QStringLiteral("ausfaelle")).toArray();
        QVERIFY2(groups.size() == 4, qPrintable(said.describe()));
        int endedDuring = 0, cutOff = 0;
        for (const QJsonValue &value : groups) {
            const QJsonObject group = value.toObject();
            QCOMPARE(strings(group.value(QStringLiteral("betroffen"))), QStringList{desk});
            QCOMPARE(causes(group).size(), 1);
            endedDuring += strings(group.value(QStringLiteral("beendet_waehrend_ausfall"))).size();
            if (!strings(group.value(QStringLiteral("ohne_abschluss"))).isEmpty()) {
                ++cutOff;
                QVERIFY(!group.value(QStringLiteral("ende_bekannt")).toBool());
            }
        }
        QCOMPARE(endedDuring, 1);
        QCOMPARE(cutOff, 1);
        QCOMPARE(sum(json, QStringLiteral("ausfaelle")), 4);
        QCOMPARE(sum(json, QStringLiteral("beendet_waehrend_ausfall")), 1);
        QCOMPARE(sum(json, QStringLiteral("ohne_abschluss")), 1);
        const qint64 monitored = sum(json, QStringLiteral("ueberwacht_s"));
        QVERIFY2(monitored > 0 && monitored > sum(json, QStringLiteral("ausfallzeit_s")),
                 qPrintable(said.describe()));
        for (const QJsonValue &day : json.value(QStringLiteral("tage")).toArray()) {
            QVERIFY(day.toObject().value(QStringLiteral("offen_seit")).isNull());
            // A day with an outage is never all up, not even one whose end is not known.
            const QJsonValue up = day.toObject().value(QStringLiteral("verfuegbar_prozent"));
            if (day.toObject().value(QStringLiteral("ausfaelle")).toInt() > 0)
                QVERIFY2(up.isNull() || up.toDouble() < 100.0, qPrintable(said.describe()));
        }
        const Said text = report({QStringLiteral("--protokoll"), log});
        QVERIFY2(text.code == 0, qPrintable(text.describe()));
        QVERIFY2(QString::fromUtf8(text.out).contains(QStringLiteral(
                     "Aufzeichnung bricht während des Ausfalls ohne Abschlusszeile ab")),
                 qPrintable(text.describe()));
    }

    // Days, outages across midnight, and --seit/--bis, on a log of known
    // times: the figures an administrator would count by hand.
    void daysAndBounds_data()
    {
        QTest::addColumn<QStringList>("bounds");
        QTest::addColumn<int>("groups");
        // Per day: "day outages down longest monitored up%".
        QTest::addColumn<QStringList>("days");
        // Empty: the record of two December nights described below.
        QTest::addColumn<QByteArray>("log");
        QTest::newRow("whole record")
            << QStringList{} << 3
            << QStringList{"2026-12-15 1 600 1200 7200 91.66", "2026-12-16 2 660 30 10800 93.88"}
            << QByteArray();
        // The outage under way at midnight counts on the day asked for.
        QTest::newRow("from midnight")
            << QStringList{"--seit", "16.12.2026"} << 3
            << QStringList{"2026-12-16 3 660 600 10800 93.88"} << QByteArray();
        QTest::newRow("one whole day")
            << QStringList{"--seit", "15.12.2026", "--bis", "15.12.2026"} << 1
            << QStringList{"2026-12-15 1 600 600 7200 91.66"} << QByteArray();
        QTest::newRow("an hour in the night")
            << QStringList{"--seit", "16.12.2026 00:30", "--bis", "16.12.2026 01:30"} << 1
            << QStringList{"2026-12-16 1 30 30 3600 99.16"} << QByteArray();
        QTest::newRow("before any record")
            << QStringList{"--bis", "01.12.2026"} << 0 << QStringList{} << QByteArray();
        // The log writes local time without its offset: when summer time
        // ends, 02:00-03:00 comes twice. Down from 02:50 summer time to 02:10
        // winter time, 20 minutes, in a run of four hours (01:00-04:00).
        QTest::newRow("summer time ends during an outage")
            << QStringList{} << 1 << QStringList{"2026-10-25 1 1200 1200 14400 91.66"}
            << QByteArray("2026-10-25 01:00:00 Überwachung gestartet: Schreibtest "
                          "/mnt/daten/prüf.txt, Intervall 2000 ms\n"
                          "2026-10-25 02:50:00 Verbindung unterbrochen: Schreibtest "
                          "/mnt/daten/prüf.txt: Testdatei fehlt\n"
                          "2026-10-25 02:10:00 Verbindung wieder da nach 20 min 00 s, 600 "
                          "Fehlversuche\n"
                          "2026-10-25 04:00:00 Überwachung beendet\n");
        // A rest closes the outage at its start and is not watched, up to
        // the next test or the end.
        QTest::newRow("rests")
            << QStringList{} << 2
            << QStringList{"2026-12-15 1 600 600 7200 91.66", "2026-12-16 1 30 30 5400 99.44"}
            << QByteArray("2026-12-15 22:00:00 Überwachung gestartet: Schreibtest /mnt/daten/prüf.txt, "
                          "Intervall 2000 ms\n"
                          "2026-12-15 23:50:00 Verbindung unterbrochen: Schreibtest /mnt/daten/prüf.txt: "
                          "Server antwortet nicht\n"
                          "2026-12-16 00:00:00 Überwachung ruht: Programminfo offen, Verbindung seit 10 min 00 s "
                          "unterbrochen, 150 Fehlversuche\n"
                          "2026-12-16 00:30:00 Überwachung ruht: Ruhezustand des Rechners\n"
                          "2026-12-16 01:00:00 Rechner aus dem Ruhezustand zurück nach 30 min 00 s\n"
                          "2026-12-16 01:00:00 Überwachung geht weiter nach 1 h 00 min 00 s Pause\n"
                          "2026-12-16 01:10:00 Test gewechselt: Lesetest /mnt/daten/prüf.txt\n"
                          "2026-12-16 01:20:00 Testdatei fehlt: Lesetest /mnt/daten/prüf.txt: der Ordner "
                          "/mnt/daten antwortet, die Datei ist nicht da\n"
                          "2026-12-16 01:20:30 Testdatei wieder da nach 30 s, 15 Fehlversuche\n"
                          "2026-12-16 01:40:00 Überwachung ruht: Intervall 0, es wird nicht geprüft\n"
                          "2026-12-16 02:00:00 Überwachung beendet\n"
                          "2026-12-16 02:30:00 Überwachung gestartet: Schreibtest /mnt/daten/prüf.txt, "
                          "Intervall 2000 ms\n"
                          "2026-12-16 02:40:00 Überwachung ruht: Fenster „Testintervall“ offen\n"
                          "2026-12-16 02:50:00 Überwachung geht weiter nach 10 min 00 s Pause\n"
                          "2026-12-16 03:30:00 Überwachung beendet\n");
    }

    void daysAndBounds()
    {
        QFETCH(QStringList, bounds);
        QFETCH(int, groups);
        QFETCH(QStringList, days);
        QFETCH(QByteArray, log);
        // A run from 22:00 to 02:00 (Berlin time), down 23:50-00:10 and
        // 01:00:00-01:00:30; a second run 02:30-03:30, down for 30 s at its end.
        if (log.isEmpty())
            log = "2026-12-15 22:00:00 Überwachung gestartet: Schreibtest /mnt/daten/prüf.txt, "
                  "Intervall 2000 ms\n"
                  "2026-12-15 23:50:00 Verbindung unterbrochen: Schreibtest /mnt/daten/prüf.txt: "
                  "Server antwortet nicht\n"
                  "2026-12-16 00:10:00 Verbindung wieder da nach 20 min 00 s, 300 Fehlversuche\n"
                  "2026-12-16 01:00:00 Verbindung unterbrochen: Schreibtest /mnt/daten/prüf.txt: "
                  "Testdatei fehlt\n"
                  "2026-12-16 01:00:30 Verbindung wieder da nach 30 s, 15 Fehlversuche\n"
                  "2026-12-16 02:00:00 Überwachung beendet\n"
                  "2026-12-16 02:30:00 Überwachung gestartet: Schreibtest /mnt/daten/prüf.txt, "
                  "Intervall 2000 ms\n"
                  "2026-12-16 03:29:30 Verbindung unterbrochen: Schreibtest /mnt/daten/prüf.txt: "
                  "Testdatei fehlt\n"
                  "2026-12-16 03:30:00 Überwachung beendet, Verbindung seit 30 s unterbrochen, 15 "
                  "Fehlversuche\n";
        const QString file = m_scratch.filePath(QStringLiteral("tage.log"));
        QVERIFY(write(file, log));
        const Said said = report(QStringList{QStringLiteral("--protokoll"), file,
                                             QStringLiteral("--format"), QStringLiteral("json")} +
                                 bounds);
        QVERIFY2(said.code == 0, qPrintable(said.describe()));
        const QJsonObject json = said.json();
        QCOMPARE(json.value(QStringLiteral("ausfaelle")).toArray().size(), groups);
        QStringList seen;
        for (const QJsonValue &value : json.value(QStringLiteral("tage")).toArray()) {
            const QJsonObject day = value.toObject();
            seen << QStringLiteral("%1 %2 %3 %4 %5 %6")
                        .arg(day.value(QStringLiteral("tag")).toString())
                        .arg(day.value(QStringLiteral("ausfaelle")).toInteger())
                        .arg(day.value(QStringLiteral("ausfallzeit_s")).toInteger())
                        .arg(day.value(QStringLiteral("laengster_s")).toInteger())
                        .arg(day.value(QStringLiteral("ueberwacht_s")).toInteger())
                        .arg(day.value(QStringLiteral("verfuegbar_prozent")).toDouble(), 0, 'f', 2);
        }
        QCOMPARE(seen, days);
    }

    // An outage that a sleep of the desk cut short: monitoring rested and
    // went on after the wake, it never ended; the report must not send the
    // reader to ask who stopped it. The lines are as the program wrote them.
    void outageCutShortByASleep()
    {
        const QString file = m_scratch.filePath(QStringLiteral("ruhezustand.log"));
        QVERIFY(write(file,
                      "2027-01-04 21:00:36 Überwachung gestartet: Lesetest /mnt/daten/prüf.txt, "
                      "Intervall 500 ms\n"
                      "2027-01-04 21:00:38 Verbindung unterbrochen: Lesetest /mnt/daten/prüf.txt: "
                      "Server antwortet nicht\n"
                      "2027-01-04 21:00:42 Überwachung ruht: Ruhezustand des Rechners, Verbindung "
                      "seit 4 s unterbrochen, 8 Fehlversuche\n"
                      "2027-01-04 21:00:43 Rechner aus dem Ruhezustand zurück\n"
                      "2027-01-04 21:00:48 Überwachung geht weiter nach dem Aufwachen, 5 s gewartet\n"
                      "2027-01-04 21:00:54 Überwachung beendet\n"));
        const Said said = report({QStringLiteral("--protokoll"), file, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 0, qPrintable(said.describe()));
        const QJsonArray groups = said.json().value(QStringLiteral("ausfaelle")).toArray();
        QVERIFY2(groups.size() == 1, qPrintable(said.describe()));
        QCOMPARE(strings(groups.first().toObject().value(QStringLiteral("beendet_waehrend_ausfall"))),
                 QStringList{});
        const Said text = report({QStringLiteral("--protokoll"), file});
        QVERIFY2(text.code == 0, qPrintable(text.describe()));
        QVERIFY2(!QString::fromUtf8(text.out).contains(QStringLiteral("beendet")),
                 qPrintable(text.describe()));
    }

    // Input that is no record, or a moment that cannot be read: a German
    // message and status 2; what could be read is still reported.
    void badInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("reportPrinted");
        QTest::addColumn<QString>("message");
        QTest::newRow("impossible date")
            << "--seit 31.02.2026" << false << "„--seit“ versteht „31.02.2026“ nicht als Zeitpunkt";
        QTest::newRow("no date at all")
            << "--bis morgen" << false << "„--bis“ versteht „morgen“ nicht als Zeitpunkt";
        QTest::newRow("end before start")
            << "--seit heute --bis gestern" << false << "liegt nicht vor „--bis“";
        // As a script's unset variable gives it: not the whole record.
        QTest::newRow("empty moment") << "--seit=" << false << "der Wert von „--seit“ ist leer";
        QTest::newRow("folder of other files") << "other" << false << "ist kein lesbares Journal";
        QTest::newRow("a file as journal folder") << "file" << false << "ist kein Ordner";
        QTest::newRow("missing log") << "missing" << false << "es gibt die Datei nicht";
        // Neither waits for a writer nor passes for a log without outages.
        QTest::newRow("a FIFO as the log") << "fifo" << false << "keine gewöhnliche Datei";
        QTest::newRow("a device as the log") << "device" << false << "keine gewöhnliche Datei";
        // A desk with a newer journal library writes flags this one does not know.
        QTest::newRow("a journal in a newer format")
            << "newer" << false
            << "remote.journal kann nicht gelesen werden (ein neueres Journalformat, als diese "
               "Version lesen kann) und wurde übersprungen";
        // Standard output on a disk that is full: a report cut short must
        // not pass for a whole one.
        QTest::newRow("output to a full disk")
            << "full" << false << "der Bericht kann nicht ausgegeben werden: Datenträger voll";
        QTest::newRow("unknown line in the log")
            << "unknown" << true << "1 Zeile in unbekannter Form übersprungen (die erste: ";
    }

    void badInput()
    {
        QFETCH(QString, input);
        QFETCH(bool, reportPrinted);
        QFETCH(QString, message);
        const QString log = m_scratch.filePath(QStringLiteral("gut.log"));
        QVERIFY(write(
            log,
            "2026-12-15 08:00:00 Überwachung gestartet: Lesetest /mnt/x.txt, Intervall 2000 ms\n"
            "2026-12-15 09:00:00 Überwachung beendet\n"));
        QStringList arguments{QStringLiteral("--protokoll"), log};
        QString output;
        if (input.startsWith(QLatin1String("--"))) {
            arguments += input.split(u' ');
        } else if (input == QLatin1String("other")) {
            const QString folder = scratch(QStringLiteral("andere"));
            QVERIFY(write(folder + QStringLiteral("/notizen.txt"), "Hallo\n"));
            QVERIFY(
                write(folder + QStringLiteral("/system.journal"), "kein Journal, nur der Name\n"));
            arguments = QStringList{QStringLiteral("--journal"), folder};
        } else if (input == QLatin1String("file")) {
            arguments = QStringList{QStringLiteral("--journal"), log};
        } else if (input == QLatin1String("newer")) {
            if (journalRemote().isEmpty())
                QSKIP("systemd-journal-remote is not installed (package systemd-journal-remote)");
            const QString folder = scratch(QStringLiteral("neuer"));
            const QString file = folder + QStringLiteral("/remote.journal");
            const QString why =
                toJournal(file, exported(1797318000, "platz-a", SystemLogEvent::Kind::Started));
            QVERIFY2(why.isEmpty(), qPrintable(why));
            // The header's incompatible flags, little-endian at byte 12: one
            // more than any library knows yet.
            QFile journal(file);
            QVERIFY(journal.open(QIODevice::ReadWrite) && journal.seek(15));
            char high = 0;
            QVERIFY(journal.getChar(&high) && journal.seek(15) &&
                    journal.putChar(char(high | 0x80)));
            journal.close();
            arguments = QStringList{QStringLiteral("--journal"), folder};
        } else if (input == QLatin1String("full")) {
            output = QStringLiteral("/dev/full");
            if (!QFileInfo(output).exists())
                QSKIP("/dev/full is missing: no device that is always full");
        } else if (input == QLatin1String("fifo")) {
            const QString fifo = m_scratch.filePath(QStringLiteral("fifo.log"));
            QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
            arguments = QStringList{QStringLiteral("--protokoll"), fifo};
        } else if (input == QLatin1String("device")) {
            arguments = QStringList{QStringLiteral("--protokoll"), QStringLiteral("/dev/null")};
        } else if (input == QLatin1String("missing")) {
            arguments = QStringList{QStringLiteral("--protokoll"),
                                    m_scratch.filePath(QStringLiteral("fehlt.log"))};
        } else {
            const QString bad = m_scratch.filePath(QStringLiteral("fremd.log"));
            QVERIFY(write(bad, "2026-12-15 08:00:00 Überwachung gestartet: Lesetest /mnt/x.txt, "
                               "Intervall 2000 ms\n"
                               "Dies ist keine Zeile des Protokolls\n"
                               "2026-12-15 09:00:00 Überwachung beendet\n"));
            arguments = QStringList{QStringLiteral("--protokoll"), bad};
            message += bad + QStringLiteral(", Zeile 2)");
        }
        const Said said = report(arguments, {}, output);
        QVERIFY2(said.code == 2, qPrintable(said.describe()));
        QVERIFY2(said.err.startsWith(QLatin1String("drahtwacht: ")) && said.err.contains(message),
                 qPrintable(said.describe()));
        QVERIFY2(reportPrinted ? said.out.contains("Bericht über Verbindungsausfälle")
                               : said.out.isEmpty(),
                 qPrintable(said.describe()));
        if (reportPrinted)
            QVERIFY2(QString::fromUtf8(said.out).contains(QStringLiteral("Hinweis: ") + message),
                     qPrintable(said.describe()));
    }

    // An administrator counts outages with journalctl by the MESSAGE_IDs the
    // administrator's document and the manual page give: they must be the
    // ones the program sends, every one of them.
    void theDocumentedIdsAreTheOnesSent()
    {
        QSet<QString> sent;
        using Kind = SystemLogEvent::Kind;
        for (const auto kind : {Kind::Started, Kind::Outage, Kind::Returned, Kind::Ended, Kind::Trouble,
                                Kind::ShareWatched, Kind::CauseChanged, Kind::Rested, Kind::Woke,
                                Kind::Resumed, Kind::ModeChanged, Kind::Watching})
            sent << QLatin1String(JournalFormat::messageId(kind));
        QCOMPARE(sent.size(), 12);
        const QRegularExpression id(QStringLiteral("\\b[0-9a-f]{32}\\b"));
        const auto idsIn = [&id](const QString &text) {
            QSet<QString> named;
            for (auto it = id.globalMatch(text); it.hasNext();)
                named << it.next().captured();
            return named;
        };
        const QString guide =
            readAll(QStringLiteral(DRAHTWACHT_SOURCE_DIR "/docs/administration.md"));
        QVERIFY2(guide.contains(QStringLiteral("## The system log")),
                 "docs/administration.md has no system log");
        QCOMPARE(idsIn(guide.section(QStringLiteral("## The system log"), 1)
                           .section(QStringLiteral("\n## "), 0, 0)),
                 sent);
        QCOMPARE(idsIn(readAll(QStringLiteral(DRAHTWACHT_SOURCE_DIR "/packaging/drahtwacht.1"))),
                 sent);
    }

    // Which desks watched the share while it was down, from what the desks
    // sent: "minute desk event [cause] [share]" ("-": the line names no
    // share, as in a desk's first run before a test passed); "again": what
    // was sent so far arrives once more.
    void verdictAcrossDesks_data()
    {
        QTest::addColumn<QStringList>("entries");
        // Per group: "desks down, of how many watching, verdict".
        QTest::addColumn<QStringList>("groups");
        // Per desk: "desk outages monitored", summed over its days.
        QTest::addColumn<QStringList>("desks");
        // The third desk's first run learns the share from a passing test:
        // only its end line names it. It watched all along and did not fail.
        QTest::newRow("a desk learns the share in its first run")
            << QStringList{"0 platz-a start",
                           "0 platz-b start - -",
                           "0 platz-c start",
                           "60 platz-a outage unreachable",
                           "61 platz-c outage unreachable",
                           "70 platz-a back",
                           "71 platz-c back",
                           "480 platz-a end",
                           "480 platz-b end",
                           "480 platz-c end"}
            << QStringList{"platz-a platz-c 3 einige"}
            << QStringList{"platz-a 1 28800", "platz-b 0 28800", "platz-c 1 28800"};
        QTest::newRow("a desk on another share does not count")
            << QStringList{"0 platz-a start",
                           "0 platz-b start - cifs_//fs2/daten",
                           "0 platz-c start",
                           "60 platz-a outage server-silent",
                           "61 platz-c outage server-silent",
                           "70 platz-a back",
                           "71 platz-c back",
                           "480 platz-a end",
                           "480 platz-b end - cifs_//fs2/daten",
                           "480 platz-c end"}
            << QStringList{"platz-a platz-c 2 alle"}
            << QStringList{"platz-a 1 28800", "platz-b 0 28800", "platz-c 1 28800"};
        // Desks made from one image: one host name, two machines.
        QTest::newRow("two desks of one host name")
            << QStringList{"0 pc@1 start",    "0 pc@2 start",
                           "0 platz-c start", "60 pc@1 outage unreachable",
                           "70 pc@1 back",    "480 pc@1 end",
                           "480 pc@2 end",    "480 platz-c end"}
            << QStringList{"pc 3 einige"}
            << QStringList{"pc 1 28800", "pc (70634032) 0 28800", "platz-c 0 28800"};
        // The server fails for every desk at 110, while single desks had
        // outages of their own just before; the fifth desk left at 95. The
        // server's failure is one group of all four that watched then, not a
        // chain with the outage before it that counts the fifth desk too.
        QTest::newRow("outages of single desks around a server failure")
            << QStringList{"0 platz-a start",
                           "0 platz-b start",
                           "0 platz-c start",
                           "0 platz-d start",
                           "0 platz-e start",
                           "90 platz-a outage unreachable",
                           "95 platz-e end",
                           "98 platz-b outage unreachable",
                           "100 platz-a back",
                           "110 platz-a outage server-silent",
                           "110 platz-c outage server-silent",
                           "110 platz-d outage server-silent",
                           "120 platz-a back",
                           "120 platz-b back",
                           "120 platz-c back",
                           "120 platz-d back",
                           "480 platz-a end",
                           "480 platz-b end",
                           "480 platz-c end",
                           "480 platz-d end"}
            << QStringList{"platz-a 5 einige", "platz-a platz-b platz-c platz-d 4 alle"}
            << QStringList{"platz-a 2 28800", "platz-b 1 28800", "platz-c 1 28800",
                           "platz-d 1 28800", "platz-e 0 5700"};
        // A desk that rests watches nothing: the other two are all that watched.
        QTest::newRow("a resting desk is none that stayed up")
            << QStringList{"0 platz-a start",
                           "0 platz-b start",
                           "0 platz-c start",
                           "30 platz-a watching",
                           "50 platz-c rest",
                           "55 platz-c woke",
                           "60 platz-a outage server-silent",
                           "61 platz-b outage server-silent",
                           "70 platz-a back",
                           "71 platz-b back",
                           "90 platz-c resume",
                           "100 platz-c mode",
                           "480 platz-a end",
                           "480 platz-b end",
                           "480 platz-c end"}
            << QStringList{"platz-a platz-b 2 alle"}
            << QStringList{"platz-a 1 28800", "platz-b 1 28800", "platz-c 0 26400"};
        // A rest closes the outage under way; the time resting is not watched,
        // nor is that after a rest the record ends in.
        QTest::newRow("rests during an outage and at the end")
            << QStringList{"0 platz-a start",
                           "0 platz-b start",
                           "60 platz-a outage server-silent",
                           "60 platz-b outage server-silent",
                           "65 platz-a rest",
                           "70 platz-b back",
                           "80 platz-a resume",
                           "400 platz-b rest",
                           "480 platz-a end",
                           "480 platz-b end"}
            << QStringList{"platz-a platz-b 2 alle"}
            << QStringList{"platz-a 1 27900", "platz-b 1 24000"};
        // A desk's upload lost its state and sends its day once more.
        QTest::newRow("a day sent twice") << QStringList{"0 platz-a start",
                                                         "0 platz-b start",
                                                         "60 platz-a outage server-silent",
                                                         "61 platz-b outage server-silent",
                                                         "70 platz-a back",
                                                         "71 platz-b back",
                                                         "480 platz-a end",
                                                         "480 platz-b end",
                                                         "again"}
                                          << QStringList{"platz-a platz-b 2 alle"}
                                          << QStringList{"platz-a 1 28800", "platz-b 1 28800"};
    }

    void verdictAcrossDesks()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, desks);
        if (journalRemote().isEmpty())
            QSKIP("systemd-journal-remote is not installed (package systemd-journal-remote)");
        const qint64 t = 1797318000; // 15.12.2026 08:00 Berlin time
        const QHash<QString, SystemLogEvent::Kind> kinds{
            {QStringLiteral("start"), SystemLogEvent::Kind::Started},
            {QStringLiteral("outage"), SystemLogEvent::Kind::Outage},
            {QStringLiteral("cause"), SystemLogEvent::Kind::CauseChanged},
            {QStringLiteral("back"), SystemLogEvent::Kind::Returned},
            {QStringLiteral("end"), SystemLogEvent::Kind::Ended},
            {QStringLiteral("share"), SystemLogEvent::Kind::ShareWatched},
            {QStringLiteral("rest"), SystemLogEvent::Kind::Rested},
            {QStringLiteral("woke"), SystemLogEvent::Kind::Woke},
            {QStringLiteral("resume"), SystemLogEvent::Kind::Resumed},
            {QStringLiteral("mode"), SystemLogEvent::Kind::ModeChanged},
            {QStringLiteral("watching"), SystemLogEvent::Kind::Watching}};
        QByteArray sent;
        QList<QByteArray> uploads;
        for (const QString &entry : entries) {
            if (entry == QLatin1String("again")) {
                uploads << sent;
                continue;
            }
            const QStringList part = entry.split(u' ');
            QVERIFY2(part.size() >= 3 && kinds.contains(part[2]), qPrintable(entry));
            const QByteArray cause =
                part.value(3) == QLatin1String("-") ? QByteArray() : part.value(3).toUtf8();
            const QByteArray share = part.size() < 5 ? QByteArrayLiteral("cifs //fs1/daten")
                                     : part[4] == QLatin1String("-")
                                         ? QByteArray()
                                         : part[4].toUtf8().replace('_', ' ');
            sent += exported(t + part[0].toLongLong() * 60, part[1].toUtf8(), kinds[part[2]], cause,
                             share);
        }
        const QString folder = scratch(QStringLiteral("urteil-") + QString::number(qHash(entries)));
        for (const QByteArray &upload : uploads + QList<QByteArray>{sent}) {
            const QString why = toJournal(folder + QStringLiteral("/remote.journal"), upload);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        const Said said = report({QStringLiteral("--journal"), folder, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 0, qPrintable(said.describe()));
        QStringList seen;
        for (const QJsonValue &value : said.json().value(QStringLiteral("ausfaelle")).toArray()) {
            const QJsonObject group = value.toObject();
            seen << QStringLiteral("%1 %2 %3")
                        .arg(strings(group.value(QStringLiteral("betroffen"))).join(u' '))
                        .arg(group.value(QStringLiteral("ueberwachend")).toInt())
                        .arg(group.value(QStringLiteral("urteil")).toString());
        }
        QCOMPARE(seen, groups);
        QStringList counted;
        for (const QString &desk : desks) {
            const QString name = desk.section(u' ', 0, -3);
            counted << QStringLiteral("%1 %2 %3")
                           .arg(name)
                           .arg(sum(said.json(), QStringLiteral("ausfaelle"), name))
                           .arg(sum(said.json(), QStringLiteral("ueberwacht_s"), name));
        }
        QCOMPARE(counted, desks);
    }

    // A collector on a small disk rotates its file, and the file it begins
    // then starts with the backlog of a desk that was offline, older than
    // anything in the file before: a desk's outage begun in the first file
    // and ended in the last is still one outage with a known end.
    void filesOfACollectorThatRotated()
    {
        if (journalRemote().isEmpty())
            QSKIP("systemd-journal-remote is not installed (package systemd-journal-remote)");
        if (::geteuid() != 0)
            QSKIP("a small disk of the test's own (tmpfs) needs root");
        const QString folder = scratch(QStringLiteral("kleiner-sammler"));
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=64m"), QStringLiteral("tmpfs"), folder});
        QVERIFY2(mount.waitForFinished(30000) && mount.exitCode() == 0,
                 qPrintable(QString::fromLocal8Bit(mount.readAllStandardError())));
        const auto unmount = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder});
        });
        const qint64 t = 1797318000; // 15.12.2026 08:00 Berlin time
        using K = SystemLogEvent::Kind;
        QByteArray late;
        for (int i = 0; i < 4000; ++i)
            late +=
                "__REALTIME_TIMESTAMP=" + QByteArray::number((t - 7200 + i) * 1000000) +
                "\n__MONOTONIC_TIMESTAMP=" + QByteArray::number(i + 1) +
                "\n_BOOT_ID=" + QByteArray(32, 'b') +
                "\n_HOSTNAME=spaet\nSYSLOG_IDENTIFIER=anderes\nMESSAGE=" + QByteArray::number(i) +
                QByteArray(200, 'x') + "\n\n";
        const QString why =
            toJournal(folder + QStringLiteral("/remote.journal"),
                      exported(t, "platz-a", K::Started) +
                          exported(t + 3600, "platz-a", K::Outage, "server-silent") + late +
                          exported(t + 4200, "platz-a", K::Returned) +
                          exported(t + 28800, "platz-a", K::Ended));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.journal")});
        QString sizes;
        for (const QFileInfo &file : files)
            sizes += QStringLiteral(" %1 (%2 bytes)").arg(file.fileName()).arg(file.size());
        QVERIFY2(files.size() > 1,
                 qPrintable(QStringLiteral("the collector did not rotate:") + sizes));

        const Said said = report({QStringLiteral("--journal"), folder, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 0, qPrintable(said.describe()));
        const QJsonObject json = said.json();
        const QJsonArray groups = json.value(QStringLiteral("ausfaelle")).toArray();
        QVERIFY2(groups.size() == 1, qPrintable(said.describe()));
        QVERIFY2(groups[0].toObject().value(QStringLiteral("ende_bekannt")).toBool(),
                 qPrintable(said.describe()));
        QCOMPARE(groups[0].toObject().value(QStringLiteral("dauer_s")).toInt(), 600);
        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), QStringLiteral("platz-a")), 1);
        QCOMPARE(sum(json, QStringLiteral("ueberwacht_s"), QStringLiteral("platz-a")), 28800);
    }

    // A collector's disk filled while it wrote one desk's file: the library
    // would refuse that file whole. The report reads what lies before the
    // break, says the file is damaged, and ends with status 2; the other
    // desk's file is read whole.
    void journalFileCutShort()
    {
        if (journalRemote().isEmpty())
            QSKIP("systemd-journal-remote is not installed (package systemd-journal-remote)");
        const QString folder = scratch(QStringLiteral("sammler"));
        const qint64 t = 1797318000; // 15.12.2026 08:00 Berlin time
        using K = SystemLogEvent::Kind;
        QVERIFY2(toJournal(folder + QStringLiteral("/remote-a.journal"),
                           exported(t, "platz-a", K::Started) +
                               exported(t + 3600, "platz-a", K::Outage, "server-silent") +
                               exported(t + 3660, "platz-a", K::Returned) +
                               exported(t + 7200, "platz-a", K::Ended))
                     .isEmpty(),
                 "cannot make the journal of platz-a");
        const QString cut = folder + QStringLiteral("/remote-b.journal");
        QString why = toJournal(cut, exported(t, "platz-b", K::Started) +
                                         exported(t + 3600, "platz-b", K::Outage, "server-silent") +
                                         exported(t + 3660, "platz-b", K::Returned));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const qint64 firstHalf = endOfObjects(cut);
        why = toJournal(cut, exported(t + 5000, "platz-b", K::Outage, "unreachable") +
                                 exported(t + 5100, "platz-b", K::Returned) +
                                 exported(t + 7200, "platz-b", K::Ended));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(firstHalf > 0 && firstHalf < QFileInfo(cut).size());
        QVERIFY(QFile::resize(cut, firstHalf));

        const Said said = report({QStringLiteral("--journal"), folder, QStringLiteral("--format"),
                                  QStringLiteral("json")});
        QVERIFY2(said.code == 2, qPrintable(said.describe()));
        const QString note = cut + QStringLiteral(" ist abgeschnitten");
        QVERIFY2(said.err.contains(note), qPrintable(said.describe()));
        const QJsonObject json = said.json();
        QVERIFY2(strings(json.value(QStringLiteral("hinweise"))).join(u'\n').contains(note),
                 qPrintable(said.describe()));
        // Both desks' first outage, as one group; the second of platz-b is lost.
        const QJsonArray groups = json.value(QStringLiteral("ausfaelle")).toArray();
        QVERIFY2(groups.size() == 1, qPrintable(said.describe()));
        QCOMPARE(strings(groups[0].toObject().value(QStringLiteral("betroffen"))),
                 (QStringList{QStringLiteral("platz-a"), QStringLiteral("platz-b")}));
        QCOMPARE(groups[0].toObject().value(QStringLiteral("urteil")).toString(),
                 QStringLiteral("alle"));
        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), QStringLiteral("platz-a")), 1);
        QCOMPARE(sum(json, QStringLiteral("ueberwacht_s"), QStringLiteral("platz-a")), 7200);
        QCOMPARE(sum(json, QStringLiteral("ausfaelle"), QStringLiteral("platz-b")), 1);
        // platz-b's record stops without its end line: not counted past it.
        QCOMPARE(sum(json, QStringLiteral("ueberwacht_s"), QStringLiteral("platz-b")), 3660);
        bool open = false;
        for (const QJsonValue &day : json.value(QStringLiteral("tage")).toArray())
            if (day.toObject().value(QStringLiteral("arbeitsplatz")).toString() ==
                QLatin1String("platz-b"))
                open = !day.toObject().value(QStringLiteral("offen_seit")).isNull();
        QVERIFY2(open, qPrintable(said.describe()));
    }
};

QTEST_GUILESS_MAIN(ReportTest)
#include "tst_report.moc"
