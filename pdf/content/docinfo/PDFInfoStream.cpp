// TPDFInfo over an outside stream: the document a caller hands over as an
// IStream is read and updated where it stands, without a file of its own.

#include "pdf/content/docinfo/PDFInfo.h"

#include "platform/shell/OleStream.h"

#include <cerrno>

namespace tessivo {

namespace {

int64_t sizeOf(IStream* stream)
{
    STATSTG stat;
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return -1;
    CoTaskMemFree(stat.pwcsName);
    return int64_t(stat.cbSize.QuadPart);
}

} // namespace

bool TPDFInfo::ReadInfoFromStream(IStream* stream, TInfoDic& info, bool localeDates, bool customDatesAsDisplay,
                                  const TPDFMetadataFieldsList& fields, int customCount)
{
    if (!stream || file_)
        return false;
    platform::shell::TOLEStream device(stream);
    Reader.Stream = &device;
    bool result = false;
    try {
        result = ReadInfo(QString(), info, fields, InfoFieldCount(customCount), localeDates, customDatesAsDisplay);
    } catch (...) {
        result = false;
    }
    Reader.Stream = nullptr;
    Reader.Security.reset();
    return result;
}

bool TPDFInfo::WriteInfoToStream(IStream* stream, TInfoDic& info, const QString& separator, bool promptAllowed,
                                 bool append, const TPDFMetadataFieldsList& fields, int customCount)
{
    LastError = 0;
    LastErrorText.clear();
    if (!stream || file_) {
        LastError = EINVAL;
        LastErrorText = QStringLiteral("no stream to write to");
        return false;
    }
    const int64_t oldSize = sizeOf(stream);
    if (oldSize < 0) {
        LastError = EIO;
        LastErrorText = QStringLiteral("the stream cannot be read");
        return false;
    }
    bool result = false;
    {
        platform::shell::TOLEStream device(stream, true);
        Reader.Stream = &device;
        outsideStream_ = true;
        try {
            result = WriteInfo(QString(), info, fields, InfoFieldCount(customCount), promptAllowed, append, separator);
        } catch (...) {
            result = false;
        }
        outsideStream_ = false;
        Reader = pdf::TPDFStruct{};
    }
    // A write that stopped part-way (a full disk) leaves no torn update
    // behind: the stream ends where it ended before.
    if (!result && sizeOf(stream) != oldSize) {
        ULARGE_INTEGER size{};
        size.QuadPart = ULONGLONG(oldSize);
        stream->SetSize(size);
    }
    if (!result && LastErrorText.isEmpty())
        LastErrorText = QStringLiteral("the stream cannot be written");
    return result;
}

} // namespace tessivo
