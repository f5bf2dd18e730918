/*
 * Turns 1-bit pictures and numbers into JBIG2 bytes. The region coders walk a Bitmap, form a
 * context number from neighbouring pixels and pass each coded decision to an MQEncoder with one
 * adaptive state out of a Stats vector. The caller owns both: finish() returns the bytes and
 * restarts the coder, while the Stats keep what they learned until their size no longer suits a
 * call. Huffman output takes a separate path, from a table through huffEncode into a BitWriter.
 * The last functions lay out big-endian fields: region or page data is built first, then segment()
 * puts the header before it.
 */
#pragma once
// A JBIG2 encoder for the tests and the benchmark, written from ITU-T T.88
// independently of the decoder: the MQ coder of Annex E.2, the integer and
// symbol-ID coding of Annex A, Huffman coding with Annex B's tables as the
// standard prints them, generic and refinement region coding (6.2, 6.3)
// with typical prediction, and the segment syntax of clause 7. What it
// writes is judged by the outside decoders (pdfimages, jbig2dec) as well as
// by ours.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tessivo::test::jbig2 {

// One byte per pixel, 1 = black; outside reads 0.
struct Bitmap {
    int W = 0, H = 0;
    std::vector<uint8_t> Px;

    Bitmap() = default;
    // Pixels lie row by row. fill is stored as given, so it must be 0 or 1: count() adds the bytes
    // up and operator== compares them directly.
    Bitmap(int w, int h, int fill = 0) : W(w), H(h), Px(size_t(w) * size_t(h), uint8_t(fill)) {}
    // The region coders lean on the 0 outside: contexts at the borders and the row above row 0 are
    // read without special cases.
    int get(int64_t x, int64_t y) const
    {
        return x < 0 || y < 0 || x >= W || y >= H ? 0 : Px[size_t(y) * size_t(W) + size_t(x)];
    }
    // Writes outside the picture are dropped, and a nonzero v is stored as 1.
    void set(int64_t x, int64_t y, int v)
    {
        if (x >= 0 && y >= 0 && x < W && y < H)
            Px[size_t(y) * size_t(W) + size_t(x)] = uint8_t(v ? 1 : 0);
    }
    bool operator==(const Bitmap& o) const { return W == o.W && H == o.H && Px == o.Px; }
    // Rows of (W + 7) / 8 bytes, most significant bit first, padding 0.
    QByteArray packed() const
    {
        // With W = 10 a row takes 2 bytes, and pixel 9 is bit 0x80 >> 1 = 0x40 of the second one.
        const int rb = (W + 7) / 8;
        QByteArray out(qsizetype(rb) * H, '\0');
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (get(x, y))
                    out[qsizetype(y) * rb + x / 8] = char(uint8_t(out[qsizetype(y) * rb + x / 8]) | (0x80 >> (x % 8)));
        return out;
    }
    // bits must hold h rows of (w + 7) / 8 bytes, since nothing checks its size. Padding bits are
    // not read.
    static Bitmap unpacked(const QByteArray& bits, int w, int h)
    {
        Bitmap b(w, h);
        const int rb = (w + 7) / 8;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.Px[size_t(y) * size_t(w) + size_t(x)] = (uint8_t(bits[qsizetype(y) * rb + x / 8]) >> (7 - x % 8)) & 1;
        return b;
    }
    // The rectangle may reach past the edges; get() fills those parts with 0.
    Bitmap slice(int x, int y, int w, int h) const
    {
        Bitmap b(w, h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                b.set(i, j, get(x + i, y + j));
        return b;
    }
    int64_t count() const
    {
        int64_t n = 0;
        for (uint8_t p : Px)
            n += p;
        return n;
    }
};

// Combination operators as T.88 6.2 names them.
enum { OpOr = 0, OpAnd = 1, OpXor = 2, OpXnor = 3, OpReplace = 4 };

// Both pixels must be 0 or 1, or the XNOR line leaves that range. An op outside 0 to 3 replaces.
inline int combinePixel(int d, int s, int op)
{
    switch (op) {
    case OpOr: return d | s;
    case OpAnd: return d & s;
    case OpXor: return d ^ s;
    case OpXnor: return 1 - (d ^ s);
    default: return s;
    }
}

// Draws s into d with its top-left corner at (x, y).
inline void drawInto(Bitmap& d, const Bitmap& s, int64_t x, int64_t y, int op)
{
    for (int j = 0; j < s.H; ++j)
        for (int i = 0; i < s.W; ++i) {
            // The position may be negative or too large: parts of s beyond d are clipped pixel by
            // pixel.
            const int64_t dx = x + i, dy = y + j;
            if (dx >= 0 && dy >= 0 && dx < d.W && dy < d.H)
                d.set(dx, dy, combinePixel(d.get(dx, dy), s.get(i, j), op));
        }
}

// Pictures with structure for the coders to work on: strokes, boxes, blank
// and repeated rows (for typical prediction) and some noise.
inline Bitmap sampleBitmap(int w, int h, uint32_t seed, int noisePerMille = 15)
{
    // The standard fixes the output sequence of mt19937, so one seed gives the same picture with
    // every library. The remainder in rnd keeps that property, which the standard distributions do
    // not promise.
    std::mt19937 rng(seed);
    Bitmap b(w, h);
    auto rnd = [&](int n) { return n <= 0 ? 0 : int(rng() % uint32_t(n)); };
    // One shape per 400 pixels, at least three: 100 x 80 gives 20.
    const int shapes = std::max(3, w * h / 400);
    for (int s = 0; s < shapes; ++s) {
        // The order of these draws is part of what a seed means; swapping them changes the
        // pictures. For w = 100 the width is 1 + rnd(25), so 1 to 25.
        const int x0 = rnd(w), y0 = rnd(h), bw = 1 + rnd(std::max(2, w / 4)), bh = 1 + rnd(std::max(2, h / 6));
        const int kind = rnd(3);
        // Kind 0 is a filled box, 1 an outline and 2 diagonal hatching on every third diagonal.
        // Shapes are cut off at the right and bottom edges.
        for (int y = y0; y < y0 + bh && y < h; ++y)
            for (int x = x0; x < x0 + bw && x < w; ++x) {
                if (kind == 0)
                    b.set(x, y, 1);
                else if (kind == 1 && (y == y0 || y == y0 + bh - 1 || x == x0 || x == x0 + bw - 1))
                    b.set(x, y, 1);
                else if (kind == 2 && ((x + y) % 3 == 0))
                    b.set(x, y, 1);
            }
    }
    // Noise flips pixels, so it makes holes in black areas as well as specks in white ones. The
    // default of 15 flips about 1.5 percent of them.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rnd(1000) < noisePerMille)
                b.set(x, y, 1 - b.get(x, y));
    // Blank and repeated rows.
    for (int y = 1; y < h; y += 7)
        for (int x = 0; x < w; ++x)
            b.set(x, y, b.get(x, y - 1));
    // Clearing the middle row comes last, so it stays blank even where the loop above copied into
    // it. With h = 16, row 8 is first a copy of row 7 and then cleared.
    for (int x = 0; x < w; ++x)
        b.set(x, h / 2, 0);
    return b;
}

// ---- Annex E.2: the MQ encoder ----

class MQEncoder {
public:
    MQEncoder() { start(); }

