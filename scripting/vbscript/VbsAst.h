#pragma once
// The syntax tree of a VBScript code block: one node kind a construct, each
// node with its zero-based line and column and its parts in order.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::scripting::vbs {

enum class VbsNodeKind : uint8_t {
    // Blocks and declarations
    Program,        // statements
    Block,          // statements of a body
    OptionExplicit,
    Dim,            // Var...
    Var,            // text: name; children: bound expressions (array) or none
    ReDim,          // text: "preserve" or ""; Var... with bounds
    Const,          // ConstItem...; text: "public"/"private"/""
    ConstItem,      // text: name; child: value
    Field,          // text: "public"/"private"; Var...
    Erase,          // names
    Function,       // text: name; children: Params, Block; flags
    Sub,
    PropertyGet,
    PropertyLet,
    PropertySet,
    Params,         // Param...
    Param,          // text: name; flags: byval, array
    Class,          // text: name; members
    // Statements
    Assign,         // target, value
    Set,            // target, value (New or expression)
    Call,           // callee (a name, member or call with its arguments); text "call" when written
    If,             // condition, Block (then), then ElseIf..., then Else?
    ElseIf,         // condition, Block
    Else,           // Block
    Select,         // subject, Case..., CaseElse?
    Case,           // values..., Block (last)
    CaseElse,       // Block
    DoLoop,         // text: "", "while", "until" (before); flags: condition after; children: condition?, Block
    WhileWend,      // condition, Block
    For,            // Name, from, to, step?, Block
    ForEach,        // Name, collection, Block
    Exit,           // text: "do", "for", "function", "sub", "property"
    With,           // object, Block
    OnErrorResumeNext,
    OnErrorGoto0,
    Stop,
    Randomize,      // seed?
    // Expressions
    Binary,         // text: operator (lower case for words); left, right
    Unary,          // text: "-", "+", "not"; operand
    Paren,          // an expression in parentheses
    Literal,        // text: as written; flags: literal kind
    Name,           // text
    Member,         // text: member name; child: object (none: the With object)
    Index,          // callee, arguments... (a call or an array index: the values issue decides)
    Missing,        // an argument left out: f(a, , b)
    New,            // text: class name
    Me,
    Nothing,
    Empty,
    Null,
};

// Literal kinds (flags of a Literal node).
enum VbsLiteralKind : uint32_t { vlInteger = 1, vlFloat, vlString, vlDate, vlTrue, vlFalse };

// Flags of procedures and parameters.
enum VbsNodeFlag : uint32_t {
    vfPublic = 1,
    vfPrivate = 2,
    vfDefault = 4,
    vfByVal = 8,
    vfByRef = 16,
    vfArray = 32,     // a parameter written "name()"
    vfPostCondition = 64, // Loop While/Until
    vfCallKeyword = 128,
    vfExpression = 256, // a block parsed as one expression
};

struct VbsNode {
    VbsNodeKind kind = VbsNodeKind::Program;
    int line = 0;
    int column = 0;
    uint32_t flags = 0;
    QString text;
    std::vector<std::unique_ptr<VbsNode>> children;
    // The name in lower case, made once when the interpreter first looks
    // it up (names compare without regard to case).
    mutable QString folded;

    VbsNode* add(std::unique_ptr<VbsNode> child)
    {
        children.push_back(std::move(child));
        return children.back().get();
    }
};

// The name of a node kind, as the probe prints it.
const char* VbsNodeKindName(VbsNodeKind kind);

// The tree as one line of nested lists without positions:
// (Kind "text" flags child ...), text and flags only where set; what the
// conformance files hold.
QString VbsTreeText(const VbsNode& node);

} // namespace tessivo::scripting::vbs
