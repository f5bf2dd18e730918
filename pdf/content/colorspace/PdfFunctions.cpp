/*
 * Builds function objects from the values of a PDF text and evaluates the identity, exponential
 * and stitching kinds. CreatePDFFunction opens a fresh reading state; ReadPDFFunction follows
 * references to the object that holds the function, and functionOfDictionary picks the class by
 * /FunctionType. The stitching constructor calls ReadPDFFunction again for its members, so the
 * depth, the open objects and the budgets in the shared state bound the whole recursion. The
 * constructors here set Ok as their last step, so an early return means refusal. Transform repeats
 * none of those checks and relies on Ok being true.
 */
#include "pdf/content/colorspace/PdfFunctions.h"

#include "pdf/content/colorspace/PdfFunctionReading.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

namespace tessivo::pdf {

namespace {

// The next item of an array (references resolved) as a finite float-sized
// number; false, pos unmoved, for anything else.
bool readArrayNumber(TPDFStruct& pdf, QByteArray& text, int32_t& pos, bool integers, double& value)
{
    // The value a reference names is spliced into text itself, so text can change length and
    // offsets kept from beyond pos may go stale.
    ResolveValueAt(pdf, text, pos, true);
    int32_t p = pos;
    const uint8_t t = GetNextValueType(text, p);
    if (t != vtInteger && (integers || t != vtReal))
        return false;
    value = ReadNumberValue(t, text, p);
    // Tested as a float because that is how the callers store it: 1e300 is a finite double but no
    // finite float.
    if (!std::isfinite(float(value)))
        return false;
    pos = p;
    return true;
}

// A number entry of dict; false when absent or no number.
bool readNumberEntry(TPDFStruct& pdf, QByteArray& dict, const QByteArray& key, double& value)
{
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKeyResolved(pdf, dict, key, pos);
    if (!IsNumberType(t))
        return false;
    value = ReadNumberValue(t, dict, pos);
    return std::isfinite(float(value));
}

} // namespace

// The byte limit for decoded data is turned into a count of floats: 4096 bytes allow 1024 samples,
// and a negative limit allows none.
TPDFFunctionReading::TPDFFunctionReading(const TPDFStruct& pdf)
    : SamplesLeft(std::max<int64_t>(0, pdf.Limits.MaxDecodedLength) / int64_t(sizeof(float)))
{
}

int32_t ReadPDFFunctionNumbers(TPDFStruct& pdf, QByteArray& dict, const QByteArray& key, std::vector<double>& values,
                               size_t limit, bool integers)
{
    values.clear();
    int32_t pos = 0;
    const uint8_t t = FindTopLevelKeyResolved(pdf, dict, key, pos);
    if (t == vtNone || t == vtNull)
        return -1;
    if (t != vtArray)
        return -2;
    double v = 0;
    while (values.size() < limit) {
        SkipWhiteAndComments(dict, pos);
        // Positions count from 1, so the byte at pos is dict.at(pos - 1), and the length has to be
        // tested before it is read.
        if (pos > dict.size() || dict.at(pos - 1) == ']' || !readArrayNumber(pdf, dict, pos, integers, v))
            break;
        values.push_back(v);
    }
    return int32_t(values.size());
}

// v must hold at least 2 * count numbers, which callers ensure by deriving count from its size or
// by checking the size. After false, out is filled only up to the interval that failed.
bool TakePDFFunctionIntervals(const std::vector<double>& v, int32_t count, TPDFFunctionInterval* out, bool ordered)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = {float(v[size_t(2 * i)]), float(v[size_t(2 * i + 1)])};
        if (ordered && out[i].Min > out[i].Max)
            return false;
    }
    return true;
}

bool ReadPDFFunctionStream(TPDFStruct& pdf, int32_t number, QByteArray& data)
{
    if (number <= 0)
        return false;
    TFilterStatus status = TFilterStatus::Unreadable;
    ReadStreamData(pdf, number, data, &status);
    // A damaged filter's decoded prefix still serves: what a function needs of
    // it is checked against its length.
    return status == TFilterStatus::Ok || status == TFilterStatus::Damaged;
}

// ---- TPDFFunction ------------------------------------------------------------

