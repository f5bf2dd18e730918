#pragma once
// The value of a VBScript expression of literals and operators, as the host
// evaluates an expression it is handed. Names are not defined here: each is
// error 500 with its name; the error carries the line and column of the
// node it arose at.

#include "scripting/vbscript/VbsOps.h"
#include "scripting/vbscript/VbsSyntaxError.h"

namespace tessivo::scripting::vbs {

struct VbsEvalFailure {
    VbsError error;
    int line = 0;   // zero-based
    int column = 0; // zero-based
};

// The value of an expression node.
bool VbsEvaluate(const VbsNode& expression, const VbsOpContext& context, Variant* out, VbsEvalFailure* failure);

// Parses text as one expression and evaluates it; a syntax error fails with
// its number, text and place.
bool VbsEvaluateText(const QString& text, const VbsOpContext& context, Variant* out, VbsEvalFailure* failure);

} // namespace tessivo::scripting::vbs
