/*
 * Reads images out of PDF files in two ways. One source takes each object number as a candidate: a
 * selection parses the object's dictionary, reads and decrypts its stream and runs the filters,
 * leaving samples or still-encoded data in Data, with ImageKind telling which. Decoding turns that
 * state into a QImage; saving writes the encoded data as it stands or goes through the base class.
 * A selection overwrites the state of the one before, so a decode depends on the latest. The other
 * source renders whole pages through a picture object. Both reload what Release dropped when next
 * used.
 */
#include "tools/imagesources/PdfGetImages.h"

#include "core/base/Messages.h"
#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "imaging/dct/DCTDecode.h"
#include "imaging/jbig2/JBIG2Decode.h"
#include "imaging/jpeg2000/Jpeg2000.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace tessivo::imaging {

using namespace tessivo::pdf;

namespace {

// Encrypted files are read through the standard handler, whichever program
// or library this runs in.
void ensureSecurityHandler()
{
    // The factory is shared by the whole process, so sources built on several threads must not
    // install it twice. A factory that is already present is kept.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!PDFSecurityFactory())
            security::InstallStandardSecurityHandler();
    });
}

bool isStandardFilter(const QByteArray& name)
{
    // Full names and their short forms are both accepted. The image codecs and Crypt are left out
    // because parseImage has a branch for each of them.
    static const char* const names[] = {"ASCIIHexDecode", "AHx", "ASCII85Decode", "A85",       "LZWDecode",
                                        "LZW",            "FlateDecode", "Fl",    "RunLengthDecode", "RL"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// The value of a top-level key with a reference followed (into object
// streams too): its type, and pos at the value.
uint8_t topLevelValue(TPDFStruct& reader, QByteArray& text, const char* key, int32_t& pos)
{
    pos = 0;
    return FindTopLevelKeyResolved(reader, text, QByteArray(key), pos);
}

bool readName(TPDFStruct& reader, QByteArray& text, const char* key, QByteArray& name)
{
    // On failure name keeps its old content. parseImage reads /Subtype into a variable that may
    // still hold the /Type, so the result must be tested before the name.
    int32_t pos = 0;
    if (topLevelValue(reader, text, key, pos) != vtName)
        return false;
    ReadPDFName(text, pos, name);
    return true;
}

// An integer entry; false when absent or of another type.
bool readInteger(TPDFStruct& reader, QByteArray& text, const char* key, int64_t& value)
{
    int32_t pos = 0;
    if (topLevelValue(reader, text, key, pos) != vtInteger)
        return false;
    value = ReadPDFInteger(text, pos);
    return true;
}

// Whether the reference at pos of text leads through objects that are
// references themselves back to one of them: parameters that never reach a
// value (the reader would take them for none).
bool referenceLoop(TPDFStruct& reader, const QByteArray& text, int32_t pos)
{
    // Holds the object numbers visited so far. If text refers to object 7, object 7 holds a
    // reference to 8 and object 8 one to 7, the set takes 7 and 8 and refuses the second 7, which
    // is the loop.
    std::set<int32_t> seen;
    QByteArray current = text;
    for (int step = 0; step < reader.Limits.MaxReferenceResolutions; ++step) {
        TPDFObjectRef ref;
        ReadReference(current, pos, ref);
        if (!seen.insert(ref.Number).second)
            return true;
        if (ref.Number <= 0 || size_t(ref.Number) >= reader.Xref.size())
            return false;
        TXrefObj entry = reader.Xref[size_t(ref.Number)];
        QByteArray target;
        int32_t generation = 0;
        // Second is 0 or more for an object kept inside an object stream; otherwise First is the
        // object's offset in the file, and 0 or less means there is none. An object that cannot be
        // read ends the chain without being a loop.
        if (entry.Second >= 0)
            ReadObjectFromObjectStream(reader, ref.Number, target);
        else if (entry.First <= 0 ||
                 ReadObjectAtEntry(reader, ref.Number, entry.First, target, generation, QByteArrayLiteral("endobj")) < 0)
            return false;
        current = target;
        pos = 1;
        if (GetNextValueType(current, pos) != vtReference)
            return false;
        pos = 1;
        SkipWhiteAndComments(current, pos);
    }
    // A chain longer than the limit has given no value within the steps allowed and is treated
    // like a loop.
    return true;
}

// The picture of a reason an image cannot be shown.
int drawReason(QImage& bitmap, const QString& reason)
{
    // The 0 is the result code for an image that cannot be handled, so callers return this call
    // directly.
    DrawMessageBitmap(bitmap, reason);
    return 0;
}

QString extractionError() { return TranslateText(QStringLiteral("Image extraction error")); }

// One colour-table entry per sample value of a one-component image.
QList<QRgb> colorTable(const TImageColorMap* map, int bits, bool mask, bool inverted)
{
    // The table has 2 to the power of bits entries, 4 for 2-bit samples. decodeSamples asks for it
    // only up to 8 bits, so it stays within the 256 entries an indexed QImage can use.
    QList<QRgb> table;
    const int entries = 1 << bits;
    for (int s = 0; s < entries; ++s) {
        if (!map) {
            // An image mask paints where the sample is 0 (1 with /Decode [1 0]).
            const bool paint = s == (inverted ? 1 : 0);
            table.push_back(paint ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
            continue;
        }
        // Each possible sample value goes through the map once, in place of a conversion for every
        // pixel.
        const uint16_t sample = uint16_t(s);
        float rgb[3];
        map->GetPixelRGB(&sample, rgb);
        table.push_back(qRgb(ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2])));
    }
    return table;
}

} // namespace