    // Context states: probability index x 2 + MPS, as the decoder keeps them.
    void encode(int d, uint8_t& cx)
    {
        const int i = cx >> 1;
        const int mps = cx & 1;
        const uint32_t qe = kQe[i][0];
        // The less probable symbol owns the lower qe of the interval and the more probable one the
        // rest above it, hence c_ += qe. Coding 0 in a fresh context: a_ falls from 0x8000 to
        // 0x29FF, below qe = 0x5601, so the parts are exchanged, a_ becomes 0x5601, cx becomes 2
        // and one shift brings a_ to 0xAC02.
        if (d == mps) {
            a_ -= qe;
            if ((a_ & 0x8000) == 0) {
                // Conditional exchange: when the upper part has become smaller than qe, the more
                // probable symbol takes the lower, larger part, so c_ stays.
                if (a_ < qe)
                    a_ = qe;
                else
                    c_ += qe;
                cx = uint8_t((kQe[i][1] << 1) | mps);
                renorm();
            } else {
                // The interval is still at least 0x8000, so there is no shift, and the context
                // state moves on only together with one.
                c_ += qe;
            }
        } else {
            a_ -= qe;
            // The same exchange seen from the other side: the less probable symbol gets whichever
            // part is smaller.
            if (a_ < qe)
                c_ += qe;
            else
                a_ = qe;
            int m = mps;
            // The switch affects later decisions only; this one has already been coded with the
            // old mps.
            if (kQe[i][3])
                m = 1 - m;
            cx = uint8_t((kQe[i][2] << 1) | m);
            renorm();
        }
    }

