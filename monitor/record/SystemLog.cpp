/*
 * Carries events from the recording thread to the journal or syslog. record() turns an event into
 * a finished Entry and queues it; runWorker(), on its own thread, takes entries off in order and
 * passes them to send(). Both sides meet in Shared, where one mutex guards the queue and the flags
 * and one condition variable announces every change. The worker holds its own reference to Shared,
 * so the state outlives the SystemLog if the destructor has to leave a stuck worker behind.
 */
#include "SystemLog.h"

#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace {

// What the thread hands to the log, made ready on the recording thread.
struct Entry
{
    int priority = LOG_INFO;
    std::string text;
    // FIELD=value, for the journal.
    std::vector<std::string> fields;
};

void send(const Entry &entry, SystemLog::Route route)
{
    if (route == SystemLog::Route::Syslog) {
        // The text is data, never a format.
        ::syslog(LOG_USER | entry.priority, "%s", entry.text.c_str());
        return;
    }
    // The iovecs point into the entry's own strings, so the entry must stay unchanged until the
    // call returns. The const_cast is there only because iovec has no const form.
    std::vector<iovec> iov;
    iov.reserve(entry.fields.size());
    for (const std::string &field : entry.fields)
        iov.push_back({const_cast<char *>(field.data()), field.size()});
    // A path may hold a line break; the native interface carries any byte.
    ::sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

std::string field(std::string_view name, const QByteArray &value)
{
    return std::string(name) + '=' + value.toStdString();
}

} // namespace

struct SystemLog::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> queue;
    // True while an entry has left the queue but send() has not returned; without it finish()
    // would take an empty queue for finished work.
    bool sending = false;
    bool stopping = false;
    // std::thread has no join with a time limit, so the destructor waits for this flag instead.
    bool workerDone = false;
};

namespace {

void runWorker(const std::shared_ptr<SystemLog::Shared> &shared, SystemLog::Route route)
{
    if (route == SystemLog::Route::Syslog)
        ::openlog(JournalFormat::identifier.data(), LOG_PID, LOG_USER);
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        // Stopping alone does not end the loop: lines still queued are sent first.
        if (shared->queue.empty())
            break;
        const Entry entry = std::move(shared->queue.front());
        shared->queue.pop_front();
        shared->sending = true;
        // Sent without the lock, so that a slow log never blocks record().
        lock.unlock();
        send(entry, route);
        lock.lock();
        shared->sending = false;
        shared->changed.notify_all();
    }
    if (route == SystemLog::Route::Syslog)
        ::closelog();
    shared->workerDone = true;
    shared->changed.notify_all();
}

} // namespace

SystemLog::Route SystemLog::routeHere()
{
    struct stat socket
    {
    };
    // If stat() fails, the mode is not looked at; something other than a socket at this path also
    // means syslog.
    return ::stat("/run/systemd/journal/socket", &socket) == 0 && S_ISSOCK(socket.st_mode) ? Route::Journal
                                                                                            : Route::Syslog;
}

SystemLog::SystemLog(Route route) : m_route(route), m_shared(std::make_shared<Shared>())
{
    m_worker = std::thread(runWorker, m_shared, m_route);
}

SystemLog::~SystemLog()
{
    // Up to one second for the queue to drain, then 100 ms for the thread to end, so a stuck log
    // delays the exit by about 1.1 s.
    finish(std::chrono::seconds(1));
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    // A log that does not take its line keeps the thread; the program does not wait for it.
    if (m_shared->changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_shared->workerDone; })) {
        lock.unlock();
        m_worker.join();
    } else {
        m_worker.detach();
    }
}

int SystemLog::priority(SystemLogEvent::Kind kind)
{
    // No default branch, so a compiler that checks enum switches can point out a new kind.
    switch (kind) {
    case EventKind::Outage:
    case EventKind::CauseChanged:
        return LOG_WARNING;
    case EventKind::Returned:
    case EventKind::ShareWatched:
        return LOG_NOTICE;
    case EventKind::Trouble:
        return LOG_ERR;
    case EventKind::Started:
    case EventKind::Ended:
    case EventKind::Rested:
    case EventKind::Woke:
    case EventKind::Resumed:
    case EventKind::ModeChanged:
    case EventKind::Watching:
        break;
    }
    return LOG_INFO;
}

void SystemLog::record(const SystemLogEvent &event)
{
    Entry entry;
    entry.priority = priority(event.kind);
    entry.text = event.message.toStdString();
    if (m_route == Route::Journal) {
        namespace Field = JournalFormat::Field;
        // LOG_USER is 8, the facility already shifted past the three priority bits, so the field
        // gets 8 >> 3 = 1.
        entry.fields = {
            field(Field::message, event.message.toUtf8()),
            field(Field::priority, QByteArray::number(entry.priority)),
            field(Field::identifier, JournalFormat::identifier.data()),
            field(Field::facility, QByteArray::number(LOG_USER >> 3)),
            field(Field::messageId, JournalFormat::messageId(event.kind)),
            field(Field::mode, JournalFormat::mode(event.readTest)),
            field(Field::path, QFile::encodeName(event.path)),
        };
        if (!event.reason.isEmpty())
            entry.fields.push_back(field(Field::reason, event.reason.toUtf8()));
        // Tests whether a count was set, not its value: an outage with 0 failures still gets its
        // field.
        if (event.failures)
            entry.fields.push_back(field(Field::failures, QByteArray::number(*event.failures)));
        if (event.durationS)
            entry.fields.push_back(field(Field::durationS, QByteArray::number(*event.durationS)));
        if (!event.share.isEmpty())
            entry.fields.push_back(field(Field::share, event.share.toUtf8()));
        if (!event.cause.isEmpty())
            entry.fields.push_back(field(Field::cause, event.cause.toUtf8()));
        if (!event.rest.isEmpty())
            entry.fields.push_back(field(Field::rest, event.rest.toUtf8()));
        if (event.tests)
            entry.fields.push_back(field(Field::tests, QByteArray::number(*event.tests)));
        if (event.down)
            entry.fields.push_back(field(Field::down, *event.down ? "1" : "0"));
    }
    // Locked only now that the entry is complete, which keeps the worker's wait short.
    const std::lock_guard lock(m_shared->mutex);
    // A full queue drops the new line and keeps the older ones; the entry being sent no longer
    // counts.
    if (m_shared->queue.size() >= queueLimit)
        return;
    m_shared->queue.push_back(std::move(entry));
    m_shared->changed.notify_all();
}

bool SystemLog::finish(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_shared->mutex);
    // Lines recorded during the wait must go out too before this is true.
    return m_shared->changed.wait_for(lock, limit,
                                      [this] { return m_shared->queue.empty() && !m_shared->sending; });
}