// ---- TPDFGetImages ------------------------------------------------------------------------

TPDFGetImages::TPDFGetImages(const QString& fileName, const QString& ansiName, bool brief)
    : TImagesDecoder(fileName, ansiName, brief)
{
    TPDFGetImages::Open();
}

// bytes_ stays for the life of the source: Release destroys the buffer over it, and a later
// Acquire, seeing an empty FileName, builds a new one.
TPDFGetImages::TPDFGetImages(const QByteArray& bytes, bool brief)
    : TImagesDecoder(QString(), QString(), brief), bytes_(bytes)
{
    TPDFGetImages::Open();
}

TPDFGetImages::~TPDFGetImages() = default;

void TPDFGetImages::Open()
{
    ensureSecurityHandler();
    Reader = TPDFStruct{};
    // This counts as the first use, so a newly built source has its file open with RefCount 1, and
    // a single Release closes it.
    Acquire();
    if (!device_) {
        NotReadyText = QStringLiteral("the file cannot be opened");
        return;
    }
    const TPDFOpenStatus status = OpenPDFStruct(Reader, device_.get());
    // A file that needs a password, or whose method no password opens, is
    // still understood: CanExtract tells those apart.
    Ready = status == TPDFOpenStatus::Ok || status == TPDFOpenStatus::WrongPassword ||
            (status == TPDFOpenStatus::Encrypted && Reader.Encrypted);
    if (!Ready)
        NotReadyText = QString::fromLatin1(PDFOpenStatusText(status));
}

// Reopening does not parse the file again. Reader keeps the cross-reference table and the security
// state that Open gave it, and only its Stream pointer is renewed. When opening fails, Stream is
// null and RefCount 0, and parseImage then answers -1.
void TPDFGetImages::Acquire()
{
    if (device_) {
        ++RefCount;
        return;
    }
    if (FileName.isEmpty()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(bytes_);
        if (buffer->open(QIODevice::ReadOnly))
            device_ = std::move(buffer);
    } else {
        int error = 0;
        device_ = OpenRegularFile(FileName, QIODevice::ReadOnly, error);
    }
    Reader.Stream = device_.get();
    RefCount = device_ ? 1 : 0;
}

// The last use also takes Data and ColorMap with it, so a caller must not give it up between
// Select and a DecodeToBitmap that relies on that selection. Stream is cleared before the device
// is destroyed, so Reader never points at a dead one.
void TPDFGetImages::Release()
{
    if (device_ && RefCount <= 1) {
        Reader.Stream = nullptr;
        device_.reset();
        Data.clear();
        ColorMap.reset();
        RefCount = 0;
    } else if (RefCount > 0) {
        --RefCount;
    }
}

int TPDFGetImages::GetCount()
{
    // The trailer's size and the length of the table may differ, and the larger counts. With a
    // size of 120 and a table of 100, indexes 100 to 119 are within the count but parseImage
    // answers -1 for them.
    return std::max<int>(Reader.Trailer.Size, int(std::min<size_t>(Reader.Xref.size(), size_t(INT32_MAX))));
}

QString TPDFGetImages::GetDescription()
{
    // The size is the one the dictionary states, even where the encoded data holds a picture of
    // another size. A 640 by 480 image gives "(640x480)" and a blank.
    QString text = QStringLiteral("(%1x%2) ").arg(Width).arg(Height);
    if (!Brief)
        text += QString::fromLatin1(FilterText) + QStringLiteral(" objNum:") + QString::number(objectNumber_);
    return text;
}

bool TPDFGetImages::NeedsPassword() const
{
    // Also false when there is no security object at all, which is why parseImage tests for an
    // encrypted file without one before it asks here.
    return Reader.Security && !Reader.Security->CanDecrypt(asStrings | asStreams);
}

// An empty password is never tried: it gets false unless the file can already be read. A
// successful password leaves its keys in Reader.Security, so later selections decrypt without
// being given it again.
bool TPDFGetImages::CanExtract(const QString& password, bool& unsupported)
{
    unsupported = false;
    if (!Reader.Encrypted && !Reader.Security)
        return true;
    if (!Reader.Security || Reader.Security->MethodUnsupported()) {
        unsupported = true;
        return false;
    }
    if (Reader.Security->CanDecrypt(asStrings | asStreams))
        return true;
    if (password.isEmpty())
        return false;
    // Password handlers take the text itself, other handlers its UTF-8 bytes. What Authenticate
    // returns is not used; CanDecrypt below gives the answer for both.
    if (auto* standard = dynamic_cast<security::TPasswordPDFSecurity*>(Reader.Security.get()))
        standard->Authenticate(asStrings | asStreams, password);
    else
        Reader.Security->Authenticate(password.toUtf8());
    return Reader.Security->CanDecrypt(asStrings | asStreams);
}

