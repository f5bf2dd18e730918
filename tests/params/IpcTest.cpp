// Named shared memory, events and semaphores, also across processes.

#include "platform/ipc/KernelObjectName.h"
#include "platform/ipc/NamedSemaphore.h"
#include "platform/ipc/SharedMemory.h"

#include <QFileInfo>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessivo::platform;

namespace {

// Process id plus counter keep names apart between test runs going on at once and between tests of
// one run. As the first call in process 4242, "excl" gives "ipctest-excl-4242-1". A child gets the
// name from its parent, because a second call would count on to a different one.
QString uniqueName(const char* what)
{
    static int counter = 0;
    return QStringLiteral("ipctest-%1-%2-%3").arg(what).arg(getpid()).arg(++counter);
}

QString shmPath(const QString& name)
{
    // kernelObjectName already begins with a slash, so it joins straight onto the directory where
    // Linux shows POSIX shared memory as files.
    return QStringLiteral("/dev/shm") + QString::fromUtf8(kernelObjectName(name));
}

QString semPath(const QString& name)
{
    // glibc keeps a named semaphore as "sem." plus the name without its leading slash, which
    // mid(1) drops. User 1000 and name "07123" give /dev/shm/sem.pdftessivo-1000-07123.
    return QStringLiteral("/dev/shm/sem.") + QString::fromUtf8(kernelObjectName(name).mid(1));
}

// Runs body in a child process and returns its exit code.
template <typename Body>
int inChild(Body body)
{
    // The child ends through _exit, so it neither returns into the test runner nor runs the exit
    // handlers and stdio flushes it inherited. Only the small integer from body comes back, which
    // is why the callers encode their findings as exit codes.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code; -1 lies outside the 0 to 255 a child can
    // return, so it can't pass for a result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(SharedMemory, NamesArePerUserAndRefuseSlashes)
{
    const QByteArray n = kernelObjectName("07123");
    // The user id inside the name keeps two users' objects apart although they share one
    // system-wide namespace.
    EXPECT_EQ(n, "/pdftessivo-" + QByteArray::number(getuid()) + "-07123");
    EXPECT_TRUE(kernelObjectName("a/b").isEmpty());
    EXPECT_TRUE(kernelObjectName("").isEmpty());
    SharedMemory::Error error = SharedMemory::Error::None;
    EXPECT_EQ(SharedMemory::create("a/b", 16, &error), nullptr);
    EXPECT_EQ(error, SharedMemory::Error::InvalidArgument);
}

TEST(SharedMemory, CreateIsExclusiveAndPrivateToTheUser)
{
    const QString name = uniqueName("excl");
    auto first = SharedMemory::create(name, 100);
    ASSERT_NE(first, nullptr);
    SharedMemory::Error error = SharedMemory::Error::None;
    EXPECT_EQ(SharedMemory::create(name, 100, &error), nullptr);
    EXPECT_EQ(error, SharedMemory::Error::AlreadyExists);

    struct stat st {};
    ASSERT_EQ(stat(shmPath(name).toLocal8Bit().constData(), &st), 0);
    // Masking with 0777 drops the file type bits, leaving read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(SharedMemory, OpenExistingNeedsTheNameAndEnoughSize)
{
    const QString name = uniqueName("open");
    SharedMemory::Error error = SharedMemory::Error::None;
    EXPECT_EQ(SharedMemory::openExisting(name, 10, &error), nullptr);
    EXPECT_EQ(error, SharedMemory::Error::NotFound);

    auto writer = SharedMemory::create(name, 100);
    ASSERT_NE(writer, nullptr);
    std::memcpy(writer->data(), "block", 5);

    // One byte more than the 100 created is refused, even though both sizes would fit in the same
    // memory page: the object's own size counts, not what the mapping could hold.
    EXPECT_EQ(SharedMemory::openExisting(name, 101, &error), nullptr);
    EXPECT_EQ(error, SharedMemory::Error::TooSmall);
    EXPECT_EQ(SharedMemory::openExisting(name, 0, &error), nullptr);

    auto reader = SharedMemory::openExisting(name, 100, &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->isCreator());
    EXPECT_EQ(reader->size(), 100u);
    EXPECT_EQ(std::memcmp(reader->data(), "block", 5), 0);

    // Another process sees and writes the same memory.
    const int code = inChild([&] {
        // The child opens the block by name instead of using the mapping fork gave it, so the
        // lookup across processes is exercised too. Its answer starts at byte 10, clear of "block"
        // in bytes 0 to 4.
        auto other = SharedMemory::openExisting(name, 100);
        if (!other || std::memcmp(other->data(), "block", 5) != 0)
            return 1;
        std::memcpy(other->data() + 10, "answer", 6);
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::memcmp(writer->data() + 10, "answer", 6), 0);
}

TEST(SharedMemory, CreatorRemovesTheNameAndReadersKeepTheirView)
{
    const QString name = uniqueName("unlink");
    auto writer = SharedMemory::create(name, 64);
    ASSERT_NE(writer, nullptr);
    std::memcpy(writer->data(), "kept", 4);
    auto reader = SharedMemory::openExisting(name, 64);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(QFileInfo::exists(shmPath(name)));

    // Destroying the creator takes the name away at once, while the memory lives on as long as a
    // mapping holds it. New readers therefore fail while the existing one still sees "kept".
    writer.reset();
    EXPECT_FALSE(QFileInfo::exists(shmPath(name)));
    EXPECT_EQ(SharedMemory::openExisting(name, 64), nullptr);
    EXPECT_EQ(std::memcmp(reader->data(), "kept", 4), 0);

    // The reader's end leaves nothing either, and the name is free again.
    reader.reset();
    EXPECT_FALSE(QFileInfo::exists(shmPath(name)));
    EXPECT_NE(SharedMemory::create(name, 8), nullptr);
}

TEST(NamedEvent, WaitEndsSignalledWhenAnotherProcessSetsIt)
{
    const QString name = uniqueName("evset");
    auto event = NamedEvent::create(name);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(NamedEvent::exists(name));
    EXPECT_EQ(NamedEvent::create(name), nullptr) << "events are created exclusively";

    // inChild would wait for the child before the parent could start waiting on the event, so this
    // forks by hand. The pause makes it likely that the parent is already blocked; a set that came
    // earlier would still be found by the wait.
    const pid_t pid = fork();
    if (pid == 0) {
        usleep(100 * 1000);
        auto other = NamedEvent::openExisting(name);
        _exit(other && other->set() ? 0 : 1);
    }
    EXPECT_EQ(event->wait(30000), WaitResult::Signalled);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedEvent, WaitTimesOutWhenNobodySetsIt)
{
    const QString name = uniqueName("evwait");
    auto event = NamedEvent::create(name);
    ASSERT_NE(event, nullptr);
    // Another process opens it but does not set it.
    EXPECT_EQ(inChild([&] { return NamedEvent::openExisting(name) ? 0 : 1; }), 0);
    EXPECT_EQ(event->wait(200), WaitResult::TimedOut);
    // The second wait shows that a timeout leaves the event unset.
    EXPECT_EQ(event->wait(0), WaitResult::TimedOut);
}

TEST(NamedEvent, IsAutoResetTwoSetsGiveOneWake)
{
    const QString name = uniqueName("evauto");
    auto event = NamedEvent::create(name);
    ASSERT_NE(event, nullptr);
    // Both sets happen before the first wait, and both must report success. The event holds a
    // state and not a count, so the second set adds nothing and one wait uses it up.
    EXPECT_EQ(inChild([&] {
                  auto other = NamedEvent::openExisting(name);
                  return other && other->set() && other->set() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(event->wait(0), WaitResult::Signalled);
    EXPECT_EQ(event->wait(0), WaitResult::TimedOut);
    // Set again after the wake: it wakes again.
    EXPECT_TRUE(event->set());
    EXPECT_EQ(event->wait(1000), WaitResult::Signalled);
}

TEST(NamedEvent, OpenExistingOfAMissingNameFailsAndTheCreatorRemovesTheName)
{
    const QString name = uniqueName("evgone");
    EXPECT_EQ(NamedEvent::openExisting(name), nullptr);
    EXPECT_FALSE(NamedEvent::exists(name));
    {
        // Locals go in reverse order at the closing brace: first opened, which isn't the creator,
        // then event, which removes the name. The checks after the block rely on that.
        auto event = NamedEvent::create(name);
        ASSERT_NE(event, nullptr);
        auto opened = NamedEvent::openExisting(name);
        ASSERT_NE(opened, nullptr);
        EXPECT_FALSE(opened->isCreator());
        EXPECT_TRUE(QFileInfo::exists(semPath(name)));
        struct stat st {};
        ASSERT_EQ(stat(semPath(name).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(NamedEvent::exists(name));
    EXPECT_FALSE(QFileInfo::exists(semPath(name)));
}

TEST(NamedSemaphore, CountsPostsAndWaits)
{
    const QString name = uniqueName("sem");
    auto sem = NamedSemaphore::create(name, 2);
    ASSERT_NE(sem, nullptr);
    EXPECT_TRUE(NamedSemaphore::exists(name));
    // Unlike an event, the semaphore counts. The child goes from 2 to 0, times out on a third
    // wait, then posts twice, so the parent finds 2 again and can take exactly two before its own
    // timeout.
    EXPECT_EQ(inChild([&] {
                  auto other = NamedSemaphore::openExisting(name);
                  if (!other)
                      return 1;
                  // Takes both counts and gives one back twice.
                  if (other->wait(0) != WaitResult::Signalled || other->wait(0) != WaitResult::Signalled)
                      return 2;
                  if (other->wait(0) != WaitResult::TimedOut)
                      return 3;
                  return other->post() && other->post() ? 0 : 4;
              }),
              0);
    EXPECT_EQ(sem->value(), 2);
    EXPECT_EQ(sem->wait(0), WaitResult::Signalled);
    EXPECT_EQ(sem->wait(0), WaitResult::Signalled);
    EXPECT_EQ(sem->wait(50), WaitResult::TimedOut);
    sem.reset();
    EXPECT_FALSE(NamedSemaphore::exists(name));
    EXPECT_FALSE(QFileInfo::exists(semPath(name)));
}
