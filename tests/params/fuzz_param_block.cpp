// Fuzz entry of the parameter-block readers: the first byte picks the verb,
// the rest is the block.

#include "core/params/ToolConfigLoaders.h"

#include <cstddef>
#include <cstdint>

// Runs one of twelve field readers on arbitrary bytes. The stream, the batch and the record being
// filled are local to the call, and what was read is dropped: an input counts as a finding only by
// crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tessivo;
    // An empty input has no selector byte, and size - 1 below would wrap round to a huge length.
    if (size < 1)
        return 0;
    TSharedMemoryStream s;
    // QByteArray copies the bytes; a one-byte input gives an empty block.
    s.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
    TBatchFileArray batch;
    // Byte 27 gives 27 % 12 = 3, the mix tools reader. Changing the divisor or the case order
    // makes saved inputs reach other readers.
    switch (data[0] % 12) {
    case 0: {
        TMyScriptsCfg c;
        ReadMyScriptsFields(s, c, batch);
        break;
    }
    case 1: {
        TPDFTweaksCfg c;
        ReadPDFTweaksFields(s, c);
        break;
    }
    case 2: {
        TInfoEditCfg c;
        ReadInfoEditFields(s, c);
        break;
    }
    case 3: {
        TMixToolsCfg c;
        ReadMixToolsFields(s, c);
        break;
    }
    case 4:
        ReadFindDuplicatesFields(s, batch);
        break;
    case 5: {
        TAnonymizeCfg c;
        ReadAnonymizeFields(s, c);
        break;
    }
    case 6: {
        TRotateCfg c;
        ReadRotateFields(s, c);
        break;
    }
    case 7: {
        TAddSignCfg c;
        ReadAddSignFields(s, c);
        break;
    }
    case 8: {
        TDocumentJSCfg c;
        ReadDocumentJSFields(s, c);
        break;
    }
    case 9: {
        TRenamerCfg c;
        ReadRenamerFields(s, c, batch);
        break;
    }
    case 10: {
        TStampCfg c;
        ReadStampFields(s, c, batch);
        break;
    }
    // Only remainder 11 lands here; a new case needs a larger divisor to be reached.
    default: {
        TExtractImagesCfg c;
        ReadExtractImagesFields(s, c);
        break;
    }
    }
    return 0;
}
