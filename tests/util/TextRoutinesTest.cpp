// String builders, wide search and replace, capitalisation, number texts,
// tag strings and extension lists.

#include "core/text/StrUtils.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

using namespace tessivo;

// Pins down the text helpers by fixed inputs and expected results: the append buffers, search and
// replace, case changes, number texts, tag strings and extension lists. Tables serve where many
// inputs go through one function, and the failing text is printed with the result.
// WideReplaceMatches is held to the same cases as the replacing functions, so that positions and
// replacements cannot drift apart. Counting differs between helpers: WidePosEx and
// WideLastDelimiter count from 1 and return 0 for nothing found, while WideReplaceMatches and
// IndexOfStrCase count from 0.
TEST(Builders, GrowInStepsAndKeepTheirBuffer)
{
    TfastStringAppend b(100);
    const QByteArray piece("0123456789");
    for (int i = 0; i < 5000; ++i)
        b.Append(piece);
    // 5000 pieces of 10 bytes need 50000; 60100 is the starting 100 plus three steps of 20000, as
    // two steps would end at 40100.
    EXPECT_EQ(b.Capacity(), 60100);
    EXPECT_EQ(b.Used(), 50000);
    // Append returns the length used so far, so an empty piece changes nothing and reports 50000.
    EXPECT_EQ(b.Append(QByteArray()), 50000);
    const QByteArray all = b.GetAndClear();
    EXPECT_EQ(all.size(), 50000);
    EXPECT_EQ(all, piece.repeated(5000));
    EXPECT_EQ(b.Used(), 0);
    // Taking the text resets the length but keeps the buffer, so the next text needs no new growth
    // up to that size. The "xy" below must come out without any of the old digits.
    EXPECT_EQ(b.Capacity(), 60100);
    b.Append("xy", 2);
    EXPECT_EQ(b.GetAndClear(), QByteArray("xy"));

    TfastWStringAppend w(0);
    w.Append(QStringLiteral("äö"));
    w.Append(QChar(0x20AC));
    // A builder that starts at 0 grows by one whole step even for three characters.
    EXPECT_EQ(w.Capacity(), 20000);
    EXPECT_EQ(w.GetAndClear(), QStringLiteral("äö€"));
    EXPECT_EQ(w.GetAndClear(), QString());
}

