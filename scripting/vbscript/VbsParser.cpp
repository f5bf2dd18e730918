/*
 * Turns VBScript source into a tree of VbsNode by recursive descent. VbsParse has the text
 * tokenized, then runs one Parser over the tokens, as a whole program or as a single expression.
 * One cursor moves through the token list: statementInto picks a parser from the first word, block
 * repeats that for a body, and expressions go through expression, unary, chain and primary. Stacks
 * of open bodies and name scopes decide what may stand where, so a body has to be pushed before
 * its statements are parsed. A syntax error leaves by exception and comes back from VbsParse as a
 * null tree with the error filled in.
 */
#include "scripting/vbscript/VbsParser.h"

#include "scripting/vbscript/VbsValue.h"

#include "scripting/vbscript/VbsLexer.h"

#include <QHash>
#include <QSet>
#include <vector>

namespace tessivo::scripting::vbs {

// Besides VbsTreeText, procedure() builds its property keys from these names, so the three
// property kinds need names that differ from one another. A value outside the enum gives "?".
const char* VbsNodeKindName(VbsNodeKind kind)
{
    switch (kind) {
    case VbsNodeKind::Program: return "Program";
    case VbsNodeKind::Block: return "Block";
    case VbsNodeKind::OptionExplicit: return "OptionExplicit";
    case VbsNodeKind::Dim: return "Dim";
    case VbsNodeKind::Var: return "Var";
    case VbsNodeKind::ReDim: return "ReDim";
    case VbsNodeKind::Const: return "Const";
    case VbsNodeKind::ConstItem: return "ConstItem";
    case VbsNodeKind::Field: return "Field";
    case VbsNodeKind::Erase: return "Erase";
    case VbsNodeKind::Function: return "Function";
    case VbsNodeKind::Sub: return "Sub";
    case VbsNodeKind::PropertyGet: return "PropertyGet";
    case VbsNodeKind::PropertyLet: return "PropertyLet";
    case VbsNodeKind::PropertySet: return "PropertySet";
    case VbsNodeKind::Params: return "Params";
    case VbsNodeKind::Param: return "Param";
    case VbsNodeKind::Class: return "Class";
    case VbsNodeKind::Assign: return "Assign";
    case VbsNodeKind::Set: return "Set";
    case VbsNodeKind::Call: return "Call";
    case VbsNodeKind::If: return "If";
    case VbsNodeKind::ElseIf: return "ElseIf";
    case VbsNodeKind::Else: return "Else";
    case VbsNodeKind::Select: return "Select";
    case VbsNodeKind::Case: return "Case";
    case VbsNodeKind::CaseElse: return "CaseElse";
    case VbsNodeKind::DoLoop: return "DoLoop";
    case VbsNodeKind::WhileWend: return "WhileWend";
    case VbsNodeKind::For: return "For";
    case VbsNodeKind::ForEach: return "ForEach";
    case VbsNodeKind::Exit: return "Exit";
    case VbsNodeKind::With: return "With";
    case VbsNodeKind::OnErrorResumeNext: return "OnErrorResumeNext";
    case VbsNodeKind::OnErrorGoto0: return "OnErrorGoto0";
    case VbsNodeKind::Stop: return "Stop";
    case VbsNodeKind::Randomize: return "Randomize";
    case VbsNodeKind::Binary: return "Binary";
    case VbsNodeKind::Unary: return "Unary";
    case VbsNodeKind::Paren: return "Paren";
    case VbsNodeKind::Literal: return "Literal";
    case VbsNodeKind::Name: return "Name";
    case VbsNodeKind::Member: return "Member";
    case VbsNodeKind::Index: return "Index";
    case VbsNodeKind::Missing: return "Missing";
    case VbsNodeKind::New: return "New";
    case VbsNodeKind::Me: return "Me";
    case VbsNodeKind::Nothing: return "Nothing";
    case VbsNodeKind::Empty: return "Empty";
    case VbsNodeKind::Null: return "Null";
    }
    return "?";
}

// Writes the node and its children as nested parentheses: kind, quoted text if there is any, flags
// if not zero, then the children in order. With flags of 0, a + b comes out as (Binary "+" (Name
// "a") (Name "b")).
QString VbsTreeText(const VbsNode& node)
{
    QString out = QLatin1Char('(') + QLatin1String(VbsNodeKindName(node.kind));
    if (!node.text.isEmpty()) {
        QString quoted = node.text;
        // Backslashes are doubled before the quotes are escaped. In the other order the backslash
        // put before a quote would itself be doubled, and the quoted text would appear to end
        // early.
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        out += QLatin1String(" \"") + quoted + QLatin1Char('"');
    }
    if (node.flags)
        out += QLatin1Char(' ') + QString::number(node.flags);
    for (const auto& child : node.children)
        out += QLatin1Char(' ') + VbsTreeText(*child);
    return out + QLatin1Char(')');
}

namespace {

using Node = std::unique_ptr<VbsNode>;
using K = VbsTokenKind;

// Thrown by failAt and caught in VbsParse. On the way out the unique_ptrs free the unfinished
// tree, and the destructors of Nest and Enter restore depth and bodies.
struct ParseStop {
    VbsSyntaxError error;
};

// What a body ends at.
enum class Body { Program, If, SingleLineIf, Case, Do, While, For, Function, Sub, Property, Class, With };

// Binary operators by precedence, loosest first.
int binaryPrecedence(const VbsToken& t)
{
    // The words are compared in exact case, so keyword tokens have to carry lower-case text. A
    // result of 0 means the token is no binary operator, which is how expression() stops at Then,
    // To or a closing parenthesis. Just the order of the numbers counts, not the gaps between
    // them.
    if (t.kind == K::Keyword) {
        if (t.text() == QLatin1String("imp"))
            return 1;
        if (t.text() == QLatin1String("eqv"))
            return 2;
        if (t.text() == QLatin1String("xor"))
            return 3;
        if (t.text() == QLatin1String("or"))
            return 4;
        if (t.text() == QLatin1String("and"))
            return 5;
        if (t.text() == QLatin1String("is"))
            return 7;
        if (t.text() == QLatin1String("mod"))
            return 10;
        return 0;
    }
    if (t.kind != K::Operator)
        return 0;
    const QString& o = t.text();
    // Comparisons share a level with Is and group from the left, so a = b = c is (a = b) = c. The
    // first = of a statement never gets here, since assignOrCall and setStatement read their
    // target with chain().
    if (o == QLatin1String("=") || o == QLatin1String("<>") || o == QLatin1String("<") || o == QLatin1String(">") ||
        o == QLatin1String("<=") || o == QLatin1String(">="))
        return 7;
    if (o == QLatin1String("&"))
        return 8;
    if (o == QLatin1String("+") || o == QLatin1String("-"))
        return 9;
    if (o == QLatin1String("\\"))
        return 11;
    if (o == QLatin1String("*") || o == QLatin1String("/"))
        return 12;
    if (o == QLatin1String("^"))
        return 14;
    return 0;
}
// Passed to expression() as the lowest level the operand may take in: Not a = b is Not (a = b),
// while Not a And b is (Not a) And b. It has to equal the comparison level in binaryPrecedence.
constexpr int kNotOperand = 7;   // Not binds comparisons and tighter
// With the level of ^ here, -a ^ b is -(a ^ b), while -a * b is (-a) * b. It has to change
// together with the number binaryPrecedence gives ^.
constexpr int kMinusOperand = 14; // unary minus binds only ^

// Names declared in one scope (the program, a procedure, a class), case
// insensitive.
struct Scope {
    // Keys are lower case, as declare() stores them. Blocks such as If or For open no scope of
    // their own, so a Dim inside one lands in the enclosing procedure, class or program.
    QSet<QString> names;
    // Filled by procedure() with the node kind's name, a colon and the lower-case property name,
    // such as "PropertyGet:total". An extra "name:total" records that the name itself has already
    // gone through declare().
    QSet<QString> properties; // "get:name", "let:name", "set:name"
};

// Serves one parse: the cursor, the memory count and the scopes are not reset. The token vector
// belongs to the caller and must outlive the parser. It isn't changed while parsing, so the token
// references that methods keep stay valid after the cursor has moved on.
class Parser {
public:
    Parser(std::vector<VbsToken>& tokens, std::size_t memoryLimit) : t(tokens), limit(memoryLimit)
    {
        // The tokens count against the same limit as the tree. A limit of 0 turns the check in
        // node() off.
        used = tokens.size() * sizeof(VbsToken);
    }

