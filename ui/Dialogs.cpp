/*
 * Puts up Qt's modal dialogs for text entry, messages and file choice; each call blocks in a
 * nested event loop until the user answers, so other events are handled meanwhile.
 */
#include "Dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

QString QtDialogs::inputBox(QWidget *parent, const QString &prompt, const QString &title,
                            const QString &defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, defaultText, &ok);
    // Cancel gives a null QString and drops what was typed; isEmpty() is true for that and for OK
    // on a blank field alike.
    return ok ? text : QString();
}

void QtDialogs::messageBox(QWidget *parent, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> QtDialogs::fileDialog(QWidget *parent, const FileRequest &request)
{
    QFileDialog dialog(parent, request.title, request.initialDirectory);
    dialog.setAcceptMode(request.mode == FileMode::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // The file need not exist yet, and the user is not asked before it is replaced.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // "*.*" means every file; here many files have no dot.
    dialog.setNameFilter(request.filter == QStringLiteral("*.*") ? QStringLiteral("*") : request.filter);
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.selectFile(request.fileName);
    // A cancelled dialog yields nullopt, not an empty path; the check for an empty list keeps
    // constFirst() within its bounds.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
