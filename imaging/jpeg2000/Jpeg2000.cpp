/*
 * Recognises JPEG 2000 data as a JP2 box file or a bare codestream, reads its header fields, and
 * decodes the pixels through OpenJPEG into an 8-bit QImage. readHeader has to run before decode:
 * it sets m_codec, which picks the OpenJPEG decoder, and puts the device back where the data
 * starts, which is where decode measures from. A picture loaded from a file keeps the file open in
 * m_stream and decodes when Draw or CurrentImage first needs pixels, while one loaded from a
 * stream decodes at once and keeps no stream. Decoded samples pass through toQImage, which reads
 * them in place when every component matches the image grid and otherwise expands them into planes
 * first. Both routes end in writeImage, which chooses the QImage format by component count.
 */
#include "imaging/jpeg2000/Jpeg2000.h"

#include "imaging/dct/DCTDecode.h"
#include "imaging/dct/ImageBuffer.h"
#include "imaging/pictures/StreamBinaryReadWrite.h"

#include "core/files/FileUtils.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#include <openjpeg.h>

namespace tessivo::imaging {

namespace {

// Packs four characters into the big-endian number a box type reads as, so "jp2h" becomes
// 0x6A703268. The array size of 5 allows only four characters plus the terminator, and the uint8_t
// casts stop a negative char from spreading its sign over the higher bytes.
constexpr uint32_t boxType(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint8_t(t[3]);
}

constexpr unsigned char JP2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// These are the last four bytes of JP2Signature on their own. When data opens with them, the boxes
// start at offset 4 instead of 12.
constexpr unsigned char JP2ShortSignature[4] = {0x0D, 0x0A, 0x87, 0x0A};
constexpr unsigned char CodestreamSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};

struct BoxHeader {
    uint32_t type = 0;
    // Counts the whole box, header included, so the payload is length less headerSize and the next
    // box starts at pos plus length.
    uint64_t length = 0;
    uint32_t headerSize = 8;
};

// One box header at pos. False when the walk ends here: too few bytes for a
// header, a box of length 0 (it runs to the end), a length shorter than its
// header, or a box that reaches past end. A box that ends exactly at end
// counts.
bool readBox(TStreamBinaryReadWrite& rw, qint64 pos, qint64 end, BoxHeader& box)
{
    if (end - pos < 8 || !rw.seek(pos))
        return false;
    uint32_t lbox = 0;
    if (!rw.TryReadUInt32(lbox) || !rw.TryReadUInt32(box.type))
        return false;
    box.length = lbox;
    box.headerSize = 8;
    // A 32-bit length of 1 means the real length follows the type as 64 bits, which makes the
    // header 16 bytes long instead of 8.
    if (lbox == 1) {
        uint64_t xl = 0;
        if (end - pos < 16 || !rw.TryReadUInt64(xl))
            return false;
        box.length = xl;
        box.headerSize = 16;
    }
    if (box.length == 0 || box.length < box.headerSize)
        return false;
    // The first check left end - pos at 8 or more, so the cast to unsigned cannot wrap. Passing
    // here also bounds length by a qint64 distance, so callers may cast it to qint64, and since it
    // is at least the header size each step of a walk moves forward.
    return box.length <= uint64_t(end - pos);
}

// ---------------------------------------------------------------------------
// libopenjp2 over a Qt device, positions relative to where the data starts.

struct DeviceStream {
    // Borrowed for the length of one decode call; OpenJPEG is given no function to free it.
    QIODevice* device;
    qint64 base;
    qint64 size;
};

OPJ_SIZE_T readDevice(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<DeviceStream*>(user);
    const qint64 n = s->device->read(static_cast<char*>(buffer), qint64(std::min<OPJ_SIZE_T>(count, INT64_MAX)));
    // OpenJPEG expects -1, not 0, when no more data can be read, so end of data and a read error
    // are both reported that way.
    return n > 0 ? OPJ_SIZE_T(n) : OPJ_SIZE_T(-1);
}

// Moves relative to the current position. The target must stay between base and base + size;
// landing exactly on the end is accepted. Success returns the requested offset, failure -1.
OPJ_OFF_T skipDevice(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<DeviceStream*>(user);
    const qint64 target = s->device->pos() + offset;
    if (target < s->base || target > s->base + s->size || !s->device->seek(target))
        return -1;
    return offset;
}

// OpenJPEG counts from the start of its data, so base is added to reach the device position. With
// base 100, a seek to 20 goes to 120.
OPJ_BOOL seekDevice(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<DeviceStream*>(user);
    if (offset < 0 || offset > s->size)
        return OPJ_FALSE;
    return s->device->seek(s->base + offset) && s->device->pos() == s->base + offset ? OPJ_TRUE : OPJ_FALSE;
}

void quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// ---------------------------------------------------------------------------
// Samples to 8 bits

// One component's samples laid over the image grid (subsampled components
// replicated), unsigned, at its own precision.
struct Plane {
    std::vector<int32_t> values;
    int32_t maximum = 255;
    int precision = 8;
};

// Fills plane with width * height samples, repeating those of a subsampled component. The
// precision limit of 31 bits keeps maximum within int32_t, and a component without data or with a
// zero size or step is refused before it can be divided by or indexed.
bool makePlane(const opj_image_t& image, const opj_image_comp_t& c, int width, int height, Plane& plane)
{
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
        return false;
    plane.precision = int(c.prec);
    plane.maximum = int32_t((int64_t(1) << c.prec) - 1);
    // Signed samples are shifted up by half their range to become unsigned: at 8 bits the offset
    // is 128, so -128 becomes 0 and 127 becomes 255.
    const int64_t offset = c.sgnd ? int64_t(1) << (c.prec - 1) : 0;
    plane.values.resize(size_t(width) * size_t(height));
    // The source column for each output x is the same in every row, so the division is done once
    // per column here.
    std::vector<uint32_t> column(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Maps a grid position to a component sample, with component origins counted in the
        // component's own steps. With image.x0 = 1, dx = 2 and c.x0 = 1, x = 0 gives 0 - 1 = -1,
        // which the clamp turns into 0, and x = 3 gives 2 - 1 = 1. The upper clamp repeats the
        // last sample where the component ends early.
        const int64_t cx = int64_t(image.x0 + uint32_t(x)) / c.dx - int64_t(c.x0);
        column[size_t(x)] = uint32_t(std::clamp<int64_t>(cx, 0, int64_t(c.w) - 1));
    }
    for (int y = 0; y < height; ++y) {
        const int64_t cy = int64_t(image.y0 + uint32_t(y)) / c.dy - int64_t(c.y0);
        const OPJ_INT32* row = c.data + size_t(std::clamp<int64_t>(cy, 0, int64_t(c.h) - 1)) * c.w;
        int32_t* out = plane.values.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = int32_t(std::clamp<int64_t>(int64_t(row[column[size_t(x)]]) + offset, 0, plane.maximum));
    }
    return true;
}

// Scales 0..maximum to 0..255, rounding to nearest; v must already lie in that range. For 10-bit
// data, 512 gives (512 * 255 + 511) / 1023 = 128. The product is taken in 64 bits because a 31-bit
// sample times 255 overflows 32.
inline uint8_t to8(int32_t v, int32_t maximum)
{
    if (maximum == 255)
        return uint8_t(v);
    return uint8_t((int64_t(v) * 255 + maximum / 2) / maximum);
}

// sYCC to RGB at the components' own precision, in place, the way
// OpenJPEG's own tools convert (their tables' rounding included).
void syccToRgb(Plane& y, Plane& cb, Plane& cr)
{
    // The offset and limit come from y alone, so the three planes must share one precision;
    // toQImage checks that before calling.
    const int32_t offset = int32_t(int64_t(1) << (y.precision - 1));
    const int32_t upb = y.maximum;
    for (size_t i = 0; i < y.values.size(); ++i) {
        // All three inputs are read before any is overwritten, because the results go back into
        // the same planes: y ends up holding red, cb green and cr blue. At 8 bits, Y = 100, Cb =
        // 128, Cr = 178 gives chroma 0 and 50, so r = 100 + 70, g = 100 - 35 and b = 100,
        // fractions being cut off.
        const int32_t Y = y.values[i];
        const int32_t Cb = cb.values[i] - offset;
        const int32_t Cr = cr.values[i] - offset;
        const int32_t r = Y + int32_t(1.402 * float(Cr));
        const int32_t g = Y - int32_t(0.344 * float(Cb) + 0.714 * float(Cr));
        const int32_t b = Y + int32_t(1.772 * float(Cb));
        y.values[i] = std::clamp(r, 0, upb);
        cb.values[i] = std::clamp(g, 0, upb);
        cr.values[i] = std::clamp(b, 0, upb);
    }
    cb.maximum = cr.maximum = upb;
}

// One component's samples at full resolution, read in place: the common
// case, which needs no plane of its own.
struct Direct {
    const OPJ_INT32* data;
    int32_t offset;
    int32_t maximum;
};

// True when each component has one sample per image pixel and the same origin, so that y * width +
// x indexes its data directly. The same precision limits as in makePlane apply, since toQImage
// then skips makePlane.
bool fullResolution(const opj_image_t& image, int width, int height)
{
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (!c.data || c.dx != 1 || c.dy != 1 || int64_t(c.w) != width || int64_t(c.h) != height ||
            c.x0 != image.x0 || c.y0 != image.y0 || c.prec < 1 || c.prec > 31)
            return false;
    }
    return true;
}

