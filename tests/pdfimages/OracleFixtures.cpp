/*
 * Builds the image table that the tests draw on, and wraps its rows in PDF files. Each row couples
 * the entries of an image dictionary with stream data coded here, by libtiff, by libjpeg, by the
 * opj_compress program or by the JBIG2 fixtures, and says how the result is to be judged. The
 * table is made once, at the first call of imageRows, and then shared; rowPdf and combinedPdf only
 * read it. Row text names common objects by markers in braces, which become object numbers only
 * when a file is written, because the two kinds of file number their objects differently.
 */
#include "OracleFixtures.h"

#include "PdfFixtures.h"
#include "jbig2/JBIG2Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <map>
#include <tiffio.h>

namespace tessivo::test::pdfimages {

namespace {

QByteArray num(qint64 v) { return QByteArray::number(v); }

// Rows of samples, each row starting on a byte.
QByteArray randomSamples(int width, int height, int comps, int bits, uint32_t seed, int below = 0)
{
    // Each row is packed on its own, which starts it on a byte boundary. The seed of a row is seed
    // * 1000 + y, so row 7 of seed 3 uses 3007; images of up to 1000 rows with different seeds
    // share no row seed.
    QByteArray data;
    for (int y = 0; y < height; ++y)
        data += PackedSamples(width * comps, bits, seed * 1000 + uint32_t(y), below);
    return data;
}

// Smooth gradients with a little noise, as a photograph: 8 bits a sample.
QByteArray photoSamples(int width, int height, int comps, uint32_t seed)
{
    // The same seed gives the same picture on each run. The generator relies on unsigned
    // wraparound at 32 bits.
    QByteArray data(qsizetype(width) * height * comps, '\0');
    uint32_t s = seed;
    char* p = data.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < comps; ++c) {
                // The top byte of the state, modulo 5 and less 2, is the noise: -2 to 2. The wave
                // below stays between 0.05 and 0.95, and its frequency and phase depend on c, so
                // that the channels differ from each other and a swap of them shows.
                s = s * 1664525u + 1013904223u;
                const double fx = double(x) / width, fy = double(y) / height;
                const double v = 0.5 + 0.45 * std::sin(3.0 * fx * (c + 1) + 2.0 * fy + c);
                *p++ = char(std::clamp(int(v * 255) + int((s >> 24) % 5) - 2, 0, 255));
            }
    return data;
}

// A bilevel drawing of bars, rings and a checkerboard: one byte a pixel,
// 1 black.
std::vector<uint8_t> drawing(int width, int height)
{
    // Rings fill the left part, a checkerboard the part right of 60% of the width, and the last
    // step inverts some pixels of both. The mix gives a fax coder long runs, short runs and rows
    // that change from one to the next.
    std::vector<uint8_t> px(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.3, dy = y - height * 0.5;
            // Dividing the radius by 4 makes rings four pixels thick that alternate black and
            // white: radius 9 gives 2, which is even and black, radius 13 gives 3 and white. Rings
            // end at half the height.
            const int r = int(std::sqrt(dx * dx + dy * dy));
            bool black = (r / 4) % 2 == 0 && r < height / 2;
            if (x > width * 0.6)
                black = ((x / 3) + (y / 5)) % 2 == 0;
            // Turns over the top three rows, and each 17th column in the lower half.
            if (y < 3 || (x % 17 == 0 && y > height / 2))
                black = !black;
            px[size_t(y) * size_t(width) + size_t(x)] = black;
        }
    return px;
}

// Packs one byte a pixel into one bit a pixel, highest bit first. Pixel 10 of a row goes to byte 1
// as 0x80 >> 2 = 0x20. Bits past the width stay 0: 123 pixels take 16 bytes, the last five bits
// unused.
QByteArray packBits(const std::vector<uint8_t>& px, int width, int height)
{
    const int rb = (width + 7) / 8;
    QByteArray out(qsizetype(rb) * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (px[size_t(y) * size_t(width) + size_t(x)])
                out[qsizetype(y) * rb + x / 8] = char(uint8_t(out[qsizetype(y) * rb + x / 8]) | (0x80 >> (x % 8)));
    return out;
}

// qCompress puts the length of the data in four bytes before the zlib stream. A PDF reader expects
// the zlib stream alone, so those four bytes are cut off.
QByteArray flate(const QByteArray& data) { return qCompress(data, 9).mid(4); }

// Writes 32 bytes, or 64 digits, a line. A reader skips the line breaks and stops at the closing
// '>'.
QByteArray asciiHex(const QByteArray& data)
{
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); i += 32)
        out += data.mid(i, 32).toHex().toUpper() + '\n';
    return out + '>';
}

// Turns each four bytes into five base-85 digits from '!' on. A last group of n bytes is filled up
// with zeros and written as its first n + 1 characters: the single byte 0x41 becomes 0x41000000,
// whose first digits are 20 and 75, written "5l".
QByteArray ascii85(const QByteArray& data)
{
    QByteArray out;
    int column = 0;
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const int n = int(std::min<qsizetype>(4, data.size() - i));
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | (k < n ? uint8_t(data[i + k]) : 0);
        // The short form 'z' stands for four zero bytes, so a shorter last group of zeros must be
        // written out in digits, or it would decode to too many bytes.
        if (n == 4 && v == 0) {
            out += 'z';
        } else {
            char group[5];
            // The digits come out lowest first, so the group is filled from its end.
            for (int k = 4; k >= 0; --k) {
                group[k] = char('!' + v % 85);
                v /= 85;
            }
            out += QByteArray(group, n + 1);
        }
        // Counts groups, not characters: a line holds 15 groups, at most 75 characters.
        if (++column % 15 == 0)
            out += '\n';
    }
    return out + "~>";
}

