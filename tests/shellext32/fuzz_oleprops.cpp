// Property set streams and whole compound files, as the infotip reads them:
// the bytes are read once as one property set stream and once as an OLE2
// file whose document properties are taken.

#include "shell/props/FileProperties.h"
#include "shell/props/OleStorage.h"
#include "shell/props/PropertySets.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    tessivo::TOlePropertySetStream set;
    tessivo::ReadPropertySetStream(bytes, set);
    if (const auto storage = tessivo::TOleStorage::OpenMemory(bytes)) {
        tessivo::TExtendedFileInformationRec rec;
        bool hasSummary = false;
        tessivo::ReadExtendedFileProperties(*storage, rec, hasSummary);
    }
    return 0;
}