    // FLUSH, then the 0xFF 0xAC marker that ends the coded data.
    QByteArray finish()
    {
        // Picks a value inside the final interval that ends in as many 1 bits as possible.
        // Straight after start(), c_ + a_ is 0x8000, so 0xFFFF is too large and c_ becomes 0x7FFF.
        const uint32_t tempc = c_ + a_;
        c_ |= 0xFFFF;
        if (c_ >= tempc)
            c_ -= 0x8000;
        // Shifting by ct_ brings the next byte into place at once. The first byteOut() sets a new
        // ct_, which the second shift must use.
        c_ <<= ct_;
        byteOut();
        c_ <<= ct_;
        byteOut();
        // Leaves out the placeholder that start() put at the front.
        QByteArray out(reinterpret_cast<const char*>(out_.data()) + 1, qsizetype(out_.size()) - 1);
        // A final 0xFF already serves as the first half of the marker, so it is not doubled. With
        // nothing encoded the result is FF 7F FF AC.
        if (out.isEmpty() || uint8_t(out.back()) != 0xFF)
            out.append(char(0xFF));
        out.append(char(0xAC));
        // The coder can take a new stream now. The contexts live with the caller and are not reset
        // here.
        start();
        return out;
    }

private:
    void start()
    {
        a_ = 0x8000;
        c_ = 0;
        // The first byte is due after 12 shifts, later ones after 8, or 7 behind an 0xFF.
        ct_ = 12;
        out_.assign(1, 0); // the byte before the first, as BP = BPST - 1
    }
    void renorm()
    {
        // Callers arrive with a_ below 0x8000, so at least one shift is due. A byte may leave in
        // the middle of the loop.
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0)
                byteOut();
        } while ((a_ & 0x8000) == 0);
    }
    void byteOut()
    {
        // push_back may move the storage, so b must not be touched after it; the carry is added to
        // b before.
        uint8_t& b = out_.back();
        // After an 0xFF only seven new bits go out, and the top bit of the new byte is left free
        // to take a carry. A carry therefore never has to run through the 0xFF.
        if (b == 0xFF) {
            out_.push_back(uint8_t(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
        } else if (c_ < 0x8000000) {
            out_.push_back(uint8_t(c_ >> 19));
            c_ &= 0x7FFFF;
            ct_ = 8;
        } else {
            // Bit 27 of c_ is a carry out of the pending bits and belongs to the byte already
            // written. If that byte thereby becomes 0xFF, the next one must follow the seven-bit
            // rule, with the carry masked off first.
            ++b;
            if (b == 0xFF) {
                c_ &= 0x7FFFFFF;
                out_.push_back(uint8_t(c_ >> 20));
                c_ &= 0xFFFFF;
                ct_ = 7;
            } else {
                out_.push_back(uint8_t(c_ >> 19));
                c_ &= 0x7FFFF;
                ct_ = 8;
            }
        }
    }

    // T.88 Table E.1: Qe, NMPS, NLPS, SWITCH.
    static constexpr uint32_t kQe[47][4] = {
        {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
        {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
        {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
        {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
        {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
        {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
        {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
        {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
        {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
        {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
    };

    // c_ is the base of the current interval, with bits waiting for output at its top, and a_ is
    // its size, between 0x8000 and 0xFFFF after each encode(). ct_ counts the shifts left until
    // the next byte.
    uint32_t a_ = 0, c_ = 0;
    int ct_ = 0;
    std::vector<uint8_t> out_;
};

using Stats = std::vector<uint8_t>;

// ---- Annex A: integers and symbol IDs ----

// IAx: value, or out-of-band when oob is set.
inline void encodeInt(MQEncoder& e, Stats& s, int64_t v, bool oob = false)
{
    // An empty Stats starts afresh; passing the same one again carries the adaptation on, as
    // successive integers of one procedure need.
    if (s.size() < 512)
        s.assign(512, 0);
    // prev holds the bits coded so far behind a leading 1. From 256 on, it keeps that top bit and
    // the latest eight bits: 0x155 followed by a 1 gives 0x1AB.
    uint32_t prev = 1;
    auto bit = [&](int d) {
        e.encode(d, s[prev]);
        prev = prev < 256 ? ((prev << 1) | uint32_t(d)) : ((((prev << 1) | uint32_t(d)) & 511) | 256);
    };
    // Out-of-band is coded as minus zero. A plain 0 has sign 0, so the two cannot be confused.
    const int sign = oob ? 1 : v < 0;
    const uint64_t mag = oob ? 0 : uint64_t(v < 0 ? -v : v);
    bit(sign);
    struct Range {
        int prefixOnes;
        int bits;
        uint64_t offset;
    };
    // For 25 the third range applies, 20 to 83: sign 0, prefix 110, then 25 - 20 = 5 in six bits,
    // 000101.
    static const Range ranges[] = {{0, 2, 0}, {1, 4, 4}, {2, 6, 20}, {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};
    const Range* r = &ranges[5];
    for (const Range& c : ranges)
        if (mag < c.offset + (uint64_t(1) << c.bits)) {
            r = &c;
            break;
        }
    for (int i = 0; i < r->prefixOnes; ++i)
        bit(1);
    // Five ones already name the last range, so no closing 0 follows them.
    if (r->prefixOnes < 5)
        bit(0);
    const uint64_t rest = mag - r->offset;
    for (int i = r->bits - 1; i >= 0; --i)
        bit(int((rest >> i) & 1));
}

inline void encodeIAID(MQEncoder& e, Stats& s, int codeLen, uint32_t v)
{
    // The context is the path of bits taken so far, so the table grows with codeLen. For codeLen 3
    // and v = 5 the bits 1, 0, 1 use contexts 1, 3 and 6. A codeLen of 0 codes nothing.
    if (s.size() < (size_t(1) << (codeLen + 1)))
        s.assign(size_t(1) << (codeLen + 1), 0);
    uint32_t prev = 1;
    for (int i = codeLen - 1; i >= 0; --i) {
        const int d = int((v >> i) & 1);
        e.encode(d, s[prev]);
        prev = (prev << 1) | uint32_t(d);
    }
}

// ---- 6.2: generic regions ----

struct Pt {
    // An offset from the pixel being coded; negative y is a row above.
    int x, y;
};

// Template pixels in reading order (the first is the most significant
// context bit), with the adaptive pixels' places in the list.
inline const std::vector<Pt>& genericTemplate(int t)
{
    // All entries lie above or to the left of the current pixel, so a decoder already knows them.
    // The order fixes the context numbers, and genericAtSlots() and genericSltp() depend on it.
    static const std::vector<Pt> t0 = {{-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-3, -1}, {-2, -1}, {-1, -1},
                                       {0, -1},  {1, -1},  {2, -1}, {3, -1}, {-4, 0}, {-3, 0},  {-2, 0},  {-1, 0}};
    static const std::vector<Pt> t1 = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-2, -1}, {-1, -1}, {0, -1},
                                       {1, -1},  {2, -1}, {3, -1}, {-3, 0}, {-2, 0},  {-1, 0}};
    static const std::vector<Pt> t2 = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1},
                                       {0, -1},  {1, -1}, {2, -1}, {-2, 0},  {-1, 0}};
    static const std::vector<Pt> t3 = {{-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1},
                                       {2, -1},  {-4, 0},  {-3, 0},  {-2, 0}, {-1, 0}};
    static const std::vector<Pt>* all[4] = {&t0, &t1, &t2, &t3};
    return *all[t & 3];
}
// Index in the template list of A1, A2, A3, A4.
inline std::vector<int> genericAtSlots(int t)
{
    if (t == 0)
        return {11, 5, 4, 0};
    return {t == 1 ? 9 : t == 2 ? 7 : 5};
}
inline std::vector<Pt> nominalAt(int t)
{
    // Same order as genericAtSlots(): putting these into those slots gives back the unchanged
    // template.
    if (t == 0)
        return {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    return {{t == 1 ? 3 : 2, -1}};
}
inline uint32_t genericSltp(int t)
{
    // One bit per template pixel, in list order. For template 3, 0x0195 is 0110010101, which
    // stands for black at (-2, -1), (-1, -1), (2, -1), (-3, 0) and (-1, 0).
    static const uint32_t v[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
    return v[t & 3];
}

// Codes b with the template and adaptive pixels at (empty: nominal);
// pixels set in skip are not coded (they must be 0).
inline void encodeGeneric(MQEncoder& e, Stats& s, const Bitmap& b, int templ, bool tpgdOn, std::vector<Pt> at = {},
                          const Bitmap* skip = nullptr)
{
    // One context for each pattern of the 16, 13 or 10 template pixels. A Stats of another size is
    // cleared, so adaptation carries over only between calls with the same context count.
    const size_t contexts = templ == 0 ? (1u << 16) : templ == 1 ? (1u << 13) : (1u << 10);
    if (s.size() != contexts)
        s.assign(contexts, 0);
    // A copy, because the adaptive pixels are written into it and the shared static list must stay
    // as it is. A non-empty at needs four entries for template 0 and one for the others.
    std::vector<Pt> tp = genericTemplate(templ);
    if (at.empty())
        at = nominalAt(templ);
    const std::vector<int> atSlots = genericAtSlots(templ);
    for (size_t i = 0; i < atSlots.size(); ++i)
        tp[size_t(atSlots[i])] = at[i];
    int ltp = 0;
    for (int y = 0; y < b.H; ++y) {
        if (tpgdOn) {
            bool same = true;
            for (int x = 0; x < b.W && same; ++x)
                same = b.get(x, y) == b.get(x, y - 1);
            // Only a change of the flag is coded as 1: rows that are typical, typical, not typical
            // give 1, 0, 1. Row 0 is compared with the 0 outside, so a blank first row is typical.
            const int now = same ? 1 : 0;
            e.encode(now ^ ltp, s[genericSltp(templ)]);
            ltp = now;
            if (ltp)
                continue;
        }
        for (int x = 0; x < b.W; ++x) {
            // A skipped pixel still serves as a neighbour in later contexts, which is why it has
            // to be 0.
            if (skip && skip->get(x, y))
                continue;
            uint32_t ctx = 0;
            for (const Pt& p : tp)
                ctx = (ctx << 1) | uint32_t(b.get(x + p.x, y + p.y));
            e.encode(b.get(x, y), s[ctx]);
        }
    }
}

// ---- 6.3: refinement regions ----

// Codes b against ref, the reference pixel of (x, y) being ref(x - dx, y - dy).
inline void encodeRefinement(MQEncoder& e, Stats& s, const Bitmap& b, const Bitmap& ref, int64_t dx, int64_t dy,
                             int templ, bool tpgrOn, std::vector<Pt> at = {})
{
    const size_t contexts = templ == 0 ? (1u << 13) : (1u << 10);
    if (s.size() != contexts)
        s.assign(contexts, 0);
    // at[0] moves a pixel of the region itself, at[1] one of the reference. Template 1 has no
    // adaptive pixels and ignores both.
    if (at.empty())
        at = {{-1, -1}, {-1, -1}};
    // The region's own pixels, then the reference's, in reading order.
    std::vector<Pt> own, refp;
    if (templ == 0) {
        own = {at[0], {0, -1}, {1, -1}, {-1, 0}};
        // Reference pixels may lie below or to the right, as that bitmap is complete. (0, 0) is
        // fifth of nine and so bit 4 of the context, the 0x0010 used for SLTP.
        refp = {at[1], {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    } else {
        own = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
        // Here (0, 0) is third of six, bit 3, which gives 0x0008.
        refp = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
    }
    // True when the 3 x 3 block of the reference around this place has one colour, returned in v.
    // Beyond its edges the reference counts as 0.
    auto uniform = [&](int x, int y, int& v) {
        const int rx = int(x - dx), ry = int(y - dy);
        v = ref.get(rx, ry);
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (ref.get(rx + i, ry + j) != v)
                    return false;
        return true;
    };
    int ltp = 0;
    for (int y = 0; y < b.H; ++y) {
        if (tpgrOn) {
            // A row is typical when b agrees with the reference wherever that block is uniform.
            // Other pixels may differ, because they are still coded one by one below.
            bool typical = true;
            for (int x = 0; x < b.W && typical; ++x) {
                int v;
                if (uniform(x, y, v) && b.get(x, y) != v)
                    typical = false;
            }
            const int now = typical ? 1 : 0;
            // The SLTP decision reuses the context of a pixel whose
            // reference pixel alone is black (T.88 Figures 14 and 15).
            e.encode(now ^ ltp, s[templ == 0 ? 0x0010 : 0x0008]);
            ltp = now;
        }
        for (int x = 0; x < b.W; ++x) {
            int v;
            // The decoder can take this pixel from the reference; the row test above made sure
            // that b has the same value.
            if (ltp && uniform(x, y, v))
                continue;
            uint32_t ctx = 0;
            for (const Pt& p : own)
                ctx = (ctx << 1) | uint32_t(b.get(x + p.x, y + p.y));
            for (const Pt& p : refp)
                ctx = (ctx << 1) | uint32_t(ref.get(x - dx + p.x, y - dy + p.y));
            e.encode(b.get(x, y), s[ctx]);
        }
    }
}

// ---- Annex B: Huffman coding ----

class BitWriter {
public:
    // Writes the low n bits of v, highest first; n = 0 writes nothing.
    void put(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(int((v >> i) & 1));
    }
    void put(const char* bits)
    {
        for (const char* p = bits; *p; ++p)
            bit(*p == '1');
    }
    void bit(int b)
    {
        // Bits enter from the right, so the first of eight ends up as the most significant.
        cur_ = uint8_t((cur_ << 1) | (b & 1));
        if (++n_ == 8)
            flushByte();
    }
    void align()
    {
        while (n_)
            bit(0);
    }
    void bytes(const QByteArray& b)
    {
        // out_ holds whole bytes only; without the padding, bits still waiting in cur_ would come
        // out after b.
        align();
        out_ += b;
    }
    QByteArray data()
    {
        // Pads with zeros and leaves the output in place, so calling this between two codes would
        // put padding between them.
        align();
        return out_;
    }

private:
    void flushByte()
    {
        out_.append(char(cur_));
        cur_ = 0;
        n_ = 0;
    }
    QByteArray out_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

// A table as T.88 Annex B prints it: per line the kind ("" a range, "lower",
// "upper", "oob"), the range's first value (the last for "lower"), the
// prefix and the range bits.
struct HuffLine {
    const char* kind;
    int64_t low;
    const char* prefix;
    // huffEncode reads this for plain ranges only; "lower" and "upper" lines get a fixed 32 bits.
    int rangeBits;
};
using HuffTable = std::vector<HuffLine>;

// n runs from 1 to 15 as in the standard and is not checked. Entry 0 is an empty filler that keeps
// index and table number equal.
inline const HuffTable& annexB(int n)
{
    static const HuffTable t[16] = {
        {},
        {{"", 0, "0", 4}, {"", 16, "10", 8}, {"", 272, "110", 16}, {"upper", 65808, "111", 32}},
        {{"", 0, "0", 0}, {"", 1, "10", 0}, {"", 2, "110", 0}, {"", 3, "1110", 3}, {"", 11, "11110", 6},
         {"upper", 75, "111110", 32}, {"oob", 0, "111111", 0}},
        {{"", -256, "11111110", 8}, {"", 0, "0", 0}, {"", 1, "10", 0}, {"", 2, "110", 0}, {"", 3, "1110", 3},
         {"", 11, "11110", 6}, {"lower", -257, "11111111", 32}, {"upper", 75, "1111110", 32}, {"oob", 0, "111110", 0}},
        {{"", 1, "0", 0}, {"", 2, "10", 0}, {"", 3, "110", 0}, {"", 4, "1110", 3}, {"", 12, "11110", 6},
         {"upper", 76, "11111", 32}},
        {{"", -255, "1111110", 8}, {"", 1, "0", 0}, {"", 2, "10", 0}, {"", 3, "110", 0}, {"", 4, "1110", 3},
         {"", 12, "11110", 6}, {"lower", -256, "1111111", 32}, {"upper", 76, "111110", 32}},
        {{"", -2048, "11100", 10}, {"", -1024, "1000", 9}, {"", -512, "1001", 8}, {"", -256, "1010", 7},
         {"", -128, "11101", 6}, {"", -64, "11110", 5}, {"", -32, "1011", 5}, {"", 0, "00", 7}, {"", 128, "010", 7},
         {"", 256, "011", 8}, {"", 512, "1100", 9}, {"", 1024, "1101", 10}, {"lower", -2049, "111110", 32},
         {"upper", 2048, "111111", 32}},
        {{"", -1024, "1000", 9}, {"", -512, "000", 8}, {"", -256, "1001", 7}, {"", -128, "11010", 6},
         {"", -64, "11011", 5}, {"", -32, "1010", 5}, {"", 0, "1011", 5}, {"", 32, "11100", 5}, {"", 64, "11101", 6},
         {"", 128, "1100", 7}, {"", 256, "001", 8}, {"", 512, "010", 9}, {"", 1024, "011", 10},
         {"lower", -1025, "11110", 32}, {"upper", 2048, "11111", 32}},
        {{"", -15, "11111100", 3}, {"", -7, "111111100", 1}, {"", -5, "11111101", 1}, {"", -3, "111111101", 0},
         {"", -2, "1111100", 0}, {"", -1, "1010", 0}, {"", 0, "00", 1}, {"", 2, "11010", 0}, {"", 3, "111010", 0},
         {"", 4, "100", 4}, {"", 20, "111011", 1}, {"", 22, "1011", 4}, {"", 38, "1100", 5}, {"", 70, "11011", 6},
         {"", 134, "11100", 7}, {"", 262, "111100", 7}, {"", 390, "1111101", 8}, {"", 646, "111101", 10},
         {"lower", -16, "111111110", 32}, {"upper", 1670, "111111111", 32}, {"oob", 0, "01", 0}},
        {{"", -31, "11111100", 4}, {"", -15, "111111100", 2}, {"", -11, "11111101", 2}, {"", -7, "111111101", 1},
         {"", -5, "1111100", 1}, {"", -3, "1010", 1}, {"", -1, "010", 1}, {"", 1, "011", 1}, {"", 3, "11010", 1},
         {"", 5, "111010", 1}, {"", 7, "100", 5}, {"", 39, "111011", 2}, {"", 43, "1011", 5}, {"", 75, "1100", 6},
         {"", 139, "11011", 7}, {"", 267, "11100", 8}, {"", 523, "111100", 8}, {"", 779, "1111101", 9},
         {"", 1291, "111101", 11}, {"lower", -32, "111111110", 32}, {"upper", 3339, "111111111", 32},
         {"oob", 0, "00", 0}},
        {{"", -21, "1111010", 4}, {"", -5, "11111100", 0}, {"", -4, "1111011", 0}, {"", -3, "11000", 0},
         {"", -2, "00", 2}, {"", 2, "11001", 0}, {"", 3, "110110", 0}, {"", 4, "1111100", 0}, {"", 5, "11111101", 0},
         {"", 6, "01", 6}, {"", 70, "11010", 5}, {"", 102, "110111", 5}, {"", 134, "111000", 6},
         {"", 198, "111001", 7}, {"", 326, "111010", 8}, {"", 582, "111011", 9}, {"", 1094, "111100", 10},
         {"", 2118, "1111101", 11}, {"lower", -22, "11111110", 32}, {"upper", 4166, "11111111", 32},
         {"oob", 0, "10", 0}},
        {{"", 1, "0", 0}, {"", 2, "10", 1}, {"", 4, "1100", 0}, {"", 5, "1101", 1}, {"", 7, "11100", 1},
         {"", 9, "11101", 2}, {"", 13, "111100", 2}, {"", 17, "1111010", 2}, {"", 21, "1111011", 3},
         {"", 29, "1111100", 4}, {"", 45, "1111101", 5}, {"", 77, "1111110", 6}, {"upper", 141, "1111111", 32}},
        {{"", 1, "0", 0}, {"", 2, "10", 0}, {"", 3, "110", 1}, {"", 5, "11100", 0}, {"", 6, "11101", 1},
         {"", 8, "111100", 1}, {"", 10, "1111010", 0}, {"", 11, "1111011", 1}, {"", 13, "1111100", 2},
         {"", 17, "1111101", 3}, {"", 25, "1111110", 4}, {"", 41, "11111110", 5}, {"upper", 73, "11111111", 32}},
        {{"", 1, "0", 0}, {"", 2, "100", 0}, {"", 3, "1100", 0}, {"", 4, "11100", 0}, {"", 5, "1101", 1},
         {"", 7, "101", 3}, {"", 15, "111010", 1}, {"", 17, "111011", 2}, {"", 21, "111100", 3},
         {"", 29, "111101", 4}, {"", 45, "111110", 5}, {"", 77, "1111110", 6}, {"upper", 141, "1111111", 32}},
        {{"", -2, "100", 0}, {"", -1, "101", 0}, {"", 0, "0", 0}, {"", 1, "110", 0}, {"", 2, "111", 0}},
        {{"", -24, "1111100", 4}, {"", -8, "111100", 2}, {"", -4, "11100", 1}, {"", -2, "1100", 0},
         {"", -1, "100", 0}, {"", 0, "0", 0}, {"", 1, "101", 0}, {"", 2, "1101", 0}, {"", 3, "11101", 1},
         {"", 5, "111101", 2}, {"", 9, "1111101", 4}, {"lower", -25, "1111110", 32}, {"upper", 25, "1111111", 32}},
    };
    return t[n];
}

// False when the table has no line for the value.
inline bool huffEncode(BitWriter& w, const HuffTable& t, int64_t v, bool oob = false)
{
    // With table 1, v = 20 falls in the line for 16 to 271: prefix 10, then 20 - 16 = 4 in eight
    // bits.
    for (const HuffLine& l : t) {
        const std::string kind = l.kind;
        if (oob) {
            if (kind == "oob") {
                w.put(l.prefix);
                return true;
            }
            continue;
        }
        if (kind == "" && v >= l.low && v < l.low + (int64_t(1) << l.rangeBits)) {
            w.put(l.prefix);
            w.put(uint64_t(v - l.low), l.rangeBits);
            return true;
        }
        // The distance is counted downwards from low: -300 in table 3 gives 11111111 and then 43.
        if (kind == "lower" && v <= l.low) {
            w.put(l.prefix);
            w.put(uint64_t(l.low - v), 32);
            return true;
        }
        if (kind == "upper" && v >= l.low) {
            w.put(l.prefix);
            w.put(uint64_t(v - l.low), 32);
            return true;
        }
    }
    // Nothing has been written at this point, so w is unchanged, for example after -1 with table
    // 1.
    return false;
}

// ---- clause 7: segments ----

inline void putU32(QByteArray& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.append(char((v >> s) & 0xFF));
}
inline void putU16(QByteArray& b, uint32_t v)
{
    b.append(char((v >> 8) & 0xFF));
    b.append(char(v & 0xFF));
}
inline void putU8(QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)); }

// A segment header (short or long form of referred-to segments) and data.
inline QByteArray segment(uint32_t number, int type, const std::vector<uint32_t>& refs, uint32_t page,
                          const QByteArray& data, bool unknownLength = false)
{
    QByteArray s;
    putU32(s, number);
    const bool longPage = page > 255;
    // Bit 0x40 announces a four-byte page number, so it must agree with the longPage test further
    // down.
    putU8(s, uint32_t(type) | (longPage ? 0x40 : 0));
    // The short form keeps the count in the top three bits of one byte: three references give
    // 0x60.
    if (refs.size() <= 4) {
        putU8(s, uint32_t(refs.size()) << 5);
    } else {
        putU32(s, 0xE0000000u | uint32_t(refs.size()));
        // The long form carries one retention bit per reference and one for the segment itself,
        // rounded up to bytes and all 0 here: 7 references take one byte, 8 take two.
        for (size_t i = 0; i < (refs.size() + 8) / 8; ++i)
            putU8(s, 0);
    }
    for (uint32_t r : refs) {
        // The width depends on this segment's own number, not on r. It suffices because a segment
        // refers only to lower numbers: up to 256, they fit one byte.
        if (number <= 256)
            putU8(s, r);
        else if (number <= 65536)
            putU16(s, r);
        else
            putU32(s, r);
    }
    if (longPage)
        putU32(s, page);
    else
        putU8(s, page);
    // With an unknown length the data still follows, and a reader has to find its end from the
    // content.
    putU32(s, unknownLength ? 0xFFFFFFFFu : uint32_t(data.size()));
    return s + data;
}

inline QByteArray pageInfo(uint32_t w, uint32_t h, int defPixel = 0, int defOp = 0, uint32_t striping = 0)
{
    QByteArray d;
    putU32(d, w);
    putU32(d, h);
    // These two zero fields are the horizontal and vertical resolution, where 0 means unknown.
    putU32(d, 0);
    putU32(d, 0);
    // The default pixel is bit 2 and the operator takes bits 3 and 4, so defOp must be 0 to 3;
    // OpReplace would spill into the next flag.
    putU8(d, uint32_t((defPixel ? 4 : 0) | (defOp << 3)));
    putU16(d, striping);
    return d;
}

inline QByteArray regionInfo(uint32_t w, uint32_t h, int64_t x, int64_t y, int op)
{
    QByteArray d;
    putU32(d, w);
    putU32(d, h);
    // A negative position is written as its 32-bit two's complement.
    putU32(d, uint32_t(x));
    putU32(d, uint32_t(y));
    putU8(d, uint32_t(op));
    return d;
}

// The data of a generic region segment coded with the MQ coder.
inline QByteArray genericRegionData(const Bitmap& b, int64_t x, int64_t y, int op, int templ, bool tpgdOn,
                                    std::vector<Pt> at = {})
{
    QByteArray d = regionInfo(uint32_t(b.W), uint32_t(b.H), x, y, op);
    // Template in bits 1 and 2, typical prediction in bit 3: template 2 with prediction gives 12.
    // Bit 0 stays 0, which marks MQ coding.
    putU8(d, uint32_t((templ << 1) | (tpgdOn ? 8 : 0)));
    // The same list goes into the header and to encodeGeneric, so a decoder forms the same
    // contexts. Offsets must fit a signed byte; -1 is written as 0xFF.
    std::vector<Pt> a = at.empty() ? nominalAt(templ) : at;
    for (const Pt& p : a) {
        putU8(d, uint32_t(uint8_t(int8_t(p.x))));
        putU8(d, uint32_t(uint8_t(int8_t(p.y))));
    }
    MQEncoder e;
    Stats s;
    encodeGeneric(e, s, b, templ, tpgdOn, a);
    return d + e.finish();
}

// A generic region segment whose data is MMR-coded rows.
inline QByteArray mmrRegionData(int w, int h, int64_t x, int64_t y, int op, const QByteArray& mmr)
{
    QByteArray d = regionInfo(uint32_t(w), uint32_t(h), x, y, op);
    // Bit 0 marks MMR. No adaptive pixels follow in that case, so the coded rows start right after
    // this byte.
    putU8(d, 1);
    return d + mmr;
}

} // namespace tessivo::test::jbig2