int TPDFGetImages::drawFailure(QImage& bitmap, const QString& reason)
{
    Reason = reason;
    return drawReason(bitmap, reason);
}

// Ends a selection whose object is an image that cannot be handled. Half-built data and the colour
// map are dropped so that no decode can pick them up, and Reason is kept for DecodeToBitmap to
// draw.
int TPDFGetImages::refuse(const QString& reason)
{
    Reason = reason;
    ColorMap.reset();
    Data.clear();
    return 0;
}

// The result is remembered in lastSelect_, so a DecodeToBitmap that skips the selection still sees
// a refusal. std::bad_alloc is caught first because it is itself a std::exception and would
// otherwise lose its own message.
int TPDFGetImages::Select(int index, bool asStored)
{
    try {
        lastSelect_ = parseImage(index, asStored);
    } catch (const std::bad_alloc&) {
        lastSelect_ = refuse(QStringLiteral("Not enough memory for the image"));
    } catch (const std::exception&) {
        lastSelect_ = refuse(extractionError());
    }
    return lastSelect_;
}

// Answers -1 until the object has proved to be an image, and from then on 0 through refuse with a
// reason, except for pictures at most one row high. On 1, Data holds samples for ikSamples and
// encoded bytes for the other kinds.
int TPDFGetImages::parseImage(int index, bool asStored)
{
    ColorMap.reset();
    Data.clear();
    Reason.clear();
    Partial = false;
    if (!device_)
        Acquire();
    if (!Reader.Stream || index < 0 || index >= GetCount() || size_t(index) >= Reader.Xref.size())
        return -1;
    const TXrefObj entry = Reader.Xref[size_t(index)];
    if (entry.First <= 0 || entry.Second >= 0)
        return -1; // free, or inside an object stream (where no stream can be)
    int64_t offset = entry.First;
    QByteArray text;
    int32_t generation = 0;
    // cut is where the keyword "stream" begins, counted from offset, and text is the object's own
    // text with the dictionary. An object for which no such place is found is not an image.
    const int64_t cut = ReadObjectAtEntry(Reader, index, offset, text, generation, QByteArrayLiteral("stream"));
    if (cut < 0)
        return -1;
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtDictionary)
        return -1;
    // Lookups that follow references work on this copy. text stays as it was read for the steps
    // that need the references themselves: the /DecodeParms check, the colour space and the filter
    // list.
    QByteArray dict = text;
    QByteArray name;
    int32_t at = 0;
    // /Type is optional in an image dictionary, so only a different name rules the object out.
    if (topLevelValue(Reader, dict, "/Type", at) == vtName) {
        ReadPDFName(dict, at, name);
        if (name != "XObject")
            return -1;
    }
    if (!readName(Reader, dict, "/Subtype", name) || name != "Image")
        return -1;

    // From here index is the current candidate. An object that turned out not to be an image
    // leaves CurrentIndex and the sizes of the one before it.
    CurrentIndex = index;
    objectNumber_ = index;
    Inverted = false;
    ImageMask = false;
    ColorKind = 0;
    BitsPerComponent = 0;
    Width = Height = 0;
    FilterText.clear();
    ImageKind = ikSamples;
    CCITT = TCCITTParams{};
    // -1 stands for a /ColorTransform that is not stated, the same default the DCTDecode branch
    // uses.
    ColorTransform = -1;

    int64_t width = 0, height = 0, stated = -1;
    if (!readInteger(Reader, dict, "/Width", width) || !readInteger(Reader, dict, "/Height", height))
        return refuse(QStringLiteral("The image has no /Width or /Height"));
    if (!readInteger(Reader, dict, "/Length", stated))
        stated = -1; // read up to "endstream"
    // The values are clamped, not cut to 32 bits: a width of 5000000000 becomes 2147483647 and
    // fails the size test, where cutting would give 705032704.
    Width = int32_t(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
    Height = int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
    if (topLevelValue(Reader, dict, "/ImageMask", at) == vtBoolean) {
        ImageMask = ReadPDFBoolean(dict, at);
        if (ImageMask)
            BitsPerComponent = 1;
    }
    const uint8_t filterType = topLevelValue(Reader, dict, "/Filter", at);
    if (filterType == vtName || filterType == vtArray)
        ReadValueText(filterType, dict, at, FilterText);
    else if (filterType != vtNone)
        return refuse(QStringLiteral("The image's /Filter cannot be read"));
    // The plain lookup is used here because one that follows references would hide the reference
    // being tested.
    if (FindTopLevelKey(text, "/DecodeParms", at) == vtReference && referenceLoop(Reader, text, at))
        return refuse(QStringLiteral("The image's /DecodeParms refer to themselves"));
    // JPEG 2000 data carries its own depth and colour, so /BitsPerComponent and /ColorSpace may be
    // missing for it. An image mask needs neither, being 1 bit deep by definition.
    const bool jpx = FilterText.contains("JPXDecode");
    int64_t bits = 0;
    if (readInteger(Reader, dict, "/BitsPerComponent", bits)) {
        if (ImageMask && bits != 1)
            return refuse(QStringLiteral("An image mask of more than 1 bit"));
        if (!ImageMask) {
            if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
                return refuse(TranslateText(QStringLiteral("Image num bits not supported")));
            BitsPerComponent = uint8_t(bits);
        }
    } else if (!ImageMask && !jpx) {
        return refuse(QStringLiteral("The image has no /BitsPerComponent"));
    }
    QByteArray decode;
    const uint8_t decodeType = topLevelValue(Reader, dict, "/Decode", at);
    // Inverted serves image masks and fax data kept as stored, neither of which goes through a
    // colour map. Other images hand the whole array to TImageColorMap below.
    if (decodeType == vtArray) {
        ReadValueText(decodeType, dict, at, decode);
        int32_t dp = 2;
        const uint8_t first = GetNextValueType(decode, dp);
        if (BitsPerComponent == 1 && IsNumberType(first) && ReadNumberValue(first, decode, dp) == 1)
            Inverted = true;
    }

    // The colour space as written; CreateColorSpace follows references.
    std::unique_ptr<TColorSpace> space;
    int32_t csPos = FindWholeKey(text, QByteArrayLiteral("/ColorSpace"));
    if (!ImageMask && csPos > 0)
        space = CreateColorSpace(text, Reader, csPos, MakeObjectRef(index, generation));
    if (!space && !ImageMask && !jpx)
        return refuse(QStringLiteral("The image's colour space is not supported"));
    // This also takes zero and negative heights. With the width test below, both sizes are
    // positive in all the arithmetic that follows.
    if (Height <= 1)
        return -1; // a line, not a picture
    if (stated == 0)
        return refuse(QStringLiteral("The image stream is empty"));
    if (Width <= 0)
        return refuse(QStringLiteral("The image has no width"));
    // The product is made in 64 bits, since 70000 x 70000 is 4900000000 and would overflow an int.
    if (int64_t(Width) * Height > Limits.MaxFramePixels)
        return refuse(QStringLiteral("The image is too large (%1 x %2 pixels)").arg(Width).arg(Height));
    // Kind must be read before the space is moved into the map. The depth of 8 stands in only for
    // JPEG 2000 images that state none.
    if (space) {
        ColorKind = space->Kind;
        ColorMap = std::make_unique<TImageColorMap>(BitsPerComponent ? BitsPerComponent : 8, std::move(space), decode);
        if (!ColorMap->Ok)
            return refuse(QStringLiteral("The image's colour space or /Decode is not supported"));
    }

    // The stream data, checked against the file before it is read.
    QIODevice* stream = Reader.Stream;
    // Six is the length of "stream": with offset 1000 and cut 80 the keyword takes bytes 1080 to
    // 1085 and keywordEnd is 1086.
    const int64_t keywordEnd = offset + cut + 6;
    stream->seek(offset + cut);
    if (stream->read(6) != "stream")
        return refuse(QStringLiteral("The image object has no stream data"));
    // With the data starting at 1088 in a file of 5000 bytes, 3912 are available and a stated
    // length of 4000 is refused. An unknown length of -1 passes, and RawStreamLength settles it.
    const int64_t available = stream->size() - StreamDataStart(stream, keywordEnd);
    if (stated > available)
        return refuse(QStringLiteral("The image stream is cut short"));
    const int64_t length = RawStreamLength(stream, keywordEnd, stated);
    if (length <= 0)
        return refuse(QStringLiteral("The image stream is empty"));
    if (!RawStreamFits(Reader, keywordEnd, length))
        return refuse(QStringLiteral("The image stream is too large"));
    TStreamDict streamDict;
    // The length is ours (read above, through object streams too); the
    // filter entries must read.
    if (!ParseStreamDict(Reader, text, streamDict) && !streamDict.LengthUnknown)
        return refuse(QStringLiteral("The image's /Filter or /DecodeParms cannot be read"));
    std::vector<TStreamFilter> filters;
    if (!StreamFilterList(streamDict.Filter, streamDict.DecodeParms, filters))
        return refuse(QStringLiteral("The image's /Filter cannot be read"));
    if (Reader.Encrypted && !Reader.Security)
        return refuse(QStringLiteral("The file's encryption is not supported"));
    if (NeedsPassword())
        return refuse(QStringLiteral("The file needs a password"));
    Data = ReadRawStreamBytes(stream, keywordEnd, length);
    // Decryption comes before the filters because PDF encrypts the bytes as they stand after
    // encoding.
    if (!DecryptStreamData(Reader, streamDict, dkStream, generation, index, Data))
        return refuse(QStringLiteral("The image stream cannot be decrypted"));
    ImageKind = ikSamples;

    const int32_t comps = ColorMap ? ColorMap->NComps : 1;
    // Rows are padded to whole bytes: 10 pixels of one 1-bit component take (10 + 7) / 8 = 2
    // bytes, so 20 rows take 40. A depth not yet known counts as 1.
    const int64_t imageBytes = (int64_t(Width) * comps * std::max<int>(BitsPerComponent, 1) + 7) / 8 * Height;
    // What the filters may make is bounded by the image, not only by the
    // file's limits: a small image whose data inflates without end stops
    // near its own size (room left for encoded JPEG data and padding).
    TPDFLimits limits = Reader.Limits;
    // An 8-bit RGB image of 1000 x 1000 needs 3000000 bytes and widest is 6000000, so the limit
    // becomes 12000000 plus 16777216, or the file's own limit if that is lower. Without a map four
    // components are assumed, or one for a mask.
    const int64_t widest = int64_t(Width) * Height * (ColorMap ? comps : ImageMask ? 1 : 4) * 2; // 16 bits
    limits.MaxDecodedLength = std::min(limits.MaxDecodedLength, std::max(imageBytes, widest) * 2 + (int64_t(16) << 20));
    for (size_t i = 0; i < filters.size(); ++i) {
        const QByteArray& filter = filters[i].Name;
        const QByteArray& params = filters[i].Params;
        // Filters run one at a time in list order, each on what the one before left in Data, so a
        // failure can name the filter it came from.
        if (isStandardFilter(filter)) {
            TFilterStatus status = TFilterStatus::Ok;
            ApplyFilterList(Data, {filters[i]}, 0, &status, limits);
            // Data that ends early but already holds the whole image is
            // the image (writers that never finish their last block).
            const bool whole = i + 1 == filters.size() && ImageKind == ikSamples && Data.size() >= imageBytes;
            // Damage is forgiven only after the last filter, where Data can be measured against
            // imageBytes. Before another filter its size says nothing about the image.
            if (status != TFilterStatus::Ok && !(status == TFilterStatus::Damaged && whole))
                return refuse(QStringLiteral("The image's %1 data is damaged").arg(QString::fromLatin1(filter)));
        } else if (filter == "Crypt" && i == 0) {
            // Decrypted above with the crypt filter it names.
        } else if (filter == "CCITTFaxDecode" || filter == "CCF") {
            CCITT = ReadCCITTParams(Reader, params);
            // Fax data as the last step stays encoded, ready to be put into a TIFF. An inverted
            // /Decode is folded into BlackIs1, because saveStored passes on only the fax
            // parameters.
            if (asStored && i + 1 == filters.size()) {
                ImageKind = ikCCITT;
                if (Inverted)
                    CCITT.BlackIs1 = !CCITT.BlackIs1;
                break;
            }
            TCCITTDecodeReport report;
            if (!CCITTFaxDecodeData(Data, CCITT.K, CCITT.EndOfLine, CCITT.BlackIs1, CCITT.EndOfBlock, CCITT.Rows,
                                    CCITT.Columns, CCITT.EncodedByteAlign, &report, Limits.MaxFramePixels))
                return refuse(QStringLiteral("The image's fax data cannot be decoded"));
        } else if (filter == "DCTDecode" || filter == "DCT") {
            // DCT and JPX data stay encoded here and are only marked; decodeJPEG and
            // decodeJPEG2000 do the work. The transform is noted now because the filter's
            // parameters are not kept.
            ColorTransform = StreamFilterParam(params, "/ColorTransform", -1);
            ImageKind = ikJPEG;
        } else if (filter == "JPXDecode") {
            ImageKind = ikJPEG2000;
        } else if (filter == "JBIG2Decode") {
            TBigByteArray globals;
            QByteArray p = params;
            int32_t gp = 0;
            // The reference is not followed, since ReadStreamData wants its object number. Without
            // the key globals stays empty.
            if (FindTopLevelKey(p, "/JBIG2Globals", gp) == vtReference) {
                TPDFObjectRef ref;
                ReadReference(p, gp, ref);
                TFilterStatus status = TFilterStatus::Ok;
                if (!ReadStreamData(Reader, ref.Number, globals, &status))
                    return refuse(QStringLiteral("The image's JBIG2 globals cannot be read"));
            }
            TJBIG2DecodeReport report;
            if (!JBIG2DecodeData(Data, globals, &report, Limits.MaxFramePixels))
                return refuse(report.Reason.isEmpty() ? QStringLiteral("The image's JBIG2 data cannot be decoded")
                                                      : report.Reason);
            // The page's 1 is black; the image's samples take 0 for black.
            for (char& c : Data)
                c = char(~uint8_t(c));
        } else {
            return refuse(QStringLiteral("The image's filter %1 is not supported").arg(QString::fromLatin1(filter)));
        }
    }
    if (ImageKind == ikJPEG2000 && !ColorMap && BitsPerComponent == 0)
        BitsPerComponent = 8;
    if (ImageKind == ikCCITT)
        ColorMap.reset();
    return 1;
}

