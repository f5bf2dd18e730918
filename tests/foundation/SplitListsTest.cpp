/*
 * Checks the string splitters, the integer-keyed lists and the UTF-16 helpers by their results
 * alone. Both splitter classes hand back their list through a reference parameter, and the tests
 * then read it by index or join it again. In the list tests each expectation rests on the adds,
 * sorts and deletions before it, so the order of the steps matters.
 */
#include "core/base/SplitLists.h"

#include <gtest/gtest.h>

using namespace tessivo;

static QStringList items(const ISplitListPtr& l)
{
    QStringList out;
    for (int i = 0; i < l->Count(); ++i)
        out << QString::fromLatin1(l->Get(i));
    return out;
}

TEST(SplitList, SplitRulesByDelimiterKind)
{
    struct Case {
        const char* text;
        const char* delimiter;
        bool lineMode;
        QStringList expected;
    };
    // Without line mode, one-character delimiters also break at blanks and honour quotes: "1.2
    // beta" gives three items, and a trailing comma leaves an empty one. The "::" case drops its
    // empty part. Line mode also breaks at CR, LF and CRLF, keeps inner empty items and adds none
    // after a final delimiter.
    const Case cases[] = {
        {"a::b::::c", "::", false, {"a", "b", "c"}},
        {"a::b::::c", "", false, {"a::b::::c"}},
        {"", "", false, {""}},
        {"3.4.0.0", ".", false, {"3", "4", "0", "0"}},
        {"1.2 beta", ".", false, {"1", "2", "beta"}},
        {"x;y;", ";", true, {"x", "y"}},
        {"x;;y", ";", true, {"x", "", "y"}},
        {"a\r\nb\nc\rd", "|", true, {"a", "b", "c", "d"}},
        {"\"a b\",c", ",", false, {"a b", "c"}},
        {"\"say \"\"hi\"\"\",x", ",", false, {"say \"hi\"", "x"}},
        {"a,", ",", false, {"a", ""}},
        {"  a ,  b", ",", false, {"a", "b"}},
        {"", ";", true, {}},
    };
    for (const Case& c : cases) {
        ISplitListPtr l;
        TSplitList::Split(c.text, c.delimiter, l, c.lineMode);
        EXPECT_EQ(items(l), c.expected) << c.text << " / " << c.delimiter;
    }
}

TEST(SplitList, IndexOutsideTheListRaises)
{
    ISplitListPtr l;
    TSplitList::Split("a.b", ".", l, false);
    EXPECT_THROW(l->Get(2), EListError);
    EXPECT_THROW(l->Put(-1, "x"), EListError);
    l->Put(1, "c");
    EXPECT_EQ(l->Get(1), "c");
}

TEST(WideSplitList, TrimsDropsEmptyAndDuplicates)
{
    IWideSplitListPtr l;
    TWideSplitList::Split(" a , b ,, a ", ",", l, false);
    ASSERT_EQ(l->Count(), 2);
    EXPECT_EQ(l->Join("|"), "a|b");
    // The last argument admits duplicates, so the second "a" stays; the empty part is dropped
    // either way.
    TWideSplitList::Split(" a , b ,, a ", ",", l, true);
    EXPECT_EQ(l->Join("|"), "a|b|a");
    // Reading past the end gives an empty string here, where the narrow list throws.
    EXPECT_EQ(l->Get(5), "");
    TWideSplitList::Split("one--two--", "--", l, true);
    EXPECT_EQ(l->Join("+"), "one+two");
    TWideSplitList::Split("  whole  ", "", l, true);
    EXPECT_EQ(l->Join("+"), "whole");
    TWideSplitList::SplitByChars("a;b,c;;a", {';', ','}, l, false);
    EXPECT_EQ(l->Join("/"), "a/b/c");
    TWideSplitList::Split("", ",", l, false);
    EXPECT_EQ(l->Count(), 0);
    EXPECT_EQ(l->Join(","), "");
}

TEST(SplitToStringArray, LeavesOutEmptyPartsAndDoesNotTrim)
{
    EXPECT_EQ(SplitToStringArray(QString("::a:: b ::::c::"), QString("::")), (QStringList{"a", " b ", "c"}));
    EXPECT_EQ(SplitToStringArray(QString("abc"), QString("x")), QStringList{"abc"});
    EXPECT_TRUE(SplitToStringArray(QString(""), QString(",")).isEmpty());
}