    // Opens the program's scope, then reads statements until the end of the text. Option Explicit
    // is handled here and not in statementInto because it depends on being first; a second one
    // fails too, since first is false by then.
    Node program()
    {
        Node root = node(VbsNodeKind::Program, tok());
        scopes.push_back({});
        bool first = true;
        while (true) {
            // Blank lines and colons are skipped before the test for the first statement, so
            // Option Explicit may follow empty lines.
            skipEnds();
            if (ends(Body::Program))
                break;
            if (tok().keyword("option")) {
                if (!first)
                    fail(vbsMustBeFirstStatement);
                Node option = node(VbsNodeKind::OptionExplicit, tok());
                ++p;
                if (!identifier("explicit"))
                    fail(vbsSyntaxError);
                ++p;
                root->add(std::move(option));
            } else {
                statementInto(*root, Body::Program);
            }
            first = false;
            endOfStatement(Body::Program);
        }
        return root;
    }

    // Accepts one expression with statement separators allowed around it; a second one, as in a b,
    // gives vbsExpectedEndOfStatement. No body is open here, so Me and a leading dot are refused
    // by primary().
    Node expressionOnly()
    {
        skipEnds();
        Node e = expression();
        skipEnds();
        if (tok().kind != K::EndOfText)
            fail(vbsExpectedEndOfStatement);
        return e;
    }

private:
    // ---- tokens

    const VbsToken& tok(int ahead = 0) const
    {
        // Reading past the end gives the last token again, so looking ahead or stepping over a
        // closer needs no bounds check. This relies on a list that is not empty and that ends with
        // EndOfText, the kind the loops stop at.
        const std::size_t at = p + std::size_t(ahead);
        return at < t.size() ? t[at] : t.back();
    }
    bool identifier(const char* lower) const
    {
        // For words that reach the parser as plain identifiers, such as Step, Until, Preserve or
        // Property, and mean something in certain places only. A bracketed name has another kind,
        // so [step] never matches.
        return tok().kind == K::Identifier && tok().text().compare(QLatin1String(lower), Qt::CaseInsensitive) == 0;
    }
    bool atEnd(Body body) const
    {
        // Else ends a statement in a one-line If alone, as after Foo in If a Then Foo Else Bar.
        // With another body it is left standing and endOfStatement() reports it.
        const VbsToken& c = tok();
        return c.kind == K::EndOfStatement || c.kind == K::EndOfText ||
               (body == Body::SingleLineIf && c.keyword("else"));
    }
    void skipEnds()
    {
        while (tok().kind == K::EndOfStatement)
            ++p;
    }
    [[noreturn]] void fail(int number) { failAt(number, tok()); }
    [[noreturn]] void failAt(int number, const VbsToken& at)
    {
        // The position reported is that of the token handed in, so callers pass an earlier token
        // when the fault lies before the cursor. Since this never returns, callers need no return
        // value after it.
        throw ParseStop{MakeVbsError(number, at.line, at.column)};
    }
    void expectKeyword(const char* word, int number)
    {
        // The cursor moves on a match only, so the error points at the token found in place of the
        // word.
        if (!tok().keyword(word))
            fail(number);
        ++p;
    }
    void expectOp(const char* op, int number)
    {
        if (!tok().op(op))
            fail(number);
        ++p;
    }
    QString name()
    {
        // Keywords are refused, while a bracketed identifier is taken. The cursor has moved when
        // this returns, so callers that need the name's position keep a reference to its token
        // first.
        if (tok().kind != K::Identifier && tok().kind != K::BracketIdentifier)
            fail(vbsExpectedIdentifier);
        return t[p++].text();
    }
    void endOfStatement(Body body)
    {
        // Checks without consuming. The separator stays for the caller's loop, which drops it with
        // skipEnds() before the next statement.
        if (!atEnd(body))
            fail(vbsExpectedEndOfStatement);
    }

    // ---- nodes, nesting and memory

    Node node(VbsNodeKind kind, const VbsToken& at, const QString& text = QString())
    {
        // A running estimate, raised before the node is allocated: the node, two bytes for each
        // UTF-16 unit of its text and 16 more, so the text total adds 26 bytes to the node's own
        // size. It never goes down, so nodes that are built and then dropped still count.
        used += sizeof(VbsNode) + std::size_t(text.size()) * 2 + 16;
        if (limit && used > limit)
            failAt(vbsOutOfMemory, at);
        Node n = std::make_unique<VbsNode>();
        // Room for the parts most nodes of the kind have, taken at once.
        switch (kind) {
        case VbsNodeKind::Binary:
        case VbsNodeKind::Assign:
        case VbsNodeKind::Set:
        case VbsNodeKind::ElseIf:
        case VbsNodeKind::WhileWend:
        case VbsNodeKind::With: n->children.reserve(2); break;
        case VbsNodeKind::Unary:
        case VbsNodeKind::Paren:
        case VbsNodeKind::Member:
        case VbsNodeKind::ConstItem:
        case VbsNodeKind::Else:
        case VbsNodeKind::CaseElse: n->children.reserve(1); break;
        default: break;
        }
        n->kind = kind;
        n->line = at.line;
        n->column = at.column;
        n->text = text;
        return n;
    }

    // Counts levels of recursion while it is alive, so deeply nested source ends in
    // vbsOutOfStackSpace before the C++ stack runs out. Levels are not source parentheses: for a
    // lone expression, 1 reaches depth 1 and (1) reaches depth 3, because primary() and the inner
    // expression() each hold one.
    struct Nest {
        explicit Nest(Parser& parser) : p(parser)
        {
            if (++p.depth > kVbsMaxNesting)
                p.fail(vbsOutOfStackSpace);
        }
        ~Nest() { --p.depth; }
        Parser& p;
    };

    void declare(const QString& n, const VbsToken& at)
    {
        // Looks at the innermost scope only, so a procedure may reuse a program name. Dim Total,
        // total fails at the second name, as keys are lower-cased. With no scope open nothing is
        // recorded.
        if (scopes.empty())
            return;
        const QString key = n.toLower();
        if (scopes.back().names.contains(key))
            failAt(vbsNameRedefined, at);
        scopes.back().names.insert(key);
    }

    // ---- statements

    // Statements up to what ends body; the ending token is left for the
    // caller.
    Node block(Body body, const VbsToken& opener)
    {
        // The caller must already have pushed body with Enter: ends(), Exit and a leading dot
        // search that stack. The opener just gives the Block its position, and a body without
        // statements gives a Block without children.
        Nest nest(*this);
        Node b = node(VbsNodeKind::Block, opener);
        while (true) {
            skipEnds();
            if (ends(body))
                return b;
            statementInto(*b, body);
            endOfStatement(body);
        }
    }

