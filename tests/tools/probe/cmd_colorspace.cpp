// Colour spaces and image samples.
//   colorspace FILE OBJ [--password P]
//        the space of image OBJ's /ColorSpace, or of object OBJ when it holds
//        a colour-space value: {"kind","ncomps","hival","palette":["RRGGBB",...],
//        "alternate","function"} ("hival" and "palette" for Indexed, "alternate"
//        the kind of the base or alternate space, "function" the tint
//        transform's kind), or {"kind":0,"reason"} when it makes no space.
//   colormap FILE OBJ OUT.ppm [--password P]
//        image OBJ's samples (filters the reader decodes; not DCT, JPX, CCITT
//        or JBIG2) converted through its space and /Decode, as a binary PPM.
// Exit codes: 0 done, 1 failure with one line on standard error, 2 the file
// cannot be opened.

#include "Probe.h"
#include "ProbePdf.h"

#include "core/files/SafeOutput.h"
#include "pdf/content/colorspace/PdfColorSpace.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo::pdf;
using namespace tessivo::probe;

namespace {

QString functionKind(const TPDFFunction* f)
{
    if (dynamic_cast<const TIdentityPDFFunction*>(f))
        return QStringLiteral("identity");
    if (dynamic_cast<const TSampledPDFFunction*>(f))
        return QStringLiteral("sampled");
    if (dynamic_cast<const TExponentialPDFFunction*>(f))
        return QStringLiteral("exponential");
    if (dynamic_cast<const TStitchingPDFFunction*>(f))
        return QStringLiteral("stitching");
    if (dynamic_cast<const TPostScriptPDFFunction*>(f))
        return QStringLiteral("calculator");
    return {};
}

// The text of the value of key in object number's dictionary, references
// followed; empty when absent.
QByteArray entryText(TPDFStruct& pdf, const QByteArray& object, const QByteArray& key)
{
    QByteArray text = object;
    int32_t pos = 1;
    const uint8_t t = FindTopLevelKeyResolved(pdf, text, key, pos);
    if (t == vtNone)
        return {};
    // The value's first character: GetNextValueType leaves names, strings,
    // arrays and dictionaries just inside their opening.
    const int back = t == vtName || t == vtLiteralString || t == vtHexString || t == vtArray ? 1
                     : t == vtDictionary                                                  ? 2
                                                                                          : 0;
    int32_t end = pos;
    SkipValue(t, text, end);
    return text.mid(pos - 1 - back, end - pos + back);
}

// The image's space: its /ColorSpace entry, or the object itself as a
// colour-space value.
std::unique_ptr<TColorSpace> spaceOf(TPDFStruct& pdf, int number, const QByteArray& object, bool& isImage)
{
    const QByteArray value = entryText(pdf, object, "/ColorSpace");
    isImage = !value.isEmpty();
    int32_t position = 1;
    if (isImage)
        return CreateColorSpace(value, pdf, position, MakeObjectRef(number, 0));
    return CreateColorSpace(object, pdf, position, MakeObjectRef(number, 0));
}

// The file and the text of the object the arguments name.
int openObject(const Args& args, TPDFFile& file, int& number, QByteArray& object)
{
    if (const int code = openPdfObject(args, file, number); code != Ok)
        return code;
    if (!GetObjectText(file.Document(), number, object))
        return fail(QStringLiteral("object %1 cannot be read").arg(number));
    return Ok;
}

int runColorSpace(const Args& args)
{
    TPDFFile file;
    int number = 0;
    QByteArray object;
    if (const int code = openObject(args, file, number, object); code != Ok)
        return code;
    TPDFStruct& pdf = file.Document();
    bool isImage = false;
    const std::unique_ptr<TColorSpace> space = spaceOf(pdf, number, object, isImage);
    if (!space) {
        printJson({{"kind", 0}, {"reason", QStringLiteral("no colour space this program converts")}});
        return Ok;
    }
    QJsonObject o{{"kind", space->Kind}, {"ncomps", space->GetNComps()}};
    const TColorSpace* alternate = nullptr;
    const TPDFFunction* func = nullptr;
    if (const auto* indexed = dynamic_cast<const TIndexedColorSpace*>(space.get())) {
        o["hival"] = indexed->HiVal;
        QJsonArray palette;
        TColorComponents color;
        for (int32_t i = 0; i <= indexed->HiVal; ++i) {
            indexed->EntryColor(i, color);
            float rgb[3];
            indexed->Base->GetRGB(color, rgb);
            palette.append(QString::asprintf("%02X%02X%02X", ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2])));
        }
        o["palette"] = palette;
        alternate = indexed->Base.get();
    } else if (const auto* tinted = dynamic_cast<const TTintedColorSpace*>(space.get())) {
        alternate = tinted->Alternate.get();
        func = tinted->Func.get();
    } else if (const auto* icc = dynamic_cast<const TICCBasedColorSpace*>(space.get())) {
        alternate = icc->Alternate.get();
    }
    if (alternate)
        o["alternate"] = alternate->Kind;
    if (func)
        o["function"] = functionKind(func);
    printJson(o);
    return Ok;
}

