// The node tree: escaping and entities, attribute storage, typed values,
// search, sort and the UTF-8 / ANSI conversions.

#include "XmlTestUtil.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <random>

using namespace tessivo::xml;
using tessivo::xml::test::describe;

// Checks the XML library in memory: first the free functions that escape, quote, unescape, convert
// and match text, then the nodes that rest on them, with attributes, typed values, dates, search,
// sort and copying. Several tests run a table of literal rows and stream the input into the
// message, so that a failure names its row. Trees come from NodeNew or ReadFromString and are
// compared through describe, which prints kind number, name, attributes in square brackets, stored
// value in braces and children in parentheses. Stored text is escaped, so RawValue and
// GetAttributePair show entities where GetValue and GetAttribute give plain characters.
TEST(XmlText, EscapingAndQuoting)
{
    EXPECT_EQ(EscapeXmlValue("a<b>&\"'"), "a&lt;b&gt;&amp;\"'");
    EXPECT_EQ(EscapeXmlAttribute("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
    // XML forbids a double hyphen inside a comment, so a pair turns into two spaces. In the run of
    // three the first two are replaced and the third stays.
    EXPECT_EQ(EscapeXmlComment("a--b---c"), "a  b  -c");
    // A hyphen at the very end would run into the closing mark of the comment, so a space is added
    // after it.
    EXPECT_EQ(EscapeXmlComment("ends-"), "ends- ");
    // The end mark of a CDATA section cannot stand inside one. The text is split between the
    // brackets and the >, so neither section holds the whole mark.
    EXPECT_EQ(EscapeXmlCData("x]]>y"), "x]]]]><![CDATA[>y");
    EXPECT_EQ(QuoteXmlValue("abc"), "\"abc\"");
    // Text with a double quote in it is wrapped in single quotes instead, and a single quote
    // inside is then doubled.
    EXPECT_EQ(QuoteXmlValue("say \"it's\""), "'say \"it''s\"'");
    EXPECT_EQ(UnquoteXmlValue("'it''s'"), "it's");
    // Reading stops at the closing quote, so the b after it is dropped. Text without an opening
    // quote comes back whole, and a missing closing quote costs nothing but the opening one.
    EXPECT_EQ(UnquoteXmlValue("\"a\"b"), "a");
    EXPECT_EQ(UnquoteXmlValue("x"), "x");
    EXPECT_EQ(UnquoteXmlValue("plain"), "plain");
    EXPECT_EQ(UnquoteXmlValue("\"open"), "open");
}

TEST(XmlText, EntityResolutionTable)
{
    // References that do not resolve stay in the text exactly as written: surrogate numbers,
    // numbers above 10FFFF, empty or non-numeric ones and unknown names. Names are matched by
    // case, so AMP is not amp. The last row shows that one pass is made: the ampersand just
    // produced is not read again as the start of another entity.
    struct Case {
        const char* in;
        const char* utf8;
        // The ANSI form resolves numbers up to 254 here; 255 and above keep their reference, while
        // the UTF-8 form turns 255 into two bytes.
        const char* ansi;
    } cases[] = {
        {"&#65;&#x41;&#X41;", "AAA", "AAA"},
        {"&#255;", "\xC3\xBF", "&#255;"},
        {"&#254;", "\xC3\xBE", "\xFE"},
        {"&#65535;", "&#65535;", "&#65535;"},
        {"&#x1F600;", "\xF0\x9F\x98\x80", "&#x1F600;"},
        {"&#xD800;", "&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;", "&#x110000;"},
        {"&nbsp;&amp;&lt;&gt;&apos;&quot;", "&nbsp;&<>'\"", "&nbsp;&<>'\""},
        {"&AMP;", "&AMP;", "&AMP;"},
        {"a & b", "a & b", "a & b"},
        {"&#;&#x;&#zz;", "&#;&#x;&#zz;", "&#;&#x;&#zz;"},
        {"x&amp;amp;y", "x&amp;y", "x&amp;y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnescapeXmlUtf8(c.in), c.utf8) << c.in;
        EXPECT_EQ(UnescapeXmlAnsi(c.in), c.ansi) << c.in;
    }
}

TEST(XmlText, Utf8ConversionsKeepCharactersOutsideTheBmp)
{
    // One character for each UTF-8 length from one to four bytes, then a z. In the QString the
    // four-byte one takes two units, a surrogate pair.
    const QString wide = QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    const std::string utf8 = WideToUtf8Str(wide);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(Utf8ToWideStr(utf8), wide);
    // Surrogate halves written as three-byte forms still read as the pair.
    EXPECT_EQ(Utf8ToWideStr("\xED\xA0\xBD\xED\xB8\x80"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    // One bad sequence costs one character, not the whole text.
    EXPECT_EQ(Utf8ToWideStr("ab\xC3(cd"), QString::fromUtf8("ab\xEF\xBF\xBD(cd"));
    // A continuation byte with no lead and a sequence cut off by the end of the text each become
    // one replacement character.
    EXPECT_EQ(Utf8ToWideStr("\x80x\xF0\x9F"), QString::fromUtf8("\xEF\xBF\xBDx\xEF\xBF\xBD"));
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(WideToUtf8Str(QString(QChar(0xD800)) + "a"), "\xEF\xBF\xBD" "a");

    char16_t units[8];
    // The count returned includes the closing NUL: two characters and the NUL make 3. Without a
    // target buffer the result is 0.
    EXPECT_EQ(Utf8DecodeBuffer(units, 8, "ab", 2), 3);
    EXPECT_EQ(units[2], 0);
    EXPECT_EQ(Utf8DecodeBuffer(nullptr, 8, "ab", 2), 0);
    char out[4];
    const char16_t src[] = {u'a', u'\x20AC'};
    // Only what fits is written: "a" and the NUL; the euro sign needs three bytes.
    EXPECT_EQ(Utf8EncodeBuffer(out, 4, src, 2), 2);
    EXPECT_STREQ(out, "a");
}

TEST(XmlText, AnsiIsWindows1252)
{
    // Bytes 80 and 9F tell Windows-1252 from Latin-1, where they are control codes; here they are
    // the euro sign and a capital Y with diaeresis.
    EXPECT_EQ(AnsiToUtf8Str("\x80\xE9\x9F"), "\xE2\x82\xAC\xC3\xA9\xC5\xB8");
    EXPECT_EQ(Utf8ToAnsiStr("\xE2\x82\xAC\xC3\xA9\xC5\xB8"), "\x80\xE9\x9F");
    // A character the code page lacks becomes one question mark, also when it takes two UTF-16
    // units, so two characters give two marks.
    EXPECT_EQ(Utf8ToAnsiStr("\xE4\xB8\xAD\xF0\x9F\x98\x80"), "??");
}

TEST(XmlText, MatchAndFind)
{
    // Positions count from 1, so 3 is the A. Case is ignored, and a pattern that would run past
    // the end of the text does not match.
    EXPECT_TRUE(MatchTextAt("abc", "xxABC", 3));
    EXPECT_FALSE(MatchTextAt("abc", "xxAB", 3));
    EXPECT_FALSE(MatchTextAt("abc", "xxABD", 3));
    int pos = -1;
    EXPECT_TRUE(FindTextFrom("end", "the END", 1, 100, pos));
    EXPECT_EQ(pos, 5);
    // The match would start at 5, inside the range, but its last letter is at 7, past the limit of
    // 6. A failed search sets pos to 0, which no real match can have.
    EXPECT_FALSE(FindTextFrom("end", "the END", 1, 6, pos));
    EXPECT_EQ(pos, 0);
    EXPECT_FALSE(FindTextFrom("end", "the END", 6, 100, pos));
    EXPECT_TRUE(FindTextFrom("e", "eve", 2, 100, pos));
    EXPECT_EQ(pos, 3);
}

TEST(XmlNode, AttributeStorageAndAccess)
{
    TXML doc("root");
    TXmlNode* n = doc.Root;
    // The value is passed in plain and stored escaped inside double quotes, which is why both
    // kinds of quote turn into entities in the pair.
    n->AddAttribute("say", "a \"b\" & 'c'");
    EXPECT_EQ(n->GetAttributePair(0), "say=\"a &quot;b&quot; &amp; &apos;c&apos;\"");
    EXPECT_EQ(n->GetAttribute("SAY"), "a \"b\" & 'c'");
    // The name is looked up without regard to case. The entry found keeps its stored spelling,
    // say, and gets a new value instead of a second entry being added.
    n->SetAttribute("Say", "new");
    EXPECT_EQ(n->AttributeCount(), 1);
    EXPECT_EQ(n->GetAttributePair(0), "say=\"new\"");
    n->SetAttribute("x:lang", "de");
    EXPECT_EQ(n->GetAttributePrefix(1), "x");
    EXPECT_EQ(n->GetAttributeLocalName(1), "lang");
    // A name without a colon has no prefix and is its own local name.
    EXPECT_EQ(n->GetAttributeLocalName(0), "say");
    EXPECT_EQ(n->IndexOfAttribute("X:LANG"), 1);
    // An index past the end reads as empty text, and writing there changes nothing.
    EXPECT_EQ(n->GetAttributeValue(7), "");
    n->SetAttributeValue(7, "ignored");
    n->DeleteAttribute(0);
    EXPECT_EQ(n->AttributeCount(), 1);
    EXPECT_EQ(n->GetAttribute("say"), "");

    // Entries as the reader stores them.
    doc.ReadFromString("<a title=\"a &amp; b\" q='it''s' flag t='Yes' f=\"no\" bad=\"maybe\"/>");
    TXmlNode* a = doc.Root;
    EXPECT_EQ(a->GetAttribute("title"), "a & b");
    EXPECT_EQ(a->GetAttribute("q"), "it's");
    EXPECT_EQ(a->GetAttributePair(2), "flag");
    // An entry without an equals sign has no name, though its pair still returns the text as read.
    // It has no value to read as a bool either, so the call for index 2 below throws.
    EXPECT_EQ(a->GetAttributeName(2), "");
    EXPECT_TRUE(a->GetAttributeBool(3));
    EXPECT_FALSE(a->GetAttributeBool(4));
    // Unlike ValueAsBool, which falls back to a default, the attribute form throws on a word it
    // does not know.
    EXPECT_THROW(a->GetAttributeBool(5), EXmlException);
    EXPECT_THROW(a->GetAttributeBool(2), EXmlException);
}

TEST(XmlNode, NamesValuesAndTreeOperations)
{
    TXML doc("root");
    TXmlNode* root = doc.Root;
    // Whitespace in a name is refused before anything is stored, so the old name is still there
    // afterwards.
    EXPECT_THROW(root->SetName("a b"), EXmlException);
    EXPECT_THROW(root->SetName("a\tb"), EXmlException);
    EXPECT_EQ(root->Name(), "root");
    TXmlNode* v = root->NodeNew("v");
    v->SetValue("x < y > z & \"q\"");
    EXPECT_EQ(v->RawValue(), "x &lt; y &gt; z &amp; \"q\"");
    EXPECT_EQ(v->GetValue(), "x < y > z & \"q\"");
    v->SetValueW(QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_EQ(v->RawValue(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(v->GetValueW(), QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
    // The flag decides in which encoding the wide accessors store and read: the euro sign is now
    // the single byte 80 instead of three bytes.
    doc.Utf8Encoded = false;
    v->SetValueW(QString::fromUtf8("\xE2\x82\xAC"));
    EXPECT_EQ(v->RawValue(), "\x80");
    EXPECT_EQ(v->GetValueW(), QString::fromUtf8("\xE2\x82\xAC"));
    // Flipping the flag does not convert what is stored. The 80 byte set above is still in v when
    // the tree is described below.
    doc.Utf8Encoded = true;

    TXmlNode* a = root->NodeNewAtIndex(0, "a");
    TXmlNode* c = root->NodeNew("c");
    // With three children, index 9 is out of range: nothing is created and the result is null.
    EXPECT_EQ(root->NodeNewAtIndex(9, "z"), nullptr);
    EXPECT_EQ(describe(root), "0:root(0:a,0:v{\x80},0:c)");
    EXPECT_EQ(root->NodeIndexByName("C"), 2);
    // The search starts at index 1, past the only match at 0.
    EXPECT_EQ(root->NodeIndexByNameFrom("a", 1), -1);
    EXPECT_EQ(root->NodeFindOrCreate("A"), a);
    TXmlNode* b = a->NodeNew("b");
    EXPECT_EQ(b->GetFullPath(), "/root/a/b");
    EXPECT_EQ(b->TreeDepth(), 2);
    // The order goes from a, v, c to c, v, a. An index out of range, as in the next exchange,
    // leaves the order alone.
    root->NodeExchange(0, 2);
    EXPECT_EQ(root->GetNode(0), c);
    root->NodeExchange(0, 5);
    EXPECT_EQ(root->GetNode(0), c);
    // Extracting unlinks the node but keeps it alive with its child b, so it can be put back
    // further down at index 1, between c and v.
    TXmlNode* extracted = root->NodeExtract(a);
    ASSERT_EQ(extracted, a);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(root->NodeCount(), 2);
    root->NodeInsert(1, a);
    // A null node is not inserted; the count of 2 after a is removed confirms it.
    root->NodeInsert(7, nullptr);
    EXPECT_EQ(root->IndexOfNode(a), 1);
    b->Delete();
    EXPECT_EQ(a->NodeCount(), 0);
    // The result is the index the node had, not a count.
    EXPECT_EQ(root->NodeRemove(a), 1);
    EXPECT_EQ(root->NodeCount(), 2);
    EXPECT_EQ(root->GetNode(-1), nullptr);
    EXPECT_FALSE(doc.IsEmpty());
    doc.Clear();
    EXPECT_TRUE(doc.IsEmpty());
}

TEST(XmlNode, TypedValueTable)
{
    // The -1 for floats and the -7 for integers are the defaults passed in below, so in these
    // columns they mark text that the reader does not accept.
    struct Case {
        const char* stored;
        // A single comma counts as the decimal separator, two of them make the text invalid. Hex
        // and the word inf are not floats.
        double asFloat;
        // Hex with a dollar sign is an integer, 1F being 31. The value 2147483648 is one more than
        // a 32-bit int holds, so it gives the default, although it is fine as a float.
        int asInt;
        int asBool; // -1: the default
    } cases[] = {
        {"3,5", 3.5, -7, -1},
        {"1,234,5", -1, -7, -1},
        {"1e3", 1000, -7, -1},
        {"+2.25", 2.25, -7, -1},
        {"42", 42, 42, -1},
        {"$1F", -1, 31, -1},
        {"-5", -5, -5, -1},
        {"2147483648", 2147483648.0, -7, -1},
        {"12x", -1, -7, -1},
        {"", -1, -7, -1},
        {"yes", -1, -7, 1},
        {"No", -1, -7, 0},
        {"true", -1, -7, 1},
        {"False", -1, -7, 0},
        {"0", 0, 0, -1},
        {"inf", -1, -7, -1},
    };
    TXML doc("r");
    for (const Case& c : cases) {
        TXmlNode* n = doc.Root->NodeNew("v");
        n->SetRawValue(c.stored);
        EXPECT_EQ(n->ValueAsFloat(-1), c.asFloat) << c.stored;
        EXPECT_EQ(n->ValueAsInteger(-7), c.asInt) << c.stored;
        // Asked with both defaults, because a reader that returned a fixed answer would pass with
        // one of them.
        if (c.asBool < 0) {
            EXPECT_TRUE(n->ValueAsBool(true)) << c.stored;
            EXPECT_FALSE(n->ValueAsBool(false)) << c.stored;
        } else {
            // The default passed is the opposite of the expected answer, so falling back to it
            // cannot look like success.
            EXPECT_EQ(n->ValueAsBool(c.asBool == 0), c.asBool == 1) << c.stored;
        }
        n->Delete();
    }
}

TEST(XmlNode, TypedWritersAndReaders)
{
    TXML doc("r");
    TXmlNode* r = doc.Root;
    // Numbers are written with up to 15 significant digits, so 0.1 + 0.2 loses its trailing error
    // and becomes 0.3. The exponent form starts below 0.0001 and for whole parts of more than 15
    // digits.
    struct FloatCase {
        double value;
        const char* text;
    } floats[] = {{1.5, "1.5"},          {100, "100"},       {-2.5, "-2.5"},
                  {0.0001, "0.0001"},    {0.00001, "1E-5"},  {1.5e-6, "1.5E-6"},
                  {1e20, "1E20"},        {0, "0"},           {123456789012345.0, "123456789012345"},
                  {1234567890123456.0, "1.23456789012346E15"}, {0.1 + 0.2, "0.3"}};
    for (const FloatCase& f : floats) {
        r->WriteFloat("f", f.value, -99);
        EXPECT_EQ(r->ReadString("f", "?"), f.text) << f.text;
        // The tolerance covers the rounding to 15 digits: 1234567890123456 reads back as
        // 1234567890123460, off by 4 where about 12 is allowed. For 0 the tolerance is 0, so the
        // match must be exact.
        EXPECT_NEAR(r->ReadFloat("f", -99), f.value, std::fabs(f.value) * 1e-14) << f.text;
    }
    r->WriteHex("h", 255, 4, 0);
    EXPECT_EQ(r->ReadString("h", ""), "$00FF");
    EXPECT_EQ(r->ReadInteger("h", 0), 255);
    // The digit count is a minimum width and never cuts: -1 needs eight digits and gets them, and
    // reads back as -1.
    r->WriteHex("h", -1, 2, 0);
    EXPECT_EQ(r->ReadString("h", ""), "$FFFFFFFF");
    EXPECT_EQ(r->ReadInteger("h", 0), -1);
    r->WriteInteger("i", -12, 0);
    EXPECT_EQ(r->ReadInteger("i", 0), -12);
    EXPECT_EQ(r->ReadInteger("missing", 9), 9);
    r->WriteString("s", "a<b", "");
    EXPECT_EQ(r->NodeByName("s")->RawValue(), "a&lt;b");
    EXPECT_EQ(r->ReadString("s", ""), "a<b");
    r->WriteWidestring("w", QString::fromUtf8("\xC3\xA9"), QString());
    EXPECT_EQ(r->ReadWidestring("w", QString()), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(r->ReadWidestring("none", QStringLiteral("d")), QStringLiteral("d"));
    r->WriteAttributeInteger("n", 5);
    // Attribute names ignore case here too, so the second write replaces the 5 with 6.
    r->WriteAttributeInteger("N", 6);
    EXPECT_EQ(r->AttributeCount(), 1);
    EXPECT_EQ(r->ReadAttributeInteger("n", 0), 6);
    EXPECT_EQ(r->ReadAttributeString("missing", "dflt"), "dflt");

    // Defaults: written while WriteDefaults is set, skipped when it is not.
    r->WriteBool("b", true, true);
    EXPECT_EQ(r->ReadString("b", ""), "True");
    EXPECT_TRUE(r->ReadBool("b", false));
    // From here on a value equal to its default creates no node; the reader would return that
    // default anyway.
    doc.WriteDefaults = false;
    r->WriteBool("b2", true, true);
    r->WriteInteger("i2", 3, 3);
    r->WriteString("s2", "x", "x");
    r->WriteFloat("f2", 1, 1);
    r->WriteDateTime("d2", 5, 5);
    EXPECT_EQ(r->NodeByName("b2"), nullptr);
    EXPECT_EQ(r->NodeByName("i2"), nullptr);
    EXPECT_EQ(r->NodeByName("s2"), nullptr);
    EXPECT_EQ(r->NodeByName("f2"), nullptr);
    EXPECT_EQ(r->NodeByName("d2"), nullptr);
    // The value differs from the default, so it is written in spite of the flag.
    r->WriteBool("b2", false, true);
    EXPECT_EQ(r->ReadString("b2", ""), "False");
}

TEST(XmlDates, FormatConvertsToUtcAndParseBack)
{
    // Dates are held in local time and written in UTC, so the expected texts depend on the zone.
    // Berlin is two hours ahead of UTC in July and one in January. tzset makes the C library take
    // up the new setting.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    TDateTime midnight, afternoon, winter;
    ASSERT_TRUE(TryEncodeXmlDateTime(2024, 7, 1, 0, 0, 0, 0, midnight));
    ASSERT_TRUE(TryEncodeXmlDateTime(2024, 7, 1, 13, 45, 10, 250, afternoon));
    ASSERT_TRUE(TryEncodeXmlDateTime(2024, 1, 1, 0, 30, 0, 0, winter));
    // A time of exactly midnight is written as a bare date, with no shift to UTC.
    EXPECT_EQ(FormatXmlDate(midnight), "2024-07-01");
    EXPECT_EQ(FormatXmlDate(afternoon), "2024-07-01T11:45:10.250Z");
    // Half past midnight on 1 January is 23:30 UTC the day before, so the year changes as well.
    EXPECT_EQ(FormatXmlDate(winter), "2023-12-31T23:30:00.000Z");

    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01T11:45:10.250Z"), afternoon);
    // Without a zone the time is taken as local. An offset is subtracted to reach UTC: 15:45 at
    // +04:00 and 06:45 at -05:00 are both 11:45.
    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01T13:45:10.250"), afternoon);
    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01T15:45:10.250+04:00"), afternoon);
    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01T06:45:10.250-05:00"), afternoon);
    // A time without seconds does not count; the result is the date alone.
    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01T13:45"), midnight);
    EXPECT_DOUBLE_EQ(ParseXmlDate("2024-07-01"), midnight);
    EXPECT_DOUBLE_EQ(ParseXmlDate("2023-12-31T23:30:00Z"), winter);
    EXPECT_THROW(ParseXmlDate("2024-13-01"), EXmlException);
    EXPECT_THROW(ParseXmlDate("24-7-1"), EXmlException);
    EXPECT_THROW(ParseXmlDate("2024-07-01T25:00:00Z"), EXmlException);
    EXPECT_EQ(ParseXmlDateDef("garbage", 7.0), 7.0);

    TXML doc("r");
    doc.Root->WriteDateTime("d", afternoon, 0);
    EXPECT_EQ(doc.Root->ReadString("d", ""), "2024-07-01T11:45:10.250Z");
    EXPECT_DOUBLE_EQ(doc.Root->ReadDateTime("d", 0), afternoon);
    EXPECT_EQ(doc.Root->ReadDateTime("missing", 3.0), 3.0);
}

TEST(XmlSearch, FindDeleteEmptyAndSort)
{
    TXML doc;
    doc.ReadFromString("<root><a><b id='1'/><c><b id='2'/></c></a><d/><b id='3'/></root>");
    TXmlNode* root = doc.Root;
    // A bare name finds the first match in document order at any depth, a leading slash gives a
    // path from the root, and both ignore case. An empty id means the node is found but has no
    // such attribute; a null id means nothing is found.
    struct Case {
        const char* text;
        const char* id;
    } cases[] = {{"b", "1"}, {"/root/a/c/b", "2"}, {"/ROOT/B", "3"}, {"C", ""}, {"/root/x", nullptr}};
    for (const Case& c : cases) {
        TXmlNode* found = FindXmlChildNode(root, c.text);
        if (!c.id) {
            EXPECT_EQ(found, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.text;
        EXPECT_EQ(found->GetAttribute("id"), c.id) << c.text;
    }
    // The list starts with an entry in it to show that the call clears it first. Only direct
    // children are collected, so the b nodes 1 and 2 are left out.
    std::vector<TXmlNode*> list{root};
    FindXmlChildNodes(root, "B", &list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->GetAttribute("id"), "3");
    FindXmlChildNodes(root, "b", nullptr);

    TXML empties;
    empties.ReadFromString("<r><e/><k a='1'/><v>x</v><p><q/><q></q></p><s><t/><u>1</u></s></r>");
    // Children are handled before their parent: p goes because both its q nodes went, while s
    // stays because u has a value. An attribute alone is enough to keep k.
    DeleteEmptyXmlNodes(empties.Root);
    EXPECT_EQ(describe(empties.Root), "0:r(2:k[a='1'],0:v{x},0:s(0:u{1}))");

    TXML sorted;
    sorted.ReadFromString("<r><b/><C/><a/><B2/><A/></r>");
    SortXmlChildNodes(sorted.Root, nullptr, nullptr);
    std::string names;
    for (int i = 0; i < sorted.Root->NodeCount(); ++i)
        names += sorted.Root->GetNode(i)->Name() + " ";
    // Without a compare routine the names decide, ignoring case. The order of the equal names a
    // and A is left open, so both results pass.
    EXPECT_TRUE(names == "a A b B2 C " || names == "A a b B2 C ") << names;

    // The compare routine given, then the document's event.
    sorted.ReadFromString("<r><n>10</n><n>9</n><n>100</n></r>");
    int info = 0;
    SortXmlChildNodes(
        sorted.Root,
        [](TXmlNode* x, TXmlNode* y, void* i) {
            // Counting through the pointer proves that it reaches the routine unchanged.
            ++*static_cast<int*>(i);
            return x->ValueAsInteger(0) - y->ValueAsInteger(0);
        },
        &info);
    EXPECT_GT(info, 0);
    EXPECT_EQ(describe(sorted.Root), "0:r(0:n{9},0:n{10},0:n{100})");
    // The event sorts in descending order, so the result shows that it is used when no routine is
    // given.
    sorted.OnNodeCompare = [](TXML*, TXmlNode* x, TXmlNode* y, void*) {
        return y->ValueAsInteger(0) - x->ValueAsInteger(0);
    };
    SortXmlChildNodes(sorted.Root, nullptr, nullptr);
    EXPECT_EQ(describe(sorted.Root), "0:r(0:n{100},0:n{10},0:n{9})");

    // Many children in an order that defeats a middle pivot stay sortable.
    TXML many("r");
    // The fixed seed gives the same order on each run. With 5000 children and 1000 possible
    // values, there are many equal keys.
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i)
        many.Root->NodeNew("n")->SetValue(std::to_string(rng() % 1000));
    SortXmlChildNodes(
        many.Root, [](TXmlNode* x, TXmlNode* y, void*) { return x->ValueAsInteger(0) - y->ValueAsInteger(0); },
        nullptr);
    for (int i = 1; i < many.Root->NodeCount(); ++i)
        ASSERT_LE(many.Root->GetNode(i - 1)->ValueAsInteger(0), many.Root->GetNode(i)->ValueAsInteger(0));
}

TEST(XmlNode, AssignCopiesThroughMarkup)
{
    TXML src;
    src.ReadFromString("<a x='1'><b>t &amp; u</b><!--c--><d/></a>");
    src.XmlFormat = 0;
    TXML dst("other");
    dst.Root->Assign(*src.Root);
    // The target takes over the name, attributes and children of the source; its own name, other,
    // is gone.
    EXPECT_EQ(describe(dst.Root), "0:a[x='1'](0:b{t &amp; u},3:Comment{c},2:d)");
    // The copy goes through markup text, and the format setting of the source must come out of
    // that unchanged.
    EXPECT_EQ(src.XmlFormat, 0);

    TXML copy;
    copy.Assign(src);
    EXPECT_EQ(describe(copy.Root), describe(src.Root));
    copy.Assign(copy);
    EXPECT_EQ(describe(copy.Root), describe(src.Root));

    // From a node below the target: the copy is taken before the target is cleared.
    copy.Root->Assign(*copy.Root->GetNode(0));
    EXPECT_EQ(describe(copy.Root), "0:b{t &amp; u}");
}