    // What ends each body: the words that close it, the word after "End"
    // that closes it, and the errors for another "End ..." and for the text
    // ending first.
    struct Closer {
        Body body;
        const char* words[2];
        const char* endWord;
        int wrongEnd;
        int missing;
    };
    static const Closer& closerOf(Body body)
    {
        // Two null words mean that only End with endWord closes the body. A null endWord means End
        // never closes it, so End If inside a Do reports the row's missing error, vbsExpectedLoop.
        // Else and ElseIf close an If's block because ifStatement() goes on from there with the
        // next part.
        static const Closer closers[] = {
            {Body::If, {"else", "elseif"}, "if", vbsExpectedIf, vbsExpectedEnd},
            {Body::Case, {"case", nullptr}, "select", vbsExpectedSelect, vbsExpectedEnd},
            {Body::Do, {"loop", nullptr}, nullptr, vbsExpectedLoop, vbsExpectedLoop},
            {Body::While, {"wend", nullptr}, nullptr, vbsExpectedWend, vbsExpectedWend},
            {Body::For, {"next", nullptr}, nullptr, vbsExpectedNext, vbsExpectedNext},
            {Body::Function, {nullptr, nullptr}, "function", vbsExpectedFunction, vbsExpectedEnd},
            {Body::Sub, {nullptr, nullptr}, "sub", vbsExpectedSub, vbsExpectedEnd},
            {Body::Property, {nullptr, nullptr}, "property", vbsExpectedProperty, vbsExpectedEnd},
            {Body::Class, {nullptr, nullptr}, "class", vbsExpectedClass, vbsExpectedEnd},
            {Body::With, {nullptr, nullptr}, "with", vbsExpectedWith, vbsExpectedEnd},
        };
        for (const Closer& c : closers)
            if (c.body == body)
                return c;
        static const Closer none{body, {nullptr, nullptr}, nullptr, vbsExpectedStatement, vbsExpectedEnd};
        return none;
    }

    // Whether the current token closes body; a closer of another body is
    // an error naming what body expects.
    bool ends(Body body)
    {
        // Called where a statement would begin. It consumes nothing: true means the closing token
        // or pair is the current one and the caller steps over it, false means a statement
        // follows.
        const VbsToken& c = tok();
        const bool end = c.keyword("end");
        const VbsToken& what = tok(1);
        const Closer& closer = closerOf(body);
        if (c.kind == K::EndOfText) {
            if (body == Body::Program)
                return true;
            fail(closer.missing);
        }
        if (!(end || c.keyword("loop") || c.keyword("next") || c.keyword("wend") || c.keyword("else") ||
              c.keyword("elseif") || c.keyword("case")))
            return false;
        // The program has no closer, so a closing word here is stray. Loop and Next have errors of
        // their own; others, such as End If or Wend, give vbsExpectedStatement.
        if (body == Body::Program || body == Body::SingleLineIf) {
            if (c.keyword("loop"))
                fail(vbsLoopWithoutDo);
            if (c.keyword("next"))
                fail(vbsUnexpectedNext);
            if (body == Body::SingleLineIf && c.keyword("else"))
                return true;
            fail(vbsExpectedStatement);
        }
        for (const char* word : closer.words)
            if (word && c.keyword(word))
                return true;
        // After End the second word decides, and a wrong one is where the error points: End Sub in
        // a Function body gives vbsExpectedFunction at Sub.
        if (end && closer.endWord) {
            // "Property" is a name token, the other words keywords.
            if ((what.kind == K::Keyword || what.kind == K::Identifier) &&
                what.text().compare(QLatin1String(closer.endWord), Qt::CaseInsensitive) == 0)
                return true;
            failAt(closer.wrongEnd, what);
        }
        // A Loop or Next that belongs to no open loop is reported as such. If its loop is open
        // further out, the inner body is what lacks its end: in Do, If a Then, Loop, the error is
        // the If's vbsExpectedEnd.
        if (c.keyword("loop") && !inside(Body::Do))
            fail(vbsLoopWithoutDo);
        if (c.keyword("next") && !inside(Body::For))
            fail(vbsUnexpectedNext);
        fail(closer.missing);
    }

    bool inside(Body body) const
    {
        // Goes from the innermost body outwards and stops at the enclosing procedure, so a body
        // around the procedure never counts. The procedure is compared before it stops the search,
        // so asking for its own kind succeeds.
        for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
            if (*it == body)
                return true;
            if (*it == Body::Function || *it == Body::Sub || *it == Body::Property)
                return false;
        }
        return false;
    }

    // Keeps body on the stack for as long as the object lives, also when an error is thrown. It is
    // created after the statement's head has been parsed, so the head is still judged by the
    // bodies outside.
    struct Enter {
        Enter(Parser& parser, Body body) : p(parser) { p.bodies.push_back(body); }
        ~Enter() { p.bodies.pop_back(); }
        Parser& p;
    };

    // Searches the whole stack, where inside() would stop at the procedure: Me in a method has to
    // find the Class beyond the method's own body.
    bool inClass() const
    {
        for (Body b : bodies)
            if (b == Body::Class)
                return true;
        return false;
    }
    bool inProcedure() const
    {
        // Used by procedure() to refuse a procedure within another one, at whatever depth of
        // blocks it stands.
        for (Body b : bodies)
            if (b == Body::Function || b == Body::Sub || b == Body::Property)
                return true;
        return false;
    }

    void statementInto(VbsNode& parent, Body body)
    {
        // Parses one statement and adds its node to parent, leaving the separator after it for the
        // caller. Keywords are tried first, then identifiers with a meaning at the start of a
        // statement, and last a name or a dot, which begins an assignment or a call.
        Nest nest(*this);
        const VbsToken& c = tok();
        if (c.kind == K::Keyword) {
            const QString& w = c.text();
            // Statements that need nothing but their own words.
            using Parse = Node (Parser::*)();
            // These parsers share one signature without arguments and find their own first word at
            // the cursor. Statements that need flags, a node kind or the surrounding body are
            // dispatched below the loop.
            static const std::pair<const char*, Parse> simple[] = {
                {"redim", &Parser::redim},          {"erase", &Parser::erase},
                {"set", &Parser::setStatement},     {"call", &Parser::callStatement},
                {"if", &Parser::ifStatement},       {"select", &Parser::selectStatement},
                {"do", &Parser::doLoop},            {"while", &Parser::whileWend},
                {"for", &Parser::forLoop},          {"exit", &Parser::exitStatement},
                {"with", &Parser::withStatement},   {"on", &Parser::onError},
            };
            for (const auto& [word, parse] : simple)
                if (w == QLatin1String(word))
                    return void(parent.add((this->*parse)()));
            if (w == QLatin1String("dim"))
                return void(parent.add(dim(VbsNodeKind::Dim, 0)));
            if (w == QLatin1String("const"))
                return void(parent.add(constant(0)));
            if (w == QLatin1String("public") || w == QLatin1String("private"))
                return void(parent.add(visibility(body)));
            if (w == QLatin1String("function") || w == QLatin1String("sub"))
                return void(parent.add(procedure(0, body)));
            if (w == QLatin1String("class"))
                return void(parent.add(classStatement(body)));
            if (w == QLatin1String("me"))
                return void(parent.add(assignOrCall(body)));
            // The program's own loop takes Option before it calls this method, so the word arrives
            // here from inside a block or a one-line If, where it can't be first.
            if (w == QLatin1String("option"))
                fail(vbsMustBeFirstStatement);
            fail(vbsExpectedStatement);
        }
        if (c.kind == K::Identifier) {
            if (identifier("property")) {
                if (!inClass() || body != Body::Class)
                    fail(vbsMustBeInsideClass);
                return void(parent.add(procedure(0, body)));
            }
            // Stop is a statement only when it stands alone. Followed by anything else, as in stop
            // = 1, it falls through and is treated as an ordinary name.
            if (identifier("stop") && atEndAfter(1, body)) {
                parent.add(node(VbsNodeKind::Stop, c));
                ++p;
                return;
            }
            // Followed by =, a dot or an opening parenthesis the word is an ordinary name.
            // Otherwise Randomize 5 gives a node with one child, and Randomize alone a node with
            // none.
            if (identifier("randomize") && !tok(1).op("=") && !tok(1).op(".") && !tok(1).op("(")) {
                Node r = node(VbsNodeKind::Randomize, c);
                ++p;
                if (!atEnd(body))
                    r->add(expression());
                parent.add(std::move(r));
                return;
            }
        }
        if (c.kind == K::Identifier || c.kind == K::BracketIdentifier || c.op("."))
            return void(parent.add(assignOrCall(body)));
        fail(vbsExpectedStatement);
    }