bool TPDFFunction::ReadDomainRange(TPDFStruct& pdf, QByteArray& dict, bool rangeRequired)
{
    std::vector<double> v;
    // The limit leaves room for one pair too many, so that nine intervals show up as M = 9 and are
    // refused instead of being cut to eight unnoticed. The division drops an odd last number.
    if (ReadPDFFunctionNumbers(pdf, dict, "/Domain", v, 2 * MaxInputs + 2) < 0)
        return false;
    M = int32_t(v.size() / 2);
    if (M < 1 || M > MaxInputs)
        return false;
    if (!TakePDFFunctionIntervals(v, M, Domain.data(), true))
        return false;
    HasRange = false;
    const int32_t count = ReadPDFFunctionNumbers(pdf, dict, "/Range", v, 2 * MaxOutputs + 2);
    // Without /Range, N stays 0 here and the derived constructor has to find the output count by
    // other means.
    if (count == -1)
        return !rangeRequired;
    if (count < 0)
        return false;
    N = count / 2;
    if (N < 1 || N > MaxOutputs)
        return false;
    HasRange = TakePDFFunctionIntervals(v, N, Range.data(), true);
    return HasRange;
}

void TPDFFunction::Transform(const float*, float*) const {}

float TPDFFunction::ClipInput(int32_t i, float x) const
{
    const TPDFFunctionInterval& d = Domain[size_t(i)];
    // Written as a negation so that NaN, for which every comparison is false, lands on the
    // minimum.
    if (!(x >= d.Min))
        return d.Min;
    return x > d.Max ? d.Max : x;
}

void TPDFFunction::ClipOutputs(float* out) const
{
    for (int32_t j = 0; j < N; ++j) {
        float& y = out[j];
        if (HasRange) {
            const TPDFFunctionInterval& r = Range[size_t(j)];
            // NaN takes the lower end here too, through the negated comparison.
            y = !(y >= r.Min) ? r.Min : (y > r.Max ? r.Max : y);
        } else if (std::isnan(y)) {
            y = 0;
        } else {
            // Infinities become the largest finite floats, so callers can go on calculating with
            // the outputs.
            y = std::clamp(y, -FLT_MAX, FLT_MAX);
        }
    }
}

// ---- Identity ----------------------------------------------------------------

TIdentityPDFFunction::TIdentityPDFFunction()
{
    // The widest finite domain stands for having no limits; Transform hands its input on without
    // consulting it.
    M = 1;
    N = 1;
    Domain[0] = {-FLT_MAX, FLT_MAX};
    Ok = true;
}

void TIdentityPDFFunction::Transform(const float* in, float* out) const { out[0] = in[0]; }

// ---- Type 2 ------------------------------------------------------------------

TExponentialPDFFunction::TExponentialPDFFunction(TPDFStruct& pdf, QByteArray dict)
{
    if (!ReadDomainRange(pdf, dict, false) || M != 1)
        return;
    std::vector<double> c0, c1;
    // One number more than permitted is asked for, so that 33 values are seen as too many rather
    // than read as 32.
    const int32_t n0 = ReadPDFFunctionNumbers(pdf, dict, "/C0", c0, MaxOutputs + 1);
    const int32_t n1 = ReadPDFFunctionNumbers(pdf, dict, "/C1", c1, MaxOutputs + 1);
    if (n0 == -2 || n1 == -2 || n0 > MaxOutputs || n1 > MaxOutputs)
        return;
    // Without /Range the output count is what C0 and C1 give.
    if (!HasRange)
        N = n0 >= 0 ? n0 : (n1 >= 0 ? n1 : 1);
    // The defaults 0 and 1 are single values, so leaving out either array is accepted only for one
    // output: /C0 with three numbers and no /C1 is refused. An empty array gives a count of 0,
    // which can never equal a valid N.
    if (N < 1 || (n0 >= 0 && n0 != N) || (n1 >= 0 && n1 != N) || ((n0 < 0 || n1 < 0) && N != 1))
        return;
    for (int32_t j = 0; j < N; ++j) {
        C0[size_t(j)] = n0 >= 0 ? float(c0[size_t(j)]) : 0.0f;
        C1[size_t(j)] = n1 >= 0 ? float(c1[size_t(j)]) : 1.0f;
    }
    double exponent = 0;
    if (!readNumberEntry(pdf, dict, "/N", exponent))
        return;
    Exponent = float(exponent);
    // Powers that have no real value somewhere in the domain.
    if (Exponent != std::floor(Exponent) && Domain[0].Min < 0)
        return;
    // A negative power of 0 is infinite, so a domain that contains 0 is refused. The check above
    // deals with fractional powers of negative numbers; together they let Transform call pow
    // without testing its result.
    if (Exponent < 0 && Domain[0].Min <= 0 && Domain[0].Max >= 0)
        return;
    Ok = true;
}

