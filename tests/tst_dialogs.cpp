// The real Qt dialogs behind the file command and the interval command, shown
// offscreen and answered as a person would: the open dialog on screen is
// found, looked at and confirmed or cancelled.
#include "CommonDialog.h"
#include "Dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs act on the first modal dialog that opens. A further modal dialog (a
// question the program must not ask) is counted and cancelled, and so is the
// first one if it is still open afterwards, so that nothing hangs.
class Answer : public QObject
{
public:
    // Polling starts here, so an Answer has to exist before the call that opens the dialog. That
    // call blocks in the dialog's own event loop, where the timer keeps firing. Locals that act
    // captures by reference have to outlive this object.
    explicit Answer(std::function<void(QWidget *)> act) : m_act(std::move(act))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            if (!m_answered) {
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    m_answered = modal;
                    // Set before the deferred call is queued, so that the ticks arriving before or
                    // during act leave the dialog alone.
                    m_acting = true;
                    // Outside this timer's handler, so that the poll goes on
                    // while act waits or clicks.
                    QTimer::singleShot(0, this, [this, modal] {
                        m_act(modal);
                        // Reached even when a QVERIFY inside act fails, because the macro returns
                        // from act only. The dialog then remains open and the countdown below
                        // starts for it.
                        m_acting = false;
                    });
                }
                return;
            }
            // The list holds hidden windows and widgets of other kinds too, hence the cast and the
            // visibility test.
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QDialog *>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                // While act runs, the short circuit leaves m_stillOpen untouched. Afterwards each
                // tick that finds the dialog open adds one: 1 to 50 are tolerated, about half a
                // second at 10 ms a tick, and the 51st falls through to the rejection.
                if (dialog == m_answered && (m_acting || ++m_stillOpen <= 50))
                    continue;
                // The answered dialog counts here as well if it outstays its grace period, so a
                // zero also says that it closed by itself.
                ++extraDialogs;
                dialog->reject();
            }
        });
        m_poll.start(10);
    }
    int extraDialogs = 0;

private:
    std::function<void(QWidget *)> m_act;
    QTimer m_poll;
    // A QPointer, since the dialog may be destroyed while the poll still runs; a plain pointer
    // would dangle.
    QPointer<QWidget> m_answered;
    bool m_acting = false;
    int m_stillOpen = 0;
};

// Clicks the dialog's confirming button (Speichern, Öffnen, OK).
void confirm(QWidget *dialog)
{
    // The button is found by its role, so the language of its label doesn't matter. A failing
    // check leaves this function only, and the caller carries on.
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    for (QAbstractButton *button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            // Clicking a disabled button does nothing, which would otherwise show up only later as
            // a dialog that stays open.
            QVERIFY(button->isEnabled());
            button->click();
            return;
        }
    QFAIL("no confirming button");
}

// Gives the names in view order, or an empty list if the view isn't found, so a caller can keep
// retrying until the folder has loaded.
QStringList listedNames(QFileDialog *dialog)
{
    const auto *view = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
    QStringList names;
    if (!view)
        return names;
    // Rows are counted below the folder on display; the model's own top level is not that folder.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    return names;
}

} // namespace

class DialogsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QtDialogs m_dialogs;

    // The preset goes into FileName, the same field in which the tests later look for the chosen
    // path.
    CommonDialog fileCommand(const QString &title, const QString &preset)
    {
        CommonDialog dialog(m_dialogs, nullptr);
        dialog.InitDir = m_dir.path();
        dialog.DialogTitle = title;
        dialog.FileName = preset;
        return dialog;
    }