int TPDFGetImages::DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description)
{
    description.clear();
    int result = 1;
    try {
        // Fax data selected as stored is still encoded and has no colour map, so it is selected
        // again for decoding even when selected is set. A selection of another index is not used
        // either.
        if (!selected || ImageKind == ikCCITT || index != CurrentIndex)
            result = Select(index, false);
        else
            result = lastSelect_;
        if (result == -1)
            return -1;
        // Taken before the result is looked at, so a refused image is described too, with the
        // sizes read up to the refusal.
        description = GetDescription();
        if (result == 0)
            result = drawFailure(bitmap, Reason);
        else if (ImageKind == ikJPEG)
            result = decodeJPEG(bitmap);
        else if (ImageKind == ikJPEG2000)
            result = decodeJPEG2000(bitmap);
        else
            result = decodeSamples(bitmap);
    } catch (const std::exception&) {
        result = -1;
    }
    // A selection serves one decode. Without a fresh Select, decodeSamples would refuse anything
    // but a mask for want of a map.
    ColorMap.reset();
    return result;
}

int TPDFGetImages::decodeSamples(QImage& bitmap)
{
    const int bits = BitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
        return drawFailure(bitmap, TranslateText(QStringLiteral("Image num bits not supported")));
    if (!ColorMap && !ImageMask)
        return drawFailure(bitmap, extractionError());
    if (Data.isEmpty())
        return drawFailure(bitmap, QStringLiteral("The image has no data"));
    const int32_t comps = ColorMap ? ColorMap->NComps : 1;
    const int64_t rowBytes = (int64_t(Width) * comps * bits + 7) / 8;
    // Only whole rows count. A 1-bit image 100 wide and 50 high has rows of 13 bytes, so 330 bytes
    // give 25 rows and 5 bytes of the next. rowBytes is never 0, since a width below 1 was
    // refused.
    const int64_t rows = std::min<int64_t>(Height, int64_t(Data.size()) / rowBytes);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(Data.constData());
    // The part of a row the data holds, the rest zero.
    const int64_t partial = int64_t(Data.size()) - rows * rowBytes;
    Partial = rows < Height;
    std::vector<uint8_t> spare(size_t(rowBytes), 0);
    // Rows must be asked for in ascending order: spare holds the cut row when y equals rows and is
    // cleared once at the row after. The returned pointer is good only until the next call.
    auto row = [&](int64_t y) -> const uint8_t* {
        if (y < rows)
            return data + y * rowBytes;
        if (y == rows && partial > 0) {
            std::fill(spare.begin(), spare.end(), 0);
            std::memcpy(spare.data(), data + y * rowBytes, size_t(std::min(partial, rowBytes)));
            return spare.data();
        }
        if (y == rows + 1)
            std::fill(spare.begin(), spare.end(), 0);
        return spare.data();
    };

    QImage out;
    if (comps == 1 && bits <= 8) {
        // One sample a pixel: the samples themselves, coloured by a table.
        const QList<QRgb> table = colorTable(ColorMap.get(), bits, ImageMask, Inverted);
        out = QImage(Width, Height, bits == 1 ? QImage::Format_Mono : QImage::Format_Indexed8);
        if (out.isNull())
            return drawFailure(bitmap, QStringLiteral("Not enough memory for the image"));
        out.setColorTable(table);
        const int perByte = 8 / bits;
        const uint8_t mask = uint8_t((1 << bits) - 1);
        for (int64_t y = 0; y < Height; ++y) {
            const uint8_t* src = row(y);
            uint8_t* dst = out.scanLine(int(y));
            // PDF packs samples from the high bit down, as Format_Mono does, so 1-bit rows are
            // copied unchanged. The count is rowBytes because a QImage line may be padded beyond
            // it.
            if (bits == 1 || bits == 8) {
                std::memcpy(dst, src, size_t(rowBytes));
                continue;
            }
            for (int32_t x = 0; x < Width; ++x) {
                // At 2 bits, pixel 5 is in byte 1 as the second of four samples, and the shift is
                // 8 - 2 * 2 = 4.
                const int shift = 8 - bits * (x % perByte + 1);
                dst[x] = uint8_t((src[x / perByte] >> shift) & mask);
            }
        }
    } else {
        // Several components, or 16-bit samples. ColorMap is set here, because an image without
        // one is a mask, with one component of 1 bit.
        out = QImage(Width, Height, QImage::Format_RGB888);
        if (out.isNull())
            return drawFailure(bitmap, QStringLiteral("Not enough memory for the image"));
        for (int64_t y = 0; y < Height; ++y)
            ColorMap->ConvertSamples(row(y), Width, out.scanLine(int(y)));
    }
    bitmap = std::move(out);
    return 1;
}

