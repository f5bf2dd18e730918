/*
 * Wraps POSIX named semaphores and builds auto-reset events on top of them. The factories make an
 * empty object and let one shared routine open the handle; a failed open discards the object, so
 * callers hold only usable ones. Names pass through kernelObjectName, and events and semaphores
 * share that namespace, so one can block the other's name.
 */
#include "platform/ipc/NamedSemaphore.h"

#include "platform/ipc/KernelObjectName.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>

namespace tessivo::platform {

bool NamedSemaphore::openOrCreate(const QString& name, bool create, unsigned initialCount)
{
    const QByteArray sysName = kernelObjectName(name);
    if (sysName.isEmpty())
        return false;
    // O_EXCL makes creation fail on a taken name instead of joining a semaphore whose count is
    // unknown.
    sem_t* sem = create ? sem_open(sysName.constData(), O_CREAT | O_EXCL, 0600, initialCount)
                        : sem_open(sysName.constData(), 0);
    if (sem == SEM_FAILED)
        return false;
    // Members are set only after success. After a failure the destructor finds no handle and no
    // creator flag, and so leaves another owner's name alone.
    m_sem = sem;
    m_name = name;
    m_creator = create;
    return true;
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::create(const QString& name, unsigned initialCount)
{
    std::unique_ptr<NamedSemaphore> s(new NamedSemaphore);
    if (!s->openOrCreate(name, true, initialCount))
        return nullptr;
    return s;
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::openExisting(const QString& name)
{
    std::unique_ptr<NamedSemaphore> s(new NamedSemaphore);
    if (!s->openOrCreate(name, false, 0))
        return nullptr;
    return s;
}

bool NamedSemaphore::exists(const QString& name)
{
    const QByteArray sysName = kernelObjectName(name);
    if (sysName.isEmpty())
        return false;
    sem_t* sem = sem_open(sysName.constData(), 0);
    if (sem == SEM_FAILED)
        return false;
    // The probe drops its handle at once; the answer can be outdated as soon as another process
    // creates or removes the name.
    sem_close(sem);
    return true;
}

NamedSemaphore::~NamedSemaphore()
{
    if (m_sem)
        sem_close(m_sem);
    // Unlinking removes only the name: processes that have the semaphore open can go on using it,
    // while new opens fail.
    if (m_creator)
        sem_unlink(kernelObjectName(m_name).constData());
}

bool NamedSemaphore::post()
{
    return sem_post(m_sem) == 0;
}

int NamedSemaphore::value() const
{
    int v = 0;
    return sem_getvalue(m_sem, &v) == 0 ? v : -1;
}

WaitResult NamedSemaphore::wait(int timeoutMs)
{
    if (timeoutMs < 0) {
        // A signal handler can interrupt the wait; only then is it taken up again.
        while (sem_wait(m_sem) != 0) {
            if (errno != EINTR)
                return WaitResult::Failed;
        }
        return WaitResult::Signalled;
    }
    // A monotonic deadline: a change of the wall clock neither cuts nor
    // stretches the wait.
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait is rejected. With 2500 ms from 10 s
    // and 700,000,000 ns, the sum is 12 s and 1,200,000,000 ns, carried to 13 s and 200,000,000
    // ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a retry after an interruption does not lengthen the wait. A
    // timeout of 0 takes an available count or times out at once.
    while (sem_clockwait(m_sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == ETIMEDOUT)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            return WaitResult::Failed;
    }
    return WaitResult::Signalled;
}

std::unique_ptr<NamedEvent> NamedEvent::create(const QString& name)
{
    std::unique_ptr<NamedEvent> e(new NamedEvent);
    if (!e->openOrCreate(name, true, 0))
        return nullptr;
    return e;
}

std::unique_ptr<NamedEvent> NamedEvent::openExisting(const QString& name)
{
    std::unique_ptr<NamedEvent> e(new NamedEvent);
    if (!e->openOrCreate(name, false, 0))
        return nullptr;
    return e;
}

bool NamedEvent::set()
{
    // Posting only from 0 keeps the count at most 1: an auto-reset event
    // that is already set stays set once.
    const int v = value();
    // An unreadable count is a failure, and nothing is posted.
    if (v < 0)
        return false;
    if (v > 0)
        return true;
    return post();
}

} // namespace tessivo::platform
