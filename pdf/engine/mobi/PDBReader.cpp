/*
 * Reads a Palm database's header and offset table, then serves its records by number. OpenFile
 * ends in OpenStream, which wraps the device and calls ReadHeader. Once that succeeds,
 * RecordOffsets holds an entry for each record and one for the end, and the record methods take
 * both position and length from it.
 */
#include "pdf/engine/mobi/PDBReader.h"

#include "core/files/FileUtils.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace tessivo::pdf::engine {

namespace {

constexpr int64_t HeaderSize = 78;

} // namespace

TPDBReader::~TPDBReader() { close(); }

void TPDBReader::close()
{
    // The stream works on a bare pointer to the device, so it goes before the reference that keeps
    // the device alive.
    m_stream.reset();
    m_source.reset();
    RecordOffsets.clear();
}

bool TPDBReader::OpenFile(const QString& fileName)
{
    close();
    std::unique_ptr<QFile> file;
    try {
        if (fileName.isEmpty() || !SafeCreateFileStreamW(fileName, fmOpenRead | fmShareDenyWrite, file))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return OpenStream(std::shared_ptr<QIODevice>(std::move(file)));
}

bool TPDBReader::OpenStream(const std::shared_ptr<QIODevice>& stream)
{
    close();
    // Records are reached by seeking, which a sequential device cannot do.
    if (!stream || !stream->isReadable() || stream->isSequential())
        return false;
    m_source = stream;
    m_stream = std::make_unique<imaging::TStreamBinaryReadWrite>(m_source.get(), false, true);
    if (!ReadHeader()) {
        close();
        return false;
    }
    return true;
}

bool TPDBReader::ReadHeader()
{
    RecordOffsets.clear();
    if (!m_stream)
        return false;
    imaging::TStreamBinaryReadWrite& s = *m_stream;
    const int64_t size = s.size();
    if (size < HeaderSize || !s.seek(0))
        return false;
    if (s.read(DatabaseName, 32) != 32)
        return false;
    // A name may fill all 32 bytes, so the last one is given up for the terminating zero.
    DatabaseName[31] = 0;
    s.ReadWord(Attributes);
    s.ReadWord(Version);
    s.ReadCardinal(CreationTime);
    s.ReadCardinal(ModificationTime);
    s.ReadCardinal(LastBackupTime);
    s.ReadCardinal(ModificationNumber);
    s.ReadCardinal(AppInfoID);
    s.ReadCardinal(SortInfoID);
    s.read(DatabaseType, 4);
    s.read(Creator, 4);
    s.ReadCardinal(UniqueIDSeed);
    s.ReadCardinal(NextRecordListID);
    s.ReadWord(NumRecords);
    const int n = NumRecords;
    // The table must be in the file: its length is never taken on trust.
    if (n == 0 || HeaderSize + int64_t(n) * 8 > size)
        return false;
    // One more than the records, so that the last record finds its end like the others.
    std::vector<uint32_t> offsets(size_t(n) + 1);
    for (int i = 0; i < n; ++i) {
        // Each entry takes 8 bytes and only its first four, the offset, are read: entry 2 is at 78
        // + 16 = 94.
        if (!s.seek(HeaderSize + int64_t(i) * 8) || !s.TryReadUInt32(offsets[size_t(i)]))
            return false;
    }
    // With a size of 1000 and offsets 200 and 600, both records are 400 bytes long.
    offsets[size_t(n)] = uint32_t(std::min<int64_t>(size, 0xFFFFFFFFll));
    // Non-decreasing up to the file's end: every record lies in the file.
    for (int i = 0; i < n; ++i)
        if (offsets[size_t(i)] > offsets[size_t(i) + 1])
            return false;
    // Stored only after the checks, so a refused table leaves no records.
    RecordOffsets = std::move(offsets);
    return true;
}

int64_t TPDBReader::RecordSize(int index) const
{
    if (index < 0 || index >= NumberOfRecords())
        return -1;
    return int64_t(RecordOffsets[size_t(index) + 1]) - RecordOffsets[size_t(index)];
}

bool TPDBReader::readAt(int64_t offset, int64_t count, QByteArray& bytes) const
{
    bytes.clear();
    if (!m_stream || count < 0 || count > MaxRecordBytes)
        return false;
    // Two equal offsets make an empty record, which reads successfully as no bytes.
    if (count == 0)
        return true;
    if (!m_stream->seek(offset))
        return false;
    bytes = m_stream->read(count);
    return bytes.size() == count;
}

bool TPDBReader::GetRecordBytes(int index, QByteArray& bytes) const
{
    const int64_t size = RecordSize(index);
    if (size < 0)
        return false;
    return readAt(RecordOffsets[size_t(index)], size, bytes);
}

bool TPDBReader::GetRecordHead(int index, int count, QByteArray& bytes) const
{
    const int64_t size = RecordSize(index);
    if (size < 0 || count < 0)
        return false;
    // The smaller value keeps a short record's head from running into the next record.
    return readAt(RecordOffsets[size_t(index)], std::min<int64_t>(size, count), bytes);
}

} // namespace tessivo::pdf::engine
