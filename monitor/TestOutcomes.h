#pragma once

#include "Cause.h"

#include <QString>

// What the test cycle tells the record of each outcome, as it tells the
// windows through DisplayOps: the cycle knows no log of its own. The
// program hands the outage log in (LoggedOutcomes).
class TestOutcomes
{
public:
    virtual ~TestOutcomes() = default;
    virtual void testFailed(bool readTest, const QString &path, const Cause &cause) = 0;
    // More is known of why the outage under way goes on (a check of the server).
    virtual void causeNow(const Cause &cause) = 0;
    virtual void testPassed() = 0;
};
