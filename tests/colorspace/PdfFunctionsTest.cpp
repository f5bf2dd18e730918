// PDF functions read from documents written here: each kind evaluated at
// points whose outputs were worked out by hand, and the functions that must
// be refused, with the bounds on what a file can make the reader do.

#include "FunctionPdf.h"
#include "TestSupport.h"

#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <memory>
#include <vector>

using namespace tessivo::pdf;
using tessivo::test::TFunctionPdf;

namespace {

// One object of a test document, held as data so that a case table can list it. IsStream, not an
// empty Data, decides how pdfOf writes it, so a stream with no bytes still comes out as a stream,
// and Data is ignored for a plain object.
struct FixtureObject {
    int Number;
    QByteArray Text; // a plain object's value, or a stream's dictionary entries
    QByteArray Data; // a stream's data
    bool IsStream;
};
// Number should be 3 or more: TFunctionPdf::Bytes writes its own catalog and page tree over
// objects 1 and 2, whatever was given there.
FixtureObject plain(int number, const QByteArray& value) { return {number, value, {}, false}; }
// The entries come without the angle brackets and without /Length, because TFunctionPdf::Stream
// adds both and takes the length from the data. A case can therefore have a table too short for
// its /Size while the stream itself stays well formed.
FixtureObject stream(int number, const QByteArray& entries, const QByteArray& data)
{
    return {number, entries, data, true};
}
// Two digits make one byte, so "1f80" is the two bytes 0x1f and 0x80. The sample tables below are
// written this way to let their bit layout be read off the digits.
QByteArray hex(const char* digits) { return QByteArray::fromHex(digits); }

// Turns a case's objects into the bytes of a whole PDF. The builder keeps objects by number, so
// their order in the list does not matter, and of two with the same number the later one wins.
QByteArray pdfOf(const std::vector<FixtureObject>& objects)
{
    TFunctionPdf pdf;
    for (const FixtureObject& o : objects) {
        if (o.IsStream)
            pdf.Stream(o.Number, o.Text, o.Data);
        else
            pdf.Object(o.Number, o.Text);
    }
    return pdf.Bytes();
}

// The document open, and the function the value text names in it.
struct OpenFunction {
    // Declared before Function because members are destroyed in reverse order: the function goes
    // first, while the document it was read from is still open.
    TPDFFile File;
    std::unique_ptr<TPDFFunction> Function;
};

// Opens a document made of the objects and reads one function from it. By default the value is a
// reference to object 3, which is why the cases put the function under test there. A null Function
// in the result means the reader refused it, and the callers check for that themselves.
std::unique_ptr<OpenFunction> openFunction(const std::vector<FixtureObject>& objects,
                                           const QByteArray& value = "3 0 R",
                                           const TPDFLimits& limits = DefaultPDFLimits())
{
    // Held by pointer, so the file and the function reach the caller together without the file
    // being copied or moved.
    auto open = std::make_unique<OpenFunction>();
    const TPDFOpenStatus status = open->File.OpenBytes(pdfOf(objects), nullptr, limits);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so compiles
    // only in a function returning void. A document that fails to open is still reported here,
    // apart from any later complaint about the function.
    EXPECT_EQ(status, TPDFOpenStatus::Ok);
    // Positions in the value text count from 1, so this is its first character. The reader takes
    // the position by reference and moves it, which is why a named variable is needed.
    int32_t position = 1;
    open->Function = CreatePDFFunction(value, open->File.Document(), position);
    return open;
}

// One evaluation and its expected result. The lengths matter as well as the numbers: expectOutputs
// requires the function to take In.size() inputs and give Out.size() outputs.
struct Point {
    std::vector<float> In;
    std::vector<float> Out;
};

// A function with the points to try on it. The document is built and opened once per case, and all
// the points then run on the same function object, so a result must not depend on the points
// before it.
struct EvaluationCase {
    const char* Name;
    std::vector<FixtureObject> Objects; // the function is object 3
    std::vector<Point> Points;
};

// Evaluates one point and compares each output. A fatal failure here leaves only this helper, so
// the caller goes on to its next point.
void expectOutputs(const TPDFFunction& f, const Point& point)
{
    // Both counts are checked before the call because Transform gets bare pointers: with a wrong
    // count it could read or write past the ends of the vectors.
    ASSERT_EQ(f.M, int32_t(point.In.size()));
    ASSERT_EQ(f.N, int32_t(point.Out.size()));
    // Filled with a value that no case expects, so an output that Transform leaves unwritten fails
    // the comparison, where a zero could pass by chance.
    std::vector<float> out(point.Out.size(), -12345.0f);
    // The tolerance below is 1e-5 up to a magnitude of 1 and grows with the expected value beyond
    // that: for -1000 it is 0.01, in keeping with the relative precision of a float.
    f.Transform(point.In.data(), out.data());
    for (size_t j = 0; j < out.size(); ++j)
        EXPECT_NEAR(out[j], point.Out[j], 1e-5 * std::max(1.0f, std::fabs(point.Out[j])))
            << "input " << point.In[0] << ", output " << j;
}

// Runs each case of a table in turn. The trace adds the case's name to any failure beneath it,
// including those raised inside expectOutputs.
void runEvaluationCases(const std::vector<EvaluationCase>& cases)
{
    for (const EvaluationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto open = openFunction(c.Objects);
        // Fatal, since the lines after it dereference the function. It ends the whole table, so
        // cases after one that made no function are not run.
        ASSERT_TRUE(open->Function) << "no function made";
        EXPECT_TRUE(open->Function->Ok);
        for (const Point& point : c.Points)
            expectOutputs(*open->Function, point);
    }
}

// ---- Type 2 -------------------------------------------------------------------

TEST(PdfFunctions, ExponentialFunctions)
{
    // Each output is C0 + x^N * (C1 - C0), with x first clipped to the Domain. In the case without
    // Range, 0.5 gives 10 + 0.5 * 10 = 15 for the second output, and 3 is clipped to 2, giving 10
    // + 2 * 10 = 30. In the case with references, C0 is [0 2] and C1 is [1 1], so 0.5 gives 0.5
    // and 2 - 0.5 = 1.5. Missing C0 and C1 act as 0 and 1.
    runEvaluationCases({
        {"three outputs falling from C0 to C1",
         {plain(3, "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1 0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>")},
         {{{0.25f}, {0.75f, 0.75f, 0.75f}}, {{1}, {0, 0, 0}}, {{-1}, {1, 1, 1}}}},
        {"x to the power N without C0 and C1",
         {plain(3, "<< /FunctionType 2 /Domain [0 1] /Range [0 1] /N 2 >>")},
         {{{0.5f}, {0.25f}}, {{0.9f}, {0.81f}}, {{2}, {1}}}},
        {"no Range: the outputs C0 and C1 give, unclipped",
         {plain(3, "<< /FunctionType 2 /Domain [0 2] /C0 [0 10] /C1 [1 20] /N 1 >>")},
         {{{0.5f}, {0.5f, 15}}, {{2}, {2, 30}}, {{3}, {2, 30}}}},
        {"no Range, C0 or C1: one output",
         {plain(3, "<< /FunctionType 2 /Domain [0 1] /N 3 >>")},
         {{{0.5f}, {0.125f}}}},
        {"a fractional exponent",
         {plain(3, "<< /FunctionType 2 /Domain [0 4] /Range [0 10] /N 0.5 >>")},
         {{{0.25f}, {0.5f}}, {{4}, {2}}}},
        {"entries and array items given by reference",
         {plain(3, "<< /FunctionType 2 /Domain 4 0 R /C0 [0 5 0 R] /C1 [1 1] /N 6 0 R >>"), plain(4, "[0 1]"),
          plain(5, "2"), plain(6, "1")},
         {{{0.5f}, {0.5f, 1.5f}}}},
    });
}

// ---- Type 0 -------------------------------------------------------------------

TEST(PdfFunctions, SampledFunctionsOfEachSampleWidth)
{
    // A sample is divided by the largest value its width holds, and an input between two samples
    // is interpolated linearly. With 8 bits and five samples, 0.875 lands at 3.5, halfway between
    // 0xc0 and 0xff: (192 + 255) / 2 / 255 = 447/510. Samples are packed without gaps: at 12 bits,
    // "fff8000010" holds fff, 800 and 001, then four bits of padding. The first 32-bit sample,
    // 0x80000000, would turn negative if it were read as signed.
    runEvaluationCases({
        {"8 bits, inputs outside the domain clipped to the first and last sample",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [5] /BitsPerSample 8", hex("004080c0ff"))},
         {{{0}, {0}},
          {{0.25f}, {64.0f / 255}},
          {{0.125f}, {32.0f / 255}},
          {{0.875f}, {447.0f / 510}},
          {{-1}, {0}},
          {{2}, {1}}}},
        {"4 bits: two samples a byte, the high nibble first",
         {stream(3, "/FunctionType 0 /Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample 4", hex("1f80"))},
         {{{0}, {1.0f / 15}}, {{1}, {1}}, {{1.5f}, {23.0f / 30}}, {{2}, {8.0f / 15}}, {{3}, {0}}}},
        {"1 bit: eight samples a byte, the high bit first",
         {stream(3, "/FunctionType 0 /Domain [0 7] /Range [0 1] /Size [8] /BitsPerSample 1", hex("a5"))},
         {{{0}, {1}}, {{1}, {0}}, {{2}, {1}}, {{4}, {0}}, {{5}, {1}}, {{6}, {0}}, {{7}, {1}}, {{4.5f}, {0.5f}}}},
        {"2 bits",
         {stream(3, "/FunctionType 0 /Domain [0 3] /Range [0 1] /Size [4] /BitsPerSample 2", hex("1b"))},
         {{{1}, {1.0f / 3}}, {{1.5f}, {0.5f}}, {{3}, {1}}}},
        {"12 bits: one and a half bytes a sample",
         {stream(3, "/FunctionType 0 /Domain [0 2] /Range [0 1] /Size [3] /BitsPerSample 12", hex("fff8000010"))},
         {{{0}, {1}}, {{1}, {2048.0f / 4095}}, {{2}, {1.0f / 4095}}, {{0.5f}, {6143.0f / 8190}}}},
        {"16 bits, high byte first",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 16", hex("00018000"))},
         {{{0}, {1.0f / 65535}}, {{1}, {32768.0f / 65535}}}},
        {"24 bits",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 24", hex("000000ffffff"))},
         {{{0.5f}, {0.5f}}, {{0.25f}, {0.25f}}}},
        {"32 bits, unsigned",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 32", hex("80000000ffffffff"))},
         {{{0}, {0.5f}}, {{1}, {1}}, {{0.5f}, {0.75f}}}},
    });
}

// Covers the steps around the table lookup: Encode maps an input to a table position, Decode maps
// the interpolated sample to an output, and Range clips last. An Encode or Decode array of the
// wrong length is ignored in favour of its default; it does not make the function unreadable.
TEST(PdfFunctions, SampledFunctionsEncodeDecodeAndDimensions)
{
    // With Decode [10 20], 0.5 gives 15, which Range cuts to 12. With Encode [2 0], 0.75 lands at
    // 0.5, between 0x00 and 0x80, giving 64/255. The 2 x 2 table holds 0, 0.2, 0.4 and 1: at
    // (0.25, 0.75) the first row gives 0.05 and the second 0.55, and 0.25 * 0.05 + 0.75 * 0.55 =
    // 0.425. The point (1, 0) gives 0.2, the second sample, which shows that the first input
    // varies fastest.
    runEvaluationCases({
        {"Decode maps the samples, Range clips the result",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 12] /Decode [10 20] /Size [2] /BitsPerSample 8",
                 hex("00ff"))},
         {{{0.5f}, {12}}, {{0}, {10}}, {{0.1f}, {11}}}},
        {"Decode of the wrong count falls back to Range",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 2] /Decode [0 1 0 1] /Size [2] /BitsPerSample 8",
                 hex("00ff"))},
         {{{1}, {2}}, {{0.5f}, {1}}}},
        {"Encode of the wrong count falls back to 0..Size-1",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Encode [0 1 0 1] /Size [3] /BitsPerSample 8",
                 hex("0080ff"))},
         {{{0.5f}, {128.0f / 255}}, {{0.25f}, {64.0f / 255}}}},
        {"Encode reversed",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Encode [2 0] /Size [3] /BitsPerSample 8",
                 hex("0080ff"))},
         {{{0}, {1}}, {{1}, {0}}, {{0.75f}, {64.0f / 255}}}},
        {"two outputs, interleaved",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1] /Size [2] /BitsPerSample 8", hex("00ffff00"))},
         {{{0.5f}, {0.5f, 0.5f}}, {{0}, {0, 1}}, {{1}, {1, 0}}}},
        {"two inputs, bilinear, the first input varying fastest",
         {stream(3, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", hex("003366ff"))},
         {{{0.5f, 0.5f}, {0.4f}},
          {{1, 0}, {0.2f}},
          {{0, 1}, {0.4f}},
          {{0.25f, 0.75f}, {0.425f}},
          {{2, -1}, {0.2f}}}},
    });
}

