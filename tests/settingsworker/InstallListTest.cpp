// The install list's one-line lists as the update window writes them and as
// a person might: quotes, doubled quotes, blanks and control characters as
// separators, and the empty item a final ';' adds.

#include "manager/worker/InstallList.h"

#include <gtest/gtest.h>

using namespace tessivo::worker;

namespace {

TEST(InstallList, DelimitedItems)
{
    const struct {
        const char* text;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"a;b", {"a", "b"}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a ;  b  ", {"a", "b"}},
        {"'a b';c", {"a b", "c"}},
        {"'it''s';x", {"it's", "x"}},
        {"'';x", {"", "x"}},
        {"a;;b", {"a", "", "b"}},
        {"a;", {"a", ""}},
        {"a; ", {"a"}},
        {"'unterminated ; quote", {"unterminated ; quote"}},
        {"'a'b", {"a", "b"}},
        {"a\x01" "b\x1f" "c", {"a", "b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDelimitedList(QString::fromUtf8(c.text)), c.items) << c.text;
}

TEST(InstallList, SplitAtTheFirstCrLf)
{
    const TInstallList two = ParseInstallList("one.txt;'t w o.txt'\r\nhelp/one.txt;help/two.txt\r\nextra");
    EXPECT_EQ(two.Sources, QStringList({"one.txt", "t w o.txt"}));
    // The second CR LF only separates items.
    EXPECT_EQ(two.Targets, QStringList({"help/one.txt", "help/two.txt", "extra"}));

    const TInstallList noTargets = ParseInstallList("a;b\nc");
    EXPECT_EQ(noTargets.Sources, QStringList({"a", "b", "c"}));
    EXPECT_TRUE(noTargets.Targets.isEmpty());

    const TInstallList utf8 = ParseInstallList("'Grüße.txt'\r\n'doc/Grüße.txt'");
    EXPECT_EQ(utf8.Sources, QStringList({QString::fromUtf8("Grüße.txt")}));
    EXPECT_EQ(utf8.Targets, QStringList({QString::fromUtf8("doc/Grüße.txt")}));
}

} // namespace
