#pragma once
// PDF functions: the name Identity and function dictionaries of types 0
// (sampled), 2 (exponential), 3 (stitching) and 4 (PostScript calculator),
// read from a value of a PDF text with the document's references resolved.
// A function that cannot be read is refused as a whole (Ok false, and the
// factory gives null); evaluating one never fails, whatever its inputs.

#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf {

struct TPDFFunctionReading;

struct TPDFFunctionInterval {
    float Min = 0;
    float Max = 0;
};

class TPDFFunction {
public:
    static constexpr int32_t MaxInputs = 8;
    static constexpr int32_t MaxOutputs = 32;

    virtual ~TPDFFunction() = default;

    bool Ok = false;
    int32_t M = 0; // inputs
    int32_t N = 0; // outputs
    std::array<TPDFFunctionInterval, MaxInputs> Domain{};
    std::array<TPDFFunctionInterval, MaxOutputs> Range{};
    bool HasRange = false;

    // /Domain and /Range of the function dictionary dict (references in it
    // are spliced in place). /Range may be absent unless rangeRequired; an
    // interval whose minimum exceeds its maximum, or more intervals than the
    // bounds above, fail.
    bool ReadDomainRange(TPDFStruct& pdf, QByteArray& dict, bool rangeRequired);
    // in holds M values, out receives N.
    virtual void Transform(const float* in, float* out) const;

protected:
    // x within Domain[i]; NaN gives the minimum.
    float ClipInput(int32_t i, float x) const;
    // Each output within its Range where there is one, and finite.
    void ClipOutputs(float* out) const;
};

// The name /Identity: one input handed on unchanged.
class TIdentityPDFFunction : public TPDFFunction {
public:
    TIdentityPDFFunction();
    void Transform(const float* in, float* out) const override;
};

// Type 0: a table of samples in the function's stream, interpolated.
class TSampledPDFFunction : public TPDFFunction {
public:
    // dict is the stream object's dictionary; number is that object.
    TSampledPDFFunction(TPDFStruct& pdf, QByteArray dict, int32_t number, TPDFFunctionReading& reading);
    void Transform(const float* in, float* out) const override;

    std::array<int32_t, MaxInputs> Size{};
    int32_t BitsPerSample = 0;
    std::array<TPDFFunctionInterval, MaxInputs> Encode{};
    std::array<TPDFFunctionInterval, MaxOutputs> Decode{};
    std::vector<float> Samples; // each within 0..1, the first input varying fastest
};

// Type 2: C0 + x^N (C1 - C0).
class TExponentialPDFFunction : public TPDFFunction {
public:
    TExponentialPDFFunction(TPDFStruct& pdf, QByteArray dict);
    void Transform(const float* in, float* out) const override;

    std::array<float, MaxOutputs> C0{};
    std::array<float, MaxOutputs> C1{};
    float Exponent = 1;
};

// Type 3: one-input functions each over its part of the domain.
class TStitchingPDFFunction : public TPDFFunction {
public:
    TStitchingPDFFunction(TPDFStruct& pdf, QByteArray dict, TPDFFunctionReading& reading);
    void Transform(const float* in, float* out) const override;

    std::vector<std::unique_ptr<TPDFFunction>> Functions;
    std::vector<float> Bounds;
    std::vector<TPDFFunctionInterval> Encode; // one per function
};

// Type 4: a program of the PostScript calculator language, compiled once.
class TPostScriptPDFFunction : public TPDFFunction {
public:
    TPostScriptPDFFunction(TPDFStruct& pdf, QByteArray dict, int32_t number);
    void Transform(const float* in, float* out) const override;

    // Operands one evaluation may hold at once, and operators it may run.
    static constexpr int32_t MaxStack = 100;
    static constexpr int32_t MaxOperations = 100'000;
    // Instructions a program may compile to.
    static constexpr int32_t MaxInstructions = 1'000'000;

    struct TInstruction {
        uint8_t Op = 0;
        int32_t Target = 0;  // jumps: the instruction to go on at
        double Value = 0;    // pushed numbers
    };
    std::vector<TInstruction> Program;

    // The program's text compiled into Program; false for unknown operators,
    // unbalanced braces and blocks not followed by if or ifelse.
    bool Compile(const QByteArray& text);

private:
    bool run(const float* in, float* out) const;
};

// Functions nested inside stitching functions, at most this deep in all.
constexpr int32_t MaxPDFFunctionDepth = 8;

// The function given by the value at position (1-based) of text, read
// through the document pdf: the name Identity, or a function dictionary
// (a stream's for types 0 and 4, which a reference must then name).
// position moves past the value. Null for anything else and for a function
// that cannot be read.
std::unique_ptr<TPDFFunction> CreatePDFFunction(const QByteArray& text, TPDFStruct& pdf, int32_t& position);

} // namespace tessivo::pdf