    bool atEndAfter(int ahead, Body body) const
    {
        const VbsToken& c = tok(ahead);
        return c.kind == K::EndOfStatement || c.kind == K::EndOfText ||
               (body == Body::SingleLineIf && c.keyword("else"));
    }

    // Dim a, b(3), c(): bounds are integer constants.
    Node dim(VbsNodeKind kind, uint32_t flags)
    {
        // Also parses the fields of Public and Private. In that case visibility() has already
        // stepped over the word and the cursor is on the first name, so a word is skipped for Dim
        // alone.
        Node d = node(kind, tok());
        d->flags = flags;
        if (kind == VbsNodeKind::Dim)
            ++p;
        while (true) {
            // Bound before name() moves the cursor, so both the Var node and a redefinition error
            // get the name's position.
            const VbsToken& at = tok();
            Node v = node(VbsNodeKind::Var, at, name());
            declare(v->text, at);
            if (tok().op("(")) {
                ++p;
                if (!tok().op(")")) {
                    while (true) {
                        // Only a plain integer token passes: Dim a(n) and Dim a(-1) both give
                        // vbsExpectedIntegerConstant.
                        if (tok().kind != K::Integer)
                            fail(vbsExpectedIntegerConstant);
                        v->add(literal());
                        if (!tok().op(","))
                            break;
                        ++p;
                    }
                }
                expectOp(")", vbsExpectedRParen);
                // The flag goes with the parentheses, not with the bounds. In Dim b(3), c() both
                // names are arrays; b has one Literal child and c has none.
                v->flags |= vfArray;
            }
            d->add(std::move(v));
            if (!tok().op(","))
                return d;
            ++p;
        }
    }

    Node redim()
    {
        // Unlike Dim, bounds are full expressions and at least one is required. The names do not
        // go through declare(), so ReDim a(5) after Dim a() is no redefinition. Preserve is kept
        // as the node's text.
        Node r = node(VbsNodeKind::ReDim, tok());
        ++p;
        if (identifier("preserve")) {
            r->text = QStringLiteral("preserve");
            ++p;
        }
        while (true) {
            Node v = node(VbsNodeKind::Var, tok(), name());
            expectOp("(", vbsExpectedLParen);
            while (true) {
                v->add(expression());
                if (!tok().op(","))
                    break;
                ++p;
            }
            expectOp(")", vbsExpectedRParen);
            r->add(std::move(v));
            if (!tok().op(","))
                return r;
            ++p;
        }
    }

    Node constant(uint32_t flags)
    {
        // Entered with the cursor on the word Const, whether or not Public or Private came before
        // it. Each ConstItem has its name as text and its value as the one child.
        Node c = node(VbsNodeKind::Const, tok());
        c->flags = flags;
        ++p;
        while (true) {
            const VbsToken& at = tok();
            Node item = node(VbsNodeKind::ConstItem, at, name());
            declare(item->text, at);
            expectOp("=", vbsExpectedEquals);
            item->add(constantValue());
            c->add(std::move(item));
            if (!tok().op(","))
                return c;
            ++p;
        }
    }

    Node constantValue()
    {
        // A value is a literal with at most one sign, which is allowed before a number only.
        // Operators are not read here, so Const a = 1 + 2 stops after 1 and the caller refuses the
        // +. Parentheses leave no Paren node: (-1) gives just the Unary.
        const VbsToken& at = tok();
        if (at.op("-") || at.op("+")) {
            Node u = node(VbsNodeKind::Unary, at, at.text());
            ++p;
            if (tok().kind != K::Integer && tok().kind != K::Float)
                fail(vbsExpectedLiteral);
            u->add(literal());
            return u;
        }
        if (at.op("(")) {
            ++p;
            Node inner = constantValue();
            expectOp(")", vbsExpectedRParen);
            return inner;
        }
        if (at.kind == K::Integer || at.kind == K::Float || at.kind == K::String || at.kind == K::Date ||
            at.keyword("true") || at.keyword("false") || at.keyword("empty") || at.keyword("null") ||
            at.keyword("nothing"))
            return primary();
        fail(vbsExpectedLiteral);
    }

    // Public/Private: a procedure, a constant or variables (fields in a
    // class); Default only with Public, on a Function, Sub or Property Get.
    Node visibility(Body body)
    {
        // Kept so that a Field can be placed at the word Public or Private; procedures and
        // constants take their positions from their own words.
        const VbsToken& at = tok();
        const uint32_t flags = at.keyword("public") ? vfPublic : vfPrivate;
        ++p;
        if (identifier("default")) {
            const VbsToken& def = tok();
            // The checks run from the word outwards: Default without Public first, then what
            // follows it, then whether a class surrounds it. A Property Let or Set passes here and
            // is refused in procedure(), which is where the accessor word is read.
            if (!(flags & vfPublic))
                failAt(vbsDefaultWithoutPublic, def);
            ++p;
            if (!(tok().keyword("function") || tok().keyword("sub") || identifier("property")))
                failAt(vbsDefaultOnlyOnPropertyGet, tok());
            if (body != Body::Class)
                failAt(vbsMustBeInsideClass, def);
            return procedure(flags | vfDefault, body);
        }
        if (tok().keyword("function") || tok().keyword("sub") || identifier("property"))
            return procedure(flags, body);
        if (tok().keyword("const"))
            return constant(flags);
        Node f = dim(VbsNodeKind::Field, flags);
        // dim() placed the node at the first name, because the word before it had already been
        // consumed. The kind is Field outside a class as well.
        f->line = at.line;
        f->column = at.column;
        return f;
    }

    Node erase()
    {
        Node e = node(VbsNodeKind::Erase, tok());
        ++p;
        // Takes one bare name. In Erase a, b or Erase a(1) the rest is left over and fails the
        // caller's end-of-statement check.
        const VbsToken& at = tok();
        e->add(node(VbsNodeKind::Name, at, name()));
        return e;
    }

    Node setStatement()
    {
        Node s = node(VbsNodeKind::Set, tok());
        ++p;
        // The target is read with chain() because expression() would take the = as a comparison.
        // The children are the target, then the value.
        Node target = chain(false);
        if (!assignable(*target))
            fail(vbsExpectedEquals);
        expectOp("=", vbsExpectedEquals);
        s->add(std::move(target));
        s->add(expression());
        return s;
    }

    static bool assignable(const VbsNode& n)
    {
        // Excludes results of chain() that name no place to store into: Me, a literal, New or
        // something in parentheses. Me = 1 therefore ends as a syntax error in assignOrCall().
        return n.kind == VbsNodeKind::Name || n.kind == VbsNodeKind::Member || n.kind == VbsNodeKind::Index;
    }

    Node callStatement()
    {
        // The flag sets this form apart from a call without the keyword. The first child is what
        // is called, followed by its arguments.
        Node c = node(VbsNodeKind::Call, tok());
        c->flags = vfCallKeyword;
        ++p;
        if (tok().kind != K::Identifier && tok().kind != K::BracketIdentifier && !tok().op(".") &&
            !tok().keyword("me"))
            fail(vbsExpectedIdentifier);
        Node target = chain(false);
        // Call Foo(a, b): the last argument list is the call's.
        if (target->kind == VbsNodeKind::Index) {
            std::vector<Node> parts = std::move(target->children);
            c->add(std::move(parts.front()));
            for (std::size_t i = 1; i < parts.size(); ++i)
                c->add(std::move(parts[i]));
        } else {
            c->add(std::move(target));
        }
        return c;
    }