// ---- Type 3 -------------------------------------------------------------------

TEST(PdfFunctions, StitchingFunctions)
{
    const FixtureObject rising = plain(4, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    // Its outputs, 10 to 20, do not meet those of rising, 0 to 1, so a result shows at once which
    // member was used.
    const FixtureObject upper = plain(5, "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >>");
    // The input picks a part, and Encode maps that part onto the member's own input. With a bound
    // at 0.5, 0.49 gives 0.49 / 0.5 = 0.98 in the first member, while 0.75 is halfway through the
    // second and gives 15. When the last bound equals the Domain maximum, the last part runs from
    // 1 to 1 and there is no width to divide by, so the input becomes the Encode minimum: 0.5,
    // hence 5 + 0.5 = 5.5.
    runEvaluationCases({
        {"two parts: a value on the bound goes to the part above",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 5 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>"),
          rising, upper},
         {{{0.25f}, {0.5f}},
          {{0.49f}, {0.98f}},
          {{0.5f}, {10}},
          {{0.75f}, {15}},
          {{1}, {20}},
          {{-5}, {0}},
          {{5}, {20}}}},
        {"a last part of no width maps to its Encode minimum",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 5 0 R 6 0 R] /Bounds [0.5 1] "
                   "/Encode [0 1 0 1 0.5 1] >>"),
          rising, upper, plain(6, "<< /FunctionType 2 /Domain [0 1] /C0 [5] /C1 [6] /N 1 >>")},
         {{{1}, {5.5f}}, {{0.99f}, {19.8f}}, {{0.5f}, {10}}}},
        {"direct members, Encode reversed, Range clipping",
         {plain(3, "<< /FunctionType 3 /Domain [0 2] /Range [0 12] /Functions [<< /FunctionType 2 /Domain [0 1] "
                   "/C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [20] /N 1 >>] "
                   "/Bounds [1] /Encode [1 0 0 1] >>")},
         {{{0.5f}, {0.5f}}, {{0}, {1}}, {{1}, {10}}, {{1.5f}, {12}}}},
        {"a sampled stream and Identity as members",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R /Identity] /Bounds [0.5] /Encode [0 1 0 1] >>"),
          stream(4, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", hex("00ff"))},
         {{{0.25f}, {0.5f}}, {{0.75f}, {0.5f}}, {{1}, {1}}}},
    });
}

