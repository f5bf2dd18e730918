/*
 * Compiles calculator programs into a flat list of instructions and runs them on a bounded operand
 * stack. The constructor reads the intervals and the stream, and Compile splits the text into
 * tokens and turns nested blocks into forward jumps. Transform has run execute the list: pushes
 * and jumps are handled there, everything else by applyOperator. Any failed check ends the
 * evaluation, and Transform then falls back to the lower ends of the ranges, so callers see no
 * error. Evaluation keeps its state in a local stack and leaves Program unchanged.
 */
#include "pdf/content/colorspace/PdfFunctionReading.h"
#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessivo::pdf {

namespace {

// The values are stored in the Op byte of an instruction. The first four are made by the compiler
// and handled by run; the rest come from the word table and go to applyOperator, so a new operator
// needs an entry in both.
enum TCalculatorOp : uint8_t {
    // Program structure.
    opPushInteger, opPushReal, opJumpUnless, opJump,
    // Arithmetic.
    opAbs, opAdd, opAtan, opCeiling, opCos, opCvi, opCvr, opDiv, opExp, opFloor, opIdiv, opLn, opLog, opMod,
    opMul, opNeg, opRound, opSin, opSqrt, opSub, opTruncate,
    // Relations, booleans and bits.
    opAnd, opBitshift, opEq, opFalse, opGe, opGt, opLe, opLt, opNe, opNot, opOr, opTrue, opXor,
    // The stack.
    opCopy, opDup, opExch, opIndex, opPop, opRoll,
};

struct TCalculatorWord {
    const char* Name;
    TCalculatorOp Op;
};

// Searched from front to back while compiling only, so the order has no effect on evaluation. The
// words if and ifelse are left out on purpose of the search: compileBlock takes them after a
// block, and anywhere else they are refused as unknown.
constexpr TCalculatorWord calculatorWords[] = {
    {"abs", opAbs}, {"add", opAdd}, {"atan", opAtan}, {"ceiling", opCeiling}, {"cos", opCos}, {"cvi", opCvi},
    {"cvr", opCvr}, {"div", opDiv}, {"exp", opExp}, {"floor", opFloor}, {"idiv", opIdiv}, {"ln", opLn},
    {"log", opLog}, {"mod", opMod}, {"mul", opMul}, {"neg", opNeg}, {"round", opRound}, {"sin", opSin},
    {"sqrt", opSqrt}, {"sub", opSub}, {"truncate", opTruncate}, {"and", opAnd}, {"bitshift", opBitshift},
    {"eq", opEq}, {"false", opFalse}, {"ge", opGe}, {"gt", opGt}, {"le", opLe}, {"lt", opLt}, {"ne", opNe},
    {"not", opNot}, {"or", opOr}, {"true", opTrue}, {"xor", opXor}, {"copy", opCopy}, {"dup", opDup},
    {"exch", opExch}, {"index", opIndex}, {"pop", opPop}, {"roll", opRoll},
};

// Blocks inside one another that a program may have.
constexpr int kMaxBlockDepth = 100;

// Splits a program's text into "{", "}", and words (numbers or operators);
// comments run to the end of their line.
class TCalculatorTokens {
public:
    // Keeps a reference, so the text has to outlive the tokens.
    explicit TCalculatorTokens(const QByteArray& text) : text_(text) {}
    // The next token, empty at the end of the text.
    QByteArray Next()
    {
        while (pos_ < text_.size()) {
            const uint8_t c = uint8_t(text_[pos_]);
            if (IsPDFWhite(c)) {
                ++pos_;
            } else if (c == '%') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r')
                    ++pos_;
            } else {
                break;
            }
        }
        if (pos_ >= text_.size())
            return {};
        // The first byte is always consumed, so each call makes progress even on a byte that is
        // neither a delimiter nor regular. "{2 mul}" comes out as "{", "2", "mul" and "}".
        const qsizetype start = pos_++;
        if (IsPDFDelimiter(uint8_t(text_[start])))
            return text_.mid(start, 1);
        while (pos_ < text_.size() && IsPDFRegular(uint8_t(text_[pos_])))
            ++pos_;
        return text_.mid(start, pos_ - start);
    }

private:
    const QByteArray& text_;
    qsizetype pos_ = 0;
};