void TExponentialPDFFunction::Transform(const float* in, float* out) const
{
    // With C0 = 0, C1 = 1 and an exponent of 2, an input of 0.5 gives 0 + 0.25 * (1 - 0) = 0.25.
    // The input must be clipped first, since the exponent was checked against the domain only.
    const double x = ClipInput(0, in[0]);
    const double p = std::pow(x, double(Exponent));
    for (int32_t j = 0; j < N; ++j)
        out[j] = float(C0[size_t(j)] + p * (double(C1[size_t(j)]) - C0[size_t(j)]));
    ClipOutputs(out);
}

// ---- Type 3 ------------------------------------------------------------------

TStitchingPDFFunction::TStitchingPDFFunction(TPDFStruct& pdf, QByteArray dict, TPDFFunctionReading& reading)
{
    if (!ReadDomainRange(pdf, dict, false) || M != 1)
        return;
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(pdf, dict, "/Functions", pos) != vtArray)
        return;
    while (true) {
        SkipWhiteAndComments(dict, pos);
        if (pos > dict.size() || dict.at(pos - 1) == ']')
            break;
        const int32_t before = pos;
        std::unique_ptr<TPDFFunction> f = ReadPDFFunction(dict, pdf, pos, reading);
        // Each member has to move pos forward, or the loop would never reach the closing bracket.
        // One unreadable member refuses the whole function.
        if (!f || f->M != 1 || pos <= before)
            return;
        // Transform writes the outputs of whichever member it picks into the same array, so the
        // members must agree on N.
        if (!Functions.empty() && f->N != Functions.front()->N)
            return;
        Functions.push_back(std::move(f));
    }
    const size_t k = Functions.size();
    if (k == 0)
        return;
    if (HasRange && N != Functions.front()->N)
        return;
    N = Functions.front()->N;
    std::vector<double> v;
    // k members meet at k - 1 bounds. The limit of k lets one bound too many be noticed, and a
    // single member still needs an empty array, because an absent key gives -1 and not 0.
    if (ReadPDFFunctionNumbers(pdf, dict, "/Bounds", v, k) != int32_t(k - 1))
        return;
    float low = Domain[0].Min;
    for (const double b : v) {
        // Bounds must lie in the domain and never fall, as the search in Transform walks them in
        // order. Equal neighbours pass and make a part of no width.
        if (float(b) < low || float(b) > Domain[0].Max)
            return;
        low = float(b);
        Bounds.push_back(low);
    }
    if (ReadPDFFunctionNumbers(pdf, dict, "/Encode", v, 2 * k) != int32_t(2 * k))
        return;
    Encode.resize(k);
    // Order is not asked for: an interval such as 1 to 0 runs its member backwards.
    TakePDFFunctionIntervals(v, int32_t(k), Encode.data(), false);
    Ok = true;
}

void TStitchingPDFFunction::Transform(const float* in, float* out) const
{
    const float x = ClipInput(0, in[0]);
    const size_t k = Functions.size();
    size_t i = 0;
    // A value on a bound belongs to the part above it.
    while (i + 1 < k && !(x < Bounds[i]))
        ++i;
    // The part's own limits are mapped onto its Encode interval. With domain 0 to 1, one bound at
    // 0.5 and Encode 0 to 1 for the second part, x = 0.75 gives (0.75 - 0.5) / 0.5 = 0.5.
    const double low = i == 0 ? Domain[0].Min : Bounds[i - 1];
    const double high = i + 1 == k ? Domain[0].Max : Bounds[i];
    const TPDFFunctionInterval& e = Encode[i];
    float t = e.Min;
    // A part of no width keeps e.Min, since high - low would be a division by zero.
    if (high > low)
        t = float(e.Min + (x - low) / (high - low) * (double(e.Max) - e.Min));
    Functions[i]->Transform(&t, out);
    ClipOutputs(out);
}

// ---- Reading -----------------------------------------------------------------

