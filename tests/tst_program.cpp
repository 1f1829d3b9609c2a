// Starts the real program: on a real X server (Xvfb, started here), where its
// window appears with its title and size, and with command-line options,
// which it answers without any display.
#include "DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

// initTestCase() starts one X server, which windowAppears() uses for the program and for xwininfo
// alike. options() and noDisplay() do without it: each of their rows starts the program afresh in
// an environment of its own and judges it by exit code and output alone. The program is always a
// separate process, so a crash there fails a row and does not end the test.
class ProgramTest : public QObject
{
    Q_OBJECT

    desktop::XServer m_x;

    // Top-level windows as xwininfo lists them: "title" WIDTHxHEIGHT.
    QString windowTree()
    {
        // A new xwininfo for each call, as it lists the windows once and ends. DISPLAY is set for
        // this child only.
        QProcess xwininfo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        xwininfo.setProcessEnvironment(env);
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        // The result is not needed: a listing that is late or fails gives an empty or partial
        // text, which does not match, and windowAppears() asks again.
        xwininfo.waitForFinished(5000);
        return QString::fromUtf8(xwininfo.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Checked before the server is started, so that a missing tool is named and does not show
        // up as a window that never came.
        if (const QString why = desktop::missingTool({"xwininfo"}); !why.isEmpty())
            QFAIL(qPrintable(why));
        DESKTOP_START(m_x);
    }

    void windowAppears()
    {
        QTemporaryDir config;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        // Forces X11, so that in a Wayland session the window does not open on the tester's own
        // desktop.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // An empty settings directory: the tester's own settings neither influence the window nor
        // get overwritten.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM), {});
        QVERIFY(program.waitForStarted(5000));
        // Matches a line such as: 0x200006 "Drahtwacht": ("drahtwacht" "Drahtwacht")  640x257+0+0
        // +0+0. The size is exact, so a change to the layout that alters the height has to be
        // followed here.
        const QRegularExpression window(QStringLiteral("\"Drahtwacht\": \\(.*\\)\\s+640x257\\+"));
        // On a busy machine the start may be slow. The wait counts the
        // clock, not its rounds (each asks xwininfo), and a program that did
        // not show its window says what it did instead.
        QDeadlineTimer deadline(60000);
        QString tree;
        // The listing is assigned inside the condition, so tree keeps the last one for the message
        // below. The loop ends when the window is there, the program has ended or the time is up.
        // qWait() runs the event loop, through which QProcess learns that the program has ended.
        while (!window.match(tree = windowTree()).hasMatch() && program.state() == QProcess::Running &&
               !deadline.hasExpired())
            QTest::qWait(200);
        // The elapsed time is the limit less what remains: with 42000 ms left it says 18000. The
        // last two texts go into one arg() call, because a "%5" in the program's own output would
        // otherwise be replaced by the window list.
        QVERIFY2(window.match(tree).hasMatch(),
                 qPrintable(QStringLiteral("after %1 ms the program is %2 (exit code %3); it said: %4\nthe windows: %5")
                                .arg(60000 - deadline.remainingTime())
                                .arg(program.state() == QProcess::Running ? QStringLiteral("running")
                                                                          : QStringLiteral("ended"))
                                .arg(program.exitCode())
                                .arg(QString::fromLocal8Bit(program.readAllStandardError()), tree)));
        // A program that shows its window and then ends would have passed the check above.
        QCOMPARE(program.state(), QProcess::Running);
        // Sends SIGTERM. The program has to be gone within five seconds; how it ends is not
        // checked here.
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }

    // One row for each command line. Exit code 0 goes with an answer on standard output, 2 with a
    // mistake in the arguments, which is told on standard error. options() compares out with the
    // start of the output, but err with the whole text, so every complaint has to be written out
    // in full.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // the start of standard output
        QTest::addColumn<QString>("err"); // the start of standard error
        // Follows every complaint about the arguments. It has to equal the program's text to the
        // blank, including the indented second lines.
        const QString usage =
            QStringLiteral("Aufruf: drahtwacht [--start] [--intervall MS] [--lesetest] [--ohne-benachrichtigung]\n"
                           "                  [--ohne-systemprotokoll] [--help] [--version]\n"
                           "       drahtwacht --bericht [--journal ORDNER | --protokoll DATEI] [--seit ZEIT]\n"
                           "                  [--bis ZEIT] [--format text|csv|json]\n");
        // arg() is applied before usage is added, so it fills in the value only in the first
        // sentence. badInterval("0") gives "... nicht „0“", a newline and the usage.
        const auto badInterval = [&usage](const char *value) {
            return QStringLiteral("drahtwacht: „--intervall“ braucht eine ganze Zahl von 1 bis 2147483647 "
                                  "(Millisekunden), nicht „%1“\n")
                       .arg(QString::fromUtf8(value)) +
                   usage;
        };
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Aufruf: drahtwacht [OPTION]\n" << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "Aufruf: drahtwacht [OPTION]\n" << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Drahtwacht 1.0\n" << "";
        // "xcb" belongs to the option before it and must not be taken for a stray argument like
        // "datei.txt" below.
        QTest::newRow("after a Qt option") << QStringList{"-platform", "xcb", "--version"} << 0 << "Drahtwacht 1.0\n" << "";
        QTest::newRow("unknown option") << QStringList{"--farbe"} << 2 << ""
                                        << "drahtwacht: unbekannte Option „--farbe“\n" + usage;
        QTest::newRow("stray argument") << QStringList{"datei.txt"} << 2 << ""
                                        << "drahtwacht: unerwartetes Argument „datei.txt“\n" + usage;
        QTest::newRow("Qt option without its value") << QStringList{"-platform"} << 2 << ""
                                                     << "drahtwacht: der Option „-platform“ fehlt der Wert\n" + usage;
        // The file helper needs the channel that only the program hands it:
        // alone, it ends at once; with more arguments it is no helper.
        QTest::newRow("helper argument") << QStringList{"--dateihelfer"} << 0 << "" << "";
        // --version comes last, so everything in front has to be accepted first; a mistake there
        // would give exit code 2. It also shows that 500 is taken as the value of --intervall.
        QTest::newRow("start options, then --version") << QStringList{"--start", "--intervall", "500", "--lesetest", "--version"}
                                                       << 0 << "Drahtwacht 1.0\n" << "";
        QTest::newRow("--intervall without a value") << QStringList{"--intervall"} << 2 << ""
                                                     << "drahtwacht: der Option „--intervall“ fehlt der Wert\n" + usage;
        // 0 and 2147483648 lie just outside the range, and the row of nines does not fit into 64
        // bits either. " 5", "5 " and "+5" are forms that a lenient conversion accepts, and the
        // last one is an Arabic digit, a digit in Unicode but not in ASCII. "-5" has to be read as
        // the value, not as an option.
        for (const char *bad : {"-5", "0", "abc", "1.5", "2147483648", "99999999999999999999", " 5", "+5", "5 ", "٥"})
            QTest::addRow("--intervall \"%s\"", bad) << QStringList{"--intervall", QString::fromUtf8(bad)} << 2 << ""
                                                     << badInterval(bad);
        // The report's options: a mistake there is said before anything is read.
        QTest::newRow("report in an unknown format")
            << QStringList{"--bericht", "--format", "xml"} << 2 << ""
            << "drahtwacht: „--format“ kennt text, csv und json, nicht „xml“\n" + usage;
        // The complaint names only the part before the equals sign, although the option was given
        // joined with its value.
        QTest::newRow("report option without --bericht")
            << QStringList{"--start", "--journal=/var/log/journal/remote"} << 2 << ""
            << "drahtwacht: „--journal“ gilt nur zusammen mit „--bericht“\n" + usage;
        QTest::newRow("report option without its value") << QStringList{"--bericht", "--seit"} << 2 << ""
                                                         << "drahtwacht: der Option „--seit“ fehlt der Wert\n" + usage;
        QTest::newRow("journal and log at once")
            << QStringList{"--bericht", "--journal", "/var/log/journal", "--protokoll", "p.log"} << 2 << ""
            << "drahtwacht: „--journal“ und „--protokoll“ schließen einander aus\n" + usage;
        // Each kind of argument in its joined form, and what stops the reading.
        QTest::newRow("a mistake after --help") << QStringList{"--help", "--farbe"} << 0
                                                << "Aufruf: drahtwacht [OPTION]\n" << "";
        // -reverse stands alone and -style carries its value with it. Neither may swallow the next
        // argument, or --version would not be seen.
        QTest::newRow("Qt flag and joined Qt option, then --version")
            << QStringList{"-reverse", "-style=fusion", "--version"} << 0 << "Drahtwacht 1.0\n" << "";
        // Here the whole argument is quoted with its value: a flag that takes none is not
        // recognised in this form.
        QTest::newRow("Qt flag with a value") << QStringList{"--reverse=1"} << 2 << ""
                                              << "drahtwacht: unbekannte Option „--reverse=1“\n" + usage;
        QTest::newRow("--intervall=0") << QStringList{"--intervall=0"} << 2 << "" << badInterval("0");
        QTest::newRow("report in an unknown format, joined")
            << QStringList{"--bericht", "--protokoll=p.log", "--format=xml"} << 2 << ""
            << "drahtwacht: „--format“ kennt text, csv und json, nicht „xml“\n" + usage;
        QTest::newRow("helper argument and more") << QStringList{"--dateihelfer", "x"} << 2 << ""
                                                  << "drahtwacht: unbekannte Option „--dateihelfer“\n" + usage;
        // The desk's own log holds a run (see options()): a report that ran
        // would print it, so the rows below show that nothing was read.
        QTest::newRow("report of the own log") << QStringList{"--bericht"} << 0
                                               << "Bericht über Verbindungsausfälle\n" << "";
        // An empty value, as an unset variable in a script gives it: taken,
        // it would widen the report to the whole record or read the desk's
        // own log in place of the one named.
        const QString moment = QStringLiteral("einen Zeitpunkt, etwa 15.12.2026 oder heute");
        // Each entry holds the arguments up to the option, the option as the complaint quotes it,
        // and what the complaint asks for. The option has to be the last argument, since the loop
        // puts the empty value directly behind it.
        const std::tuple<QStringList, const char *, QString> empties[] = {
            {{"--bericht", "--journal"}, "--journal", "einen Journal-Ordner"},
            {{"--bericht", "--protokoll"}, "--protokoll", "eine Protokolldatei"},
            {{"--bericht", "--seit"}, "--seit", moment},
            {{"--bericht", "--bis"}, "--bis", moment},
            {{"--bericht", "--format"}, "--format", "text, csv oder json"},
            {{"--intervall"}, "--intervall", "eine ganze Zahl von 1 bis 2147483647 (Millisekunden)"},
            {{"-platform"}, "-platform", "einen Wert für Qt"},
            {{"--style"}, "--style", "einen Wert für Qt"},
        };
        // Two rows from each entry, 16 in all. {"--bericht", "--seit"} becomes "--bericht --seit"
        // with an empty argument after it, and "--bericht --seit=". Both forms have to give the
        // same complaint.
        for (const auto &[before, option, what] : empties) {
            const QString said = QStringLiteral("drahtwacht: der Wert von „%1“ ist leer; die Option braucht %2\n")
                                     .arg(QLatin1String(option), what) +
                                 usage;
            // Each form works on its own copy, because the entry is needed unchanged for the
            // other.
            QStringList separate = before;
            QTest::addRow("%s \"\"", option) << (separate << QString()) << 2 << "" << said;
            QStringList joined = before;
            joined.last() += u'=';
            QTest::addRow("%s=", option) << joined << 2 << "" << said;
        }
        QTest::newRow("empty value after a given one")
            << QStringList{"--bericht", "--seit", "heute", "--bis="} << 2 << ""
            << "drahtwacht: der Wert von „--bis“ ist leer; die Option braucht " + moment + "\n" + usage;
        // The window's options with the report, wherever they stand, and the
        // report's without it: said, as a wrong option is.
        const auto windowOnly = [&usage](const char *option) {
            return QStringLiteral("drahtwacht: „%1“ gilt nur für das Fenster, nicht zusammen mit „--bericht“\n")
                       .arg(QLatin1String(option)) +
                   usage;
        };
        // Three options are out of place here, and the first on the command line is the one named.
        QTest::newRow("start options with --bericht")
            << QStringList{"--bericht", "--intervall", "5", "--start", "--lesetest"} << 2 << ""
            << windowOnly("--intervall");
        // When --start is read nothing is wrong yet; the clash shows only with the later
        // --bericht. The order of the two must make no difference.
        QTest::newRow("start option before --bericht")
            << QStringList{"--start", "--bericht", "--seit", "heute"} << 2 << "" << windowOnly("--start");
        QTest::newRow("--intervall= with --bericht")
            << QStringList{"--bericht", "--intervall=5000"} << 2 << "" << windowOnly("--intervall");
        QTest::newRow("--lesetest with --bericht") << QStringList{"--bericht", "--lesetest"} << 2 << ""
                                                   << windowOnly("--lesetest");
        QTest::newRow("--ohne-benachrichtigung with --bericht")
            << QStringList{"--ohne-benachrichtigung", "--bericht"} << 2 << "" << windowOnly("--ohne-benachrichtigung");
        QTest::newRow("--ohne-systemprotokoll with --bericht")
            << QStringList{"--bericht", "--ohne-systemprotokoll"} << 2 << "" << windowOnly("--ohne-systemprotokoll");
        QTest::newRow("Qt option with --bericht")
            << QStringList{"--bericht", "-platform", "xcb"} << 2 << "" << windowOnly("-platform");
        QTest::newRow("joined Qt option with --bericht")
            << QStringList{"-style=fusion", "--bericht"} << 2 << "" << windowOnly("-style");
        QTest::newRow("Qt flag with --bericht") << QStringList{"--bericht", "-reverse"} << 2 << ""
                                                << windowOnly("-reverse");
        // The opposite case: options of the report while --bericht is missing, with the value both
        // separate and joined.
        for (const QStringList &reportOnly :
             {QStringList{"--protokoll", "p.log"}, QStringList{"--seit=heute"}, QStringList{"--bis", "heute"},
              QStringList{"--format", "csv"}}) {
            // Keeps what stands before the first equals sign: "--seit=heute" gives "--seit", and
            // "--bis" stays as it is. The result serves as row name and in the expected complaint.
            const QString option = reportOnly.first().section(u'=', 0, 0);
            QTest::addRow("%s without --bericht", qPrintable(option))
                << reportOnly << 2 << ""
                << QStringLiteral("drahtwacht: „%1“ gilt nur zusammen mit „--bericht“\n").arg(option) + usage;
        }
    }