// A number token as an integer (kind opPushInteger) or a real; false for
// anything else. Integers too large for 32 bits become reals.
bool parseCalculatorNumber(const QByteArray& token, TPostScriptPDFFunction::TInstruction& out)
{
    const char* b = token.constData();
    const char* e = b + token.size();
    // from_chars does not accept a leading plus sign, so it is skipped here.
    if (b != e && *b == '+')
        ++b;
    // Keeps words such as "inf" and "nan", which from_chars would read as reals, from passing as
    // numbers.
    if (b == e || !(std::strchr("-.0123456789", *b)))
        return false;
    int64_t i = 0;
    auto [ip, iec] = std::from_chars(b, e, i);
    // The whole token must be used up: "3" is an integer, while "3.0" stops at the point and is
    // read again as a real. 3000000000 fits 64 bits but not 32, and also goes on as a real.
    if (iec == std::errc() && ip == e && i >= INT32_MIN && i <= INT32_MAX) {
        out.Op = opPushInteger;
        out.Value = double(i);
        return true;
    }
    double d = 0;
    auto [dp, dec] = std::from_chars(b, e, d);
    if (dec != std::errc() || dp != e || !std::isfinite(d))
        return false;
    out.Op = opPushReal;
    out.Value = d;
    return true;
}

// Compiles the body of a block whose "{" was just read, up to its "}":
// "{ A } if" becomes a jump past A unless true, "{ A } { B } ifelse" a jump
// to B unless true and a jump past B at the end of A.
bool compileBlock(TCalculatorTokens& tokens, std::vector<TPostScriptPDFFunction::TInstruction>& program, int depth)
{
    if (depth > kMaxBlockDepth)
        return false;
    using TInstruction = TPostScriptPDFFunction::TInstruction;
    for (;;) {
        // Checked before each token, which also keeps the instruction indices well within the 32
        // bits of Target.
        if (program.size() >= size_t(TPostScriptPDFFunction::MaxInstructions))
            return false;
        const QByteArray token = tokens.Next();
        // The text ended before the closing brace of this block.
        if (token.isEmpty())
            return false;
        if (token == "}")
            return true;
        if (token == "{") {
            // The index is kept rather than a reference, because compiling the block appends to
            // the vector and may move its elements.
            const size_t unless = program.size();
            program.push_back({opJumpUnless, 0, 0});
            if (!compileBlock(tokens, program, depth + 1))
                return false;
            QByteArray next = tokens.Next();
            if (next == "if") {
                // The target is the next instruction to be written, which may be one past the end
                // of the program. In "{ dup 0 lt { neg } if }" the jump is instruction 3, neg is 4
                // and the target is 5, where the run ends.
                program[unless].Target = int32_t(program.size());
                continue;
            }
            if (next != "{")
                return false;
            const size_t past = program.size();
            program.push_back({opJump, 0, 0});
            // Set after the jump is appended, so that a false condition lands on the first
            // instruction of B. For one-instruction blocks whose conditional jump is at 0, A is 1,
            // the jump is 2, B starts at 3 and both ways meet at 4.
            program[unless].Target = int32_t(program.size());
            if (!compileBlock(tokens, program, depth + 1) || tokens.Next() != "ifelse")
                return false;
            program[past].Target = int32_t(program.size());
            continue;
        }
        TInstruction instruction;
        if (parseCalculatorNumber(token, instruction)) {
            program.push_back(instruction);
            continue;
        }
        const auto word = std::find_if(std::begin(calculatorWords), std::end(calculatorWords),
                                       [&](const TCalculatorWord& w) { return token == w.Name; });
        if (word == std::end(calculatorWords))
            return false;
        program.push_back({word->Op, 0, 0});
    }
}

// One operand: an integer, a real or a boolean.
struct TCalculatorValue {
    enum Kind : uint8_t { Integer, Real, Boolean };
    Kind Type = Real;
    double Number = 0; // integers hold whole numbers within 32 bits; booleans 0 or 1
    bool IsNumber() const { return Type != Boolean; }
};

// 2147483647 plus 1 becomes the real 2147483648, which operators that ask for an integer then
// refuse.
TCalculatorValue integerValue(int64_t v)
{
    // Results past 32 bits go on as reals.
    if (v < INT32_MIN || v > INT32_MAX)
        return {TCalculatorValue::Real, double(v)};
    return {TCalculatorValue::Integer, double(v)};
}
TCalculatorValue realValue(double v) { return {TCalculatorValue::Real, v}; }
TCalculatorValue booleanValue(bool v) { return {TCalculatorValue::Boolean, v ? 1.0 : 0.0}; }