// A length byte below 128 is followed by that many bytes plus one to copy; one above 128 repeats
// the next byte 257 - length times; 128 ends the data. "AAAB" becomes 254 'A' 0 'B' 128. Empty
// input gives the end byte alone.
QByteArray runLength(const QByteArray& data)
{
    QByteArray out;
    qsizetype i = 0;
    while (i < data.size()) {
        // Capped at 128, since 257 - 128 = 129 is the lowest length byte that means a repeat; one
        // more would give the end mark.
        qsizetype run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i])
            ++run;
        if (run >= 2) {
            out += char(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        // A literal stretch stops at 128 bytes, or just before two equal bytes, which the next
        // turn of the outer loop codes as a run. It has at least one byte, so the loop moves on
        // each time.
        qsizetype lit = 1;
        while (i + lit < data.size() && lit < 128 && !(i + lit + 1 < data.size() && data[i + lit] == data[i + lit + 1]))
            ++lit;
        out += char(lit - 1);
        out += data.mid(i, lit);
        i += lit;
    }
    return out + char(128);
}

// PNG prediction: each row tagged with its type (for 15, the type changes
// from row to row, as an encoder that picks the best would).
QByteArray pngPredict(const QByteArray& data, int rowBytes, int bpp, int predictor)
{
    // Predicts from the raw bytes, not from the coded ones, because a decoder has the restored
    // bytes at hand. The data should be whole rows: the division leaves out a partial row at the
    // end.
    QByteArray out;
    const int rows = int(data.size() / rowBytes);
    // The row above the first one counts as zeros.
    QByteArray prior(rowBytes, '\0');
    for (int y = 0; y < rows; ++y) {
        const QByteArray row = data.mid(qsizetype(y) * rowBytes, rowBytes);
        // Predictors 10 to 14 map to row types 0 to 4, so 12 tags each row with 2 (Up). For 15 the
        // types go round, and five rows cover them all.
        const int type = predictor == 15 ? y % 5 : predictor - 10;
        out += char(type);
        for (int i = 0; i < rowBytes; ++i) {
            // a is the byte to the left, b the one above, c the one above and to the left. Left
            // means bpp bytes back, the same byte of the pixel before; for pixels smaller than a
            // byte the caller passes 1.
            const int a = i >= bpp ? uint8_t(row[i - bpp]) : 0, b = uint8_t(prior[i]),
                      c = i >= bpp ? uint8_t(prior[i - bpp]) : 0;
            int pred = 0;
            switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: {
                // The Paeth choice: the neighbour nearest to a + b - c, where ties go to a, then
                // b. With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0,
                // and c is taken. A decoder breaks ties the same way, so the order of the tests
                // matters.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
            }
            // The difference is kept modulo 256: 5 less a prediction of 10 is stored as 251, and
            // the decoder's addition wraps back to 5.
            out += char(uint8_t(row[i]) - pred);
        }
        prior = row;
    }
    return out;
}

// TIFF predictor 2 for 8 and 16 bits a sample: each sample less the one of
// its component before it in the row.
QByteArray tiffPredict(const QByteArray& data, int width, int comps, int bits)
{
    // Differences are read from data and written to the copy, so no sample is predicted from one
    // already changed.
    QByteArray out = data;
    const int bytes = bits / 8, rowBytes = width * comps * bytes;
    // The inner loop ends at comps, so the first pixel of each row keeps its values and gives the
    // decoder its start.
    for (qsizetype r = 0; r + rowBytes <= data.size(); r += rowBytes)
        for (int i = width * comps - 1; i >= comps; --i) {
            // Samples of 16 bits are read and written high byte first, the order PDF image data
            // uses, whatever the machine's own order.
            const auto at = [&](const QByteArray& d, int k) {
                return bytes == 1 ? uint8_t(d[r + k]) : (uint8_t(d[r + 2 * k]) << 8 | uint8_t(d[r + 2 * k + 1]));
            };
            // The mask wraps negative differences to the sample's size: 3 - 10 is stored as 0xF9
            // at 8 bits and 0xFFF9 at 16, so a borrow passes between the two bytes of a 16-bit
            // sample.
            const int v = (at(data, i) - at(data, i - comps)) & (bytes == 1 ? 0xFF : 0xFFFF);
            if (bytes == 1) {
                out[r + i] = char(v);
            } else {
                out[r + 2 * i] = char(v >> 8);
                out[r + 2 * i + 1] = char(v & 0xFF);
            }
        }
    return out;
}

// The drawing coded by libtiff: compression with its Group 3 options, one
// strip, min-is-white (1 black); the strip's bytes.
QByteArray faxCoded(const std::vector<uint8_t>& px, int width, int height, uint16_t compression, uint32_t g3Options,
                    const QString& dir)
{
    // libtiff writes to a file in dir, from which the coded strip is read back. The name carries
    // compression and options; rows that share both write the same file again, which does no harm
    // as each strip is read before the next call.
    const QString path = dir + QStringLiteral("/fax-%1-%2.tif").arg(compression).arg(g3Options);
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The options tag belongs to Group 3 only, so g3Options has no effect on Group 4.
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3Options);
    // All rows must land in one strip: tiffStrip returns nothing for a file with more.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    const QByteArray bits = packBits(px, width, height);
    const int rb = (width + 7) / 8;
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        QByteArray row = bits.mid(qsizetype(y) * rb, rb);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    // Closing writes out the strip and the directory, so it has to come before the file is read
    // back, and it is done after a failed row too.
    TIFFClose(t);
    if (!ok)
        return {};
    uint16_t coded = 0;
    return tiffStrip(path, coded);
}