inline uint8_t directSample(const Direct& d, size_t at)
{
    // The sum is formed in 64 bits and clamped, so samples outside their declared precision still
    // meet the range to8 needs.
    const int64_t v = std::clamp<int64_t>(int64_t(d.data[at]) + d.offset, 0, d.maximum);
    return to8(int32_t(v), d.maximum);
}

// Writes the samples of n components (n = 1 to 4) into out's layout:
// grey, grey and alpha, RGB, RGBA or CMYK turned into RGB.
template <typename Sample>
QImage writeImage(int width, int height, int n, bool cmyk, Sample sample)
{
    QImage out;
    if (n == 1) {
        out = AllocateDecodedImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; !out.isNull() && y < height; ++y) {
            // The row pointer is fetched for each line because QImage pads its rows to 4 bytes,
            // while the sample index at runs on without padding. An RGB888 row 3 pixels wide holds
            // 9 bytes but takes up 12.
            uchar* row = out.scanLine(y);
            const size_t at = size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x)
                row[x] = sample(0, at + size_t(x));
        }
    } else if (n == 3 || (n == 4 && cmyk)) {
        out = AllocateDecodedImage(width, height, QImage::Format_RGB888);
        // One row of interleaved four-component samples, reused for each line and left empty when
        // the data is not CMYK.
        std::vector<uint8_t> ink(cmyk ? size_t(width) * 4 : 0);
        for (int y = 0; !out.isNull() && y < height; ++y) {
            uchar* row = out.scanLine(y);
            const size_t at = size_t(y) * size_t(width);
            if (cmyk) {
                for (int x = 0; x < width; ++x)
                    for (int c = 0; c < 4; ++c)
                        ink[size_t(x) * 4 + size_t(c)] = sample(c, at + size_t(x));
                DCTCMYKToRGB(ink.data(), row, width);
                continue;
            }
            for (int x = 0; x < width; ++x, row += 3) {
                row[0] = sample(0, at + size_t(x));
                row[1] = sample(1, at + size_t(x));
                row[2] = sample(2, at + size_t(x));
            }
        }
    } else if (n == 2 || n == 4) {
        // CMYK was taken by the branch above, so four components here are RGB plus alpha. With
        // two, the first is repeated into red, green and blue and the second becomes alpha.
        out = AllocateDecodedImage(width, height, QImage::Format_RGBA8888);
        for (int y = 0; !out.isNull() && y < height; ++y) {
            uchar* row = out.scanLine(y);
            const size_t at = size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x, row += 4) {
                if (n == 2) {
                    row[0] = row[1] = row[2] = sample(0, at + size_t(x));
                    row[3] = sample(1, at + size_t(x));
                } else {
                    for (int c = 0; c < 4; ++c)
                        row[c] = sample(c, at + size_t(x));
                }
            }
        }
    }
    return out; // more than four components have no colour rule here
}

