#include "SettingsStore.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class SettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void missingEntryGivesTheEmptyText()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        QCOMPARE(TestPathSetting::read(store), QString());
        QCOMPARE(store.read(QStringLiteral("Drahtwacht"), QStringLiteral("konfig"),
                            QStringLiteral("Pfad"), QStringLiteral("default")),
                 QStringLiteral("default"));
    }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/srv/share/LEITPRUF.TXT";
        QTest::newRow("blanks inside") << "/mnt/Server Freigabe/Test Datei.txt";
        QTest::newRow("leading and trailing blanks") << "  /mnt/x.txt  ";
        QTest::newRow("umlauts") << "/mnt/Prüfung/Größe ÄÖÜ ß.txt";
        QTest::newRow("wildcards") << "*.*";
        QTest::newRow("bare name") << "LEITPRUF.TXT";
        QTest::newRow("comma") << "/mnt/a, b,c.txt";
        QTest::newRow("semicolon") << "/mnt/a;b.txt";
        QTest::newRow("backslashes") << "\\\\server\\share\\x.txt";
        QTest::newRow("quotes") << "/mnt/\"quoted\" 'single'.txt";
        QTest::newRow("equals and hash") << "/mnt/a=b#c.txt";
        QTest::newRow("at sign, like a QSettings type") << "@Variant(x)";
        QTest::newRow("empty") << "";
    }

    void valuesRoundTrip()
    {
        QFETCH(QString, value);
        SettingsStore store(m_dir.path());
        QVERIFY(TestPathSetting::write(store, value));
        QCOMPARE(TestPathSetting::read(SettingsStore(m_dir.path())), value);
    }

    void storedInTheNamedSection()
    {
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        QVERIFY(TestPathSetting::write(store, QStringLiteral("/srv/t.txt")));
        QFile file(dir.path() + QStringLiteral("/Drahtwacht/Drahtwacht.conf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(content.contains("[konfig]") && content.contains("Pfad=/srv/t.txt"), content.constData());
    }

    void writeSurvivesAnAbruptDeath()
    {
        QTemporaryDir dir;
        const QString value = QStringLiteral("/mnt/Prüfung/gewählt.txt");
        QProcess child;
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/settings_writer"),
                    {dir.path(), value});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(TestPathSetting::read(SettingsStore(dir.path())), value);
    }

    void unwritableBaseFolder()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("notafolder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        SettingsStore store(blocker.fileName());
        QVERIFY(!TestPathSetting::write(store, QStringLiteral("/x")));
        QCOMPARE(TestPathSetting::read(store), QString());
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
