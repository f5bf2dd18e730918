// The VBScript parser against its conformance files, the grouping of every
// operator, the error each refused text gives with its line and column, and
// the bounds on nesting and memory.

#include "scripting/vbscript/VbsLexer.h"
#include "scripting/vbscript/VbsParser.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::scripting::vbs;

namespace {

// Folds both outcomes of a parse into one string, so a test compares a single value whichever way
// the text goes. A null tree means failure, and the position in error is then printed in the same
// shape the corpus test builds from an .err file. An unexpected refusal therefore shows up as a
// readable mismatch instead of a null dereference.
QString treeOf(const QString& text, bool expression = false)
{
    VbsSyntaxError error;
    VbsParseOptions options;
    options.expression = expression;
    // The result owns the tree and tests false on a refusal; error is read only in that case.
    const auto tree = VbsParse(text, options, error);
    if (!tree)
        return QStringLiteral("error %1 %2 %3").arg(error.number).arg(error.line).arg(error.column);
    return VbsTreeText(*tree);
}

// Parses with default options, so the text is read as statements. EXPECT_FALSE does not stop the
// caller: if the text is accepted after all, the failure is recorded with the text and the
// caller's checks go on with whatever error then holds.
VbsSyntaxError errorOf(const QString& text)
{
    VbsSyntaxError error;
    EXPECT_FALSE(VbsParse(text, {}, error)) << text.toStdString();
    return error;
}

} // namespace

// Each .vbs of the corpus gives the tree of its .tree file (one line of
// nested lists) or the error of the first line of its .err file ("number
// line column").
TEST(VbsParseCorpus, EveryFileGivesItsTreeOrError)
{
    const QDir dir(QStringLiteral(VBS_CORPUS_DIR));
    const QStringList files = dir.entryList({QStringLiteral("*.vbs")}, QDir::Files, QDir::Name);
    // Guards against a wrong corpus directory, where entryList gives an empty list and the loop
    // below would pass without checking a thing. At least 21 files must be found.
    ASSERT_GT(files.size(), 20);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QFile source(dir.filePath(file));
        // A file that can't be opened ends the whole test here, so the files sorted after it go
        // unchecked in that run.
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        // Drops the four characters of ".vbs", so "a.vbs" looks for "a.tree" and "a.err" beside
        // it.
        const QString base = dir.filePath(file.chopped(4));
        QFile expectedTree(base + QStringLiteral(".tree")), expectedError(base + QStringLiteral(".err"));
        QString want;
        // The .tree file wins if both exist. From an .err file just the first line is read, so
        // further lines can hold notes. With the "error " prefix, a first line of "1017 1 6"
        // becomes "error 1017 1 6", the form treeOf gives for a refused text. Trimming removes the
        // line end that an editor leaves.
        if (expectedTree.open(QIODevice::ReadOnly))
            want = QString::fromUtf8(expectedTree.readAll()).trimmed();
        else if (expectedError.open(QIODevice::ReadOnly))
            want = QStringLiteral("error ") + QString::fromUtf8(expectedError.readLine()).trimmed();
        else
            FAIL() << "no .tree or .err beside it";
        // The file name picks the grammar: the prefix "expr-" has the text parsed as a lone
        // expression, other files as statements. Renaming a corpus file can thus change what it
        // tests.
        EXPECT_EQ(treeOf(text, file.startsWith(QLatin1String("expr-"))).toStdString(), want.toStdString());
    }
}

