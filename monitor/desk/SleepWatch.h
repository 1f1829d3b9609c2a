#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// logind's view of sleep, on the system bus. While wanted, holds a delay lock
// for sleep (Inhibit("sleep", "Drahtwacht", "<German why>", "delay")) so that
// the program can record the rest before the machine sleeps.
class SleepWatch : public QObject
{
    Q_OBJECT
public:
    // The longest the lock is held after PrepareForSleep(true) if readyToSleep() never comes:
    // well under logind's default InhibitDelayMaxSec of 5 s.
    static constexpr std::chrono::milliseconds holdLimit{2000};
    // What logind lists as the lock's reason (systemd-inhibit --list).
    static QString reason();
    explicit SleepWatch(QDBusConnection bus, QObject *parent = nullptr);
    // Monitoring runs: hold the lock; not wanted: let it go.
    void setWanted(bool wanted);
    // The work before sleep is done: let the lock go now (it is taken again at wake if wanted).
    // Only while the machine prepares for sleep; at any other time the lock stays.
    void readyToSleep();
    bool available() const; // logind answered on this bus
    bool holdsLock() const;
Q_SIGNALS:
    void goingToSleep(); // PrepareForSleep(true)
    void wokeUp();       // PrepareForSleep(false)
    // Said at most once (the program makes one SleepWatch): no system bus, or no logind on it. Text in German for stderr,
    // e.g. "Ruhezustand wird nicht erkannt: kein logind auf dem Systembus".
    void unavailable(const QString &why);

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    void probe();
    void take();
    void release();
    void sayUnavailable(const QString &why);

    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    QTimer m_holdTimer;
    QDBusUnixFileDescriptor m_lock;
    bool m_wanted = false;
    bool m_available = false;
    bool m_preparing = false;
    bool m_asking = false;
    bool m_saidUnavailable = false;
    // Raised whenever a lock asked for earlier must not be kept when it comes:
    // let go, gone to sleep, logind restarted.
    quint64 m_epoch = 0;
};
