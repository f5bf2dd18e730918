/*
 * Checks the PDF lexer on short texts, comparing the values read and, in many cases, the position
 * left behind. Positions are 1-based, so text[pos - 1] is the byte a position stands on, and the
 * find functions give 0 or vtNone when nothing matches. A typical read takes two steps sharing one
 * pos: GetNextValueType skips white space and comments, classifies the value and passes an opener
 * such as "(", "/" or "<<"; the matching reader then goes on from there. Tests that call such a
 * reader directly therefore start pos at 2 or 3, behind the opener.
 */
#include "pdf/reader/parser/PdfLexer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tessivo::pdf;

namespace {

struct TypeCase {
    const char* text;
    uint8_t type;
    int32_t posAfter; // where GetNextValueType leaves the position
};

class ValueTypeTable : public ::testing::TestWithParam<TypeCase> {};

// Numbers, booleans, null and references leave the position on their first byte, so that the
// reader still sees the whole token: "  false" gives 3. Strings, names, arrays and dictionaries
// leave it behind the opener. A byte that starts no value gives vtNone and moves the position on
// by one, as "+5" gives 2, while the empty text leaves it at 1.
TEST_P(ValueTypeTable, ClassifiesAndPositions)
{
    const TypeCase& c = GetParam();
    const QByteArray text(c.text);
    int32_t pos = 1;
    EXPECT_EQ(GetNextValueType(text, pos), c.type) << c.text;
    EXPECT_EQ(pos, c.posAfter) << c.text;
}

// References need a look ahead: "12 0 R" and "12 R" are vtReference, "12 0 obj" is an integer, and
// all three leave the position at 1. In "% note\r\n42" the comment takes six bytes and its line
// end two, so 42 starts at 9. After "stream" with CR LF the position is on the data, at 9; with a
// lone CR it is 12, one past the eleven bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTypeTable,
    ::testing::Values(TypeCase{"true", vtBoolean, 1}, TypeCase{"  false", vtBoolean, 3},
                      TypeCase{"trueX", vtBoolean, 1}, TypeCase{"tru", vtNone, 2}, TypeCase{"nul", vtNone, 2},
                      TypeCase{"12 0 R", vtReference, 1}, TypeCase{"12 R", vtReference, 1},
                      TypeCase{"12 0 obj", vtInteger, 1}, TypeCase{"-3", vtInteger, 1}, TypeCase{"-.5", vtReal, 1},
                      TypeCase{".5", vtReal, 1}, TypeCase{"3.25", vtReal, 1}, TypeCase{"+5", vtNone, 2},
                      TypeCase{"(abc)", vtLiteralString, 2}, TypeCase{"<4142>", vtHexString, 2},
                      TypeCase{"/Name", vtName, 2}, TypeCase{"null", vtNull, 1}, TypeCase{"[1 2]", vtArray, 2},
                      TypeCase{"<</A 1>>", vtDictionary, 3}, TypeCase{"% note\r\n42", vtInteger, 9},
                      TypeCase{">> /Next", vtName, 5}, TypeCase{"stream\r\nDATA", vtStream, 9},
                      TypeCase{"stream\rDATA", vtStream, 12}, TypeCase{"", vtNone, 1}, TypeCase{")", vtNone, 2},
                      TypeCase{"{", vtNone, 2}));

TEST(Lexer, WalksADictionary)
{
    const QByteArray text("<</Type/Page>>");
    int32_t pos = 1;
    QByteArray s;
    ASSERT_EQ(GetNextValueType(text, pos), vtDictionary);
    // The position goes from 1 to 3 over "<<" and to 4 over the slash, where ReadPDFName starts.
    // The name ends before the next "/", which the following GetNextValueType needs in order to
    // report vtName again.
    ASSERT_EQ(GetNextValueType(text, pos), vtName);
    ReadPDFName(text, pos, s);
    EXPECT_EQ(s, "Type");
    ASSERT_EQ(GetNextValueType(text, pos), vtName);
    ReadPDFName(text, pos, s);
    EXPECT_EQ(s, "Page");
    // The closing ">>" is passed over and not reported as a value; vtNone comes from the end of
    // the text.
    EXPECT_EQ(GetNextValueType(text, pos), vtNone);
}

struct TextCase {
    const char* in;
    const char* out;
};

