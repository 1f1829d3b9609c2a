#pragma once
// A program that a test starts keeps its lines out of the machine's system
// log: the probes add --ohne-systemprotokoll, unless the test gave the
// program a log of its own and says so with DRAHTWACHT_TEST_SYSTEMPROTOKOLL=eigenes.
#include "Program.h"

#include <cstdlib>
#include <cstring>
#include <vector>

class ProbeArguments
{
public:
    ProbeArguments(int argc, char **argv) : m_argv(argv, argv + argc)
    {
        const char *own = std::getenv("DRAHTWACHT_TEST_SYSTEMPROTOKOLL");
        // The program file also serves as its own helpers, which take one argument.
        if (!asksForHelper(argc, argv) && !(own && std::strcmp(own, "eigenes") == 0))
            m_argv.push_back(m_withoutSystemLog);
        m_argc = static_cast<int>(m_argv.size());
        m_argv.push_back(nullptr);
    }
    int argc() const { return m_argc; }
    char **argv() { return m_argv.data(); }

private:
    char m_withoutSystemLog[23] = "--ohne-systemprotokoll";
    std::vector<char *> m_argv;
    int m_argc = 0;
};