// libjpeg's coding of 8-bit samples (1, 3 or 4 components; RGB as YCbCr,
// CMYK with the Adobe segment libjpeg writes, samples as given), every
// component at full resolution.
QByteArray jpegCoded(const QByteArray& samples, int width, int height, int comps)
{
    // An error inside libjpeg does not come back as an empty result: the standard error manager
    // set here prints a message and exits the process.
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = comps;
    // Set before jpeg_set_defaults, which picks the colour space of the file from it.
    c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // The defaults halve the chroma of YCbCr in both directions. This comes after
    // jpeg_set_defaults, which would set the factors back, and before jpeg_start_compress, which
    // uses them.
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<JSAMPLE*>(const_cast<char*>(samples.constData()) + qsizetype(y) * width * comps);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // buffer and size hold their final values only after jpeg_finish_compress. The bytes are
    // copied, because the buffer comes from malloc inside libjpeg and is freed here by the caller.
    const QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&c);
    free(buffer);
    return out;
}

// opj_compress's lossless JPEG 2000 file (JP2) of 8-bit grey or RGB samples.
QByteArray jp2Coded(const QByteArray& samples, int width, int height, int comps, const QString& dir)
{
    // The input is a raw PGM for one component and a PPM for three; other counts have no form
    // here.
    const QString in = dir + (comps == 1 ? QStringLiteral("/jpx.pgm") : QStringLiteral("/jpx.ppm"));
    const QString out = dir + QStringLiteral("/jpx-%1.jp2").arg(comps);
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write((comps == 1 ? "P5\n" : "P6\n") + num(width) + ' ' + num(height) + "\n255\n" + samples);
    // Closed before the program starts, so that it finds the whole file on disk.
    f.close();
    QProcess p;
    p.start(QStringLiteral("opj_compress"), {QStringLiteral("-i"), in, QStringLiteral("-o"), out});
    // A program that is not installed, crashes, returns an error or takes over a minute gives an
    // empty result, which makeRows turns into its reason for failing.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QFile r(out);
    return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
}

QByteArray sampledFunction(const QByteArray& table, const QByteArray& domainRangeSize)
{
    return StreamObject(table, "/FunctionType 0" + domainRangeSize + "/BitsPerSample 8");
}

// Objects every file carries after its rows, by the marker that names them
// in a row's text.
struct Shared {
    QByteArray Marker;
    QByteArray Object;
};

// The order of this list is part of the file format: resolveMarkers numbers an object by its place
// here, and rowPdf and combinedPdf append the objects in the same order. New entries may go
// anywhere, as long as all three keep using this one list.
const std::vector<Shared>& sharedObjects()
{
    static const std::vector<Shared> shared = [] {
        std::vector<Shared> s;
        // The three ICC streams do not hold a profile, so a reader has only /N, or /Alternate
        // where given, to choose the colours by.
        s.push_back({"{icc1}", StreamObject("not a profile", "/N 1")});
        s.push_back({"{icc3}", StreamObject("not a profile", "/N 3/Alternate/DeviceRGB")});
        s.push_back({"{icc4}", StreamObject("not a profile", "/N 4")});
        // Three samples of four outputs, so a tint of 0.5 falls on the middle sample and one of
        // 0.25 halfway between the first two.
        s.push_back({"{tint}", sampledFunction(QByteArray::fromHex("00000000" "FF8000C0" "40FF2000"),
                                               "/Domain[0 1]/Range[0 1 0 1 0 1 0 1]/Size[3]")});
        // A two by two grid of RGB outputs, in which the first input varies fastest.
        s.push_back({"{tint2}", sampledFunction(QByteArray::fromHex("000000" "FF0000" "00FF00" "0000FF"),
                                                "/Domain[0 1 0 1]/Range[0 1 0 1 0 1]/Size[2 2]")});
        s.push_back({"{lookup}", StreamObject(PackedSamples(16 * 3, 8, 77))});
        // These globals belong to the text fixture whose data makeRows stores in the row "JBIG2
        // with globals"; both must come from the same fixture, or the page refers to symbols that
        // are not there.
        const jbig2::Fixture text = jbig2::textArithFixture();
        s.push_back({"{globals}", StreamObject(text.globals)});
        s.push_back({"{parms}", "<</Predictor 12/Colors 1/BitsPerComponent 8/Columns 40>>"});
        return s;
    }();
    return shared;
}

// Puts a reference in place of each marker. With firstShared 7, "{tint}", at place 3 of the list,
// becomes "10 0 R". The closing brace keeps "{tint}" from matching inside "{tint2}".
QByteArray resolveMarkers(QByteArray text, int firstShared)
{
    const auto& shared = sharedObjects();
    for (size_t i = 0; i < shared.size(); ++i)
        text.replace(shared[i].Marker, num(firstShared + int(i)) + " 0 R");
    return text;
}

