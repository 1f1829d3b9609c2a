#include "FixedClock.h"
#include "MountFixture.h"
#include "Module1.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "frmHaupt.h"
#include "frmInfo.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QScopeGuard>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

struct Place
{
    int left, top, width, height;
};

} // namespace

// One main window on a temporary settings folder, a temporary test folder,
// scripted dialogs, the clock at 11:06:43, and a platform that records.
class Fixture
{
public:
    // The path is written only when store is true, which keeps "nothing stored" apart from "an
    // empty path stored". With store left false a given storedPath has no effect.
    explicit Fixture(const QString &storedPath = QString(), bool store = false)
        : settings(configDir.path())
    {
        // The setting has to be in the store before the window is made: startUp expects the path
        // in the label without any further action.
        if (store)
            TestPathSetting::write(settings, storedPath);
        // The first two callbacks count beeps and program ends instead of making a sound or
        // quitting the test. They capture this, so the Fixture must stay where it was built. The
        // folder given last is the one fileCommand expects as the file dialog's initial directory.
        Platform platform{[this] { ++beeps; }, [this] { ++programEnds; }, QStringLiteral("/opt/drahtwacht/bin")};
        window = std::make_unique<frmHaupt>(state, settings, dialogs, files, clock, platform);
        // Shown at once, because layout checks isVisible on the controls, and a child of a hidden
        // window counts as not visible.
        window->showCentred();
    }

    // Gives a path inside the test folder and creates nothing there, so a test gets a missing file
    // simply by not making it.
    QString file(const QString &name) const { return dataDir.filePath(name); }

    // The order of these members matters. settings is built from configDir.path(), so configDir
    // has to come first, and members are destroyed in reverse, so the folders go after everything
    // that uses them.
    QTemporaryDir configDir, dataDir;
    // Shared with the window: tests set Testpfad or the counters here, and the next tick works
    // with those values.
    Module1 state;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    DirectFileAccess files;
    FixedClock clock;
    // Raised by the callbacks handed to the window, so they are declared before it and outlive it.
    int beeps = 0, programEnds = 0;
    // Declared last so that it is destroyed first, while the state, settings, dialogs and clock it
    // was built on still exist.
    std::unique_ptr<frmHaupt> window;
};

