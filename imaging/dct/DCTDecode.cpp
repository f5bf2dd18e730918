/*
 * Decodes JPEG data in two stages: a marker walk that checks the header up to the first scan, then
 * a libjpeg run that hands over the rows through a callback. The walk fills a TDCTHeader, and from
 * it run() settles the colour transform, checks the sizes and allocates the output before libjpeg
 * starts. libjpeg is told to leave the colours alone, so the row sinks convert them with shared
 * fixed-point tables. Fatal errors leave libjpeg by longjmp and become false, while damage in a
 * single scan is noted by the message hook and ends in white rows.
 */
#include "imaging/dct/DCTDecode.h"

#include "imaging/dct/ImageBuffer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's headers need FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace tessivo::imaging {

namespace {

// A progressive file can hold any number of tiny scans, each of which costs
// a pass over the whole coefficient buffer.
constexpr int MaxScans = 1000;

// ---------------------------------------------------------------------------
// Marker walk

struct Cursor {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;

    // pos can lie beyond n after an application segment whose length was not checked against the
    // data; testing pos <= n first keeps n - pos from wrapping round.
    bool has(size_t count) const { return pos <= n && n - pos >= count; }
    // Big-endian and without a bounds check, so callers establish the range first: 0x01 0x2C gives
    // 300.
    unsigned u16(size_t at) const { return unsigned(p[at]) << 8 | p[at + 1]; }
};

// Skips to the next marker: bytes up to a 0xFF, fill bytes, and stuffed 0xFF
// 0x00 pairs. False at the end of the data.
bool nextMarker(Cursor& c, int& code, size_t& markerStart)
{
    while (c.pos < c.n) {
        if (c.p[c.pos] != 0xFF) {
            ++c.pos;
            continue;
        }
        // A run of 0xFF counts as one marker: FF FF D8 yields the offset of the first FF and code
        // 0xD8. FF 00 yields code 0, and the search goes on behind it.
        markerStart = c.pos;
        while (c.pos < c.n && c.p[c.pos] == 0xFF)
            ++c.pos;
        if (c.pos >= c.n)
            return false;
        code = c.p[c.pos++];
        if (code != 0)
            return true;
    }
    return false;
}

// The segment's length field; false when it does not fit the data.
bool segment(Cursor& c, unsigned& length, bool wholeSegment)
{
    if (!c.has(2))
        return false;
    // pos stays on the length field: the readers below find the payload at pos + 2, and
    // walkMarkers steps over the segment afterwards.
    length = c.u16(c.pos);
    // The length includes its own two bytes, hence the minimum of 2. Application segments are
    // exempt from this test, so their caller checks the extent before looking inside.
    if (wholeSegment && (length < 2 || !c.has(length)))
        return false;
    return true;
}

// Needs a segment already known to fit the data. h is filled while the checks run, so after false
// it may hold part of a frame.
bool readFrame(Cursor& c, unsigned length, bool progressive, TDCTHeader& h)
{
    const size_t s = c.pos + 2;
    if (length < 8 || c.p[s] != 8) // 8-bit samples only
        return false;
    h.Height = int(c.u16(s + 1));
    h.Width = int(c.u16(s + 3));
    const int nf = c.p[s + 5];
    // Two components, or more than four, have no colour rule here.
    if (nf != 1 && nf != 3 && nf != 4)
        return false;
    // Eight fixed bytes, then three for each component: three components need a length of at least
    // 17.
    if (length < 8u + 3u * unsigned(nf))
        return false;
    if (h.Width <= 0 || h.Height <= 0) // a height given later by DNL is not taken
        return false;
    h.Components = nf;
    h.Progressive = progressive;
    for (int i = 0; i < nf; ++i) {
        const uint8_t* comp = c.p + s + 6 + 3 * i;
        h.ComponentIds[i] = comp[0];
        // One byte carries both factors: 0x21 means 2 horizontally and 1 vertically.
        h.HSampling[i] = comp[1] >> 4;
        h.VSampling[i] = comp[1] & 15;
        if (h.HSampling[i] < 1 || h.HSampling[i] > 4 || h.VSampling[i] < 1 || h.VSampling[i] > 4)
            return false;
        if (comp[2] > 3)
            return false;
    }
    return true;
}

// A segment may hold several tables one after another; one of length 2 holds none and passes. Each
// table is a class and number byte, 16 counts, and as many symbols as the counts add up to.
bool readHuffmanTables(const Cursor& c, unsigned length)
{
    size_t at = c.pos + 2;
    const size_t end = c.pos + length;
    while (at < end) {
        if (end - at < 17)
            return false;
        const uint8_t classAndNumber = c.p[at];
        if ((classAndNumber >> 4) > 1 || (classAndNumber & 15) > 3)
            return false;
        size_t symbols = 0;
        for (int i = 1; i <= 16; ++i)
            symbols += c.p[at + size_t(i)];
        // The test for 17 bytes above keeps this subtraction from wrapping. Counts adding up to 12
        // move at forward by 29, and at never passes end.
        if (symbols > 256 || end - at - 17 < symbols)
            return false;
        at += 17 + symbols;
    }
    return true;
}

// An 8-bit table takes 65 bytes, one for precision and number and 64 values, so a segment with two
// tables has a length of 132.
bool readQuantisationTables(const Cursor& c, unsigned length)
{
    size_t at = c.pos + 2;
    const size_t end = c.pos + length;
    while (at < end) {
        const uint8_t precisionAndNumber = c.p[at];
        if ((precisionAndNumber >> 4) != 0 || (precisionAndNumber & 15) > 3)
            return false; // 16-bit tables are not taken
        if (end - at < 65)
            return false;
        at += 65;
    }
    return true;
}

// Checks the scan header against the frame, which must have been read before. The component count
// fixes the length: three components give 2 * 3 + 6 = 12.
bool readScan(const Cursor& c, unsigned length, const TDCTHeader& h, int& scanComponents)
{
    const size_t s = c.pos + 2;
    if (length < 3)
        return false;
    const int ns = c.p[s];
    if (ns < 1 || ns > 4 || length != unsigned(2 * ns + 6))
        return false;
    for (int i = 0; i < ns; ++i) {
        const uint8_t id = c.p[s + 1 + 2 * size_t(i)];
        const uint8_t tables = c.p[s + 2 + 2 * size_t(i)];
        // Scans usually name the components in frame order, so the same position is tried first;
        // the loop finds them in another order.
        bool found = i < h.Components && h.ComponentIds[i] == id;
        for (int k = 0; !found && k < h.Components; ++k)
            found = h.ComponentIds[k] == id;
        if (!found || (tables >> 4) > 3 || (tables & 15) > 3)
            return false;
    }
    scanComponents = ns;
    return true;
}

// The walk proper. soi receives the offset of the first SOI marker (libjpeg
// wants the data to begin there), multiScan whether the image needs a
// frame-sized coefficient buffer.
bool walkMarkers(const QByteArray& data, TDCTHeader& h, size_t& soi, bool& multiScan)
{
    // Clears what an earlier walk left, so flags such as JFIF and Adobe describe this data alone.
    h = TDCTHeader{};
    Cursor c{reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())};
    bool frame = false;
    bool soiSeen = false;
    soi = 0;
    while (true) {
        int code = 0;
        size_t markerStart = 0;
        if (!nextMarker(c, code, markerStart))
            return false;
        unsigned length = 0;
        switch (code) {
        // SOI has no length field, so continue skips the step over a segment at the end of the
        // loop.
        case 0xD8:
            if (!soiSeen) {
                soiSeen = true;
                soi = markerStart;
            }
            continue;
        case 0xC0:
        case 0xC1:
        case 0xC2:
            // The order of these tests matters: readFrame relies on the extent that segment() has
            // checked. A second frame header ends the walk with false.
            if (frame || !segment(c, length, true) || !readFrame(c, length, code == 0xC2, h))
                return false;
            frame = true;
            break;
        case 0xC4:
            if (!segment(c, length, true) || !readHuffmanTables(c, length))
                return false;
            break;
        case 0xDB:
            if (!segment(c, length, true) || !readQuantisationTables(c, length))
                return false;
            break;
        // The restart interval segment is its length and one 16-bit value. Only its shape is
        // checked here; libjpeg reads the value itself.
        case 0xDD:
            if (!segment(c, length, true) || length != 4)
                return false;
            break;
        case 0xE0:
            if (!segment(c, length, false))
                return false;
            // A length of 7 leaves five payload bytes, so the four letters can match at offset 0
            // or 1. A shorter or cut-off segment is no failure and leaves JFIF false.
            if (length >= 7 && c.has(length)) {
                const char* payload = reinterpret_cast<const char*>(c.p + c.pos + 2);
                if (std::search(payload, payload + 5, "JFIF", "JFIF" + 4) != payload + 5)
                    h.JFIF = true;
            }
            break;
        case 0xEE:
            if (!segment(c, length, false))
                return false;
            // Only an Adobe segment speaks of colours; any other APP14 is an
            // application segment like the rest.
            if (length >= 14 && c.has(length)) {
                // A length of 14 means twelve payload bytes, the last of which, at index 11, is
                // the transform byte.
                const char* payload = reinterpret_cast<const char*>(c.p + c.pos + 2);
                if (std::search(payload, payload + 12, "Adobe", "Adobe" + 5) != payload + 12) {
                    h.Adobe = true;
                    h.AdobeTransform = uint8_t(payload[11]);
                }
            }
            break;
        case 0xDA: {
            int scanComponents = 0;
            if (!frame || !soiSeen || !segment(c, length, true) || !readScan(c, length, h, scanComponents))
                return false;
            // Coefficients must be kept for the whole frame if the scans refine each other or the
            // first one lacks components, for example one component out of three.
            multiScan = h.Progressive || scanComponents < h.Components;
            return true;
        }
        default:
            if (code < 0xE0) // EOI, other frame kinds, arithmetic tables, DNL, RSTn
                return false;
            if (!segment(c, length, false))
                return false;
            break;
        }
        // Past the segment; a length below 2 passes over the length bytes only.
        c.pos += std::max<size_t>(length, 2);
    }
}

