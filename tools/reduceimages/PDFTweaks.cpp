/*
 * Rewrites a PDF with its images resampled, recoloured or compressed anew, and carries the
 * settings for this between stored text, settings and working options. OptimizeFile first counts
 * which images name which soft masks, then goes through the objects by number: tryImage writes a
 * changed image itself or declines, and a declined one is copied. Soft masks wait until their
 * images are done, since an image's new size decides theirs. The offsets of the written objects
 * are gathered in one new cross-reference section, and the finished output is committed to the
 * target name at the very end.
 */
#include "tools/reduceimages/PDFTweaks.h"

#include "tools/reduceimages/ImageEncoding.h"

#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/text/StrUtils.h"
#include "imaging/filters/BitmapFilters.h"
#include "imaging/filters/Resample.h"
#include "pdf/content/colorspace/PdfColorSpace.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/reader/parser/PdfRecovery.h"
#include "pdf/reader/security/StandardSecurity.h"
#include "tools/imagesources/PdfGetImages.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unistd.h>

namespace tessivo::tweaks {

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using imaging::TPDFGetImages;

// ---- Options and settings -------------------------------------------------------------

int JpegQualityOfIndex(int index)
{
    return kJpegQualities[std::clamp(index, 0, 4)];
}

namespace {

// The whole text must be an integer apart from outer blanks: empty text, "50%" and "50.5" all give
// nothing, and the callers then fall back to their defaults.
std::optional<int> integerOf(const QByteArray& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// std::from_chars reads a decimal point whatever the locale is. The end check refuses trailing
// characters, so "62,5" gives nothing instead of 62, and the finite check is there because
// from_chars also accepts "inf" and "nan".
std::optional<double> numberOf(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.constData(), t.constData() + t.size(), v);
    if (ec != std::errc() || end != t.constData() + t.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Unknown words mean no conversion. With gray set, "grayscale" also means none, as the image is
// grey already.
uint8_t conversionOf(const QByteArray& text, bool gray)
{
    const QByteArray t = text.trimmed().toLower();
    if (t == "grayscale" && !gray)
        return tcGray;
    if (t == "bw")
        return tcBW;
    if (t == "bw2")
        return tcBWAdaptive;
    return tcNone;
}

QByteArray fixed2(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
    return QByteArray(buffer, int(r.ptr - buffer));
}

} // namespace

// Scales stay in percent and interpolation modes are taken as written here, which is the form
// SettingsFromOptions expects. Text that is not an integer falls back to 100 percent, mode 0, no
// conversion or the default quality index.
void ParsePDFTweaksOptions(const TPDFTweaksCfg& cfg, TPDFTweaksOptions& options)
{
    options.ColorConversion = conversionOf(cfg.ConvertTo, false);
    options.ColorScale = integerOf(cfg.ResamplePercentage).value_or(100);
    options.ColorInterpolation = integerOf(cfg.InterpolationMode).value_or(0);
    options.QualityIndex = integerOf(cfg.LossyCompressionQuality).value_or(kDefaultQualityIndex);
    if (cfg.ByColorType) {
        options.GrayScale = integerOf(cfg.GrayResamplePercentage).value_or(100);
        options.BWScale = integerOf(cfg.BWResamplePercentage).value_or(100);
        options.GrayInterpolation = integerOf(cfg.GrayInterpolationMode).value_or(0);
        options.BWInterpolation = integerOf(cfg.BWInterpolationMode).value_or(0);
        options.GrayConversion = conversionOf(cfg.ConvertGrayTo, true);
    } else {
        options.GrayScale = options.BWScale = options.ColorScale;
        options.GrayInterpolation = options.BWInterpolation = options.ColorInterpolation;
        // Grey images follow the colour setting, except that turning grey into grey is no
        // conversion.
        options.GrayConversion = options.ColorConversion == tcGray ? uint8_t(tcNone) : options.ColorConversion;
    }
}

// Settings hold the position in a list of three choices, options hold the conversion code. The two
// differ because the list has no entry for grey: item 1 is tcBW and item 2 is tcBWAdaptive.
int GrayConvertCodeOfItem(int item)
{
    static constexpr int codes[3] = {tcNone, tcBW, tcBWAdaptive};
    return codes[std::clamp(item, 0, 2)];
}

int GrayConvertItemOfCode(int code)
{
    for (int item = 0; item < 3; ++item)
        if (GrayConvertCodeOfItem(item) == code)
            return item;
    // Grey (1) has no item of its own: none; past the end the last item.
    return code <= tcGray ? 0 : 2;
}

// The grey conversion is written as its code, not as its list position, so
// ParsePDFTweaksSettingsText has to map it back with GrayConvertItemOfCode. Percentages get two
// decimals, 62.5 becoming 62.50, with a point in every locale as numberOf needs it.
QByteArray PDFTweaksSettingsText(const TPDFTweaksSettings& s)
{
    const auto tag = [](const char* name, const QByteArray& value) {
        return QByteArray("<") + name + ">" + value + "</" + name + ">";
    };
    const auto n = [](int v) { return QByteArray::number(v); };
    return tag("bit", n(s.ByImageType ? 1 : 0)) + tag("crp", fixed2(s.ColorPercent)) + tag("grp", fixed2(s.GrayPercent)) +
           tag("bwrp", fixed2(s.BWPercent)) + tag("ccm", n(s.ColorConvert)) +
           tag("gcm", n(GrayConvertCodeOfItem(s.GrayConvert))) + tag("cim", n(s.ColorInter)) +
           tag("gim", n(s.GrayInter)) + tag("bwim", n(s.BWInter)) + tag("fsm", n(s.FileSaveMode)) +
           tag("lcq", n(s.QualityIndex));
}

// Each field falls back by itself, so incomplete text still gives usable settings. Lists are
// clamped to their last entry, a quality index of 9 becoming 4, while percentages are taken as
// they are. A missing save mode keeps the current one instead of a fixed default.
TPDFTweaksSettings ParsePDFTweaksSettingsText(const QByteArray& text, int currentSaveMode)
{
    TPDFTweaksSettings s;
    const auto value = [&](const char* name) { return GetTagValue(text, name, true); };
    const auto item = [&](const char* name, int last, int fallback) {
        const std::optional<int> v = integerOf(value(name));
        return v ? std::clamp(*v, 0, last) : fallback;
    };
    s.ByImageType = value("bit") == "1";
    const auto percent = [&](const char* name) {
        const std::optional<double> v = numberOf(value(name));
        return v ? *v : 100.0;
    };
    s.ColorPercent = percent("crp");
    s.GrayPercent = percent("grp");
    s.BWPercent = percent("bwrp");
    s.ColorConvert = item("ccm", 3, 0);
    const std::optional<int> gcm = integerOf(value("gcm"));
    s.GrayConvert = gcm ? (*gcm < 0 ? 0 : GrayConvertItemOfCode(*gcm)) : 0;
    s.ColorInter = item("cim", 4, 0);
    s.GrayInter = item("gim", 4, 0);
    s.BWInter = item("bwim", 4, 0);
    s.FileSaveMode = item("fsm", 2, std::clamp(currentSaveMode, 0, 2));
    s.QualityIndex = item("lcq", 4, kDefaultQualityIndex);
    return s;
}

// Expects options as ParsePDFTweaksOptions fills them, with percentages and modes counted from 0.
// Those from OptionsFromSettings hold factors and shifted modes and would come out wrong: a factor
// of 0.5 would be read as half a percent.
TPDFTweaksSettings SettingsFromOptions(const TPDFTweaksOptions& o, bool byImageType, int saveMode)
{
    TPDFTweaksSettings s;
    s.ByImageType = byImageType;
    s.ColorPercent = o.ColorScale;
    s.GrayPercent = o.GrayScale;
    s.BWPercent = o.BWScale;
    s.ColorConvert = std::clamp<int>(o.ColorConversion, 0, 3);
    s.GrayConvert = GrayConvertItemOfCode(o.GrayConversion);
    s.ColorInter = std::clamp(o.ColorInterpolation, 0, 4);
    s.GrayInter = std::clamp(o.GrayInterpolation, 0, 4);
    s.BWInter = std::clamp(o.BWInterpolation, 0, 4);
    s.FileSaveMode = std::clamp(saveMode, 0, 2);
    s.QualityIndex = std::clamp(o.QualityIndex, 0, 4);
    return s;
}

// Turns settings into the form tryImage works with: 50 percent becomes the factor 0.5, and
// interpolation choices 0-4 become modes 3-7, which resampleMode shifts back. The colour lists are
// held by pointer, so the caller must keep them alive as long as the options are in use.
TPDFTweaksOptions OptionsFromSettings(const TPDFTweaksSettings& s, const TReplaceSkipColorList* keep,
                                      const TReplaceSkipColorList* replace)
{
    TPDFTweaksOptions o;
    o.ColorConversion = uint8_t(std::clamp(s.ColorConvert, 0, 3));
    o.ColorScale = s.ColorPercent / 100.0;
    o.ColorInterpolation = std::clamp(s.ColorInter, 0, 4) + 3;
    o.QualityIndex = std::clamp(s.QualityIndex, 0, 4);
    if (s.ByImageType) {
        o.GrayScale = s.GrayPercent / 100.0;
        o.BWScale = s.BWPercent / 100.0;
        o.GrayInterpolation = std::clamp(s.GrayInter, 0, 4) + 3;
        o.BWInterpolation = std::clamp(s.BWInter, 0, 4) + 3;
        o.GrayConversion = uint8_t(GrayConvertCodeOfItem(s.GrayConvert));
    } else {
        o.GrayScale = o.BWScale = o.ColorScale;
        o.GrayInterpolation = o.BWInterpolation = o.ColorInterpolation;
        o.GrayConversion = o.ColorConversion == tcGray ? uint8_t(tcNone) : o.ColorConversion;
    }
    // The adaptive conversion takes no list of kept colours, and without a conversion there is
    // nothing to protect them from. An empty list becomes null, so later code can test the pointer
    // alone.
    const bool keepApplies = o.ColorConversion == tcGray || o.ColorConversion == tcBW;
    o.KeepColors = keepApplies && keep && keep->Count() > 0 ? keep : nullptr;
    o.ReplaceColors = replace && replace->Count() > 0 ? replace : nullptr;
    return o;
}

// Interpolation and quality count for nothing by themselves, as they matter only once an image is
// rewritten for another reason. The grey and black-and-white fields count only when the types are
// set separately, since OptionsFromSettings ignores them otherwise.
bool SettingsChangeImages(const TPDFTweaksSettings& s, bool hasReplaceRules)
{
    const bool byType = s.ByImageType;
    return s.ColorPercent != 100 || (byType && (s.GrayPercent != 100 || s.BWPercent != 100)) || s.ColorConvert != 0 ||
           (byType && s.GrayConvert != 0) || hasReplaceRules;
}

// ---- The rewrite ---------------------------------------------------------------------

namespace {

QByteArray num(int64_t v)
{
    return QByteArray::number(qlonglong(v));
}

// Progress on standard error, one line replacing the last, only where a
// person watches a terminal.
class TConsoleLine {
public:
    TConsoleLine() : on_(isatty(STDERR_FILENO) == 1) {}
    ~TConsoleLine() { Clear(); }
    void Show(const QString& text)
    {
        if (!on_)
            return;
        const QByteArray t = text.toLocal8Bit();
        // Pads to the widest text shown so far, so a shorter line covers the remains of a longer
        // one: after 30 bytes, a text of 20 gets 10 blanks.
        std::fprintf(stderr, "\r%-*s", std::max<int>(width_, int(t.size())), t.constData());
        std::fflush(stderr);
        width_ = std::max<int>(width_, int(t.size()));
    }
    void Clear()
    {
        if (!on_ || width_ == 0)
            return;
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        width_ = 0;
    }

private:
    bool on_;
    int width_ = 0;
};

// In a filter array the last name is the codec nearest the samples: [/FlateDecode /DCTDecode]
// gives DCTDecode. Text without a name gives an empty result.
QByteArray lastFilterName(const QByteArray& filterText)
{
    const int slash = filterText.lastIndexOf('/');
    if (slash < 0)
        return {};
    int end = slash + 1;
    while (end < filterText.size() && !QByteArray(" \t\r\n/[]<>()%").contains(filterText[end]))
        ++end;
    return filterText.mid(slash + 1, end - slash - 1);
}

bool isJpegFilter(const QByteArray& name)
{
    return name == "DCTDecode" || name == "DCT";
}

// A Format_Mono bitmap's bits as grey bytes (a set bit 255).
QImage bitsAsGray(const QImage& mono)
{
    // Bits run from the highest down: pixel 10 is in byte 1 and is shifted right by 5. The colour
    // table is not consulted, so the greys stand for raw sample values and grayAsBits can return
    // them as such.
    QImage out(mono.width(), mono.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < mono.height(); ++y) {
        const uchar* src = mono.constScanLine(y);
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < mono.width(); ++x)
            dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    }
    return out;
}

// Grey bytes as bits again (at least half: set), colour table black, white.
QImage grayAsBits(const QImage& gray)
{
    QImage out(gray.width(), gray.height(), QImage::Format_Mono);
    out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // A new QImage has undefined contents, and the loop sets bits but clears none.
    out.fill(0);
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* src = gray.constScanLine(y);
        uchar* dst = out.scanLine(y);
        for (int x = 0; x < gray.width(); ++x)
            if (src[x] >= 128)
                dst[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    return out;
}

// A converted Format_Mono bitmap whose set bits are white, as DeviceGray
// 1-bit samples want them.
QImage whiteIsOne(const QImage& mono)
{
    // When entry 0 is the lighter one, a set bit means dark. Inverting flips the bits but not the
    // colour table, so the table is replaced too and the picture looks the same.
    if (mono.colorCount() >= 2 && qGray(mono.color(0)) > qGray(mono.color(1))) {
        QImage out = mono.copy();
        out.invertPixels();
        out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        return out;
    }
    return mono;
}

QImage asGray(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// A re-encoded image waiting to be written.
struct TEncoded {
    int32_t Width = 0, Height = 0;
    int Bits = 8;
    QByteArray ColorSpace; // empty: keep the source's entry
    QByteArray Filter;     // "FlateDecode" or "DCTDecode"
    QByteArray DecodeParms; // empty: none
    // A /Decode array maps the source's sample values. New grey or RGB samples use the default
    // mapping and must lose it; resampled 1-bit data keeps its old meaning and therefore its
    // array.
    bool DropDecode = true;
    QByteArray Data;
};

// The object text of an image whose samples changed: the source's
// dictionary with every other entry kept as stored.
bool writeImageObject(QIODevice* out, TPDFXrefObj& xref, TPDFObject& object, const TEncoded& e,
                      pdf::security::TPasswordPDFSecurity* handler)
{
    QByteArray data = e.Data;
    // Encryption comes before the dictionary is filled in because it can change the size, and
    // /Length has to count the bytes as stored. It is done under the object's own number and
    // generation, which the object keeps in the output.
    if (handler && handler->HasStreamHandler()) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadWrite);
        if (!handler->EncryptMemoryStream(&buffer, dkStream, object.Number, object.Generation, false))
            return false;
        data = buffer.data();
    }
    // The changes go into a second object parsed from the text, so the caller's object stays as
    // read.
    auto dict = TPDFObject::CreateFromText(object.Text);
    if (!dict || dict->Kind != vtDictionary)
        return false;
    dict->SetValue("/Width", " " + num(e.Width));
    dict->SetValue("/Height", " " + num(e.Height));
    dict->SetValue("/BitsPerComponent", " " + num(e.Bits));
    if (!e.ColorSpace.isEmpty())
        dict->SetValue("/ColorSpace", e.ColorSpace);
    dict->SetValue("/Filter", "/" + e.Filter);
    // The source's parameters belong to its old filter. Left in place, they would make a reader
    // undo a predictor that the new data does not have.
    dict->SetValue("/DecodeParms", e.DecodeParms.isEmpty() ? std::nullopt : std::optional<QByteArray>(e.DecodeParms));
    if (e.DropDecode)
        dict->SetValue("/Decode", std::nullopt);
    dict->SetValue("/SMaskInData", std::nullopt);
    dict->SetValue("/Length", " " + num(data.size()));
    // The offset is taken before the first byte, as the cross-reference entry must point at the
    // object number. The entry is added only after all three parts are written.
    const int64_t at = out->pos();
    const QByteArray head = num(object.Number) + ' ' + num(object.Generation) + " obj\r\n" + dict->Text + "\r\nstream\r\n";
    const QByteArray tail = "\r\nendstream\r\nendobj\r\n";
    if (out->write(head) != head.size() || out->write(data) != data.size() || out->write(tail) != tail.size())
        return false;
    xref.AddEntry(object.Number, object.Generation, xtInUse, at);
    return true;
}

// Fills everything writeImageObject needs. A 1-bit image leaves ColorSpace empty, which keeps the
// source's entry; a caller whose bits have a new meaning must set it afterwards. The quality
// matters for JPEG alone.
bool encodeSamples(const QImage& image, bool jpeg, int quality, TEncoded& e)
{
    e.Width = image.width();
    e.Height = image.height();
    if (image.format() == QImage::Format_Mono) {
        e.Bits = 1;
        e.Filter = "FlateDecode";
        return EncodeFlateBits(image, e.Data);
    }
    e.Bits = 8;
    const bool gray = image.format() == QImage::Format_Grayscale8;
    e.ColorSpace = gray ? "/DeviceGray" : "/DeviceRGB";
    if (jpeg) {
        e.Filter = "DCTDecode";
        return EncodeJpeg(image, quality, e.Data);
    }
    e.Filter = "FlateDecode";
    // Columns and Colors tell the reader where each row starts and must match the encoded bitmap:
    // 100 RGB pixels make rows of 1 filter byte and 300 data bytes.
    e.DecodeParms = "<</Predictor 15/Colors " + num(gray ? 1 : 3) + "/BitsPerComponent 8/Columns " +
                    num(image.width()) + ">>";
    return EncodeFlatePredicted(image, e.Data);
}

int resampleMode(int32_t interpolation)
{
    // Modes 3-7 as the resampler's 0-4; anything else bilinear.
    return interpolation >= 3 && interpolation <= 7 ? interpolation - 3 : 0;
}

// The new size for a scale; nothing when it stays (the scale 1.0, or a
// width of 1 pixel or less, or no height).
std::optional<std::pair<int, int>> newSize(int w, int h, double scale)
{
    if (scale == 1.0)
        return std::nullopt;
    // Halves round away from zero: 301 x 200 at 0.5 becomes 151 x 100. Rounding can also bring
    // back the old size, as 10 x 10 at 0.99 does, and then there is nothing to resample.
    const int nw = int(std::lround(w * scale));
    const int nh = int(std::lround(h * scale));
    if (nw <= 1 || nh <= 0 || (nw == w && nh == h))
        return std::nullopt;
    return std::make_pair(nw, nh);
}

} // namespace

// The state of one OptimizeFile run. It mostly refers to locals of that method, so it must not
// outlive the call. The brace initializer there fills the fields by position, so a new or moved
// field has to be matched in it.
struct TPDFTweaks::Impl {
    TPDFTweaks& self;
    const TPDFTweaksOptions& options;
    TPDFGetImages& decoder;
    TPDFDocument& doc;
    TPDFStruct& source;
    QIODevice* out;
    TPDFXrefObj& xref;
    pdf::security::TPasswordPDFSecurity* handler;
    TConsoleLine& console;
    int32_t last = 0;
    // Must be complete before the first tryImage call. A number found here is also held back by
    // the main loop of OptimizeFile.
    std::map<int32_t, int> smaskOwners;      // soft mask -> images naming it
    std::map<int32_t, TEncoded> smaskResults; // soft masks resampled with their image
    int32_t converted = 0;

