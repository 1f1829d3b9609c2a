#pragma once

#include "OutageLog.h"
#include "TestOutcomes.h"

// The outage log as the test cycle's record of its outcomes.
class LoggedOutcomes final : public TestOutcomes
{
public:
    explicit LoggedOutcomes(OutageLog *log) : m_log(log) {}

    void testFailed(bool readTest, const QString &path, const Cause &cause) override
    {
        m_log->testFailed(readTest, path, cause);
    }
    void causeNow(const Cause &cause) override { m_log->causeNow(cause); }
    void testPassed() override { m_log->testPassed(); }

private:
    OutageLog *m_log;
};
