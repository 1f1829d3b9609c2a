#pragma once

#include <QFont>
#include <QRect>

class QWidget;

// The program's face: "MS Sans Serif" where it exists, else a sans-serif face
// with the same metrics era (Liberation Sans is metric-compatible with Arial;
// DejaVu Sans, fontconfig's own choice, runs about 20 % wider and clips labels).
QFont programFont(qreal pointSize, bool bold);

// Placement is defined in twips (1/1440 inch): 15 of them make a pixel at 96 dpi.
int twipsToPixels(const QWidget *widget, int twips);
QRect twipsRect(const QWidget *widget, int left, int top, int width, int height);
