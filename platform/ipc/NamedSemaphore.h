#pragma once
// Named semaphores and auto-reset events shared by the processes of one user.
//
// Both stand on POSIX named semaphores. An auto-reset event is a semaphore
// that is never posted above 1: set() wakes exactly one waiter, or the next
// one to come, and two sets before a wait give one wake. The creator owns
// the name and removes it when it is destroyed.

#include <QString>
#include <memory>

#include <semaphore.h>

namespace tessivo::platform {

enum class WaitResult { Signalled, TimedOut, Failed };

class NamedSemaphore {
public:
    // Creates the semaphore exclusively with the given count, mode 0600;
    // nullptr when the name is taken or invalid.
    static std::unique_ptr<NamedSemaphore> create(const QString& name, unsigned initialCount = 0);
    // Opens an existing semaphore; nullptr when there is none of that name.
    static std::unique_ptr<NamedSemaphore> openExisting(const QString& name);
    // Whether a semaphore (or event) of that name exists for this user.
    static bool exists(const QString& name);

    virtual ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    bool post();
    // Waits at most timeoutMs milliseconds (negative: without limit).
    WaitResult wait(int timeoutMs);
    // The current count, or -1 when it cannot be read.
    int value() const;

    const QString& name() const { return m_name; }
    bool isCreator() const { return m_creator; }

protected:
    NamedSemaphore() = default;
    bool openOrCreate(const QString& name, bool create, unsigned initialCount);

private:
    sem_t* m_sem = nullptr;
    QString m_name;
    bool m_creator = false;
};

class NamedEvent : public NamedSemaphore {
public:
    // Creates the event exclusively, not set.
    static std::unique_ptr<NamedEvent> create(const QString& name);
    static std::unique_ptr<NamedEvent> openExisting(const QString& name);

    // Sets the event; setting an event that is already set changes nothing.
    bool set();

private:
    NamedEvent() = default;
};

} // namespace tessivo::platform