// ---------------------------------------------------------------------------
// libjpeg run. Everything between setjmp and a longjmp out of libjpeg is
// plain data, so no destructor is skipped.

using RowSink = void (*)(void* context, int y, const uint8_t* samples);

// pub has to stay the first member: libjpeg passes its address around as cinfo->err, and the hooks
// cast that back to ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool damaged;
    bool truncated;
    long damageIMCURow;
};

// State of one libjpeg run. The caller fills in the input, scratch and sink fields; runJpeg sets
// the results and destroys cinfo on each way out.
struct JpegRun {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    const unsigned char* data;
    unsigned long size;
    J_COLOR_SPACE colorSpace;
    int width, height, components;
    long memoryBudget;
    uint8_t* scratch; // one row of samples
    RowSink sink;
    void* sinkContext;
    // Results
    bool multiScan;
    int whiteFrom; // first row to paint white, or -1
};

// libjpeg does not expect error_exit to return. The jump lands in runJpeg, which destroys the
// decompressor and answers false.
void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Negative levels are warnings, after which libjpeg carries on with made-up data; this hook
// records which of them mean lost picture content.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    switch (err->pub.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        // The first damage decides where the white area starts, so later warnings must not move
        // the row.
        if (!err->damaged) {
            err->damaged = true;
            err->damageIMCURow = long(d->input_iMCU_row);
        }
        break;
    // Kept apart from damage because run() counts it for multi-scan images only: a single-scan
    // picture whose rows are complete but whose end marker is missing still counts as whole.
    case JWRN_JPEG_EOF:
        err->truncated = true;
        break;
    default: // extraneous bytes before a marker and the like are no damage
        break;
    }
}

