#pragma once

#include <QString>

#include <optional>

class QWidget;

// The modal boxes the program shows. The program uses QtDialogs; tests script
// their own answers.
class Dialogs
{
public:
    enum class FileMode { Open, Save };

    struct FileRequest
    {
        FileMode mode = FileMode::Open;
        QString initialDirectory;
        QString title;
        QString fileName;
        QString filter;
        QString defaultExtension;
    };

    virtual ~Dialogs() = default;
    // A one-line input box; Cancel gives the empty text.
    virtual QString inputBox(QWidget *parent, const QString &prompt, const QString &title,
                             const QString &defaultText) = 0;
    // A message box with OK only and no symbol.
    virtual void messageBox(QWidget *parent, const QString &text, const QString &title) = 0;
    // A file dialog; the chosen path, or nothing when cancelled.
    virtual std::optional<QString> fileDialog(QWidget *parent, const FileRequest &request) = 0;
};

class QtDialogs final : public Dialogs
{
public:
    QString inputBox(QWidget *parent, const QString &prompt, const QString &title,
                     const QString &defaultText) override;
    void messageBox(QWidget *parent, const QString &text, const QString &title) override;
    std::optional<QString> fileDialog(QWidget *parent, const FileRequest &request) override;
};
