// Fuzz entry of the whole-file image re-encoding: the first byte chooses the
// conversion (and a colour rule), the rest is a PDF file, which is rewritten
// at half size into a private folder. The settings text parser reads the
// input as well.

#include "imaging/filters/BitmapFilters.h"
#include "tools/reduceimages/PDFTweaks.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::tweaks;
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    ParsePDFTweaksSettingsText(input);
    static QTemporaryDir folder;
    if (!folder.isValid())
        return 0;
    const QString source = folder.filePath(QStringLiteral("in.pdf"));
    const QString target = folder.filePath(QStringLiteral("out.pdf"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input.mid(1)) != input.size() - 1)
            return 0;
    }
    TPDFTweaksSettings settings;
    settings.ColorPercent = settings.GrayPercent = settings.BWPercent = 50;
    settings.ByImageType = (data[0] & 0x10) != 0;
    settings.ColorConvert = data[0] & 3;
    settings.GrayConvert = (data[0] >> 2) & 3;
    settings.ColorInter = settings.GrayInter = settings.BWInter = (data[0] >> 5) % 5;
    tessivo::imaging::TReplaceSkipColorList rules;
    rules.AddColor(255, 0xFF0000, 20);
    tessivo::pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFTweaks tweaks(params);
    tweaks.OptimizeFile(source, target, false, OptionsFromSettings(settings, &rules, (data[0] & 0x80) ? &rules : nullptr));
    QFile::remove(target);
    return 0;
}