    // A statement that begins with a name: an assignment or a Sub call.
    Node assignOrCall(Body body)
    {
        const VbsToken& at = tok();
        // Set by chain() for the last argument group. A count of -1 means the target does not end
        // in a group, as for Foo or a(1).b; Foo() gives 0.
        std::size_t lastOpen = 0;
        int lastCount = -1;
        Node target = chain(true, &lastOpen, &lastCount);
        if (tok().op("=")) {
            if (!assignable(*target))
                fail(vbsSyntaxError);
            Node a = node(VbsNodeKind::Assign, at);
            ++p;
            a->add(std::move(target));
            a->add(expression());
            return a;
        }
        Node call = node(VbsNodeKind::Call, at);
        if (atEnd(body)) {
            // Two or more arguments in parentheses need the Call keyword, so Foo(a, b) alone fails
            // at its opening parenthesis. Foo() passes with a count of 0 and becomes a call
            // without arguments.
            if (target->kind == VbsNodeKind::Index && lastCount >= 2)
                failAt(vbsParenthesesOnSubCall, t[lastOpen]);
            if (target->kind == VbsNodeKind::Index && lastCount >= 0) {
                // Foo(a): one argument in parentheses.
                std::vector<Node> parts = std::move(target->children);
                call->add(std::move(parts.front()));
                for (std::size_t i = 1; i < parts.size(); ++i) {
                    // The Paren records that the script wrote the argument in parentheses, so
                    // Foo(a) stays distinct from Foo a and from Call Foo(a).
                    Node paren = node(VbsNodeKind::Paren, t[lastOpen]);
                    paren->add(std::move(parts[i]));
                    call->add(std::move(paren));
                }
            } else {
                call->add(std::move(target));
            }
            return call;
        }
        // Arguments without parentheses; a group right after the name that
        // is followed by more is the first argument's own parentheses.
        if (target->kind == VbsNodeKind::Index && lastCount >= 0) {
            if (lastCount >= 2)
                failAt(vbsParenthesesOnSubCall, t[lastOpen]);
            // Goes back to the opening parenthesis. For Foo (a) + 1, b the chain has read Foo(a),
            // but (a) only begins the first argument; parsing again from there gives (a) + 1 and
            // b. What is called is the Index's first child, and the rest of that Index is dropped.
            p = lastOpen;
            call->add(std::move(target->children.front()));
        } else {
            call->add(std::move(target));
        }
        arguments(*call, body);
        return call;
    }

    void arguments(VbsNode& call, Body body)
    {
        // A position left out becomes a Missing node, so arguments keep their places: Foo , b
        // gives Missing and b, and Foo a,, b gives a, Missing and b.
        while (true) {
            if (tok().op(","))
                call.add(node(VbsNodeKind::Missing, tok()));
            else
                call.add(expression());
            if (!tok().op(",")) {
                endOfStatement(body);
                return;
            }
            ++p;
            // A comma right before the end of the statement still opens a position, so Foo a,
            // gives a and Missing.
            if (atEnd(body)) {
                call.add(node(VbsNodeKind::Missing, tok()));
                return;
            }
        }
    }

    Node ifStatement()
    {
        // The children are the condition, the Block of the Then part, then an ElseIf node per
        // further condition, and an Else node last if there is one.
        const VbsToken& at = tok();
        Node n = node(VbsNodeKind::If, at);
        ++p;
        n->add(expression());
        expectKeyword("then", vbsExpectedThen);
        // The token right after Then picks the form. A separator there starts the block form that
        // needs End If; anything else starts the one-line form, which ends with the line.
        if (tok().kind != K::EndOfStatement && tok().kind != K::EndOfText) {
            // One line: statements up to the line's end, Else on the same line.
            Node then = node(VbsNodeKind::Block, tok());
            singleLine(*then);
            n->add(std::move(then));
            // In If a Then If b Then c Else d the inner If reaches this test first, so the Else
            // goes with the nearest If.
            if (tok().keyword("else")) {
                Node e = node(VbsNodeKind::Else, tok());
                ++p;
                Node b = node(VbsNodeKind::Block, tok());
                singleLine(*b);
                e->add(std::move(b));
                n->add(std::move(e));
            }
            return n;
        }
        Enter enter(*this, Body::If);
        n->add(block(Body::If, at));
        // block() stops at ElseIf, Else or End If without consuming it, so this loop and the test
        // for Else carry on from that token.
        while (tok().keyword("elseif")) {
            Node e = node(VbsNodeKind::ElseIf, tok());
            ++p;
            e->add(expression());
            expectKeyword("then", vbsExpectedThen);
            e->add(block(Body::If, at));
            n->add(std::move(e));
        }
        if (tok().keyword("else")) {
            Node e = node(VbsNodeKind::Else, tok());
            ++p;
            e->add(block(Body::If, at));
            // For ends() an Else or ElseIf closes any block of an If, also the one after Else.
            // Without this check the two steps below would skip over such a token as though it
            // were End If.
            if (tok().keyword("else") || tok().keyword("elseif"))
                failAt(vbsExpectedEnd, tok());
            n->add(std::move(e));
        }
        // End If
        ++p;
        ++p;
        return n;
    }

    // The statements of a one-line If part, separated by ":".
    void singleLine(VbsNode& b)
    {
        // Parses into a Block that the caller made. The end of the line is left unconsumed,
        // because it also ends the whole If.
        Enter enter(*this, Body::SingleLineIf);
        while (true) {
            statementInto(b, Body::SingleLineIf);
            if (tok().kind == K::EndOfStatement && tok().text() == QLatin1String(":")) {
                // A run of colons counts as one separator. If the line or the part is over after
                // it, as in b : Else c, no further statement is expected.
                while (tok().kind == K::EndOfStatement && tok().text() == QLatin1String(":"))
                    ++p;
                if (tok().kind == K::EndOfStatement || tok().kind == K::EndOfText || tok().keyword("else"))
                    return;
                continue;
            }
            endOfStatement(Body::SingleLineIf);
            return;
        }
    }

    Node selectStatement()
    {
        // The children are the tested expression, then a Case or CaseElse node per branch. In a
        // Case the values come first and the Block last, so Case 1, 2 has the children 1, 2 and
        // Block.
        const VbsToken& at = tok();
        Node s = node(VbsNodeKind::Select, at);
        ++p;
        expectKeyword("case", vbsExpectedCase);
        s->add(expression());
        // Program is passed for the strict check: a separator or the end of the text passes, but
        // never Else. Other statement heads below use it in the same way.
        endOfStatement(Body::Program);
        Enter enter(*this, Body::Case);
        skipEnds();
        bool sawElse = false;
        while (true) {
            skipEnds();
            // After a branch, ends() has already made sure that Select follows End. The test
            // counts for a Select without any Case.
            if (tok().keyword("end")) {
                if (!tok(1).keyword("select"))
                    failAt(vbsExpectedSelect, tok(1));
                p += 2;
                return s;
            }
            if (tok().kind == K::EndOfText)
                fail(vbsExpectedEnd);
            // Before the first Case any other word gives vbsExpectedCase. Case Else has to be the
            // last branch, so what follows it other than End Select gives vbsExpectedEnd.
            if (!tok().keyword("case") || sawElse)
                fail(sawElse ? vbsExpectedEnd : vbsExpectedCase);
            const VbsToken& caseAt = tok();
            ++p;
            if (tok().keyword("else")) {
                ++p;
                sawElse = true;
                Node e = node(VbsNodeKind::CaseElse, caseAt);
                e->add(block(Body::Case, caseAt));
                s->add(std::move(e));
                continue;
            }
            Node c = node(VbsNodeKind::Case, caseAt);
            while (true) {
                c->add(expression());
                if (!tok().op(","))
                    break;
                ++p;
            }
            endOfStatement(Body::Program);
            c->add(block(Body::Case, caseAt));
            s->add(std::move(c));
        }
    }