constexpr double kDegree = 3.14159265358979323846 / 180;

// The operand stack of one evaluation; every operation checks what it takes
// and gives, and a failed check ends the evaluation.
class TCalculatorStack {
public:
    int32_t Depth() const { return depth_; }
    bool Push(TCalculatorValue v)
    {
        if (depth_ == TPostScriptPDFFunction::MaxStack)
            return false;
        values_[size_t(depth_++)] = v;
        return true;
    }
    bool Pop(TCalculatorValue& v)
    {
        if (depth_ == 0)
            return false;
        v = values_[size_t(--depth_)];
        return true;
    }
    // The operand is gone even when it has the wrong kind; nothing is put back, since a failure
    // ends the evaluation.
    bool PopNumber(double& v, bool& integer)
    {
        TCalculatorValue x;
        if (!Pop(x) || !x.IsNumber())
            return false;
        v = x.Number;
        integer = x.Type == TCalculatorValue::Integer;
        return true;
    }
    bool PopNumber(double& v)
    {
        bool integer = false;
        return PopNumber(v, integer);
    }
    bool PopInteger(int64_t& v)
    {
        TCalculatorValue x;
        if (!Pop(x) || x.Type != TCalculatorValue::Integer)
            return false;
        v = int64_t(x.Number);
        return true;
    }
    bool PopBoolean(bool& v)
    {
        TCalculatorValue x;
        if (!Pop(x) || x.Type != TCalculatorValue::Boolean)
            return false;
        v = x.Number != 0;
        return true;
    }
    // The value n places below the top (0: the top).
    TCalculatorValue& At(int32_t n) { return values_[size_t(depth_ - 1 - n)]; }
    bool Copy(int64_t n)
    {
        // n is compared as 64 bits before it is narrowed, so a huge count cannot wrap around. With
        // a b c on the stack, n = 2 gives a b c b c.
        if (n < 0 || n > depth_ || depth_ + n > TPostScriptPDFFunction::MaxStack)
            return false;
        std::copy_n(values_.begin() + (depth_ - n), n, values_.begin() + depth_);
        depth_ += int32_t(n);
        return true;
    }
    bool Roll(int64_t n, int64_t j)
    {
        if (n < 0 || n > depth_)
            return false;
        if (n == 0)
            return true;
        // Brings any j, negative ones too, into 0 to n - 1, as the remainder in C++ keeps the sign
        // of j. For a b c and n = 3, j = 1 gives c a b; j = -1 becomes 2 and gives b c a.
        j = ((j % n) + n) % n;
        const auto end = values_.begin() + depth_;
        std::rotate(end - n, end - j, end);
        return true;
    }

private:
    std::array<TCalculatorValue, TPostScriptPDFFunction::MaxStack> values_{};
    int32_t depth_ = 0;
};