void silent(j_common_ptr) {}

// libjpeg calls this while it works through the scans. Going past MaxScans takes the same path as
// a fatal error, so the decode answers false.
void onProgress(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > MaxScans) {
        cinfo->err->msg_code = JERR_NOTIMPL;
        cinfo->err->error_exit(cinfo);
    }
}

bool runJpeg(JpegRun* r)
{
    // The hooks are installed before any other libjpeg call, because the standard error_exit ends
    // the process.
    r->cinfo.err = jpeg_std_error(&r->err.pub);
    r->err.pub.error_exit = onError;
    r->err.pub.emit_message = onMessage;
    r->err.pub.output_message = silent;
    r->err.damaged = false;
    r->err.truncated = false;
    r->err.damageIMCURow = -1;
    r->multiScan = false;
    r->whiteFrom = -1;
    // Set before the decompressor is created, so that an error during creation has somewhere to
    // land. The pointer r does not change afterwards and the results live in *r, so both are still
    // valid after a jump.
    if (setjmp(r->err.jump)) {
        jpeg_destroy_decompress(&r->cinfo);
        return false;
    }
    jpeg_create_decompress(&r->cinfo);
    // Creation clears the struct apart from err, so the memory limit and the progress hook can be
    // set only now.
    r->cinfo.mem->max_memory_to_use = r->memoryBudget;
    r->progress.progress_monitor = onProgress;
    r->cinfo.progress = &r->progress;
    jpeg_mem_src(&r->cinfo, r->data, r->size);
    // The row buffer and the output were sized from the marker walk; if libjpeg read other
    // dimensions, its rows could overrun them.
    if (jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK || int(r->cinfo.image_width) != r->width ||
        int(r->cinfo.image_height) != r->height || r->cinfo.num_components != r->components) {
        jpeg_destroy_decompress(&r->cinfo);
        return false;
    }
    // The same space on both sides makes libjpeg pass the components through unconverted. This
    // must follow the header read, which fills in libjpeg's own choice, and precede the start.
    r->cinfo.jpeg_color_space = r->colorSpace;
    r->cinfo.out_color_space = r->colorSpace;
    r->cinfo.dct_method = JDCT_ISLOW;
    r->cinfo.do_fancy_upsampling = FALSE;
    r->cinfo.do_block_smoothing = FALSE;
    r->multiScan = jpeg_has_multiple_scans(&r->cinfo);
    // For a multi-scan image this call reads in the scans, so it is where the scan limit takes
    // effect.
    if (!jpeg_start_decompress(&r->cinfo) || r->cinfo.output_components != r->components) {
        jpeg_destroy_decompress(&r->cinfo);
        return false;
    }
    // With a vertical factor of 2 and 8-line blocks this is 16, so damage noted in iMCU row 3
    // makes the picture white from row 48.
    const int rowsPerIMCU = r->cinfo.max_v_samp_factor * r->cinfo.min_DCT_scaled_size;
    while (int(r->cinfo.output_scanline) < r->height) {
        const int y = int(r->cinfo.output_scanline);
        JSAMPROW row = r->scratch;
        if (jpeg_read_scanlines(&r->cinfo, &row, 1) != 1)
            break;
        // Tested before the sink, as the row just read may already come from damaged data. In
        // multi-scan images the warning arose while reading in scans and says nothing about this
        // row, so the rows are kept.
        if (r->err.damaged && !r->multiScan) {
            r->whiteFrom = std::min<int>(y, int(r->err.damageIMCURow * rowsPerIMCU));
            break;
        }
        r->sink(r->sinkContext, y, r->scratch);
    }
    if (int(r->cinfo.output_scanline) < r->height && r->whiteFrom < 0)
        r->whiteFrom = int(r->cinfo.output_scanline);
    // What follows the last row is not needed: a damaged tail must not turn
    // a complete picture into a failure.
    jpeg_abort_decompress(&r->cinfo);
    jpeg_destroy_decompress(&r->cinfo);
    return true;
}

