// Script-list files: the tags chosen for texts, the folder view and set-aside
// items, the joined lists, modification tracking, version 100, damage and
// saves that fail.

#include "scripting/lists/ActiveScripts.h"

#include "core/files/SafeOutput.h"
#include "core/streaming/ComponentValues.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cctype>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Signature and version together are the first 12 bytes of a list file. The version can be changed
// to reach the old layout or a refused one.
QByteArray header(const char* version = "1.0.1")
{
    return QByteArray(ScriptListSignature) + version;
}

// A version-101 file made by hand: one property list per script.
QByteArray listBytes(const std::vector<std::vector<TStreamProperty>>& scripts)
{
    // The loop opens an item for each script and leaves ending it to WritePropertyList; the list
    // end after the loop closes the collection. Building the bytes by hand allows properties and
    // values that the list itself would not save.
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    b.write(header());
    TValueWriter w(b);
    w.WriteValueType(TValueType::vaCollection);
    for (const auto& props : scripts) {
        w.WriteListBegin();
        w.WritePropertyList(props);
    }
    w.WriteListEnd();
    return b.data();
}

TStreamProperty textProp(const char* name, const QString& text)
{
    return {name, WideStringValue(text)};
}

// The byte that follows a property's name in a saved list.
int tagAfter(const QByteArray& bytes, const QByteArray& propertyName)
{
    // The stored name has its length in front, so the key for "name" is 04 and the four letters,
    // and can't match the tail of a longer name. The first match counts, and a byte must follow
    // it. The cast keeps tags above 127 from turning negative.
    const QByteArray key = char(propertyName.size()) + propertyName;
    const int at = bytes.indexOf(key);
    return at < 0 ? -1 : uint8_t(bytes[at + key.size()]);
}

// Gives the names as the view shows them, without the folder prefix; set-aside scripts are not
// included.
QStringList names(const TActiveScriptsList& list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list.GetScript(i)->name;
    return out;
}

// Reads through the all-folders view, so the result has full names in file order whatever view
// wrote the bytes.
QStringList storedNames(const QByteArray& bytes)
{
    TActiveScriptsList all(ScriptsAllFolders);
    all.LoadFromBytes(bytes);
    return names(all);
}

// Each script's code repeats its full name. Once a view has cut the prefix, the code still tells
// which script it is.
QByteArray folderFile(const QStringList& scriptNames)
{
    TActiveScriptsList list(ScriptsAllFolders);
    for (const QString& n : scriptNames)
        list.AddScript(n, "JScript", "// " + n);
    return list.SaveToBytes();
}

} // namespace

TEST(ScriptListFormat, TextTagsFollowLengthAndCharacters)
{
    // Plain text takes tag 6 up to 255 characters and 12 above that. Other text takes the shorter
    // of UTF-8 (20) and UTF-16 (18), and a tie goes to UTF-16. "Café" is 5 bytes against 8, so 20;
    // the three Cyrillic letters are 6 against 6, so 18; the euro sign is 3 against 2, so 18.
    struct Case {
        QString name;
        int tag;
    } cases[] = {
        {QString(255, 'a'), 6},
        {QString(256, 'a'), 12},
        {QStringLiteral("Caf\u00e9"), 20},
        {QStringLiteral("\u0416\u0436\u0414"), 18},        // two UTF-8 bytes each
        {QStringLiteral("x\U0001F600"), 20},               // four bytes, two UTF-16 units
        {QStringLiteral("\u20ac"), 18},                    // three bytes for one unit
    };
    for (const Case& c : cases) {
        TActiveScriptsList list(ScriptsAllFolders);
        list.AddScript(c.name, "JScript", "x");
        const QByteArray bytes = list.SaveToBytes();
        EXPECT_EQ(tagAfter(bytes, "name"), c.tag) << c.name.toStdString();
        // A fresh list reads the bytes back, so a tag that was right but followed by a wrong
        // length or text would show.
        TActiveScriptsList back(ScriptsAllFolders);
        back.LoadFromBytes(bytes);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.GetScript(0)->name, c.name);
    }
}

TEST(ScriptListFormat, IncludesItemsAreAnsiOrUtf8)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("s", "JScript", "x");
    list.GetScript(0)->GetIncludes() = QStringList{"lib", QStringLiteral("\u0416\u0436")};
    const QByteArray bytes = list.SaveToBytes();
    // 0x10 is the length of the property name and 01 opens the list. "lib" follows with tag 6,
    // then the Cyrillic item with tag 0x14 and a length of 4 bytes, and a zero ends the list.
    // Unlike a name, an item never takes the UTF-16 form here: two Cyrillic letters are a tie, and
    // UTF-8 is used.
    const QByteArray expected = QByteArray("\x10Includes.Strings\x01\x06\x03lib\x14\x04\x00\x00\x00", 28)
                                + QStringLiteral("\u0416\u0436").toUtf8() + QByteArray(1, '\0');
    EXPECT_TRUE(bytes.contains(expected));
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromBytes(bytes);
    EXPECT_EQ(back.GetScript(0)->Includes(), list.GetScript(0)->Includes());
}