TEST(WideReplace, Table)
{
    // In flags, 1 replaces every match instead of the first one, 2 ignores case, and 3 does both.
    // Inserted text is not searched again, so "aaa" with "a" to "aa" ends at six letters. An empty
    // search text leaves the input as it is.
    const struct { QString text, find, repl; int flags; QString out; } cases[] = {
        {"abcABC", "b", "x", 3, "axcAxC"},
        {"abcABC", "b", "x", 1, "axcABC"},
        {"abcABC", "B", "x", 2, "axcABC"},
        {"abcABC", "B", "x", 0, "abcAxC"},
        {"aaa", "aa", "b", 1, "ba"},            // the search goes on after each match
        {"aaa", "a", "aa", 1, "aaaaaa"},
        {"", "a", "b", 1, ""},
        {"text", "", "b", 1, "text"},
        {"Straße STRASSE", "straße", "X", 3, "X STRASSE"}, // one character for one when ignoring case
        {"ÄÖÜ äöü", "äöü", "-", 3, "- -"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideReplace(c.text, c.find, c.repl, c.flags), c.out) << c.text.toStdString();

    // A match counts only when no word character touches it. The Chinese character is such a
    // character, so 中cat stays. Without flag 1 the first whole word is replaced, not the first
    // occurrence: "concat cat" becomes "concat dog".
    const struct { QString text, find, repl; int flags; QString out; } words[] = {
        {"cat catalog cat.", "cat", "dog", 1, "dog catalog dog."},
        {"cat catalog cat.", "cat", "dog", 0, "dog catalog cat."},
        {"concat cat", "cat", "dog", 0, "concat dog"},
        {"Cat CAT (cat)", "cat", "dog", 3, "dog dog (dog)"},
        {"Cat CAT", "cat", "dog", 1, "Cat CAT"},
        {"中 cat 中cat cat!", "cat", "dog", 1, "中 dog 中cat dog!"},
        {"catcat cat", "cat", "x", 1, "catcat x"},
        {"no match here", "cat", "dog", 1, "no match here"},
    };
    for (const auto& c : words)
        EXPECT_EQ(WideReplaceWholeWords(c.text, c.find, c.repl, c.flags), c.out) << c.text.toStdString();

    // The second argument is a set of characters, not a text to find. Two neighbours give one
    // replacement, as the next line shows, and an empty replacement simply removes them.
    EXPECT_EQ(WideReplaceChars("a<b>c", "<>", "_"), "a_b_c");
    EXPECT_EQ(WideReplaceChars("a<>b", "<>", "_"), "a_b");
    EXPECT_EQ(WideReplaceChars("a<>?b", "<>?", "_"), "a__b"); // one pass: three become two
    EXPECT_EQ(WideReplaceChars("a:b", ":", ""), "ab");
}

TEST(WideReplace, MatchesAreWhatTheReplacementsReplace)
{
    // Starts count from 0: in "cat catalog cat." the last word begins at 4 + 8 = 12. Under flag 2
    // alone only the first match is listed, just as only the first would be replaced.
    const struct { QString text, find; int flags; bool wholeWords; std::vector<qsizetype> starts; } cases[] = {
        {"abcABC", "b", 3, false, {1, 4}},
        {"abcABC", "b", 2, false, {1}},
        {"aaa", "aa", 1, false, {0}},
        {"cat catalog cat.", "cat", 1, true, {0, 12}},
        {"Cat CAT (cat)", "cat", 3, true, {0, 4, 9}},
        {"catcat cat", "cat", 1, true, {7}},
        {"", "a", 1, false, {}},
        {"text", "", 1, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideReplaceMatches(c.text, c.find, c.flags, c.wholeWords), c.starts) << c.text.toStdString();

    // A match ending where the next one starts bounds it, as the text's start does.
    EXPECT_EQ(WideReplaceWholeWords("(b(b", "(b", "x", 1), "xx");
    // Many matches in a long text: the whole-word replacement runs in one pass.
    const QString many = QString("a ").repeated(300000);
    // The text has 600000 characters; starting over from the front after each match would make the
    // work grow with the square of the number of matches.
    EXPECT_EQ(WideReplaceMatches(many, "a", 1, true).size(), 300000u);
    EXPECT_EQ(WideReplaceWholeWords(many, "a", "bc", 3), QString("bc ").repeated(300000));

    // ß keeps its place because the mapping is one character for one; SS would make the text
    // longer. The Deseret letter below takes two UTF-16 units, so the mapping has to go by code
    // point.
    EXPECT_EQ(WideUpperCase(QString::fromUtf8("straße ǆ")), QString::fromUtf8("STRAßE Ǆ"));
    EXPECT_EQ(WideLowerCase(QString::fromUtf8("ÀÉ 𐐀")), QString::fromUtf8("àé 𐐨"));
}

TEST(WideSearch, PositionsAndTests)
{
    // The third argument is the position to start from, counted from 1: from 3 in "abcb" the next
    // b is at 4. A start of 0 or beyond the end finds nothing.
    EXPECT_EQ(WidePosEx("b", "abcb", 1), 2);
    EXPECT_EQ(WidePosEx("b", "abcb", 3), 4);
    EXPECT_EQ(WidePosEx("b", "abcb", 5), 0);
    EXPECT_EQ(WidePosEx("b", "abcb", 0), 0);
    EXPECT_EQ(WidePosEx("x", "abcb", 1), 0);
    EXPECT_EQ(WideLastDelimiter("/:", "a:b/c"), 4);
    EXPECT_EQ(WideLastDelimiter("/", "abc"), 0);
    EXPECT_TRUE(IsURL("HTTPS://example.org"));
    EXPECT_TRUE(IsURL("see WWW.example.org"));
    // This path contains www too, but as a folder name, and must not pass for an address.
    EXPECT_FALSE(IsURL("/home/www/file.pdf"));
    EXPECT_EQ(IndexOfStrCase("B", {"a", "b", "B"}), 2);
    EXPECT_EQ(IndexOfStrCase("c", {"a", "b"}), -1);
}

TEST(TextCase, CapitalisationAndNumbers)
{
    EXPECT_EQ(WideCapitalizeWords("hello  big world"), "Hello  big World");
    // The rest of each word is lowered, and an apostrophe does not begin a new word: the é after
    // it stays small.
    EXPECT_EQ(WideCapitalizeWords("ÉCOLE d'ÉTÉ"), "École D'été");
    EXPECT_EQ(WideCapitalizeWords(""), "");
    EXPECT_EQ(WideCapitalizeFirst("hELLO wORLD"), "Hello world");

    // The second argument is a minimum width, so 255 keeps its eight digits at width 0. A negative
    // number is written as zero.
    EXPECT_EQ(IntToBinStr(5, 8), "00000101");
    EXPECT_EQ(IntToBinStr(0, 0), "0");
    EXPECT_EQ(IntToBinStr(-3, 2), "00");
    EXPECT_EQ(IntToBinStr(255, 0), "11111111");
    EXPECT_EQ(IntToRoman(1994), "MCMXCIV");
    EXPECT_EQ(IntToRoman(4000), "MMMM");
    EXPECT_EQ(IntToRoman(0), "");
    EXPECT_EQ(IntToRoman(3999), "MMMCMXCIX");
    // Zeros go in front of the finished text, sign included, and a number that is too long is kept
    // whole.
    EXPECT_EQ(IntToStrZeroPad(4, -5), "00-5");
    EXPECT_EQ(IntToStrZeroPad(3, 12345), "12345");
    EXPECT_EQ(IntToStrZeroPad(0, 7), "7");
    EXPECT_EQ(FormatPaddedNumber("BATES-%1-%1", 6, 42), "BATES-000042-000042");
    // Here the width is exact, unlike in IntToStrZeroPad: only the last three digits stay, and
    // width 0 leaves nothing.
    EXPECT_EQ(FormatPaddedNumber("%1", 3, 12345), "345");
    EXPECT_EQ(FormatPaddedNumber("[%1]", 0, 7), "[]");
}

TEST(TagStrings, ReadReplaceAndAppend)
{
    const QByteArray tags = "<app>notepad.exe</app>\r\n<Args>  -x  </ARGS>\r\n<empty></empty>\r\n";
    EXPECT_EQ(GetTagValue(tags, "APP", false), QByteArray("notepad.exe"));
    EXPECT_EQ(GetTagValue(tags, "args", false), QByteArray("  -x  "));
    // The last argument trims the value; without it the blanks around -x are kept.
    EXPECT_EQ(GetTagValue(tags, "args", true), QByteArray("-x"));
    EXPECT_EQ(GetTagValue("<app>open", "app", false), QByteArray());
    EXPECT_EQ(GetTagValue("</app><app>x", "app", false), QByteArray()); // closing tag before the opening one
    // An element that is present but empty gives the default as well, although HasTag below
    // reports it as present.
    EXPECT_EQ(GetTagValueDef(tags, "empty", false, "def"), QByteArray("def"));
    EXPECT_EQ(GetTagValueDef(tags, "missing", false, "def"), QByteArray("def"));
    EXPECT_TRUE(HasTag(tags, "EMPTY"));
    EXPECT_FALSE(HasTag(tags, "missing"));
    // An opening tag alone is not enough; the closing one has to follow.
    EXPECT_FALSE(HasTag("<a>x", "a"));
    // Names match by the ANSI code page's case rules.
    EXPECT_EQ(GetTagValue("<\xC9t\xE9>v</\xE9T\xC9>", "\xC9T\xC9", false), QByteArray("v"));

    QByteArray t = tags;
    // An empty replacement takes the line break after the element with it, so no blank line stays.
    // A replacement with text, as in the next call, leaves the break in place.
    ReplaceTag(t, "args", "", false, false);
    EXPECT_EQ(t, QByteArray("<app>notepad.exe</app>\r\n<empty></empty>\r\n"));
    ReplaceTag(t, "APP", "<app>calc</app>", false, false);
    EXPECT_EQ(t, QByteArray("<app>calc</app>\r\n<empty></empty>\r\n"));
    // The last argument appends the text when the name is missing; without it, as with "other"
    // below, the string stays unchanged.
    ReplaceTag(t, "new", "<new>1</new>\r\n", false, true);
    EXPECT_EQ(t, QByteArray("<app>calc</app>\r\n<empty></empty>\r\n<new>1</new>\r\n"));
    ReplaceTag(t, "other", "<other>1</other>", false, false);
    EXPECT_FALSE(HasTag(t, "other"));

    // all: every element of the name, and an element that holds itself ends.
    QByteArray many = "<a>1</a><a>2</a><b>x</b><a>3</a>";
    // The replacement contains the searched element itself, so the search has to go on behind the
    // inserted text, or it would find its own output again without end.
    ReplaceTag(many, "a", "<a><a>z</a></a>", true, false);
    EXPECT_EQ(many, QByteArray("<a><a>z</a></a><a><a>z</a></a><b>x</b><a><a>z</a></a>"));
}

TEST(TextLists, ExtInList)
{
    EXPECT_TRUE(ExtInList(".tif", ".pdf.tif.tiff"));
    EXPECT_TRUE(ExtInList(".tiff", ".pdf.tif.tiff"));
    // An entry runs from its dot to the next one and must match whole and in the same case, so .ti
    // does not match as the beginning of .tif.
    EXPECT_FALSE(ExtInList(".ti", ".pdf.tif.tiff"));
    EXPECT_FALSE(ExtInList(".PDF", ".pdf.tif"));
    EXPECT_FALSE(ExtInList(".pdf", ""));
    EXPECT_FALSE(ExtInList("", ".pdf.tif"));
    // Two dots in a row enclose an empty entry, and only such a list contains the empty extension.
    EXPECT_TRUE(ExtInList("", ".pdf..tif"));
}
