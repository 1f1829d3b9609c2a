// Input the program does not control: whatever is typed as the interval, and
// whatever the settings file holds when the program starts. Random cases come
// from a fixed seed, so a failure can be replayed.
#include "FileAccess.h"
#include "FixedClock.h"
#include "Module1.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>
#include <sys/stat.h>

namespace {

// Qt complains through its message handler when a timer is handed an
// interval it cannot take; such a complaint fails the test.
QStringList timerComplaints;

void collectComplaints(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && message.contains(QLatin1String("imer")))
        timerComplaints << message;
}

QString randomText(QRandomGenerator &random, int maxLength)
{
    static const QString pieces[] = {
        QStringLiteral("0"), QStringLiteral("7"), QStringLiteral("2147483647"), QStringLiteral("2147483648"),
        QStringLiteral("9999999999999999999999999999999"), QStringLiteral("-"), QStringLiteral("+"), QStringLiteral("."),
        QStringLiteral(","), QStringLiteral("e308"), QStringLiteral("E-5"), QStringLiteral("&H"), QStringLiteral("FFFF"),
        QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral("ä"), QStringLiteral("٣"),
        QStringLiteral("１"), QStringLiteral("inf"), QStringLiteral("NaN"), QStringLiteral("*"), QStringLiteral("?"),
        QStringLiteral("/"), QStringLiteral(".."), QStringLiteral("["), QStringLiteral("]"), QStringLiteral("="),
        QStringLiteral(";"), QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("%"), QStringLiteral("@Variant("),
        QStringLiteral("😀"), QString(QChar(0xDC00)), QString(QChar(0)), QString(QChar(0x7F)), QString(QChar(0xFFFF))};
    QString text;
    const int count = random.bounded(maxLength + 1);
    for (int i = 0; i < count; ++i) {
        if (random.bounded(4) == 0)
            text += QChar(static_cast<char16_t>(random.bounded(1, 0x10000)));
        else
            text += pieces[random.bounded(int(std::size(pieces)))];
    }
    return text;
}

// A path that cannot leave the folder it is written in: no leading slash and
// no "..", whatever else it holds.
QString confined(QString path)
{
    path.replace(QLatin1String(".."), QLatin1String("_"));
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

} // namespace

class Desk
{
public:
    Desk() : settings(configDir.path()) {}

    void open()
    {
        Platform platform{[] {}, [] {}, QString()};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform);
    }

    QTemporaryDir configDir;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    DirectFileAccess files;
    FixedClock clock;
    std::unique_ptr<frmHaupt> window;
};

class HostileInputTest : public QObject
{
    Q_OBJECT

    QtMessageHandler m_previous = nullptr;

private Q_SLOTS:
    void initTestCase() { m_previous = qInstallMessageHandler(collectComplaints); }
    void cleanupTestCase() { qInstallMessageHandler(m_previous); }
    void init() { timerComplaints.clear(); }

    void anyIntervalInputLeavesAValidTimer()
    {
        QRandomGenerator random(20261213);
        Desk desk;
        desk.open();
        for (int round = 0; round < 3000; ++round) {
            // Every twentieth answer is a cancel, now and then a huge one.
            QString input = round % 20 == 0 ? QString() : randomText(random, 12);
            if (round % 500 == 1)
                input = QString(100000, u'9');
            desk.dialogs.inputAnswers = {input};
            desk.window->cmdZeitintervall_Click();

            const int interval = desk.window->timZeitgeber.interval();
            QVERIFY2(interval >= 0, qPrintable(input));
            QVERIFY(desk.window->timZeitgeber.isEnabled());
            QCOMPARE(desk.window->timZeitgeber.isTicking(), interval > 0);
            QVERIFY(!desk.window->lblIntervall->text().isEmpty());
            QVERIFY2(timerComplaints.isEmpty(), qPrintable(input + QLatin1String(": ") + timerComplaints.join(u'\n')));
        }
    }

    void anyStoredPathStartsAndRuns()
    {
        QRandomGenerator random(1999);
        QTemporaryDir work;
        const QString before = QDir::currentPath();
        QDir::setCurrent(work.path());
        for (int round = 0; round < 300; ++round) {
            const bool write = round % 2 == 1;
            QString path = randomText(random, 40);
            if (round % 50 == 3)
                path = QString(70000, u'ä');
            if (write)
                path = confined(path);

            Desk desk;
            TestPathSetting::write(desk.settings, path);
            desk.open();
            // What a text store cannot hold (a lone surrogate half) may come
            // back changed; everything else exactly.
            const bool representable = path == QString::fromUtf8(path.toUtf8());
            if (representable && !path.contains(QChar(0)))
                QCOMPARE(desk.state.Testpfad, path);
            QCOMPARE(desk.window->lblPfad->text(), desk.state.Testpfad);

            desk.window->chkModus->setChecked(!write);
            for (int tick = 0; tick < 2; ++tick)
                desk.window->timZeitgeber_Timer();
            QCOMPARE(desk.state.Versuchszaehler, 2);
            QVERIFY(desk.state.Fehlerzaehler.value_or(0) <= 2);
        }
        QDir::setCurrent(before);
        QVERIFY(timerComplaints.isEmpty());
    }

    void damagedSettingsFileGivesAnEmptyPath_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty") << QByteArray() << "file";
        QTest::newRow("cut in the section name") << QByteArray("[konf") << "file";
        QTest::newRow("cut in the key") << QByteArray("[konfig]\nPfa") << "file";
        QTest::newRow("cut after the equals sign") << QByteArray("[konfig]\nPfad=") << "file";
        QTest::newRow("nothing but zero bytes") << QByteArray(4096, '\0') << "file";
        QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe[konfig", 24) << "file";
        QTest::newRow("wrong type of value") << QByteArray("[konfig]\nPfad=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x4QFoo)\n") << "file";
        QTest::newRow("folder in its place") << QByteArray() << "folder";
        QTest::newRow("FIFO in its place") << QByteArray() << "fifo";
        QTest::newRow("read error (EIO)") << QByteArray() << "eio";
        QTest::newRow("path through a regular file") << QByteArray() << "blocked";
    }

    void damagedSettingsFileGivesAnEmptyPath()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        Desk desk;
        const QString file = desk.settings.filePath(TestPathSetting::app);
        const QString folder = QFileInfo(file).path();
        if (kind == QLatin1String("blocked")) {
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(folder));
        }
        if (kind == QLatin1String("file")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else if (kind == QLatin1String("eio")) {
            // Reading this file from its start fails with an I/O error.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), file));
        }

        desk.open();
        QCOMPARE(desk.state.Testpfad, QString());
        QCOMPARE(desk.window->lblPfad->text(), QString());
        desk.window->chkModus->setChecked(true);
        desk.window->timZeitgeber_Timer();
        QCOMPARE(desk.state.Versuchszaehler, 1);
        QCOMPARE(desk.state.Fehlerzaehler, 1);

        // Choosing a file afterwards works wherever the store can be written.
        desk.dialogs.fileAnswer = QStringLiteral("/tmp/Prüfdatei.txt");
        desk.window->cmdDateifestlegen_Click();
        QCOMPARE(desk.state.Testpfad, QStringLiteral("/tmp/Prüfdatei.txt"));
        if (kind == QLatin1String("file"))
            QCOMPARE(TestPathSetting::read(desk.settings), QStringLiteral("/tmp/Prüfdatei.txt"));
    }
};

QTEST_MAIN(HostileInputTest)
#include "tst_hostileinput.moc"