TEST(IntegerLists, UniqueAddAndPairsSortByKey)
{
    TSimpleIntegerList s;
    s.Add(5);
    s.Add(5);
    EXPECT_EQ(s.Count(), 2);
    // Unique governs later adds only: both fives stay, the third is refused, and 6 lands at index
    // 2.
    s.Unique = true;
    s.Add(5);
    s.Add(6);
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.IndexOf(6), 2);
    EXPECT_EQ(s.IndexOf(7), -1);
    EXPECT_THROW(s.Get(3), EListError);

    TIntegerPairsList p;
    p.Add(3, 'a');
    p.Add(1, 'b');
    p.Add(2, 'c');
    p.SortByKey();
    EXPECT_EQ(p.GetKey(0), 1);
    EXPECT_EQ(p.GetValue(0), 'b');
    EXPECT_EQ(p.GetValue(1), 'c');
    EXPECT_EQ(p.GetValue(2), 'a');

    // Values stay with their keys through a larger sort with repeats and negatives.
    TIntegerPairsList big;
    // The extreme keys catch a comparison by subtraction, which would overflow.
    const int keys[] = {9, -4, 7, 7, 0, 2147483647, -2147483647 - 1, 3, 9, 1, 5, -4};
    // Each value is twice its key, widened first because doubling 2147483647 overflows an int.
    for (int k : keys)
        big.Add(k, std::intptr_t(k) * 2);
    big.SortByKey();
    for (int i = 0; i < big.Count(); ++i) {
        EXPECT_EQ(big.GetValue(i), std::intptr_t(big.GetKey(i)) * 2);
        if (i > 0) {
            EXPECT_LE(big.GetKey(i - 1), big.GetKey(i));
        }
    }
}

// Counts live objects. Copies must be avoided: the implicit copy constructor adds nothing, yet the
// destructor still subtracts.
struct Counted {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(IntegerLists, ObjectListsFreeWhatTheyOwn)
{
    {
        TIntegerArrayObjList<Counted> l(true);
        l.AddObject(4, new Counted);
        l.AddObject(4, new Counted);
        l.AddObject(2, new Counted);
        EXPECT_EQ(l.Count(), 2);
        ASSERT_NE(l.FindList(4), nullptr);
        EXPECT_EQ(l.FindList(4)->Count(), 2);
        l.Delete(l.IndexOfKey(2));
        EXPECT_EQ(Counted::alive, 2);
        auto* replacement = new TObjectList<Counted>(true);
        replacement->Add(new Counted);
        // The old list goes with its two objects, so 2 + 1 - 2 leaves one, now owned through the
        // replacement.
        l.SetList(4, replacement);
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);

    // Lives on the stack, so a list that deleted it would corrupt memory.
    Counted kept;
    {
        TIntegerObjectList<Counted> notOwning(false);
        notOwning.Add(1, &kept);
        EXPECT_EQ(notOwning.FindObject(1), &kept);
        EXPECT_EQ(notOwning.FindObject(2), nullptr);
    }
    EXPECT_EQ(Counted::alive, 1);
}

TEST(WideStrings, PosEndAndOverlappingMove)
{
    const char16_t text[] = u"hello world";
    EXPECT_EQ(WideStrPos(text, u"world"), text + 6);
    EXPECT_EQ(WideStrPos(text, u"worlds"), nullptr);
    EXPECT_EQ(WideStrPos(text, u""), nullptr);
    EXPECT_EQ(WideStrPos(nullptr, u"a"), nullptr);
    EXPECT_EQ(WideStrPos(u"ab", u"abc"), nullptr);
    EXPECT_EQ(WideStrEnd(text), text + 11);
    char16_t buf[8] = u"abcdef";
    // A plain forward copy would smear the first letter over the rest.
    WideStrMove(buf + 1, buf, 5); // destination above the source
    EXPECT_EQ(std::u16string(buf), u"aabcde");
    WideStrMove(buf, buf + 2, 4);
    // Only four characters are compared because the old "de" still follows them.
    EXPECT_EQ(std::u16string(buf, 4), u"bcde");
}
