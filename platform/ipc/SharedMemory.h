#pragma once
// A named shared-memory block that another process of the same user can open
// by name, the stand-in for a named, page-file-backed file mapping.
//
// The creator owns the name: it creates it exclusively and removes it when it
// frees its mapping, so a reader that comes too late finds nothing. A reader
// that opened the block keeps a valid view after the name is gone.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessivo::platform {

class SharedMemory {
public:
    enum class Error { None, AlreadyExists, NotFound, TooSmall, InvalidArgument, SystemError };

    // Creates the object "name" of the given size (zero-filled), mode 0600.
    // Fails with AlreadyExists when the name is taken.
    static std::unique_ptr<SharedMemory> create(const QString& name, std::size_t size,
                                                 Error* error = nullptr);
    // Opens an existing object and maps its first size bytes. Fails with
    // NotFound when it does not exist and TooSmall when the object is smaller
    // than size.
    static std::unique_ptr<SharedMemory> openExisting(const QString& name, std::size_t size,
                                                      Error* error = nullptr);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::uint8_t* data() const { return static_cast<std::uint8_t*>(m_data); }
    std::size_t size() const { return m_size; }
    const QString& name() const { return m_name; }
    bool isCreator() const { return m_creator; }

private:
    SharedMemory() = default;

    void* m_data = nullptr;
    std::size_t m_size = 0;
    QString m_name;
    bool m_creator = false;
};

} // namespace tessivo::platform