// Runs one operator of arithmetic or relation on the stack.
bool applyOperator(uint8_t op, TCalculatorStack& s)
{
    double a = 0, b = 0;
    bool ai = false, bi = false;
    int64_t m = 0, n = 0;
    TCalculatorValue x, y;
    switch (op) {
    case opAbs:
    case opNeg:
    case opCeiling:
    case opFloor:
    case opRound:
    case opTruncate:
        if (!s.PopNumber(a, ai))
            return false;
        if (op == opAbs || op == opNeg) {
            const double r = op == opAbs ? std::fabs(a) : -a;
            // Negating the smallest 32-bit integer gives 2147483648, which integerValue passes on
            // as a real.
            return s.Push(ai ? integerValue(int64_t(r)) : realValue(r));
        }
        if (ai)
            return s.Push(integerValue(int64_t(a)));
        // Halves round upwards: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
        return s.Push(realValue(op == opCeiling ? std::ceil(a)
                                : op == opFloor ? std::floor(a)
                                : op == opRound ? std::floor(a + 0.5)
                                                : std::trunc(a)));
    case opAdd:
    case opSub:
    case opMul: {
        // The right operand lies on top, so b is popped before a; the other operators with two
        // operands keep to the same order.
        if (!s.PopNumber(b, bi) || !s.PopNumber(a, ai))
            return false;
        const double r = op == opAdd ? a + b : op == opSub ? a - b : a * b;
        if (ai && bi)
            return s.Push(integerValue(int64_t(r))); // within 2^63: factors are 32-bit
        return std::isfinite(r) && s.Push(realValue(r));
    }
    case opDiv: {
        if (!s.PopNumber(b) || !s.PopNumber(a) || b == 0)
            return false;
        // The result is a real even for two integers, so 6 divided by 3 has to pass through cvi
        // before it can serve as an index or a count.
        const double r = a / b;
        return std::isfinite(r) && s.Push(realValue(r));
    }
    case opIdiv:
    case opMod:
        if (!s.PopInteger(n) || !s.PopInteger(m) || n == 0)
            return false;
        // The 64-bit division cannot overflow for the smallest integer divided by -1. It truncates
        // towards zero and the remainder takes the sign of the dividend: -5 and 3 give -1 and -2.
        return s.Push(integerValue(op == opIdiv ? m / n : m % n));
    case opAtan: {
        if (!s.PopNumber(b) || !s.PopNumber(a) || (a == 0 && b == 0))
            return false;
        double r = std::atan2(a, b) / kDegree;
        // atan2 gives -180 to 180 degrees, and negative angles are moved up by a full turn: a = -1
        // and b = 0 give -90, hence 270.
        if (r < 0)
            r += 360;
        return s.Push(realValue(r));
    }
    case opCos:
    case opSin:
        if (!s.PopNumber(a))
            return false;
        return s.Push(realValue(op == opCos ? std::cos(a * kDegree) : std::sin(a * kDegree)));
    case opCvi:
        if (!s.PopNumber(a))
            return false;
        a = std::trunc(a);
        // The range is tested before the conversion, because converting a double that does not fit
        // the integer type is undefined.
        return a >= INT32_MIN && a <= INT32_MAX && s.Push(integerValue(int64_t(a)));
    case opCvr:
        return s.PopNumber(a) && s.Push(realValue(a));
    case opExp: {
        if (!s.PopNumber(b) || !s.PopNumber(a))
            return false;
        const double r = std::pow(a, b);
        // Refuses powers without a finite real value, such as a fractional power of a negative
        // number (NaN) or a negative power of 0 (infinite).
        return std::isfinite(r) && s.Push(realValue(r));
    }
    case opLn:
    case opLog:
        // The negated comparison also turns away NaN.
        if (!s.PopNumber(a) || !(a > 0))
            return false;
        return s.Push(realValue(op == opLn ? std::log(a) : std::log10(a)));
    case opSqrt:
        if (!s.PopNumber(a) || !(a >= 0))
            return false;
        return s.Push(realValue(std::sqrt(a)));
    case opEq:
    case opNe: {
        if (!s.Pop(y) || !s.Pop(x))
            return false;
        // The integer 1 equals the real 1.0, but true does not equal 1: a boolean and a number are
        // never the same.
        const bool same = x.IsNumber() == y.IsNumber() && x.Number == y.Number;
        return s.Push(booleanValue(op == opEq ? same : !same));
    }
    case opGe:
    case opGt:
    case opLe:
    case opLt:
        if (!s.PopNumber(b) || !s.PopNumber(a))
            return false;
        return s.Push(booleanValue(op == opGe ? a >= b : op == opGt ? a > b : op == opLe ? a <= b : a < b));
    case opAnd:
    case opOr:
    case opXor: {
        // Both must be integers or both booleans; reals and mixed pairs fail.
        if (!s.Pop(y) || !s.Pop(x) || x.Type != y.Type || x.Type == TCalculatorValue::Real)
            return false;
        const int64_t p = int64_t(x.Number), q = int64_t(y.Number);
        const int64_t r = op == opAnd ? (p & q) : op == opOr ? (p | q) : (p ^ q);
        return s.Push(x.Type == TCalculatorValue::Boolean ? booleanValue(r != 0) : integerValue(r));
    }
    case opNot:
        if (!s.Pop(x) || x.Type == TCalculatorValue::Real)
            return false;
        return s.Push(x.Type == TCalculatorValue::Boolean ? booleanValue(x.Number == 0)
                                                          : integerValue(~int64_t(x.Number)));
    case opBitshift: {
        if (!s.PopInteger(n) || !s.PopInteger(m))
            return false;
        // Bits move within 32; those shifted out are lost, zeros come in.
        const uint32_t bits = uint32_t(int32_t(m));
        // Shifts of 32 or more are answered with 0 here, as C++ leaves them undefined. The bits
        // are unsigned, so a right shift brings in zeros: -1 shifted by -28 gives 15.
        const uint32_t r = n >= 32 || n <= -32 ? 0u : n >= 0 ? bits << n : bits >> -n;
        // Bit 31 becomes the sign again: 1 shifted by 31 gives -2147483648.
        return s.Push(integerValue(int32_t(r)));
    }
    case opTrue:
    case opFalse:
        return s.Push(booleanValue(op == opTrue));
    case opCopy:
        return s.PopInteger(n) && s.Copy(n);
    case opDup:
        return s.Depth() > 0 && s.Push(s.At(0));
    case opExch:
        if (s.Depth() < 2)
            return false;
        std::swap(s.At(0), s.At(1));
        return true;
    case opIndex:
        // n is compared with the depth left after it was popped itself, so 0 means the value just
        // below it.
        if (!s.PopInteger(n) || n < 0 || n >= s.Depth())
            return false;
        return s.Push(s.At(int32_t(n)));
    case opPop:
        return s.Pop(x);
    case opRoll:
        // The top operand is the number of places to roll by and the one below it the number of
        // values, hence the swapped arguments.
        return s.PopInteger(n) && s.PopInteger(m) && s.Roll(m, n);
    default:
        return false;
    }
}

} // namespace