// An entry whose field is empty or 0 is left out altogether, which is how rows test a missing
// /ColorSpace or /BitsPerComponent. The colour space is a parameter of its own because combinedPdf
// passes a reference instead of the row's text. Markers are still unresolved in the result.
QByteArray imageDictionary(const ImageRow& row, const QByteArray& space, int smask)
{
    QByteArray d = "/Type/XObject/Subtype/Image/Width " + num(row.Width) + "/Height " + num(row.Height);
    if (row.Mask)
        d += "/ImageMask true";
    if (row.Bits > 0)
        d += "/BitsPerComponent " + num(row.Bits);
    if (!space.isEmpty())
        d += "/ColorSpace " + space;
    if (!row.Filter.isEmpty())
        d += "/Filter " + row.Filter;
    if (!row.Parms.isEmpty())
        d += "/DecodeParms " + row.Parms;
    if (!row.Decode.isEmpty())
        d += "/Decode " + row.Decode;
    if (smask > 0)
        d += "/SMask " + num(smask) + " 0 R";
    return d;
}

QByteArray softMaskObject(const ImageRow& row)
{
    return StreamObject(flate(softMaskSamples(row.Width, row.Height)),
                        "/Type/XObject/Subtype/Image/Width " + num(row.Width) + "/Height " + num(row.Height) +
                            "/BitsPerComponent 8/ColorSpace/DeviceGray/Filter/FlateDecode");
}

// The page measures one point a sample, so a rendering at 360 dpi gives each sample a square of
// five pixels, as centreInks expects. The parent is fixed at object 2, where both kinds of file
// put their page tree.
QByteArray pageObject(const ImageRow& row, int contents, int image)
{
    return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + num(row.Width) + ' ' + num(row.Height) + "]/Contents " +
           num(contents) + " 0 R/Resources<</XObject<</Im0 " + num(image) + " 0 R>>>>>>";
}

// The matrix stretches the unit square of the image over the whole page.
QByteArray contentsObject(const ImageRow& row)
{
    return StreamObject("q " + num(row.Width) + " 0 0 " + num(row.Height) + " 0 0 cm /Im0 Do Q");
}

