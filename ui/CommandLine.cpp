/*
 * Turns argv into a CommandLine value and supplies the German help, version and usage texts. One
 * Arguments object walks argv a single time; for each argument a table of steps is tried in order
 * until one takes it or ends the walk. Steps write straight into the result and also note which
 * window options and which report options were given, because whether these go together can only
 * be judged after the last argument. A help or version request, or the first mistake, ends the
 * walk at once, and that final check is then skipped.
 */
#include "CommandLine.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <tuple>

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
// Flags stand alone: takeQtOption accepts them only without "=". Names are kept without dashes, as
// it strips these before the lookup.
const QStringList qtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

// Whole milliseconds that the timer can take: no typing slip goes unnoticed
// on a command line that nobody watches. Digits only: toLongLong alone would
// take blanks and a sign.
std::optional<int> intervalOf(const QString &value)
{
    // all_of is true for an empty string, so emptiness needs its own test.
    bool number = !value.isEmpty() && std::all_of(value.cbegin(), value.cend(),
                                                  [](QChar c) { return c >= u'0' && c <= u'9'; });
    // toLongLong sets number back to false when the digits overflow 64 bits, as twenty nines do,
    // so the next test refuses that case too.
    const qlonglong ms = number ? value.toLongLong(&number) : 0;
    // Compared in 64 bits, before the cast to int: 2147483648 still parses but is refused here, as
    // is 0. Leading zeros are accepted, so "007" gives 7.
    if (!number || ms < 1 || ms > 2147483647)
        return std::nullopt;
    return static_cast<int>(ms);
}

// The match is exact and case-sensitive: "CSV" gives nullopt, which takeReportOption turns into an
// error.
std::optional<ReportWriter::Format> formatOf(const QString &format)
{
    if (format == QLatin1String("text"))
        return ReportWriter::Format::Text;
    if (format == QLatin1String("csv"))
        return ReportWriter::Format::Csv;
    if (format == QLatin1String("json"))
        return ReportWriter::Format::Json;
    return std::nullopt;
}

// One pass over the arguments. Each kind of argument has its step, which
// takes it (and the value after it, where it has one), leaves it to the
// next step, or stops the pass: for --help, --version, or a mistake.
class Arguments
{
public:
    Arguments(int argc, char **argv) : m_argc(argc), m_argv(argv) {}

    // Meant for one call per object, since the result and the option lists only grow and are not
    // reset.
    CommandLine parse()
    {
        // Order matters at the end: takeQtOption never answers No, so a step placed after it would
        // not be reached.
        static constexpr Taken (Arguments::*steps[])(const QString &) = {
            &Arguments::takeHelpOrVersion, &Arguments::takeSwitch,   &Arguments::takeReportOption,
            &Arguments::takeInterval,      &Arguments::takeQtOption,
        };
        // Starts at 1 to skip the program name. The index is a member because optionValue moves it
        // onto a separate value: with "--seit heute --start" it goes from 1 to 2 inside the step,
        // and the loop then goes on at 3.
        for (m_i = 1; m_i < m_argc; ++m_i) {
            const QString argument = QString::fromLocal8Bit(m_argv[m_i]);
            Taken taken = Taken::No;
            for (const auto step : steps)
                if ((taken = (this->*step)(argument)) != Taken::No)
                    break;
            // Returning here bypasses checkReport, which would otherwise replace the action:
            // "--bericht --help" has to end as Help, not as Report.
            if (taken == Taken::Stop)
                return m_result;
        }
        // Also reached with no arguments at all; the action then keeps its default.
        return checkReport();
    }

private:
    // A step that answers No must leave m_i and the result as they were, because the next step
    // looks at the same argument.
    enum class Taken { No, Yes, Stop };
    // Absent means the argument is some other option. Missing means argv ended after the name,
    // Empty that a value was there but had no characters, as in "--seit=".
    enum class Value { Absent, Missing, Empty, Given };

    // Returns Stop so that a step can end with "return fail(...)". What earlier arguments set
    // stays in the result, so action must be looked at before the other fields.
    Taken fail(const QString &message)
    {
        m_result.action = CommandLine::Action::Error;
        m_result.error = message;
        return Taken::Stop;
    }

    Taken takeHelpOrVersion(const QString &argument)
    {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            m_result.action = CommandLine::Action::Help;
        else if (argument == QLatin1String("--version"))
            m_result.action = CommandLine::Action::Version;
        else
            return Taken::No;
        return Taken::Stop;
    }