// ---------------------------------------------------------------------------
// Colour conversion

struct YCbCrTables {
    // Contributions of the chroma samples in 16.16 fixed point: 91881 is 1.402 * 65536. A sample
    // of 128 is neutral and contributes 0.
    int32_t crR[256], cbB[256], cbG[256], crG[256];
    YCbCrTables()
    {
        for (int i = 0; i < 256; ++i) {
            const int32_t d = i - 128;
            crR[i] = 91881 * d;
            cbB[i] = 116130 * d;
            cbG[i] = -22553 * d;
            crG[i] = -46802 * d;
        }
    }
};

const YCbCrTables& tables()
{
    static const YCbCrTables t;
    return t;
}

inline uint8_t clip16(int32_t v)
{
    // Adding half a unit before the shift rounds to nearest. For Y 50 and Cr 255 red is (3276800 +
    // 11668887 + 32768) >> 16 = 228; sums outside 0 to 255 are clamped.
    v = (v + 32768) >> 16;
    return uint8_t(std::clamp(v, 0, 255));
}

inline void yccToRgb(const YCbCrTables& t, uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb)
{
    const int32_t ys = int32_t(y) << 16;
    rgb[0] = clip16(ys + t.crR[cr]);
    rgb[1] = clip16(ys + t.cbG[cb] + t.crG[cr]);
    rgb[2] = clip16(ys + t.cbB[cb]);
}