// The language's precedence, loosest first: Imp, Eqv, Xor, Or, And, Not,
// comparisons and Is, &, + and -, Mod, \, * and /, unary minus, ^; every
// binary operator groups from the left.
TEST(VbsParse, OperatorsGroupByPrecedenceFromTheLeft)
{
    struct Case {
        const char* text;
        const char* tree;
    };
    const auto n = [](const char* x) { return QStringLiteral("(Name \"%1\")").arg(QLatin1String(x)); };
    // Builds the expected text of a binary node from operands that are already text, so calls nest
    // as the tree does. The three values go into one arg call, which fills the places in a single
    // pass; chained calls would search the inserted operands for place markers again.
    const auto bin = [](const char* op, const QString& l, const QString& r) {
        // The tree text doubles a backslash.
        return QStringLiteral("(Binary \"%1\" %2 %3)").arg(QString::fromLatin1(op).replace("\\", "\\\\"), l, r);
    };
    const auto un = [](const char* op, const QString& e) {
        return QStringLiteral("(Unary \"%1\" %2)").arg(QLatin1String(op), e);
    };
    const QString a = n("a"), b = n("b"), c = n("c");
    // Most rows put the looser operator first and its tighter neighbour second, so plain
    // left-to-right grouping would fail them: "a Imp b Eqv c" must keep b and c together under
    // imp. Rows that repeat an operator check the left grouping, as in (a - b) - c. Unary minus
    // needs two rows: "-a ^ b" negates the power, while "a ^ -b" takes the sign as part of the
    // right operand. Operator words are expected in lower case.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"a Imp b Eqv c", bin("imp", a, bin("eqv", b, c))},
        {"a Eqv b Xor c", bin("eqv", a, bin("xor", b, c))},
        {"a Xor b Or c", bin("xor", a, bin("or", b, c))},
        {"a Or b And c", bin("or", a, bin("and", b, c))},
        {"Not a And b", bin("and", un("not", a), b)},
        {"Not a = b", un("not", bin("=", a, b))},
        {"a = b & c", bin("=", a, bin("&", b, c))},
        {"a Is b", bin("is", a, b)},
        {"a < b <> c", bin("<>", bin("<", a, b), c)},
        {"a & b + c", bin("&", a, bin("+", b, c))},
        {"a + b Mod c", bin("+", a, bin("mod", b, c))},
        {"a Mod b \\ c", bin("mod", a, bin("\\", b, c))},
        {"a \\ b * c", bin("\\", a, bin("*", b, c))},
        {"a * -b", bin("*", a, un("-", b))},
        {"-a ^ b", un("-", bin("^", a, b))},
        {"-a * b", bin("*", un("-", a), b)},
        {"a - b - c", bin("-", bin("-", a, b), c)},
        {"a ^ b ^ c", bin("^", bin("^", a, b), c)},
        {"a / b / c", bin("/", bin("/", a, b), c)},
        {"a ^ -b", bin("^", a, un("-", b))},
        {"(a Or b) And c", bin("and", QStringLiteral("(Paren %1)").arg(bin("or", a, b)), c)},
        {"a >= b And a <= c", bin("and", bin(">=", a, b), bin("<=", a, c))},
    };
    for (const auto& [text, tree] : cases) {
        SCOPED_TRACE(text);
        // The wrapper around the expression is the same for each row, so the rows spell out just
        // the part inside it.
        EXPECT_EQ(treeOf(QString::fromLatin1(text), true).toStdString(),
                  QStringLiteral("(Program 256 %1)").arg(tree).toStdString());
    }
}