// Each test builds a Fixture of its own, so counters, settings and files do not carry over. What
// belongs to the whole application, such as the style and a visible tool tip, has to be put back
// by the test that changes it.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixed pixel sizes and point sizes agree only at 96 dpi: 8.25 points are 8.25 * 96 / 72 = 11
    // pixels there, and 18 points are 24. A failure here makes Qt Test leave out the other tests,
    // instead of letting them report widths that mean nothing.
    void initTestCase()
    {
        QWidget probe;
        QCOMPARE(probe.logicalDpiX(), 96);
    }

    // One row per control, named after the member it checks. Points of 0.0 mark a control whose
    // font is not compared, and alignment and framed count only for labels, so the buttons' rows
    // carry none and false there.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("points");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("framed");
        // Held as int because the column is an int: the test masks the label's alignment and
        // compares plain numbers.
        const int left = Qt::AlignLeft, centre = Qt::AlignHCenter, none = 0;
        QTest::newRow("GifAlert") << "GifAlert" << QRect(104, 104, 16, 16) << "" << 0.0 << false << none << false;
        QTest::newRow("GifTier") << "GifTier" << QRect(568, 32, 64, 88) << "" << 0.0 << false << none << false;
        QTest::newRow("cmdReset") << "cmdReset" << QRect(352, 64, 41, 33) << "Reset" << 8.25 << false << none << false;
        QTest::newRow("chkModus") << "chkModus" << QRect(448, 224, 145, 33) << "Nur Lesetest durchführen" << 8.25 << false << none << false;
        QTest::newRow("chkTon") << "chkTon" << QRect(448, 200, 137, 25) << "Tonsignale bei Fehlern" << 8.25 << false << none << false;
        QTest::newRow("cmdUeber") << "cmdUeber" << QRect(424, 56, 121, 33) << "Programminfo" << 8.25 << true << none << false;
        QTest::newRow("cmdStop") << "cmdStop" << QRect(304, 160, 137, 33) << "Ende Überwachung" << 8.25 << true << none << false;
        QTest::newRow("cmdEnde") << "cmdEnde" << QRect(424, 96, 121, 33) << "Ende" << 8.25 << true << none << false;
        QTest::newRow("cmdMinimieren") << "cmdMinimieren" << QRect(448, 160, 137, 33) << "Minimieren" << 8.25 << true << none << false;
        QTest::newRow("cmdStart") << "cmdStart" << QRect(160, 160, 137, 33) << "Start Überwachung" << 8.25 << true << none << false;
        QTest::newRow("cmdZeitintervall") << "cmdZeitintervall" << QRect(16, 160, 137, 33) << "Zeitintervall (Millisec.)" << 8.25 << true << none << false;
        QTest::newRow("cmdDateifestlegen") << "cmdDateifestlegen" << QRect(424, 16, 121, 33) << "Datei festlegen" << 8.25 << true << none << false;
        QTest::newRow("lblLesezaehler") << "lblLesezaehler" << QRect(192, 112, 177, 17) << "" << 8.25 << false << centre << false;
        QTest::newRow("Line1") << "Line1" << QRect(0, 143, 640, 3) << "" << 0.0 << false << none << false;
        QTest::newRow("lblFehlerzahl") << "lblFehlerzahl" << QRect(216, 64, 129, 33) << "0" << 18.0 << true << centre << true;
        QTest::newRow("lblFehlertext") << "lblFehlertext" << QRect(16, 64, 193, 33) << "Netzwerkfehler:" << 18.0 << true << left << false;
        QTest::newRow("lblEndezeit") << "lblEndezeit" << QRect(328, 200, 81, 17) << "" << 8.25 << false << centre << true;
        QTest::newRow("lblstartzeit") << "lblstartzeit" << QRect(184, 200, 81, 17) << "" << 8.25 << false << centre << true;
        QTest::newRow("lblIntervall") << "lblIntervall" << QRect(40, 200, 81, 17) << "2000" << 8.25 << false << centre << true;
        QTest::newRow("lblPfad") << "lblPfad" << QRect(16, 24, 393, 17) << "" << 8.25 << false << left << true;
    }

    // Compares one control per row, with checks chosen by the control's real type: buttons and
    // check boxes by text, labels also by alignment and frame. A new control needs a row in
    // layout_data and an entry in the map below.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(qreal, points);
        QFETCH(bool, bold);
        QFETCH(int, alignment);
        QFETCH(bool, framed);
        Fixture f;
        QCOMPARE(f.window->size(), QSize(640, 257));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Drahtwacht"));
        // Leads from the row's name to the member. A name without an entry yields a null pointer
        // from value(), which the QVERIFY after the lookup catches before it is used.
        const QHash<QString, QWidget *> controls = {
            {"GifAlert", f.window->GifAlert}, {"GifTier", f.window->GifTier}, {"cmdReset", f.window->cmdReset},
            {"chkModus", f.window->chkModus}, {"chkTon", f.window->chkTon}, {"cmdUeber", f.window->cmdUeber},
            {"cmdStop", f.window->cmdStop}, {"cmdEnde", f.window->cmdEnde}, {"cmdMinimieren", f.window->cmdMinimieren},
            {"cmdStart", f.window->cmdStart}, {"cmdZeitintervall", f.window->cmdZeitintervall},
            {"cmdDateifestlegen", f.window->cmdDateifestlegen}, {"lblLesezaehler", f.window->lblLesezaehler},
            {"Line1", f.window->Line1}, {"lblFehlerzahl", f.window->lblFehlerzahl},
            {"lblFehlertext", f.window->lblFehlertext}, {"lblEndezeit", f.window->lblEndezeit},
            {"lblstartzeit", f.window->lblstartzeit}, {"lblIntervall", f.window->lblIntervall},
            {"lblPfad", f.window->lblPfad}};
        QWidget *w = controls.value(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
        QVERIFY(w->isVisible());
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            QCOMPARE(button->text(), text);
            // In Qt an ampersand in a button's text marks the next letter as an Alt shortcut, so
            // this keeps the buttons and check boxes free of such shortcuts.
            QVERIFY(!button->text().contains(u'&'));
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            QCOMPARE(label->text(), text);
            // The mask drops the vertical part, which would otherwise be mixed into the number and
            // make the comparison with AlignLeft or AlignHCenter fail.
            QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
            QCOMPARE(label->frameShape() == QFrame::Box, framed);
        }
        // Rows with 0.0 points, the pictures and the line, skip the font check.
        if (points > 0) {
            QCOMPARE(w->font().pointSizeF(), points);
            QCOMPARE(w->font().bold(), bold);
        }
    }

    // The styles people meet: Fusion (Qt's own, GNOME), Breeze (Plasma), Windows.
    // The scale of 2 runs as a suite of its own (QT_SCALE_FACTOR is read at start).
    void fixedTextsFitTheirControls_data()
    {
        QTest::addColumn<QString>("style");
        for (const char *style : {"Fusion", "Breeze", "Windows"})
            QTest::newRow(style) << QString::fromLatin1(style);
    }

    // Measures texts with the font and style really in use and compares them with the fixed
    // control sizes. Buttons, check boxes and labels are measured differently, because style and
    // frame take their room in different places.
    void fixedTextsFitTheirControls()
    {
        QFETCH(QString, style);
        // An unknown style name would leave the old style in place and test it a second time under
        // the wrong name, so the row is skipped.
        if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive))
            QSKIP(qPrintable(QStringLiteral("the style %1 is not installed for Qt 6 (Debian 12 has Breeze for Qt 5 only)")
                                 .arg(style)));
        // Kept because setStyle replaces and deletes the old style object; only its name can be
        // used to get it back.
        const QString beforeName = QApplication::style()->name();
        QApplication::setStyle(style);
        // Restores the style on every way out, also when a QVERIFY2 below returns early. Declared
        // before the Fixture, so it runs after the window is gone.
        const auto restore = qScopeGuard([&] { QApplication::setStyle(beforeName); });
        Fixture f;
        QCOMPARE(f.window->style()->name(), style.toLower());
        // QFontInfo tells the family that was really found, not the one asked for. With any other
        // substitute the widths below would be those of a different font.
        const QString resolved = QFontInfo(f.window->cmdStart->font()).family();
        QVERIFY2(resolved == QStringLiteral("MS Sans Serif") || resolved == QStringLiteral("Liberation Sans"),
                 qPrintable(QStringLiteral("resolved to %1; install fonts-liberation").arg(resolved)));
        const auto buttons = f.window->findChildren<QPushButton *>();
        for (QPushButton *b : buttons) {
            QStyleOptionButton option;
            option.initFrom(b);
            const int textWidth = b->fontMetrics().horizontalAdvance(b->text());
            // The width the style itself would like for the button. It goes into the failure
            // message only and decides nothing.
            const int needed = b->style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                                            QSize(textWidth, b->fontMetrics().height()), b).width();
            // Fusion pads buttons generously; the text itself must fit inside the frame.
            const int frame = 2 * b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, b);
            // Asks for the text, the frame on both sides and 4 pixels of air. With a frame width
            // of 1, a button 137 pixels wide has 137 - 2 - 4 = 131 pixels for its text.
            QVERIFY2(textWidth + frame + 4 <= b->width(),
                     qPrintable(QStringLiteral("%1: %2 px text in %3 px (%4 with style padding)")
                                    .arg(b->text()).arg(textWidth).arg(b->width()).arg(needed)));
        }
        for (QCheckBox *c : f.window->findChildren<QCheckBox *>()) {
            QStyleOptionButton option;
            option.initFrom(c);
            // The part of the check box left for the text once the style has taken its indicator
            // and spacing, which differ from style to style.
            const QRect contents = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, c);
            const int textWidth = c->fontMetrics().horizontalAdvance(c->text());
            QVERIFY2(textWidth <= contents.width(), qPrintable(QStringLiteral("%1 is %2 px, has %3")
                                                                .arg(c->text()).arg(textWidth).arg(contents.width())));
            // Room is taken on the right, never from a control there or beyond the window.
            QVERIFY2(f.window->rect().contains(c->geometry()), qPrintable(c->text()));
            // Looks at visible controls that begin further right than the check box. The x
            // comparison also leaves out the check box itself, which would otherwise intersect
            // with its own rectangle.
            for (QWidget *other : f.window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                QVERIFY2(other->x() <= c->x() || !other->isVisible() || !other->geometry().intersects(c->geometry()),
                         qPrintable(QStringLiteral("%1 covers a %2 at %3,%4").arg(c->text(), QString::fromLatin1(other->metaObject()->className())).arg(other->x()).arg(other->y())));
        }
        // Fixed label texts, and the widest texts the labels get at run time.
        const struct { QLabel *label; QString text; } texts[] = {
            {f.window->lblFehlertext, QStringLiteral("Netzwerkfehler:")},
            {f.window->lblFehlerzahl, QStringLiteral(" 999999")},
            {f.window->lblLesezaehler, QStringLiteral("Schreibversuche insgesamt:  99999")},
            {f.window->lblIntervall, QStringLiteral("2000")},
            {f.window->lblEndezeit, QStringLiteral("23:59:59")},
            {f.window->lblstartzeit, QStringLiteral("23:59:59")},
        };
        for (const auto &t : texts) {
            // contentsRect already leaves out the frame. The indent is taken off on both sides,
            // and max turns a negative indent, Qt's sign for "not set", into 0 so that it does not
            // add room.
            const int available = t.label->contentsRect().width() - 2 * std::max(0, t.label->indent());
            const int width = t.label->fontMetrics().horizontalAdvance(t.text);
            QVERIFY2(width <= available, qPrintable(QStringLiteral("\"%1\" is %2 px in %3 px").arg(t.text).arg(width).arg(available)));
        }
    }

    // Walks once round the window with the Tab key. The list holds ten controls and then the first
    // again, so ten key presses also prove that the focus comes back to the start.
    void keyboardOrder()
    {
        Fixture f;
        f.window->activateWindow();
        // Without an active window focusWidget() may be null, and the key clicks would have no
        // target.
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.window->cmdDateifestlegen));
        const QList<QWidget *> expected = {f.window->cmdDateifestlegen, f.window->cmdZeitintervall, f.window->cmdStart,
                                           f.window->cmdMinimieren, f.window->cmdEnde, f.window->cmdStop,
                                           f.window->cmdUeber, f.window->chkTon, f.window->chkModus,
                                           f.window->cmdReset, f.window->cmdDateifestlegen};
        QList<QWidget *> seen{QApplication::focusWidget()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        QCOMPARE(seen, expected);
        // No button is the default or becomes it by getting the focus, so Enter is not bound to a
        // button the user did not pick.
        for (QPushButton *b : f.window->findChildren<QPushButton *>())
            QVERIFY(!b->isDefault() && !b->autoDefault());
    }

    void startUp_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("path");
        QTest::newRow("nothing stored") << false << "";
        QTest::newRow("stored path") << true << "/mnt/Server Freigabe/Prüf datei.txt";
        QTest::newRow("stored pattern") << true << "*.*";
    }

    // Checks the state before anything is clicked: the timer is set to 2000 ms but off, and both
    // pictures stand still.
    void startUp()
    {
        QFETCH(bool, stored);
        QFETCH(QString, path);
        Fixture f(path, stored);
        QCOMPARE(f.window->lblPfad->text(), path);
        QCOMPARE(f.state.Testpfad, path);
        QCOMPARE(f.state.Versuchszaehler, std::optional<qint64>(0));
        // The failure count has no value yet, although its label shows "0". Tests below use this
        // to tell "no failure so far" from a count that Start has set to 0.
        QVERIFY(!f.state.Fehlerzaehler);
        QCOMPARE(f.window->lblLesezaehler->text(), QString());
        QCOMPARE(f.window->lblstartzeit->text(), QString());
        QCOMPARE(f.window->lblEndezeit->text(), QString());
        QCOMPARE(f.window->lblFehlerzahl->text(), QStringLiteral("0"));
        QCOMPARE(f.window->lblIntervall->text(), QStringLiteral("2000"));
        QVERIFY(f.window->chkTon->isChecked());
        QVERIFY(!f.window->chkModus->isChecked());
        QVERIFY(!f.window->timZeitgeber.isEnabled());
        QCOMPARE(f.window->timZeitgeber.interval(), 2000);
        QVERIFY(!f.window->GifTier->isPlaying());
        QVERIFY(!f.window->GifAlert->isPlaying());
        QVERIFY(!f.window->GifTier->autoStart());
    }

    // The label keeps the full path as its text even though it cannot show all of it, and the tool
    // tip makes up for what is cut off.
    void longPathCanBeReadInFull()
    {
        const QString path = QStringLiteral("/mnt/Server mit einem langen Namen/Abteilung Buchhaltung/Jahresabschluss 2026/"
                                            "Unterordner für Prüfungen/LEITPRUF.TXT");
        Fixture f(path, true);
        QLabel *label = f.window->lblPfad;
        QCOMPARE(label->text(), path);
        // Guards the premise: if the path fitted, the rest would prove nothing about long paths.
        QVERIFY2(label->fontMetrics().horizontalAdvance(path) > label->contentsRect().width(), "the path fits after all");
        // Hovering over the label shows the whole path.
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
        // Sent directly to the label, so the test depends neither on the real mouse position nor
        // on the hover delay.
        QApplication::sendEvent(label, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), path);
        // The tool tip belongs to the application, not to the window, and would otherwise stay up
        // into the next test.
        QToolTip::hideText();
    }

    // One run through Start, a failure, Reset, Stop and Start again. It follows which values each
    // button clears and which it leaves alone.
    void startStopReset()
    {
        Fixture f;
        // Both counters start above zero so that it shows which one Start clears: the failures go
        // from 3 to 0, the attempts stay at 7.
        f.state.Versuchszaehler = 7;
        f.state.Fehlerzaehler = 3;
        f.window->lblFehlerzahl->setText(QStringLiteral(" 3"));
        QTest::mouseClick(f.window->cmdStart, Qt::LeftButton);
        QVERIFY(f.window->timZeitgeber.isEnabled());
        QCOMPARE(f.window->lblstartzeit->text(), QStringLiteral("11:06:43"));
        QCOMPARE(f.state.Fehlerzaehler, std::optional<qint64>(0));
        QCOMPARE(f.window->lblFehlerzahl->text(), QStringLiteral(" 3")); // stale until the next failure
        QCOMPARE(f.state.Versuchszaehler, std::optional<qint64>(7));
        QVERIFY(f.window->GifTier->isPlaying());

        // A failing tick: the count continues, the failure count starts at 1.
        f.state.Testpfad = f.file(QStringLiteral("missing/x.txt"));
        // The folder in the path does not exist, so the write fails. Attempts go from 7 to 8,
        // failures from 0 to 1, and there is one beep.
        f.window->timZeitgeber_Timer();
        QCOMPARE(f.window->lblEndezeit->text(), QStringLiteral("11:06:43"));
        QCOMPARE(f.window->lblLesezaehler->text(), QStringLiteral("Schreibversuche insgesamt:  8"));
        QCOMPARE(f.window->lblFehlerzahl->text(), QStringLiteral(" 1"));
        QVERIFY(f.window->GifAlert->isPlaying());
        QCOMPARE(f.beeps, 1);

        // Reset in read mode still writes the write-test words.
        f.window->chkModus->setChecked(true);
        QTest::mouseClick(f.window->cmdReset, Qt::LeftButton);
        QCOMPARE(f.window->lblLesezaehler->text(), QStringLiteral("Schreibversuche insgesamt:  0"));
        QCOMPARE(f.window->lblFehlerzahl->text(), QStringLiteral("0"));
        // Reset clears the counts without stopping the monitoring.
        QVERIFY(f.window->timZeitgeber.isEnabled());
        // The first tick after Reset brings the words for the read mode, and the count begins at 1
        // again.
        f.window->timZeitgeber_Timer();
        QCOMPARE(f.window->lblLesezaehler->text(), QStringLiteral("Leseversuche insgesamt:  1"));

        // Stop: the moose stands still, the lamp keeps flashing, labels stay.
        QTest::mouseClick(f.window->cmdStop, Qt::LeftButton);
        QVERIFY(!f.window->timZeitgeber.isEnabled());
        QVERIFY(!f.window->GifTier->isPlaying());
        QVERIFY(f.window->GifAlert->isPlaying());
        QCOMPARE(f.window->lblLesezaehler->text(), QStringLiteral("Leseversuche insgesamt:  1"));
        QTest::mouseClick(f.window->cmdStart, Qt::LeftButton);
        QVERIFY(f.window->GifTier->isPlaying());
    }

    // Two failures, one beep: the check box is obeyed at the moment of the failure, and with the
    // sound off the failure is still counted.
    void soundFollowsTheCheckBox()
    {
        Fixture f;
        f.window->chkTon->setChecked(false);
        f.window->timZeitgeber_Timer(); // empty path: a failure
        QCOMPARE(f.beeps, 0);
        QCOMPARE(f.window->lblFehlerzahl->text(), QStringLiteral(" 1"));
        f.window->chkTon->setChecked(true);
        f.window->timZeitgeber_Timer();
        QCOMPARE(f.beeps, 1);
    }

    void aboutBoxPausesMonitoringAsItWas_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("while stopped") << false;
        QTest::newRow("while monitoring") << true;
    }

    // The timer must be off while the box is open and afterwards be as it was before, whether that
    // was on or off.
    void aboutBoxPausesMonitoringAsItWas()
    {
        QFETCH(bool, running);
        Fixture f;
        if (running)
            f.window->cmdStart_Click();
        const QString startTime = f.window->lblstartzeit->text();
        // Starts as true, so the check below also fails if no box was opened and the callback
        // never ran.
        bool enabledDuringBox = true;
        f.dialogs.duringBox = [&] { enabledDuringBox = f.window->timZeitgeber.isEnabled(); };
        QTest::mouseClick(f.window->cmdUeber, Qt::LeftButton);
        QVERIFY(!enabledDuringBox);
        // Stopped monitoring stays stopped: it would run unseen, with no start time.
        QCOMPARE(f.window->timZeitgeber.isEnabled(), running);
        QCOMPARE(f.dialogs.messageTitles, QStringList{QStringLiteral("Drahtwacht")});
        const QString text = f.dialogs.messages.value(0);
        QCOMPARE(f.state.Infotext, text);
        QVERIFY(text.endsWith(QStringLiteral("anlegen!  -   Version 1.0, 2/99, O.Tamrell")));
        QVERIFY(!text.contains(u'\n'));
        QVERIFY2(text.size() >= 420 && text.size() <= 440, qPrintable(QString::number(text.size())));
        // Closing the box must not go through a new start: the label stays empty if monitoring was
        // stopped, and keeps its time if it was running.
        QCOMPARE(f.window->lblstartzeit->text(), startTime);
        QCOMPARE(f.window->GifTier->isPlaying(), running);
    }

    // Each row gives the text typed, the timer's interval, the label and whether ticks come.
    // Blanks, tabs and line breaks are skipped, and reading ends at the first character that does
    // not belong to a number, a comma included, so "750,5" is 750. The label keeps the number as
    // read, with a decimal comma, while the interval is rounded to a whole number and held between
    // 0 and 2147483647.
    void intervalCommand_data()
    {
        QTest::addColumn<QString>("input"); // null: Cancel
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("750") << "750" << 750 << "750" << true;
        QTest::newRow("7 50") << "7 50" << 750 << "750" << true;
        QTest::newRow("750ms") << "750ms" << 750 << "750" << true;
        QTest::newRow("750,5") << "750,5" << 750 << "750" << true;
        // A half goes to the even neighbour: 750.5 becomes 750 and 751.5 becomes 752, while the
        // label keeps the fraction.
        QTest::newRow("750.5 half to even") << "750.5" << 750 << "750,5" << true;
        QTest::newRow("751.5 half to even") << "751.5" << 752 << "751,5" << true;
        QTest::newRow("cancel") << QString() << 0 << "0" << false;
        QTest::newRow("empty") << "" << 0 << "0" << false;
        QTest::newRow("abc") << "abc" << 0 << "0" << false;
        QTest::newRow("negative acts as 0") << "-5" << 0 << "-5" << false;
        QTest::newRow(".5 rounds to 0") << ".5" << 0 << "0,5" << false;
        // Without its blanks this is 12.5, which lies between 12 and 13 and goes to the even 12.
        QTest::newRow("1 2 . 5") << "1 2 . 5" << 12 << "12,5" << true;
        // Far beyond an int, so the interval stops at the largest one. The label shows the number
        // itself, rounded to 15 digits.
        QTest::newRow("30 digits: the largest") << "123456789012345678901234567890" << 2147483647
                                                << "1,23456789012346E+29" << true;
        QTest::newRow("400 digits: the largest too") << QString(400, u'9') << 2147483647 << "1,79769313486232E+308" << true;
        QTest::newRow("tabs and line feeds") << "\t1\n5\r\n0" << 150 << "150" << true;
    }

    // Gives the command twice, first by a direct call with 333 and then by a click with the row's
    // input, so the second answer has to replace an interval that is already running.
    void intervalCommand()
    {
        QFETCH(QString, input);
        QFETCH(int, interval);
        QFETCH(QString, label);
        QFETCH(bool, ticking);
        Fixture f;
        // A time the clock at 11:06:43 cannot produce. If it is still there at the end, the
        // interval command has switched monitoring on without writing a start time.
        f.window->lblstartzeit->setText(QStringLiteral("10:00:00"));
        f.dialogs.inputAnswers = {QStringLiteral("333"), input};
        bool enabledDuringBox = true;
        f.dialogs.duringBox = [&] { enabledDuringBox = f.window->timZeitgeber.isEnabled(); };
        f.window->cmdZeitintervall_Click();
        QTest::mouseClick(f.window->cmdZeitintervall, Qt::LeftButton);
        QVERIFY(!enabledDuringBox);
        QCOMPARE(f.dialogs.inputCalls.size(), 2);
        for (const auto &call : f.dialogs.inputCalls) {
            QCOMPARE(call.prompt, QStringLiteral("Bitte Intervall in Millisekunden eingeben"));
            QCOMPARE(call.title, QStringLiteral("Testintervall"));
            // Asked for on the second call too, after 333 was entered: the suggestion stays at
            // 2000 and does not follow the last interval.
            QCOMPARE(call.defaultText, QStringLiteral("2000"));
        }
        QCOMPARE(f.window->timZeitgeber.interval(), interval);
        // Enabled and ticking are two things: with an interval of 0 the timer counts as enabled,
        // yet isTicking is false.
        QVERIFY(f.window->timZeitgeber.isEnabled());
        QCOMPARE(f.window->timZeitgeber.isTicking(), ticking);
        QCOMPARE(f.window->lblIntervall->text(), label);
        QVERIFY(f.window->GifTier->isPlaying());
        QCOMPARE(f.window->lblstartzeit->text(), QStringLiteral("10:00:00"));
    }

    // A plain QTimer with interval 0 fires whenever the event loop is idle, which would give a
    // flood of attempts within the 100 ms waited here. The count has to stay at 0 instead.
    void zeroIntervalNeverTestsTheShare()
    {
        Fixture f;
        f.dialogs.inputAnswers = {QString()};
        f.window->cmdZeitintervall_Click();
        QTest::qWait(100);
        QCOMPARE(f.window->lblLesezaehler->text(), QString());
        QCOMPARE(f.state.Versuchszaehler, std::optional<qint64>(0));
    }

    // In the cancelled rows the expected path equals the preset: Cancel does not keep the earlier
    // path but takes over "*.*" or "LEITPRUF.TXT".
    void fileCommand_data()
    {
        QTest::addColumn<bool>("readMode");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("expectedPath");
        const QString readTitle = QStringLiteral("Bitte eine Datei auswählen (Lesetest)");
        const QString writeTitle = QStringLiteral("Bitte eine Testdatei anlegen (Inhalt wird überschrieben!)");
        const int open = int(Dialogs::FileMode::Open), save = int(Dialogs::FileMode::Save);
        QTest::newRow("read, cancelled") << true << false << open << readTitle << "*.*" << "*.*";
        QTest::newRow("read, chosen") << true << true << open << readTitle << "*.*" << "/srv/Prüfung/a b.txt";
        QTest::newRow("write, cancelled") << false << false << save << writeTitle << "LEITPRUF.TXT" << "LEITPRUF.TXT";
        QTest::newRow("write, chosen") << false << true << save << writeTitle << "LEITPRUF.TXT" << "/srv/Prüfung/a b.txt";
    }

    // Clicks twice so that the second request shows whether the first choice leaks into the
    // preset. The result has to agree in four places: state, label, tool tip and stored setting.
    void fileCommand()
    {
        QFETCH(bool, readMode);
        QFETCH(bool, confirm);
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, preset);
        QFETCH(QString, expectedPath);
        Fixture f;
        f.window->chkModus->setChecked(readMode);
        // Without an answer set, the scripted dialog stands for Cancel.
        if (confirm)
            f.dialogs.fileAnswer = expectedPath;
        QTest::mouseClick(f.window->cmdDateifestlegen, Qt::LeftButton);
        QTest::mouseClick(f.window->cmdDateifestlegen, Qt::LeftButton);
        QCOMPARE(f.dialogs.fileRequests.size(), 2);
        for (const auto &request : f.dialogs.fileRequests) {
            QCOMPARE(int(request.mode), mode);
            QCOMPARE(request.title, title);
            QCOMPARE(request.fileName, preset); // the preset every time, not the last choice
            QCOMPARE(request.initialDirectory, QStringLiteral("/opt/drahtwacht/bin"));
            QCOMPARE(request.filter, QStringLiteral("*.*"));
            QCOMPARE(request.defaultExtension, QStringLiteral("txt"));
        }
        QCOMPARE(f.state.Testpfad, expectedPath);
        QCOMPARE(f.window->lblPfad->text(), expectedPath);
        QCOMPARE(f.window->lblPfad->toolTip(), expectedPath);
        // Read through a second store on the same folder, so the path must really have been
        // written and not just be held by the window's own store.
        QCOMPARE(TestPathSetting::read(SettingsStore(f.configDir.path())), expectedPath);
        QVERIFY(!f.window->timZeitgeber.isEnabled());
    }

    // The share comes back from another source (a new server, another
    // export): choosing the file again, even the same one, accepts it.
    void choosingTheFileAcceptsItsNewPlace()
    {
        // Two file systems are mounted in turn on the same folder, so the path stays the same
        // while what lies behind it changes. Of the four ticks, the first passes, the second fails
        // on the new source, and the last two pass after the file is chosen again.
        Fixture f;
        const QString share = f.file(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(share));
        const QString testFile = share + QStringLiteral("/LEITPRUF.TXT");
        {
            const ScopedMount first = ScopedMount::tmpfs(share, QStringLiteral("size=64k"), "server-a");
            // Mounting may not be permitted here, which skips the test. Once the first mount has
            // worked, a failure of the second counts as an error.
            if (!first.ok())
                QSKIP(qPrintable(first.error()));
            f.dialogs.fileAnswer = testFile;
            f.window->cmdDateifestlegen_Click();
            f.window->timZeitgeber_Timer();
            QVERIFY(!f.state.Fehlerzaehler); // passed, on server-a
        }
        const ScopedMount second = ScopedMount::tmpfs(share, QStringLiteral("size=64k"), "server-b");
        QVERIFY2(second.ok(), qPrintable(second.error()));
        f.window->timZeitgeber_Timer();
        QCOMPARE(f.state.Fehlerzaehler, 1); // another file system than before

        // fileAnswer still holds the same path, so nothing but the act of choosing differs from
        // the tick that failed.
        f.window->cmdDateifestlegen_Click(); // the same file, chosen again
        f.window->timZeitgeber_Timer();
        f.window->timZeitgeber_Timer();
        QCOMPARE(f.state.Fehlerzaehler, 1);
        // The failed tick counts as an attempt too: 1 + 1 + 2 = 4, of which 1 failed.
        QCOMPARE(f.state.Versuchszaehler, 4);
        // The file written on server-a went to the other file system, so the text found here was
        // written to server-b.
        QFile written(testFile);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().startsWith("\"Drahtwacht, V.1.0"));
    }

    // The interval command alone starts the timer, and from there on only real ticks of 20 ms
    // raise the count. A Start click is not needed.
    void realTicksDriveTheCycle()
    {
        Fixture f;
        // An empty file is enough for the read test to pass. The temporary QFile closes it again
        // at the end of the statement.
        QFile(f.file(QStringLiteral("ok.txt"))).open(QIODevice::WriteOnly);
        f.state.Testpfad = f.file(QStringLiteral("ok.txt"));
        f.window->chkModus->setChecked(true);
        f.dialogs.inputAnswers = {QStringLiteral("20")};
        f.window->cmdZeitintervall_Click();
        QTRY_VERIFY(f.state.Versuchszaehler.value_or(0) >= 5);
        QVERIFY(!f.state.Fehlerzaehler);
        QVERIFY(!f.window->infoWindow());
        QVERIFY(f.window->lblLesezaehler->text().startsWith(QStringLiteral("Leseversuche insgesamt:  ")));
        // Minimised, monitoring goes on.
        f.window->cmdMinimieren_Click();
        QVERIFY(f.window->isMinimized());
        // Taken after minimising, so the five further attempts must have come while the window was
        // minimised.
        const qint64 before = *f.state.Versuchszaehler;
        QTRY_VERIFY(*f.state.Versuchszaehler >= before + 5);
    }

    // Follows one flash window from the first failure until it is gone, then the next one. Ticks
    // of 100 ms against a life of 500 ms make several failures fall into the time it shows.
    void flashWindowLifecycle()
    {
        Fixture f;
        f.window->chkModus->setChecked(true);
        f.state.Testpfad = f.file(QStringLiteral("missing.txt"));
        f.dialogs.inputAnswers = {QStringLiteral("100")};
        f.window->cmdZeitintervall_Click();

        QTRY_VERIFY(f.window->infoWindow());
        // A QPointer turns null when the window is deleted, which is how the test notices its end
        // without touching a dead object.
        QPointer<frmInfo> first = f.window->infoWindow();
        // When it was created, from what is left of its 500 ms, and when it
        // went, from its own signal: no polling step in either.
        QElapsedTimer clock;
        clock.start();
        // Puts the creation on the scale of the clock just started, as a negative number: with 480
        // ms left of 500 it is -20. If the window then goes at 490, it lived 490 - (-20) = 510 ms.
        const qint64 createdAt = first->timEntladen.remainingTime() - 500;
        qint64 closedAt = -1;
        connect(first, &QObject::destroyed, this, [&] { closedAt = clock.elapsed(); });
        QCOMPARE(first->lblFehlertext->text(), QStringLiteral("Netzwerk-Lesefehler: "));
        QCOMPARE(first->lblFehlerzahlinfo->text(), QStringLiteral(" 1"));
        QVERIFY(first->isVisible());
        QVERIFY(first->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(first->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(first->size(), QSize(381, 42));
        QCOMPARE(first->lblFehlertext->geometry(), QRect(9, 9, 241, 25));
        QCOMPARE(first->lblFehlerzahlinfo->geometry(), QRect(265, 9, 105, 25));
        QCOMPARE(first->palette().color(QPalette::Window), QColor(192, 0, 0));
        QCOMPARE(first->lblFehlertext->palette().color(QPalette::Window), QColor(255, 0, 0));
        QCOMPARE(first->frameGeometry().center(), f.window->frameGeometry().center());

        // Further failures while it shows: no new window, no new texts.
        QTRY_VERIFY(f.state.Fehlerzaehler.value_or(0) >= 3);
        // The count has reached 3 or more by now, yet it is the same window and it still shows the
        // 1 it was opened with.
        QCOMPARE(f.window->infoWindow(), first.data());
        QCOMPARE(first->lblFehlerzahlinfo->text(), QStringLiteral(" 1"));

        QTRY_VERIFY(!first);
        const qint64 lived = closedAt - createdAt;
        // The lower bound is 499 because both times are cut to whole milliseconds. The upper one
        // leaves room for a busy machine.
        QVERIFY2(lived >= 499 && lived <= 1500, qPrintable(QStringLiteral("shown for %1 ms").arg(lived)));
        // The next failure brings a fresh window with the count of that moment.
        QTRY_VERIFY(f.window->infoWindow() && !f.window->infoWindow()->isUnloaded());
        const QString count = f.window->infoWindow()->lblFehlerzahlinfo->text();
        // The first window showed failure 1 and stood for about 500 ms, in which ticks of 100 ms
        // add several more, so a fresh window has to begin at 5 or above.
        QVERIFY2(count.trimmed().toInt() >= 5, qPrintable(count));
        QCOMPARE(count, f.window->lblFehlerzahl->text());
    }

    // The end is tried in its fullest state, with the flash window showing and the timer running,
    // so that both have to be cleared away along with the main window.
    void endClosesEverything()
    {
        Fixture f;
        f.window->timZeitgeber_Timer(); // a failure brings the flash window
        QPointer<frmInfo> info = f.window->infoWindow();
        QVERIFY(info && info->isVisible());
        f.window->cmdStart_Click();
        QTest::mouseClick(f.window->cmdEnde, Qt::LeftButton);
        // The callback merely counts, so the program goes on and the closed windows can still be
        // looked at.
        QCOMPARE(f.programEnds, 1);
        QVERIFY(!f.window->isVisible());
        QVERIFY(!f.window->timZeitgeber.isEnabled());
        // The flash window may be deleted or just hidden by now; the null check comes first
        // because info must not be used once it is deleted.
        QVERIFY(!info || !info->isVisible());
    }
};

// Creates the QApplication the widgets need and runs the private slots in the order they are
// declared, each with the rows of its _data function if it has one.
QTEST_MAIN(MainWindowTest)
#include "tst_frmhaupt.moc"