// Gives the whole table, or an empty one with the reason in why when an outside coder fails. The
// seed goes up with each row of samples, JPEG and JPEG 2000, so a row put in the middle changes
// the pixels of those after it; adding at the end leaves them alone.
std::vector<ImageRow> makeRows(QString& why)
{
    // The coders' files live here and go when the function returns; by then the rows hold the
    // coded bytes themselves.
    QTemporaryDir work;
    std::vector<ImageRow> rows;
    uint32_t seed = 1;
    const auto add = [&](ImageRow r) { rows.push_back(std::move(r)); };
    // A row of samples, its stored data made by code from the raw samples.
    const auto samplesRow = [&](const char* name, const QByteArray& space, int comps, int bits, int width,
                                int height, const char* color, Judge how, int tolerance,
                                const std::function<void(ImageRow&, const QByteArray&)>& code,
                                QByteArray decode = {}, bool smask = false, int below = 0) {
        ImageRow r;
        r.Name = name;
        r.Space = space;
        r.Bits = bits;
        r.Width = width;
        r.Height = height;
        r.Decode = decode;
        r.SMask = smask;
        r.How = how;
        r.Tolerance = tolerance;
        r.PopplerColor = color;
        const QByteArray raw = randomSamples(width, height, comps, bits, seed++, below);
        // Called once the fields above are set, since the coders from predicted read Bits and
        // Width from the row. It fills in the data and, where needed, the filter and parameters.
        code(r, raw);
        add(r);
    };
    const auto plain = [](ImageRow&, const QByteArray&) {};
    const auto stored = [](ImageRow& r, const QByteArray& raw) { r.Data = raw; };
    const auto withFilter = [](const QByteArray& filter, QByteArray (*encode)(const QByteArray&)) {
        return [filter, encode](ImageRow& r, const QByteArray& raw) {
            r.Filter = filter;
            r.Data = encode(raw);
        };
    };
    // LZW or Flate with a predictor: its parameters and the coded rows.
    const auto predicted = [](bool lzw, int predictor, int comps, int earlyChange = 1) {
        // Captures by value, because the returned function runs after predicted has returned and
        // its parameters are gone.
        return [=](ImageRow& r, const QByteArray& raw) {
            const int bits = r.Bits;
            QByteArray coded = raw;
            // The PNG step is at least one byte: 16-bit RGB steps by 6, 4-bit grey by 1. A row of
            // 37 samples of 4 bits is 148 bits, rounded up to 19 bytes. Predictor 1 leaves the
            // samples as they are.
            if (predictor == 2)
                coded = tiffPredict(raw, r.Width, comps, bits);
            else if (predictor >= 10)
                coded = pngPredict(raw, (r.Width * comps * bits + 7) / 8, std::max(1, comps * bits / 8), predictor);
            r.Filter = lzw ? "/LZWDecode" : "/FlateDecode";
            r.Data = lzw ? LzwEncode(coded, earlyChange) : flate(coded);
            // Without a predictor and with the default EarlyChange of 1 the row has no parameters
            // at all. EarlyChange 0 goes both to the encoder and into the dictionary, as the two
            // must agree for the codes to be read at the right widths.
            if (predictor > 1 || earlyChange != 1) {
                r.Parms = "<<";
                if (predictor > 1)
                    r.Parms += "/Predictor " + num(predictor) + "/Colors " + num(comps) + "/BitsPerComponent " +
                               num(bits) + "/Columns " + num(r.Width);
                if (earlyChange != 1)
                    r.Parms += "/EarlyChange " + num(earlyChange);
                r.Parms += ">>";
            }
        };
    };
    // Sixteen entries of three bytes, to match the highest index of 15 in the spaces below. Rows
    // with 8-bit indices over these tables therefore pass 16 as below; 4-bit indices cannot go
    // past the end.
    const QByteArray rgbTable = PackedSamples(16 * 3, 8, 5);
    const QByteArray cmykTable = PackedSamples(16 * 4, 8, 6);
    const QByteArray indexedRgb = "[/Indexed/DeviceRGB 15<" + rgbTable.toHex() + ">]";
    const QByteArray indexedCmyk = "[/Indexed/DeviceCMYK 15<" + cmykTable.toHex() + ">]";
    const QByteArray lab = "[/Lab<</WhitePoint[0.9505 1 1.089]/Range[-128 127 -128 127]>>]";
    const QByteArray sepCmyk = "[/Separation/Spot/DeviceCMYK {tint}]";
    // With the default end values 0 and 1 this function squares the tint: the 2-bit sample 1 is a
    // tint of 1/3 and a grey of 1/9, about 28 of 255.
    const QByteArray sepGray = "[/Separation/Spot/DeviceGray<</FunctionType 2/Domain[0 1]/N 2>>]";
    const QByteArray devnRgb = "[/DeviceN[/A/B]/DeviceRGB {tint2}]";
    const QByteArray devnCmyk =
        "[/DeviceN[/Spot]/DeviceCMYK<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[0.7 0.1 0.2 0.1]/N 1>>]";

    using J = Judge;
    // Lossless filters over grey, RGB and Indexed images: the pixels of
    // pdfimages (16 bits compared at 8).
    samplesRow("no filter, Gray 8", "/DeviceGray", 1, 8, 40, 30, "gray", J::Poppler, 0, stored);
    samplesRow("AHx, RGB 8", "/DeviceRGB", 3, 8, 40, 30, "rgb", J::Poppler, 0, withFilter("/AHx", asciiHex));
    samplesRow("A85, Indexed 8, soft mask", indexedRgb, 1, 8, 40, 30, "index", J::Poppler, 0,
               withFilter("/ASCII85Decode", ascii85), {}, true, 16);
    samplesRow("LZW, Gray 4, odd width", "/DeviceGray", 1, 4, 37, 30, "gray", J::Poppler, 0, predicted(true, 1, 1));
    samplesRow("LZW predictor 2, RGB 8", "/DeviceRGB", 3, 8, 40, 30, "rgb", J::Poppler, 0, predicted(true, 2, 3));
    samplesRow("LZW predictor 10, EarlyChange 0, Gray 8", "/DeviceGray", 1, 8, 40, 30, "gray", J::Poppler, 0,
               predicted(true, 10, 1, 0));
    samplesRow("LZW predictor 11, RGB 16", "/DeviceRGB", 3, 16, 40, 30, "rgb", J::MuPdfRgb, 1, predicted(true, 11, 3));
    samplesRow("LZW predictor 12, Indexed 4, odd width", indexedRgb, 1, 4, 37, 30, "index", J::Poppler, 0,
               predicted(true, 12, 1), {}, false, 16);
    samplesRow("LZW predictor 13, Gray 2", "/DeviceGray", 1, 2, 40, 30, "gray", J::Poppler, 0, predicted(true, 13, 1));
    samplesRow("LZW predictor 14, RGB 8, soft mask", "/DeviceRGB", 3, 8, 40, 30, "rgb", J::Poppler, 0,
               predicted(true, 14, 3), {}, true);
    samplesRow("LZW predictor 15, Gray 16", "/DeviceGray", 1, 16, 40, 30, "gray", J::Poppler, 1, predicted(true, 15, 1));
    // The 1700 samples take 212.5 bytes, so each row ends in half a byte of padding.
    samplesRow("Flate, Gray 1, 1700 wide", "/DeviceGray", 1, 1, 1700, 24, "gray", J::Poppler, 0, predicted(false, 1, 1));
    // pdfimages leaves 16-bit samples under the TIFF predictor black, and
    // turns 16-bit samples from about 0xFF80 up to 0: MuPDF judges those.
    samplesRow("Flate predictor 2, Gray 8", "/DeviceGray", 1, 8, 40, 30, "gray", J::Poppler, 0, predicted(false, 2, 1));
    samplesRow("Flate predictor 2, Gray 16", "/DeviceGray", 1, 16, 40, 30, "gray", J::MuPdfRgb, 1,
               predicted(false, 2, 1));
    samplesRow("Flate predictor 10, Indexed 2", "[/Indexed/DeviceRGB 3<FF0000 00FF00 0000FF FFFFFF>]", 1, 2, 40, 30,
               "index", J::Poppler, 0, predicted(false, 10, 1));
    samplesRow("Flate predictor 11, CMYK 8", "/DeviceCMYK", 4, 8, 40, 30, "cmyk", J::Inks, 3, predicted(false, 11, 4));
    samplesRow("Flate predictor 12, Lab 8", lab, 3, 8, 40, 30, "lab", J::Poppler, 10, predicted(false, 12, 3));
    samplesRow("Flate predictor 13, ICCBased N 3", "[/ICCBased {icc3}]", 3, 8, 40, 30, "icc", J::Poppler, 8,
               predicted(false, 13, 3));
    samplesRow("Flate predictor 14, Separation over CMYK", sepCmyk, 1, 8, 40, 30, "sep", J::Inks, 3,
               predicted(false, 14, 1));
    samplesRow("Flate predictor 15, DeviceN of two over RGB", devnRgb, 2, 8, 40, 30, "devn", J::Poppler, 2,
               predicted(false, 15, 2));
    samplesRow("RL, Gray 8, Decode", "/DeviceGray", 1, 8, 40, 30, "gray", J::Poppler, 0, withFilter("/RL", runLength),
               "[1 0]");
    samplesRow("Flate, RGB 2", "/DeviceRGB", 3, 2, 40, 30, "rgb", J::Poppler, 1, predicted(false, 1, 3));
    // pdfimages writes a 1-bit Indexed image black and white, whatever its table.
    samplesRow("Flate, Indexed 1", "[/Indexed/DeviceRGB 1<2040C0F0E010>]", 1, 1, 37, 30, "index", J::MuPdfRgb, 0,
               predicted(false, 1, 1));
    samplesRow("Flate, Gray 4, Decode", "/DeviceGray", 1, 4, 40, 30, "gray", J::Poppler, 0, predicted(false, 1, 1),
               "[1 0]");
    // Turns red and blue over and leaves green, so a decoder that treats the channels alike gets
    // it wrong.
    samplesRow("Flate, RGB 8, Decode", "/DeviceRGB", 3, 8, 40, 30, "rgb", J::Poppler, 0, predicted(false, 1, 3),
               "[1 0 0 1 1 0]");
    samplesRow("Flate, Lab 4", lab, 3, 4, 40, 30, "lab", J::Poppler, 10, predicted(false, 1, 3));
    samplesRow("Flate, Separation over Gray 2", sepGray, 1, 2, 40, 30, "sep", J::Poppler, 2, predicted(false, 1, 1));
    samplesRow("Flate, DeviceN of one over CMYK 4", devnCmyk, 1, 4, 40, 30, "devn", J::Inks, 3,
               predicted(false, 1, 1));
    samplesRow("Flate, ICCBased N 1, 16 bits", "[/ICCBased {icc1}]", 1, 16, 40, 30, "icc", J::Poppler, 8,
               predicted(false, 1, 1));
    samplesRow("Flate, ICCBased N 4", "[/ICCBased {icc4}]", 4, 8, 40, 30, "icc", J::Inks, 3, predicted(false, 1, 4));
    samplesRow("Flate, Indexed over CMYK", indexedCmyk, 1, 8, 40, 30, "index", J::Inks, 3, predicted(false, 1, 1), {},
               false, 16);
    // Turns cyan and black over and leaves magenta and yellow.
    samplesRow("Flate, CMYK 16, Decode", "/DeviceCMYK", 4, 16, 40, 30, "cmyk", J::Inks, 3, predicted(false, 1, 4),
               "[1 0 0 1 0 1 1 0]");
    samplesRow("Flate, Separation over CMYK 4, Decode", sepCmyk, 1, 4, 40, 30, "sep", J::Inks, 3,
               predicted(false, 1, 1), "[1 0]");
    samplesRow("A85 then Flate predictor 12, RGB 8", "/DeviceRGB", 3, 8, 40, 30, "rgb", J::Poppler, 0,
               [&](ImageRow& r, const QByteArray& raw) {
                   // Runs first, as it sets the filter, parameters and data that the next lines
                   // wrap. A reader undoes filters from left to right, so the Flate data is coded
                   // in ASCII85 last, and the null holds the place of the parameters ASCII85 does
                   // not have.
                   predicted(false, 12, 3)(r, raw);
                   r.Filter = "[/A85 /Fl]";
                   r.Parms = "[null " + r.Parms + "]";
                   r.Data = ascii85(r.Data);
               });
    samplesRow("Flate predictor 12, indirect parameters, Gray 8", "/DeviceGray", 1, 8, 40, 30, "gray", J::Poppler, 0,
               [&](ImageRow& r, const QByteArray& raw) {
                   predicted(false, 12, 1)(r, raw);
                   // The shared dictionary behind this marker has fixed values, 8 bits, one colour
                   // and 40 columns, so the size and predictor of this row must stay as they are.
                   r.Parms = "{parms}";
               });
    // Image masks: pdfimages writes their bits as they are.
    samplesRow("RL, image mask, Decode", {}, 1, 1, 37, 30, "-", J::Stencil, 0, withFilter("/RunLengthDecode", runLength),
               "[1 0]");
    samplesRow("Flate, image mask", {}, 1, 1, 37, 30, "-", J::Stencil, 0, predicted(false, 1, 1));
    // Done after coding, because samplesRow needs a bit depth of 1 to pack the samples, while one
    // of the two masks is to have no /BitsPerComponent. The fax rows come later and set their own
    // mask flag.
    for (ImageRow& r : rows)
        if (r.How == J::Stencil) {
            r.Mask = true;
            r.Bits = r.Name.startsWith("RL") ? 1 : 0; // /BitsPerComponent 1 may be given or left out
        }

    // Fax data of a drawing, coded by libtiff.
    {
        const int w = 123, h = 50;
        // One drawing serves all the fax rows. BlackIs1 changes only how decoded bits are read, so
        // the first two rows hold the same coded data and show pictures that are the inverse of
        // each other.
        const std::vector<uint8_t> px = drawing(w, h);
        // options tells libtiff how to code and parms tells the reader how to decode, so they must
        // describe the same data: two-dimensional coding goes with K 1, fill bits with
        // EncodedByteAlign. k repeats the K of parms for the checks.
        struct Fax {
            const char* name;
            uint16_t compression;
            uint32_t options;
            QByteArray parms;
            int k;
            bool mask;
            QByteArray decode;
        } faxes[] = {
            {"CCITT K -1", COMPRESSION_CCITTFAX4, 0, "/K -1", -1, false, {}},
            {"CCITT K -1, BlackIs1", COMPRESSION_CCITTFAX4, 0, "/K -1/BlackIs1 true", -1, false, {}},
            {"CCITT K 0, end-of-line codes", COMPRESSION_CCITTFAX3, 0, "/K 0/EndOfLine true", 0, false, {}},
            {"CCITT K 0, EncodedByteAlign", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS,
             "/K 0/EndOfLine true/EncodedByteAlign true", 0, false, {}},
            {"CCITT K 1", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "/K 1/EndOfLine true", 1, false, {}},
            {"CCITT K 1, EncodedByteAlign, BlackIs1", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS,
             "/K 1/EndOfLine true/EncodedByteAlign true/BlackIs1 true", 1, false, {}},
            {"CCITT K -1, image mask, Decode", COMPRESSION_CCITTFAX4, 0, "/K -1", -1, true, "[1 0]"},
        };
        for (const Fax& f : faxes) {
            ImageRow r;
            r.Name = f.name;
            r.Width = w;
            r.Height = h;
            r.Bits = 1;
            r.Mask = f.mask;
            r.Space = f.mask ? QByteArray() : QByteArray("/DeviceGray");
            r.Decode = f.decode;
            r.Filter = "/CCITTFaxDecode";
            // Columns has to be given, since a reader otherwise takes the default of 1728 and
            // loses its place in the first row.
            r.Parms = "<<" + f.parms + "/Columns " + num(w) + "/Rows " + num(h) + ">>";
            r.Data = faxCoded(px, w, h, f.compression, f.options, work.path());
            r.How = f.mask ? J::Stencil : J::Poppler;
            r.PopplerColor = f.mask ? "-" : "gray";
            r.StoredAs = "ccitt";
            r.CcittK = f.k;
            // One row that cannot be coded empties the whole table, so that tests do not pass on
            // part of it.
            if (r.Data.isEmpty()) {
                why = QStringLiteral("libtiff did not code %1").arg(QString::fromLatin1(f.name));
                return {};
            }
            add(r);
        }
    }

    // JPEG: libjpeg's coding, judged by PSNR.
    const auto jpegRow = [&](const char* name, const QByteArray& space, int comps, const QByteArray& decode,
                             const char* color, bool smask = false, bool flateFirst = false) {
        ImageRow r;
        r.Name = name;
        r.Space = space;
        r.Width = 96;
        r.Height = 64;
        r.Decode = decode;
        r.SMask = smask;
        r.Data = jpegCoded(photoSamples(r.Width, r.Height, comps, seed++), r.Width, r.Height, comps);
        // The filter undone first stands first: the reader inflates the data and then decodes the
        // JPEG, so the JPEG is made first and deflated after.
        r.Filter = flateFirst ? "[/FlateDecode /DCTDecode]" : "/DCTDecode";
        if (flateFirst)
            r.Data = flate(r.Data);
        r.How = comps == 4 ? J::InksDctPsnr : J::PopplerPsnr;
        r.PopplerColor = color;
        r.Kind = 0;
        r.StoredAs = "jpg";
        add(r);
    };
    jpegRow("DCT, Gray", "/DeviceGray", 1, {}, "gray");
    jpegRow("DCT, RGB, soft mask", "/DeviceRGB", 3, {}, "rgb", true);
    jpegRow("DCT, CMYK", "/DeviceCMYK", 4, {}, "cmyk");
    jpegRow("DCT, Gray, Decode", "/DeviceGray", 1, "[1 0]", "gray");
    jpegRow("DCT, RGB, Decode", "/DeviceRGB", 3, "[1 0 1 0 1 0]", "rgb");
    jpegRow("DCT, CMYK, Decode (inverted inks)", "/DeviceCMYK", 4, "[1 0 1 0 1 0 1 0]", "cmyk");
    jpegRow("Flate then DCT, RGB", "/DeviceRGB", 3, {}, "rgb", false, true);

    // JPEG 2000 from opj_compress, with and without /ColorSpace.
    for (const int comps : {3, 1}) {
        ImageRow r;
        r.Name = comps == 3 ? "JPX, RGB" : "JPX, Gray, no ColorSpace or BitsPerComponent";
        r.Width = 80;
        r.Height = 48;
        // The grey row leaves out both entries, so colour space and depth have to come from the
        // JPEG 2000 data.
        r.Space = comps == 3 ? "/DeviceRGB" : "";
        r.Bits = comps == 3 ? 8 : 0;
        r.Filter = "/JPXDecode";
        r.Data = jp2Coded(photoSamples(r.Width, r.Height, comps, seed++), r.Width, r.Height, comps, work.path());
        if (r.Data.isEmpty()) {
            why = QStringLiteral("opj_compress is not installed or failed");
            return {};
        }
        r.How = J::PopplerPsnr;
        r.PopplerColor = comps == 3 ? "rgb" : "gray";
        r.Kind = 1;
        r.StoredAs = "jp2";
        add(r);
    }

    // JBIG2 from the tests' encoder: a generic region, and text over a
    // symbol dictionary in the globals.
    for (const bool globals : {false, true}) {
        // The text fixture's data needs the symbols in its globals, which reach the file through
        // the marker; the generic one stands alone.
        const jbig2::Fixture f = globals ? jbig2::textArithFixture() : jbig2::genericFixture("generic", 0, true, {}, 1);
        ImageRow r;
        r.Name = globals ? "JBIG2 with globals" : "JBIG2 without globals";
        // Taken from the fixture's page, so that the dictionary agrees with the size coded in the
        // data.
        r.Width = f.page.W;
        r.Height = f.page.H;
        r.Bits = 1;
        r.Space = "/DeviceGray";
        r.Filter = "/JBIG2Decode";
        if (globals)
            r.Parms = "<</JBIG2Globals {globals}>>";
        r.Data = f.data;
        r.PopplerColor = "gray";
        add(r);
    }
    return rows;
}

} // namespace