    // No display at all: an attempt to open a window would end the program
    // with Qt's complaint instead.
    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // A desk's own log with one run, and a setting of its own.
        QTemporaryDir home;
        // The program's log directory has to exist before the file can be opened, as QFile creates
        // no directories.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("state/Drahtwacht")));
        QFile log(home.filePath(QStringLiteral("state/Drahtwacht/protokoll.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // One complete run, with its start and its end an hour later, in the log's own line format
        // and in UTF-8.
        log.write("2026-12-15 08:00:00 Überwachung gestartet: Lesetest /mnt/x.txt, Intervall 2000 ms\n"
                  "2026-12-15 09:00:00 Überwachung beendet\n");
        // Needed before the program starts: QFile buffers its writes, and another process could
        // otherwise find the log empty.
        log.close();
        QProcessEnvironment env = desktop::isolatedEnvironment();
        // Points the program to the log written above. The tester's own log and settings stay out
        // of the test.
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM), arguments);
        // Also catches a command line that is wrongly accepted: a program that goes on running
        // instead of answering fails here after ten seconds.
        QVERIFY(program.waitForFinished(10000));
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(errors));
        // An empty text is the start of any string, so startsWith() alone would let unexpected
        // output pass. An empty out therefore demands that nothing was printed.
        QVERIFY2(out.isEmpty() ? output.isEmpty() : output.startsWith(out), qPrintable(output));
        // The whole of standard error counts. A warning from Qt in front of or behind the expected
        // text fails the row, also in rows that expect no text.
        QCOMPARE(errors, err);
        // The helper's argument is internal and must not show up in the help. Standard error is
        // left out, because a complaint may quote it.
        QVERIFY(!output.contains(QStringLiteral("dateihelfer")));
    }

    // Started where there is no display (over ssh, say): a short German
    // line, exit code 1, and no core dump. A display that is named but does
    // not answer is no display either.
    void noDisplay_data()
    {
        // A null string means that noDisplay() does not set the variable, which is not the same as
        // setting it to an empty value.
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::newRow("none named") << QString() << QString();
        QTest::newRow("X11 display that nobody serves") << ":977" << QString();
        QTest::newRow("Wayland display that nobody serves") << QString() << "wayland-977";
    }

    void noDisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QTemporaryDir runtime;
        QProcessEnvironment env = desktop::isolatedEnvironment();
        // Wayland sockets are looked up by name in this directory. As it is new and empty,
        // "wayland-977" cannot be there, whatever runs on the tester's desktop.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        if (!waylandDisplay.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        QProcess program;
        program.setProcessEnvironment(env);
        // --start is a valid option for the window, so the program really tries to reach a display
        // and does not answer and end as with --version.
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM), {QStringLiteral("--start")});
        QVERIFY(program.waitForFinished(20000));
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        // When Qt finds no usable platform it aborts the process, which would appear here as a
        // crash. A normal exit shows that the program noticed the lack of a display itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // 1 and not 2: the arguments were right, only the display is missing, and a script can
        // tell the two apart.
        QVERIFY2(program.exitCode() == 1, qPrintable(errors));
        // Compared as a whole, so Qt's own messages about platforms must not appear next to the
        // German line.
        QCOMPARE(errors, QStringLiteral("drahtwacht: keine Anzeige gefunden: weder eine X11- noch eine Wayland-Anzeige "
                                        "ist erreichbar (DISPLAY, WAYLAND_DISPLAY)\n"));
    }
};

// The test itself needs no display, since only its child processes connect to one; the event loop
// of QCoreApplication is enough for qWait().
QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