// Turns one row of decoded samples into grey, RGB or CMYK samples.
void transformRow(const uint8_t* in, uint8_t* out, int width, int components, int transform)
{
    const YCbCrTables& t = tables();
    // Grey has no chroma, and transform 0 means the samples already are in their final space, so
    // the row is copied.
    if (components == 1 || transform == 0) {
        std::memcpy(out, in, size_t(width) * size_t(components));
        return;
    }
    if (components == 3) {
        for (int x = 0; x < width; ++x, in += 3, out += 3)
            yccToRgb(t, in[0], in[1], in[2], out);
        return;
    }
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        uint8_t rgb[3];
        yccToRgb(t, in[0], in[1], in[2], rgb);
        // The first three YCCK samples give RGB, whose complement is CMY, while K passes through.
        // Y 255 with neutral chroma and K 0 becomes 0, 0, 0, 0, which is no ink.
        out[0] = uint8_t(255 - rgb[0]);
        out[1] = uint8_t(255 - rgb[1]);
        out[2] = uint8_t(255 - rgb[2]);
        out[3] = in[3];
    }
}

struct RgbSink {
    QImage* image;
    int width, components, transform;
    uint8_t* cmyk; // one row, for four components
};

void rgbRow(void* context, int y, const uint8_t* samples)
{
    auto* s = static_cast<RgbSink*>(context);
    // The address is asked for row by row because QImage pads its lines to four bytes: a 101-pixel
    // RGB row has 303 bytes but occupies 304.
    uint8_t* out = s->image->scanLine(y);
    const YCbCrTables& t = tables();
    switch (s->components) {
    case 1:
        for (int x = 0; x < s->width; ++x, out += 3)
            out[0] = out[1] = out[2] = samples[x];
        break;
    case 3:
        if (s->transform == 0) {
            std::memcpy(out, samples, size_t(s->width) * 3);
        } else {
            for (int x = 0; x < s->width; ++x, samples += 3, out += 3)
                yccToRgb(t, samples[0], samples[1], samples[2], out);
        }
        break;
    default:
        // Four components go through the CMYK row buffer, which undoes YCCK first, and then
        // through the same RGB formula that callers of DecodeSamples can use.
        transformRow(samples, s->cmyk, s->width, 4, s->transform);
        DCTCMYKToRGB(s->cmyk, out, s->width);
        break;
    }
}

struct SampleSink {
    TDCTSamples* samples;
    int transform;
};

void sampleRow(void* context, int y, const uint8_t* in)
{
    auto* s = static_cast<SampleSink*>(context);
    TDCTSamples& d = *s->samples;
    // Unlike QImage lines, these rows follow each other without padding, so the offset is a plain
    // product.
    const size_t rowBytes = size_t(d.Width) * size_t(d.Components);
    transformRow(in, d.Data.data() + size_t(y) * rowBytes, d.Width, d.Components, s->transform);
}

} // namespace