TPostScriptPDFFunction::TPostScriptPDFFunction(TPDFStruct& pdf, QByteArray dict, int32_t number)
{
    // The outputs' count comes from /Range alone.
    if (!ReadDomainRange(pdf, dict, true))
        return;
    QByteArray text;
    // number is 0 for a dictionary that was not reached through a reference; the stream reader
    // refuses that, so a program always comes from a stream object.
    if (!ReadPDFFunctionStream(pdf, number, text) || !Compile(text))
        return;
    Ok = true;
}

bool TPostScriptPDFFunction::Compile(const QByteArray& text)
{
    Program.clear();
    TCalculatorTokens tokens(text);
    // The whole text must be a single block; after its closing brace only white space and comments
    // may follow.
    if (tokens.Next() != "{" || !compileBlock(tokens, Program, 1) || !tokens.Next().isEmpty()) {
        // A failed compilation may leave jumps whose targets were not filled in, so nothing of it
        // is kept.
        Program.clear();
        return false;
    }
    Program.shrink_to_fit();
    return true;
}

bool TPostScriptPDFFunction::run(const float* in, float* out) const
{
    TCalculatorStack s;
    // Pushed in order, so the last input ends on top. Inputs arrive as reals, and a program has to
    // apply cvi before using one as an integer.
    for (int32_t i = 0; i < M; ++i)
        if (!s.Push(realValue(ClipInput(i, in[i]))))
            return false;
    int32_t operations = 0;
    for (size_t pc = 0; pc < Program.size();) {
        // Jumps only lead forward, so a program cannot loop; this bounds the time of a long one,
        // and counts pushes and jumps as well as operators.
        if (++operations > MaxOperations)
            return false;
        // pc already points at the following instruction here, and a jump simply overwrites it.
        const TInstruction& ins = Program[pc++];
        switch (ins.Op) {
        case opPushInteger:
            if (!s.Push(integerValue(int64_t(ins.Value))))
                return false;
            break;
        case opPushReal:
            if (!s.Push(realValue(ins.Value)))
                return false;
            break;
        case opJumpUnless: {
            bool condition = false;
            if (!s.PopBoolean(condition))
                return false;
            if (!condition)
                pc = size_t(ins.Target);
            break;
        }
        case opJump:
            pc = size_t(ins.Target);
            break;
        default:
            if (!applyOperator(ins.Op, s))
                return false;
        }
    }
    // Surplus values below the last N are ignored.
    if (s.Depth() < N)
        return false;
    for (int32_t j = 0; j < N; ++j) {
        // The last output lies on top: with N = 3, output 0 is two places below it. A boolean
        // among the results fails after earlier outputs were written, which is harmless because
        // Transform then sets all of them.
        const TCalculatorValue& v = s.At(N - 1 - j);
        if (!v.IsNumber())
            return false;
        out[j] = float(v.Number);
    }
    return true;
}

void TPostScriptPDFFunction::Transform(const float* in, float* out) const
{
    // A program that fails on these inputs gives the bottom of each range.
    if (!run(in, out))
        for (int32_t j = 0; j < N; ++j)
            out[j] = Range[size_t(j)].Min;
    // Also needed after a successful run, whose results can lie outside the ranges.
    ClipOutputs(out);
}

} // namespace tessivo::pdf