// Gives the coded bytes of a TIFF file's only strip without decoding them. The result is empty
// when the file does not open, has more than one strip or reads short; compression is left as it
// was if the file does not open.
QByteArray tiffStrip(const QString& path, uint16_t& compression)
{
    QByteArray strip;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return {};
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // Points into memory that libtiff owns: it is not freed here and must not be used after
    // TIFFClose.
    uint64_t* counts = nullptr;
    if (TIFFNumberOfStrips(t) == 1 && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        strip.resize(qsizetype(counts[0]));
        if (TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(counts[0])) != tmsize_t(counts[0]))
            strip.clear();
    }
    TIFFClose(t);
    return strip;
}

// A ramp from 0 to 255 across the width, raised by 3 a row and wrapped at 256: at width 40 the
// last sample of row 0 is 255 and that of row 1 is 258, stored as 2. For a width of 1 the divisor
// is held at 1 to avoid a division by zero.
QByteArray softMaskSamples(int width, int height)
{
    QByteArray out(qsizetype(width) * height, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[qsizetype(y) * width + x] = char((x * 255 / std::max(1, width - 1) + y * 3) & 0xFF);
    return out;
}

const std::vector<ImageRow>& imageRows(QString* why)
{
    // Declared before rows, because makeRows writes to it while rows is being made. Both last as
    // long as the process: after a failure each later call gives the same empty table and reason
    // without trying again.
    static QString reason;
    static const std::vector<ImageRow> rows = makeRows(reason);
    if (why)
        *why = reason;
    return rows;
}

// Objects are numbered by their place in the list, from 1: catalog, page tree, page, contents,
// image, soft mask, then the shared ones from 7. kRowImage and kRowSMask must therefore be 5 and
// 6, and a row without a soft mask puts null in its place so that the shared numbers hold.
QByteArray rowPdf(const ImageRow& row)
{
    const int firstShared = 7;
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                              pageObject(row, 4, kRowImage), contentsObject(row),
                              StreamObject(row.Data, resolveMarkers(imageDictionary(row, row.Space, row.SMask ? kRowSMask : 0),
                                                                    firstShared)),
                              row.SMask ? softMaskObject(row) : QByteArray("null")};
    for (const Shared& s : sharedObjects())
        objects << s.Object;
    return BuildPdf(objects);
}