// ---- Type 4 -------------------------------------------------------------------

// A calculator function of one input in [-100, 100] with outputs in
// [-1000, 1000] (as many as outputs gives).
FixtureObject calculator(const QByteArray& program, int outputs = 1, const QByteArray& domain = "[-100 100]")
{
    // The number of Range pairs sets the number of outputs, so outputs must match the length of
    // each expected result. The minimum, -1000, is also what a program that fails as it runs
    // gives.
    QByteArray range;
    for (int i = 0; i < outputs; ++i)
        range += "-1000 1000 ";
    return stream(3, "/FunctionType 4 /Domain " + domain + " /Range [" + range + "]", program);
}

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Programs that run to their end, but for one that fails on some inputs only. The inputs start on
// the stack, so programs working on constants begin with pop, and the results are read with the
// last output on top. The program { 2 3 } shows that values lower down are ignored: the input 9
// stays beneath the two outputs.
TEST(PdfFunctions, CalculatorFunctions)
{
    // Signs and halves are where an implementation can easily differ: -7 2 idiv gives -3 and -7 2
    // mod gives -1, both truncating towards zero, while round takes halves upwards, so -2.5 gives
    // -2. Angles from atan run from 0 up to 360, so -1 0 atan is 270 and not -90. The braces in
    // the % comment must not count as a block. The long program runs 80000 numbers and operators,
    // inside the bound that the failure test below exceeds with 120000.
    runEvaluationCases({
        {"arithmetic", {calculator("{ 2 mul 1 add }")}, {{{3}, {7}}, {{-2.5f}, {-4}}}},
        {"two inputs", {calculator("{ dup mul exch dup mul add sqrt }", 1, "[-10 10 -10 10]")}, {{{3, 4}, {5}}}},
        {"integer division and remainders",
         {calculator("{ pop 7 2 idiv 7 2 mod -7 2 mod -7 2 idiv }", 4)},
         {{{0}, {3, 1, -1, -3}}}},
        {"angles in degrees",
         {calculator("{ pop 30 sin 60 cos 1 1 atan 0 -1 atan -1 0 atan }", 5)},
         {{{0}, {0.5f, 0.5f, 45, 180, 270}}}},
        {"conversions, rounding, powers and logarithms",
         {calculator("{ pop 2.5 cvi 2.5 round -2.5 round 2.7 truncate 2.3 ceiling -2.3 floor 2 8 exp 100 log 1 ln "
                     "3 cvr 2 3 div -4 abs 4 neg }",
                     13)},
         {{{0}, {2, 3, -2, 2, 3, -3, 256, 2, 0, 3, 2.0f / 3, 4, -4}}}},
        {"ifelse on a comparison",
         {calculator("{ 0.5 gt { 10 } { 20 } ifelse }")},
         {{{0.7f}, {10}}, {{0.2f}, {20}}, {{0.5f}, {20}}}},
        {"if", {calculator("{ dup 0.5 lt { pop 0 } if }")}, {{{0.3f}, {0}}, {{0.8f}, {0.8f}}}},
        {"nested blocks",
         {calculator("{ dup 0.5 lt { 0.25 lt { 1 } { 2 } ifelse } { pop 3 } ifelse }")},
         {{{0.1f}, {1}}, {{0.3f}, {2}}, {{0.9f}, {3}}}},
        {"booleans and bits",
         {calculator("{ pop 12 10 and 12 10 or 12 10 xor 1 4 bitshift 256 -4 bitshift 5 not "
                     "1 2 eq 3 3 eq and { 1 } { 0 } ifelse true false or { 1 } { 0 } ifelse "
                     "true true xor { 1 } { 0 } ifelse false not { 1 } { 0 } ifelse 1 1 ne { 1 } { 0 } ifelse "
                     "2 2 ge { 1 } { 0 } ifelse 1 2 le { 1 } { 0 } ifelse 1.0 1 eq { 1 } { 0 } ifelse "
                     "% a comment to the end of the line { }\n"
                     "1 2 gt { 1 } { 0 } ifelse }",
                     15)},
         {{{0}, {8, 14, 6, 16, 16, -6, 0, 1, 0, 1, 0, 1, 1, 1, 0}}}},
        {"roll up", {calculator("{ pop 1 2 3 3 1 roll }", 3)}, {{{0}, {3, 1, 2}}}},
        {"roll down", {calculator("{ pop 1 2 3 3 -1 roll }", 3)}, {{{0}, {2, 3, 1}}}},
        {"index", {calculator("{ pop 1 2 3 2 index }", 4)}, {{{0}, {1, 2, 3, 1}}}},
        {"copy", {calculator("{ pop 1 2 2 copy }", 4)}, {{{0}, {1, 2, 1, 2}}}},
        {"exch and dup", {calculator("{ pop 1 2 exch 4 dup }", 4)}, {{{0}, {2, 1, 4, 4}}}},
        {"the outputs are the top of the stack", {calculator("{ 2 3 }", 2)}, {{{9}, {2, 3}}}},
        {"a failure on some inputs only",
         {calculator("{ dup 0.5 gt { 0 div } if }")},
         {{{0.7f}, {-1000}}, {{0.3f}, {0.3f}}}},
        {"inputs clipped to the domain, outputs to the range",
         {stream(3, "/FunctionType 4 /Domain [0 1 0 1] /Range [-5 5 0 10]", "{ 100 mul }")},
         {{{5, 0.5f}, {1, 10}}, {{-3, 0.01f}, {0, 1}}}},
        {"a long program within the operation bound", {calculator("{ " + repeated("1 pop ", 40000) + "}")},
         {{{3}, {3}}}},
    });
}

