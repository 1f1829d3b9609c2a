#pragma once

#include "DisplayOps.h"

#include <QStringList>

// Answers the check box states it is given and records every other operation
// as "name" or "name:text", in order.
class RecordingDisplay final : public DisplayOps
{
public:
    int mode = 0;
    int sound = 1;
    QStringList calls;

    int modeState() override { return mode; }
    int soundState() override { return sound; }
    void showAttempts(const QString &text) override { calls << QStringLiteral("attempts:") + text; }
    void showFailures(const QString &text) override { calls << QStringLiteral("failures:") + text; }
    void startAlert() override { calls << QStringLiteral("alert"); }
    void beep() override { calls << QStringLiteral("beep"); }
    void flash() override { calls << QStringLiteral("flash"); }
};
