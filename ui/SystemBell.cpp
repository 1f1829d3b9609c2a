#include "SystemBell.h"

#include <QTimer>

#include <canberra.h>

#include <condition_variable>
#include <mutex>

struct SystemBell::Shared
{
    enum class Phase { Idle, Requested, Starting, Playing };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Idle;
    // The latest accepted ring, and whether the fallback has stood in for it.
    quint64 serial = 0;
    bool fallbackRung = false;
    bool soundEnded = false;
    quint64 played = 0;
    bool stopping = false;
    bool workerDone = false;
    // Set by the owner; called with the mutex held and only while !stopping.
    std::function<void()> postFallback;
};

namespace {

using Shared = SystemBell::Shared;

// Called on the sound library's own thread when a sound has ended.
void soundFinished(ca_context *, uint32_t id, int, void *userdata)
{
    auto *shared = static_cast<Shared *>(userdata);
    const std::lock_guard lock(shared->mutex);
    if (id == static_cast<uint32_t>(shared->serial)) {
        shared->soundEnded = true;
        shared->changed.notify_all();
    }
}

class SoundServer
{
public:
    SoundServer() = default;
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;
    ~SoundServer() { close(); }

    // Starts the bell sound; CA_SUCCESS once the server plays it.
    int play(Shared &shared, uint32_t id)
    {
        const bool wasOpen = m_context != nullptr;
        int rc = tryPlay(shared, id);
        // A connection from an earlier bell may be stale: the server restarted.
        if (rc != CA_SUCCESS && wasOpen)
            rc = tryPlay(shared, id);
        return rc;
    }

    void cancel(uint32_t id)
    {
        if (m_context)
            ca_context_cancel(m_context, id);
    }

    void close()
    {
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
    }

private:
    int tryPlay(Shared &shared, uint32_t id)
    {
        if (!m_context) {
            if (int rc = open(); rc != CA_SUCCESS) {
                close();
                return rc;
            }
        }
        ca_proplist *properties = nullptr;
        if (int rc = ca_proplist_create(&properties); rc != CA_SUCCESS)
            return rc;
        ca_proplist_sets(properties, CA_PROP_EVENT_ID, "bell");
        ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, "Verbindungsfehler");
        // Kept in the server after the first bell, so later ones start at once.
        ca_proplist_sets(properties, CA_PROP_CANBERRA_CACHE_CONTROL, "volatile");
        const int rc = ca_context_play_full(m_context, id, properties, soundFinished, &shared);
        ca_proplist_destroy(properties);
        if (rc != CA_SUCCESS)
            close();
        return rc;
    }

    int open()
    {
        if (int rc = ca_context_create(&m_context); rc != CA_SUCCESS) {
            m_context = nullptr;
            return rc;
        }
        // The sound server only: where there is none, the X bell is the better alarm.
        if (int rc = ca_context_set_driver(m_context, "pulse"); rc != CA_SUCCESS)
            return rc;
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Drahtwacht",
                                CA_PROP_APPLICATION_ID, "de.drahtwacht.Drahtwacht",
                                CA_PROP_APPLICATION_ICON_NAME, "de.drahtwacht.Drahtwacht", nullptr);
        return ca_context_open(m_context);
    }

    ca_context *m_context = nullptr;
};

void runWorker(const std::shared_ptr<Shared> &shared)
{
    SoundServer server;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(
            lock, [&] { return shared->stopping || shared->phase == Shared::Phase::Requested; });
        if (shared->stopping)
            break;
        shared->phase = Shared::Phase::Starting;
        shared->soundEnded = false;
        const auto id = static_cast<uint32_t>(shared->serial);
        lock.unlock();
        const int rc = server.play(*shared, id);
        lock.lock();
        if (rc == CA_SUCCESS) {
            shared->phase = Shared::Phase::Playing;
            const bool ended = shared->changed.wait_for(lock, SystemBell::longestSound, [&] {
                return shared->stopping || shared->soundEnded;
            });
            if (shared->soundEnded)
                ++shared->played;
            if (!ended) {
                // The finish callback takes the mutex.
                lock.unlock();
                server.cancel(id);
                lock.lock();
            }
        } else if (!shared->fallbackRung && !shared->stopping) {
            shared->fallbackRung = true;
            shared->postFallback();
        }
        shared->phase = Shared::Phase::Idle;
    }
    lock.unlock();
    server.close();
    lock.lock();
    shared->workerDone = true;
    shared->changed.notify_all();
}

} // namespace

SystemBell::SystemBell(std::function<void()> fallback)
    : m_fallback(std::move(fallback)), m_shared(std::make_shared<Shared>())
{
    m_shared->postFallback = [this] {
        QMetaObject::invokeMethod(&m_receiver, m_fallback, Qt::QueuedConnection);
    };
    m_worker = std::thread(runWorker, m_shared);
}

SystemBell::~SystemBell()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->changed.notify_all();
    // A worker stuck on a sound server that stopped answering is left to end
    // on its own; it keeps its shared state alive.
    if (m_shared->changed.wait_for(lock, std::chrono::seconds(1),
                                   [this] { return m_shared->workerDone; })) {
        lock.unlock();
        m_worker.join();
    } else {
        m_worker.detach();
    }
}

void SystemBell::ring()
{
    std::unique_lock lock(m_shared->mutex);
    switch (m_shared->phase) {
    case Shared::Phase::Idle: {
        m_shared->phase = Shared::Phase::Requested;
        const quint64 serial = ++m_shared->serial;
        m_shared->fallbackRung = false;
        lock.unlock();
        m_shared->changed.notify_all();
        QTimer::singleShot(startLimit, &m_receiver, [this, serial] { checkStarted(serial); });
        return;
    }
    case Shared::Phase::Requested:
    case Shared::Phase::Starting:
        // The server has not started the last bell in time: it is not answering.
        if (m_shared->fallbackRung) {
            lock.unlock();
            m_fallback();
        }
        return;
    case Shared::Phase::Playing:
        return;
    }
}

void SystemBell::checkStarted(quint64 serial)
{
    std::unique_lock lock(m_shared->mutex);
    const bool waiting =
        m_shared->phase == Shared::Phase::Requested || m_shared->phase == Shared::Phase::Starting;
    if (serial != m_shared->serial || !waiting || m_shared->fallbackRung)
        return;
    m_shared->fallbackRung = true;
    lock.unlock();
    m_fallback();
}

quint64 SystemBell::soundsPlayed() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->played;
}
