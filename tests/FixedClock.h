/*
 * Reports one unchanging moment in summer time, whatever the real time.
 */
#pragma once

#include "Clock.h"

// 20.06.1999 11:06:43, local time.
class FixedClock final : public Clock
{
public:
    std::tm now() const override
    {
        // No mktime() fills in the derived fields: tm_yday is 151 days through May plus 19.
        std::tm t{};
        t.tm_year = 1999 - 1900;
        t.tm_mon = 5;
        t.tm_mday = 20;
        t.tm_hour = 11;
        t.tm_min = 6;
        t.tm_sec = 43;
        t.tm_wday = 0;
        t.tm_yday = 170;
        t.tm_isdst = 1;
        return t;
    }
};