    // Do [While|Until c] ... Loop [While|Until c]
    Node doLoop()
    {
        // The text is "while", "until" or empty for a loop without a condition. vfPostCondition
        // says that the condition stood after Loop.
        const VbsToken& at = tok();
        Node d = node(VbsNodeKind::DoLoop, at);
        ++p;
        if (tok().keyword("while") || identifier("until")) {
            d->text = tok().text().toLower();
            ++p;
            d->add(expression());
        }
        if (tok().kind != K::EndOfStatement && tok().kind != K::EndOfText)
            fail(vbsExpectedWhileUntilOrEnd);
        Enter enter(*this, Body::Do);
        Node body = block(Body::Do, at);
        ++p; // Loop
        if (tok().keyword("while") || identifier("until")) {
            // One condition at most: if the Do line had one, a second after Loop is refused.
            if (!d->text.isEmpty())
                fail(vbsExpectedEndOfStatement);
            d->text = tok().text().toLower();
            d->flags |= vfPostCondition;
            ++p;
            d->add(expression());
        } else if (tok().kind != K::EndOfStatement && tok().kind != K::EndOfText) {
            fail(vbsExpectedWhileUntilOrEnd);
        }
        // The body is held back until here, so the order is the same for both forms: the condition
        // if there is one, then the Block. A loop without a condition has the Block as its one
        // child.
        d->add(std::move(body));
        return d;
    }

    // "While c ... Wend" and "With o ... End With": the word, an
    // expression, the body and closingWords words that end it.
    Node expressionBlock(VbsNodeKind kind, Body body, int closingWords)
    {
        const VbsToken& at = tok();
        Node n = node(kind, at);
        ++p;
        n->add(expression());
        endOfStatement(Body::Program);
        // Pushed after the expression, so a dot in the head of a nested With refers to the outer
        // With object, and is an error if there is none.
        Enter enter(*this, body);
        n->add(block(body, at));
        // ends() has checked the closing tokens, so they are stepped over unseen: one for Wend,
        // two for End With.
        p += std::size_t(closingWords);
        return n;
    }

    Node whileWend() { return expressionBlock(VbsNodeKind::WhileWend, Body::While, 1); }
    Node withStatement() { return expressionBlock(VbsNodeKind::With, Body::With, 2); }

    Node forLoop()
    {
        // For Each gives a name, the expression and a Block. For i = 1 To 10 Step 2 gives i, 1,
        // 10, 2 and Block; without Step there are four children instead of five, and the Block is
        // still last.
        const VbsToken& at = tok();
        ++p;
        if (tok().keyword("each")) {
            ++p;
            Node f = node(VbsNodeKind::ForEach, at);
            const VbsToken& v = tok();
            f->add(node(VbsNodeKind::Name, v, name()));
            if (!identifier("in"))
                fail(vbsExpectedIn);
            ++p;
            f->add(expression());
            endOfStatement(Body::Program);
            Enter enter(*this, Body::For);
            f->add(block(Body::For, at));
            nextStatement();
            return f;
        }
        Node f = node(VbsNodeKind::For, at);
        const VbsToken& v = tok();
        if (tok().kind != K::Identifier && tok().kind != K::BracketIdentifier)
            fail(tok().kind == K::Keyword ? vbsExpectedIdentifier : vbsInvalidForVariable);
        f->add(node(VbsNodeKind::Name, v, name()));
        // The loop variable must be a plain name. A member or an array element gets its own error
        // here instead of a complaint about a missing =.
        if (tok().op(".") || tok().op("("))
            fail(vbsInvalidForVariable);
        expectOp("=", vbsExpectedEquals);
        f->add(expression());
        expectKeyword("to", vbsExpectedTo);
        f->add(expression());
        if (identifier("step")) {
            ++p;
            f->add(expression());
        }
        endOfStatement(Body::Program);
        Enter enter(*this, Body::For);
        f->add(block(Body::For, at));
        nextStatement();
        return f;
    }

    void nextStatement()
    {
        // Only a separator may follow, so Next i is an error.
        ++p; // Next
        if (tok().kind != K::EndOfStatement && tok().kind != K::EndOfText)
            fail(vbsExpectedEndOfStatement);
    }

    Node exitStatement()
    {
        const VbsToken& at = tok();
        Node e = node(VbsNodeKind::Exit, at);
        ++p;
        const VbsToken& what = tok();
        // Needs no starting value: each branch sets it, and the last one fails and does not
        // return.
        Body needed;
        if (what.keyword("do"))
            needed = Body::Do;
        else if (what.keyword("for"))
            needed = Body::For;
        else if (what.keyword("function"))
            needed = Body::Function;
        else if (what.keyword("sub"))
            needed = Body::Sub;
        else if (what.kind == K::Identifier && what.text().compare(QLatin1String("property"), Qt::CaseInsensitive) == 0)
            needed = Body::Property;
        else
            fail(vbsInvalidExit);
        bool found = false;
        // Finds the nearest body that this Exit can leave, without looking past the current
        // procedure: Exit Do in a Sub needs a Do in that Sub, and Exit Function in a Sub fails.
        // For Each is pushed as For, so Exit For fits both.
        for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
            if (*it == needed) {
                found = true;
                break;
            }
            if (*it == Body::Function || *it == Body::Sub || *it == Body::Property)
                break;
        }
        if (!found)
            failAt(vbsInvalidExit, at);
        e->text = what.text().toLower();
        ++p;
        return e;
    }