int TPDFGetImages::decodeJPEG(QImage& bitmap)
{
    if (!dctDecoder_)
        dctDecoder_ = std::make_unique<TDCTDecode>();
    dctDecoder_->SetPixelBudget(Limits.MaxFramePixels);
    TDCTSamples samples;
    if (!dctDecoder_->DecodeSamples(Data, samples, ColorTransform))
        return drawFailure(bitmap, QStringLiteral("JPGImage ERROR"));
    Partial = dctDecoder_->Partial();
    // The size is that of the decoded JPEG, not of the dictionary, so the rows match the samples
    // even where the two differ.
    QImage out(samples.Width, samples.Height, QImage::Format_RGB888);
    if (out.isNull())
        return drawFailure(bitmap, QStringLiteral("Not enough memory for the image"));
    const int comps = samples.Components;
    const int64_t rowSamples = int64_t(samples.Width) * comps;
    // The map is used only when its depth and component count fit the decoded samples. Otherwise
    // they are taken as grey, RGB or CMYK by their number.
    const TImageColorMap* map = ColorMap && ColorMap->Bits == 8 && ColorMap->NComps == comps ? ColorMap.get() : nullptr;
    std::vector<uint8_t> cmyk;
    for (int y = 0; y < samples.Height; ++y) {
        const uint8_t* src = samples.Data.data() + int64_t(y) * rowSamples;
        uint8_t* dst = out.scanLine(y);
        if (comps == 4) {
            // /Decode on the CMYK samples before they become RGB, so that
            // inverted CMYK data comes out right.
            cmyk.assign(src, src + rowSamples);
            if (map)
                for (int64_t i = 0; i < rowSamples; ++i) {
                    const int c = int(i % 4);
                    // With a low of 1 and a range of -1, a sample of 255 gives 0 and a sample of 0
                    // gives 1, which inverts the ink. Only the map's /Decode is applied to four
                    // components, not its colour space.
                    cmyk[size_t(i)] = ColorByte(map->DecodeLow[c] + cmyk[size_t(i)] * map->DecodeRange[c] / 255.0f);
                }
            DCTCMYKToRGB(cmyk.data(), dst, samples.Width);
        } else if (map) {
            map->ConvertSamples(src, samples.Width, dst);
        } else if (comps == 3) {
            std::memcpy(dst, src, size_t(rowSamples));
        } else {
            // Without a fitting map the first component serves as grey, and a second one is passed
            // over.
            for (int x = 0; x < samples.Width; ++x)
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[int64_t(x) * comps];
        }
    }
    bitmap = std::move(out);
    return 1;
}