TEST(ScriptListFormat, AbsentIncludesAndEmptyBreakPoints)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("s", "JScript", "x");
    const QByteArray bytes = list.SaveToBytes();
    // An empty include list is left out, while an empty break-point collection is still written,
    // as 0E 00.
    EXPECT_FALSE(bytes.contains("Includes.Strings"));
    // The literal is split after \x0B because the B of "BreakPoints" is a hex digit and would be
    // read as part of the escape.
    EXPECT_TRUE(bytes.contains(QByteArray("\x0B" "BreakPoints\x0E\x00", 14)));
    // Flags that are false leave no trace and read back false.
    EXPECT_FALSE(bytes.contains("ShowInToolsMenu"));
    EXPECT_FALSE(bytes.contains("HideOutputWindow"));
    EXPECT_TRUE(bytes.contains("ShowInToolbar"));
    EXPECT_TRUE(bytes.contains("RefreshGrid"));
    EXPECT_FALSE(bytes.contains("AvailableToFileExtenssions"));
}

TEST(ScriptListFormat, EveryPropertyRoundTrips)
{
    TActiveScriptsList list(ScriptsAllFolders);
    for (int i = 0; i < 3; ++i) {
        list.AddScript(QStringLiteral("n%1").arg(i), "VBScript", QStringLiteral("code \u00e9 %1").arg(i));
        TActiveScript* s = list.GetScript(i);
        // Each of these flags is true for a different script, so two properties swapped by the
        // writer or reader would be noticed.
        s->ShowInToolbar = i == 0;
        s->ShowInToolsMenu = i == 1;
        s->HideOutputWindow = i == 2;
        s->RefreshGrid = i != 1;
        // The three shortcuts need one, two and four bytes in the file: 0xC041 is above 32767, and
        // stored integers are signed.
        s->ShortCut = std::array<uint16_t, 3>{65, 0x2041, 0xC041}[size_t(i)];
        s->AvailableToFileExtenssions = ".pdf.tif";
        TBreakPoint* bp = s->GetBreakPoints().Add();
        bp->Condition = i ? "a > 1" : "";
        bp->Enabled = i == 1;
        // The lines are 3, 100003 and 200003, so both small and four-byte line numbers are tried.
        bp->Line = 100000 * i + 3;
    }
    const QByteArray bytes = list.SaveToBytes();
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromBytes(bytes);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.LoadResult(), TScriptListLoad::Ok);
    for (int i = 0; i < 3; ++i) {
        const TActiveScript* a = list.GetScript(i);
        const TActiveScript* b = back.GetScript(i);
        EXPECT_EQ(b->ContentSignature(), a->ContentSignature()) << i;
        // These fields are compared one by one as well, so a failure names the property that was
        // lost.
        EXPECT_EQ(b->ShortCut, a->ShortCut);
        EXPECT_EQ(b->HideOutputWindow, a->HideOutputWindow);
        EXPECT_EQ(b->BreakPoints().GetItem(0)->Line, a->BreakPoints().GetItem(0)->Line);
        EXPECT_EQ(b->BreakPoints().GetItem(0)->Condition, a->BreakPoints().GetItem(0)->Condition);
    }
    // Saving what was just loaded must give the same bytes, which also covers properties not
    // compared above.
    EXPECT_EQ(back.SaveToBytes(), bytes);
}

// Property names are matched without regard to case, as the class library
// matches them: every name of a full list written in another case reads
// back to the same list, which saves with the usual names.
TEST(ScriptListFormat, PropertyNamesMatchWithoutCase)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("folder\\first", "JScript", "x = 1");
    TActiveScript* s = list.GetScript(0);
    s->GetIncludes() = QStringList{"Common", "More"};
    // The icon data holds zero bytes, so its size is passed: 4 bytes and the 10 of "icon bytes".
    // The size must follow any change to the text.
    s->SetIconData(QByteArray("\0\0\1\0icon bytes", 14));
    s->ShowInToolbar = true;
    s->ShowInToolsMenu = true;
    s->HideOutputWindow = true;
    s->RefreshGrid = true;
    s->ShortCut = 0x2041;
    s->AvailableToFileExtenssions = ".pdf";
    TBreakPoint* bp = s->GetBreakPoints().Add();
    bp->Condition = "a > 1";
    bp->Enabled = true;
    bp->Line = 7;
    const QByteArray bytes = list.SaveToBytes();

    QByteArray recased = bytes;
    // The names are those the list above must write; a script with a property left out would fail
    // the ASSERT_TRUE in the loop. A new stored property has to be set above and added here.
    for (const QByteArray name : {"name", "language", "code", "Includes.Strings", "BreakPoints", "Condition", "Enabled",
                                  "Line", "PassCount", "Icon.Data", "ShowInToolbar", "ShowInToolsMenu", "ShortCut",
                                  "HideOutputWindow", "AvailableToFileExtenssions", "RefreshGrid"}) {
        QByteArray other = name;
        // Swaps the case of each letter and leaves the dot alone: "Includes.Strings" becomes
        // "iNCLUDES.sTRINGS". The length stays the same, so no other byte moves.
        for (char& c : other)
            c = std::isupper(uchar(c)) ? char(std::tolower(uchar(c))) : char(std::toupper(uchar(c)));
        const QByteArray key = char(name.size()) + name;
        ASSERT_TRUE(recased.contains(key)) << name.constData();
        recased.replace(key, char(other.size()) + other);
    }
    // Makes sure the replacing did something; otherwise the test would just load its own output.
    ASSERT_NE(recased, bytes);
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromBytes(recased);
    EXPECT_EQ(back.LoadResult(), TScriptListLoad::Ok);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetScript(0)->Includes(), s->Includes());
    EXPECT_EQ(back.GetScript(0)->BreakPoints().GetItem(0)->Condition, "a > 1");
    EXPECT_EQ(back.SaveToBytes(), bytes);

    // A list as another writer made it: "Name" and "includes.Strings".
    TActiveScriptsList file(ScriptsAllFolders);
    file.LoadFromFile(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/scriptlists/regressions/scriptlist-prop-case.dat"));
    EXPECT_EQ(file.LoadResult(), TScriptListLoad::Ok);
    ASSERT_EQ(file.Count(), 1);
    EXPECT_EQ(file.GetScript(0)->name, "My script");
    EXPECT_EQ(file.GetScript(0)->Includes(), QStringList{"Common"});
    // The other writer's spelling is not carried over: saving uses the list's own names.
    const QByteArray saved = file.SaveToBytes();
    EXPECT_TRUE(saved.contains("\x04name"));
    EXPECT_TRUE(saved.contains("\x10Includes.Strings"));
    EXPECT_EQ(storedNames(saved), QStringList{"My script"});
}