    // Only whole matches count: "--start=1" is passed on and ends in takeQtOption as an unknown
    // option.
    Taken takeSwitch(const QString &argument)
    {
        if (argument == QLatin1String("--start"))
            m_result.start = true;
        else if (argument == QLatin1String("--lesetest"))
            m_result.readTest = true;
        else if (argument == QLatin1String("--ohne-benachrichtigung"))
            m_result.notices = false;
        else if (argument == QLatin1String("--ohne-systemprotokoll"))
            m_result.systemLog = false;
        else if (argument == QLatin1String("--bericht"))
            m_report = true;
        else
            return Taken::No;
        // --bericht must stay out of the window's list, or checkReport would find it in conflict
        // with itself.
        if (argument != QLatin1String("--bericht"))
            m_windowOptions << argument;
        return Taken::Yes;
    }

    // An option with a value: --name VALUE or --name=VALUE. An empty one is
    // refused as a missing one is: an unset variable in a script would
    // otherwise widen the report or change its source without a word.
    Value optionValue(const QString &argument, const QString &name, QString *value)
    {
        // The following argument is taken as the value whatever it looks like, so "--seit --bis"
        // gives the value "--bis". After Missing, m_i equals m_argc; the callers then stop the
        // pass, so argv is not read beyond its end.
        if (argument == name) {
            if (++m_i >= m_argc)
                return Value::Missing;
            *value = QString::fromLocal8Bit(m_argv[m_i]);
        } else if (argument.startsWith(name + u'=')) {
            *value = argument.mid(name.size() + 1);
        } else {
            // Without the "=" a longer name does not match: "--formatx" is Absent for "--format".
            // Only the first "=" after the name separates, so "--journal=/a=b" gives "/a=b".
            return Value::Absent;
        }
        return value->isEmpty() ? Value::Empty : Value::Given;
    }

    // what: what the option needs, for the message on an empty value.
    Taken failValue(Value value, const QString &name, const QString &what)
    {
        // Expects Missing or Empty only; anything else would get the message for an empty value.
        if (value == Value::Missing)
            return fail(QStringLiteral("der Option „%1“ fehlt der Wert").arg(name));
        return fail(QStringLiteral("der Wert von „%1“ ist leer; die Option braucht %2").arg(name, what));
    }

    Taken takeReportOption(const QString &argument)
    {
        QString format;
        // Each row ties an option to the place its value is written to. Format alone goes to a
        // local string, since it must be translated first. A repeated option overwrites the
        // earlier value, so the last one counts. The times are stored as typed; only emptiness is
        // refused here.
        const std::tuple<const char *, QString *, const char *> options[] = {
            {"--journal", &m_result.report.journal, "einen Journal-Ordner"},
            {"--protokoll", &m_result.report.log, "eine Protokolldatei"},
            {"--seit", &m_result.report.from, "einen Zeitpunkt, etwa 15.12.2026 oder heute"},
            {"--bis", &m_result.report.to, "einen Zeitpunkt, etwa 15.12.2026 oder heute"},
            {"--format", &format, "text, csv oder json"},
        };
        for (const auto &[option, value, what] : options) {
            const QString name = QLatin1String(option);
            const Value given = optionValue(argument, name, value);
            // m_i has not moved, so the next row can test the same argument.
            if (given == Value::Absent)
                continue;
            if (given != Value::Given)
                return failValue(given, name, QString::fromUtf8(what));
            // Only the name is noted, for the message in checkReport.
            m_reportOptions << name;
            // Comparing the addresses tells the --format row from the others, whose values are
            // already in place.
            if (value != &format)
                return Taken::Yes;
            const std::optional<ReportWriter::Format> known = formatOf(format);
            if (!known)
                return fail(
                    QStringLiteral("„--format“ kennt text, csv und json, nicht „%1“").arg(format));
            m_result.report.format = *known;
            return Taken::Yes;
        }
        return Taken::No;
    }

    Taken takeInterval(const QString &argument)
    {
        // The limits in this text repeat those tested in intervalOf; the two must change together.
        const QString name = QStringLiteral("--intervall");
        const QString range = QStringLiteral("eine ganze Zahl von 1 bis 2147483647 (Millisekunden)");
        QString value;
        const Value given = optionValue(argument, name, &value);
        if (given == Value::Absent)
            return Taken::No;
        if (given != Value::Given)
            return failValue(given, name, range);
        // intervalMs is set only after this check, so it stays empty when the option was not
        // given.
        const std::optional<int> ms = intervalOf(value);
        if (!ms)
            return fail(QStringLiteral("„%1“ braucht %2, nicht „%3“").arg(name, range, value));
        m_result.intervalMs = *ms;
        m_windowOptions << name;
        return Taken::Yes;
    }

