// Dynamic stamp text: the placeholder grammar, which texts vary per page,
// the evaluation of each kind, Bates numbers and the placeholders this
// build refuses.

#include "stamps/dyntext/DynText.h"
#include "stamps/dyntext/DynTextProcessor.h"

#include <gtest/gtest.h>

using namespace tessivo::stamps;
using tessivo::pdf::engine::TDynamicStampVars;
using tessivo::pdf::engine::TDynamicTextStampObjectsCfg;

namespace {

// Elements as "kind:payload" separated by "|": literal text, offset or
// index, and the argument count of a script call.
std::string describe(const TDynTextElements& list)
{
    // Each element ends with "@" and "+": the position of its source text and its length. "0:Page
    // @0+5" is a literal of five characters from position 0. The kinds appear as numbers, so
    // renumbering the enumeration breaks the expected strings below.
    std::string out;
    for (const TDynTextElement& e : list) {
        if (!out.empty())
            out += '|';
        out += std::to_string(e.Kind) + ':';
        switch (e.Kind) {
        case dtLiteral: out += e.Literal.toStdString(); break;
        case dtPageNumber: out += std::to_string(e.Offset); break;
        // Both kinds carry an index that counts from 0, although the placeholders count from 1:
        // [X2] gives index 1.
        case dtExternalApp:
        case dtCustomText: out += std::to_string(e.Index); break;
        case dtScript: out += std::to_string(e.Index) + '/' + std::to_string(e.ArgCount); break;
        default: break;
        }
        out += '@' + std::to_string(e.SourcePos) + '+' + std::to_string(e.SourceLen);
    }
    return out;
}

struct GrammarCase {
    const char* text;
    const char* elements;
};

} // namespace

TEST(DynTextGrammar, ParsesEveryPlaceholderAndItsEdges)
{
    // The order of the entries matters, since the expected strings hold their indexes: Upper is 0
    // and Stamp is 1.
    const QStringList scripts = {"Upper", "Stamp"};
    const QStringList apps = {"<Name>a</Name><app>/bin/echo</app><WorkDir></WorkDir><params>x</params>",
                              "<Name>b</Name><app>/bin/echo</app><WorkDir></WorkDir><params>$PageNum</params>"};
    TDynTextLists lists;
    // The lists are handed over as pointers, so the two string lists must outlive every parse that
    // uses them.
    lists.FunctionScripts = &scripts;
    lists.ExternalApps = &apps;
    // A script's argument count covers the elements that follow it and belong to its argument,
    // nested ones included. In "[<Upper>]([<Stamp>]([p]))" the outer call counts 2, the inner call
    // and its page number, and the inner call counts 1. Brackets that name nothing known stay
    // literal text, as [X3] does with two programs in the list. An argument that is not closed
    // gives a count of 0 and adds no elements of its own.
    const GrammarCase cases[] = {
        {"", ""},
        {"Page [p] of [P]", "0:Page @0+5|4:0@5+3|0: of @8+4|5:@12+3"},
        {"[D][T][B][U][f][F]", "1:@0+3|2:@3+3|3:@6+3|6:@9+3|7:@12+3|8:@15+3"},
        {"[p:-1]", "4:-1@0+6"},
        {"[p:x]", "4:0@0+5"},
        {"[p:]", "0:[p:]@0+4"}, // too short for an offset
        {"[d] [t]", "0:[d]@0+3|0: @3+1|0:[t]@4+3"},
        {"[[D]", "0:[@0+1|1:@1+3"},
        {"a]b", "0:a]b@0+3"},
        {"x[D", "0:x@0+1|0:[D@1+2"},
        {"[Custom]", "11:-2@0+8"},
        {"[C2]", "11:1@0+4"},
        {"[X0]", "0:[X0]@0+4"},
        {"[X2]", "9:1@0+4"},
        {"[X3]", "0:[X3]@0+4"},
        {"[<Upper>]", "10:0/0@0+9"},
        {"[<Nope>]", "0:[<Nope>]@0+8"},
        {"[<Stamp>]([p])!", "10:1/1@0+9|4:0@10+3|0:!@14+1"},
        {"[<Upper>](a\\)b)", "10:0/1@0+9|0:a\\)b@10+4"},
        {"[<Upper>](open [D] and more", "10:0/0@0+9"},
        {"[<Upper>](a(b)c)", "10:0/1@0+9|0:a(b)c@10+5"},
        {"[<Upper>](a\\(b)", "10:0/1@0+9|0:a\\(b@10+4"},
        {"[<Upper>]([<Stamp>]([p]))", "10:0/2@0+9|10:1/1@10+9|4:0@20+3"},
        {"[<upper>]", "10:0/0@0+9"}, // names are found whatever their case
    };
    for (const GrammarCase& c : cases) {
        TDynTextElements list;
        const int added = ParseDynTextElements(c.text, 0, list, lists);
        EXPECT_EQ(describe(list), c.elements) << c.text;
        // The return value counts the appended elements, those inside arguments too.
        EXPECT_EQ(added, int(list.size())) << c.text;
    }
}

TEST(DynTextGrammar, WithoutListsScriptsAndApplicationsStayText)
{
    TDynTextElements list;
    // The second parameter is added to each source position: the script placeholder starts at 7
    // and is 9 characters long, so [X1] starts at 16.
    ParseDynTextElements("[<Upper>][X1]", 7, list, {});
    EXPECT_EQ(describe(list), "0:[<Upper>]@7+9|0:[X1]@16+4");
}