TEST(ScriptListFormat, PassCountReadsBackAsZero)
{
    // The collection is made by hand because a saved list writes its pass counts as 0, and the
    // test needs a file that holds 9.
    TStreamValue bps;
    bps.Type = TValueType::vaCollection;
    TCollectionItem item;
    TStreamValue yes;
    yes.Type = TValueType::vaTrue;
    item.Props = {{"Enabled", yes}, {"Line", IntegerValue(4)}, {"PassCount", IntegerValue(9)}};
    bps.Collection.push_back(item);
    TActiveScriptsList list(ScriptsAllFolders);
    list.LoadFromBytes(listBytes({{textProp("name", "s"), {"BreakPoints", bps}}}));
    ASSERT_EQ(list.Count(), 1);
    const TBreakPoint* bp = list.GetScript(0)->BreakPoints().GetItem(0);
    ASSERT_NE(bp, nullptr);
    EXPECT_TRUE(bp->Enabled);
    EXPECT_EQ(bp->Line, 4);
    EXPECT_EQ(bp->PassCount(), 0);
    // FindByLine gives the break point held by the collection itself, not a copy, and null when no
    // break point is on that line.
    EXPECT_EQ(list.GetScript(0)->BreakPoints().FindByLine(4), bp);
    EXPECT_EQ(list.GetScript(0)->BreakPoints().FindByLine(5), nullptr);
}

TEST(ScriptListFormat, UnknownPropertiesAreSkipped)
{
    TActiveScriptsList list(ScriptsAllFolders);
    // The unknown properties stand before "code", so the code is read correctly only if the reader
    // steps over exactly their bytes. 70000 makes the first a four-byte integer, and the second is
    // a text.
    list.LoadFromBytes(listBytes({{textProp("name", "s"), {"Later", IntegerValue(70000)},
                                   textProp("path", "/x/"), textProp("code", "c")}}));
    EXPECT_EQ(list.LoadResult(), TScriptListLoad::Ok);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetScript(0)->code, "c");
}

TEST(ScriptListFolders, PrefixTable)
{
    const QByteArray file = folderFile({"A\\x", "x", "B\\y", "A\\B\\x"});
    // A view shows only scripts directly in its folder, with the prefix cut off. The rest are set
    // aside under full names in file order, so A\B\x is not part of A.
    struct Case {
        QString prefix;
        QStringList shown;
        QStringList aside;
    } cases[] = {
        {"A", {"x"}, {"x", "B\\y", "A\\B\\x"}},
        {"", {"x"}, {"A\\x", "B\\y", "A\\B\\x"}},
        {"#all#", {"A\\x", "x", "B\\y", "A\\B\\x"}, {}},
        {"A\\B", {"x"}, {"A\\x", "x", "B\\y"}},
        {"a", {}, {"A\\x", "x", "B\\y", "A\\B\\x"}},   // case counts
    };
    for (const Case& c : cases) {
        TActiveScriptsList list(c.prefix);
        list.LoadFromBytes(file);
        EXPECT_EQ(names(list), c.shown) << c.prefix.toStdString();
        QStringList aside;
        for (const auto& s : list.GetOtherFolderItems())
            aside << s->name;
        EXPECT_EQ(aside, c.aside) << c.prefix.toStdString();
        // Splitting a file into shown and set-aside scripts is not a change that needs saving.
        EXPECT_FALSE(list.IsModified());
    }
    // The first A\x is what prefix A shows; saving puts the folder back first.
    TActiveScriptsList a("A");
    a.LoadFromBytes(folderFile({"A\\x", "x", "B\\y"}));
    ASSERT_EQ(a.Count(), 1);
    // Both A\x and x would be shown as "x"; the code proves which one it is.
    EXPECT_EQ(a.GetScript(0)->code, "// A\\x");
    EXPECT_EQ(storedNames(a.SaveToBytes()), (QStringList{"A\\x", "x", "B\\y"}));
}

