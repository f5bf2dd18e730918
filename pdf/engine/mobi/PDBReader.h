#pragma once
// TPDBReader: the Palm database container of Mobipocket books. A 78-byte
// big-endian header, then a table of record offsets; record i runs from its
// offset to the next one (the last to the end of the file). Records are
// read on demand from the source device, which the reader shares.

#include "imaging/pictures/StreamBinaryReadWrite.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

class TPDBReader {
public:
    TPDBReader() = default;
    ~TPDBReader();
    TPDBReader(const TPDBReader&) = delete;
    TPDBReader& operator=(const TPDBReader&) = delete;

    // Opens the file for reading with writers kept out, and reads the
    // header; false (no stream kept) when either fails.
    bool OpenFile(const QString& fileName);
    // The same over a readable, seekable device that stays the caller's too.
    bool OpenStream(const std::shared_ptr<QIODevice>& stream);
    // False when the file is shorter than the header, holds no record, its
    // offset table runs past the end or its offsets decrease.
    bool ReadHeader();

    // N + 1 after a successful read (the offsets and the end), 0 before.
    int GetRecordCount() const { return int(RecordOffsets.size()); }
    int NumberOfRecords() const { return RecordOffsets.empty() ? 0 : int(RecordOffsets.size()) - 1; }
    // Bytes of record i; false when i is not a record or cannot be read.
    bool GetRecordBytes(int index, QByteArray& bytes) const;
    // Up to count bytes from the start of record i (fewer when it is shorter).
    bool GetRecordHead(int index, int count, QByteArray& bytes) const;
    int64_t RecordSize(int index) const;

    // Records larger than this are not copied: no picture a record could
    // hold would be decoded beyond it.
    static constexpr int64_t MaxRecordBytes = int64_t(1) << 30;

    std::vector<uint32_t> RecordOffsets;
    char DatabaseName[32] = {};
    uint16_t Attributes = 0;
    uint16_t Version = 0;
    uint32_t CreationTime = 0;
    uint32_t ModificationTime = 0;
    uint32_t LastBackupTime = 0;
    uint32_t ModificationNumber = 0;
    uint32_t AppInfoID = 0;
    uint32_t SortInfoID = 0;
    char DatabaseType[4] = {};
    char Creator[4] = {};
    uint32_t UniqueIDSeed = 0;
    uint32_t NextRecordListID = 0;
    uint16_t NumRecords = 0;

private:
    void close();
    bool readAt(int64_t offset, int64_t count, QByteArray& bytes) const;

    std::shared_ptr<QIODevice> m_source;
    std::unique_ptr<imaging::TStreamBinaryReadWrite> m_stream;
};

} // namespace tessivo::pdf::engine
