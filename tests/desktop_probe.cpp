// The real program, started through its own entry and driven line by line
// from standard input, for tests that watch it from outside: from the X
// server, the window manager, the compositor and the sound server.
//
// Once its window shows it prints "bereit <native window id> <platform>".
// Commands: tick (one test, as a timer tick runs it), lesetest, schreibtest,
// ton an|aus, intervall <ms>, start, stop, minimieren, fokus <control>, ende,
// klick <control> (clicked from the event loop, so a modal box it opens
// stays open while further commands come), lage <control> (prints
// "lage <x> <y> <width> <height>", in the window), tierbild <GIF file> (the activity
// picture's frames), and status, which prints
//   status versuche=<n> fehler=<n> fokus=<control or -> blitz=<0|1> belichtet=<0|1> laufend=<n>
//          ueberwachung=<0|1> intervall=<lblIntervall> lesetest=<0|1> box=<0|1>
//          lampe=<n> tier=<n> tierlaeuft=<0|1>
// with the counts as the labels show them, the flash window as Qt sees it,
// the tests still waiting for their answer, the monitoring settings, whether
// a modal box is open, the frames each picture has shown while playing, and
// whether the activity picture plays.
#include "ProbeArguments.h"
#include "Program.h"
#include "frmHaupt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

QHash<QString, QWidget *> controls(frmHaupt &w)
{
    return {{QStringLiteral("cmdDateifestlegen"), w.cmdDateifestlegen},
            {QStringLiteral("cmdZeitintervall"), w.cmdZeitintervall},
            {QStringLiteral("cmdStart"), w.cmdStart},
            {QStringLiteral("cmdMinimieren"), w.cmdMinimieren},
            {QStringLiteral("cmdEnde"), w.cmdEnde},
            {QStringLiteral("cmdStop"), w.cmdStop},
            {QStringLiteral("cmdUeber"), w.cmdUeber},
            {QStringLiteral("chkTon"), w.chkTon},
            {QStringLiteral("chkModus"), w.chkModus},
            {QStringLiteral("cmdReset"), w.cmdReset}};
}

QString lastNumber(const QString &text)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+)\\s*$")).match(text);
    return m.hasMatch() ? m.captured(1) : QStringLiteral("0");
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void perform(frmHaupt &w, const QStringList &command)
{
    const QString verb = command.value(0);
    const QString argument = command.value(1);
    if (verb == QLatin1String("tick")) {
        w.timZeitgeber_Timer();
    } else if (verb == QLatin1String("lesetest") || verb == QLatin1String("schreibtest")) {
        w.chkModus->setChecked(verb == QLatin1String("lesetest"));
    } else if (verb == QLatin1String("ton")) {
        w.chkTon->setChecked(argument == QLatin1String("an"));
    } else if (verb == QLatin1String("intervall")) {
        w.timZeitgeber.setInterval(argument.toLongLong());
    } else if (verb == QLatin1String("start")) {
        w.cmdStart->click();
    } else if (verb == QLatin1String("stop")) {
        w.cmdStop->click();
    } else if (verb == QLatin1String("minimieren")) {
        w.cmdMinimieren->click();
    } else if (verb == QLatin1String("wiederherstellen")) {
        w.showNormal();
    } else if (verb == QLatin1String("fokus")) {
        if (QWidget *control = controls(w).value(argument))
            control->setFocus();
    } else if (verb == QLatin1String("klick")) {
        if (auto *button = qobject_cast<QAbstractButton *>(controls(w).value(argument)))
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
    } else if (verb == QLatin1String("lage")) {
        // Where a control lies in the window, for a real pointer to click.
        if (QWidget *control = controls(w).value(argument)) {
            const QPoint at = control->mapTo(&w, QPoint(0, 0));
            say(QStringLiteral("lage %1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(control->width()).arg(control->height()));
        }
    } else if (verb == QLatin1String("tierbild")) {
        QFile gif(argument);
        if (gif.open(QIODevice::ReadOnly))
            w.GifTier->setPicture(gif.readAll());
    } else if (verb == QLatin1String("ende")) {
        w.cmdEnde->click();
    } else if (verb == QLatin1String("status")) {
        const QString focus = controls(w).key(QApplication::focusWidget(), QStringLiteral("-"));
        const frmInfo *info = w.infoWindow();
        const bool shown = info && info->isVisible() && !info->isUnloaded();
        const QWindow *surface = shown ? info->window()->windowHandle() : nullptr;
        const bool exposed = surface && surface->isExposed();
        say(QStringLiteral("status versuche=%1 fehler=%2 fokus=%3 blitz=%4 belichtet=%5 laufend=%6 "
                           "ueberwachung=%7 intervall=%8 lesetest=%9 box=%10 lampe=%11 tier=%12 tierlaeuft=%13")
                .arg(lastNumber(w.lblLesezaehler->text()), lastNumber(w.lblFehlerzahl->text()),
                     focus)
                .arg(int(shown))
                .arg(int(exposed))
                .arg(w.testsRunning())
                .arg(int(w.timZeitgeber.isEnabled()))
                .arg(w.lblIntervall->text())
                .arg(int(w.chkModus->isChecked()))
                .arg(int(QApplication::activeModalWidget() != nullptr))
                .arg(w.GifAlert->framesShown())
                .arg(w.GifTier->framesShown())
                .arg(int(w.GifTier->isPlaying())));
    } else {
        say(QStringLiteral("unbekannt ") + verb);
    }
}

} // namespace

int main(int argc, char **argv)
{
    ProbeArguments arguments(argc, argv);
    return runProgram(arguments.argc(), arguments.argv(), [](frmHaupt &window) {
        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input, buffer] {
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                input->setEnabled(false);
                return;
            }
            buffer->append(chunk, n);
            for (qsizetype end; (end = buffer->indexOf('\n')) >= 0;) {
                const QString line = QString::fromUtf8(buffer->left(end)).trimmed();
                buffer->remove(0, end + 1);
                perform(window, line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            }
        });
        say(QStringLiteral("bereit %1 %2")
                .arg(window.winId())
                .arg(QGuiApplication::platformName()));
    });
}