TEST(ScriptListFolders, LoadingTwiceKeepsSetAsideOnce)
{
    const QString file = testTempDir() + "/twice.dat";
    ASSERT_TRUE(writeFileBytes(file, folderFile({"A\\x", "x", "B\\y"})));
    TActiveScriptsList list("A");
    list.LoadFromFile(file);
    // The second load must replace the set-aside scripts as well as the shown ones. If it added to
    // them, the next save would write x and B\y twice.
    list.LoadFromFile(file);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetOtherFolderItems().size(), 2u);
    ASSERT_TRUE(list.SaveToFile(file));
    EXPECT_EQ(storedNames(readFileBytes(file)), (QStringList{"A\\x", "x", "B\\y"}));
}

TEST(ScriptListFolders, DropMergedDefaults)
{
    TActiveScriptsList list(ScriptsAllFolders);
    for (const char* n : {"user", "merged", "mergedShown"})
        list.AddScript(n, "Program", "cmd");
    // The flag marks scripts that came from merged defaults and that a save can drop.
    list.GetScript(1)->IsMergedDefault = true;
    list.GetScript(2)->IsMergedDefault = true;
    list.GetScript(2)->ShowInToolsMenu = true;
    // With true, a merged default is dropped unless it is shown in the Tools menu: "merged" goes,
    // "mergedShown" stays, and the user's own script is not affected.
    EXPECT_EQ(storedNames(list.SaveToBytes(true)), (QStringList{"user", "mergedShown"}));
    EXPECT_EQ(storedNames(list.SaveToBytes(false)), (QStringList{"user", "merged", "mergedShown"}));
}

TEST(ScriptLists, LookupAndModification)
{
    TActiveScriptsList list;
    // AddScript returns the index of the new script.
    EXPECT_EQ(list.AddScript("First", "JScript", "a"), 0);
    EXPECT_EQ(list.AddScript(QStringLiteral("\u00c9t\u00e9"), "JScript", "b"), 1);
    // An index outside the list gives null on either side, so callers can test the result and not
    // the range.
    EXPECT_EQ(list.GetScript(list.Count()), nullptr);
    EXPECT_EQ(list.GetScript(-1), nullptr);
    EXPECT_EQ(list.IndexOfName("first"), 0);
    // Case is ignored for accented letters too, not just for ASCII.
    EXPECT_EQ(list.IndexOfName(QStringLiteral("\u00e9T\u00c9")), 1);
    EXPECT_EQ(list.IndexOfName("none"), -1);
    EXPECT_EQ(list.GetNamesText(), QStringLiteral("First\r\n\u00c9t\u00e9\r\n"));
    EXPECT_TRUE(list.IsModified());
    // The list and each script keep separate modified marks, and IsModified looks at both.
    // Clearing one kind alone is not enough after AddScript.
    list.ClearModified();
    for (int i = 0; i < list.Count(); ++i)
        list.GetScript(i)->ClearModified();
    EXPECT_FALSE(list.IsModified());
    // A rename between characters Windows-1252 lacks is still a change.
    list.GetScript(1)->name = QStringLiteral("\u0416");
    list.ClearModified();
    list.GetScript(1)->ClearModified();
    list.GetScript(1)->name = QStringLiteral("\u0436");
    EXPECT_TRUE(list.IsModified());
    list.GetScript(1)->ClearModified();
    list.ClearModified();
    list.GetScript(0)->ShortCut = 0x4041;
    EXPECT_TRUE(list.IsModified());
    // Only the script was changed, so clearing its mark is enough here; the list's own mark was
    // cleared before.
    list.GetScript(0)->ClearModified();
    EXPECT_FALSE(list.IsModified());
    list.MarkModified();
    EXPECT_TRUE(list.IsModified());
}

TEST(ScriptLists, RunIndexesAndIncludes)
{
    TActiveScriptsList lib;
    // The library list is its own library, so its scripts look up their includes among themselves.
    lib.Libraries = &lib;
    lib.AddScript("helpers", "JScript", "function h(){}");
    lib.AddScript("more", "VBScript", "Sub m\nEnd Sub");
    TActiveScriptsList list;
    list.Libraries = &lib;
    list.AddScript("a", "JScript", "x");
    list.AddScript("b", "JScript", "h()");
    TActiveScript* b = list.GetScript(1);
    // "MORE" finds the library script "more" because names match without case; "missing" finds
    // nothing and must not disturb the lookups of the others.
    b->GetIncludes() = QStringList{"missing", "MORE", "helpers"};
    // Stands in for a run: cookies are set by hand, with distinct values for the script and the
    // two library scripts so that a mix-up would show.
    b->SourceCookie = 1;
    lib.GetScript(0)->SourceCookie = 1000;
    lib.GetScript(1)->SourceCookie = 1001;
    EXPECT_EQ(b->GetRunIndex(), 1);
    EXPECT_EQ(lib.GetScript(1)->GetRunIndex(), 1001);
    // The search covers the script itself and then the library scripts it includes: "h()" is its
    // own code, and the helpers' code leads to 1000. Unknown code or an unknown cookie gives -1.
    EXPECT_EQ(b->FindRunIndexByCode("h()"), 1);
    EXPECT_EQ(b->FindRunIndexByCode("function h(){}"), 1000);
    EXPECT_EQ(b->FindRunIndexByCode("nothing"), -1);
    EXPECT_EQ(b->FindRunIndexByCookie(1001), 1001);
    EXPECT_EQ(b->FindRunIndexByCookie(7), -1);
    EXPECT_EQ(b->GetCookieByRunIndex(1000), 1000);
    EXPECT_EQ(b->GetCookieByRunIndex(1), 1);
    EXPECT_EQ(b->GetCookieByRunIndex(5), -1);

    TActiveScript copy;
    b->AssignTo(copy);
    EXPECT_EQ(copy.Includes(), b->Includes());
    // A copy takes the contents but not the cookie, which belongs to a run of the original. With a
    // cookie of 0 the copy has no run index and answers -1.
    EXPECT_EQ(copy.SourceCookie, 0);
    EXPECT_EQ(copy.GetRunIndex(), -1);
}