TEST(Lexer, NamesDecodeEscapes)
{
    // Only "#" with two hexadecimal digits of either case is decoded. "A#G1" keeps its "#" as
    // data, but an escape cut off by the end of the text is dropped, so "A#4" gives "A". A "/"
    // that comes from "#2f" belongs to the name, while a plain one ends it.
    const TextCase cases[] = {{"A#20B", "A B"}, {"A#G1", "A#G1"}, {"A#4", "A"}, {"A#", "A"}, {"Ab/c", "Ab"},
                              {"a#2f", "a/"}};
    for (const auto& c : cases) {
        int32_t pos = 1;
        QByteArray s;
        ReadPDFName(c.in, pos, s);
        EXPECT_EQ(s, QByteArray(c.out)) << c.in;
    }
    EXPECT_EQ(EscapePDFName("A B/C"), "A#20B#2FC");
    EXPECT_EQ(DecodeNameEscapes(EscapePDFName("x(y)#[z]")), "x(y)#[z]");
}

TEST(Lexer, LiteralStrings)
{
    const QByteArray text("(a(b)c\\)d) tail");
    int32_t pos = 2;
    QByteArray s;
    // Raw means that nested parentheses and backslashes are copied as they stand. The inner pair
    // is balanced and "\)" does not count, so the string closes at byte 10 and the position ends
    // at 11, behind the ")".
    ReadLiteralStringRaw(text, pos, s);
    EXPECT_EQ(s, "a(b)c\\)d");
    EXPECT_EQ(pos, 11);
    pos = 2;
    ReadLiteralStringRaw("()", pos, s);
    EXPECT_EQ(s, "");
    EXPECT_EQ(pos, 3);
    // An escaped backslash before ")" leaves the ")" unescaped.
    pos = 2;
    ReadLiteralStringRaw("(a\\\\)b)", pos, s);
    EXPECT_EQ(s, "a\\\\");

    // An octal escape takes at most three digits, so "\0053" is byte 5 followed by the digit 3,
    // and "\777" (511) keeps its low eight bits, 255. An unknown escape loses just its backslash,
    // a backslash before a line end removes both, and one at the very end is dropped.
    const TextCase unescape[] = {{"\\101\\\\x\\q", "A\\xq"}, {"ab\\", "ab"}, {"a\\\r\nb", "ab"}, {"a\\\nb", "ab"},
                                 {"\\n\\r\\t\\b\\f\\(\\)", "\n\r\t\b\f()"}, {"\\0053", "\0053"}, {"\\777", "\377"}};
    for (const auto& c : unescape)
        EXPECT_EQ(UnescapePDFString(c.in), QByteArray(c.out)) << c.in;
    EXPECT_EQ(EscapePDFString("a(b)\\\n"), "a\\(b\\)\\\\\\n");
    EXPECT_EQ(UnescapePDFString(EscapePDFString("x\b\t\n\f\r()\\y")), "x\b\t\n\f\r()\\y");
}

TEST(Lexer, HexStringsIgnoreWhiteSpaceAndPadOddDigits)
{
    // A missing last digit counts as 0: "4a5" becomes 4A 50, and the final 4 of "41 42 4" becomes
    // 40, which is "@". White space may even split a pair, as in "4 1".
    const TextCase cases[] = {{"4a5", "\x4a\x50"}, {"4A 5", "\x4a\x50"}, {"4 1\t4\n2", "AB"}, {"", ""},
                              {"41 42 4", "AB@"}};
    for (const auto& c : cases)
        EXPECT_EQ(HexTextToBytes(c.in), QByteArray(c.out)) << c.in;
    int32_t pos = 2;
    QByteArray s;
    ReadHexString("<48\r\n65 6C6C6F>x", pos, s);
    EXPECT_EQ(s, "Hello");
    // The ">" is byte 15, so the position ends on the "x" behind it.
    EXPECT_EQ(pos, 16);
}

