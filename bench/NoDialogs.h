#pragma once

#include "Dialogs.h"

// The benchmarks measure the window, not a person: no dialog ever opens, and
// an input box answers with the given text.
class NoDialogs final : public Dialogs
{
public:
    QString answer;
    QString inputBox(QWidget *, const QString &, const QString &, const QString &) override { return answer; }
    void messageBox(QWidget *, const QString &, const QString &) override {}
    std::optional<QString> fileDialog(QWidget *, const FileRequest &) override { return std::nullopt; }
};