// Gives each row a page and five objects in a fixed order: page, contents, image, soft mask,
// colour space. Row 2 starts at 3 + 5 * 2 = 13, so its image is 15 and its space 17. The numbers
// of images and soft masks are added to the caller's vectors, which are not cleared, with 0 for a
// row without a soft mask.
QByteArray combinedPdf(const std::vector<ImageRow>& rows, std::vector<int>* images, std::vector<int>* smasks)
{
    const int perRow = 5;
    const int firstShared = 3 + perRow * int(rows.size());
    // The empty second entry keeps number 2 for the page tree, which is filled in after the loop,
    // when the list of pages is known.
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R>>", {}};
    QByteArray kids;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ImageRow& row = rows[i];
        const int page = 3 + perRow * int(i), image = page + 2, smask = page + 3, space = page + 4;
        kids += num(page) + " 0 R ";
        // Arrays of colour spaces stand as objects of their own, which an
        // object-stream copy moves into its object streams.
        const bool indirect = row.Space.startsWith('[');
        // These five must be appended in the order of the numbers worked out above. Null objects
        // fill unused places, since leaving one out would shift the numbers of all that follow.
        objects << pageObject(row, page + 1, image) << contentsObject(row)
                << StreamObject(row.Data, resolveMarkers(imageDictionary(row, indirect ? num(space) + " 0 R" : row.Space,
                                                                         row.SMask ? smask : 0),
                                                         firstShared))
                << (row.SMask ? softMaskObject(row) : QByteArray("null"))
                << (indirect ? resolveMarkers(row.Space, firstShared) : QByteArray("null"));
        if (images)
            images->push_back(image);
        if (smasks)
            smasks->push_back(row.SMask ? smask : 0);
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + num(qint64(rows.size())) + ">>";
    // The first of these gets number firstShared only because each row has added exactly perRow
    // objects.
    for (const Shared& s : sharedObjects())
        objects << s.Object;
    return BuildPdf(objects);
}

} // namespace tessivo::test::pdfimages