int TPDFGetImages::decodeJPEG2000(QImage& bitmap)
{
    QImage image;
    // Caught here so that a failing decoder gives a picture of the reason and 0; the handler in
    // DecodeToBitmap would turn the exception into -1.
    try {
        TJpeg2KBitmap picture;
        picture.SetPixelBudget(Limits.MaxFramePixels);
        if (picture.LoadFromBuffer(Data))
            image = picture.CurrentImage();
    } catch (const std::exception&) {
        image = QImage();
    }
    if (image.isNull())
        return drawFailure(bitmap, QStringLiteral("JP2Image ERROR"));
    image = image.convertToFormat(QImage::Format_RGB888);
    // Pictures in the three device spaces stay as the codec rendered them. Any other space is
    // applied by the map to the RGB picture.
    if (ColorMap && ColorKind != cskDeviceGray && ColorKind != cskDeviceRGB && ColorKind != cskDeviceCMYK)
        ColorMap->ConvertBitmap(image);
    bitmap = std::move(image);
    return 1;
}

// Writes the data of a selection made with asStored, without decoding it. fileName changes only on
// success, so SaveImage can still fall back with the caller's base name.
bool TPDFGetImages::saveStored(QString& fileName, const TImageNameCallback& rename)
{
    if (ImageKind == ikCCITT) {
        const QString name = TargetName(fileName, QStringLiteral(".tif"), rename);
        if (!SaveCCITTStripAsTiff(name, reinterpret_cast<const uint8_t*>(Data.constData()), Data.size(), Width,
                                  Height, CCITT))
            return false;
        fileName = name;
        return true;
    }
    const QString name =
        TargetName(fileName, ImageKind == ikJPEG ? QStringLiteral(".jpg") : QStringLiteral(".jp2"), rename);
    TSafeOutputOptions options;
    options.batch = Batch;
    TSafeOutputFile output(name, options);
    if (!output.Open() || !output.Write(Data) || !output.Commit())
        return false;
    fileName = name;
    return true;
}