TEST(Lexer, Numbers)
{
    int32_t pos = 1;
    // Leading blanks are skipped, and reading stops at the first byte that is not part of the
    // number, the "x" at 6.
    EXPECT_EQ(ReadPDFInteger("  -42x", pos), -42);
    EXPECT_EQ(pos, 6);
    pos = 1;
    EXPECT_EQ(ReadPDFInteger("", pos), 0);
    pos = 1;
    EXPECT_EQ(ReadPDFInteger("99999999999999999999", pos), 0); // malformed: too large
    pos = 1;
    EXPECT_DOUBLE_EQ(ReadPDFReal("-.5 ", pos), -0.5);
    pos = 1;
    EXPECT_DOUBLE_EQ(ReadPDFReal("12.", pos), 12.0);
    pos = 1;
    EXPECT_THROW(ReadPDFReal("1.2.3", pos), EPDFConvertError);
    pos = 1;
    // The preset 7 shows that a failed read still writes its output, setting it to 0.
    double v = 7;
    EXPECT_FALSE(TryReadPDFReal("-", pos, v));
    EXPECT_EQ(v, 0);
    pos = 1;
    // The three ways to read a real differ on malformed text: ReadPDFReal throws, TryReadPDFReal
    // returns false and ReadNumberValue gives 0.
    EXPECT_EQ(ReadNumberValue(vtReal, "1..2", pos), 0); // never throws
}

TEST(Lexer, BooleansNullAndReferences)
{
    int32_t pos = 1;
    EXPECT_TRUE(ReadPDFBoolean("true/X", pos));
    EXPECT_EQ(pos, 5);
    pos = 1;
    EXPECT_FALSE(ReadPDFBoolean("false]", pos));
    QByteArray s;
    pos = 1;
    ReadNullText("null>>", pos, s);
    EXPECT_EQ(s, "null");
    EXPECT_EQ(pos, 5);
    TPDFObjectRef ref;
    pos = 1;
    // A delimiter may follow the "R" directly; the position stops on the "/" at 7 and leaves it
    // for the next read.
    ReadReference("12 3 R/Next", pos, ref);
    EXPECT_EQ(ref.Number, 12);
    EXPECT_EQ(ref.Generation, 3);
    EXPECT_EQ(pos, 7);
}

TEST(Lexer, CanonicalValueTexts)
{
    // The texts are normalised only in part: integers lose leading zeros, hexadecimal strings lose
    // white space and names are decoded, but reals and literal strings keep their spelling. Arrays
    // and dictionaries end at their own closer, so "]" or ">>" inside a string does not end them
    // and " tail" is left out.
    const TextCase cases[] = {{"007", "7"},
                              {"-1.50", "-1.50"},
                              {"(a\\)b)", "(a\\)b)"},
                              {"<41\r\n42>", "<4142>"},
                              {"/A#20B", "/A B"},
                              {"null", "null"},
                              {"[1 (x]) /N [2]]", "[1 (x]) /N [2]]"},
                              {"<</A <</B 1>> /C (>>)>> tail", "<</A <</B 1>> /C (>>)>>"},
                              {"5 0 R", "5 0 R"},
                              {"true", "true"}};
    for (const auto& c : cases) {
        const QByteArray text(c.in);
        int32_t pos = 1;
        const uint8_t t = GetNextValueType(text, pos);
        QByteArray s;
        ReadValueText(t, text, pos, s);
        EXPECT_EQ(s, QByteArray(c.out)) << c.in;
    }
}

TEST(Lexer, RawCopiesSkipStrings)
{
    int32_t pos = 2;
    QByteArray s;
    ReadBracketedText("[a (]) [b] c] d", pos, s);
    // The copy starts behind the opener but includes the closer, so it is not balanced by itself.
    EXPECT_EQ(s, "a (]) [b] c]");
    pos = 3;
    ReadDictionaryRaw("<</A (>>) /B <</C 1>> /ID <ab>>> tail", pos, s);
    // Of the three ">" in a row, the first closes the hexadecimal string and the other two close
    // the dictionary.
    EXPECT_EQ(s, "/A (>>) /B <</C 1>> /ID <ab>>>");
}

TEST(Lexer, ArrayItemsAndRectangles)
{
    std::vector<QByteArray> items;
    int32_t pos = 2;
    // "4 0 R" is one item and not three, which makes the count 5.
    EXPECT_EQ(ReadArrayItems("[1 /N (s) [2 3] 4 0 R]", pos, items), 5);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[3], "[2 3]");
    EXPECT_EQ(items[4], "4 0 R");
    TPDFDoubleRect r;
    pos = 1;
    ReadPDFRect("[0 0 612 792]", pos, r);
    // The four numbers are read in the order left, bottom, right, top.
    EXPECT_EQ(r.Top, 792);
    EXPECT_EQ(r.Left, 0);
    EXPECT_EQ(r.Right, 612);
    EXPECT_EQ(r.Bottom, 0);
    TPDFDoubleRect partial{1, 2, 3, 4};
    pos = 1;
    ReadPDFRect("[10 20 /X 40]", pos, partial);
    EXPECT_EQ(partial.Left, 10);
    EXPECT_EQ(partial.Bottom, 20);
    EXPECT_EQ(partial.Right, 3); // untouched after the first non-number
    EXPECT_EQ(partial.Top, 1);
}