// Each error the parser gives, at the token that shows it: line and column
// zero-based, columns in UTF-16 units, a tab one column, lines ending at
// CR, LF or CR LF, characters outside the BMP counted as two.
TEST(VbsParse, ErrorsNameTheirNumberLineAndColumn)
{
    // The text is a QString because some rows are joined from pieces. The row with QChar(0)
    // depends on this: converting a plain C string would stop at the NUL, and the parser would not
    // see the rest.
    struct Case {
        QString text;
        int number, line, column;
    };
    const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // Columns count from the start of the line. In "\tIf\tx\ty" the tabs stand at 0, 3 and 5, so y
    // is at 6. In the row with the astral character inside quotes, that character fills columns 5
    // and 6, which puts y at 16 and not 15. When something is missing at the end of a line or
    // text, the position is the one just past the last character, as column 4 for "If x". An
    // unclosed string or bracketed name is reported at its opening mark. Names are compared
    // without regard to case, so "Sub S" and "Function s" collide.
    const Case cases[] = {
        {"x = 1\nIf x Then\n  y = 2\n", vbsExpectedEnd, 3, 0},
        {"If x\n", vbsExpectedThen, 0, 4},
        {"x = 1\r\nIf x y\r\n", vbsExpectedThen, 1, 5},
        {"x = 1\rIf x y\r", vbsExpectedThen, 1, 5},
        {"\tIf\tx\ty\n", vbsExpectedThen, 0, 6},
        {"s = \"" + astral + "\" : If x y", vbsExpectedThen, 0, 16},
        {"' " + astral + "\nIf x y", vbsExpectedThen, 1, 5},
        {"Foo(a, b)", vbsParenthesesOnSubCall, 0, 3},
        {"x.Foo(a, b)", vbsParenthesesOnSubCall, 0, 5},
        {"Foo (a, b), c", vbsParenthesesOnSubCall, 0, 4},
        {"Exit Do", vbsInvalidExit, 0, 0},
        {"For i = 1 To 2\n Exit Do\nNext", vbsInvalidExit, 1, 1},
        {"Sub S\n Exit Function\nEnd Sub", vbsInvalidExit, 1, 1},
        {"Do\n Sub S\n End Sub\nLoop", vbsExpectedStatement, 1, 1},
        {"For i = 1 To 2\nLoop", vbsLoopWithoutDo, 1, 0},
        {"Do\nNext", vbsUnexpectedNext, 1, 0},
        {"Do\nFor i = 1 To 2\nLoop", vbsExpectedNext, 2, 0},
        {"While x\nLoop", vbsLoopWithoutDo, 1, 0},
        {"Do While x\nWend", vbsExpectedLoop, 1, 0},
        {"While x\nx = 1\n", vbsExpectedWend, 2, 0},
        {"Loop", vbsLoopWithoutDo, 0, 0},
        {"Next", vbsUnexpectedNext, 0, 0},
        {"Wend", vbsExpectedStatement, 0, 0},
        {"If x Then\nEnd Sub", vbsExpectedIf, 1, 4},
        {"Sub S\nEnd Function", vbsExpectedSub, 1, 4},
        {"Function F\nEnd If", vbsExpectedFunction, 1, 4},
        {"Dim a\nDim b, a", vbsNameRedefined, 1, 7},
        {"Sub S\nEnd Sub\nFunction s\nEnd Function", vbsNameRedefined, 2, 9},
        {"Const c = 1\nDim c", vbsNameRedefined, 1, 4},
        {"Sub S(a, A)\nEnd Sub", vbsNameRedefined, 0, 9},
        {"Class C\nPublic Default Function F\nEnd Function\nPublic Default Sub G\nEnd Sub\nEnd Class",
         vbsMultipleDefault, 3, 15},
        {"Class C\nPrivate Default Function F\nEnd Function\nEnd Class", vbsDefaultWithoutPublic, 1, 8},
        {"Class C\nDefault Function F\nEnd Function\nEnd Class", vbsDefaultWithoutPublic, 1, 0},
        {"Class C\nPublic Default Property Let P(v)\nEnd Property\nEnd Class", vbsDefaultOnlyOnPropertyGet, 1, 24},
        {"Class C\nPublic Property Let P\nEnd Property\nEnd Class", vbsPropertyLetWithoutArgument, 1, 20},
        {"Class C\nProperty Set P()\nEnd Property\nEnd Class", vbsPropertyLetWithoutArgument, 1, 13},
        {"Class C\nSub Class_Initialize(x)\nEnd Sub\nEnd Class", vbsInitializeWithArguments, 1, 4},
        {"Class C\nSub class_terminate(x)\nEnd Sub\nEnd Class", vbsInitializeWithArguments, 1, 4},
        {"x = Me", vbsInvalidMe, 0, 4},
        {"Sub S\n Me.x = 1\nEnd Sub", vbsInvalidMe, 1, 1},
        {"Select Case x\nCase 1 To 5\nEnd Select", vbsExpectedEndOfStatement, 1, 7},
        {"Select Case x\nCase Is > 5\nEnd Select", vbsExpectedExpression, 1, 5},
        {"Select Case x\nx = 1\nEnd Select", vbsExpectedCase, 1, 0},
        {"Select x", vbsExpectedCase, 0, 7},
        {"x = 1 +", vbsExpectedExpression, 0, 7},
        {"x = (1", vbsExpectedRParen, 0, 6},
        {"x = 1 2", vbsExpectedEndOfStatement, 0, 6},
        {"For 1 = 2 To 3\nNext", vbsInvalidForVariable, 0, 4},
        {"For i 1 To 3\nNext", vbsExpectedEquals, 0, 6},
        {"For i = 1 3\nNext", vbsExpectedTo, 0, 10},
        {"For Each i x\nNext", vbsExpectedIn, 0, 11},
        {"For i = 1 To 2\nNext i", vbsExpectedEndOfStatement, 1, 5},
        {"Do Until\nLoop", vbsExpectedExpression, 0, 8},
        {"Do x\nLoop", vbsExpectedWhileUntilOrEnd, 0, 3},
        {"Dim a(n)", vbsExpectedIntegerConstant, 0, 6},
        {"Const c = x", vbsExpectedLiteral, 0, 10},
        {"Class C\nProperty P\nEnd Property\nEnd Class", vbsExpectedLetSetGet, 1, 9},
        {"Property Get P\nEnd Property", vbsMustBeInsideClass, 0, 0},
        {"Class C\nx = 1\nEnd Class", vbsExpectedEnd, 1, 0},
        {"x = 1\nOption Explicit", vbsMustBeFirstStatement, 1, 0},
        {"Dim 1", vbsExpectedIdentifier, 0, 4},
        {"Dim [a", vbsExpectedRBracket, 0, 4},
        {"x = \"abc\ny = 1", vbsUnterminatedString, 0, 4},
        {"x = 1 $ 2", vbsInvalidCharacter, 0, 6},
        {QStringLiteral("x = 1") + QChar(0) + QStringLiteral(" + 2"), vbsInvalidCharacter, 0, 5},
        {"x = 12abc", vbsInvalidNumber, 0, 4},
        {"x = 1e+", vbsInvalidNumber, 0, 4},
        {"x = &Hxyz", vbsInvalidNumber, 0, 4},
        {"x = " + QString(256, QLatin1Char('a')), vbsIdentifierTooLong, 0, 4},
        {"On Error Resume", vbsSyntaxError, 0, 15},
        {"With x\n y = .a\n", vbsExpectedEnd, 2, 0},
        {"y = .a", vbsSyntaxError, 0, 4},
        {"Set x 1", vbsExpectedEquals, 0, 6},
        {"Class C\nEnd Sub", vbsExpectedClass, 1, 4},
        {"With x\nEnd If", vbsExpectedWith, 1, 4},
        {"If x Then\nElse\nElse\nEnd If", vbsExpectedEnd, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const VbsSyntaxError e = errorOf(c.text);
        EXPECT_EQ(e.number, c.number) << e.description.toStdString();
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.column, c.column);
        // Ties the description to the number, so an error can't carry the text of another one.
        // Both sides come from the code under test, which is why two texts are also spelled out
        // below.
        EXPECT_EQ(e.description, VbsErrorText(c.number));
    }
    // The texts are the language's own.
    EXPECT_EQ(VbsErrorText(vbsExpectedThen), QStringLiteral("Expected 'Then'"));
    EXPECT_EQ(VbsErrorText(vbsParenthesesOnSubCall), QStringLiteral("Cannot use parentheses when calling a Sub"));
}

