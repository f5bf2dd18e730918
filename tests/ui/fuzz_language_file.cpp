// Fuzz entry: a language file's bytes read as the translator reads them,
// with every value of every section looked up.

#include "core/base/MemIniFile.h"
#include "core/ui/Translator.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int codePage = 0;
    const auto ini = tessivo::ParseLanguageFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), codePage);
    for (const QString& section : ini->ReadSections())
        for (const QString& key : ini->ReadSection(section))
            (void)ini->ReadString(section, key, QString());
    return 0;
}
