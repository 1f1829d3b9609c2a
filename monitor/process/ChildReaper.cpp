#include "ChildReaper.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <sys/wait.h>

namespace {

QList<pid_t> &unreaped()
{
    static QList<pid_t> pids;
    return pids;
}

void reapEnded();

// Made with the application object and gone with it. Without one (or on
// another thread) there is no event loop to run a timer: the children are
// then reaped whenever the next one is handed over.
void keepLooking()
{
    static QPointer<QTimer> timer;
    QCoreApplication *app = QCoreApplication::instance();
    if (!timer && app && app->thread() == QThread::currentThread()) {
        timer = new QTimer(app);
        timer->setInterval(500);
        QObject::connect(timer, &QTimer::timeout, timer, reapEnded);
    }
    if (timer && timer->thread() == QThread::currentThread()) {
        if (unreaped().isEmpty())
            timer->stop();
        else if (!timer->isActive())
            timer->start();
    }
}

void reapEnded()
{
    unreaped().removeIf([](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    keepLooking();
}

} // namespace

bool reapOnceEnded(pid_t pid)
{
    const bool ended = pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) != 0;
    if (!ended)
        unreaped().append(pid);
    reapEnded();
    return ended;
}

bool awaitsReaping(pid_t pid)
{
    // One that ended since the timer looked last no longer counts: a bound
    // on stuck helpers must let a new one start as soon as a silent server
    // answers again.
    if (unreaped().contains(pid))
        reapEnded();
    return unreaped().contains(pid);
}
