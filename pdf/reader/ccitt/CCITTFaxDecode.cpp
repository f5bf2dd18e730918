#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include "pdf/reader/ccitt/CCITTCodes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace tessivo::pdf {

namespace {

using ccitt::TCode;

// Reads bits most significant first; past the end it reads zeros, and the
// end is reached only when every bit of the data has been consumed.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : data_(data), size_(size), totalBits_(uint64_t(size) * 8) {}

    bool AtEnd() const { return consumed_ >= totalBits_; }
    uint32_t Peek(int n)
    {
        if (count_ < n)
            refill();
        return uint32_t(acc_ >> (64 - n));
    }
    void Skip(int n)
    {
        if (count_ < n)
            refill();
        acc_ <<= n;
        count_ -= n;
        consumed_ += uint64_t(n);
    }
    uint32_t Read(int n)
    {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // Passes over zero bits while the next n bits are all zero.
    void SkipZerosBefore(int n)
    {
        while (!AtEnd()) {
            if (count_ < 32)
                refill();
            const int zeros = acc_ ? std::min(std::countl_zero(acc_), count_) : count_;
            if (zeros < n)
                return;
            Skip(zeros - n + 1);
        }
    }
    void AlignToByte()
    {
        const int extra = int(consumed_ & 7);
        if (extra)
            Skip(8 - extra);
    }

private:
    void refill()
    {
        while (count_ <= 56) {
            const uint8_t b = next_ < size_ ? data_[next_] : 0;
            ++next_;
            acc_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;
    uint64_t totalBits_;
    uint64_t consumed_ = 0;
    uint64_t acc_ = 0;
    int count_ = 0;
};

enum class TLineEnd { Done, Error, EndOfData };

class TFaxDecoder {
public:
    TFaxDecoder(const uint8_t* data, size_t size, int32_t columns)
        : in_(data, size), columns_(columns), tables_(ccitt::Tables())
    {
        // A line holds at most Columns + 1 changing elements; three copies of
        // Columns end each line so that b1 and b2 never run past it.
        coding_.assign(size_t(columns) + 8, columns);
        reference_.assign(size_t(columns) + 8, columns);
    }

    TBitReader& In() { return in_; }

    // -1 at the end of the data. A code outside the table consumes one bit
    // and counts as a run of 1, so that decoding always advances.
    int64_t ReadRun(bool black)
    {
        int64_t total = 0;
        while (true) {
            if (in_.AtEnd())
                return -1;
            const TCode c = black ? tables_.Black[in_.Peek(ccitt::BlackLookBits)]
                                  : tables_.White[in_.Peek(ccitt::WhiteLookBits)];
            if (c.Length == 0) {
                in_.Skip(1);
                unknown_ = true;
                error_ = true;
                return total + 1;
            }
            in_.Skip(c.Length);
            total = std::min<int64_t>(total + c.Value, int64_t(columns_) + 1);
            if (c.Value < 64)
                return total;
        }
    }

    TLineEnd DecodeLine1D()
    {
        startLine();
        bool black = false;
        while (coding_[pos_] < columns_) {
            const int64_t run = ReadRun(black);
            if (run < 0)
                return finishAtEnd(black);
            addPixels(coding_[pos_] + run, black);
            black = !black;
        }
        return error_ ? TLineEnd::Error : TLineEnd::Done;
    }

    TLineEnd DecodeLine2D()
    {
        startLine();
        size_t r = 0; // index of b1 in the reference line
        bool black = false;
        const auto& ref = reference_;
        while (coding_[pos_] < columns_) {
            if (in_.AtEnd())
                return finishAtEnd(black);
            const TCode c = tables_.Mode[in_.Peek(ccitt::ModeLookBits)];
            if (c.Length == 0) {
                // The rest of the line keeps the colour reached so far.
                unknown_ = true;
                invalidMode_ = true;
                addPixels(columns_, black);
                forced_ = true;
                return TLineEnd::Error;
            }
            in_.Skip(c.Length);
            switch (c.Value) {
            case ccitt::ModePass:
                addPixels(ref[r + 1], black);
                if (ref[r + 1] < columns_)
                    r += 2;
                break;
            case ccitt::ModeHorizontal: {
                const int64_t run1 = ReadRun(black);
                if (run1 < 0)
                    return finishAtEnd(black);
                const int64_t run2 = ReadRun(!black);
                addPixels(coding_[pos_] + run1, black);
                if (run2 < 0)
                    return finishAtEnd(!black);
                if (coding_[pos_] < columns_)
                    addPixels(coding_[pos_] + run2, !black);
                while (ref[r] <= coding_[pos_] && ref[r] < columns_)
                    r += 2;
                break;
            }
            case ccitt::ModeV0:
            case ccitt::ModeVR1:
            case ccitt::ModeVR2:
            case ccitt::ModeVR3:
                addPixels(int64_t(ref[r]) + (c.Value - ccitt::ModeV0), black);
                black = !black;
                if (coding_[pos_] < columns_) {
                    ++r;
                    while (ref[r] <= coding_[pos_] && ref[r] < columns_)
                        r += 2;
                }
                break;
            default: // VL1-VL3
                addPixelsLeft(int64_t(ref[r]) - (c.Value - ccitt::ModeVL1 + 1), black);
                black = !black;
                if (coding_[pos_] < columns_) {
                    if (r > 0)
                        --r;
                    else
                        ++r;
                    while (ref[r] <= coding_[pos_] && ref[r] < columns_)
                        r += 2;
                }
                break;
            }
        }
        return error_ ? TLineEnd::Error : TLineEnd::Done;
    }

    // The decoded line becomes the reference line of the next.
    void EndLine()
    {
        for (size_t k = pos_ + 1; k <= pos_ + 3; ++k)
            coding_[k] = columns_;
        std::swap(coding_, reference_);
    }

    // Writes the line just decoded (now the reference line): 1 bits white.
    void WriteLine(uint8_t* row) const
    {
        const size_t rowBytes = (size_t(columns_) + 7) / 8;
        std::memset(row, 0, rowBytes);
        const auto& line = reference_;
        int32_t x = 0;
        for (size_t i = 0;; i += 2) {
            const int32_t end = std::min(line[i], columns_);
            ccitt::SetRowBits(row, x, end);
            if (end >= columns_)
                break;
            x = line[i + 1];
            if (x >= columns_)
                break;
        }
    }

    bool Unknown() const { return unknown_; }
    bool InvalidMode() const { return invalidMode_; }
    bool Forced() const { return forced_; }

private:
    void startLine()
    {
        coding_[0] = 0;
        pos_ = 0;
        error_ = forced_ = unknown_ = invalidMode_ = false;
    }

    // The end of the data inside a line: the line is completed with the
    // colour reached so far and counts as forced.
    TLineEnd finishAtEnd(bool black)
    {
        addPixels(columns_, black);
        forced_ = true;
        return TLineEnd::EndOfData;
    }

    // The run of colour black now ends at a1 (the changing element a1).
    void addPixels(int64_t a1, bool black)
    {
        if (a1 > coding_[pos_]) {
            if (a1 > columns_) {
                a1 = columns_;
                error_ = forced_ = true;
            }
            if (((pos_ & 1) != 0) != black)
                ++pos_;
            coding_[pos_] = int32_t(a1);
        }
    }

    // As addPixels, but a1 may lie left of a0 (vertical left modes on
    // damaged data): earlier elements are taken back.
    void addPixelsLeft(int64_t a1, bool black)
    {
        if (a1 > coding_[pos_]) {
            addPixels(a1, black);
        } else if (a1 < coding_[pos_]) {
            if (a1 < 0) {
                a1 = 0;
                error_ = true;
            }
            while (pos_ > 0 && a1 < coding_[pos_ - 1])
                --pos_;
            coding_[pos_] = int32_t(a1);
        }
    }

    TBitReader in_;
    int32_t columns_;
    const ccitt::TTables& tables_;
    std::vector<int32_t> coding_;
    std::vector<int32_t> reference_;
    size_t pos_ = 0;
    bool error_ = false;
    bool forced_ = false;
    bool unknown_ = false;
    bool invalidMode_ = false;
};

// Zero bits before an end-of-line code (fill) are passed over: no code of a
// line starts with twelve zeros.
void skipFill(TBitReader& in) { in.SkipZerosBefore(12); }

bool atEndOfLineCode(TBitReader& in) { return !in.AtEnd() && in.Peek(12) == 1; }

} // namespace

bool CCITTFaxDecodeData(TBigByteArray& data, int32_t K, bool EndOfLine, bool BlackIs1, bool EndOfBlock, int32_t Rows,
                        int32_t Columns, bool EncodedByteAlign, TCCITTDecodeReport* report, int64_t pixelBudget)
{
    TCCITTDecodeReport rep;
    auto done = [&](bool result) {
        if (report)
            *report = rep;
        return result;
    };
    if (Columns < 1 || Columns > MaxCCITTColumns) {
        data.clear();
        rep.Refused = true;
        return done(false);
    }
    Rows = std::max(Rows, 0);
    const TBigByteArray input = data;
    TFaxDecoder decoder(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()), Columns);
    TBitReader& in = decoder.In();

    const int64_t rowBytes = (int64_t(Columns) + 7) / 8;
    const int64_t budgetRows = std::max<int64_t>(0, pixelBudget / Columns);
    // First estimate from what the data can hold and what /Rows says, at
    // most 4 MiB; the output then grows geometrically.
    int64_t estimateRows = std::min<int64_t>(budgetRows, int64_t(input.size()) * 8 + 1);
    if (Rows > 0)
        estimateRows = std::min<int64_t>(estimateRows, Rows);
    estimateRows = std::max<int64_t>(1, std::min<int64_t>(estimateRows, std::max<int64_t>(1, (4 << 20) / rowBytes)));
    QByteArray out;
    out.reserve(qsizetype(estimateRows * rowBytes));

    skipFill(in);
    // EOL codes are accepted whatever /EndOfLine says. Data that opens with
    // one carries them before every line (no line's first code starts with
    // more than seven zeros): its byte alignment then comes with the codes.
    bool carriesEOL = EndOfLine;
    if (atEndOfLineCode(in)) {
        in.Skip(12);
        carriesEOL = true;
    }
    bool next2D = K < 0;
    if (K > 0 && !in.AtEnd())
        next2D = in.Read(1) == 0;

    int64_t rows = 0;
    while (true) {
        // Fill or padding up to the end of the data is no line.
        skipFill(in);
        if (in.AtEnd())
            break;
        if (rows + 1 > budgetRows) {
            rep.BudgetCut = true;
            break;
        }
        const TLineEnd end = next2D ? decoder.DecodeLine2D() : decoder.DecodeLine1D();
        decoder.EndLine();
        const qsizetype at = out.size();
        if (out.capacity() < at + rowBytes)
            out.reserve(std::max<qsizetype>(out.capacity() * 2, at + qsizetype(rowBytes)));
        out.resize(at + qsizetype(rowBytes));
        decoder.WriteLine(reinterpret_cast<uint8_t*>(out.data()) + at);
        ++rows;
        const bool damaged = end != TLineEnd::Done || decoder.Unknown();
        if (decoder.Forced())
            ++rep.ForcedWidth;
        if (decoder.Unknown())
            ++rep.UnknownCodes;
        // Past an invalid mode code only an end-of-line code tells where the
        // next line starts.
        if (end == TLineEnd::EndOfData || (decoder.InvalidMode() && !EndOfLine)) {
            ++rep.DamagedRows;
            break;
        }
        if (!EndOfBlock && Rows > 0 && rows >= Rows) {
            rep.DamagedRows += damaged ? 1 : 0;
            break;
        }
        // Byte alignment: an end-of-line code carries its own fill, so that
        // it ends on a byte boundary and the next line follows it directly;
        // aligning first would cut into its zeros. Without EOL codes the
        // line is aligned first, so that fill bits and the next line's
        // leading zeros are never read together as an end-of-line code.
        if (EncodedByteAlign && !carriesEOL)
            in.AlignToByte();
        skipFill(in);
        bool gotEOL = false;
        if (atEndOfLineCode(in)) {
            in.Skip(12);
            gotEOL = true;
        }
        if (EncodedByteAlign && carriesEOL && !gotEOL)
            in.AlignToByte();
        if (damaged && EndOfLine && !gotEOL) {
            // Resynchronise on the next end-of-line code.
            ++rep.Resynchronised;
            while (!in.AtEnd() && (in.Peek(13) >> 1) != 1)
                in.Skip(1);
            if (!in.AtEnd()) {
                in.Skip(12);
                gotEOL = true;
            }
        }
        rep.DamagedRows += damaged ? 1 : 0;
        if (in.AtEnd())
            break;
        if (K > 0)
            next2D = in.Read(1) == 0;
        // Two end-of-line codes in a row end the block (T.6's EOFB, and the
        // first two of T.4's RTC, whose remaining codes are not needed).
        if (EndOfBlock && gotEOL && atEndOfLineCode(in))
            break;
    }

    rep.Rows = int32_t(rows);
    if (Rows > 0 && rows < Rows && !rep.BudgetCut) {
        rep.MissingRows = int32_t(Rows - rows);
        rep.DamagedRows += rep.MissingRows;
    }
    if (rep.BudgetCut)
        ++rep.DamagedRows;
    if (BlackIs1) {
        auto* p = reinterpret_cast<uint8_t*>(out.data());
        for (qsizetype i = 0; i < out.size(); ++i)
            p[i] = uint8_t(~p[i]);
    }
    data = std::move(out);
    return done(true);
}

} // namespace tessivo::pdf
