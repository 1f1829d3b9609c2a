// The steps of one test through the real main window and the real file
// helper, in their order: the attempt shows at the tick, the file step's
// answer comes later through the event loop, and on a failure the reaction
// follows in its fixed order (lamp, beep, count, flash). A hanging step is
// a FIFO that nobody reads: opening it for the write test waits.
#include "FixedClock.h"
#include "GuardedFileAccess.h"
#include "Module1.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"
#include "frmInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What the window showed at the moment of the beep.
struct AtBeep
{
    bool lampLit = false;
    QString count;
    bool flashed = false;
};

} // namespace

class Desk
{
public:
    explicit Desk(const QString &path, std::chrono::milliseconds limit = 500ms)
        : settings(configDir.path()), files(QStringLiteral(DRAHTWACHT_PROGRAM), limit)
    {
        TestPathSetting::write(settings, path);
        Platform platform{[this] {
                              atBeep.push_back({window->GifAlert->isPlaying(),
                                                window->lblFehlerzahl->text(),
                                                window->infoWindow() != nullptr});
                          },
                          [this] { ++programEnds; }, QString()};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform);
        window->showCentred();
        window->chkModus->setChecked(false);
        window->timZeitgeber.setInterval(60000);
    }

    QTemporaryDir configDir;
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    GuardedFileAccess files;
    FixedClock clock;
    QList<AtBeep> atBeep;
    int programEnds = 0;
    std::unique_ptr<frmHaupt> window;
};

class TestOrderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void oneTest_data()
    {
        QTest::addColumn<QString>("file");      // there, missing (its folder too), fifo (hangs)
        QTest::addColumn<QString>("meanwhile"); // what the user does while the answer is out
        QTest::addColumn<bool>("readerComes");  // someone reads the FIFO, so the write answers
        QTest::addColumn<QString>("outcome");   // pass, fail, or none (the program has ended)
        QTest::newRow("pass") << "there"
                              << "" << false << "pass";
        QTest::newRow("fail") << "missing"
                              << "" << false << "fail";
        QTest::newRow("hang past the limit") << "fifo"
                                             << "" << false << "fail";
        QTest::newRow("late answer after Stop") << "fifo"
                                                << "stop" << true << "pass";
        QTest::newRow("limit runs out after Stop") << "fifo"
                                                   << "stop" << false << "fail";
        QTest::newRow("Ende while pending") << "fifo"
                                            << "ende" << true << "none";
    }

    void oneTest()
    {
        QFETCH(QString, file);
        QFETCH(QString, meanwhile);
        QFETCH(bool, readerComes);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("Prüfdatei.txt"));
        if (file == QLatin1String("missing"))
            path = dir.filePath(QStringLiteral("fehlt/Prüfdatei.txt"));
        else if (file == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        Desk desk(path);
        desk.window->cmdStart_Click();

        // At the tick: the attempt, and nothing else yet.
        desk.window->timZeitgeber_Timer();
        QCOMPARE(desk.window->lblLesezaehler->text(),
                 QStringLiteral("Schreibversuche insgesamt:  1"));
        QCOMPARE(desk.window->testsRunning(), 1);
        QCOMPARE(desk.window->lblFehlerzahl->text(), QStringLiteral("0"));
        QVERIFY(!desk.window->GifAlert->isPlaying());
        QVERIFY(desk.atBeep.isEmpty());
        QVERIFY(!desk.window->infoWindow());

        if (meanwhile == QLatin1String("stop")) {
            desk.window->cmdStop_Click();
        } else if (meanwhile == QLatin1String("ende")) {
            desk.window->cmdEnde_Click();
            QCOMPARE(desk.programEnds, 1);
            // The program ends: its window goes, whatever is pending.
            desk.window.reset();
        }
        int reader = -1;
        if (readerComes) {
            QTest::qWait(100);
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
        }
        const auto closeReader = qScopeGuard([reader] {
            if (reader >= 0)
                ::close(reader);
        });

        if (outcome == QLatin1String("none")) {
            // The answer comes and finds no window: nothing happens.
            char line[200];
            ssize_t got = 0;
            QTRY_VERIFY((got = got > 0 ? got : ::read(reader, line, sizeof line)) > 0);
            QTest::qWait(700);
            QVERIFY(desk.atBeep.isEmpty());
            QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 3000);
        QCOMPARE(desk.state.Versuchszaehler, 1);
        QCOMPARE(desk.window->timZeitgeber.isEnabled(), meanwhile != QLatin1String("stop"));
        if (outcome == QLatin1String("pass")) {
            QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);
            QVERIFY(desk.atBeep.isEmpty());
            QVERIFY(!desk.window->infoWindow());
            return;
        }
        // The failure reaction in its order: lamp, beep, count, flash.
        QCOMPARE(desk.state.Fehlerzaehler, 1);
        QCOMPARE(desk.atBeep.size(), 1);
        QVERIFY(desk.atBeep[0].lampLit);
        QCOMPARE(desk.atBeep[0].count, QStringLiteral("0"));
        QVERIFY(!desk.atBeep[0].flashed);
        QCOMPARE(desk.window->lblFehlerzahl->text(), QStringLiteral(" 1"));
        QVERIFY(desk.window->infoWindow() && desk.window->infoWindow()->isVisible());
        QCOMPARE(desk.window->infoWindow()->lblFehlertext->text(),
                 QStringLiteral("Netzwerk-Schreibfehler: "));
        QCOMPARE(desk.window->infoWindow()->lblFehlerzahlinfo->text(), QStringLiteral(" 1"));
    }

    // A tick that comes while the previous test waits for its answer shares
    // that answer: both pass when it comes in time, both fail when it does
    // not, each with the failure text of its own kind.
    void tickWhileAnAnswerIsOut_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("the answer comes") << true;
        QTest::newRow("no answer within the limit") << false;
    }

    void tickWhileAnAnswerIsOut()
    {
        QFETCH(bool, answers);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("Prüfdatei.txt"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        Desk desk(fifo, 1000ms);
        desk.window->timZeitgeber_Timer(); // a write test, waiting
        desk.window->chkModus->setChecked(true);
        desk.window->timZeitgeber_Timer(); // a read test, sharing its answer
        QCOMPARE(desk.window->lblLesezaehler->text(), QStringLiteral("Leseversuche insgesamt:  2"));
        QCOMPARE(desk.window->testsRunning(), 2);
        QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);

        int reader = -1;
        if (answers)
            reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        const auto closeReader = qScopeGuard([reader] {
            if (reader >= 0)
                ::close(reader);
        });
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 3000);
        QCOMPARE(desk.state.Versuchszaehler, 2);
        if (answers) {
            QCOMPARE(desk.state.Fehlerzaehler.value_or(0), 0);
            QVERIFY(desk.atBeep.isEmpty());
            return;
        }
        QCOMPARE(desk.state.Fehlerzaehler, 2);
        QCOMPARE(desk.atBeep.size(), 2);
        QCOMPARE(desk.window->lblFehlerzahl->text(), QStringLiteral(" 2"));
        // The flash window came with the first failure and keeps its text.
        QCOMPARE(desk.window->infoWindow()->lblFehlertext->text(),
                 QStringLiteral("Netzwerk-Schreibfehler: "));
        QCOMPARE(desk.state.Fehlerhinweis, QStringLiteral("Netzwerk-Lesefehler: "));
        // The hanging helper was ended: the next tick waits in a new one,
        // and fails at its own limit.
        desk.window->timZeitgeber_Timer();
        QCOMPARE(desk.window->testsRunning(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(desk.window->testsRunning(), 0, 5000);
        QCOMPARE(desk.state.Fehlerzaehler, 3);
    }
};

QTEST_MAIN(TestOrderTest)
#include "tst_testorder.moc"
