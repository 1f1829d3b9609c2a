// What is handed to the system: the Debian package built from this build
// tree, checked by Debian's own lintian, with its manual page; the desktop
// entry and the AppStream metadata checked by their own validators; and the set-up's promise that installing packages leaves no
// service enabled or running.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Outcome of one child process. exitCode is 0 or above only after a normal exit; it stays -1 when
// the program could not be started, crashed or ran out of time, so a test for 0 covers all of
// these. In output both streams are mixed.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs a program to its end and blocks meanwhile. Standard error goes into the same text as
// standard output, so a failed check can print what the tool complained about. If the program does
// not finish, the text is the reason from QProcess instead of the tool's own words. Slow callers
// such as lintian() pass a longer limit than the default two minutes.
Run run(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    Run r;
    // False on a failed start as well as on a timeout. A child still running then is killed when p
    // goes out of scope, so it does not outlive this call.
    if (!p.waitForFinished(timeoutMs)) {
        r.output = program + QStringLiteral(" did not finish: ") + p.errorString();
        return r;
    }
    // After a crash the number in exitCode() means nothing, so it is replaced by -1 and cannot be
    // taken for success.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// DRAHTWACHT_SOURCE_DIR has to be defined as a string literal, since the compiler joins it with
// the slash.
QString sourceFile(const char *relative)
{
    return QStringLiteral(DRAHTWACHT_SOURCE_DIR "/") + QLatin1String(relative);
}

// The packages that tools/setup.sh installs for the tests only.
QStringList testPackages()
{
    // With bash -c the argument after the script becomes $0, here the "-", and the path becomes
    // $1. Handing the path over as an argument keeps blanks or quotes in it from being read as
    // shell code. The exit code is not looked at here; debianPackage() checks that the list holds
    // a known name.
    const Run r =
        run(QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral("source \"$1\" && echo \"${test_packages[@]}\""),
             QStringLiteral("-"), sourceFile("tools/setup.sh")});
    // echo prints the array on one line, separated by blanks; the newline at its end would give an
    // empty last entry without SkipEmptyParts.
    return r.output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

} // namespace

// Qt Test calls initTestCase() before the other slots, wherever it stands, and runs none of them
// if it fails. It builds the package once, and debianPackage(), lintian() and manualPage() then
// examine that one file through m_deb without changing it. validators() works on files from the
// source tree, and installingLeavesNoServiceBehind() builds a package of its own and alters the
// running system for a while.
class PackagingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_out;
    // Full path of the built package, set by initTestCase(). The file lies in m_out and is deleted
    // together with that directory.
    QString m_deb;