    // [Public|Private] [Default] Function|Sub|Property Get|Let|Set name [(params)]
    Node procedure(uint32_t flags, Body body)
    {
        // The word Function, Sub or Property; the node takes this position, not that of its name
        // or of a Public before it.
        const VbsToken& at = tok();
        // Procedures stand at the top of the program or of a class.
        if (inProcedure() || (body != Body::Program && body != Body::Class))
            fail(vbsExpectedStatement);
        VbsNodeKind kind;
        Body inner;
        if (tok().keyword("function")) {
            kind = VbsNodeKind::Function;
            inner = Body::Function;
        } else if (tok().keyword("sub")) {
            kind = VbsNodeKind::Sub;
            inner = Body::Sub;
        } else {
            if (body != Body::Class)
                fail(vbsMustBeInsideClass);
            // Steps over Property, and the common step below takes Get, Let or Set. For a Function
            // or Sub that same step takes the word itself, so the cursor is on the name in both
            // cases.
            ++p;
            if (identifier("get"))
                kind = VbsNodeKind::PropertyGet;
            else if (identifier("let"))
                kind = VbsNodeKind::PropertyLet;
            else if (tok().keyword("set"))
                kind = VbsNodeKind::PropertySet;
            else
                fail(vbsExpectedLetSetGet);
            inner = Body::Property;
            if ((flags & vfDefault) && kind != VbsNodeKind::PropertyGet)
                fail(vbsDefaultOnlyOnPropertyGet);
        }
        ++p;
        const VbsToken& nameAt = tok();
        Node proc = node(kind, at, name());
        proc->flags = flags;
        if (flags & vfDefault) {
            // A class may have one Default member. classStatement() clears the flag for each
            // class.
            if (sawDefault)
                failAt(vbsMultipleDefault, at);
            sawDefault = true;
        }
        // A property's Get, Let and Set share one name; anything else
        // declared twice is refused.
        if (inner == Body::Property) {
            // Property Get Total adds "PropertyGet:total" and "name:total" and declares total.
            // Property Let Total then adds its own key and skips declare(), while a second Get
            // fails on its key. A Sub named Total fails in declare(), as the name is in names.
            const QString key = QString::fromLatin1(VbsNodeKindName(kind)) + QLatin1Char(':') + proc->text.toLower();
            if (scopes.back().properties.contains(key))
                failAt(vbsNameRedefined, nameAt);
            scopes.back().properties.insert(key);
            if (!scopes.back().properties.contains(QStringLiteral("name:") + proc->text.toLower())) {
                scopes.back().properties.insert(QStringLiteral("name:") + proc->text.toLower());
                declare(proc->text, nameAt);
            }
        } else {
            declare(proc->text, nameAt);
        }
        // Opened after the procedure's own name went into the outer scope. Parameters and the
        // body's Dims share the new scope, so a Dim that repeats a parameter is refused.
        scopes.push_back({});
        // Made even when there are no parentheses, so a procedure has two children in a fixed
        // order: Params, then the Block.
        Node params = node(VbsNodeKind::Params, tok());
        if (tok().op("(")) {
            ++p;
            if (!tok().op(")")) {
                while (true) {
                    const VbsToken& pAt = tok();
                    // Stays 0 when neither ByVal nor ByRef is written, so the tree keeps the
                    // default apart from an explicit ByRef.
                    uint32_t pf = 0;
                    if (identifier("byval")) {
                        pf = vfByVal;
                        ++p;
                    } else if (identifier("byref")) {
                        pf = vfByRef;
                        ++p;
                    }
                    const VbsToken& pn = tok();
                    Node param = node(VbsNodeKind::Param, pAt, name());
                    declare(param->text, pn);
                    if (tok().op("(")) {
                        ++p;
                        expectOp(")", vbsExpectedRParen);
                        pf |= vfArray;
                    }
                    param->flags = pf;
                    params->add(std::move(param));
                    if (!tok().op(","))
                        break;
                    ++p;
                }
            }
            expectOp(")", vbsExpectedRParen);
        }
        // Let and Set receive the assigned value as a parameter, so at least one is required.
        if ((kind == VbsNodeKind::PropertyLet || kind == VbsNodeKind::PropertySet) && params->children.empty())
            failAt(vbsPropertyLetWithoutArgument, nameAt);
        if (body == Body::Class && kind == VbsNodeKind::Sub && !params->children.empty() &&
            (proc->text.compare(QLatin1String("class_initialize"), Qt::CaseInsensitive) == 0 ||
             proc->text.compare(QLatin1String("class_terminate"), Qt::CaseInsensitive) == 0))
            failAt(vbsInitializeWithArguments, nameAt);
        endOfStatement(Body::Program);
        proc->add(std::move(params));
        {
            // The braces end the Enter right after the body, which takes the procedure off the
            // stack before the closing words are skipped.
            Enter enter(*this, inner);
            proc->add(block(inner, at));
        }
        scopes.pop_back();
        p += 2; // End Function|Sub|Property
        return proc;
    }

