#pragma once

#include <QByteArray>
#include <QString>

#include <ctime>

// The wall clock, replaceable where tests must fix the time.
class Clock
{
public:
    virtual ~Clock() = default;
    // Local broken-down time.
    virtual std::tm now() const;
};

// Texts in the user's LC_TIME formats, as bytes in the locale's character set:
// the short date (20.06.1999 under de_DE) and the long time (11:06:43).
QByteArray shortDateBytes(const std::tm &t);
QByteArray longTimeBytes(const std::tm &t);

QString shortDateText(const std::tm &t);
QString longTimeText(const std::tm &t);