private Q_SLOTS:
    // Each row names a program and its complete arguments. The program stands apart from them so
    // that validators() can look for it before running it.
    void validators_data()
    {
        QTest::addColumn<QString>("validator");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("AppStream metadata")
            << "appstreamcli"
            << QStringList{"validate", "--no-net",
                           sourceFile("packaging/de.drahtwacht.Drahtwacht.metainfo.xml")};
        QTest::newRow("desktop entry")
            << "desktop-file-validate"
            << QStringList{sourceFile("packaging/de.drahtwacht.Drahtwacht.desktop")};
        // The autostart entry the administrator's document gives for every desk.
        QFile guide(sourceFile("docs/administration.md"));
        // The document holds the entry only as a code block, so the block is copied into a file of
        // its own for the validator. If the document cannot be opened, the second open() is not
        // reached and no file is made.
        QFile entry(m_out.filePath(QStringLiteral("drahtwacht.desktop")));
        if (guide.open(QIODevice::ReadOnly) && entry.open(QIODevice::WriteOnly)) {
            const QByteArray text = guide.readAll();
            // The entry begins with its own path as a comment line, which serves as the marker,
            // and ends before the closing fence. With the marker at byte 100 and the fence at byte
            // 400, the 300 bytes from 100 on are copied. A changed path in the document must be
            // changed here too.
            const qsizetype at = text.indexOf("# /etc/xdg/autostart/drahtwacht.desktop\n");
            if (at >= 0)
                entry.write(text.mid(at, text.indexOf("```", at) - at));
        }
        entry.close();
        QTest::newRow("the administrator's autostart entry for every desk")
            << "desktop-file-validate" << QStringList{entry.fileName()};
    }

    void validators()
    {
        QFETCH(QString, validator);
        QFETCH(QStringList, arguments);
        // A missing validator is a failure and not a skip, so that a machine without it does not
        // report the files as checked.
        if (QStandardPaths::findExecutable(validator).isEmpty())
            QFAIL(qPrintable(validator +
                             QStringLiteral(" is missing: run tools/test.sh, which installs it")));
        Run r = run(validator, arguments);
        // The program has no homepage. AppStream 1.0 (Debian 13) warns about
        // that; 0.16 (Debian 12) knows no such check and refuses to lower it.
        if (r.output.contains(QStringLiteral("url-homepage-missing"))) {
            // Position 1 is just behind the subcommand: validate, --override=..., --no-net, file.
            // The first run has to come before, because only its output tells whether this
            // AppStream knows the tag.
            arguments.insert(1, QStringLiteral("--override=url-homepage-missing=info"));
            r = run(validator, arguments);
        }
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        // desktop-file-validate reports warnings and hints with exit code 0;
        // a hint such as "appears twice in the menu" is a fault too.
        for (const char *finding : {"error:", "warning:", "hint:"})
            QVERIFY2(!r.output.contains(QLatin1String(finding)), qPrintable(r.output));
    }

    void initTestCase()
    {
        // dpkg-shlibdeps works out the library packages a binary needs, and debianPackage()
        // expects such packages in the Depends field. Asking here names the missing tool instead
        // of a missing dependency later.
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
            QFAIL("dpkg-shlibdeps is missing: run tools/test.sh, which installs dpkg-dev");
        const Run cpack =
            run(QStringLiteral("cpack"),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), m_out.path(),
                 QStringLiteral("--config"), QStringLiteral(CPACK_CONFIG)});
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        // The name carries version, Debian revision and architecture. A new version number or
        // another architecture needs a change here; until then the check below fails and lists
        // what cpack wrote instead.
        m_deb = m_out.filePath(QStringLiteral("drahtwacht_1.0-1_amd64.deb"));
        QVERIFY2(QFile::exists(m_deb), qPrintable(QDir(m_out.path()).entryList().join(u' ')));
    }

    void debianPackage()
    {
        const QString &deb = m_deb;
        // Exactly the program, what the desktop needs to show it, and what
        // Debian asks of every package: manual page, copyright, changelog.
        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QStringList files;
        // The listing looks like that of tar -tv: a line starting with d is a directory, and the
        // path is the last field. From "-rwxr-xr-x root/root 900 2026-01-01 00:00
        // ./usr/bin/drahtwacht" the part behind the last blank is kept. A path with a blank in it
        // would be cut short.
        for (const QString &line : contents.output.split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(u'd'))
                files << line.section(u' ', -1);
        // Sorting makes the comparison independent of the order in the archive. The expected list
        // has to be in string order as well, which is why 128x128 stands before 16x16 and 256x256
        // before 32x32.
        files.sort();
        QCOMPARE(files,
                 (QStringList{"./usr/bin/drahtwacht",
                              "./usr/share/applications/de.drahtwacht.Drahtwacht.desktop",
                              "./usr/share/doc/drahtwacht/changelog.Debian.gz",
                              "./usr/share/doc/drahtwacht/copyright",
                              "./usr/share/icons/hicolor/128x128/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/16x16/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/24x24/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/256x256/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/32x32/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/48x48/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/icons/hicolor/64x64/apps/de.drahtwacht.Drahtwacht.png",
                              "./usr/share/lintian/overrides/drahtwacht",
                              "./usr/share/man/man1/drahtwacht.1.gz",
                              "./usr/share/metainfo/de.drahtwacht.Drahtwacht.metainfo.xml"}));

        // Libraries found in the binary, the run-time packages named by hand,
        // and nothing that only the tests use.
        const QString depends = run(QStringLiteral("dpkg-deb"),
                                    {QStringLiteral("--field"), deb, QStringLiteral("Depends")})
                                    .output;
        const QString recommends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb,
                                                                    QStringLiteral("Recommends")})
                                       .output;
        // Takes the first run of characters allowed in a package name and so drops the version:
        // "libgif7 (>= 5.1)" becomes "libgif7". Of alternatives such as "a | b" only the first is
        // kept.
        const QRegularExpression name(QStringLiteral("([a-z0-9.+-]+)"));
        QStringList declared;
        // Both fields are searched as one list, so a package may move from Depends to Recommends
        // without failing here. The newline that dpkg-deb prints after a field is removed by
        // trimmed().
        for (const QString &item : (depends + u',' + recommends).split(u',', Qt::SkipEmptyParts))
            declared << name.match(item.trimmed()).captured(1);
        for (const char *needed : {"libqt6widgets6", "libcanberra0", "libgif7", "fonts-liberation",
                                   "libcanberra-pulse", "sound-theme-freedesktop"})
            QVERIFY2(declared.contains(QString::fromLatin1(needed)), qPrintable(depends));
        const QStringList forTestsOnly = testPackages();
        // Guards the loop below: if the script could not be read, the list would hold no package
        // names, and the loop would pass without having compared anything.
        QVERIFY(forTestsOnly.contains(QStringLiteral("openssh-server")));
        for (const QString &package : forTestsOnly)
            QVERIFY2(!declared.contains(package),
                     qPrintable(package + QStringLiteral(" in ") + depends + recommends));
    }

    // Debian's own checker: no error and no warning. A tag that is wrong for
    // this package is overridden in the package, with the reason.
    void lintian()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
            QFAIL("lintian is missing: run tools/test.sh, which installs it");
        const Run r = run(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error,warning"), m_deb},
                          600000);
        // The finding lines are counted besides the exit code. The exit code also catches a
        // lintian that did not start or was cut off, which leaves no such lines.
        QStringList tags;
        for (const QString &line : r.output.split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("E: ")) || line.startsWith(QLatin1String("W: ")))
                tags << line;
        QVERIFY2(tags.isEmpty() && r.exitCode == 0, qPrintable(r.output));
    }

    // The manual page renders without a warning from man or groff, in
    // German, and names every option that --help names.
    void manualPage()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
            QFAIL("man is missing: run tools/test.sh, which installs man-db");
        QTemporaryDir unpacked;
        // -x unpacks the files only. No maintainer script runs and nothing is registered with
        // dpkg, so this needs no root.
        QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, unpacked.path()}).exitCode == 0);
        // run() is not used here, because it mixes the streams: the page comes on standard output,
        // while standard error has to be empty.
        QProcess man;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed width keeps the line breaks the same on every terminal.
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QStringLiteral("0"));
        man.setProcessEnvironment(env);
        man.start(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-l"),
                                          unpacked.filePath(QStringLiteral("usr/share/man/man1/drahtwacht.1.gz"))});
        QVERIFY(man.waitForFinished(60000));
        // Bold text may arrive as overstrike: a letter, a backspace and the letter again. Removing
        // each character that has a backspace behind it turns "O\x08OP\x08P" into "OP"; otherwise
        // the headings below would not be found.
        const QString page = QString::fromUtf8(man.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral(".\x08")));
        const QString warnings = QString::fromUtf8(man.readAllStandardError());
        QCOMPARE(man.exitCode(), 0);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings));
        for (const char *section : {"BEZEICHNUNG", "OPTIONEN", "DATEIEN", "SYSTEMPROTOKOLL", "EXIT-STATUS"})
            QVERIFY2(page.contains(QLatin1String(section)), section);

        QProcess program;
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(program.waitForFinished(10000));
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        // The part in front refuses a match inside a word or a longer row of dashes. The match
        // ends at the first character that is neither a small letter nor a dash, so "--format=csv"
        // gives "--format".
        const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]+"));
        QStringList options;
        for (auto it = option.globalMatch(help); it.hasNext();)
            options << it.next().captured();
        // Without this an empty help text would let the loop below pass unchecked. Mentions are
        // counted, so an option named twice counts twice.
        QVERIFY2(options.size() >= 7, qPrintable(help));
        for (const QString &name : options)
            QVERIFY2(page.contains(name), qPrintable(name + QStringLiteral(" is not in the manual page")));
    }

    // A package of the test's own that enables a system service and a user
    // service and starts the first, as Debian's helpers do in openssh-server
    // or pulseaudio, installed through the set-up's own install step.
    void installingLeavesNoServiceBehind()
    {
        // Skipped and not failed, as are the missing tools below: this test changes the system it
        // runs on and makes sense only as root on Debian.
        if (::geteuid() != 0)
            QSKIP("installing a package needs root");
        for (const char *tool : {"dpkg-deb", "apt-get", "deb-systemd-helper"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is missing: this is no Debian system")
                                     .arg(QString::fromLatin1(tool))));
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("pkg"));
        QDir().mkpath(root + QStringLiteral("/DEBIAN"));
        QDir().mkpath(root + QStringLiteral("/lib/systemd/system"));
        QDir().mkpath(root + QStringLiteral("/usr/lib/systemd/user"));
        const auto write = [](const QString &path, const QByteArray &text,
                              bool executable = false) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
            f.close();
            // The bits are added to the existing ones. dpkg-deb refuses to build a package whose
            // maintainer scripts are not executable.
            if (executable)
                f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup |
                                 QFile::ExeOther);
        };
        write(root + QStringLiteral("/DEBIAN/control"),
              "Package: drahtwacht-dienstprobe\nVersion: 1\nArchitecture: all\nMaintainer: "
              "Drahtwacht <entwicklung@drahtwacht.de>\n"
              "Description: Test package that enables services\n");
        // Under set -e a failing command ends the script and with it the installation. The start
        // may be refused or impossible, so "|| true" lets the installation go on, while a failed
        // enable still stops it.
        write(root + QStringLiteral("/DEBIAN/postinst"),
              "#!/bin/sh\nset -e\ndeb-systemd-helper enable drahtwacht-dienstprobe.service\n"
              "deb-systemd-helper --user enable drahtwacht-dienstprobe-user.service\n"
              "deb-systemd-invoke start drahtwacht-dienstprobe.service || true\n",
              true);
        // The helper's records go only when the script is called with "purge". That is why the
        // clean-up below purges the package and does not merely remove it.
        write(root + QStringLiteral("/DEBIAN/postrm"),
              "#!/bin/sh\nset -e\nif [ \"$1\" = purge ]; then deb-systemd-helper purge "
              "drahtwacht-dienstprobe.service; "
              "deb-systemd-helper --user purge drahtwacht-dienstprobe-user.service; fi\n",
              true);
        // Both units need exactly this command line, because the pgrep at the end searches for it.
        // That search has to end with 1, nothing found; a pgrep that is missing or fails gives
        // another number and does not pass.
        const QByteArray unit = "[Service]\nExecStart=/bin/sleep "
                                "3600\n[Install]\nWantedBy=multi-user.target default.target\n";
        write(root + QStringLiteral("/lib/systemd/system/drahtwacht-dienstprobe.service"), unit);
        write(root + QStringLiteral("/usr/lib/systemd/user/drahtwacht-dienstprobe-user.service"),
              "[Service]\nExecStart=/bin/sleep 3600\n[Install]\nWantedBy=default.target\n");
        const QString deb = dir.filePath(QStringLiteral("drahtwacht-dienstprobe_1_all.deb"));
        const Run built =
            run(QStringLiteral("dpkg-deb"),
                {QStringLiteral("--build"), QStringLiteral("--root-owner-group"), root, deb});
        QVERIFY2(built.exitCode == 0, qPrintable(built.output));

        // The machine may have a policy-rc.d of its own, the file Debian's helpers ask before they
        // start a service. Its state is noted now, before the set-up runs.
        const bool policyBefore = QFile::exists(QStringLiteral("/usr/sbin/policy-rc.d"));
        const Run installed =
            run(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("source \"$1\" && install_packages \"$2\""),
                 QStringLiteral("-"), sourceFile("tools/setup.sh"), deb},
                600000);
        // Set up before the first check, since a failed QVERIFY2 leaves the function at once; the
        // probe package is purged on that way out too.
        const auto purge = qScopeGuard([] {
            run(QStringLiteral("apt-get"),
                {QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=600"), QStringLiteral("purge"),
                 QStringLiteral("-y"), QStringLiteral("-qq"), QStringLiteral("drahtwacht-dienstprobe")});
        });
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // Shows that the package really reached dpkg. Otherwise the missing links below would
        // prove nothing.
        QVERIFY2(run(QStringLiteral("dpkg-query"),
                     {QStringLiteral("-W"), QStringLiteral("drahtwacht-dienstprobe")})
                         .exitCode == 0,
                 qPrintable(installed.output));

        // Enabled by the package, disabled again by the set-up.
        QVERIFY2(!QFile::exists(QStringLiteral(
                     "/etc/systemd/system/multi-user.target.wants/drahtwacht-dienstprobe.service")),
                 qPrintable(installed.output));
        // Enabling a unit puts a link to it into the .wants directory of its target; this is the
        // one for user sessions.
        QVERIFY2(!QFile::exists(QStringLiteral(
                     "/etc/systemd/user/default.target.wants/drahtwacht-dienstprobe-user.service")),
                 qPrintable(installed.output));
        // A link that was never made would be missing as well. This line of output shows that the
        // service was enabled first and then disabled by the set-up.
        QVERIFY(
            installed.output.contains(QStringLiteral("disabling drahtwacht-dienstprobe.service")));
        // Not started, and the set-up's own policy file is gone again.
        QCOMPARE(run(QStringLiteral("pgrep"),
                     {QStringLiteral("-f"), QStringLiteral("^/bin/sleep 3600$")})
                     .exitCode,
                 1);
        // Compared with the state before and not with "absent": a policy file that was already
        // there has to survive.
        QCOMPARE(QFile::exists(QStringLiteral("/usr/sbin/policy-rc.d")), policyBefore);
    }
};

// Uses QCoreApplication, so the checks run without a display. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(PackagingTest)
#include "tst_packaging.moc"
