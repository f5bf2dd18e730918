/*
 * Creates or opens a POSIX shared-memory object and maps it for reading and writing. Both
 * factories validate the name and size, get a descriptor, map it and close it; an object is built
 * only once the mapping exists. The creator flag then decides whether the destructor also removes
 * the name. Access to the bytes is not synchronized here, so the processes need their own means
 * for that.
 */
#include "platform/ipc/SharedMemory.h"

#include "platform/ipc/KernelObjectName.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::platform {

namespace {

void setError(SharedMemory::Error* error, SharedMemory::Error value)
{
    if (error)
        *error = value;
}

} // namespace

std::unique_ptr<SharedMemory> SharedMemory::create(const QString& name, std::size_t size,
                                                   Error* error)
{
    const QByteArray sysName = kernelObjectName(name);
    if (sysName.isEmpty() || size == 0) {
        setError(error, Error::InvalidArgument);
        return nullptr;
    }
    const int fd = shm_open(sysName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is read before any other call can overwrite it.
        setError(error, errno == EEXIST ? Error::AlreadyExists : Error::SystemError);
        return nullptr;
    }
    // The umask may not widen the mode, but make sure of 0600 whatever it is.
    fchmod(fd, 0600);
    // Starting from MAP_FAILED lets a failed resize and a failed mapping share one error path.
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor, so it is closed on success and failure
    // alike.
    close(fd);
    if (data == MAP_FAILED) {
        // The name was created exclusively above, so it is this call's to remove; left behind, it
        // would make later creations fail with AlreadyExists.
        shm_unlink(sysName.constData());
        setError(error, Error::SystemError);
        return nullptr;
    }
    std::unique_ptr<SharedMemory> shm(new SharedMemory);
    shm->m_data = data;
    shm->m_size = size;
    shm->m_name = name;
    shm->m_creator = true;
    setError(error, Error::None);
    return shm;
}

std::unique_ptr<SharedMemory> SharedMemory::openExisting(const QString& name, std::size_t size,
                                                         Error* error)
{
    const QByteArray sysName = kernelObjectName(name);
    if (sysName.isEmpty() || size == 0) {
        setError(error, Error::InvalidArgument);
        return nullptr;
    }
    const int fd = shm_open(sysName.constData(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errno == ENOENT ? Error::NotFound : Error::SystemError);
        return nullptr;
    }
    // Mapping more than the object holds would fault on access past its end.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        setError(error, Error::SystemError);
        return nullptr;
    }
    // The sign is tested first, since a negative size would turn huge in the cast. An object of
    // 4096 bytes serves a request for 1024 but not for 8192. One just created and not yet sized
    // has length 0 and also gives TooSmall.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size) {
        close(fd);
        setError(error, Error::TooSmall);
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (data == MAP_FAILED) {
        setError(error, Error::SystemError);
        return nullptr;
    }
    // The creator flag keeps its default of false, so destroying this view leaves the name in
    // place.
    std::unique_ptr<SharedMemory> shm(new SharedMemory);
    shm->m_data = data;
    shm->m_size = size;
    shm->m_name = name;
    setError(error, Error::None);
    return shm;
}

SharedMemory::~SharedMemory()
{
    // Unmapping needs the length that was mapped, which for a reader may be less than the object's
    // size.
    if (m_data)
        munmap(m_data, m_size);
    if (m_creator) {
        const QByteArray sysName = kernelObjectName(m_name);
        // Memory is released by the system once the name is gone and the last process has unmapped
        // it.
        shm_unlink(sysName.constData());
    }
}

} // namespace tessivo::platform
