/*
 * Turns numbers into text and typed text back into numbers, keeping no state between calls. Whole
 * numbers are written with plain digits and no grouping, while fractions follow the system locale.
 * Reading knows only the point as decimal separator, so "1,5" reads as 1.
 */
#include "NumberText.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

QString paddedNumberText(qint64 n)
{
    return withPaddedNumber(QString(), n);
}

QString withPaddedNumber(QStringView prefix, qint64 n)
{
    // Built in one allocation: this runs on every tick.
    std::array<char, 24> digits{};
    // The longest text has 20 characters ("-9223372036854775808"), so the buffer always suffices
    // and the result's error code needs no check. 5 gives " 5", -5 gives "-5".
    char *first = digits.data();
    if (n >= 0)
        *first++ = ' ';
    const char *last = std::to_chars(first, digits.data() + digits.size(), n).ptr;
    QString text;
    text.reserve(prefix.size() + (last - digits.data()));
    text.append(prefix);
    text.append(QLatin1StringView(digits.data(), last - digits.data()));
    return text;
}

QString plainNumberText(qint64 n)
{
    return QString::number(n);
}

QString plainNumberText(double x)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(x, 'g', 15);
}

// Blanks are skipped even between digits, and the first character that does not fit ends the
// number: "1 2.5x" gives 12.5, "1e5" gives 1.
double numericValue(const QString &text)
{
    std::string number;
    bool signAllowed = true;
    bool pointSeen = false;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        if (signAllowed && (c == u'+' || c == u'-')) {
            if (c == u'-')
                number += '-';
            // One sign at most, before any digit or point: "+-5" stops at the minus and gives 0.
            signAllowed = false;
            continue;
        }
        signAllowed = false;
        if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c.unicode());
        } else if (c == u'.' && !pointSeen) {
            pointSeen = true;
            number += '.';
        } else {
            break;
        }
    }
    double value = 0.0;
    const char *first = number.data();
    const char *last = first + number.size();
    const bool negative = first != last && *first == '-';
    if (negative)
        ++first;
    const std::from_chars_result read = std::from_chars(first, last, value);
    if (read.ec == std::errc::result_out_of_range) {
        // Too many digits for a double: beyond its largest value it is the
        // largest value, not 0; too small a fraction is 0.
        const std::string_view digits(first, static_cast<size_t>(last - first));
        // Without a point, find returns npos, which exceeds every index, so any non-zero digit
        // counts as large.
        const bool large = digits.find_first_not_of('0') < digits.find('.');
        value = large ? std::numeric_limits<double>::max() : 0.0;
    } else if (read.ec != std::errc()) {
        // "", "-", "." and "-." hold no digit and stay 0.
        value = 0.0;
    }
    return negative ? -value : value;
}

// 2.5 becomes 2, 3.5 becomes 4.
double roundHalfEven(double x)
{
    // The default floating-point rounding mode is to nearest, ties to even.
    return std::nearbyint(x);
}