// Nesting past the bound ends the parse with "Out of stack space" at the
// token that crossed it, never with a native stack overflow; a parse past
// its memory is "Out of memory" and keeps nothing.
TEST(VbsParse, NestingAndMemoryAreBounded)
{
    // Far more brackets than the bound allows, closed properly, so depth is the one thing wrong
    // with the text.
    const QString parens = QString(100000, QLatin1Char('(')) + QStringLiteral("1") + QString(100000, QLatin1Char(')'));
    VbsSyntaxError e = errorOf(QStringLiteral("x = ") + parens);
    EXPECT_EQ(e.number, vbsOutOfStackSpace);
    EXPECT_EQ(e.line, 0);
    // The first bracket stands at column 4, after "x = ", and the k-th at column 3 + k. The two
    // checks therefore say that the first bracket is accepted and that the parse gives up at
    // bracket number kVbsMaxNesting at the latest.
    EXPECT_GT(e.column, 4);
    EXPECT_LT(e.column, 4 + kVbsMaxNesting);

    // One block is opened per line, so the line of the error is the number of blocks already open.
    // None is closed: the depth error has to come before the parser reaches the end and misses an
    // End.
    QString ifs;
    for (int i = 0; i < 10000; ++i)
        ifs += QStringLiteral("If x Then\n");
    e = errorOf(ifs);
    EXPECT_EQ(e.number, vbsOutOfStackSpace);
    EXPECT_GT(e.line, 10);
    EXPECT_LT(e.line, kVbsMaxNesting);

    // Repeated signs nest without any bracket or block, since each minus takes the rest as its
    // operand. This path needs the bound as well.
    e = errorOf(QStringLiteral("x = ") + QString(50000, QLatin1Char('-')) + QStringLiteral("1"));
    EXPECT_EQ(e.number, vbsOutOfStackSpace);

    // Just inside the bound parses.
    QString deep = QStringLiteral("x = ") + QString(60, QLatin1Char('(')) + QStringLiteral("1") +
                   QString(60, QLatin1Char(')'));
    VbsSyntaxError none;
    EXPECT_TRUE(VbsParse(deep, {}, none)) << none.description.toStdString();

    // Many flat statements, so the nesting bound stays out of play and memory alone decides.
    // Shared over 5000 statements, the lower limit leaves about 13 for each and the higher one
    // about 13,400.
    QString big;
    for (int i = 0; i < 5000; ++i)
        big += QStringLiteral("x%1 = a + b * c\n").arg(i);
    VbsParseOptions small;
    small.memoryLimit = 64 * 1024;
    VbsSyntaxError memory;
    EXPECT_FALSE(VbsParse(big, small, memory));
    EXPECT_EQ(memory.number, vbsOutOfMemory);
    // Same text and same options object with a larger limit: the refusal above came from the limit
    // and not from the text.
    small.memoryLimit = 64 * 1024 * 1024;
    EXPECT_TRUE(VbsParse(big, small, memory)) << memory.description.toStdString();
}