private Q_SLOTS:
    // Runs once before all tests. openDialogListsFilesWithoutADot waits for exactly these three
    // entries, so another file left in the folder would make it fail.
    void initTestCase()
    {
        for (const char *name : {"LEITPRUF.TXT", "ohnepunkt", "mit.punkt"}) {
            QFile file(m_dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("vorher");
        }
    }

    void saveDialog_data()
    {
        QTest::addColumn<QString>("typed"); // null: the preset is kept
        QTest::addColumn<QString>("chosen");
        // The null QString leaves the preset in place. The file exists, so an overwrite question
        // would be possible here, and extraDialogs would count it.
        QTest::newRow("preset, an existing file: no question") << QString() << "LEITPRUF.TXT";
        QTest::newRow("a name without suffix gets .txt") << "neu"
                                                         << "neu.txt";
        QTest::newRow("a name with a suffix keeps it") << "neu.log"
                                                       << "neu.log";
    }

    void saveDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        const QString title =
            QStringLiteral("Bitte eine Testdatei anlegen (Inhalt wird überschrieben!)");
        CommonDialog dialog = fileCommand(title, QStringLiteral("LEITPRUF.TXT"));
        QString shownTitle, shownName;
        // The lambda only records what it saw; the comparisons follow once ShowSave has returned.
        // If a check inside it fails, the recorded strings stay empty.
        Answer answer([&](QWidget *w) {
            auto *fileDialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(fileDialog);
            shownTitle = fileDialog->windowTitle();
            auto *name = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            shownName = name->text();
            if (!typed.isNull())
                name->setText(typed);
            confirm(fileDialog);
        });
        dialog.ShowSave();
        QCOMPARE(shownTitle, title);
        QCOMPARE(shownName, QStringLiteral("LEITPRUF.TXT"));
        QCOMPARE(answer.extraDialogs, 0);
        // A confirmed name comes back as a full path, even where the preset was a bare name: "neu"
        // ends as the folder's path plus "neu.txt".
        QCOMPARE(dialog.FileName, m_dir.filePath(chosen));
    }

    void openDialogListsFilesWithoutADot()
    {
        // With "*.*" taken literally as a pattern, "ohnepunkt" would be missing from the list.
        CommonDialog dialog = fileCommand(QStringLiteral("Bitte eine Datei auswählen (Lesetest)"),
                                          QStringLiteral("*.*"));
        QStringList names;
        QString shownTitle;
        Answer answer([&](QWidget *w) {
            auto *fileDialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(fileDialog);
            shownTitle = fileDialog->windowTitle();
            // The folder is read in the background.
            QTRY_COMPARE(listedNames(fileDialog).size(), 3);
            // Copied while the dialog is still open, since the list can't be read from it after
            // ShowOpen returns.
            names = listedNames(fileDialog);
            fileDialog->reject();
        });
        dialog.ShowOpen();
        QCOMPARE(shownTitle, QStringLiteral("Bitte eine Datei auswählen (Lesetest)"));
        // Makes the comparison independent of the view's sorting. Capitals sort before small
        // letters, so LEITPRUF.TXT comes first.
        names.sort();
        QCOMPARE(names, (QStringList{"LEITPRUF.TXT", "mit.punkt", "ohnepunkt"}));
        // Cancelled: the preset stays.
        QCOMPARE(dialog.FileName, QStringLiteral("*.*"));
    }

    void cancelKeepsThePreset()
    {
        CommonDialog dialog = fileCommand(QStringLiteral("Titel"), QStringLiteral("LEITPRUF.TXT"));
        Answer answer([](QWidget *w) { qobject_cast<QDialog *>(w)->reject(); });
        dialog.ShowSave();
        // The bare name tells cancelling from confirming: in saveDialog the same preset, once
        // confirmed, turns into a full path.
        QCOMPARE(dialog.FileName, QStringLiteral("LEITPRUF.TXT"));
    }

    void inputBox_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("OK with the default") << true << QString() << "2000";
        QTest::newRow("OK with a new value") << true << "750"
                                             << "750";
        // The empty literal gives an empty but non-null QString, so the box is really cleared,
        // whereas the null QString in the first row keeps the default 2000.
        QTest::newRow("OK with an empty box") << true << ""
                                              << "";
        // 750 is typed before cancelling, which shows that the entry is discarded and neither it
        // nor the default is returned.
        QTest::newRow("Cancel") << false << "750"
                                << "";
    }

    void inputBox()
    {
        QFETCH(bool, confirmed);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QString title, prompt, shown;
        Answer answer([&](QWidget *w) {
            auto *input = qobject_cast<QInputDialog *>(w);
            QVERIFY(input);
            title = input->windowTitle();
            prompt = input->labelText();
            auto *edit = input->findChild<QLineEdit *>();
            QVERIFY(edit);
            shown = edit->text();
            if (!typed.isNull())
                edit->setText(typed);
            if (confirmed)
                confirm(input);
            else
                input->reject();
        });
        // Blocks until the lambda above has confirmed or rejected the box, so title, prompt and
        // shown are filled in by the time they are compared.
        const QString answered =
            m_dialogs.inputBox(nullptr, QStringLiteral("Bitte Intervall in Millisekunden eingeben"),
                               QStringLiteral("Testintervall"), QStringLiteral("2000"));
        QCOMPARE(title, QStringLiteral("Testintervall"));
        QCOMPARE(prompt, QStringLiteral("Bitte Intervall in Millisekunden eingeben"));
        QCOMPARE(shown, QStringLiteral("2000"));
        QCOMPARE(answered, result);
        QVERIFY(answered.isEmpty() == result.isEmpty());
    }
};

// Widgets need a QApplication, which this macro creates before it runs the test slots.
QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