TEST(Lexer, KeyLookups)
{
    int32_t pos = 0;
    const QByteArray t1("<</Length1 5/Length 7>>");
    // The key must match as a whole name, so "/Length1" is passed over. The position is left on
    // the first byte of the value, ready for a reader.
    EXPECT_EQ(FindKey(t1, "/Length", pos), vtInteger);
    EXPECT_EQ(t1[pos - 1], '7');
    const QByteArray t2("<</A<</Length 1>>/Length 2>>");
    EXPECT_EQ(FindTopLevelKey(t2, "/Length", pos), vtInteger);
    EXPECT_EQ(t2[pos - 1], '2');
    EXPECT_EQ(FindKey(t2, "/Length", pos), vtInteger);
    EXPECT_EQ(t2[pos - 1], '1'); // FindKey matches inside nested dictionaries
    // A key inside a string or an array never matches at the top level.
    EXPECT_EQ(FindTopLevelKey("<</T (/Length 9) /K [/Length 8]>>", "/Length", pos), vtNone);
    EXPECT_EQ(FindTopLevelKey("no dictionary", "/Length", pos), vtNone);
    EXPECT_EQ(FindWholeWord("startxref\nxref\n", "xref"), 11);
    EXPECT_EQ(FindWholeWord("xref", "xref"), 0); // a word that ends the text does not count

    int32_t length = 0;
    const QByteArray t3("<</A 1/Key (v) /B 2>>");
    const int32_t at = FindDictEntryRange(t3, "/Key", length);
    // The range runs from the key's slash to the end of its value, without the blank before the
    // next key.
    EXPECT_EQ(t3.mid(at - 1, length), "/Key (v)");
    const QByteArray t4("<</A 1/Key 5>>");
    const int32_t at4 = FindDictEntryRange(t4, "/Key", length);
    EXPECT_EQ(t4.mid(at4 - 1, length), "/Key 5");
}

