// The program's helper processes, seen from outside through /proc while the
// real program runs as a desk runs it: a helper that ends (the server check
// ends after each look) is reaped soon, however long the program runs on
// without another failure or another helper.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Child
{
    QByteArray name;
    char state = '?';
};

// The children of pid, by their pid, with name and state as /proc/PID/stat
// says them (the name in parentheses may itself hold any character).
QHash<qint64, Child> childrenOf(qint64 pid)
{
    QHash<qint64, Child> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray &word :
             readAll(tasks + u'/' + task + QStringLiteral("/children")).split(' ')) {
            const qint64 child = word.toLongLong();
            if (child <= 0)
                continue;
            const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(child));
            const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
            // Reaped between the two reads.
            if (open < 0 || close < open || close + 2 >= stat.size())
                continue;
            children.insert(child, {stat.mid(open + 1, close - open - 1), stat.at(close + 2)});
        }
    }
    return children;
}

// The minor page faults of pid's children that it has reaped: more than
// none once any child of the program's has ended and been reaped.
qint64 reapedChildrenFaults(qint64 pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // After the name: state, ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 8 ? fields[8].toLongLong() : 0;
}

} // namespace

class HelpersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A healthy minute on a local file at 500 ms. The server check looks at
    // the share's server once, after the first test passes, and is not
    // started again: a check left unreaped would stay a zombie all minute.
    void noZombieInAHealthyMinute()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("config/Drahtwacht")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("xdg")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString testFile = home.filePath(QStringLiteral("Prüfdatei.txt"));
        QFile config(home.filePath(QStringLiteral("config/Drahtwacht/Drahtwacht.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[konfig]\nPfad=" + testFile.toUtf8() + "\n");
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM),
                      {QStringLiteral("--start"), QStringLiteral("--intervall"),
                       QStringLiteral("500"), QStringLiteral("--ohne-benachrichtigung"),
                       QStringLiteral("--ohne-systemprotokoll")});
        QVERIFY(program.waitForStarted(10000));
        const auto end = qScopeGuard([&program] {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
        });

        // The helpers' reaper looks twice a second; a busy machine may be
        // late by a good deal more, but not by a minute.
        constexpr qint64 longestZombieMs = 3000;
        QHash<qint64, qint64> zombieSince;
        QSet<QByteArray> seen;
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 60000 && program.state() == QProcess::Running) {
            const QHash<qint64, Child> children = childrenOf(program.processId());
            for (auto child = children.cbegin(); child != children.cend(); ++child) {
                seen.insert(child->name);
                if (child->state != 'Z') {
                    zombieSince.remove(child.key());
                    continue;
                }
                const qint64 since = zombieSince.value(child.key(), running.elapsed());
                zombieSince.insert(child.key(), since);
                QVERIFY2(running.elapsed() - since <= longestZombieMs,
                         qPrintable(QStringLiteral(
                                        "child %1 (%2) has been a zombie since %3 ms into the run, "
                                        "for %4 ms")
                                        .arg(child.key())
                                        .arg(QString::fromLocal8Bit(child->name))
                                        .arg(since)
                                        .arg(running.elapsed() - since)));
            }
            QTest::qWait(100);
        }
        QCOMPARE(program.state(), QProcess::Running);
        // The run was what it was meant to be: every helper came, and the
        // write tests passed. The check may have come and gone between two
        // looks; then it was reaped, the only child that ends in such a run.
        const QStringList names(seen.cbegin(), seen.cend());
        for (const char *helper : {"drahtwacht-helf", "drahtwacht-eins", "drahtwacht-prot"})
            QVERIFY2(seen.contains(helper), qPrintable(names.join(u' ')));
        QVERIFY2(seen.contains("drahtwacht-prue") || reapedChildrenFaults(program.processId()) > 0,
                 qPrintable(names.join(u' ')));
        // Each write test empties the file before it writes: a look may fall
        // between the two.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(testFile).startsWith("\"Drahtwacht, V.1.0"), 10000);
        const QByteArray log =
            readAll(home.filePath(QStringLiteral("state/Drahtwacht/protokoll.log")));
        QVERIFY2(!log.contains("Verbindung unterbrochen"), log.constData());
    }
};

QTEST_GUILESS_MAIN(HelpersTest)
#include "tst_helpers.moc"
