/*
 * Assembles small PDF files and test data in memory. Page objects are written as text and handed
 * to BuildPdf, which numbers objects by their place in the list, notes the byte offset of each
 * while appending it and ends with a table or stream of those offsets. The sample packing and the
 * LZW coding stand apart and give bytes that StreamObject can wrap.
 */
#include "PdfFixtures.h"

#include <map>

namespace tessivo::test {

namespace {
QByteArray num(qint64 v) { return QByteArray::number(v); }
} // namespace

QByteArray BlankPagesPdf(int count, const QByteArray& mediaBox)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    // The catalog and the page tree take numbers 1 and 2, so the pages start at 3: a count of 2
    // gives the kids 3 0 R and 4 0 R.
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>";
    for (int i = 0; i < count; ++i)
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " >>";
    return BuildPdf(objects);
}

QByteArray StreamObject(const QByteArray& data, const QByteArray& extra)
{
    // extra follows the length's digits directly, so it has to begin with a delimiter such as a
    // slash or a space. The line break before endstream is not counted in /Length.
    return "<</Length " + num(data.size()) + extra + ">>stream\n" + data + "\nendstream";
}

QByteArray BuildPdf(const QList<QByteArray>& objects, bool xrefStream)
{
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += num(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xrefAt = out.size();
    // The free entry 0 counts too: three objects give 4, or 5 with the stream, which is then
    // object 4.
    const int size = int(objects.size()) + (xrefStream ? 2 : 1);
    if (xrefStream) {
        // Entries of 1 + 4 + 2 bytes, the stream's own included.
        offsets << xrefAt;
        QByteArray rows;
        rows += QByteArray("\x00\x00\x00\x00\x00\xFF\xFF", 7);
        for (const qint64 at : offsets) {
            rows += char(1);
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += char((at >> shift) & 0xFF);
            rows += QByteArray(2, '\0');
        }
        out += num(size - 1) + " 0 obj\n" +
               StreamObject(rows, "/Type/XRef/Size " + num(size) + "/W[1 4 2]/Root 1 0 R") + "\nendobj\n";
    } else {
        out += "xref\n0 " + num(size) + "\n0000000000 65535 f \n";
        for (const qint64 at : offsets)
            out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<</Size " + num(size) + "/Root 1 0 R>>\n";
    }
    out += "startxref\n" + num(xrefAt) + "\n%%EOF\n";
    return out;
}

QByteArray PackedSamples(int count, int bits, uint32_t seed, int below)
{
    QByteArray out;
    uint32_t x = seed * 2654435761u + 12345;
    const uint32_t top = below > 0 ? uint32_t(below) : (1u << bits);
    uint32_t acc = 0;
    int held = 0;
    for (int i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint32_t v = (x >> 8) % top;
        if (bits == 16) {
            out += char(v >> 8);
            out += char(v & 0xFF);
            continue;
        }
        // Bits gather until held is exactly 8, which works for 1, 2, 4 and 8 bits a sample: the
        // 4-bit samples 3 and 10 give 0x3A.
        acc = (acc << bits) | v;
        held += bits;
        if (held == 8) {
            out += char(acc);
            acc = 0;
            held = 0;
        }
    }
    if (held > 0)
        out += char(acc << (8 - held));
    return out;
}

QByteArray LzwEncode(const QByteArray& in, int earlyChange)
{
    QByteArray out;
    uint32_t acc = 0;
    int accBits = 0;
    int width = 9;
    auto put = [&](int code) {
        acc = (acc << width) | uint32_t(code);
        accBits += width;
        while (accBits >= 8) {
            out.append(char((acc >> (accBits - 8)) & 0xFF));
            accBits -= 8;
        }
    };
    std::map<QByteArray, int> dict;
    int next = 258;
    auto reset = [&] {
        dict.clear();
        for (int i = 0; i < 256; ++i)
            dict[QByteArray(1, char(i))] = i;
        next = 258;
    };
    reset();
    put(256);
    QByteArray w;
    for (char c : in) {
        QByteArray wc = w + c;
        if (dict.count(wc)) {
            w = wc;
            continue;
        }
        put(dict[w]);
        // With earlyChange 1 the codes grow to 10 bits when next reaches 512, with 0 when it
        // reaches 513.
        if (next < 4096) {
            dict[wc] = next++;
            // The decoder adds its entries one code later than we do.
            if (next > (1 << width) - earlyChange && width < 12)
                ++width;
        }
        if (next >= 4094) { // start over before the table fills
            put(256);
            reset();
            width = 9;
        }
        w = QByteArray(1, c);
    }
    if (!w.isEmpty())
        put(dict[w]);
    put(257);
    // Empty input gives just the codes 256 and 257, 18 bits padded to the bytes 80 40 40.
    if (accBits > 0)
        out.append(char((acc << (8 - accBits)) & 0xFF));
    return out;
}

} // namespace tessivo::test
