/*
 * Turns argv into a CommandLine value and supplies the German texts for help, version and usage.
 * parse() walks the arguments once, from left to right, filling one result, and stops at the first
 * error or at a request for help or version. Rules that join several options, such as --bericht
 * with its own options, are checked after the walk, so their order on the line is free. Nothing is
 * printed here: the outcome is left in action and error.
 */
#include "CommandLine.h"

#include <QStringList>

#include <algorithm>

namespace {

// Qt's own options, with and without a value (QGuiApplication, QApplication
// and the X11 platform); Qt takes them with one dash or two.
const QStringList qtOptionsWithValue = {
    QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),
    QStringLiteral("session"),
    QStringLiteral("display"),
    QStringLiteral("geometry"),
    QStringLiteral("name"),
    QStringLiteral("title"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger"),
};
// These stand alone, so parse() goes on with the very next argument; a name put in the list above
// instead would swallow that argument as its value.
const QStringList qtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

} // namespace

// A later option overwrites an earlier one of the same name, so --intervall 500 --intervall 900
// gives 900. An option that takes its value from the next argument takes it whatever it looks
// like: --journal --start reads the folder "--start".
CommandLine CommandLine::parse(int argc, char **argv)
{
    CommandLine result;
    // Marks the result as an error and hands back a copy, so that a check can return it in one
    // statement; fields filled by earlier arguments keep their values.
    const auto fail = [&result](const QString &message) {
        result.action = Action::Error;
        result.error = message;
        return result;
    };
    bool report = false;
    QStringList reportOptions;
    // valueOf can only answer yes or no, so a value that is lacking is reported through this name.
    QString missing;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // Returns at once, so what follows is not looked at: --help --foo shows the help, while
        // --foo --help fails on --foo first.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            result.action = Action::Help;
            return result;
        }
        if (argument == QLatin1String("--version")) {
            result.action = Action::Version;
            return result;
        }
        if (argument == QLatin1String("--start")) {
            result.start = true;
            continue;
        }
        if (argument == QLatin1String("--lesetest")) {
            result.readTest = true;
            continue;
        }
        if (argument == QLatin1String("--ohne-benachrichtigung")) {
            result.notices = false;
            continue;
        }
        if (argument == QLatin1String("--ohne-systemprotokoll")) {
            result.systemLog = false;
            continue;
        }
        if (argument == QLatin1String("--bericht")) {
            report = true;
            continue;
        }
        // The report's options take a value: --journal DIR or --journal=DIR.
        const auto valueOf = [&](const char *option, QString *value) {
            // True means that the argument was this option, even where its value is lacking; false
            // lets the next name be tried. i moves only in the separate form, and by one, so the
            // loop goes on behind the value.
            const QLatin1String name(option);
            if (argument == name) {
                if (++i >= argc) {
                    missing = name;
                    return true;
                }
                *value = QString::fromLocal8Bit(argv[i]);
                return true;
            }
            // The = belongs to the test, so --bisher=x is not taken for --bis.
            if (argument.startsWith(name + u'=')) {
                *value = argument.mid(name.size() + 1);
                return true;
            }
            return false;
        };
        QString format;
        if (valueOf("--journal", &result.report.journal) || valueOf("--protokoll", &result.report.log) ||
            valueOf("--seit", &result.report.from) || valueOf("--bis", &result.report.to) ||
            valueOf("--format", &format)) {
            // Checked before the format, so that --format at the end of the line is told that its
            // value is lacking, not that an empty format is unknown.
            if (!missing.isEmpty())
                return fail(QStringLiteral("der Option „%1“ fehlt der Wert").arg(missing));
            // Only the name is kept, without a joined value: --seit=heute is stored as --seit for
            // the message after the loop.
            reportOptions << argument.section(u'=', 0, 0);
            if (argument.startsWith(QLatin1String("--format"))) {
                if (format == QLatin1String("text"))
                    result.report.format = ReportWriter::Format::Text;
                else if (format == QLatin1String("csv"))
                    result.report.format = ReportWriter::Format::Csv;
                else if (format == QLatin1String("json"))
                    result.report.format = ReportWriter::Format::Json;
                else
                    return fail(QStringLiteral("„--format“ kennt text, csv und json, nicht „%1“").arg(format));
            }
            continue;
        }
        if (argument == QLatin1String("--intervall") || argument.startsWith(QLatin1String("--intervall="))) {
            QString value;
            // A joined value is everything behind the first =, so --intervall=5=6 yields "5=6" and
            // fails below rather than passing as 5.
            if (argument.contains(u'='))
                value = argument.section(u'=', 1);
            else if (++i < argc)
                value = QString::fromLocal8Bit(argv[i]);
            else
                return fail(QStringLiteral("der Option „--intervall“ fehlt der Wert"));
            // Whole milliseconds that the timer can take: no typing slip
            // goes unnoticed on a command line that nobody watches.
            // Digits only: toLongLong alone would take blanks and a sign.
            bool number = !value.isEmpty() &&
                          std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            // number is both the condition and toLongLong's success flag, so digits beyond the
            // range of qlonglong clear it. 2147483648 still converts and is stopped by the upper
            // bound, which keeps the cast to int exact; 0500 passes as 500.
            const qlonglong ms = number ? value.toLongLong(&number) : 0;
            if (!number || ms < 1 || ms > 2147483647)
                return fail(QStringLiteral("„--intervall“ braucht eine ganze Zahl von 1 bis 2147483647 "
                                           "(Millisekunden), nicht „%1“")
                                .arg(value));
            result.intervalMs = static_cast<int>(ms);
            continue;
        }
        if (!argument.startsWith(u'-') || argument == QLatin1String("-") ||
            argument == QLatin1String("--"))
            return fail(QStringLiteral("unerwartetes Argument „%1“").arg(argument));
        // Qt's options: -name value, --name value or -name=value.
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // Noted before the next line cuts the value off: -platform=xcb becomes "platform" with a
        // joined value.
        const bool joinedValue = name.contains(u'=');
        name = name.section(u'=', 0, 0);
        // A flag with a value, such as -sync=1, is not accepted here and ends as an unknown
        // option.
        if (qtFlags.contains(name) && !joinedValue)
            continue;
        if (qtOptionsWithValue.contains(name)) {
            // The value is skipped, not stored; otherwise xcb in -platform xcb would be refused as
            // an unexpected argument. With a joined value the && leaves i alone, so the next
            // argument is still read.
            if (!joinedValue && ++i >= argc)
                return fail(QStringLiteral("der Option „%1“ fehlt der Wert").arg(argument));
            continue;
        }
        return fail(QStringLiteral("unbekannte Option „%1“").arg(argument));
    }
    // --seit heute alone fails here and names --seit, the first such option given.
    if (!report && !reportOptions.isEmpty())
        return fail(QStringLiteral("„%1“ gilt nur zusammen mit „--bericht“").arg(reportOptions.first()));
    if (report && !result.report.journal.isEmpty() && !result.report.log.isEmpty())
        return fail(QStringLiteral("„--journal“ und „--protokoll“ schließen einander aus"));
    if (report)
        result.action = Action::Report;
    return result;
}

