#include "CommandLine.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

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
const QStringList qtFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

// Whole milliseconds that the timer can take: no typing slip goes unnoticed
// on a command line that nobody watches. Digits only: toLongLong alone would
// take blanks and a sign.
std::optional<int> intervalOf(const QString &value)
{
    bool number = !value.isEmpty() && std::all_of(value.cbegin(), value.cend(),
                                                  [](QChar c) { return c >= u'0' && c <= u'9'; });
    const qlonglong ms = number ? value.toLongLong(&number) : 0;
    if (!number || ms < 1 || ms > 2147483647)
        return std::nullopt;
    return static_cast<int>(ms);
}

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

    CommandLine parse()
    {
        static constexpr Taken (Arguments::*steps[])(const QString &) = {
            &Arguments::takeHelpOrVersion, &Arguments::takeSwitch,   &Arguments::takeReportOption,
            &Arguments::takeInterval,      &Arguments::takeQtOption,
        };
        for (m_i = 1; m_i < m_argc; ++m_i) {
            const QString argument = QString::fromLocal8Bit(m_argv[m_i]);
            Taken taken = Taken::No;
            for (const auto step : steps)
                if ((taken = (this->*step)(argument)) != Taken::No)
                    break;
            if (taken == Taken::Stop)
                return m_result;
        }
        return checkReport();
    }

private:
    enum class Taken { No, Yes, Stop };
    enum class Value { Absent, Missing, Given };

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
        return Taken::Yes;
    }

    // The report's options take a value: --journal DIR or --journal=DIR.
    Value optionValue(const QString &argument, QLatin1String name, QString *value)
    {
        if (argument == name) {
            if (++m_i >= m_argc)
                return Value::Missing;
            *value = QString::fromLocal8Bit(m_argv[m_i]);
            return Value::Given;
        }
        if (argument.startsWith(name + u'=')) {
            *value = argument.mid(name.size() + 1);
            return Value::Given;
        }
        return Value::Absent;
    }

    Taken takeReportOption(const QString &argument)
    {
        QString format;
        const std::pair<const char *, QString *> options[] = {
            {"--journal", &m_result.report.journal},
            {"--protokoll", &m_result.report.log},
            {"--seit", &m_result.report.from},
            {"--bis", &m_result.report.to},
            {"--format", &format},
        };
        for (const auto &[option, value] : options) {
            const QLatin1String name(option);
            switch (optionValue(argument, name, value)) {
            case Value::Absent:
                continue;
            case Value::Missing:
                return fail(QStringLiteral("der Option „%1“ fehlt der Wert").arg(name));
            case Value::Given:
                break;
            }
            m_reportOptions << argument.section(u'=', 0, 0);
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
        if (argument != QLatin1String("--intervall") &&
            !argument.startsWith(QLatin1String("--intervall=")))
            return Taken::No;
        QString value;
        if (argument.contains(u'='))
            value = argument.section(u'=', 1);
        else if (++m_i < m_argc)
            value = QString::fromLocal8Bit(m_argv[m_i]);
        else
            return fail(QStringLiteral("der Option „--intervall“ fehlt der Wert"));
        const std::optional<int> ms = intervalOf(value);
        if (!ms)
            return fail(QStringLiteral("„--intervall“ braucht eine ganze Zahl von 1 bis 2147483647 "
                                       "(Millisekunden), nicht „%1“")
                            .arg(value));
        m_result.intervalMs = *ms;
        return Taken::Yes;
    }

    // The last step: what is not Qt's is a mistake.
    Taken takeQtOption(const QString &argument)
    {
        if (!argument.startsWith(u'-') || argument == QLatin1String("-") ||
            argument == QLatin1String("--"))
            return fail(QStringLiteral("unerwartetes Argument „%1“").arg(argument));
        // Qt's options: -name value, --name value or -name=value.
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool joinedValue = name.contains(u'=');
        name = name.section(u'=', 0, 0);
        if (qtFlags.contains(name) && !joinedValue)
            return Taken::Yes;
        if (qtOptionsWithValue.contains(name)) {
            if (!joinedValue && ++m_i >= m_argc)
                return fail(QStringLiteral("der Option „%1“ fehlt der Wert").arg(argument));
            return Taken::Yes;
        }
        return fail(QStringLiteral("unbekannte Option „%1“").arg(argument));
    }

    // The report's options once all are read: they need --bericht, and
    // one source.
    CommandLine checkReport()
    {
        if (!m_report && !m_reportOptions.isEmpty())
            fail(QStringLiteral("„%1“ gilt nur zusammen mit „--bericht“")
                     .arg(m_reportOptions.first()));
        else if (m_report && !m_result.report.journal.isEmpty() && !m_result.report.log.isEmpty())
            fail(QStringLiteral("„--journal“ und „--protokoll“ schließen einander aus"));
        else if (m_report)
            m_result.action = CommandLine::Action::Report;
        return m_result;
    }

    const int m_argc;
    char **const m_argv;
    int m_i = 1;
    CommandLine m_result;
    bool m_report = false;
    QStringList m_reportOptions;
};

} // namespace

CommandLine CommandLine::parse(int argc, char **argv)
{
    return Arguments(argc, argv).parse();
}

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
    return QStringLiteral("Drahtwacht " DRAHTWACHT_VERSION "\n");
}

QString CommandLine::usageText()
{
    return QStringLiteral("Aufruf: drahtwacht [--start] [--intervall MS] [--lesetest] [--ohne-benachrichtigung]\n"
                          "                  [--ohne-systemprotokoll] [--help] [--version]\n"
                          "       drahtwacht --bericht [--journal ORDNER | --protokoll DATEI] [--seit ZEIT]\n"
                          "                  [--bis ZEIT] [--format text|csv|json]\n");
}