    // The last step: what is not Qt's is a mistake.
    Taken takeQtOption(const QString &argument)
    {
        // Values never arrive here, because the step that read their option moved past them. A
        // bare "--" is refused too, not taken as the end of the options.
        if (!argument.startsWith(u'-') || argument == QLatin1String("-") ||
            argument == QLatin1String("--"))
            return fail(QStringLiteral("unerwartetes Argument „%1“").arg(argument));
        // Qt's options: -name value, --name value or -name=value.
        const QString given = argument.section(u'=', 0, 0);
        // "-style=fusion" and "--style=fusion" both give the name "style", while given keeps the
        // dashes as typed for optionValue and the messages.
        const QString name = given.mid(given.startsWith(QLatin1String("--")) ? 2 : 1);
        // A flag with a value, such as "-sync=1", fails the second test and is refused below as
        // unknown.
        if (qtFlags.contains(name) && given == argument) {
            m_windowOptions << given;
            return Taken::Yes;
        }
        // Slips in the program's own options end here as well, for example "--strat".
        if (!qtOptionsWithValue.contains(name))
            return fail(QStringLiteral("unbekannte Option „%1“").arg(argument));
        QString value;
        // Read only to prove that a value is there and to step over it; otherwise the "xcb" of
        // "-platform xcb" would come round as an unexpected argument. Absent cannot occur, as
        // given was cut from this same argument.
        if (const Value read = optionValue(argument, given, &value); read != Value::Given)
            return failValue(read, given, QStringLiteral("einen Wert für Qt"));
        m_windowOptions << given;
        return Taken::Yes;
    }

    // Once all are read: the report's options need --bericht and one source;
    // the window's (Qt's among them) have no window with it. Said, not
    // ignored: whoever gave one expects it to count.
    CommandLine checkReport()
    {
        // At most one branch runs, so one mistake is reported even if there are several, naming
        // the first option concerned: "--start --bericht" complains of "--start". Testing the two
        // sources for emptiness is enough to see whether they were given, because empty values
        // were refused earlier. Giving neither source is allowed.
        if (!m_report && !m_reportOptions.isEmpty())
            fail(QStringLiteral("„%1“ gilt nur zusammen mit „--bericht“")
                     .arg(m_reportOptions.first()));
        else if (m_report && !m_windowOptions.isEmpty())
            fail(QStringLiteral("„%1“ gilt nur für das Fenster, nicht zusammen mit „--bericht“")
                     .arg(m_windowOptions.first()));
        else if (m_report && !m_result.report.journal.isEmpty() && !m_result.report.log.isEmpty())
            fail(QStringLiteral("„--journal“ und „--protokoll“ schließen einander aus"));
        else if (m_report)
            m_result.action = CommandLine::Action::Report;
        return m_result;
    }

    // argv is borrowed, not copied, and must outlive this object.
    const int m_argc;
    char **const m_argv;
    int m_i = 1;
    CommandLine m_result;
    // Kept apart from m_result.action until checkReport has found the combination valid.
    bool m_report = false;
    // Both lists keep the order of the command line, so first() is the earliest option given.
    QStringList m_reportOptions;
    QStringList m_windowOptions;
};

} // namespace

// Mistakes come back as action Error with a message; nothing is printed and the program is not
// ended here.
CommandLine CommandLine::parse(int argc, char **argv)
{
    return Arguments(argc, argv).parse();
}

QString CommandLine::helpText()
{
    // Written by hand, not derived from the steps, so a new or changed option needs its entry here
    // and in usageText. The pieces are joined at compile time, and each line has to bring its own
    // line break.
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
        "Der Wert einer Option steht nach ihr oder nach „=“ (--intervall 5000,\n"
        "--intervall=5000) und darf nicht leer sein. Die Optionen des Fensters, auch\n"
        "die von Qt, gelten nicht zusammen mit --bericht, die des Berichts nur mit ihm;\n"
        "sonst endet das Programm mit einer Meldung und Status 2.\n"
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
    // DRAHTWACHT_VERSION must be a macro that expands to a string literal, because it is joined to
    // its neighbours at compile time.
    return QStringLiteral("Drahtwacht " DRAHTWACHT_VERSION "\n");
}

QString CommandLine::usageText()
{
    // The short form leaves out -h and Qt's options, which helpText mentions.
    return QStringLiteral("Aufruf: drahtwacht [--start] [--intervall MS] [--lesetest] [--ohne-benachrichtigung]\n"
                          "                  [--ohne-systemprotokoll] [--help] [--version]\n"
                          "       drahtwacht --bericht [--journal ORDNER | --protokoll DATEI] [--seit ZEIT]\n"
                          "                  [--bis ZEIT] [--format text|csv|json]\n");
}