// Expects an image whose size decode has already checked, as the width and height are narrowed to
// int here. Returns a null image for an unsupported component count or components that cannot be
// converted.
QImage toQImage(const opj_image_t& image)
{
    const int width = int(image.x1 - image.x0);
    const int height = int(image.y1 - image.y0);
    const int n = int(image.numcomps);
    if (n < 1 || n > 4)
        return {};
    const bool cmyk = n == 4 && image.color_space == OPJ_CLRSPC_CMYK;
    // Three components count as sYCC when declared so, and also when the first has equal steps
    // both ways but the second is horizontally subsampled. Steps of 1, 2, 2 are therefore
    // converted even without a declared colour space, while 1, 1, 1 without one is taken as RGB.
    const bool sycc = n == 3 && (image.color_space == OPJ_CLRSPC_SYCC ||
                                 (image.comps[0].dx == image.comps[0].dy && image.comps[1].dx != 1));

    // sYCC goes through planes even at full resolution, because syccToRgb overwrites its input.
    if (!sycc && fullResolution(image, width, height)) {
        Direct d[4];
        for (int i = 0; i < n; ++i) {
            const opj_image_comp_t& c = image.comps[i];
            d[i] = Direct{c.data, c.sgnd ? int32_t(int64_t(1) << (c.prec - 1)) : 0,
                          int32_t((int64_t(1) << c.prec) - 1)};
        }
        return writeImage(width, height, n, cmyk, [&d](int c, size_t at) { return directSample(d[c], at); });
    }

    std::vector<Plane> planes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (!makePlane(image, image.comps[i], width, height, planes[size_t(i)]))
            return {};
    if (sycc) {
        if (planes[1].precision != planes[0].precision || planes[2].precision != planes[0].precision)
            return {};
        syccToRgb(planes[0], planes[1], planes[2]);
    }
    return writeImage(width, height, n, cmyk, [&planes](int c, size_t at) {
        const Plane& p = planes[size_t(c)];
        return to8(p.values[at], p.maximum);
    });
}

} // namespace