// Programs that fail as they run give the minimum of each range.
TEST(PdfFunctions, CalculatorFailuresGiveRangeMinimums)
{
    // These programs are well formed, so a function is made and the failure shows only in its
    // output. Overflow comes from the input plus 100 copies, 101 values in all. Inputs arrive as
    // reals, which is why 2 idiv fails on its operand type, and why the case of integer division
    // by zero needs cvi first to reach the zero divisor.
    const struct {
        const char* Name;
        QByteArray Program;
    } cases[] = {
        {"operand stack overflow", "{ " + repeated("dup ", 100) + "}"},
        {"operand stack underflow", "{ pop pop }"},
        {"no result left", "{ pop }"},
        {"a boolean result", "{ pop true }"},
        {"a boolean added", "{ true add }"},
        {"division by zero", "{ 0 div }"},
        {"integer division by zero", "{ cvi 0 idiv }"},
        {"a real to idiv", "{ 2 idiv }"},
        {"logarithm of zero", "{ pop 0 ln }"},
        {"square root of a negative", "{ pop -1 sqrt }"},
        {"cvi out of range", "{ pop 1e20 cvi }"},
        {"roll deeper than the stack", "{ 5 1 roll }"},
        {"index past the bottom", "{ 3 index }"},
        {"copy more than the stack", "{ 2 copy }"},
        {"if without a boolean", "{ 1 { 2 } if }"},
        {"more operations than one evaluation may run", "{ " + repeated("1 pop ", 60000) + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto open = openFunction({stream(3, "/FunctionType 4 /Domain [-10 10] /Range [-5 5]", c.Program)});
        ASSERT_TRUE(open->Function);
        // The input 3 lies inside the Range, so a program cut short that handed back what was on
        // its stack would give 3 and not the expected -5.
        expectOutputs(*open->Function, {{3}, {-5}});
    }
}

// ---- Identity and positions ------------------------------------------------------

TEST(PdfFunctions, ReadsTheValueAtAPositionAndMovesPastIt)
{
    // The fourth item of a Separation array stands in for a value in the middle of a longer text.
    // The last case gives 7 back as 7: Identity has no Domain or Range to clip by.
    const struct {
        const char* Name;
        QByteArray Text; // the function is the fourth item
        Point At;
    } cases[] = {
        {"a reference", "[/Separation /Spot /DeviceGray 3 0 R] ", {{0.25f}, {0.75f}}},
        {"a dictionary in place",
         "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] ",
         {{0.25f}, {0.75f}}},
        {"the name Identity", "[/Separation /Spot /DeviceGray /Identity] ", {{0.3f}, {0.3f}}},
        {"Identity hands on any value", "[/Separation /Spot /DeviceGray /Identity] ", {{7}, {7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPDFFile file;
        ASSERT_EQ(file.OpenBytes(pdfOf({plain(3, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>")})),
                  TPDFOpenStatus::Ok);
        // "/DeviceGray" has 11 characters, so adding 12 to its index gives the position, counted
        // from 1, of the space just after it. The reader must skip that space by itself.
        const int32_t start = int32_t(c.Text.indexOf("/DeviceGray") + 12);
        int32_t position = start;
        const auto f = CreatePDFFunction(c.Text, file.Document(), position);
        ASSERT_TRUE(f);
        expectOutputs(*f, c.At);
        // The index of the closing bracket plus 1 is the bracket's own position counted from 1.
        // The position must therefore stop on the bracket, whether the value was a reference, a
        // dictionary or a name, so that a caller can go on reading the array from there.
        EXPECT_EQ(position, c.Text.lastIndexOf(']') + 1) << "the position is left just past the value";
    }
}

// ---- Refusals ---------------------------------------------------------------------

TEST(PdfFunctions, RefusesFunctionsThatCannotBeRead)
{
    // Left open at the end so that each case adds its own width. The data given with the widths 3,
    // 0 and 33 is long enough for two samples (33 bits need 66, and 80 are there), so the refusal
    // must come from the width and not from a short table.
    const QByteArray sampled = "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample ";
    const FixtureObject rising = plain(4, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
    // Faults that show when the function is read. A power that fails somewhere in the Domain
    // belongs here too: N -1 with 0 in the Domain, or N 0.5 with negatives, is refused at once,
    // whereas a calculator program that may fail is accepted and gives its Range minimum. The
    // functions and references that lead back to themselves also check that reading comes to an
    // end.
    const struct {
        const char* Name;
        std::vector<FixtureObject> Objects;
    } cases[] = {
        {"a name other than Identity", {plain(3, "/Linear")}},
        {"a number", {plain(3, "42")}},
        {"an object that is not there", {plain(4, "null")}},
        {"no FunctionType", {plain(3, "<< /Domain [0 1] /N 1 >>")}},
        {"FunctionType as a name", {plain(3, "<< /FunctionType /2 /Domain [0 1] /N 1 >>")}},
        {"FunctionType 1", {plain(3, "<< /FunctionType 1 /Domain [0 1] /Range [0 1] >>")}},
        {"FunctionType 5", {plain(3, "<< /FunctionType 5 /Domain [0 1] /Range [0 1] >>")}},
        {"a Domain minimum above its maximum", {plain(3, "<< /FunctionType 2 /Domain [1 0] /N 1 >>")}},
        {"no Domain", {plain(3, "<< /FunctionType 2 /N 1 >>")}},
        {"nine inputs",
         {stream(3, "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1]", "{ }")}},
        // Type 2.
        {"exponential: C0 count other than the Range's",
         {plain(3, "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1] /C0 [0] /C1 [1 1] /N 1 >>")}},
        {"exponential: C0 and C1 counts differ",
         {plain(3, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1 1] /N 1 >>")}},
        {"exponential: two inputs", {plain(3, "<< /FunctionType 2 /Domain [0 1 0 1] /N 1 >>")}},
        {"exponential: no N", {plain(3, "<< /FunctionType 2 /Domain [0 1] >>")}},
        {"exponential: a negative power at 0", {plain(3, "<< /FunctionType 2 /Domain [0 1] /N -1 >>")}},
        {"exponential: a fractional power of negatives", {plain(3, "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>")}},
        // Type 0.
        {"sampled: Size count other than the Domain's",
         {stream(3, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2] /BitsPerSample 8", hex("00ff00ff"))}},
        {"sampled: no Range",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8", hex("00ff"))}},
        {"sampled: 3 bits a sample", {stream(3, sampled + "3", hex("ffff"))}},
        {"sampled: 0 bits a sample", {stream(3, sampled + "0", hex("ffff"))}},
        {"sampled: 33 bits a sample", {stream(3, sampled + "33", hex("ffffffffffffffffffff"))}},
        {"sampled: Size 0",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [0] /BitsPerSample 8", hex("00ff"))}},
        {"sampled: a negative Size",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [-2] /BitsPerSample 8", hex("00ff"))}},
        {"sampled: a Domain of no width",
         {stream(3, "/FunctionType 0 /Domain [0.5 0.5] /Range [0 1] /Size [2] /BitsPerSample 8", hex("00ff"))}},
        {"sampled: a table longer than the stream",
         {stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [3] /BitsPerSample 8", hex("00ff"))}},
        {"sampled: a dictionary without a stream",
         {plain(3, "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>")}},
        // Type 3.
        {"stitching: members with different output counts",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 5 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>"),
          rising, plain(5, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 1] /N 1 >>")}},
        {"stitching: a member of two inputs",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R] /Bounds [] /Encode [0 1] >>"),
          stream(4, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add }")}},
        {"stitching: a member that cannot be read",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 5 0 R] /Bounds [0.5] /Encode [0 1 0 1] >>"),
          rising, plain(5, "<< /FunctionType 7 >>")}},
        {"stitching: no members", {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [] /Bounds [] /Encode [] >>")}},
        {"stitching: a bound outside the domain",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 4 0 R] /Bounds [1.5] /Encode [0 1 0 1] >>"),
          rising}},
        {"stitching: bounds falling",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 4 0 R 4 0 R] /Bounds [0.6 0.4] "
                   "/Encode [0 1 0 1 0 1] >>"),
          rising}},
        {"stitching: too few bounds",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 4 0 R] /Bounds [] /Encode [0 1 0 1] >>"),
          rising}},
        {"stitching: too few Encode numbers",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R 4 0 R] /Bounds [0.5] /Encode [0 1 0] >>"),
          rising}},
        {"stitching: a Range of another output count",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Range [0 1 0 1] /Functions [4 0 R] /Bounds [] /Encode [0 1] >>"),
          rising}},
        {"stitching: a member that names the function itself",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R] /Bounds [] /Encode [0 1] >>")}},
        {"stitching: two functions that name each other",
         {plain(3, "<< /FunctionType 3 /Domain [0 1] /Functions [4 0 R] /Bounds [] /Encode [0 1] >>"),
          plain(4, "<< /FunctionType 3 /Domain [0 1] /Functions [3 0 R] /Bounds [] /Encode [0 1] >>")}},
        {"a reference that leads back to itself", {plain(3, "4 0 R"), plain(4, "3 0 R")}},
        // Type 4.
        {"calculator: an unknown operator", {calculator("{ 1 foo }")}},
        {"calculator: a missing closing brace", {calculator("{ 1 add")}},
        {"calculator: an extra closing brace", {calculator("{ 1 add } }")}},
        {"calculator: a block without if", {calculator("{ { 1 } }")}},
        {"calculator: two blocks before if", {calculator("{ true { 1 } { 2 } if }")}},
        {"calculator: one block before ifelse", {calculator("{ true { 1 } ifelse }")}},
        {"calculator: text after the program", {calculator("{ 1 add } 2")}},
        {"calculator: no braces", {calculator("1 add")}},
        {"calculator: a string", {calculator("{ (1) }")}},
        {"calculator: no Range", {stream(3, "/FunctionType 4 /Domain [0 1]", "{ }")}},
        {"calculator: a dictionary without a stream",
         {plain(3, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The document must still open, as openFunction expects, so a broken function is reported
        // by a null pointer alone and not by the status of the file.
        const auto open = openFunction(c.Objects);
        EXPECT_FALSE(open->Function) << "a function was made";
    }
}

// Stitching functions each one level inside the next, the innermost an
// exponential function: depth functions in all.
std::vector<FixtureObject> nestedFunctions(int depth)
{
    // Expects a depth of at least 1. For depth 3, object 3 names object 4, which names object 5,
    // the exponential function; for depth 1 the loop does not run and object 3 is the exponential
    // function itself.
    std::vector<FixtureObject> objects;
    for (int i = 0; i < depth - 1; ++i)
        objects.push_back(plain(3 + i, "<< /FunctionType 3 /Domain [0 1] /Functions [" + QByteArray::number(4 + i) +
                                           " 0 R] /Bounds [] /Encode [0 1] >>"));
    // The number continues the chain: the loop ends by naming object 2 + depth, which is this one.
    objects.push_back(plain(2 + depth, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"));
    return objects;
}

TEST(PdfFunctions, NestingIsBounded)
{
    // The innermost function counts as a level, so eight functions are the most that can be
    // nested. The pair 8 and 9 pins the limit from both sides.
    const struct {
        int Depth;
        bool Made;
    } cases[] = {{1, true}, {8, true}, {9, false}, {30, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Depth);
        const auto open = openFunction(nestedFunctions(c.Depth));
        EXPECT_EQ(bool(open->Function), c.Made);
        // Every stitching level maps 0..1 onto 0..1 and passes its input on unchanged, so at any
        // depth the result is the innermost 1 - x, or 0.75 for 0.25.
        if (open->Function)
            expectOutputs(*open->Function, {{0.25f}, {0.75f}});
    }
}

// Members shared by reference at every level would make 40^7 functions; the
// reading gives up instead.
TEST(PdfFunctions, SharedMembersDoNotMultiplyTheWork)
{
    // Seven stitching levels and the exponential function make eight, which NestingIsBounded shows
    // to be allowed. The refusal therefore has to come from a bound on the total work. Adding a
    // level here would let the depth limit hide that.
    std::vector<FixtureObject> objects;
    for (int level = 0; level < 7; ++level) {
        QByteArray members, bounds, encode;
        for (int i = 0; i < 40; ++i) {
            members += QByteArray::number(4 + level) + " 0 R ";
            // Forty members need 39 bounds, one fewer than the members, rising from 0.025 to 0.975
            // inside the Domain. A wrong count or order would have the function refused for
            // another reason.
            if (i > 0)
                bounds += QByteArray::number(i / 40.0) + ' ';
            encode += "0 1 ";
        }
        objects.push_back(plain(3 + level, "<< /FunctionType 3 /Domain [0 1] /Functions [" + members + "] /Bounds [" +
                                               bounds + "] /Encode [" + encode + "] >>"));
    }
    // Object 10 is what the last level names, 4 + 6, so the chain is complete and no reference is
    // left open.
    objects.push_back(plain(10, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"));
    EXPECT_FALSE(openFunction(objects)->Function);
}

// A table the stream cannot hold is refused before anything is sized by it.
TEST(PdfFunctions, SampleTableLargerThanItsStreamAllocatesNothingLarge)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    // The document is built and opened before the measurement starts, so its own allocations are
    // not counted.
    TPDFFile file;
    ASSERT_EQ(file.OpenBytes(pdfOf({stream(3,
                                           "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] "
                                           "/Size [4096 4096] /BitsPerSample 8",
                                           hex("00112233445566778899aabbccddeeff"))})),
              TPDFOpenStatus::Ok);
    // Declared outside the measured block so that the result can be checked once measuring is
    // over.
    std::unique_ptr<TPDFFunction> f;
    const int64_t largest = tessivo::test::largestAllocationDuring([&] {
        int32_t position = 1;
        f = CreatePDFFunction("3 0 R", file.Document(), position);
    });
    // The stream holds 16 bytes, while /Size asks for 4096 * 4096 * 3 samples of one byte each.
    // The bound below is 1 MiB for the largest single allocation, far under what the table would
    // take.
    EXPECT_FALSE(f);
    // The whole table would take 4096 x 4096 x 3 floats, 192 MB.
    EXPECT_LT(largest, 1 << 20);
}

// The limits record caps the table whatever the stream holds.
TEST(PdfFunctions, SampleTableCappedByTheDocumentLimits)
{
    // At one bit a sample, 16384 samples fill exactly 2048 bytes, so the stream is long enough and
    // only the limits can make a difference. Unpacked, the table takes 16384 * 4 = 65536 bytes,
    // four times the small limit set below.
    const std::vector<FixtureObject> objects = {
        stream(3, "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [16384] /BitsPerSample 1", QByteArray(2048, 'U'))};
    TPDFLimits small;
    small.MaxDecodedLength = 16384; // the stream fits, 16384 samples of 4 bytes do not
    const struct {
        const char* Name;
        TPDFLimits Limits;
        bool Made;
    } cases[] = {{"default limits", DefaultPDFLimits(), true}, {"a small limit", small, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto open = openFunction(objects, "3 0 R", c.Limits);
        ASSERT_EQ(bool(open->Function), c.Made);
        // The input 1 lands on the last sample, number 16383, which is odd and therefore 1.
        if (open->Function) // 'U' is 01010101: samples 0, 1, 0, 1, ...
            expectOutputs(*open->Function, {{1}, {1}});
    }
}

// ---- The probe --------------------------------------------------------------------

TEST(PdfFunctionsProbe, PrintsTheOutputsAndExitCodes)
{
    // Runs the probe program on a file and checks what it prints, so the whole path is covered,
    // from arguments to output. Objects 3 and 4 are the functions; object 1 is the catalog that
    // the builder adds, which serves as an object that exists but is no function.
    const QString path = tessivo::test::testTempDir() + "/functions.pdf";
    ASSERT_TRUE(tessivo::test::writeFileBytes(
        path, pdfOf({plain(3, "<< /FunctionType 2 /Domain [0 1] /Range [0 1 0 1 0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >>"),
                     stream(4, "/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8",
                            hex("003366ff"))})));
    // Exit code 1 stands for a file that opened but gave no result, either because the object is
    // no function or because the number of inputs is wrong (object 4 takes two). Exit code 2 is
    // for the file that is not there.
    const struct {
        const char* Name;
        QStringList Args;
        int ExitCode;
        std::vector<double> Out;
    } cases[] = {
        {"exponential", {path, "3", "0.25"}, 0, {0.75, 0.75, 0.75}},
        {"bilinear", {path, "4", "0.5", "0.5"}, 0, {0.4}},
        {"an object that is no function", {path, "1", "0.5"}, 1, {}},
        {"an object that is not there", {path, "9", "0.5"}, 1, {}},
        {"inputs of the wrong count", {path, "4", "0.5"}, 1, {}},
        {"a missing file", {path + ".missing", "3", "0.5"}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto r = tessivo::test::runProbe(QStringList{"pdffunction"} + c.Args);
        EXPECT_EQ(r.exitCode, c.ExitCode) << r.err.toStdString();
        // A failed run must leave standard output empty and write a single line to standard error,
        // so a script reading the output never takes a message for a result. There is nothing to
        // parse, hence the continue.
        if (c.ExitCode != 0) {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
            continue;
        }
        EXPECT_EQ(r.out.count('\n'), 1);
        // Text that is not a JSON array parses to an empty one, so the size check below catches it
        // before any element is read.
        const QJsonArray out = QJsonDocument::fromJson(r.out).array();
        ASSERT_EQ(size_t(out.size()), c.Out.size()) << r.out.toStdString();
        for (size_t j = 0; j < c.Out.size(); ++j)
            EXPECT_NEAR(out[qsizetype(j)].toDouble(), c.Out[j], 1e-6);
    }
    // Several failures share exit code 1, so the start of the message is checked too, to tell an
    // object that is no function from a wrong number of inputs.
    const auto none = tessivo::test::runProbe({"pdffunction", path, "1", "0.5"});
    EXPECT_TRUE(none.err.startsWith("no function:")) << none.err.toStdString();
}

// Numbers go in and come out with a point under a decimal-comma locale.
TEST(PdfFunctionsProbe, NumbersIgnoreTheLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString path = tessivo::test::testTempDir() + "/functions.pdf";
    ASSERT_TRUE(tessivo::test::writeFileBytes(
        path, pdfOf({plain(3, "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [3] /N 1 >>")})));
    // At 0.5 the function gives 0.5 * 3 = 1.5, chosen because it has a decimal part on both sides.
    // The output is compared as raw bytes, since a decimal comma would turn [1.5] into an array of
    // two numbers.
    const auto r = tessivo::test::runProbe({"pdffunction", path, "3", "0.5"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "[1.5]\n");
}

} // namespace
