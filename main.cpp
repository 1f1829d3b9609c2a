/*
 * Sets up the parts the main window works with, then hands control to Qt's event loop until the
 * application ends.
 */
#include "Clock.h"
#include "Dialogs.h"
#include "FileAccess.h"
#include "Module1.h"
#include "SettingsStore.h"
#include "Look.h"
#include "frmHaupt.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char **argv)
{
    preferPlainImageTransfer();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Drahtwacht"));
    QApplication::setDesktopFileName(QStringLiteral("de.drahtwacht.Drahtwacht"));

    // The toolkit's own buttons (OK, Abbrechen) in the user's language.
    QTranslator qtTranslator;
    // installTranslator() does not take ownership, so qtTranslator has to live in main() until
    // exec() has returned.
    if (qtTranslator.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    Module1 state;
    SettingsStore settings;
    QtDialogs dialogs;
    DirectFileAccess files;
    Clock clock;

    auto *window = new frmHaupt(state, settings, dialogs, files, clock, Platform::system());
    // Closing the window deletes it, so it has to come from new, and the pointer must not be used
    // after exec().
    window->setAttribute(Qt::WA_DeleteOnClose);
    QApplication::setWindowIcon(window->windowIcon());
    window->showCentred();
    return QApplication::exec();
}