// A damaged dictionary with values where keys should stand: the entries
// after them still count, as other readers take them ("/X 1 0 R 0 R" of a
// catalog hid its /Pages).
TEST(Lexer, StrayValuesWhereKeysStandArePassedOver)
{
    // Each text is read twice, by a look-up of one key and by a walk over all entries, since both
    // must agree on what a stray value is. In the first text "1 0 R" is the value of X, and the
    // left-over "0 R" is passed over until "/Pages".
    struct Case {
        const char* text;
        const char* key;
        uint8_t type;
        const char* value; // the value's text where the key is found
        std::vector<QByteArray> keys; // what the entry walk lists
    };
    const std::vector<Case> cases = {
        {"<</X 1 0 R 0 R/Pages 2 0 R/Type/Catalog>>", "/Pages", vtReference, "2 0 R", {"X", "Pages", "Type"}},
        {"<< 2 0 R /Pages 11 0 R >>", "/Pages", vtReference, "11 0 R", {"Pages"}},
        {"<</A 1 2 (s) [3] <</B 4>> junk /Count 5>>", "/Count", vtInteger, "5", {"A", "Count"}},
        {"<</A 1 } /Count 6>>", "/Count", vtInteger, "6", {"A", "Count"}},
        // The dictionary's end still ends the look-up: nothing after it counts.
        {"<</A 1 0>> /Count 7", "/Count", vtNone, "", {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray text(c.text);
        int32_t pos = 0;
        EXPECT_EQ(FindTopLevelKey(text, c.key, pos), c.type);
        // Only a key that was found leaves pos on a value that can be read.
        if (c.type != vtNone) {
            QByteArray value;
            ReadValueText(c.type, text, pos, value);
            EXPECT_EQ(value, c.value);
        }
        std::vector<QByteArray> keys;
        int32_t wp = 1;
        // Moves wp behind the opening "<<", where the first key is expected.
        ASSERT_EQ(GetNextValueType(text, wp), vtDictionary);
        QByteArray key;
        uint8_t vt = vtNone;
        TDictionaryEntries walk(text, wp);
        while (walk.Next(key, vt)) {
            keys.push_back(key);
            // Next gives the key and its value's type; the loop has to move wp past the value
            // before it asks for another key.
            SkipValue(vt, text, wp);
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(Lexer, NextStringInText)
{
    const QByteArray text("/T (a\\(b) /U <4142> /V <<>>");
    int32_t pos = 0, end = 0;
    QByteArray s;
    ASSERT_TRUE(FindNextPDFString(text, pos, end, s));
    // The result is already unescaped, while pos and end mark the opening and closing bytes in the
    // source.
    EXPECT_EQ(s, "a(b");
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(text[end - 1], ')');
    ASSERT_TRUE(FindNextPDFString(text, pos, end, s));
    EXPECT_EQ(s, "AB");
    EXPECT_EQ(text[end - 1], '>');
    EXPECT_FALSE(FindNextPDFString(text, pos, end, s));
}

namespace {

// Every string the scan finds, in order, with the text from its opening
// through its closing byte.
std::vector<std::pair<QByteArray, QByteArray>> allStrings(const QByteArray& text)
{
    std::vector<std::pair<QByteArray, QByteArray>> found;
    int32_t pos = 0, end = 0;
    QByteArray s;
    while (FindNextPDFString(text, pos, end, s)) {
        // Both ends are inclusive and 1-based: for "(A)" pos is 1 and end is 3, so mid(0, 3) gives
        // the whole string.
        found.emplace_back(s, text.mid(pos - 1, end - pos + 1));
        // Restarts from the closing byte, so the contents just reported are not searched again.
        pos = end;
    }
    return found;
}

} // namespace

TEST(Lexer, NextStringPassesCommentsAndDictionaries)
{
    using Found = std::vector<std::pair<QByteArray, QByteArray>>;
    struct Case {
        QByteArray text;
        Found expected;
    };
    const Case cases[] = {
        // White space inside a hexadecimal string, also right after "<".
        {"/A <414243> /B < 41 42 43 > /C <41 42 43>",
         {{"ABC", "<414243>"}, {"ABC", "< 41 42 43 >"}, {"ABC", "<41 42 43>"}}},
        {"/B <\r\n41\t42 4>", {{"AB@", "<\r\n41\t42 4>"}}},
        // A comment holds no string, whatever it holds.
        {"/A (ABC) % a comment with an unbalanced ( paren\n /B (ABC) /C <414243>",
         {{"ABC", "(ABC)"}, {"ABC", "(ABC)"}, {"ABC", "<414243>"}}},
        {"% <414243> (x)\r/D (y)", {{"y", "(y)"}}},
        {"/A 1 % (to the end", {}},
        // "%" inside a literal string is data.
        {"/A (50% off) /B (z)", {{"50% off", "(50% off)"}, {"z", "(z)"}}},
        // Dictionaries are no hexadecimal strings, nested or not.
        {"<</A<</B <4142>>>/C<<>>>>", {{"AB", "<4142>"}}},
        {"<< /A << /B 1 >> >>", {}},
        // One byte at the very end still counts.
        {"(A)", {{"A", "(A)"}}},
        {"< >", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allStrings(c.text), c.expected) << c.text.constData();
}

TEST(Lexer, DeepNestingEndsTheWalkInsteadOfTheStack)
{
    // 100000 open levels would exhaust the call stack if each one recursed without a limit. The
    // readers must give up and return an empty text, not a partial one.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    int32_t pos = 2;
    QByteArray s;
    ReadArrayText(deep, pos, s);
    EXPECT_TRUE(s.isEmpty());
    const QByteArray dicts = QByteArray(50000 * 2, '<');
    pos = 3;
    ReadDictionaryText(dicts, pos, s);
    EXPECT_TRUE(s.isEmpty());
}

TEST(Lexer, ReadingPastTheEndGivesEndOfText)
{
    const QByteArray text("ab");
    int32_t pos = 10;
    // The preset 'x' proves that ch is set to 0 when there is nothing to read.
    char ch = 'x';
    EXPECT_EQ(GetNextValueType(text, pos), vtNone);
    EXPECT_FALSE(ReadTextChar(text, pos, ch));
    EXPECT_EQ(ch, 0);
    pos = 10;
    EXPECT_EQ(NextNonEOLChar(text, pos), 0);
    pos = 1;
    EXPECT_EQ(NextNonEOLChar("\r\n", pos), '\n'); // a line end that is the very last byte is returned
    QByteArray s;
    pos = 10;
    ReadLiteralStringRaw(text, pos, s);
    EXPECT_TRUE(s.isEmpty());
}

} // namespace