TEST(ScriptLists, JoinedListsWithToolbarFilter)
{
    const QString dir = testTempDir();
    TActiveScriptsList first, second;
    first.AddScript("f0", "JScript", "");
    first.AddScript("f1", "JScript", "");
    for (int i = 0; i < 4; ++i) {
        second.AddScript(QStringLiteral("s%1").arg(i), "JScript", "");
        second.GetScript(i)->ShowInToolbar = i == 0 || i == 2;
    }
    ASSERT_TRUE(first.SaveToFile(dir + "/first.dat"));
    ASSERT_TRUE(second.SaveToFile(dir + "/second.dat"));
    // Only two of the five lists have a file here; the empty paths add no scripts. The filter
    // works on the list in third place, the one for the samples.
    TActiveScriptsListsEx ex(dir + "/first.dat", "", dir + "/second.dat", "", "");
    // Unfiltered, the order is f0 f1 s0 s1 s2 s3, so s1 is at 3 and s2 at 4. Filtered, it is f0 f1
    // s0 s2: four scripts, s1 can't be found and s2 moves to 3.
    struct Case {
        bool filter;
        int count;
        int indexOfS1, indexOfS2;
        QString at3;
    } cases[] = {{false, 6, 3, 4, "s1"}, {true, 4, -1, 3, "s2"}};
    for (const Case& c : cases) {
        // The filter is changed on the same object with no reload, so count, lookup and index must
        // all follow its present value.
        ex.ToolbarFilter = c.filter;
        EXPECT_EQ(ex.GetCount(), c.count);
        EXPECT_EQ(ex.IndexOfName("s1"), c.indexOfS1);
        EXPECT_EQ(ex.IndexOfName("S2"), c.indexOfS2);
        EXPECT_EQ(ex.IndexOfName("f1"), 1);
        ASSERT_NE(ex.GetScript(3), nullptr);
        EXPECT_EQ(ex.GetScript(3)->name, c.at3);
        EXPECT_EQ(ex.GetScript(-1), nullptr);
        EXPECT_EQ(ex.GetScript(c.count), nullptr);
        EXPECT_EQ(ex.GetNamesText().count("\r\n"), c.count);
    }
}

TEST(ScriptLists, Version100IsReadAndSavedAs101)
{
    QByteArray body;
    // Version 100 numbers are four bytes, low byte first, whatever the machine; putStr puts such a
    // length before each text.
    auto put32 = [&](qint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        body.append(b, 4);
    };
    auto putStr = [&](const QByteArray& s) {
        put32(qint32(s.size()));
        body += s;
    };
    put32(2);
    // The name is stored with one byte per character, E9 being the accented e, whereas the code
    // two lines down is UTF-8. The reader has to treat the two fields differently.
    putStr("caf\xe9");
    putStr("JScript");
    putStr(QStringLiteral("// \u00e9").toUtf8());
    // The includes are one text with a line for each item.
    putStr("one\r\ntwo\r\n");
    // A collection (0E) with one item (01): Enabled with tag 09 for true, Line with tag 02 and the
    // value 5, then a zero to end the item and one to end the collection. "Enabled" is a separate
    // literal because its E would join the \x07 escape.
    body += QByteArray("\x0E\x01\x07" "Enabled\x09\x04Line\x02\x05\x00\x00", 20);
    putStr("second");
    putStr("VBScript");
    putStr("x");
    // The second script ends with its empty include text. No break-point block follows, and that
    // reads as no break points.
    putStr("");
    TActiveScriptsList list(ScriptsAllFolders);
    list.LoadFromBytes(header("1.0.0") + body);
    EXPECT_EQ(list.LoadResult(), TScriptListLoad::Ok);
    EXPECT_EQ(list.LoadedVersion(), 100);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetScript(0)->name, QStringLiteral("caf\u00e9"));
    EXPECT_EQ(list.GetScript(0)->code, QStringLiteral("// \u00e9"));
    EXPECT_EQ(list.GetScript(0)->Includes(), (QStringList{"one", "two"}));
    ASSERT_EQ(list.GetScript(0)->BreakPoints().Count(), 1);
    EXPECT_EQ(list.GetScript(0)->BreakPoints().GetItem(0)->Line, 5);
    EXPECT_EQ(list.GetScript(1)->BreakPoints().Count(), 0);
    const QByteArray saved = list.SaveToBytes();
    // 0x0E right after the header opens the collection of version 101, where version 100 has a
    // script count.
    EXPECT_TRUE(saved.startsWith("QuorWSF1.0.1\x0E"));
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromBytes(saved);
    EXPECT_EQ(names(back), names(list));
}