// Joins the extensions with a dot before each and no other separator, so "ab" and "cd" would give
// ".ab.cd".
QByteArray Jpeg2000DottedExtensions()
{
    QByteArray list;
    for (const char* ext : Jpeg2000Extensions)
        list += '.' + QByteArray(ext);
    return list;
}

const TGraphicClass TJpeg2KBitmap::Class{"TJpeg2KBitmap", &TJpeg2KBitmap::New};

std::unique_ptr<TGraphic> TJpeg2KBitmap::New() { return std::make_unique<TJpeg2KBitmap>(); }

TJpeg2KBitmap::TJpeg2KBitmap() = default;

TJpeg2KBitmap::~TJpeg2KBitmap() { clear(); }

// Also drops this object's hold on m_stream, which is what keeps a loaded file open. m_codec is
// left alone, as readHeader resets it on the next load.
void TJpeg2KBitmap::clear()
{
    m_image = QImage();
    m_width = m_height = 0;
    m_components = 0;
    m_enumeratedColourSpace = 0;
    m_hasPalette = m_hasOpacity = false;
    m_decoded = false;
    m_stream.reset();
    m_cleared = true;
}

// Fills the header fields without decoding pixels and leaves the stream where it found it. Throws
// EInvalidGraphic when neither signature matches, in which case m_cleared stays true.
void TJpeg2KBitmap::readHeader(QIODevice& stream)
{
    m_codec = CodecUnknown;
    const qint64 start = stream.pos();
    {
        TStreamBinaryReadWrite rw(&stream, false, true);
        const qint64 end = rw.size();
        unsigned char head[12] = {};
        const qint64 got = rw.read(reinterpret_cast<char*>(head), 12);
        const bool fullSignature = got == 12 && std::memcmp(head, JP2Signature, 12) == 0;
        const bool shortSignature = got >= 4 && std::memcmp(head, JP2ShortSignature, 4) == 0;
        if (got == 12 && (fullSignature || shortSignature)) {
            m_codec = CodecJP2;
            qint64 pos = start + (fullSignature ? 12 : 4);
            BoxHeader box;
            while (readBox(rw, pos, end, box)) {
                if (box.type == boxType("jp2h")) {
                    // Inner boxes are bounded by the end of this box rather than of the file, so
                    // the inner walk cannot run on into the boxes after it.
                    const qint64 boxEnd = pos + qint64(box.length);
                    qint64 sub = pos + box.headerSize;
                    BoxHeader inner;
                    bool colourSeen = false;
                    while (readBox(rw, sub, boxEnd, inner)) {
                        const qint64 data = sub + inner.headerSize;
                        const uint64_t dataLength = inner.length - inner.headerSize;
                        if (inner.type == boxType("ihdr") && dataLength >= 8) {
                            rw.seek(data);
                            uint32_t height = 0, width = 0;
                            rw.TryReadUInt32(height);
                            rw.TryReadUInt32(width);
                            m_height = height;
                            m_width = width;
                            // The component count follows the two 4-byte sizes, so it is read only
                            // if the payload has the 2 further bytes.
                            if (dataLength >= 10)
                                m_components = rw.GetUInt16();
                        } else if (inner.type == boxType("colr") && !colourSeen && dataLength >= 3) {
                            // Readers take the first 'colr' box.
                            colourSeen = true;
                            rw.seek(data);
                            char method = 0;
                            rw.getChar(&method);
                            // Method 1 means an enumerated colour space: a 4-byte number after
                            // three single bytes, hence the offset of 3 and the minimum of 7.
                            if (method == 1 && dataLength >= 7) {
                                rw.seek(data + 3);
                                uint32_t enumerated = 0;
                                if (rw.TryReadUInt32(enumerated))
                                    m_enumeratedColourSpace = enumerated;
                            }
                        } else if (inner.type == boxType("pclr")) {
                            m_hasPalette = true;
                        } else if (inner.type == boxType("cdef") && dataLength >= 2) {
                            rw.seek(data);
                            const uint32_t channels = rw.GetUInt16();
                            // Entries are 6 bytes each after a 2-byte count, and the loop stops at
                            // the end of the box whatever the count says. A payload of 14 bytes
                            // yields two entries even if the count is 5.
                            for (uint32_t i = 0; i < channels && uint64_t(2 + 6 * (i + 1)) <= dataLength; ++i) {
                                rw.seek(data + 2 + 6 * qint64(i) + 2);
                                const uint16_t type = uint16_t(rw.GetUInt16());
                                // The type is the second 16-bit field of an entry; 1 marks opacity
                                // and 2 premultiplied opacity.
                                if (type == 1 || type == 2)
                                    m_hasOpacity = true;
                            }
                        }
                        // Steps by the box length, not by how far the reads above got, so a partly
                        // read or unknown box does not upset the walk.
                        sub += qint64(inner.length);
                    }
                    // Only the first 'jp2h' box is used.
                    break;
                }
                pos += qint64(box.length);
            }
        } else if (got >= 4 && std::memcmp(head, CodestreamSignature, 4) == 0) {
            m_codec = CodecJ2K;
            // SIZ: Xsiz, Ysiz, XOsiz, YOsiz at offsets 8 to 20, Csiz at 40. The
            // picture is the reference grid less its offset.
            rw.seek(start + 8);
            const uint32_t xsiz = rw.GetUInt32(), ysiz = rw.GetUInt32();
            const uint32_t xosiz = rw.GetUInt32(), yosiz = rw.GetUInt32();
            rw.seek(start + 40);
            m_components = rw.GetUInt16();
            // An offset at or beyond the grid size gives 0 instead of wrapping around. decode
            // skips its early size check for a zero and relies on the sizes OpenJPEG reports.
            m_width = xsiz > xosiz ? xsiz - xosiz : 0;
            m_height = ysiz > yosiz ? ysiz - yosiz : 0;
        }
    }
    // Done before the throw below, so the caller gets its position back on failure too, and decode
    // finds the start of the data.
    stream.seek(start);
    if (m_codec == CodecUnknown)
        throw EInvalidGraphic(QStringLiteral("Invalid Format"));
    m_cleared = false;
}

