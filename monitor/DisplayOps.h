#pragma once

#include <QString>

// What the test cycle needs from the windows. The main window answers all of
// them; flash() brings up the error flash window.
class DisplayOps
{
public:
    virtual ~DisplayOps() = default;
    // Check box states: 0 unchecked, 1 checked.
    virtual int modeState() = 0;
    virtual int soundState() = 0;
    virtual void showAttempts(const QString &text) = 0;
    virtual void showFailures(const QString &text) = 0;
    virtual void startAlert() = 0;
    virtual void beep() = 0;
    virtual void flash() = 0;
};
