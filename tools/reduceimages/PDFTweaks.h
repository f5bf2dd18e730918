#pragma once
// Image re-encoding of whole PDF files. TPDFTweaks rewrites a file completely:
// every object is copied as the file stores it (object streams and their
// compressed entries too, encrypted data as it is), cross-reference streams
// and a linearization dictionary are dropped, and each image the options
// concern is decoded, resampled, converted and written back under its own
// object number, as JPEG when it was JPEG-encoded and losslessly otherwise.
// An image's soft mask follows its image to the new size; stencil masks,
// images with a colour-key mask and images that decode only in part are
// left as they are. The new file takes the source's place through the safe
// output helper, so a failed or cancelled run leaves the source as it was.
//
// No widgets here: the window, the probe and command-line jobs share it.

#include "core/params/ToolConfigs.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessivo::imaging {
class TReplaceSkipColorList;
}

namespace tessivo::tweaks {

using imaging::TReplaceSkipColorList;

// Colour conversions (TPDFTweaksOptions codes).
enum TTweaksConversion : uint8_t { tcNone = 0, tcGray = 1, tcBW = 2, tcBWAdaptive = 3 };

// Qualities of the lossy choices 0-4.
inline constexpr int kJpegQualities[5] = {5, 25, 50, 75, 100};
inline constexpr int kDefaultQualityIndex = 2;
int JpegQualityOfIndex(int index);

struct TPDFTweaksOptions {
    const TReplaceSkipColorList* KeepColors = nullptr;    // not owned
    const TReplaceSkipColorList* ReplaceColors = nullptr; // not owned
    uint8_t ColorConversion = tcNone;
    uint8_t GrayConversion = tcNone; // tcNone, tcBW or tcBWAdaptive
    double ColorScale = 1.0;
    double GrayScale = 1.0;
    double BWScale = 1.0;
    // Interpolation modes 3-7 (bilinear, bicubic, nearest neighbour, and the
    // two with an area pre-filter).
    int32_t ColorInterpolation = 3;
    int32_t GrayInterpolation = 3;
    int32_t BWInterpolation = 3;
    int32_t QualityIndex = kDefaultQualityIndex;
};

// The options of a command-line job; the scales are percentages here.
void ParsePDFTweaksOptions(const TPDFTweaksCfg& cfg, TPDFTweaksOptions& options);

// ---- The settings text ---------------------------------------------------------

// The window's settings as list indexes and percentages.
struct TPDFTweaksSettings {
    bool ByImageType = false;
    double ColorPercent = 100, GrayPercent = 100, BWPercent = 100;
    int ColorConvert = 0;    // item of the colour list: the code 0-3
    int GrayConvert = 0;     // item of the grey list (none, bw, adaptive)
    int ColorInter = 0, GrayInter = 0, BWInter = 0; // items 0-4
    int FileSaveMode = 0;    // 0 in place, 1 with a backup, 2 into a folder
    int QualityIndex = kDefaultQualityIndex;
};

// The grey list's item and conversion code, one table both ways: item 0 is
// none (code 0), items 1 and 2 the codes 2 and 3.
int GrayConvertCodeOfItem(int item);
int GrayConvertItemOfCode(int code);

// "<bit>..</bit><crp>..</crp>..." with '.' and two decimals in every locale;
// "gcm" holds the conversion code.
QByteArray PDFTweaksSettingsText(const TPDFTweaksSettings& settings);
// Missing or invalid tags keep the defaults (percentages 100, items 0,
// quality 2, the save mode given); indexes are held to their lists.
TPDFTweaksSettings ParsePDFTweaksSettingsText(const QByteArray& text, int currentSaveMode = 0);
// The settings a command-line job applies.
TPDFTweaksSettings SettingsFromOptions(const TPDFTweaksOptions& percentOptions, bool byImageType, int saveMode);
// The run's options (scales as factors); the keep list goes with grey and
// black and white by threshold, never with the adaptive conversion.
TPDFTweaksOptions OptionsFromSettings(const TPDFTweaksSettings& settings, const TReplaceSkipColorList* keep,
                                      const TReplaceSkipColorList* replace);
// Any percentage other than 100, a colour or grey conversion, or a rule.
bool SettingsChangeImages(const TPDFTweaksSettings& settings, bool hasReplaceRules);

// ---- The rewrite ------------------------------------------------------------------

// What happened to one image object.
struct TTweaksImageReport {
    int32_t Object = 0;
    QString Class;        // "color", "gray", "bw"
    int32_t FromWidth = 0, FromHeight = 0;
    QByteArray FromFilter; // the last filter's name, "" for none
    bool Converted = false;
    int32_t ToWidth = 0, ToHeight = 0;
    QByteArray ToFilter;
    QString Why;          // why it stayed as it was, or "" when converted
};

class TPDFTweaks : public pdf::engine::TPDFCustomUpdateDoc {
public:
    explicit TPDFTweaks(const pdf::engine::TDocOpenParams& params);
    ~TPDFTweaks() override;

    // Rewrites source into target (the same name: in place). With backup
    // the source is kept under its ".bak" name. True when target holds the
    // new file; otherwise nothing changed and LastError says why.
    bool OptimizeFile(const QString& sourceName, const QString& targetName, bool backup,
                      TPDFTweaksOptions options);

    // Asked before a signed file is rewritten (its signatures will no
    // longer verify); unset or false: the file is left.
    std::function<bool()> ConfirmSignedRewrite;
    // Test seam: cancel once this many objects were handled (0: never).
    int32_t CancelAfterObjects = 0;

    // The last file's images and counts.
    std::vector<TTweaksImageReport> Report;
    int32_t ConvertedCount = 0;
    int32_t KeptCount = 0;
    // The backup name the last in-place run with a backup used.
    QString BackupName;

private:
    struct Impl;
};

} // namespace tessivo::tweaks
