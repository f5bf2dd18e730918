#pragma once
// The VBScript operators over Variants: arithmetic with the language's
// result types and promotion, concatenation, comparison, Is and the logical
// operators with Null's three-valued rules. Overflow is error 6 and never
// wraps or becomes an infinity; Currency is exact.

#include "scripting/vbscript/VbsValue.h"

#include <cstddef>

namespace tessivo::scripting::vbs {

enum class VbsOperator : std::uint8_t {
    Add, Subtract, Multiply, Divide, IntDivide, Mod, Power, Concat,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Is,
    And, Or, Xor, Eqv, Imp,
    Negate, Plus, Not,
};

// The operator of a Binary or Unary node's text ("+", "mod", "not"...);
// false for another.
bool VbsOperatorOf(const QString& text, bool unary, VbsOperator* out);

// What the operators need beyond their operands.
struct VbsOpContext {
    const VbsLocale* locale = nullptr;
    // Most characters a string may have; a longer one is error 14.
    std::size_t maxStringLength = std::size_t(1) << 29;
};

// Which operands of a comparison are numbers written as literals: such a
// number compares with a text by value (the text converted), where a number
// held in a variable is smaller than any text.
enum VbsLiteralSide : unsigned { vbsNoLiteral = 0, vbsLiteralLeft = 1, vbsLiteralRight = 2 };

VbsError VbsBinary(VbsOperator op, const Variant& left, const Variant& right, const VbsOpContext& context,
                   Variant* out, unsigned literalSides = vbsNoLiteral);
VbsError VbsUnary(VbsOperator op, const Variant& operand, const VbsOpContext& context, Variant* out);

} // namespace tessivo::scripting::vbs
