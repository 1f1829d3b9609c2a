/*
 * Reads the moments a person types as local time and writes time stamps back as German or ISO
 * text. Reading checks the form of the text first, then the ranges of month, day and clock fields,
 * and last lets mktime decide whether the date exists. The writing functions share one strftime
 * helper, so they show local time too.
 */
#include "ReportTime.h"

#include <QRegularExpression>

namespace ReportTime {

namespace {

std::tm local(std::time_t at)
{
    std::tm t{};
    ::localtime_r(&at, &t);
    return t;
}

QString format(std::time_t at, const char *pattern)
{
    const std::tm t = local(at);
    char text[64];
    std::strftime(text, sizeof text, pattern, &t);
    return QString::fromLatin1(text);
}

// mktime with the clock's own idea of summer time; none when the fields
// name no real moment (31.02., 24:00).
std::optional<std::time_t> moment(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    // mktime carries overflowing fields on instead of refusing them: 31.02.2026 comes back as
    // 03.03.2026. The date asked is kept to notice that.
    const std::tm asked = t;
    const std::time_t at = std::mktime(&t);
    if (at == -1 || t.tm_year != asked.tm_year || t.tm_mon != asked.tm_mon ||
        t.tm_mday != asked.tm_mday)
        return std::nullopt;
    return at;
}

} // namespace

std::optional<std::time_t> parse(const QString &text, std::time_t now, bool endOfDay)
{
    // Group 1 holds the word, 2 to 4 the German date, 5 to 7 the ISO date; only one of these
    // matches. 8 to 10 hold the time, with seconds optional.
    static const QRegularExpression form(
        QStringLiteral(
            R"(^\s*(?:(heute|gestern)|(\d{1,2})\.(\d{1,2})\.(\d{4})|(\d{4})-(\d{1,2})-(\d{1,2}))(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    int year = 0, month = 0, day = 0;
    if (!match.captured(1).isEmpty()) {
        std::tm today = local(now);
        if (match.captured(1).compare(QLatin1String("gestern"), Qt::CaseInsensitive) == 0)
            today.tm_mday -= 1;
        // Noon keeps clear of clock changes at night, and mktime turns day 0 into the last day of
        // the month before: gestern on 01.03.2026 is 28.02.2026.
        today.tm_hour = 12;
        today.tm_isdst = -1;
        std::time_t noon = std::mktime(&today);
        today = local(noon);
        year = today.tm_year + 1900;
        month = today.tm_mon + 1;
        day = today.tm_mday;
    } else if (!match.captured(2).isEmpty()) {
        day = match.captured(2).toInt();
        month = match.captured(3).toInt();
        year = match.captured(4).toInt();
    } else {
        year = match.captured(5).toInt();
        month = match.captured(6).toInt();
        day = match.captured(7).toInt();
    }
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const bool timeGiven = !match.captured(8).isEmpty();
    const int hour = timeGiven ? match.captured(8).toInt() : 0;
    const int minute = timeGiven ? match.captured(9).toInt() : 0;
    const int second = match.captured(10).isEmpty() ? 0 : match.captured(10).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::optional<std::time_t> at = moment(year, month, day, hour, minute, second);
    // A time given is taken as it stands even with endOfDay; only a bare day moves on, so
    // 15.12.2026 becomes 16.12.2026 00:00:00.
    if (!at || timeGiven || !endOfDay)
        return at;
    return nextMidnight(*at);
}

QString german(std::time_t at)
{
    return format(at, "%d.%m.%Y %H:%M:%S");
}

QString germanDay(std::time_t at)
{
    return format(at, "%d.%m.%Y");
}

QString iso(std::time_t at)
{
    QString text = format(at, "%Y-%m-%dT%H:%M:%S%z");
    // +0100 -> +01:00, as RFC 3339 has it.
    text.insert(text.size() - 2, u':');
    return text;
}

QString isoDay(std::time_t at)
{
    return format(at, "%Y-%m-%d");
}

std::time_t nextMidnight(std::time_t at)
{
    // Stepping the calendar day instead of adding 86400 seconds stays right on days of 23 or 25
    // hours; mktime carries 32.12. over to 01.01.
    std::tm t = local(at);
    t.tm_mday += 1;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

} // namespace ReportTime
