#pragma once

#include <QString>

#include <ctime>
#include <optional>

// Moments as a person at a German desk writes and reads them, in local time.
namespace ReportTime {

// "15.12.2026", "15.12.2026 14:02", "15.12.2026 14:02:30", the same in ISO
// form ("2026-12-15 14:02"), "heute", "gestern", each optionally followed by
// a time ("gestern 18:00"). A day without a time is its first second, or,
// with endOfDay, the first second of the next day: "--bis gestern" takes in
// all of yesterday. None when the text is no such moment.
std::optional<std::time_t> parse(const QString &text, std::time_t now, bool endOfDay = false);

// "15.12.2026 14:02:05"
QString german(std::time_t at);
// "15.12.2026"
QString germanDay(std::time_t at);
// "2026-12-15T14:02:05+01:00", for other programs.
QString iso(std::time_t at);
// "2026-12-15"
QString isoDay(std::time_t at);
// The first second of the day after the one that holds at.
std::time_t nextMidnight(std::time_t at);

} // namespace ReportTime
