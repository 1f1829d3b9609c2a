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

    void unusableStoreDoesNotCrash_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("fileIsFolder");
        QTest::newRow("folder in place of the file") << QByteArray() << true;
        QTest::newRow("empty file") << QByteArray() << false;
        static const char garbage[] = "\x01\xff[[[\n=\n\0\0\x80 Pfad";
        QTest::newRow("garbage") << QByteArray(garbage, sizeof garbage - 1) << false;
        QTest::newRow("truncated") << QByteArray("[konfig]\nPfad=\"/mnt/unterm") << false;
        QTest::newRow("list instead of text") << QByteArray("[konfig]\nPfad=a, b\n") << false;
    }

    void unusableStoreDoesNotCrash()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, fileIsFolder);
        QTemporaryDir dir;
        SettingsStore store(dir.path());
        const QString file = store.filePath(QStringLiteral("Drahtwacht"));
        QVERIFY(QDir().mkpath(fileIsFolder ? file : QFileInfo(file).path()));
        if (!fileIsFolder) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QString read = TestPathSetting::read(store);
        QVERIFY2(!read.contains(u'\0'), qPrintable(read));
        if (fileIsFolder)
            QVERIFY(!TestPathSetting::write(store, QStringLiteral("/x")));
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
