#pragma once

#include "Dialogs.h"

// The main window's file dialog control: it keeps its settings between uses,
// shows an open or a save dialog, and afterwards holds the chosen path in
// FileName, or the preset name unchanged when the user cancelled.
class CommonDialog
{
public:
    CommonDialog(Dialogs &dialogs, QWidget *parent);

    QString InitDir;
    QString DialogTitle;
    QString FileName;
    const QString Filter = QStringLiteral("*.*");
    const QString DefaultExt = QStringLiteral("txt");

    void ShowOpen();
    void ShowSave();

private:
    void show(Dialogs::FileMode mode);

    Dialogs &m_dialogs;
    QWidget *m_parent;
};
