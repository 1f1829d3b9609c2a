#include "NumberText.h"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

QString paddedNumberText(qint64 n)
{
    return withPaddedNumber(QString(), n);
}

QString withPaddedNumber(QStringView prefix, qint64 n)
{
    // Built in one allocation: this runs on every tick.
    std::array<char, 24> digits{};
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
    // "", "-", "." and "-." hold no digit and stay 0.
    if (std::from_chars(first, last, value).ec != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

double roundHalfEven(double x)
{
    // The default floating-point rounding mode is to nearest, ties to even.
    return std::nearbyint(x);
}
