#pragma once

#include "ReportCommand.h"

#include <QString>

#include <optional>

// What the command line asks for. It is read before the application object
// exists, so --help and --version need no display. Qt's own options
// (-platform, -display, -style, ...) are left to the application object.
struct CommandLine
{
    enum class Action { Run, Help, Version, Report, Error };

    Action action = Action::Run;
    // For Error: what was wrong, in German, one line.
    QString error;

    // --start: monitoring begins once the window shows, as Start would.
    bool start = false;
    // --intervall MS: the interval, as the interval command takes it.
    std::optional<int> intervalMs;
    // --lesetest: "Nur Lesetest durchführen" checked.
    bool readTest = false;
    // --ohne-benachrichtigung: no notice on the desktop for an outage.
    bool notices = true;
    // --ohne-systemprotokoll: the outage log's lines not also in the system log.
    bool systemLog = true;

    // --bericht and its options: a report instead of the window.
    ReportRequest report;

    static CommandLine parse(int argc, char **argv);

    // The texts for standard output and standard error.
    static QString helpText();
    static QString versionText();
    static QString usageText();
};