// Version 100 drops the script that fails and stops; the ones before it are
// whole, so the folder view applies and the list is not modified.
TEST(ScriptListDamage, Version100StopsAtTheFailedScript)
{
    QByteArray body;
    auto put32 = [&](qint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        body.append(b, 4);
    };
    auto putStr = [&](const QByteArray& s) {
        put32(qint32(s.size()));
        body += s;
    };
    // Three scripts are promised, but the third can't be read to its end.
    put32(3);
    for (const char* n : {"A\\one", "two"}) {
        putStr(n);
        putStr("JScript");
        putStr("x");
        putStr("");
    }
    putStr("A\\three");
    putStr("JScript");
    put32(4000);   // code longer than the rest of the file
    body += QByteArray(60, 'c');
    // The third script's name and language were read, yet A\three appears in no view, shown or set
    // aside.
    struct Case {
        QString prefix;
        QStringList shown, aside;
    } cases[] = {{"A", {"one"}, {"two"}}, {"", {"two"}, {"A\\one"}}, {"#all#", {"A\\one", "two"}, {}}};
    for (const Case& c : cases) {
        TActiveScriptsList list(c.prefix);
        list.LoadFromBytes(header("1.0.0") + body);
        EXPECT_EQ(list.LoadResult(), TScriptListLoad::Damaged) << c.prefix.toStdString();
        EXPECT_FALSE(list.DamageReason().isEmpty());
        EXPECT_EQ(names(list), c.shown) << c.prefix.toStdString();
        QStringList aside;
        for (const auto& s : list.GetOtherFolderItems())
            aside << s->name;
        EXPECT_EQ(aside, c.aside) << c.prefix.toStdString();
        // The list is damaged but not modified, unlike version 101, where damage alone sets the
        // modified mark.
        EXPECT_FALSE(list.IsModified()) << c.prefix.toStdString();
    }
}

TEST(ScriptListDamage, HeaderTable)
{
    // A short or unknown header gives Empty. A good header with wrong or no contents gives
    // Damaged: the last row has 01 where the collection tag 0E should be. The Ok row passes its
    // size of 14, since the literal would otherwise end before the zero that closes the empty
    // collection.
    struct Case {
        QByteArray bytes;
        TScriptListLoad result;
    } cases[] = {
        {"QuorWSF1.0.", TScriptListLoad::Empty},
        {"QuorWSX1.0.1\x0E\x00", TScriptListLoad::Empty},
        {"QuorWSF1.0.2\x0E\x00", TScriptListLoad::Empty},
        {"QuorWSF1.x.1\x0E\x00", TScriptListLoad::Empty},
        {QByteArray("QuorWSF1.0.1\x0E\x00", 14), TScriptListLoad::Ok},
        {"QuorWSF1.0.1", TScriptListLoad::Damaged},
        {"QuorWSF1.0.1\x01", TScriptListLoad::Damaged},
    };
    for (const Case& c : cases) {
        TActiveScriptsList list;
        list.LoadFromBytes(c.bytes);
        EXPECT_EQ(list.LoadResult(), c.result) << c.bytes.toStdString();
        EXPECT_EQ(list.Count(), 0);
        // Damage is the only one of these results that marks the list as modified.
        EXPECT_EQ(list.IsModified(), c.result == TScriptListLoad::Damaged);
    }
}