    Node classStatement(Body body)
    {
        // Members are added straight to the Class node, without a Block between. A class stands at
        // program level only, so classes never nest and one sawDefault is enough.
        const VbsToken& at = tok();
        if (body != Body::Program)
            fail(vbsExpectedStatement);
        ++p;
        const VbsToken& nameAt = tok();
        Node c = node(VbsNodeKind::Class, at, name());
        declare(c->text, nameAt);
        endOfStatement(Body::Program);
        // Member names get a scope of their own and can't clash with those of the program; the
        // class name itself has gone into the outer one.
        scopes.push_back({});
        sawDefault = false;
        Enter enter(*this, Body::Class);
        while (true) {
            skipEnds();
            if (ends(Body::Class))
                break;
            const VbsToken& m = tok();
            // A class body holds declarations only. An ordinary statement in it, such as x = 1, is
            // reported as a missing End.
            if (m.keyword("dim"))
                c->add(dim(VbsNodeKind::Dim, 0));
            else if (m.keyword("public") || m.keyword("private"))
                c->add(visibility(Body::Class));
            else if (m.keyword("function") || m.keyword("sub") ||
                     (m.kind == K::Identifier && m.text().compare(QLatin1String("property"), Qt::CaseInsensitive) == 0))
                c->add(procedure(0, Body::Class));
            else if (m.kind == K::Identifier && m.text().compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
                failAt(vbsDefaultWithoutPublic, m);
            else
                fail(vbsExpectedEnd);
            endOfStatement(Body::Program);
        }
        scopes.pop_back();
        p += 2; // End Class
        return c;
    }

    Node onError()
    {
        // Two forms pass: On Error Resume Next and On Error Goto 0. The number must be written
        // exactly as 0; another one, such as 10, is a syntax error.
        const VbsToken& at = tok();
        ++p;
        if (!identifier("error"))
            fail(vbsSyntaxError);
        ++p;
        if (identifier("resume")) {
            ++p;
            expectKeyword("next", vbsSyntaxError);
            return node(VbsNodeKind::OnErrorResumeNext, at);
        }
        if (identifier("goto")) {
            ++p;
            if (tok().kind != K::Integer || tok().text() != QLatin1String("0"))
                fail(vbsSyntaxError);
            ++p;
            return node(VbsNodeKind::OnErrorGoto0, at);
        }
        fail(vbsSyntaxError);
    }

    // ---- expressions

    Node expression(int minimum = 1)
    {
        // Precedence climbing: minimum is the loosest operator this call may take. In a + b * c
        // the + (9) asks for its right side with 10, and the * (12) is taken inside it. In a - b -
        // c the second - (9) is below 10, so the result is (a - b) - c. The same rule groups 2 ^ 3
        // ^ 2 as (2 ^ 3) ^ 2.
        Nest nest(*this);
        Node left = unary();
        while (true) {
            const VbsToken& o = tok();
            const int prec = binaryPrecedence(o);
            // The operator is not consumed, so an outer call with a lower minimum can take it, or
            // the statement parser can see what follows.
            if (prec == 0 || prec < minimum)
                return left;
            ++p;
            Node right = expression(prec + 1);
            Node b = node(VbsNodeKind::Binary, o, o.text());
            b->add(std::move(left));
            b->add(std::move(right));
            left = std::move(b);
        }
    }

    Node unary()
    {
        // Also begins the right side of a binary operator, so 2 ^ -1 is accepted. A negative
        // number is a Unary around a Literal: the sign is never part of the literal's text.
        const VbsToken& o = tok();
        if (o.keyword("not")) {
            Nest nest(*this);
            ++p;
            Node u = node(VbsNodeKind::Unary, o, o.text());
            u->add(expression(kNotOperand));
            return u;
        }
        if (o.op("-") || o.op("+")) {
            Nest nest(*this);
            ++p;
            Node u = node(VbsNodeKind::Unary, o, o.text());
            u->add(expression(kMinusOperand));
            return u;
        }
        return chain(false);
    }

    // A primary and its member and argument chain. In a statement the
    // position of the last argument group and its count are given back.
    Node chain(bool statement, std::size_t* lastOpen = nullptr, int* lastCount = nullptr)
    {
        // Wraps what has been read so far in each new step, so the last step is the root: a.b(1).c
        // is Member c over Index over Member b over Name a.
        Node e = primary();
        while (true) {
            // Inside With, " .x" after a space starts a member of the With
            // object: ".d .e" calls .d with .e.
            if (tok().op(".") && tok().spaceBefore && inside(Body::With))
                return e;
            // Literals and New are not in the list, so a dot after them is left for the caller to
            // refuse. Outside With a space before the dot changes nothing: a .b is still member b
            // of a.
            if (tok().op(".") && (e->kind == VbsNodeKind::Name || e->kind == VbsNodeKind::Member ||
                                  e->kind == VbsNodeKind::Index || e->kind == VbsNodeKind::Me ||
                                  e->kind == VbsNodeKind::Paren)) {
                const VbsToken& dot = tok();
                ++p;
                // Keywords are allowed as member names after a dot, so obj.Next or obj.Select
                // needs no brackets.
                if (tok().kind != K::Identifier && tok().kind != K::BracketIdentifier &&
                    tok().kind != K::Keyword)
                    fail(vbsExpectedIdentifier);
                Node m = node(VbsNodeKind::Member, dot, t[p++].text());
                m->add(std::move(e));
                e = std::move(m);
                // The argument group, if there was one, is no longer at the end of the chain, so
                // assignOrCall() must not treat it as the call's own.
                if (lastCount)
                    *lastCount = -1;
                continue;
            }
            if (tok().op("(") && (e->kind == VbsNodeKind::Name || e->kind == VbsNodeKind::Member ||
                                  e->kind == VbsNodeKind::Index || e->kind == VbsNodeKind::Me)) {
                // Kept as an index and not as a reference, because assignOrCall() may set the
                // cursor back to it.
                const std::size_t open = p;
                Nest nest(*this);
                ++p;
                Node call = node(VbsNodeKind::Index, t[open]);
                call->add(std::move(e));
                int count = 0;
                if (!tok().op(")")) {
                    while (true) {
                        // An argument left out between commas holds its place: f(a,, b) gives a,
                        // Missing and b after f, with a count of 3.
                        if (tok().op(",") || tok().op(")"))
                            call->add(node(VbsNodeKind::Missing, tok()));
                        else
                            call->add(expression());
                        ++count;
                        if (!tok().op(","))
                            break;
                        ++p;
                        if (tok().op(")")) {
                            call->add(node(VbsNodeKind::Missing, tok()));
                            ++count;
                        }
                    }
                }
                expectOp(")", vbsExpectedRParen);
                e = std::move(call);
                if (lastOpen)
                    *lastOpen = open;
                if (lastCount)
                    *lastCount = count;
                continue;
            }
            (void)statement;
            return e;
        }
    }

    Node literal()
    {
        // Must be called on an integer, float, string or date token, since whatever is not one of
        // the first three is marked as a date.
        const VbsToken& at = tok();
        Node l = node(VbsNodeKind::Literal, at, at.text());
        l->flags = at.kind == K::Integer  ? vlInteger
                   : at.kind == K::Float  ? vlFloat
                   : at.kind == K::String ? vlString
                                          : vlDate;
        // A number past what the language holds, or a date that is none,
        // is refused where it is written.
        Variant value;
        // The converted value is thrown away; the node keeps the source text. Strings need no
        // conversion and skip the check. The cursor has not moved yet, so the error points at the
        // literal.
        if (l->flags != vlString && !VbsLiteralValue(l->flags, l->text, &value))
            fail(vbsSyntaxError);
        ++p;
        return l;
    }

    Node primary()
    {
        // Reads one operand without what may follow it. A token that can't begin one, such as Then
        // or a closing parenthesis, breaks out of the switch to the error at the end.
        const VbsToken& at = tok();
        switch (at.kind) {
        case K::Integer:
        case K::Float:
        case K::String:
        case K::Date: return literal();
        case K::Identifier:
        case K::BracketIdentifier: ++p; return node(VbsNodeKind::Name, at, at.text());
        case K::Operator:
            if (at.op("(")) {
                Nest nest(*this);
                ++p;
                // Parentheses stay in the tree as a node, although grouping alone wouldn't need
                // it. chain() also relies on the kind: (a).b is a member access, but (a)(1) is not
                // read as an index.
                Node paren = node(VbsNodeKind::Paren, at);
                paren->add(expression());
                expectOp(")", vbsExpectedRParen);
                return paren;
            }
            if (at.op(".")) {
                // A member of the With object.
                if (!inside(Body::With))
                    fail(vbsSyntaxError);
                ++p;
                if (tok().kind != K::Identifier && tok().kind != K::BracketIdentifier && tok().kind != K::Keyword)
                    fail(vbsExpectedIdentifier);
                // A Member without children stands for a member of the With object; chain() gives
                // the others their object as a child.
                return node(VbsNodeKind::Member, at, t[p++].text());
            }
            break;
        case K::Keyword: {
            const QString& w = at.text();
            if (w == QLatin1String("true") || w == QLatin1String("false")) {
                Node l = node(VbsNodeKind::Literal, at, w);
                l->flags = w == QLatin1String("true") ? vlTrue : vlFalse;
                ++p;
                return l;
            }
            if (w == QLatin1String("nothing") || w == QLatin1String("empty") || w == QLatin1String("null")) {
                ++p;
                return node(w == QLatin1String("nothing") ? VbsNodeKind::Nothing
                            : w == QLatin1String("empty") ? VbsNodeKind::Empty
                                                          : VbsNodeKind::Null,
                            at);
            }
            if (w == QLatin1String("me")) {
                if (!inClass())
                    fail(vbsInvalidMe);
                ++p;
                return node(VbsNodeKind::Me, at);
            }
            if (w == QLatin1String("new")) {
                // Just a class name follows, kept as the node's text. chain() adds neither members
                // nor arguments to a New node.
                ++p;
                Node created = node(VbsNodeKind::New, at);
                created->text = name();
                return created;
            }
            break;
        }
        default: break;
        }
        fail(vbsExpectedExpression);
    }

    std::vector<VbsToken>& t;
    // Index of the next token to read. It moves forward, except where assignOrCall() returns to an
    // argument's parenthesis.
    std::size_t p = 0;
    std::size_t limit;
    std::size_t used = 0;
    int depth = 0;
    // Open bodies, innermost last. Program is never pushed, so an empty stack means the top level.
    std::vector<Body> bodies;
    // Innermost last: the program, then a class, then a procedure, as far as they are open.
    std::vector<Scope> scopes;
    bool sawDefault = false;
};

} // namespace

std::unique_ptr<VbsNode> VbsParse(const QString& text, const VbsParseOptions& options, VbsSyntaxError& error)
{
    // The result is null exactly when the parse failed, and error then says why and where. It is
    // cleared first so that nothing from an earlier call remains.
    error = VbsSyntaxError{};
    VbsTokenList tokens;
    // The extra token makes a full list exceed the limit by itself: if a token took 40 bytes, a
    // limit of 1000 would allow 26 tokens, or 1040 bytes, and the first node would fail with
    // vbsOutOfMemory. Without a limit 0 is passed.
    const std::size_t maxTokens = options.memoryLimit ? options.memoryLimit / sizeof(VbsToken) + 1 : 0;
    if (!VbsTokenize(text, tokens, error, maxTokens))
        return nullptr;
    Parser parser(tokens.tokens, options.memoryLimit);
    try {
        Node root = options.expression ? parser.expressionOnly() : parser.program();
        if (options.expression) {
            // A lone expression is wrapped too, so the caller gets a Program root in both modes
            // and tells them apart by vfExpression.
            Node program = std::make_unique<VbsNode>();
            program->kind = VbsNodeKind::Program;
            program->flags = vfExpression;
            program->children.push_back(std::move(root));
            return program;
        }
        return root;
    } catch (const ParseStop& stop) {
        error = stop.error;
        return nullptr;
    } catch (const std::bad_alloc&) {
        // A failed allocation while parsing gives the same error number as the configured limit,
        // but with position 0, 0, as no token is to blame.
        error = MakeVbsError(vbsOutOfMemory, 0, 0);
        return nullptr;
    }
}

} // namespace tessivo::scripting::vbs