// Returns false if the file cannot be opened, but an unrecognised format throws from readHeader.
// True means the header was read; the pixels are not decoded yet.
bool TJpeg2KBitmap::LoadFromFile(const QString& fileName)
{
    clear();
    // Held for reading with writers kept out until the picture is cleared,
    // since decoding waits for first need.
    std::unique_ptr<QFile> file;
    if (fileName.isEmpty() || !SafeCreateFileStreamW(fileName, fmOpenRead | fmShareDenyWrite, file))
        return false;
    readHeader(*file);
    // Stored only after readHeader succeeds; if that throws, the local pointer closes the file and
    // the picture stays cleared.
    m_stream = std::shared_ptr<QIODevice>(std::move(file));
    return true;
}

// Needs a seekable device, since both the header walk and the decoder move about in it. True means
// a recognised header, not a successful decode, and the stream is left at its starting position.
bool TJpeg2KBitmap::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    clear();
    if (!stream || !stream->isReadable() || stream->isSequential())
        return false;
    readHeader(*stream);
    decode(*stream);
    return true;
}

bool TJpeg2KBitmap::LoadFromBuffer(const QByteArray& data)
{
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    LoadFromStream(buffer);
    return !GetEmpty();
}

// Decodes on first need. After a failure m_decoded stays false, so a picture that still holds its
// stream tries again on the next call.
bool TJpeg2KBitmap::EnsureDecoded()
{
    if (!m_decoded && m_stream)
        decode(*m_stream);
    return m_decoded;
}

