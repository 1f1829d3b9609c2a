/*
 * Reads the system time as local broken-down time and formats given times in the locale's own date
 * and time layout.
 */
#include "Clock.h"

#include <array>

std::tm Clock::now() const
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, so no static buffer is shared between threads.
    localtime_r(&t, &local);
    return local;
}

namespace {

QByteArray formatTime(const char *format, const std::tm &t)
{
    std::array<char, 128> buffer{};
    // The result is 0 when nothing fits, which gives an empty array.
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), format, &t);
    return QByteArray(buffer.data(), static_cast<qsizetype>(n));
}

} // namespace

QByteArray shortDateBytes(const std::tm &t)
{
    return formatTime("%x", t);
}

QByteArray longTimeBytes(const std::tm &t)
{
    return formatTime("%X", t);
}

QString shortDateText(const std::tm &t)
{
    return QString::fromLocal8Bit(shortDateBytes(t));
}

QString longTimeText(const std::tm &t)
{
    return QString::fromLocal8Bit(longTimeBytes(t));
}
