#pragma once

#include <QString>
#include <QtGlobal>

// " 5" for 5, "-5" for -5: the blank keeps the sign column of a count.
QString paddedNumberText(qint64 n);
// prefix followed by the padded number text of n.
QString withPaddedNumber(QStringView prefix, qint64 n);
// "5", "-5".
QString plainNumberText(qint64 n);
// "750,5" under a German locale: the fraction uses the user's decimal separator,
// and no group separators are inserted.
QString plainNumberText(double x);

// The number at the start of a text: blanks, tabs and line breaks are skipped
// wherever they stand; then an optional sign, digits and a point as decimal
// separator. Anything else ends the number; no number at all gives 0. A
// number beyond the range of a double gives the largest double (with its sign).
double numericValue(const QString &text);

// Nearest whole number, an exact half to the even neighbour (2.5 -> 2, 3.5 -> 4).
double roundHalfEven(double x);
