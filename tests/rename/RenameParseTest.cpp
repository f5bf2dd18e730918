// Parsing rename expressions: element kinds with their arguments and
// defaults, source positions and lengths, nested arguments, brackets and
// parentheses that do not close, and the bound on nesting.

#include "RenameTestSupport.h"

#include "tools/rename/RenameExpression.h"

#include <gtest/gtest.h>

using namespace tessivo;
using namespace rename_test;

namespace {

// The fields of an element that a case names; unnamed ones must be as a new
// element has them.
struct Expect {
    int kind = ekLiteral;
    int index = 0;
    int pos = 0;
    int len = 0;
    int args = 0;
    QString text1, text2;
    int flag1 = 0, flag2 = 0;
    qint64 num1 = 0, num2 = 0;
    int num3 = 0;
    int representation = 0, caseMode = 0;
    int firstN = 0, lastN = 0, fromPos = 0, toPos = 0;
    // The default is -1 because 0 is a real custom field number: [Project] expects 0, while a
    // standard field must leave -1.
    int custom = -1;
};

// One expression with the metadata flag and the elements it must give. The list is flat: the
// elements of an argument follow their tag directly, and the tag's args says how many of them
// belong to it.
struct ParseCase {
    QString expression;
    bool needsMetadata;
    std::vector<Expect> elements;
};

class RenameParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This replaces the custom fields of the whole process. The cases for [Project] and
        // [duedate] rely on these two definitions and their order.
        useCustomFields();
        // The script file has to exist before the next line loads the lists, and the order of
        // names fixes the indexes: MyFunc is script 0.
        writeFunctionScripts({"MyFunc"});
        scripts_ = LoadFunctionScriptsLists(QString());
        ASSERT_EQ(scripts_->GetCount(), 1);
    }

    void check(const ParseCase& c)
    {
        SCOPED_TRACE(c.expression.toStdString());
        TRenameExpElements elements;
        // The flag starts as the opposite of what is expected, so a parse that never writes it
        // fails the case.
        bool needsMetadata = !c.needsMetadata;
        const int n = ParseRenameExpression(c.expression, scripts_.get(), elements, needsMetadata,
                                            MetadataFields(), &named_);
        EXPECT_EQ(n, int(c.elements.size()));
        EXPECT_EQ(needsMetadata, c.needsMetadata);
        // The loop below indexes both lists with the same i, so a difference in size has to end
        // the check here.
        ASSERT_EQ(elements.size(), c.elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            SCOPED_TRACE("element " + std::to_string(i));
            const TRenameExpElement& e = *elements[i];
            const Expect& x = c.elements[i];
            EXPECT_EQ(e.Kind, x.kind);
            EXPECT_EQ(e.Index, x.index);
            EXPECT_EQ(e.SourcePos, x.pos);
            EXPECT_EQ(e.SourceLen, x.len);
            EXPECT_EQ(e.ArgCount, x.args);
            EXPECT_EQ(e.Text1, x.text1);
            EXPECT_EQ(e.Text2, x.text2);
            EXPECT_EQ(e.Flag1, x.flag1);
            EXPECT_EQ(e.Flag2, x.flag2);
            EXPECT_EQ(e.Num1, x.num1);
            EXPECT_EQ(e.Num2, x.num2);
            EXPECT_EQ(e.Num3, x.num3);
            EXPECT_EQ(e.Representation, x.representation);
            EXPECT_EQ(e.CaseMode, x.caseMode);
            EXPECT_EQ(e.FirstN, x.firstN);
            EXPECT_EQ(e.LastN, x.lastN);
            EXPECT_EQ(e.FromPos, x.fromPos);
            EXPECT_EQ(e.ToPos, x.toPos);
            EXPECT_EQ(e.CustomField, x.custom);
            // Parsing binds no script engine object, not even for ekScript elements; those carry
            // just the index and the argument text.
            EXPECT_EQ(e.ScriptDispatch, nullptr);
        }
    }

    std::unique_ptr<TActiveScriptsListsEx> scripts_;
    // An element refers to a named value by its position here, so order matters: [bates] must give
    // 1, and the longer name BatesStart at 0 shows that a mere prefix is no match. The entry
    // without '=' defines no name, and its tag stays literal.
    QStringList named_ = {"BatesStart=1", "Bates=7", "Title=shadowed", "no separator"};
};