void DCTCMYKToRGB(const uint8_t* cmyk, uint8_t* rgb, int64_t pixels)
{
    for (int64_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
        const int k = cmyk[3];
        // Heavy ink sums would go negative: C 100 and K 200 give 255 - 300 = -45, which becomes 0
        // instead of wrapping to a bright value.
        rgb[0] = uint8_t(std::max(0, 255 - cmyk[0] - k));
        rgb[1] = uint8_t(std::max(0, 255 - cmyk[1] - k));
        rgb[2] = uint8_t(std::max(0, 255 - cmyk[2] - k));
    }
}

// Builds the shared conversion tables here, ahead of the first row.
TDCTDecode::TDCTDecode() { tables(); }

bool TDCTDecode::ReadHeader(const TBigByteArray& data, TDCTHeader& header)
{
    size_t soi = 0;
    bool multiScan = false;
    return walkMarkers(data, header, soi, multiScan);
}

bool TDCTDecode::Decode(const TBigByteArray& data, QImage& bitmap, int colorTransform)
{
    return run(data, colorTransform, Output::RGB, &bitmap, nullptr);
}

bool TDCTDecode::DecodeSamples(const TBigByteArray& data, TDCTSamples& samples, int colorTransform)
{
    samples = TDCTSamples{};
    return run(data, colorTransform, Output::Samples, nullptr, &samples);
}