bool TPDFGetImages::SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi,
                              bool selected, const TImageNameCallback& rename)
{
    // Passing false for selected forces a new selection, so the result does not depend on how the
    // last one was made or on whether a decode has used up its map.
    if (!asStored)
        return TImagesDecoder::SaveImage(fileName, index, format, false, quality, dpi, false, rename);
    try {
        if (Select(index, true) != 1)
            return false;
        // A JPEG or JPEG 2000 picture that could not be written as stored also falls through and
        // is saved decoded, after a new selection.
        if (ImageKind != ikSamples && saveStored(fileName, rename)) {
            ColorMap.reset();
            return true;
        }
        // Samples, and fax data that no TIFF holds, are saved decoded;
        // samples from the selection just made, so its colour map stays.
        return TImagesDecoder::SaveImage(fileName, index, format, false, quality, dpi, ImageKind == ikSamples,
                                         rename);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- TPDFGetPagesImages -------------------------------------------------------------------

TPDFGetPagesImages::TPDFGetPagesImages(const QString& fileName, const QString& ansiName, bool brief)
    : TImagesDecoder(fileName, ansiName, brief)
{
    TPDFGetPagesImages::Open();
}

TPDFGetPagesImages::~TPDFGetPagesImages() = default;

// Ready is set whatever became of the load, so a file that could not be read shows itself by a
// page count of 0.
void TPDFGetPagesImages::Open()
{
    Acquire();
    Ready = true;
}

void TPDFGetPagesImages::Acquire()
{
    if (picture_) {
        ++RefCount;
        return;
    }
    picture_ = std::make_unique<TPDFImage>();
    // The password has to be set before the load. It is kept in password_, so a document reopened
    // after a Release needs no new prompt.
    picture_->Password = password_;
    try {
        picture_->LoadFromFile(FileName);
    } catch (const std::exception&) {
        // The picture then has no pages.
    }
    RefCount = 1;
}

void TPDFGetPagesImages::Release()
{
    if (RefCount <= 1) {
        picture_.reset();
        RefCount = 0;
    } else {
        --RefCount;
    }
}

int TPDFGetPagesImages::GetCount()
{
    if (!picture_)
        Acquire();
    return picture_ ? picture_->PageCount() : 0;
}

bool TPDFGetPagesImages::CanExtract(const QString& password, bool& unsupported)
{
    TPDFGetImages objects(FileName, AnsiName, true);
    // Asked before CanExtract, because after a right password objects no longer needs one and the
    // answer would be false.
    const bool needed = objects.NeedsPassword();
    if (!objects.CanExtract(password, unsupported))
        return false;
    if (needed && password != password_) {
        // The pages are rendered with the password that opened the file.
        password_ = password;
        // Acquire starts counting at 1 again, so the uses held before the reload are put back: 3
        // remain 3, and 0 becomes 1 because the document is now open.
        const int uses = RefCount;
        picture_.reset();
        Acquire();
        RefCount = std::max(uses, 1);
    }
    return true;
}

int TPDFGetPagesImages::Select(int index, bool)
{
    // GetCount loads the document again after a Release, so picture_ is set once this test has
    // passed.
    if (index < 0 || index >= GetCount())
        return -1;
    try {
        picture_->SetImageIndex(index);
    } catch (const std::exception&) {
        return -1;
    }
    CurrentIndex = index;
    return 1;
}

int TPDFGetPagesImages::DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description)
{
    description.clear();
    if (!selected && Select(index, false) == -1)
        return -1;
    if (!picture_)
        return -1;
    const QImage image = picture_->CurrentImage();
    if (image.isNull())
        return drawReason(bitmap, picture_->RenderErrorText());
    bitmap = image;
    return 1;
}

// Works like DecodeToBitmap but renders at the caller's dpi. When rendering fails, bitmap holds a
// picture of the reason and the result is 0.
int TPDFGetPagesImages::RenderPageBitmap(QImage& bitmap, int index, int dpi, bool selected, QString& description)
{
    description.clear();
    if (!selected && Select(index, false) == -1)
        return -1;
    if (!picture_)
        return -1;
    if (!picture_->RenderCurrentPage(bitmap, dpi))
        return drawReason(bitmap, picture_->RenderErrorText());
    return 1;
}

// Pages are saved as PNG whatever format is asked for; the stored form, the quality and an earlier
// selection play no part.
bool TPDFGetPagesImages::SaveImage(QString& fileName, int index, int, bool, int, int dpi, bool,
                                   const TImageNameCallback& rename)
{
    try {
        if (index < 0 || index >= GetCount())
            return false;
        // Rendering moves the picture to another page, so the page shown before is noted here and
        // selected again below, whether or not the save succeeded.
        const int remembered = picture_->ImageIndex();
        QImage page;
        QString description;
        const bool rendered = RenderPageBitmap(page, index, dpi, false, description) == 1;
        const QString name = TargetName(fileName, QStringLiteral(".png"), rename);
        // Without the test of rendered, the picture of the reason would be saved as if it were the
        // page.
        const bool saved = rendered && SaveBitmapAs(page, isfPNG, 0, name, Batch);
        Select(remembered, false);
        if (saved)
            fileName = name;
        return saved;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace tessivo::imaging