TEST(ScriptListDamage, HugeLengthsAndCountsAreRefused)
{
    // A code length of 0x7FFFFFFF after a whole first script.
    TActiveScriptsList good(ScriptsAllFolders);
    good.AddScript("kept", "JScript", "x");
    QByteArray bytes = good.SaveToBytes();
    // Takes off the zero that closes the collection, so that another item can be appended as if
    // the list went on.
    bytes.chop(1);
    // The item has the name "cut" and then a code text whose length claims 0x7FFFFFFF bytes with
    // none following. The literal is split because the c of "code" is a hex digit.
    bytes += QByteArray("\x01\x04name\x06\x03" "cut\x04" "code\x0C\xFF\xFF\xFF\x7F", 21);
    TActiveScriptsList list("");
    list.LoadFromBytes(bytes);
    EXPECT_EQ(list.LoadResult(), TScriptListLoad::Damaged);
    // Version 101 keeps the script that failed, with what was read before the bad value: "cut" has
    // its name but no code.
    EXPECT_EQ(names(list), (QStringList{"kept", "cut"}));
    EXPECT_EQ(list.DamageOffset(), bytes.size());
    EXPECT_TRUE(list.IsModified());
    EXPECT_TRUE(list.GetOtherFolderItems().empty());

    TActiveScriptsList v100;
    // Here the script count itself is far larger than the 64 bytes left. The load must stop
    // without making any scripts for it.
    v100.LoadFromBytes(header("1.0.0") + QByteArray("\xFF\xFF\xFF\x7F", 4) + QByteArray(64, '\0'));
    EXPECT_EQ(v100.LoadResult(), TScriptListLoad::Damaged);
    EXPECT_EQ(v100.Count(), 0);
    TActiveScriptsList v100len;
    // One script is promised, and the length of its name is the huge number, so nothing of it can
    // be kept.
    v100len.LoadFromBytes(header("1.0.0") + QByteArray("\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 8) + QByteArray(12, '\0'));
    EXPECT_EQ(v100len.LoadResult(), TScriptListLoad::Damaged);
    EXPECT_EQ(v100len.Count(), 0);
}

TEST(ScriptListDamage, ForeignTagsAndDeepNestingAreDamage)
{
    TStreamValue ext;
    // An unknown property is normally skipped, but one with this kind of value is treated as
    // damage.
    ext.Type = TValueType::vaExtended;
    TStreamValue deep = IntegerValue(1);
    // Wraps the number in 80 lists, one inside the other; nesting this deep must be refused even
    // in a property that would be skipped.
    for (int i = 0; i < 80; ++i) {
        TStreamValue l;
        l.Type = TValueType::vaList;
        l.List.push_back(deep);
        deep = l;
    }
    // An integer given for a Boolean property. The last case below, 70000, has the right kind but
    // is above 65535, the most a 16-bit shortcut can hold.
    TStreamValue wrongKind = IntegerValue(3);
    for (const TStreamProperty& p : {TStreamProperty{"Other", ext}, TStreamProperty{"Other", deep},
                                     TStreamProperty{"ShowInToolbar", wrongKind},
                                     TStreamProperty{"ShortCut", IntegerValue(70000)}}) {
        TActiveScriptsList list(ScriptsAllFolders);
        // The bad property comes after the name in the second script, so "a" is whole and "b"
        // still has its name when reading stops.
        list.LoadFromBytes(listBytes({{textProp("name", "a")}, {textProp("name", "b"), p}}));
        EXPECT_EQ(list.LoadResult(), TScriptListLoad::Damaged) << p.Name.toStdString();
        EXPECT_EQ(names(list), (QStringList{"a", "b"}));
        EXPECT_FALSE(list.DamageReason().isEmpty());
    }
}

TEST(ScriptListDamage, EveryCutNeitherCrashesNorGrows)
{
    TActiveScriptsList full(ScriptsAllFolders);
    for (int i = 0; i < 3; ++i) {
        // An accented name, code longer than 255 characters, an include, a break point and an icon
        // give many kinds of value for the cuts to fall into.
        full.AddScript(QStringLiteral("F\\s\u00e9%1").arg(i), "JScript", QString(300, 'c'));
        full.GetScript(i)->GetIncludes() = QStringList{"lib"};
        full.GetScript(i)->GetBreakPoints().Add()->Line = i;
        full.GetScript(i)->SetIconData(QByteArray(40, 'i'));
    }
    const QByteArray bytes = full.SaveToBytes();
    for (int n = 0; n < bytes.size(); ++n) {
        TActiveScriptsList list("F");
        list.LoadFromBytes(bytes.left(n));
        EXPECT_LE(list.Count(), 3);
        // The loop stops one byte short of the whole file, so even losing just the final zero must
        // not pass as Ok.
        EXPECT_NE(list.LoadResult(), TScriptListLoad::Ok) << n;
    }
}

TEST(ScriptListDamage, FirstSaveAfterDamageKeepsBak)
{
    const QString file = testTempDir() + "/damaged.dat";
    TActiveScriptsList good(ScriptsAllFolders);
    good.AddScript("one", "JScript", "1");
    good.AddScript("two", "JScript", "2");
    QByteArray bytes = good.SaveToBytes();
    // Cuts into the second script but past its name, so both scripts are still there after
    // loading.
    bytes.chop(20);
    ASSERT_TRUE(writeFileBytes(file, bytes));
    TActiveScriptsList list(ScriptsAllFolders);
    list.LoadFromFile(file);
    ASSERT_TRUE(list.IsDamaged());
    ASSERT_TRUE(list.SaveToFile(file));
    // The backup holds the damaged bytes as they were before the save, so what the reader could
    // not use is not lost.
    EXPECT_EQ(readFileBytes(file + ".bak"), bytes);
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromFile(file);
    EXPECT_EQ(back.LoadResult(), TScriptListLoad::Ok);
    EXPECT_EQ(back.Count(), 2);
    // Only the first save: the .bak keeps the damaged file.
    back.AddScript("three", "JScript", "3");
    list.AddScript("four", "JScript", "4");
    ASSERT_TRUE(list.SaveToFile(file));
    EXPECT_EQ(readFileBytes(file + ".bak"), bytes);
}

TEST(ScriptListSave, FailedSaveLeavesOldFileWhole)
{
    const QString dir = testTempDir() + "/limit";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/limited.dat";
    TActiveScriptsList old(ScriptsAllFolders);
    old.AddScript("old", "JScript", "keep me");
    ASSERT_TRUE(old.SaveToFile(file));
    // Sets mode 0640, which the last part of the test expects to find again after a save.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QByteArray before = readFileBytes(file);

    TActiveScriptsList big(ScriptsAllFolders);
    big.AddScript("big", "JScript", QString(200000, 'x'));
    // A file size limit holds for the whole process, so it is set in a child and the other tests
    // are not touched.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit sends SIGXFSZ, which ends the process by default. When it is
        // ignored the write fails with an error, and SaveToFile gets to handle it.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 65536 bytes and the code alone has 200000 characters, so the save can't
        // fit.
        rlimit lim{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        QString error;
        const bool ok = big.SaveToFile(file, false, &error);
        // The exit code carries the result: 0 for a save that worked, 3 for a failure without a
        // message, 1 for the expected failure with one. _exit skips the exit handlers inherited
        // from the test program.
        _exit(ok ? 0 : error.isEmpty() ? 3 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFileBytes(file), before);
    // Hidden files are listed too, so a temporary file left behind by the failed save would show.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"limited.dat"});

    // A save that works keeps the file's mode.
    ASSERT_TRUE(big.SaveToFile(file));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    QString error;
    // A folder that does not exist must also give false and a message.
    EXPECT_FALSE(big.SaveToFile(testTempDir() + "/no/such/folder/x.dat", false, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ScriptFile, SingleScriptRoundTrip)
{
    const QString file = testTempDir() + "/one.scr";
    TActiveScript s;
    s.name = QStringLiteral("Sp\u00e4t");
    s.language = "JScript";
    s.code = "echo(1)";
    s.GetIncludes() = QStringList{"lib"};
    s.ShowInToolsMenu = true;
    s.ShortCut = 0x8041;
    ASSERT_TRUE(s.SaveToScriptFile(file));
    const QByteArray bytes = readFileBytes(file);
    EXPECT_TRUE(bytes.startsWith("MyScrip1.0.1\x01"));
    EXPECT_TRUE(bytes.endsWith(QByteArray(2, '\0')));
    TActiveScript back;
    ASSERT_TRUE(back.LoadFromScriptFile(file));
    EXPECT_EQ(back.ContentSignature(), s.ContentSignature());
    // Replaces the 12-byte header. The seven letters of the signature must match, but the version
    // text after them is not checked, so X.Y.Z still loads.
    ASSERT_TRUE(writeFileBytes(file, "MyScripX.Y.Z" + bytes.mid(12)));
    TActiveScript other;
    EXPECT_TRUE(other.LoadFromScriptFile(file));
    EXPECT_EQ(other.code, "echo(1)");
    // A wrong seventh letter breaks the signature itself and the file is refused.
    ASSERT_TRUE(writeFileBytes(file, "MyScriq1.0.1" + bytes.mid(12)));
    EXPECT_FALSE(TActiveScript().LoadFromScriptFile(file));
    EXPECT_FALSE(TActiveScript().LoadFromScriptFile(testTempDir() + "/missing.scr"));
}

TEST(ScriptIcons, KeptBytesAndDecodedImage)
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(qRgba(200, 10, 20, 255));
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("i", "JScript", "");
    list.GetScript(0)->SetIcon(img);
    const QByteArray ico = list.GetScript(0)->IconData();
    // These four bytes open a Windows icon file, so SetIcon turned the image into that format.
    ASSERT_TRUE(ico.startsWith(QByteArray("\0\0\1\0", 4)));
    const QByteArray bytes = list.SaveToBytes();
    TActiveScriptsList back(ScriptsAllFolders);
    back.LoadFromBytes(bytes);
    const QImage shown = back.GetScript(0)->GetIcon();
    ASSERT_EQ(shown.size(), QSize(16, 16));
    EXPECT_EQ(shown.pixel(7, 7), qRgba(200, 10, 20, 255));
    // The stored bytes are kept as read and not made again from the decoded image, so a load and
    // save leaves the icon unchanged.
    EXPECT_EQ(back.GetScript(0)->IconData(), ico);
    EXPECT_EQ(back.SaveToBytes(), bytes);
    // A bigger icon is shown at 16 x 16; its bytes stay as read.
    list.GetScript(0)->SetIcon(QImage(32, 32, QImage::Format_ARGB32));
    EXPECT_EQ(list.GetScript(0)->GetIcon().size(), QSize(16, 16));
    const QString before = list.GetScript(0)->ContentSignature();
    list.GetScript(0)->SetIcon(img);
    // The icon counts as content, so another image must change the signature.
    EXPECT_NE(list.GetScript(0)->ContentSignature(), before);
    // A null image removes the icon.
    list.GetScript(0)->SetIcon(QImage());
    EXPECT_FALSE(list.GetScript(0)->HasIcon());
    EXPECT_TRUE(list.GetScript(0)->GetIcon().isNull());
}

TEST(ScriptListDamage, GoldenFilesCutAtEveryByte)
{
    const QString dir = QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/scriptlists/golden";
    for (const QString& name : QDir(dir).entryList({"*.dat"}, QDir::Files)) {
        const QByteArray bytes = readFileBytes(dir + "/" + name);
        // There must be something after the 12-byte header, or the cuts below would not reach the
        // contents.
        ASSERT_GT(bytes.size(), 12) << name.toStdString();
        TActiveScriptsList whole(ScriptsAllFolders);
        whole.LoadFromBytes(bytes);
        // The uncut file has to load as Ok first, since its script count is the upper bound for
        // the cut ones.
        ASSERT_EQ(whole.LoadResult(), TScriptListLoad::Ok) << name.toStdString();
        for (int n = 0; n < bytes.size(); ++n) {
            for (const char* prefix : {"#all#", "A"}) {
                TActiveScriptsList list{QString::fromLatin1(prefix)};
                list.LoadFromBytes(bytes.left(n));
                // Below 12 bytes the header is incomplete, which gives Empty. From 12 on it is
                // whole, so a missing end is damage: a cut at 11 is Empty and at 12 Damaged.
                EXPECT_EQ(list.LoadResult(), n < 12 ? TScriptListLoad::Empty : TScriptListLoad::Damaged)
                    << name.toStdString() << " cut at " << n;
                EXPECT_LE(list.Count(), whole.Count());
                if (n >= 12) {
                    // The reported offset must lie within the bytes that were given, at most at
                    // their end.
                    EXPECT_LE(list.DamageOffset(), n);
                }
            }
        }
    }
}
