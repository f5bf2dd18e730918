/*
 * Turns a table of samples into a function of M inputs and N outputs. The constructor checks the
 * dictionary step by step, loads the table scaled to 0..1 and sets Ok as its last act, so every
 * early return skips that. Transform then maps each input to a position in the grid, blends the
 * samples around that point and stretches the result to Decode. Both sides share one layout: the
 * first input varies fastest and the N outputs of a grid point lie next to each other.
 */
#include "pdf/content/colorspace/PdfFunctionReading.h"
#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <algorithm>
#include <cmath>

namespace tessivo::pdf {

namespace {

bool acceptedSampleWidth(int64_t bits)
{
    switch (bits) {
    case 1: case 2: case 4: case 8: case 12: case 16: case 24: case 32: return true;
    default: return false;
    }
}

// Samples of any width up to 32 bits, high bits first; past the end of the
// data they read as 0.
class TSampleBits {
public:
    // The data is held by reference and must outlive the reader.
    TSampleBits(const QByteArray& data, int32_t bits) : data_(data), bits_(bits) {}
    uint32_t Next()
    {
        // Samples follow each other without padding. At 12 bits the first call takes two bytes and
        // keeps 4 bits, and the second needs only one byte more. Between calls fewer than 8 bits
        // are held, so the 64-bit buffer has room for any accepted width.
        while (held_ < bits_) {
            const uint8_t b = next_ < size_t(data_.size()) ? uint8_t(data_[qsizetype(next_)]) : 0;
            ++next_;
            buffer_ = (buffer_ << 8) | b;
            held_ += 8;
        }
        held_ -= bits_;
        return uint32_t((buffer_ >> held_) & ((uint64_t(1) << bits_) - 1));
    }

private:
    const QByteArray& data_;
    int32_t bits_;
    size_t next_ = 0;
    uint64_t buffer_ = 0;
    int32_t held_ = 0;
};

} // namespace

TSampledPDFFunction::TSampledPDFFunction(TPDFStruct& pdf, QByteArray dict, int32_t number,
                                         TPDFFunctionReading& reading)
{
    if (number <= 0 || !ReadDomainRange(pdf, dict, true))
        return;
    // Transform divides by the width of each domain, so an empty one is refused; the negated test
    // refuses NaN bounds as well.
    for (int32_t i = 0; i < M; ++i)
        if (!(Domain[size_t(i)].Min < Domain[size_t(i)].Max))
            return;
    std::vector<double> v;
    if (ReadPDFFunctionNumbers(pdf, dict, "/Size", v, MaxInputs + 1, true) != M)
        return;
    // The table's size is checked against the limits before the data is
    // read, and against the data before anything is sized by it.
    int64_t samples = N;
    for (int32_t i = 0; i < M; ++i) {
        if (v[size_t(i)] < 1 || v[size_t(i)] > reading.SamplesLeft)
            return;
        Size[size_t(i)] = int32_t(v[size_t(i)]);
        samples *= Size[size_t(i)];
        if (samples > reading.SamplesLeft)
            return;
    }
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(pdf, dict, "/BitsPerSample", pos) != vtInteger)
        return;
    const int64_t bits = ReadPDFInteger(dict, pos);
    if (!acceptedSampleWidth(bits))
        return;
    BitsPerSample = int32_t(bits);
    // Encode and Decode of another count are passed over for their defaults.
    if (ReadPDFFunctionNumbers(pdf, dict, "/Encode", v, 2 * MaxInputs + 2) / 2 == M) {
        TakePDFFunctionIntervals(v, M, Encode.data(), false);
    } else {
        for (int32_t i = 0; i < M; ++i)
            Encode[size_t(i)] = {0.0f, float(Size[size_t(i)] - 1)};
    }
    if (ReadPDFFunctionNumbers(pdf, dict, "/Decode", v, 2 * MaxOutputs + 2) / 2 == N)
        TakePDFFunctionIntervals(v, N, Decode.data(), false);
    else
        std::copy(Range.begin(), Range.begin() + N, Decode.begin());
    QByteArray data;
    // 100 samples of 12 bits need 150 bytes, as 150 * 8 / 12 = 100; with 149 bytes the function is
    // refused.
    if (!ReadPDFFunctionStream(pdf, number, data) || samples > int64_t(data.size()) * 8 / BitsPerSample)
        return;
    reading.SamplesLeft -= samples;
    Samples.resize(size_t(samples));
    TSampleBits source(data, BitsPerSample);
    const double top = double((uint64_t(1) << BitsPerSample) - 1);
    for (float& s : Samples)
        s = float(source.Next() / top);
    Ok = true;
}

void TSampledPDFFunction::Transform(const float* in, float* out) const
{
    std::array<int32_t, MaxInputs> low{}, high{};
    std::array<double, MaxInputs> frac{};
    for (int32_t i = 0; i < M; ++i) {
        const TPDFFunctionInterval& d = Domain[size_t(i)];
        const TPDFFunctionInterval& e = Encode[size_t(i)];
        const double x = std::isnan(in[i]) ? d.Min : in[i];
        double p = e.Min + (x - d.Min) / (double(d.Max) - d.Min) * (double(e.Max) - e.Min);
        const double last = Size[size_t(i)] - 1;
        // Inputs outside the domain end at the grid's edge here, and the negated test sends a NaN
        // position to 0.
        p = !(p >= 0) ? 0 : std::min(p, last);
        low[size_t(i)] = int32_t(std::floor(p));
        high[size_t(i)] = int32_t(std::ceil(p));
        frac[size_t(i)] = p - low[size_t(i)];
    }
    std::array<double, MaxOutputs> sum{};
    // Each corner of the cell around the point, weighted by its nearness.
    for (uint32_t corner = 0; corner < (1u << M); ++corner) {
        double weight = 1;
        size_t index = 0;
        // Going from the last input to the first makes the first vary fastest: with sizes 4 and 3,
        // grid point (1, 2) has index 2 * 4 + 1 = 9.
        for (int32_t i = M - 1; i >= 0; --i) {
            const bool up = (corner >> i) & 1;
            weight *= up ? frac[size_t(i)] : 1 - frac[size_t(i)];
            index = index * size_t(Size[size_t(i)]) + size_t(up ? high[size_t(i)] : low[size_t(i)]);
        }
        if (weight == 0)
            continue;
        for (int32_t j = 0; j < N; ++j)
            sum[size_t(j)] += weight * Samples[index * size_t(N) + size_t(j)];
    }
    for (int32_t j = 0; j < N; ++j) {
        const TPDFFunctionInterval& d = Decode[size_t(j)];
        // With Decode -1..1 a blended value of 0.75 gives -1 + 2 * 0.75 = 0.5.
        out[j] = float(d.Min + (double(d.Max) - d.Min) * sum[size_t(j)]);
    }
    ClipOutputs(out);
}

} // namespace tessivo::pdf
