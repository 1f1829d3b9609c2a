// Starts the real program on a real X server (Xvfb, started here) and checks
// that its window appears with its title and size.
#include "DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class ProgramTest : public QObject
{
    Q_OBJECT

    desktop::XServer m_x;

    // Top-level windows as xwininfo lists them: "title" WIDTHxHEIGHT.
    QString windowTree()
    {
        QProcess xwininfo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        xwininfo.setProcessEnvironment(env);
        xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        xwininfo.waitForFinished(5000);
        return QString::fromUtf8(xwininfo.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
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
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DRAHTWACHT_PROGRAM), {});
        QVERIFY(program.waitForStarted(5000));
        const QRegularExpression window(QStringLiteral("\"Drahtwacht\": \\(.*\\)\\s+640x257\\+"));
        QTRY_VERIFY2_WITH_TIMEOUT(window.match(windowTree()).hasMatch(), qPrintable(windowTree()), 15000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
