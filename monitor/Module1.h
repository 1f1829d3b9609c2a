#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The state that both windows and the test cycle share. One instance lives for
// the whole run (created in main); its fields are read and written in place.
// An empty number field is std::nullopt; an empty text field is the empty string.
struct Module1
{
    std::optional<double> Intervallwert;
    QString Testpfad;
    std::optional<qint64> Fehlerzaehler;
    QString Suchergebnis;
    std::optional<qint64> Versuchszaehler;
    QString Infotext;
    std::optional<double> Tonschalter;
    std::optional<qint16> Dateinummer;
    QString Testzeile;
    std::optional<double> Testmodus;
    QString Fehlerhinweis;
};
