/*
 * Computes the value of an expression tree by recursion, with no variables, calls or objects
 * behind it. VbsEvaluateText parses a text as one expression and hands the tree to VbsEvaluate,
 * which works out the operands first and then passes them to the operator functions. The node that
 * finds a failure fills in the error and the place; the levels above it just return false, so the
 * innermost place is what the caller sees.
 */
#include "scripting/vbscript/VbsEval.h"

#include "scripting/vbscript/VbsParser.h"

namespace tessivo::scripting::vbs {

namespace {

// Returns false so that a caller can report and leave in one statement. The failure pointer is
// written without a test, so it must not be null.
bool failAt(const VbsNode& node, VbsError error, VbsEvalFailure* failure)
{
    failure->error = std::move(error);
    failure->line = node.line;
    failure->column = node.column;
    return false;
}

// A number written as a literal, signed or in parentheses.
bool isNumberLiteral(const VbsNode& node)
{
    // Works on the written form, not the value: -(5) is a Unary over a Paren over a Literal and
    // counts, while "not 5" does not.
    switch (node.kind) {
    case VbsNodeKind::Literal: return node.flags == vlInteger || node.flags == vlFloat;
    case VbsNodeKind::Paren: return !node.children.empty() && isNumberLiteral(*node.children[0]);
    case VbsNodeKind::Unary:
        return node.text != QLatin1String("not") && !node.children.empty() && isNumberLiteral(*node.children[0]);
    default: return false;
    }
}

// The first name a node refers to (the callee of a call or index).
const VbsNode* firstName(const VbsNode& node)
{
    if (node.kind == VbsNodeKind::Name)
        return &node;
    if (node.children.empty())
        return nullptr;
    // Follows first children only: for a.b(1) the path goes from the index to the member to the
    // name a.
    return firstName(*node.children[0]);
}

} // namespace

bool VbsEvaluate(const VbsNode& node, const VbsOpContext& context, Variant* out, VbsEvalFailure* failure)
{
    switch (node.kind) {
    case VbsNodeKind::Program:
    case VbsNodeKind::Paren:
        if (node.children.empty())
            return failAt(node, VbsError::of(vbsSyntaxError), failure);
        return VbsEvaluate(*node.children[0], context, out, failure);
    case VbsNodeKind::Literal:
        if (!VbsLiteralValue(node.flags, node.text, out))
            return failAt(node, VbsError::of(vbsSyntaxError), failure);
        return true;
    case VbsNodeKind::Empty: *out = Variant(); return true;
    case VbsNodeKind::Null: *out = Variant::null(); return true;
    case VbsNodeKind::Nothing: *out = Variant::fromDispatch(nullptr); return true;
    case VbsNodeKind::Unary: {
        VbsOperator op;
        if (!VbsOperatorOf(node.text, true, &op))
            return failAt(node, VbsError::of(vbsSyntaxError), failure);
        Variant operand;
        if (!VbsEvaluate(*node.children[0], context, &operand, failure))
            return false;
        if (VbsError e = VbsUnary(op, operand, context, out))
            return failAt(node, std::move(e), failure);
        return true;
    }
    case VbsNodeKind::Binary: {
        VbsOperator op;
        if (!VbsOperatorOf(node.text, false, &op))
            return failAt(node, VbsError::of(vbsSyntaxError), failure);
        // Both sides are evaluated, as the language does: no short cuts.
        Variant left, right;
        // A failure on the left ends the node before the right side is evaluated, so the failure
        // reported is the left one.
        if (!VbsEvaluate(*node.children[0], context, &left, failure) ||
            !VbsEvaluate(*node.children[1], context, &right, failure))
            return false;
        const unsigned literals = (isNumberLiteral(*node.children[0]) ? vbsLiteralLeft : 0u) |
                                  (isNumberLiteral(*node.children[1]) ? vbsLiteralRight : 0u);
        if (VbsError e = VbsBinary(op, left, right, context, out, literals))
            return failAt(node, std::move(e), failure);
        return true;
    }
    case VbsNodeKind::New: return failAt(node, VbsError::about(vbsClassNotDefined, node.text), failure);
    // A member without a child has no object written before its dot, and there is no With block
    // here to supply one.
    case VbsNodeKind::Member:
        if (node.children.empty())
            return failAt(node, VbsError::of(vbsObjectRequired), failure);
        [[fallthrough]];
    default:
        if (const VbsNode* name = firstName(node))
            return failAt(*name, VbsError::about(vbsVariableUndefined, name->text), failure);
        return failAt(node, VbsError::of(vbsObjectRequired), failure);
    }
}

bool VbsEvaluateText(const QString& text, const VbsOpContext& context, Variant* out, VbsEvalFailure* failure)
{
    VbsParseOptions options;
    options.expression = true;
    VbsSyntaxError syntax;
    const std::unique_ptr<VbsNode> tree = VbsParse(text, options, syntax);
    if (!tree) {
        failure->error = VbsError{syntax.number, syntax.description};
        failure->line = syntax.line;
        failure->column = syntax.column;
        return false;
    }
    return VbsEvaluate(*tree, context, out, failure);
}

} // namespace tessivo::scripting::vbs
