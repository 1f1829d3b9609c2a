/*
 * Both public calls pass the stored settings to the injected Dialogs and differ only in mode; a
 * chosen path becomes the next call's preset name.
 */
#include "CommonDialog.h"

CommonDialog::CommonDialog(Dialogs &dialogs, QWidget *parent) : m_dialogs(dialogs), m_parent(parent) {}

void CommonDialog::ShowOpen()
{
    show(Dialogs::FileMode::Open);
}

void CommonDialog::ShowSave()
{
    show(Dialogs::FileMode::Save);
}

void CommonDialog::show(Dialogs::FileMode mode)
{
    const std::optional<QString> chosen =
        m_dialogs.fileDialog(m_parent, {mode, InitDir, DialogTitle, FileName, Filter, DefaultExt});
    if (chosen)
        FileName = *chosen;
}