namespace {

// Holds one more level of the reading while a function is read.
class TReadingLevel {
public:
    explicit TReadingLevel(TPDFFunctionReading& reading) : reading_(reading) { ++reading_.Depth; }
    ~TReadingLevel()
    {
        --reading_.Depth;
        // Drops the objects this level opened, so that two members of one function may name the
        // same object; only an object still being read counts as a cycle.
        reading_.Open.resize(openBefore_);
    }
    TReadingLevel(const TReadingLevel&) = delete;
    TReadingLevel& operator=(const TReadingLevel&) = delete;

private:
    TPDFFunctionReading& reading_;
    // Must stay declared after reading_, because members are initialised in the order of
    // declaration and this one reads through it.
    size_t openBefore_ = reading_.Open.size();
};

std::unique_ptr<TPDFFunction> functionOfDictionary(TPDFStruct& pdf, QByteArray dict, int32_t number,
                                                   TPDFFunctionReading& reading)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(pdf, dict, "/FunctionType", pos) != vtInteger)
        return nullptr;
    std::unique_ptr<TPDFFunction> f;
    switch (ReadPDFInteger(dict, pos)) {
    case 0: f = std::make_unique<TSampledPDFFunction>(pdf, std::move(dict), number, reading); break;
    case 2: f = std::make_unique<TExponentialPDFFunction>(pdf, std::move(dict)); break;
    case 3: f = std::make_unique<TStitchingPDFFunction>(pdf, std::move(dict), reading); break;
    case 4: f = std::make_unique<TPostScriptPDFFunction>(pdf, std::move(dict), number); break;
    default: return nullptr;
    }
    // The constructors report failure through Ok alone, so this test keeps half-read functions
    // from reaching a caller.
    if (!f->Ok)
        return nullptr;
    return f;
}

} // namespace

std::unique_ptr<TPDFFunction> ReadPDFFunction(const QByteArray& text, TPDFStruct& pdf, int32_t& position,
                                              TPDFFunctionReading& reading)
{
    TReadingLevel level(reading);
    int32_t p = position;
    uint8_t t = GetNextValueType(text, p);
    if (t == vtNone)
        return nullptr;
    const int32_t start = p;
    SkipValue(t, text, p);
    // The position moves past the value before anything can refuse it, and by at least one, so a
    // caller still advances when null comes back. Only a missing value leaves it where it was.
    position = std::max(p, position + 1);
    // Depth is already 1 for the outermost function, so eight levels pass and the ninth is
    // refused. The budget is spent on names and failed reads too, not just on finished functions.
    if (reading.Depth > MaxPDFFunctionDepth || reading.FunctionsLeft-- <= 0)
        return nullptr;
    QByteArray value = text;
    p = start;
    int32_t number = 0;
    if (t == vtReference) {
        // Follows the reference, and any object that is itself only a
        // reference, to the object that holds the function.
        TPDFObjectRef ref;
        ReadReference(value, p, ref);
        for (int hops = 0; t == vtReference; ++hops) {
            // Stops on a chain of more than eight references, on an invalid number and on an
            // object that is still being read further out.
            if (hops == MaxPDFFunctionDepth || ref.Number <= 0 ||
                std::find(reading.Open.begin(), reading.Open.end(), ref.Number) != reading.Open.end())
                return nullptr;
            reading.Open.push_back(ref.Number);
            // Ends as the object that holds the function itself, whose stream the types with
            // stream data read. It stays 0 for a dictionary written directly in the text.
            number = ref.Number;
            if (!GetObjectText(pdf, number, value))
                return nullptr;
            p = 1;
            t = GetNextValueType(value, p);
            if (t == vtReference)
                ReadReference(value, p, ref);
        }
    }
    if (t == vtName) {
        QByteArray name;
        ReadPDFName(value, p, name);
        if (name == "Identity")
            return std::make_unique<TIdentityPDFFunction>();
        return nullptr;
    }
    if (t != vtDictionary)
        return nullptr;
    QByteArray body;
    ReadDictionaryText(value, p, body);
    if (body.isEmpty())
        return nullptr;
    return functionOfDictionary(pdf, "<<" + body, number, reading);
}

std::unique_ptr<TPDFFunction> CreatePDFFunction(const QByteArray& text, TPDFStruct& pdf, int32_t& position)
{
    try {
        // Depth, open objects and budgets start afresh for each outermost function and are shared
        // by all that it nests.
        TPDFFunctionReading reading(pdf);
        return ReadPDFFunction(text, pdf, position, reading);
    } catch (const std::exception&) {
        // A damaged value must never unwind into the caller.
        return nullptr;
    }
}

} // namespace tessivo::pdf