TEST(DynTextGrammar, VariesPerPageOnlyForPageDependentPlaceholders)
{
    // The two programs differ in their parameters alone. Only the second uses $PageNum, which is
    // why [X1] stays the same on every page and [X2] does not.
    const QStringList apps = {"<Name>a</Name><app>x</app><WorkDir></WorkDir><params>-n</params>",
                              "<Name>b</Name><app>x</app><WorkDir></WorkDir><params>$PageNum</params>"};
    const QStringList scripts = {"F"};
    TDynTextLists lists{&scripts, &apps};
    // A script call counts as varying even without an argument, because the function can read the
    // page by itself. A text wrongly taken as constant would show one page's value on the others.
    const std::pair<const char*, bool> cases[] = {
        {"[P] [f] [D] [T] [U] [F] [C1]", false}, {"[p]", true}, {"[p:2]", true}, {"[B]", true},
        {"[<F>]", true},                         {"[X1]", false}, {"[X2]", true},
    };
    for (const auto& [text, varies] : cases) {
        TDynTextElements list;
        ParseDynTextElements(text, 0, list, lists);
        EXPECT_EQ(DynTextVariesPerPage(list, &apps), varies) << text;
    }
}

TEST(DynTextEvaluation, EveryKindForAPage)
{
    TDynamicTextStampObjectsCfg cfg;
    cfg.DateFormat = "yyyy-MM-dd";
    cfg.TimeFormat = "HH:mm";
    cfg.BatesExpression = "Prefix-%1-Suffix";
    TDynamicStampVars vars;
    vars.FileName = "/data/in/Report.pdf";
    vars.PageNumber = 3;
    vars.PageCount = 10;
    vars.UserName = "alice";
    // The whole part counts days and the fraction is the time of day, so .5 is noon.
    vars.StartTime = 46000.5; // 2025-12-09 12:00
    vars.BatesCounter = 0;
    const QStringList custom = {"first", "second"};
    // "[p:-3]" on page 3 gives 0, with no lower bound at 1. [C3] lies past the two custom texts
    // and [Custom] has no number, so both add nothing after "second". The Bates case relies on the
    // configuration's defaults, a start of 1 and six digits.
    const std::pair<const char*, const char*> cases[] = {
        {"Page [p] of [P]", "Page 3 of 10"},
        {"[p:-3]", "0"},
        {"[p:x]", "3"},
        {"[f] in [F] by [U]", "Report.pdf in /data/in/Report.pdf by alice"},
        {"[D] [T]", "2025-12-09 12:00"},
        {"[C2][C3][Custom]", "second"},
        {"[d]", "[d]"},
        {"[B]", "Prefix-000001-Suffix"},
    };
    for (const auto& [text, expected] : cases) {
        TDynTextElements list;
        ParseDynTextElements(text, 0, list, {});
        EXPECT_EQ(EvaluateDynTextElements(list, 0, int(list.size()), vars, cfg, &custom).toStdString(), expected)
            << text;
    }
}

TEST(DynTextEvaluation, BatesNumbersPadCutAndRecordTheCounter)
{
    TDynamicTextStampObjectsCfg cfg;
    cfg.BatesExpression = "Prefix-%1-Suffix";
    cfg.BatesNumDigits = 6;
    cfg.BatesCounter = -1;
    TDynTextElements list;
    ParseDynTextElements("[B]", 0, list, {});
    TDynamicStampVars vars;
    // The number is start plus counter: 999990 + 9 still fits six digits, while 999990 + 10 is
    // 1000000 and has seven. The last case is too long from its start on.
    const struct {
        int start, counter;
        const char* text;
        const char* error;
    } cases[] = {{1, 0, "Prefix-000001-Suffix", ""},
                 {1, 3, "Prefix-000004-Suffix", ""},
                 {999990, 9, "Prefix-999999-Suffix", ""},
                 // Cut to its rightmost digits it would repeat 000000 and on.
                 {999990, 10, "", "the Bates number 1000000 has more than 6 digits"},
                 {1234567, 0, "", "the Bates number 1234567 has more than 6 digits"}};
    for (const auto& c : cases) {
        cfg.BatesStartNum = c.start;
        // Reset in each round, so that a refused number can be seen to leave the recorded counter
        // at -1 while an accepted one replaces it.
        cfg.BatesCounter = -1;
        vars.BatesCounter = c.counter;
        // A fresh context for each case keeps the error of one from showing up in the next.
        TDynTextEvalContext context;
        EXPECT_EQ(EvaluateDynTextElements(list, 0, 1, vars, cfg, context).toStdString(), c.text);
        EXPECT_EQ(context.Error.toStdString(), c.error);
        EXPECT_EQ(cfg.BatesCounter, *c.error ? -1 : c.counter);
    }
}

TEST(DynTextOutsidePrograms, TheUsersListSurvivesCommaText)
{
    // Quotes, commas and blanks would each split or alter an entry if they were not quoted, and
    // the empty last entry must not get lost on the way back.
    const QStringList apps = {"<Name>a b</Name><app>/bin/echo</app><WorkDir>$AFDir</WorkDir><params>\"$AFFull\", x</params>",
                              "plain", ""};
    EXPECT_EQ(ExternalAppsFromCommaText(ExternalAppsToCommaText(apps)), apps);
    // Blanks around an unquoted entry are dropped, those inside quotes stay, and a doubled quote
    // stands for one.
    EXPECT_EQ(ExternalAppsFromCommaText(" a , \"b \"\"c\"\"\",d"), (QStringList{"a", "b \"c\"", "d"}));
    EXPECT_EQ(DescribeExternalApp(apps[0]), "a b (/bin/echo \"$AFFull\", x)");
}