bool TDCTDecode::run(const TBigByteArray& data, int colorTransform, Output output, QImage* bitmap,
                     TDCTSamples* samples)
{
    m_partial = false;
    m_transform = 0;
    size_t soi = 0;
    bool multiScan = false;
    // The caller's bitmap of the right size is written over in place (its
    // memory is already the process's); any other is replaced.
    QImage reuse;
    if (bitmap) {
        // Moved, not copied, so that the reference count stays at one and the isDetached test
        // below can succeed. The caller's bitmap is null from here on, which is what an early
        // false leaves behind.
        reuse = std::move(*bitmap);
        *bitmap = QImage();
    }
    if (!walkMarkers(data, m_header, soi, multiScan))
        return false;
    const TDCTHeader& h = m_header;

    // The caller's value, replaced by the Adobe segment's, else decided.
    int transform = colorTransform < 0 ? -1 : (colorTransform ? 1 : 0);
    // The Adobe segment outranks the caller: /ColorTransform 0 with an Adobe byte of 1 gives
    // transform 1.
    if (h.Adobe)
        transform = h.AdobeTransform == 0 ? 0 : 1; // 2 (YCCK) transforms like 1
    if (transform < 0) {
        if (h.Components == 3) {
            const bool rgbIds = h.ComponentIds[0] == 'R' && h.ComponentIds[1] == 'G' && h.ComponentIds[2] == 'B';
            // A JFIF segment decides for YCbCr even if the component ids spell RGB; without it,
            // those ids mean no transform. Four components default to none.
            transform = h.JFIF ? 1 : (rgbIds ? 0 : 1);
        } else {
            transform = 0;
        }
    }
    if (h.Components == 1)
        transform = 0;
    m_transform = transform;

    // Every size is checked before anything is allocated.
    const int64_t w = h.Width, hgt = h.Height;
    if (w * hgt > m_pixelBudget || !BitmapSizeAllowed(w, hgt, output == Output::RGB ? 3 : h.Components))
        return false;
    int maxH = 1, maxV = 1;
    for (int i = 0; i < h.Components; ++i) {
        maxH = std::max<int>(maxH, h.HSampling[i]);
        maxV = std::max<int>(maxV, h.VSampling[i]);
    }
    if (h.Components == 1)
        maxH = maxV = 1;
    // Rounds up to whole MCUs: width 100 with a horizontal factor of 2 gives (100 + 15) / 16 * 16
    // = 112.
    const int64_t paddedW = (w + 8 * maxH - 1) / (8 * maxH) * (8 * maxH);
    const int64_t paddedH = (hgt + 8 * maxV - 1) / (8 * maxV) * (8 * maxV);
    // Multi-scan coefficients are stored for the padded frame, so that size has to meet the budget
    // as well; single scans need just a few rows.
    if (multiScan && (paddedW * paddedH > m_pixelBudget || paddedW * paddedH * 4 > INT32_MAX))
        return false;

    // What libjpeg may take: its coefficient buffer (two bytes per sample of
    // every component) for multi-scan images, row buffers otherwise.
    const int64_t memory = (multiScan ? paddedW * paddedH * h.Components * 2 : paddedW * 8 * maxV * 4 * 4)
                           + (int64_t(16) << 20);

    // The vectors live here, outside the setjmp region of runJpeg, so a jump skips none of their
    // destructors.
    std::vector<uint8_t> scratch(size_t(w) * size_t(h.Components));
    std::vector<uint8_t> cmykRow;
    RgbSink rgbSink{};
    SampleSink sampleSink{};
    JpegRun r{};
    if (output == Output::RGB) {
        // Reuse requires a sole owner; writing into shared pixels would make QImage copy them
        // first.
        if (reuse.size() == QSize(int(w), int(hgt)) && reuse.format() == QImage::Format_RGB888 && reuse.isDetached())
            *bitmap = std::move(reuse);
        else
            *bitmap = AllocateDecodedImage(int(w), int(hgt), QImage::Format_RGB888);
        reuse = QImage();
        if (bitmap->isNull())
            return false;
        // Must be resized before rgbSink takes its address below.
        if (h.Components == 4)
            cmykRow.resize(size_t(w) * 4);
        rgbSink = RgbSink{bitmap, int(w), h.Components, transform, cmykRow.data()};
        r.sink = rgbRow;
        r.sinkContext = &rgbSink;
    } else {
        samples->Width = int(w);
        samples->Height = int(hgt);
        samples->Components = h.Components;
        samples->Data.assign(size_t(w) * size_t(hgt) * size_t(h.Components), 0);
        sampleSink = SampleSink{samples, transform};
        r.sink = sampleRow;
        r.sinkContext = &sampleSink;
    }
    // Bytes in front of the first SOI are cut off, and the size shrinks by the same amount.
    r.data = reinterpret_cast<const unsigned char*>(data.constData()) + soi;
    r.size = static_cast<unsigned long>(size_t(data.size()) - soi);
    r.colorSpace = h.Components == 1 ? JCS_GRAYSCALE
                   : h.Components == 3 ? (transform ? JCS_YCbCr : JCS_RGB)
                                       : JCS_CMYK;
    r.width = int(w);
    r.height = int(hgt);
    r.components = h.Components;
    r.memoryBudget = long(memory);
    r.scratch = scratch.data();

    const bool ok = runJpeg(&r);
    if (!ok) {
        if (bitmap)
            *bitmap = QImage();
        if (samples)
            *samples = TDCTSamples{};
        return false;
    }
    // Damage counts in either kind of image, a premature end only for multi-scan ones, and
    // unfinished rows always.
    m_partial = r.err.damaged || (r.multiScan && r.err.truncated) || r.whiteFrom >= 0;
    if (r.whiteFrom >= 0) {
        // Rows from the damage down are white, not whatever libjpeg made of
        // the damaged data.
        for (int y = r.whiteFrom; y < int(hgt); ++y) {
            if (bitmap) {
                std::memset(bitmap->scanLine(y), 0xFF, size_t(w) * 3);
            } else {
                const size_t rowBytes = size_t(w) * size_t(h.Components);
                uint8_t* row = samples->Data.data() + size_t(y) * rowBytes;
                // White is no ink in CMYK.
                std::memset(row, h.Components == 4 ? 0x00 : 0xFF, rowBytes);
            }
        }
    }
    return true;
}

} // namespace tessivo::imaging
