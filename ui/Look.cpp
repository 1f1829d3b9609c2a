/*
 * Builds the program's font and turns twip measures into pixels at the widget's horizontal logical
 * resolution.
 */
#include "Look.h"

#include <QWidget>

#include <cmath>

QFont programFont(qreal pointSize, bool bold)
{
    // Runs on the first call only, so the substitutes are registered before a font here asks for
    // them.
    static const bool substitutesInstalled = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                    QStringLiteral("Helvetica")});
        return true;
    }();
    Q_UNUSED(substitutesInstalled);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

int twipsToPixels(const QWidget *widget, int twips)
{
    // Rounds to nearest: at 96 dpi, 100 twips give 6.67, so 7.
    return static_cast<int>(std::lround(twips * widget->logicalDpiX() / 1440.0));
}

QRect twipsRect(const QWidget *widget, int left, int top, int width, int height)
{
    // Each value rounds separately: at 96 dpi, left 10 and width 10 give 1 and 1.
    return {twipsToPixels(widget, left), twipsToPixels(widget, top), twipsToPixels(widget, width),
            twipsToPixels(widget, height)};
}
