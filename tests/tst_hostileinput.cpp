// Input the program does not control: whatever is typed as the interval, and
// whatever the settings file holds when the program starts. Random cases come
// from a fixed seed, so a failure can be replayed.
#include "FileAccess.h"
#include "FixedClock.h"
#include "Module1.h"
#include "NumberText.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cctype>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <memory>
#include <optional>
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

const QByteArray recordLine =
    "\"Drahtwacht, V.1.0, 2/99, O.Tamrell, Datum: 20.06.1999, Uhrzeit: 11:06:43\"\r\n";

// What an interval entry means, worked out apart from the program: blanks,
// tabs and line breaks dropped, then sign, digits and one point read with
// the C library's strtod; beyond a double, the largest one. The timer takes
// the nearest whole number (a half to the even one), at least 0 and at most
// the largest interval.
std::pair<double, int> expectedInterval(const QString &input)
{
    QByteArray compact;
    for (QChar c : input)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            compact += c.unicode() < 0x80 ? char(c.unicode()) : '#';
    // Sign, digits, a point and digits: the longest such start.
    qsizetype end = compact.startsWith('+') || compact.startsWith('-') ? 1 : 0;
    while (end < compact.size() && std::isdigit(static_cast<unsigned char>(compact[end])))
        ++end;
    if (end < compact.size() && compact[end] == '.')
        for (++end; end < compact.size() && std::isdigit(static_cast<unsigned char>(compact[end]));)
            ++end;
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    double value = ::strtod_l(compact.left(end).constData(), nullptr, c);
    if (std::isinf(value))
        value = std::copysign(std::numeric_limits<double>::max(), value);
    const double rounded = std::nearbyint(value);
    const int interval = rounded <= 0 ? 0 : rounded >= INT_MAX ? INT_MAX : static_cast<int>(rounded);
    return {value, interval};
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

    void anyIntervalInputGivesTheIntervalItMeans()
    {
        QRandomGenerator random(20261213);
        Desk desk;
        desk.open();
        for (int round = 0; round < 3000; ++round) {
            // Every twentieth answer is a cancel; now and then a huge number.
            QString input = round % 20 == 0 ? QString() : randomText(random, 12);
            if (round % 500 == 1)
                input = QString(100000, u'9');
            if (round % 500 == 2)
                input = QStringLiteral("-") + QString(400, u'7') + QStringLiteral(".5");
            desk.dialogs.inputAnswers = {input};
            desk.window->cmdZeitintervall_Click();

            const auto [value, interval] = expectedInterval(input);
            QVERIFY2(desk.window->timZeitgeber.interval() == interval,
                     qPrintable(QString::fromLatin1(input.toUtf8().toPercentEncoding()) + QStringLiteral(" means ") +
                                QString::number(value) + QStringLiteral(", interval ") + QString::number(interval) +
                                QStringLiteral(", not ") + QString::number(desk.window->timZeitgeber.interval())));
            QCOMPARE(desk.window->lblIntervall->text(), plainNumberText(value));
            QVERIFY(desk.window->timZeitgeber.isEnabled());
            QCOMPARE(desk.window->timZeitgeber.isTicking(), interval > 0);
            QVERIFY2(timerComplaints.isEmpty(), qPrintable(input + QLatin1String(": ") + timerComplaints.join(u'\n')));
        }
    }

    void anyStoredPathStartsAndRuns()
    {
        QRandomGenerator random(1999);
        int checkedPasses = 0, checkedFailures = 0;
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
            // Both ticks see the same file system, so both pass or both fail.
            const qint64 failures = desk.state.Fehlerzaehler.value_or(0);
            QVERIFY2(failures == 0 || failures == 2, qPrintable(QString::number(failures)));
            // Whether they should have passed, found out apart from the program.
            const QString stored = desk.state.Testpfad;
            const QString name = stored.section(u'/', -1);
            std::optional<bool> reachable;
            if (write) {
                QFile written(stored);
                reachable = !stored.isEmpty() && written.open(QIODevice::ReadOnly) && written.readAll() == recordLine;
            } else if (!name.contains(u'*') && !name.contains(u'?')) {
                reachable = !name.isEmpty() && !name.startsWith(u'.') && QFileInfo(stored).isFile();
            }
            if (reachable) {
                QVERIFY2(*reachable == (failures == 0),
                         qPrintable(QStringLiteral("round %1: %2 failures").arg(round).arg(failures)));
                ++(*reachable ? checkedPasses : checkedFailures);
            }
        }
        QDir::setCurrent(before);
        QVERIFY(timerComplaints.isEmpty());
        // The random paths reach both outcomes, and many of them are checked.
        QVERIFY2(checkedPasses >= 20 && checkedFailures >= 20,
                 qPrintable(QStringLiteral("%1 passes, %2 failures checked").arg(checkedPasses).arg(checkedFailures)));
    }

    // Every way the settings file can be damaged or replaced. The window
    // starts with the path that can still be read (the empty text where none
    // can), its tests run, and choosing a file is kept wherever the file can
    // be written at all.
    void damagedSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");   // what the window starts with
        QTest::addColumn<bool>("writable");  // a chosen file is stored
        QTest::newRow("empty") << QByteArray() << "file" << "" << true;
        QTest::newRow("cut in the section name") << QByteArray("[konf") << "file" << "" << true;
        QTest::newRow("cut in the key") << QByteArray("[konfig]\nPfa") << "file" << "" << true;
        QTest::newRow("cut after the equals sign") << QByteArray("[konfig]\nPfad=") << "file" << "" << true;
        QTest::newRow("cut in a quoted value") << QByteArray("[konfig]\nPfad=\"/mnt/unterm") << "file" << "/mnt/unterm" << true;
        QTest::newRow("nothing but zero bytes") << QByteArray(4096, '\0') << "file" << "" << true;
        QTest::newRow("binary garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe[konfig", 24) << "file" << "" << true;
        static const char garbage[] = "\x01\xff[[[\n=\n\0\0\x80 Pfad";
        QTest::newRow("brackets and control bytes") << QByteArray(garbage, sizeof garbage - 1) << "file" << "" << true;
        QTest::newRow("wrong type of value") << QByteArray("[konfig]\nPfad=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x4QFoo)\n") << "file" << "" << true;
        QTest::newRow("a list instead of a text") << QByteArray("[konfig]\nPfad=a, b\n") << "file" << "" << true;
        QTest::newRow("folder in its place") << QByteArray() << "folder" << "" << false;
        QTest::newRow("FIFO in its place") << QByteArray() << "fifo" << "" << false;
        QTest::newRow("read error (EIO)") << QByteArray() << "eio" << "" << false;
        QTest::newRow("path through a regular file") << QByteArray() << "blocked" << "" << false;
    }

    void damagedSettingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(bool, writable);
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
        QCOMPARE(desk.state.Testpfad, path);
        QCOMPARE(desk.window->lblPfad->text(), path);
        desk.window->chkModus->setChecked(true);
        desk.window->timZeitgeber_Timer();
        QCOMPARE(desk.state.Versuchszaehler, 1);
        QCOMPARE(desk.state.Fehlerzaehler, 1);

        const QString chosen = QStringLiteral("/tmp/Prüfdatei.txt");
        desk.dialogs.fileAnswer = chosen;
        desk.window->cmdDateifestlegen_Click();
        QCOMPARE(desk.state.Testpfad, chosen);
        QCOMPARE(TestPathSetting::read(SettingsStore(desk.configDir.path())), writable ? chosen : path);
    }
};

QTEST_MAIN(HostileInputTest)
#include "tst_hostileinput.moc"