    // What the rules decide for an image object; written when converted.
    bool tryImage(TPDFObject& object, TTweaksImageReport& report);
    bool resampleSoftMask(int32_t number, int w, int h, int mode, TEncoded& e, QString& why);
};

TPDFTweaks::TPDFTweaks(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}
TPDFTweaks::~TPDFTweaks() = default;

// Fills e without writing anything; the deferred loop of OptimizeFile writes it later. It selects
// the mask in the shared decoder, so the decoder's fields no longer describe the image afterwards
// and the caller must have finished with them. The mask becomes 8-bit grey Flate data whatever it
// was before.
bool TPDFTweaks::Impl::resampleSoftMask(int32_t number, int w, int h, int mode, TEncoded& e, QString& why)
{
    QImage mask;
    QString description;
    if (decoder.Select(number, false) != 1 || decoder.DecodeToBitmap(mask, number, true, description) != 1) {
        why = QStringLiteral("its soft mask cannot be decoded");
        return false;
    }
    if (decoder.Partial) {
        why = QStringLiteral("its soft mask is partial");
        return false;
    }
    const QImage resized = imaging::ResampleBitmap(asGray(mask), w, h, mode);
    if (resized.isNull() || !encodeSamples(resized, false, 0, e)) {
        why = QStringLiteral("its soft mask cannot be resampled");
        return false;
    }
    return true;
}

// Returns true once the changed image is in the output. False means that nothing was written and
// the caller has to copy the source object, so every refusal must come before writeImageObject.
// The report is filled in as facts become known, so that a kept image also shows its class and a
// reason.
bool TPDFTweaks::Impl::tryImage(TPDFObject& object, TTweaksImageReport& report)
{
    const int32_t n = object.Number;
    report.Object = n;
    // A stencil mask has no colours of its own; its bits say where the current colour is painted.
    if (object.GetBoolean("/ImageMask", false)) {
        report.Class = QStringLiteral("bw");
        report.Why = QStringLiteral("stencil mask");
        return false;
    }
    if (smaskOwners.count(n)) {
        report.Class = QStringLiteral("gray");
        report.Why = QStringLiteral("soft mask of an image");
        return false;
    }
    const int selected = decoder.Select(n, false);
    report.FromWidth = decoder.Width;
    report.FromHeight = decoder.Height;
    report.FromFilter = lastFilterName(decoder.FilterText);
    // One bit per sample decides first, whatever the colour space. Of the rest, DeviceGray alone
    // counts as grey, and every other kind is handled as colour.
    const bool bw = decoder.BitsPerComponent == 1;
    const bool gray = !bw && decoder.ColorKind == pdf::cskDeviceGray;
    report.Class = bw ? QStringLiteral("bw") : gray ? QStringLiteral("gray") : QStringLiteral("color");
    if (selected != 1) {
        report.Why = selected == 0 && !decoder.Reason.isEmpty() ? decoder.Reason : QStringLiteral("not selectable");
        return false;
    }
    const TPDFTweaksOptions& o = options;
    uint8_t conversion = tcNone;
    double scale = 1.0;
    int32_t interpolation = 3;
    const TReplaceSkipColorList* replace = nullptr;
    const TReplaceSkipColorList* keep = nullptr;
    bool wanted = false;
    // Each class takes its own scale and mode. A 1-bit image can only be resized. For grey images,
    // replacement rules do not start a rewrite by themselves but are applied when a conversion or
    // a scale does; for colour images they are reason enough.
    if (bw) {
        scale = o.BWScale;
        interpolation = o.BWInterpolation;
        wanted = scale != 1.0;
    } else if (gray) {
        conversion = o.GrayConversion == tcGray ? uint8_t(tcNone) : o.GrayConversion;
        scale = o.GrayScale;
        interpolation = o.GrayInterpolation;
        replace = o.ReplaceColors;
        wanted = conversion != tcNone || scale != 1.0;
    } else {
        conversion = o.ColorConversion;
        scale = o.ColorScale;
        interpolation = o.ColorInterpolation;
        replace = o.ReplaceColors;
        wanted = conversion != tcNone || o.KeepColors || o.ReplaceColors || scale != 1.0;
    }
    if (conversion == tcGray || conversion == tcBW)
        keep = o.KeepColors;
    if (replace && replace->Count() == 0)
        replace = nullptr;
    if (!wanted) {
        report.Why = QStringLiteral("unchanged by the settings");
        return false;
    }
    // The array lists ranges of source sample values to leave unpainted. Blended or recoloured
    // samples would no longer fall into the same ranges.
    if (object.GetValueType("/Mask") == vtArray) {
        report.Why = QStringLiteral("colour-key mask");
        return false;
    }
    if (object.GetNumber("/SMaskInData", 0) != 0) {
        report.Why = QStringLiteral("soft mask in its data");
        return false;
    }
    // The rewrite replaces the whole /Filter entry and encrypts with the document's handler, which
    // would lose the stream's own crypt filter.
    if (decoder.FilterText.contains("/Crypt")) {
        report.Why = QStringLiteral("crypt filter of its own");
        return false;
    }
    const TPDFObjectRef smaskRef = object.GetValueType("/SMask") == vtReference ? object.GetReference("/SMask")
                                                                                : TPDFObjectRef{};
    const bool changesColours = conversion != tcNone || replace;
    if (smaskRef.Number > 0) {
        // Resizing the mask for one image would change it for the others as well. The image is
        // refused even when its size would stay.
        if (smaskOwners[smaskRef.Number] > 1) {
            report.Why = QStringLiteral("soft mask shared with other images");
            return false;
        }
        if (changesColours) {
            // With /Matte the image's colours are already blended with the matte colour, and a
            // viewer works the originals out again from them. Changed colours would make that
            // calculation wrong, whereas a resize alone is allowed.
            auto smask = TPDFObject::CreateFromNumber(doc.State, smaskRef.Number);
            if (smask && smask->Kind == vtDictionary && smask->FindKeyPosition("/Matte") >= 0) {
                report.Why = QStringLiteral("soft mask with /Matte");
                return false;
            }
        }
    }

    QImage bitmap;
    QString description;
    if (decoder.DecodeToBitmap(bitmap, n, true, description) != 1 || bitmap.isNull()) {
        report.Why = decoder.Reason.isEmpty() ? QStringLiteral("cannot be decoded") : decoder.Reason;
        return false;
    }
    if (decoder.Partial) {
        report.Why = QStringLiteral("partial");
        return false;
    }
    // Numbers the images that reach this point for the progress line. Some are still refused
    // below, so ConvertedCount is taken from the reports instead.
    ++converted;
    console.Show(QStringLiteral("Converting image: %1 %2x%3").arg(converted).arg(bitmap.width()).arg(bitmap.height()));

    const auto size = newSize(bitmap.width(), bitmap.height(), scale);
    const int mode = resampleMode(interpolation);
    TEncoded encoded;
    if (bw) {
        if (bitmap.format() != QImage::Format_Mono) {
            report.Why = QStringLiteral("1-bit samples not available");
            return false;
        }
        if (!size) {
            report.Why = QStringLiteral("size kept");
            return false;
        }
        // The samples stay samples: colour space and /Decode stay with them.
        const QImage resized = imaging::ResampleBitmap(bitsAsGray(bitmap), size->first, size->second, mode);
        // The bits pass through greys of 0 and 255, so that interpolation has values to blend, and
        // are split again at 128.
        if (resized.isNull() || !encodeSamples(grayAsBits(resized), false, 0, encoded)) {
            report.Why = QStringLiteral("cannot be resampled");
            return false;
        }
        encoded.DropDecode = false;
    } else {
        // The decoder gives grey images as colour bitmaps too.
        const QImage::Format working = gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
        // The resize comes before the colour steps, so a conversion to black and white sees the
        // blended greys and its result needs no further blending.
        QImage image = bitmap.format() == working ? bitmap : bitmap.convertToFormat(working);
        if (size)
            image = imaging::ResampleBitmap(image, size->first, size->second, mode);
        if (image.isNull()) {
            report.Why = QStringLiteral("cannot be resampled");
            return false;
        }
        // A grey bitmap cannot hold a colour that a replacement rule may bring in.
        if (changesColours && image.format() == QImage::Format_Grayscale8)
            image = image.convertToFormat(QImage::Format_RGB888);
        // Replacement runs ahead of the conversion, so the new colours are converted like the
        // rest.
        if (replace)
            imaging::ReplaceBitmapColors(image, replace);
        switch (conversion) {
        case tcGray:
            imaging::ConvertBitmapToGrayscale(image, keep);
            // Kept colours stay colours; a bitmap of greys alone is grey.
            if (image.isGrayscale())
                image = asGray(image);
            break;
        case tcBW: {
            // A negative result gives no usable threshold, and the middle of the range, 128, takes
            // its place.
            const int threshold = imaging::ComputeOtsuThreshold(image);
            imaging::ConvertBitmapToBW(image, keep, threshold < 0 ? 128 : threshold);
            break;
        }
        case tcBWAdaptive:
            imaging::ConvertBitmapToBWAdaptive(image, 8, 15);
            break;
        default:
            break;
        }
        // The conversions may return other formats, while the encoders accept just Mono,
        // Grayscale8 and RGB888.
        if (image.format() == QImage::Format_Mono)
            image = whiteIsOne(image);
        else if (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888)
            image = image.convertToFormat(image.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        // Only a source that ended in JPEG is encoded as JPEG again. Others go to lossless Flate,
        // so they gain no new compression losses.
        const bool jpeg = isJpegFilter(report.FromFilter) && image.format() != QImage::Format_Mono;
        if (!encodeSamples(image, jpeg, JpegQualityOfIndex(o.QualityIndex), encoded)) {
            report.Why = QStringLiteral("cannot be encoded");
            return false;
        }
        // The source's colour space may have three components or a palette, which would misread
        // the new single bits.
        if (image.format() == QImage::Format_Mono)
            encoded.ColorSpace = "/DeviceGray";
        // Only a smaller stream is worth a resample alone.
        if (!changesColours && encoded.Data.size() >= object.StoredDataLength()) {
            // Equal size counts as not smaller. Images with changed colours skip this test,
            // because the new look is wanted at any size, and 1-bit images went through the other
            // branch.
            report.Why = QStringLiteral("not smaller");
            return false;
        }
    }
    // The soft mask follows to the new size, so /Matte and the edges hold.
    if (smaskRef.Number > 0 && (encoded.Width != bitmap.width() || encoded.Height != bitmap.height())) {
        TEncoded mask;
        QString why;
        if (!resampleSoftMask(smaskRef.Number, encoded.Width, encoded.Height, mode, mask, why)) {
            report.Why = why;
            return false;
        }
        // Kept until the deferred loop reaches the mask. No second image can overwrite the entry,
        // as shared masks were refused above.
        smaskResults[smaskRef.Number] = std::move(mask);
    }
    if (!writeImageObject(out, xref, object, encoded, handler)) {
        smaskResults.erase(smaskRef.Number);
        // Part of the object may already be in the output, so falling back to a copy is no longer
        // possible and the whole run has to stop.
        throw std::runtime_error("the output cannot be written");
    }
    report.Converted = true;
    report.ToWidth = encoded.Width;
    report.ToHeight = encoded.Height;
    report.ToFilter = encoded.Filter;
    return true;
}

// Writes a complete new file rather than appending to the source, then puts it in place. Objects
// keep their numbers, so references between them need no change. On false, LastError holds the
// reason; once the output is open, a failure ahead of the commit discards it.
bool TPDFTweaks::OptimizeFile(const QString& sourceName, const QString& targetName, bool backup,
                              TPDFTweaksOptions options)
{
    LastError.clear();
    Report.clear();
    ConvertedCount = KeptCount = 0;
    BackupName.clear();
    if (!OpenDocument(sourceName)) {
        if (LastError.isEmpty())
            LastError = QStringLiteral("The file cannot be opened");
        return false;
    }
    TPDFDocument& doc = *Document();
    TPDFStruct& source = doc.Doc();
    // A full rewrite moves the bytes that signatures cover. Without a confirm callback the answer
    // counts as no.
    if (HasSignatures(doc) && !(ConfirmSignedRewrite && ConfirmSignedRewrite())) {
        LastError = QStringLiteral("The document is signed: rewritten, its signatures would no longer verify");
        CloseDocument();
        return false;
    }
    // The canonical paths also catch a target that reaches the source through a symbolic link. For
    // a target that does not exist yet that path is empty and so differs from the source's.
    const bool inPlace = QFileInfo(sourceName) == QFileInfo(targetName) ||
                         QFileInfo(sourceName).canonicalFilePath() == QFileInfo(targetName).canonicalFilePath();
    TFileAttributes attributes;
    const bool haveAttributes = ReadFileAttributes(sourceName, attributes);
    TSafeOutputOptions outputOptions;
    if (backup && inPlace && haveAttributes)
        outputOptions.attributes = attributes;
    TSafeOutputFile output(targetName, outputOptions);
    if (!output.Open()) {
        LastError = targetName + QStringLiteral(": ") + output.ErrorString();
        CloseDocument();
        return false;
    }
    QIODevice* dev = output.Device();
    TConsoleLine console;
    // The callers build the message before the call, so it still holds the output's error text
    // when Discard runs.
    const auto fail = [&](const QString& why) {
        LastError = why;
        output.Discard();
        CloseDocument();
        return false;
    };
    if (!WritePDFHeaderAt(dev, std::max(10, source.Version), 0) || !dev->seek(dev->size()))
        return fail(targetName + QStringLiteral(": ") + output.ErrorString());

    TPDFXrefObj xref(0);
    // Entry 0 heads the list of free objects and has generation 65535 by the PDF standard.
    xref.AddEntry(0, 65535, xtFree, 0);
    TPDFGetImages decoder(sourceName, sourceName, true);
    bool unsupported = false;
    decoder.CanExtract(OpenedWithPassword, unsupported);
    // The trailer's size and the table can disagree, and the larger one wins: a size of 50 with 48
    // entries gives 49 as the last number. entryOf returns a default entry for numbers past the
    // table.
    const int32_t last = std::max<int32_t>(source.Trailer.Size, int32_t(source.Xref.size())) - 1;
    Impl impl{*this, options, decoder, doc, source, dev, xref, Security(), console, last, {}, {}, 0};
    const auto entryOf = [&](int32_t n) { return size_t(n) < source.Xref.size() ? source.Xref[size_t(n)] : TXrefObj{}; };

    // Soft masks belong to their images: they are written after the loop,
    // resampled when their image changed size, else as they were.
    for (int32_t n = 1; n <= last; ++n) {
        const TXrefObj e = entryOf(n);
        // Free entries and members of object streams are skipped. An image is itself a stream, and
        // a stream cannot be stored inside an object stream.
        if (e.First <= 0 || e.Second >= 0)
            continue;
        auto object = TPDFObject::CreateFromNumber(doc.State, n);
        if (!object || object->Kind != vtDictionary || object->StoredDataLength() < 0 ||
            object->GetNameValue("/Subtype") != "Image")
            continue;
        if (object->GetValueType("/SMask") == vtReference) {
            // This pass runs ahead of the rewrite because a mask may have a lower number than its
            // image. An image naming itself is not counted, or it would be held back as its own
            // mask.
            const TPDFObjectRef ref = object->GetReference("/SMask");
            if (ref.Number > 0 && ref.Number != n)
                ++impl.smaskOwners[ref.Number];
        }
    }

    // The search line is renewed about five times per run: with 1000 objects at every 200th. It
    // also returns after a converted image, whose own message has replaced it.
    const int32_t throttle = std::max<int32_t>(int32_t(std::lround(0.2 * last)), 1);
    bool showNext = true;
    std::vector<int32_t> deferred;
    for (int32_t n = 1; n <= last; ++n) {
        if (showNext || n % throttle == 0) {
            console.Show(QStringLiteral("Searching images %1/%2").arg(n).arg(last));
            showNext = false;
        }
        const TXrefObj e = entryOf(n);
        if (e.First == 0) {
            xref.AddEntry(n, 0, xtFree, 0);
        } else if (e.Second >= 0) {
            // Its object stream is copied whole below, so the entry stays.
            xref.AddEntry(n, e.Second, xtCompressed, e.First);
        } else if (impl.smaskOwners.count(n)) {
            // The image that decides this mask's size may have a higher number and not have been
            // handled yet.
            deferred.push_back(n);
        } else {
            auto object = TPDFObject::CreateFromNumber(doc.State, n);
            bool dropped = !object || object->Kind == vtNone;
            if (!dropped && object->Kind == vtDictionary) {
                const QByteArray type = object->GetNameValue("/Type");
                // A new section replaces the cross-reference streams; the
                // output is not linearized.
                dropped = type == "XRef" || object->FindKeyPosition("/Linearized") >= 0;
            }
            bool written = false;
            if (!dropped && object->Kind == vtDictionary && object->StoredDataLength() >= 0 &&
                object->GetNameValue("/Subtype") == "Image") {
                TTweaksImageReport report;
                try {
                    written = impl.tryImage(*object, report);
                } catch (const std::runtime_error&) {
                    return fail(targetName + QStringLiteral(": ") + output.ErrorString());
                } catch (const std::exception&) {
                    written = false;
                    if (report.Why.isEmpty())
                        report.Why = QStringLiteral("conversion failed");
                }
                if (written)
                    showNext = true;
                Report.push_back(report);
            }
            if (dropped) {
                // A free entry makes remaining references to this number read as null.
                xref.AddEntry(n, 0, xtFree, 0);
            } else if (!written) {
                const int64_t at = object->WriteTo(dev, nullptr, nullptr, 0, false);
                if (at < 0)
                    return fail(QStringLiteral("object %1 cannot be copied").arg(n));
                xref.AddEntry(object->Number, object->Generation, xtInUse, at);
            }
        }
        // Progress can stop the run by returning false, and a positive CancelAfterObjects stops it
        // at that object number. Either way the output is discarded while the source still has its
        // name.
        bool cancel = !Progress(last, n);
        if (CancelAfterObjects > 0 && n >= CancelAfterObjects)
            cancel = true;
        if (cancel)
            return fail(QStringLiteral("cancelled"));
    }
    for (int32_t n : deferred) {
        auto object = TPDFObject::CreateFromNumber(doc.State, n);
        if (!object || object->Kind == vtNone) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        // A result exists only if the image was resized with its mask; the masks of images that
        // were kept or stayed the same size are copied as stored.
        const auto resized = impl.smaskResults.find(n);
        if (resized != impl.smaskResults.end()) {
            if (!writeImageObject(dev, xref, *object, resized->second, Security()))
                return fail(targetName + QStringLiteral(": ") + output.ErrorString());
            continue;
        }
        const int64_t at = object->WriteTo(dev, nullptr, nullptr, 0, false);
        if (at < 0)
            return fail(QStringLiteral("object %1 cannot be copied").arg(n));
        xref.AddEntry(object->Number, object->Generation, xtInUse, at);
    }
    for (const TTweaksImageReport& r : Report)
        (r.Converted ? ConvertedCount : KeptCount) += 1;

    // Taken before the section is written, since startxref has to give its first byte.
    const int64_t xrefAt = dev->pos();
    QByteArray trailer = SourceTrailerText(source);
    // If the source's own table does not lead to every object, its trailer text is not used, and a
    // new one is put together from the values the reader holds.
    if (!XrefLeadsToEveryObject(source)) {
        const TTrailer& tr = source.Trailer;
        const auto ref = [](const TPDFObjectRef& r) { return " " + num(r.Number) + ' ' + num(r.Generation) + " R"; };
        trailer = "<</Root" + ref(tr.Root);
        if (tr.Info.Number > 0)
            trailer += "/Info" + ref(tr.Info);
        if (!tr.ID.isEmpty())
            trailer += "/ID" + tr.ID;
        // Copied objects stay encrypted as they were, so a reader still needs /Encrypt, and the
        // standard security handler may also need the first /ID string to derive the key.
        if (tr.HasEncrypt())
            trailer += "/Encrypt " + tr.EncryptValueText();
        trailer += ">>";
    }
    if (!xref.WriteRewriteXref(dev, source, trailer))
        return fail(targetName + QStringLiteral(": the cross-reference section cannot be written"));
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    if (dev->write(tail) != tail.size())
        return fail(targetName + QStringLiteral(": ") + output.ErrorString());
    // The decoder and the document read from the source, so both let go of it before it is renamed
    // or replaced.
    decoder.Release();
    CloseDocument();
    console.Clear();

    // The source goes to its backup name only once the new file is complete,
    // and comes back when the new file cannot take its place.
    if (backup && inPlace) {
        BackupName = GetUniquePDFFileName(sourceName, QStringLiteral(".bak"));
        // The document is closed already, so these failures clean up here instead of going through
        // fail. Clearing BackupName tells the caller that no backup was made.
        if (BackupName.isEmpty() || !QFile::rename(sourceName, BackupName)) {
            LastError = FileErrorMessage(fekBackupRename) + QStringLiteral(": ") + sourceName;
            BackupName.clear();
            output.Discard();
            return false;
        }
        if (!output.Commit()) {
            LastError = targetName + QStringLiteral(": ") + output.ErrorString();
            // Has to come before BackupName is cleared, as that is the name the source is under
            // now.
            QFile::rename(BackupName, sourceName);
            BackupName.clear();
            return false;
        }
        return true;
    }
    // Without a backup there is no renaming step, and the commit itself puts the output under the
    // target name.
    if (!output.Commit()) {
        LastError = targetName + QStringLiteral(": ") + output.ErrorString();
        return false;
    }
    return true;
}

} // namespace tessivo::tweaks
