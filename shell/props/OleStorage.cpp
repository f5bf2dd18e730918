// libgsf first: its GLib headers use names that Qt defines as macros.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>

#include "shell/props/OleStorage.h"

#include <QFile>

#include <algorithm>

namespace tessivo {

// libgsf reads straight from memory without owning it, so the bytes must outlive infile. They do:
// the destructor's body releases infile before the members are destroyed.
struct TOleStorage::Impl {
    QByteArray memory; // the bytes a memory input reads from
    GsfInfile* infile = nullptr;
    ~Impl()
    {
        if (infile)
            g_object_unref(infile);
    }
};

TOleStorage::TOleStorage(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TOleStorage::~TOleStorage() = default;

namespace {

// Takes over the caller's reference to input and releases it whether or not the open succeeds; the
// infile holds on to what it needs. Null is accepted, so both callers pass on a failed input
// unchecked and test only the result.
GsfInfile* openInfile(GsfInput* input)
{
    if (!input)
        return nullptr;
    GError* error = nullptr;
    GsfInfile* infile = gsf_infile_msole_new(input, &error);
    g_object_unref(input);
    if (error)
        g_error_free(error);
    return infile;
}

} // namespace

std::unique_ptr<TOleStorage> TOleStorage::OpenFile(const QString& fileName)
{
    // libgsf wants a narrow file name, so the path is converted to the encoding that Qt uses for
    // local files.
    const QByteArray native = QFile::encodeName(fileName);
    GError* error = nullptr;
    GsfInput* input = gsf_input_stdio_new(native.constData(), &error);
    if (error)
        g_error_free(error);
    auto impl = std::make_unique<Impl>();
    impl->infile = openInfile(input);
    if (!impl->infile)
        return nullptr;
    return std::unique_ptr<TOleStorage>(new TOleStorage(std::move(impl)));
}

std::unique_ptr<TOleStorage> TOleStorage::OpenMemory(const QByteArray& data)
{
    auto impl = std::make_unique<Impl>();
    impl->memory = data;
    // A QByteArray shares its buffer with its copies; detaching gives this object its own, so the
    // address handed to libgsf stays valid. The FALSE below tells libgsf not to free it.
    impl->memory.detach();
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(impl->memory.constData()),
                                           gsf_off_t(impl->memory.size()), FALSE);
    impl->infile = openInfile(input);
    if (!impl->infile)
        return nullptr;
    return std::unique_ptr<TOleStorage>(new TOleStorage(std::move(impl)));
}

QStringList TOleStorage::StreamNames() const
{
    QStringList names;
    // Storages nested in the root are children as well, so their names are listed beside those of
    // the streams.
    const int n = gsf_infile_num_children(d->infile);
    for (int i = 0; i < n; ++i)
        if (const char* name = gsf_infile_name_by_index(d->infile, i))
            names << QString::fromUtf8(name);
    return names;
}

std::optional<QByteArray> TOleStorage::ReadStream(const QString& name) const
{
    const int n = gsf_infile_num_children(d->infile);
    for (int i = 0; i < n; ++i) {
        const char* childName = gsf_infile_name_by_index(d->infile, i);
        if (!childName || QString::fromUtf8(childName).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        GsfInput* child = gsf_infile_child_by_index(d->infile, i);
        // The name exists but its stream cannot be opened: that gives empty bytes, while nullopt
        // is kept for a name that is not there.
        if (!child)
            return QByteArray();
        QByteArray bytes;
        const gsf_off_t size = std::min<gsf_off_t>(gsf_input_size(child), MaxOleStreamBytes);
        // In pieces, so that a stream that ends early keeps what came before;
        // after a failed piece, in mini-sector steps up to where it fails.
        gsf_off_t piece = 4096;
        // A failed read does not move the position, so the small steps resume where the good bytes
        // end. If 5000 bytes are claimed and 4200 readable, the first piece gives 4096, the next
        // (904) fails, one step of 64 reaches 4160, and the following one fails and ends the loop
        // with 4160 bytes.
        while (bytes.size() < size) {
            const gsf_off_t want = std::min<gsf_off_t>(piece, size - bytes.size());
            // The returned pointer belongs to the input and lasts only until the next read, so the
            // bytes are copied out at once.
            const guint8* data = gsf_input_read(child, size_t(want), nullptr);
            if (!data) {
                if (piece > 64) {
                    piece = 64;
                    continue;
                }
                break;
            }
            bytes.append(reinterpret_cast<const char*>(data), qsizetype(want));
        }
        g_object_unref(child);
        return bytes;
    }
    return std::nullopt;
}

} // namespace tessivo
