// Fuzz entry of the property-schema reader: the bytes are read as a schema
// file, and every description it yields is turned into a description object
// and asked for its texts and a conversion to its type, as callers would.

#include "platform/propsys/PropertyCatalogue.h"
#include "platform/propsys/PropVariantConvert.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::platform::propsys;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const SchemaFile f = parseSchema(bytes);
    for (const PropertyInfo& p : f.properties) {
        // Each description's own text converted to its type must end cleanly.
        PROPVARIANT text{};
        const std::u16string label = p.displayName.toStdU16String();
        if (FAILED(InitPropVariantFromString(label.c_str(), &text)))
            continue;
        PROPVARIANT converted{};
        if (SUCCEEDED(convertValue(text, p.type, converted))) {
            QString shown;
            valueToText(converted, shown);
            PropVariantClear(&converted);
        }
        PropVariantClear(&text);
    }
    return 0;
}