// Decodes from the device's current position to its end, and succeeds only if a complete image was
// converted. The early returns come before any read, so they leave the position unchanged.
bool TJpeg2KBitmap::decode(QIODevice& device)
{
    const qint64 start = device.pos();
    const qint64 size = device.size() - start;
    if (size <= 0 || m_codec == CodecUnknown)
        return false;
    // The header's own size is checked before libopenjp2 sees the data.
    if (m_width && m_height &&
        (uint64_t(m_width) * m_height > uint64_t(m_pixelBudget) || !BitmapSizeAllowed(m_width, m_height, 4)))
        return false;

    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(m_codec == CodecJP2 ? OPJ_CODEC_JP2
                                                                                             : OPJ_CODEC_J2K));
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!codec || !stream)
        return false;
    // The three handlers discard OpenJPEG's messages; failure is taken from the return values
    // alone.
    opj_set_error_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return false;

    DeviceStream user{&device, start, size};
    opj_stream_set_user_data(stream.get(), &user, nullptr);
    // OpenJPEG works out how many bytes remain from this length, so it must cover just the data
    // from start, not the whole device.
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(size));
    opj_stream_set_read_function(stream.get(), readDevice);
    opj_stream_set_skip_function(stream.get(), skipDevice);
    opj_stream_set_seek_function(stream.get(), seekDevice);

    bool ok = false;
    opj_image_t* raw = nullptr;
    if (opj_read_header(stream.get(), codec.get(), &raw)) {
        std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
        // The differences are taken in 64 bits so large unsigned coordinates do not wrap. Below,
        // the x1 > x0 and y1 > y0 tests come first, so a negative size is never cast to unsigned
        // for the budget comparison.
        const int64_t w = int64_t(image->x1) - image->x0, h = int64_t(image->y1) - image->y0;
        // Every size the codestream gives is checked before decoding allocates.
        bool fits = image->x1 > image->x0 && image->y1 > image->y0 && uint64_t(w) * uint64_t(h) <= uint64_t(m_pixelBudget) &&
                    BitmapSizeAllowed(w, h, 4) && image->numcomps >= 1 && image->numcomps <= 4;
        for (OPJ_UINT32 i = 0; fits && i < image->numcomps; ++i) {
            const opj_image_comp_t& c = image->comps[i];
            fits = c.dx >= 1 && c.dy >= 1 && c.prec >= 1 && c.prec <= 31 && int64_t(c.w) <= w && int64_t(c.h) <= h;
        }
        // Both calls must succeed: if finishing the codestream fails, the pixels decoded so far
        // are not used.
        if (fits && opj_decode(codec.get(), stream.get(), image.get()) &&
            opj_end_decompress(codec.get(), stream.get())) {
            m_image = toQImage(*image);
            ok = !m_image.isNull();
        }
    }
    // Back to the start, so a later decode of the same device measures from the right place.
    device.seek(start);
    m_decoded = ok;
    return ok;
}

void TJpeg2KBitmap::Draw(QPainter& canvas, const QRect& rect)
{
    if (EnsureDecoded())
        canvas.drawImage(rect, m_image);
}

QImage TJpeg2KBitmap::CurrentImage() { return EnsureDecoded() ? m_image : QImage(); }

// Takes over the source's stream rather than sharing it: the source keeps its header fields and
// any decoded image, but has no stream left to decode from. Throws for a null source or another
// graphic type, before this picture is changed.
void TJpeg2KBitmap::Assign(const TGraphic* source)
{
    auto* other = dynamic_cast<const TJpeg2KBitmap*>(source);
    if (!other)
        throw EInvalidGraphic(QStringLiteral("Cannot assign a %1 to a TJpeg2KBitmap")
                                  .arg(QString::fromLatin1(source ? source->ClassName() : "nil")));
    // Without this, clear below would wipe the picture that is about to be copied.
    if (other == this)
        return;
    auto* from = const_cast<TJpeg2KBitmap*>(other);
    clear();
    m_stream = std::move(from->m_stream);
    from->m_stream.reset();
    m_width = from->m_width;
    m_height = from->m_height;
    m_components = from->m_components;
    m_enumeratedColourSpace = from->m_enumeratedColourSpace;
    m_hasPalette = from->m_hasPalette;
    m_hasOpacity = from->m_hasOpacity;
    m_decoded = from->m_decoded;
    m_codec = from->m_codec;
    m_image = from->m_image;
    m_cleared = from->m_cleared;
}

// There is just one image, so only index 0 is accepted, and even that throws while the picture is
// cleared.
void TJpeg2KBitmap::SetImageIndex(int index)
{
    if (index != 0 || m_cleared)
        throw EInvalidGraphic(QStringLiteral("Invalid image index"));
}

} // namespace tessivo::imaging
