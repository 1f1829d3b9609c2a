#pragma once

#include "Dialogs.h"

#include <QStringList>

#include <functional>

// Answers the program's modal boxes from a script and records what they were
// asked. While a box is "open", duringBox runs, so tests can look at the
// window in that moment.
class ScriptedDialogs final : public Dialogs
{
public:
    QStringList inputAnswers;   // a null QString stands for Cancel
    std::optional<QString> fileAnswer; // nothing: the user cancels
    std::function<void()> duringBox;

    struct InputCall { QString prompt, title, defaultText; };
    QList<InputCall> inputCalls;
    QStringList messages, messageTitles;
    QList<FileRequest> fileRequests;

    QString inputBox(QWidget *, const QString &prompt, const QString &title, const QString &defaultText) override
    {
        inputCalls.append({prompt, title, defaultText});
        if (duringBox)
            duringBox();
        return inputAnswers.isEmpty() ? QString() : inputAnswers.takeFirst();
    }

    void messageBox(QWidget *, const QString &text, const QString &title) override
    {
        messages << text;
        messageTitles << title;
        if (duringBox)
            duringBox();
    }

    std::optional<QString> fileDialog(QWidget *, const FileRequest &request) override
    {
        fileRequests << request;
        if (duringBox)
            duringBox();
        return fileAnswer;
    }
};