// Takes decoded samples as they come and writes each whole row converted:
// a row of samples and a row of pixels are all it holds.
class TImageRowsStage final : public TStreamStage {
public:
    TImageRowsStage(const TImageColorMap& map, int64_t width, int64_t height, int64_t stride,
                    tessivo::TSafeOutputFile& out)
        : TStreamStage(nullptr), map_(map), width_(width), height_(height), out_(out)
    {
        samples_.reserve(qsizetype(stride));
        stride_ = stride;
        pixels_.resize(qsizetype(width * 3));
    }
    bool Write(const char* data, int64_t size) override
    {
        while (size > 0 && RowsDone < height_) {
            const int64_t take = std::min(size, stride_ - int64_t(samples_.size()));
            samples_.append(data, qsizetype(take));
            data += take;
            size -= take;
            if (samples_.size() == stride_ && !row())
                return fail(TFilterStatus::Unreadable);
        }
        return true; // data beyond the last row is not looked at
    }
    bool Finish() override { return true; }
    // The rows the data did not fill, as samples of 0.
    bool FinishRows()
    {
        while (RowsDone < height_) {
            samples_.append(QByteArray(qsizetype(stride_) - samples_.size(), '\0'));
            if (!row())
                return false;
        }
        return true;
    }
    int64_t RowsDone = 0;

private:
    bool row()
    {
        map_.ConvertSamples(reinterpret_cast<const uint8_t*>(samples_.constData()), int32_t(width_),
                            reinterpret_cast<uint8_t*>(pixels_.data()));
        samples_.resize(0);
        ++RowsDone;
        return out_.Write(pixels_);
    }
    const TImageColorMap& map_;
    int64_t width_, height_, stride_ = 0;
    tessivo::TSafeOutputFile& out_;
    QByteArray samples_, pixels_;
};

int runColorMap(const Args& args)
{
    TPDFFile file;
    int number = 0;
    QByteArray object;
    if (const int code = openObject(args, file, number, object); code != Ok)
        return code;
    TPDFStruct& pdf = file.Document();
    const auto integer = [&](const QByteArray& key) {
        const QByteArray text = entryText(pdf, object, key);
        int32_t pos = 1;
        return GetNextValueType(text, pos) == vtInteger ? ReadPDFInteger(text, pos) : int64_t(-1);
    };
    const int64_t width = integer("/Width"), height = integer("/Height"), bits = integer("/BitsPerComponent");
    if (width <= 0 || height <= 0 || width > 1 << 20 || height > 1 << 20)
        return fail(QStringLiteral("object %1 is no image of a usable size").arg(number));
    const QByteArray filters = entryText(pdf, object, "/Filter");
    for (const char* refused : {"DCTDecode", "JPXDecode", "CCITTFaxDecode", "JBIG2Decode", "DCT", "CCF"})
        if (filters.contains(QByteArray("/") + refused))
            return fail(QStringLiteral("object %1: its filter %2 is not converted here").arg(number).arg(refused));
    bool isImage = false;
    std::unique_ptr<TColorSpace> space = spaceOf(pdf, number, object, isImage);
    if (!isImage || !space)
        return fail(QStringLiteral("object %1 has no colour space this program converts").arg(number));
    const TImageColorMap map(int32_t(bits), std::move(space), entryText(pdf, object, "/Decode"));
    if (!map.Ok)
        return fail(QStringLiteral("object %1: its bits per component or /Decode cannot be used").arg(number));
    const int64_t stride = (width * map.NComps * bits + 7) / 8;
    tessivo::TSafeOutputFile out(args.positional[2]);
    if (!out.Open() ||
        !out.Write("P6\n" + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n255\n"))
        return fail(args.positional[2] + QStringLiteral(": ") + out.ErrorString());
    TImageRowsStage rows(map, width, height, stride, out);
    if (!DecodeStreamDataInto(pdf, number, rows))
        return fail(out.Error() != 0 ? args.positional[2] + QStringLiteral(": ") + out.ErrorString()
                                     : QStringLiteral("object %1: its data cannot be decoded").arg(number));
    // Rows the data does not reach are samples of 0.
    if (!rows.FinishRows() || !out.Commit())
        return fail(args.positional[2] + QStringLiteral(": ") + out.ErrorString());
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"colorspace", "colorspace FILE OBJ [--password P]", runColorSpace, 2, 2});
TESSIVO_PROBE_COMMAND({"colormap", "colormap FILE OBJ OUT.ppm [--password P]", runColorMap, 3, 3});