// Nothing ties this text to parse(): an option added or renamed there must be changed here and in
// usageText() by hand. Likewise the interval of 2000 is only text, as intervalMs stays empty when
// the option is not given.
QString CommandLine::helpText()
{
    return QStringLiteral(
        "Aufruf: drahtwacht [OPTION]\n"
        "\n"
        "Drahtwacht überwacht die Verbindung zu einem Dateiserver: In festem Abstand\n"
        "sucht das Programm eine Testdatei auf dem Server (Lesetest) oder überschreibt\n"
        "sie mit einer Testzeile (Schreibtest) und meldet jeden Fehler mit Signalton,\n"
        "Warnlampe und rotem Hinweisfenster.\n"
        "\n"
        "Optionen:\n"
        "      --start          die Überwachung gleich beim Start beginnen\n"
        "      --intervall MS   Testintervall in Millisekunden (sonst 2000)\n"
        "      --lesetest       nur Lesetest durchführen (sonst Schreibtest)\n"
        "      --ohne-benachrichtigung\n"
        "                       keine Benachrichtigung auf dem Desktop, wenn die\n"
        "                       Verbindung abbricht und wiederkommt\n"
        "      --ohne-systemprotokoll\n"
        "                       Beginn, Ende und Ausfälle der Überwachung nicht\n"
        "                       auch ins Systemprotokoll schreiben\n"
        "      --bericht        einen Bericht über die Ausfälle ausgeben und beenden,\n"
        "                       ohne Fenster (siehe unten)\n"
        "  -h, --help           diese Hilfe anzeigen und beenden\n"
        "      --version        die Version anzeigen und beenden\n"
        "\n"
        "Ausfälle werden in $XDG_STATE_HOME/Drahtwacht/protokoll.log festgehalten\n"
        "(sonst ~/.local/state/Drahtwacht/protokoll.log). Bricht die Verbindung ab,\n"
        "erscheint außerdem eine Benachrichtigung auf dem Desktop, die ersetzt wird,\n"
        "sobald die Verbindung wieder da ist. Dieselben Zeilen gehen ins Systemprotokoll\n"
        "(journalctl -t drahtwacht).\n"
        "\n"
        "Die Optionen von Qt werden ebenfalls angenommen, zum Beispiel -platform xcb.\n"
        "\n"
        "Aufruf: drahtwacht --bericht [--journal ORDNER | --protokoll DATEI]\n"
        "                  [--seit ZEIT] [--bis ZEIT] [--format text|csv|json]\n"
        "\n"
        "Der Bericht fasst Ausfälle zusammen, die im selben Augenblick andauerten, über\n"
        "alle Arbeitsplätze, die dieselbe Freigabe überwachen, mit einem Urteil: Ausfall\n"
        "bei allen (den Server prüfen) oder nur bei einigen (deren Netzwerk prüfen). Dazu\n"
        "je Arbeitsplatz und Tag: Ausfälle, Ausfallzeit, längster Ausfall, Verfügbarkeit.\n"
        "      --journal ORDNER aus einem Journal-Ordner lesen, etwa dem des Sammlers\n"
        "                       (/var/log/journal/remote), statt aus dem eigenen\n"
        "                       Protokoll\n"
        "      --protokoll DATEI\n"
        "                       aus diesem Protokoll lesen statt aus dem eigenen\n"
        "      --seit ZEIT, --bis ZEIT\n"
        "                       nur diesen Zeitraum, etwa 15.12.2026,\n"
        "                       \"15.12.2026 14:00\", heute, gestern; --bis gestern\n"
        "                       schließt gestern ein\n"
        "      --format FORMAT  text (Tabelle, Vorgabe), csv oder json\n"
        "Ist etwas nicht lesbar, meldet der Bericht es und endet mit Status 2.\n");
}

QString CommandLine::versionText()
{
    // The macro must be a plain string literal: it is joined with its neighbours at compile time,
    // and QStringLiteral takes no run-time string.
    return QStringLiteral("Drahtwacht " DRAHTWACHT_VERSION "\n");
}

QString CommandLine::usageText()
{
    return QStringLiteral("Aufruf: drahtwacht [--start] [--intervall MS] [--lesetest] [--ohne-benachrichtigung]\n"
                          "                  [--ohne-systemprotokoll] [--help] [--version]\n"
                          "       drahtwacht --bericht [--journal ORDNER | --protokoll DATEI] [--seit ZEIT]\n"
                          "                  [--bis ZEIT] [--format text|csv|json]\n");
}