// Taking the length from the text works because a literal is an exact copy of its source,
// backslashes included. Lengths and positions count QChar units.
Expect literal(const QString& text, int pos)
{
    Expect e;
    e.text1 = text;
    e.pos = pos;
    e.len = int(text.size());
    return e;
}

// The custom argument is what tells a custom field from a caption row with the same index:
// [Project] is index 10 with custom 0, caption row 10 is index 10 with custom -1.
Expect field(int index, int pos, int len, int custom = -1)
{
    Expect e;
    e.kind = ekField;
    e.index = index;
    e.pos = pos;
    e.len = len;
    e.custom = custom;
    return e;
}

} // namespace

TEST_F(RenameParse, LiteralsAndBrackets)
{
    // Neighbouring literals are not joined. In "[nothing known]x" the unknown tag takes positions
    // 0 to 14 and x is an element of its own at 15; likewise an unclosed '[' starts a new literal,
    // so "Report [Title" splits at 7.
    const ParseCase cases[] = {
        {"", false, {}},
        {"plain text", false, {literal("plain text", 0)}},
        {"Report [Title", false, {literal("Report ", 0), literal("[Title", 7)}},
        {"a]b", false, {literal("a]b", 0)}},
        // A second '[' makes the text from the first one literal.
        {"[a[Title]", true, {literal("[a", 0), field(frTitle, 2, 7)}},
        {"[nothing known]x", false, {literal("[nothing known]", 0), literal("x", 15)}},
        // Built-in tag words are case-sensitive, and a literal takes no argument.
        {"[counter:1|1|3|A]", false, {literal("[counter:1|1|3|A]", 0)}},
        {"[setcase:U](x)", false, {literal("[setcase:U]", 0), literal("(x)", 11)}},
        // A parenthesis after a field is text.
        {"[F](x)", false, {field(frFile, 0, 3), literal("(x)", 3)}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, FieldsCaptionsAndCustomFields)
{
    std::vector<ParseCase> cases = {
        {"[F]", false, {field(frFile, 0, 3)}},
        {"[title]", true, {field(frTitle, 0, 7)}},
        {"[TITLE] - [author]", true, {field(frTitle, 0, 7), literal(" - ", 7), field(frAuthor, 10, 8)}},
        // Custom fields by their compact names, in any case; rows 10 to 12
        // share Index with the first three custom fields.
        {"[Project]", true, {field(10, 0, 9, 0)}},
        {"[duedate]", true, {field(11, 0, 9, 1)}},
        {"[Due Date]", false, {literal("[Due Date]", 0)}},
        {"[Attachments list]", true, {field(frAttachmentsList, 0, 18)}},
        // The field list wins over a named value of the same name.
        {"[Title]", true, {field(frTitle, 0, 7)}},
    };
    // Rows count from 1 while the caption array counts from 0, hence row - 1. Each caption in
    // brackets must give its row as the index, with no custom field, and must ask for metadata.
    for (int row = 1; row <= RenameCaptionCount; ++row) {
        const QString tag = "[" + QLatin1String(RenameFieldCaptions[row - 1]) + "]";
        cases.push_back({tag, true, {field(row, 0, int(tag.size()))}});
    }
    // [fp] and [NP] are the same field as [F] and differ by one flag each: Flag1 for fp, Flag2 for
    // np. None of the three needs the document's metadata.
    Expect fp = field(frFile, 0, 4);
    fp.flag1 = 1;
    Expect np = field(frFile, 0, 4);
    np.flag2 = 1;
    cases.push_back({"[fp]", false, {fp}});
    cases.push_back({"[NP]", false, {np}});
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, NamedValuesAndScripts)
{
    // The file is written again with a second script, and the loaded lists see it only after
    // Reload. MyFunc stays at index 0 and Counter becomes 1.
    writeFunctionScripts({"MyFunc", "Counter"});
    scripts_->Reload();
    ASSERT_EQ(scripts_->GetCount(), 2);
    Expect bates;
    bates.kind = ekNamedValue;
    bates.index = 1;
    bates.len = 7;
    Expect script;
    script.kind = ekScript;
    script.index = 0;
    script.len = 8;
    Expect scriptArg = script;
    // The tag [myfunc:{"a":1}] is 8 + 7 + 1 = 16 characters long. Its argument starts after the
    // parenthesis, at 17. An unknown name takes no argument, so there the text "(x)" keeps its
    // parentheses and starts right behind the tag, at 12.
    scriptArg.len = 16;
    scriptArg.text1 = "{\"a\":1}";
    scriptArg.args = 1;
    // A script named like a built-in tag word wins over the tag.
    Expect counterScript;
    counterScript.kind = ekScript;
    counterScript.index = 1;
    counterScript.len = 17;
    // The script receives the text behind the colon as written, not split at the bars as the
    // built-in counter would split it.
    counterScript.text1 = "1|1|3|A";
    const ParseCase cases[] = {
        {"[bates]", false, {bates}},
        {"[no separator]", false, {literal("[no separator]", 0)}},
        {"[MyFunc]", false, {script}},
        {"[myfunc:{\"a\":1}](x)", false, {scriptArg, literal("x", 17)}},
        {"[Counter:1|1|3|A]", false, {counterScript}},
        {"[Unknown:{}](x)", false, {literal("[Unknown:{}]", 0), literal("(x)", 12)}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, CountersAndDatesWithDefaults)
{
    // Builds a case of a single counter that covers the whole tag. A counter never asks for
    // metadata.
    auto counter = [](const QString& tag, qint64 start, qint64 step, int width, int representation) {
        Expect e;
        e.kind = ekCounter;
        e.len = int(tag.size());
        e.num1 = start;
        e.num2 = step;
        e.num3 = width;
        e.representation = representation;
        return ParseCase{tag, false, {e}};
    };
    auto date = [](const QString& tag, int index, const QString& datePicture, const QString& timePicture) {
        Expect e;
        e.kind = ekDate;
        e.index = index;
        e.len = int(tag.size());
        e.text1 = datePicture;
        e.text2 = timePicture;
        // Index -1 marks the plain [Date:...] tag, which needs nothing from the document; [CD:...]
        // and [MD:...] carry the index of a date field and so need metadata.
        return ParseCase{tag, index != -1, {e}};
    };
    // The letters A, r, H and B give representations 0 to 3 and an unknown letter such as Q falls
    // back to 0. Parts are trimmed and converted one by one: in "x| 2 |y|A" the step is still 2
    // while the unreadable start and width become 0. An empty date picture leaves the tag literal,
    // but one empty side of a bar is accepted.
    const ParseCase cases[] = {
        counter("[Counter:5|2|3|A]", 5, 2, 3, 0),
        counter("[Counter:4|1|0|r]", 4, 1, 0, 1),
        counter("[Counter:255|1|4|H]", 255, 1, 4, 2),
        counter("[Counter:5|1|6|B]", 5, 1, 6, 3),
        counter("[Counter:-7|-2|3|Q]", -7, -2, 3, 0),
        counter("[Counter:x| 2 |y|A]", 0, 2, 0, 0),
        // 64-bit start and step; a width beyond 32 bits is no number.
        counter("[Counter:4294967296|8589934592|4294967296|A]", 4294967296LL, 8589934592LL, 0, 0),
        // Any other number of parts keeps start 0, step 1, width 0, decimal.
        counter("[Counter:1|1|A]", 0, 1, 0, 0),
        counter("[Counter:1|1|3|A|B]", 0, 1, 0, 0),
        {"[Counter:1|]", false, {literal("[Counter:1|]", 0)}}, // shorter than 14
        date("[Date:yyyy|hh:mm]", -1, "yyyy", "hh:mm"),
        date("[Date:dd.MM.yyyy]", -1, "dd.MM.yyyy", ""),
        date("[CD:yyyy]", frCreationDate, "yyyy", ""),
        date("[MD:|HH]", frModificationDate, "", "HH"),
        date("[CD:y|]", frCreationDate, "y", ""),
        {"[Date:]", false, {literal("[Date:]", 0)}},
        {"[CD:]", false, {literal("[CD:]", 0)}},
        {"[cd:yyyy]", false, {literal("[cd:yyyy]", 0)}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, TagsWithArguments)
{
    // The length covers the tag without its argument, so the literal x in the cases below sits at
    // len + 1, just behind the opening parenthesis.
    auto tag = [](int kind, int len, int args) {
        Expect e;
        e.kind = kind;
        e.len = len;
        e.args = args;
        return e;
    };
    // The third part, "cs wo", holds two options and sets both flags. The same tag without a third
    // part leaves them 0.
    Expect replaceS = tag(ekReplaceText, 20, 1);
    replaceS.text1 = "a";
    replaceS.text2 = "b";
    replaceS.flag1 = 1;
    replaceS.flag2 = 1;
    // Without a bar there is no pair of texts: the element is still made and takes its argument,
    // but both texts stay empty.
    Expect replaceSNoBar = tag(ekReplaceText, 13, 1);
    Expect replaceSPlain = tag(ekReplaceText, 15, 1);
    replaceSPlain.text1 = "ab";
    replaceSPlain.text2 = "c";
    Expect replaceP = tag(ekReplacePositions, 20, 1);
    replaceP.firstN = 2;
    replaceP.text1 = "X";
    // The five parts are FirstN, LastN, FromPos, ToPos and the text. Blanks around them go, so "
    // ins" becomes "ins".
    Expect replacePAll = tag(ekReplacePositions, 25, 1);
    replacePAll.firstN = 1;
    replacePAll.lastN = 2;
    replacePAll.fromPos = 3;
    replacePAll.toPos = 4;
    replacePAll.text1 = "ins";
    // Three parts instead of five set nothing at all; the numbers given are not taken over one by
    // one.
    Expect replacePShort = tag(ekReplacePositions, 16, 1);
    Expect substr = tag(ekSubstring, 12, 1);
    substr.num1 = 2;
    substr.num3 = 3;
    // The 5 in [Substr:5] is not used: without a bar the start is 1 and Num3 stays 0.
    Expect substrDefault = tag(ekSubstring, 10, 1);
    substrDefault.num1 = 1;
    Expect setCaseC = tag(ekSetCase, 11, 1);
    setCaseC.caseMode = 4;
    // An unknown letter gives case mode 0 and the tag still takes its argument. Known letters work
    // in either case, as the lower-case c with mode 4 shows.
    Expect setCaseX = tag(ekSetCase, 11, 1);
    Expect split = tag(ekSplit, 11, 1);
    split.text1 = "-";
    split.num1 = 1;
    // Without a bar the separator is not kept either: Text1 is empty and Num1 is -1.
    Expect splitDefault = tag(ekSplit, 9, 1);
    splitDefault.num1 = -1;
    const ParseCase cases[] = {
        {"[ReplaceS:a|b|cs wo](x)", false, {replaceS, literal("x", 21)}},
        {"[ReplaceS:ab](x)", false, {replaceSNoBar, literal("x", 14)}},
        {"[ReplaceS:ab|c](x)", false, {replaceSPlain, literal("x", 16)}},
        {"[ReplaceP:2|0|0|0|X](x)", false, {replaceP, literal("x", 21)}},
        {"[ReplaceP: 1|2 |3|4| ins](x)", false, {replacePAll, literal("x", 26)}},
        {"[ReplaceP:1|2|3](x)", false, {replacePShort, literal("x", 17)}},
        {"[Substr:2|3](x)", false, {substr, literal("x", 13)}},
        {"[Substr:5](x)", false, {substrDefault, literal("x", 11)}},
        {"[SetCase:c](x)", false, {setCaseC, literal("x", 12)}},
        {"[SetCase:X](x)", false, {setCaseX, literal("x", 12)}},
        {"[Split:-|1](x)", false, {split, literal("x", 12)}},
        {"[Split:-](x)", false, {splitDefault, literal("x", 10)}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, NestedArgumentsKeepPositionsAndCounts)
{
    Expect setCase;
    setCase.kind = ekSetCase;
    setCase.caseMode = 1;
    setCase.pos = 1;
    setCase.len = 11;
    // ArgCount includes nested elements, not just direct children. SetCase owns b, Substr, [F] and
    // x, which makes 4, while Substr owns the last two of them. A reader can skip a whole argument
    // by adding this count to the tag's own place in the list.
    setCase.args = 4;
    Expect substr;
    substr.kind = ekSubstring;
    substr.pos = 14;
    substr.len = 12;
    substr.num1 = 1;
    substr.num3 = 2;
    substr.args = 2;
    Expect empty;
    empty.kind = ekSetCase;
    empty.caseMode = 2;
    empty.len = 11;
    Expect escaped = empty;
    escaped.caseMode = 1;
    escaped.args = 1;
    // Positions refer to the whole expression at any depth: Substr starts at 14 and is 12 long,
    // its parenthesis is at 26, so [F] starts at 27. In the unbalanced case the inner "(b)" closes
    // but the outer parenthesis does not; the tag stays with no arguments, and the dropped [Title]
    // does not set the metadata flag.
    const ParseCase cases[] = {
        {"A[SetCase:U](b[Substr:1|2]([F]x))C", false,
         {literal("A", 0), setCase, literal("b", 13), substr, field(frFile, 27, 3), literal("x", 30),
          literal("C", 33)}},
        // An empty argument adds nothing; escaped parentheses stay, backslash too.
        {"[SetCase:L]()", false, {empty}},
        {"[SetCase:U](\\(x\\))", false, {escaped, literal("\\(x\\)", 12)}},
        // Unbalanced parentheses drop the rest of the text.
        {"x[SetCase:U](a(b)[Title]", false, {literal("x", 0), [] {
             Expect e;
             e.kind = ekSetCase;
             e.caseMode = 1;
             e.pos = 1;
             e.len = 11;
             return e;
         }()}},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(RenameParse, DeepNestingStopsAtTheBound)
{
    // Six levels more than the bound, so that some of the nesting is left over as text.
    const int levels = MaxRenameArgumentDepth + 6;
    const QString open = "[SetCase:U](";
    const QString expression = open.repeated(levels) + "x" + QString(")").repeated(levels);
    TRenameExpElements elements;
    bool needsMetadata = false;
    const int n = ParseRenameExpression(expression, nullptr, elements, needsMetadata, MetadataFields(), nullptr);
    // Arguments are parsed 64 levels deep; the tag at the bound takes the
    // rest of its argument as one literal.
    ASSERT_EQ(n, MaxRenameArgumentDepth + 2);
    // Tags at depth 0 up to the bound itself are parsed, which with a bound of 64 makes 65 tags
    // and one literal, 66 elements. Each tag owns everything after it: the first counts 65, the
    // last 1.
    for (int i = 0; i <= MaxRenameArgumentDepth; ++i) {
        EXPECT_EQ(elements[size_t(i)]->Kind, ekSetCase);
        EXPECT_EQ(elements[size_t(i)]->ArgCount, MaxRenameArgumentDepth + 1 - i);
        EXPECT_EQ(elements[size_t(i)]->SourcePos, i * int(open.size()));
    }
    const TRenameExpElement& rest = *elements.back();
    EXPECT_EQ(rest.Kind, ekLiteral);
    // Of the 70 levels 65 became tags, so 5 remain in the literal, each with its own closing
    // parenthesis. It starts behind 65 openings of 12 characters, at 780.
    EXPECT_EQ(rest.Text1, open.repeated(5) + "x" + QString(")").repeated(5));
    EXPECT_EQ(rest.SourcePos, (MaxRenameArgumentDepth + 1) * int(open.size()));

    // Far deeper text parses quickly into the same shape.
    const QString deep = open.repeated(100000) + "x" + QString(")").repeated(100000);
    // The list still holds the elements of the first parse; the same count here also needs them to
    // be cleared.
    EXPECT_EQ(ParseRenameExpression(deep, nullptr, elements, needsMetadata, MetadataFields(), nullptr),
              MaxRenameArgumentDepth + 2);
}

TEST_F(RenameParse, ANewParseClearsTheList)
{
    TRenameExpElements elements;
    bool needsMetadata = false;
    ASSERT_EQ(ParseRenameExpression("[Title]x", nullptr, elements, needsMetadata, MetadataFields(), nullptr), 2);
    EXPECT_TRUE(needsMetadata);
    // The same list and flag go in again without a reset. The parse must overwrite both, or
    // elements and the metadata request of the previous expression would leak into this one.
    EXPECT_EQ(ParseRenameExpression("", nullptr, elements, needsMetadata, MetadataFields(), nullptr), 0);
    EXPECT_TRUE(elements.empty());
    EXPECT_FALSE(needsMetadata);
}