// Words of the lexer: keywords in any case, names with letters beyond ASCII,
// bracketed names, numbers in every base, strings with doubled quotes,
// dates, comments and continuations, which leave no token.
TEST(VbsLexer, WordsAndWhatLeavesNoToken)
{
    VbsTokenList tokens;
    VbsSyntaxError error;
    // The sample must go through fromUtf8 for the ñ to be one character. An underscore at the end
    // of a line joins it to the next, while the one inside the last string is ordinary text. The
    // last line has no line end, so the end token follows the string directly.
    const QString text = QString::fromUtf8(
        "DIM ñame, [my name] ' comment\r\n"
        "x = &HFF& + &o17 + 017 + 1.5E-3 + .5 + \"a\"\"b\" _\n"
        "  & #1/2/2003# : Rem rest\n"
        "s = \"a _\"");
    ASSERT_TRUE(VbsTokenize(text, tokens, error)) << error.description.toStdString();
    QStringList seen;
    for (const VbsToken& t : tokens.tokens)
        seen << QStringLiteral("%1:%2@%3.%4").arg(int(t.kind)).arg(t.text()).arg(t.line).arg(t.column);
    // Keywords come out in lower case, names as written. Brackets, quotes and date marks are
    // stripped and a doubled quote becomes one, yet the column is that of the opening mark: [my
    // name] is at 0.10. Numbers keep their spelling. A colon has the same kind, 8, as a line end,
    // and CR LF gives one such token. No token of kind 8 stands between the string at 1.39 and the
    // & at 2.2, because the continuation joined the lines.
    const QStringList want = {
        "2:dim@0.0",    "0:ñame@0.4",  "7:,@0.8",      "1:my name@0.10", "8:\n@0.29",  "0:x@1.0",
        "7:=@1.2",      "3:&HFF&@1.4", "7:+@1.10",     "3:&o17@1.12",    "7:+@1.17",   "3:017@1.19",
        "7:+@1.23",     "4:1.5E-3@1.25", "7:+@1.32",   "4:.5@1.34",      "7:+@1.37",   "5:a\"b@1.39",
        "7:&@2.2",      "6:1/2/2003@2.4", "8::@2.15",  "8:\n@2.25",      "0:s@3.0",    "7:=@3.2",
        "5:a _@3.4",    "9:@3.9"};
    EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString());
    // Keyword tokens carry lower-case text, as DIM became dim above, so the word list has to be in
    // lower case to agree with them.
    for (const QString& word : VbsKeywords())
        EXPECT_EQ(word, word.toLower());
}
