// Duplicate criteria: captions, comparison and shown texts of every id, the
// criteria text, grouping (criterion by criterion, without regard to case)
// and the CRC refinement with forged collisions, missing and unreadable
// files and a stop.

#include "DuplicatesTestSupport.h"

#include "tools/duplicates/StreamCRC.h"

#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/processors/ScriptProcessor.h"

#include <QDir>
#include <QTimeZone>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace duplicates_test;

namespace {

// 100-ns ticks from 1601.
FILETIME utc(int y, int mo, int d, int h, int mi, int s)
{
    // Qt counts milliseconds from 1970. Times 10000 they are 100-ns ticks, and the constant adds
    // the ticks between 1601 and 1970. 2021-05-13 14:30:00 is 1620916200 seconds after 1970 and
    // becomes 132653898000000000.
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return FILETIME(dt.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

// Shown dates are local time: the tests read them in UTC.
[[maybe_unused]] const bool kUtcZone = [] {
    // This runs while the program's static objects are initialised, before any test. tzset makes
    // the C library read the changed TZ.
    qputenv("TZ", "UTC");
    ::tzset();
    return true;
}();

// Gives ids 18 and 19 a meaning: Project and Due Date. The list is cleared first because several
// tests call this in one process, and the count is kept apart from the list, so it has to be set
// after the definitions are loaded.
void useCustomFields()
{
    TPDFMetadataFieldsList& list = MetadataFields();
    list.ClearCustomFields();
    list.LoadDefinitions("Project\r\nDue Date=Due");
    list.PrepareXMPMappings();
    CustomMetadataFieldsCount() = list.CustomFieldCount();
}

// The pointers own nothing; items must outlive them and the groups made from them.
std::vector<TFileItem*> pointers(const std::vector<std::unique_ptr<TFileItem>>& items)
{
    std::vector<TFileItem*> out;
    for (const auto& i : items)
        out.push_back(i.get());
    return out;
}

// Groups as lists of file names.
std::vector<QStringList> names(const std::vector<TFileGroup>& groups)
{
    // Order is kept at both levels, so comparing the result checks the order of the groups and of
    // the files within them, not just who belongs together.
    std::vector<QStringList> out;
    for (const TFileGroup& g : groups) {
        QStringList n;
        for (const TFileItem* i : g)
            n << ExtractFileNameW(i->Entry.FileName);
        out.push_back(n);
    }
    return out;
}

std::vector<TCriteriaEntry> ids(std::initializer_list<int32_t> list)
{
    std::vector<TCriteriaEntry> out;
    for (const int32_t id : list)
        out.push_back({id, QString()});
    return out;
}

} // namespace

TEST(Criteria, CaptionsKeysAndShownTexts)
{
    useCustomFields();
    // The information object counts as read, so the texts come from the values set here and the
    // path need not exist.
    auto file = item("/data/in/report.pdf", [](TInfoDic& i) {
        i.FileSize = 123456;
        // The packed DOS form holds years since 1980 and seconds halved: 41 gives 2021 and 7 gives
        // 14 seconds.
        i.FileDate = int32_t((41u << 25) | (5u << 21) | (13u << 16) | (14u << 11) | (30u << 5) | 7u); // 2021-05-13 14:30:14
        i.Data[0] = PdfTextBytes("ABC");
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end. It is UTF-16 with its byte-order mark: the comparison key keeps the six raw
        // bytes, while the shown text is decoded to two characters.
        i.Data[2] = PdfTextBytes(QByteArray("\xFE\xFF\x00J\x00\xE9", 6));
        i.CreationDate = utc(2021, 5, 13, 14, 30, 0);
        i.PageCount = 12;
        i.PDFVersion = 17;
        // The expected text is 2, so the bit 0x80 must not reach the key or the shown text.
        i.EncryptLevel = 0x82;
        i.Data[9] = PdfTextBytes("Apollo");
    });
    // Position 0 belongs to a criterion that is no script; the script's value sits at position 1,
    // the index passed below.
    file->ScriptValues = QStringList{"", "from script"};
    const struct {
        int32_t id;
        QString caption, key, text;
    } cases[] = {
        {1, "Filename", "report.pdf", "report.pdf"},
        {2, "File Path", "/data/in/", "/data/in/"},
        {3, "Disk label", "", ""},
        {4, "Disk serial", "0", "0"},
        {5, "Size", "123456", "123456"},
        {6, "Date", "13-05-2021 14:30:14", "13-05-2021 14:30:14"},
        {7, "Title", "ABC", "ABC"},
        {8, "Subject", "", ""},
        {9, "Author", QString::fromLatin1("\xFE\xFF\x00J\x00\xE9", 6), QString::fromUtf8("Jé")},
        {12, "Producer", "", ""},
        {13, "Creation Date", QString::number(utc(2021, 5, 13, 14, 30, 0)), "13-05-2021 14:30:00"},
        {14, "Modification Date", "0", ""},
        {15, "Pages", "12", "12"},
        {16, "Version", "17", "1.7"},
        {17, "Security", "2", "2"},
        {18, "Project", "Apollo", "Apollo"},
        {19, "Due Date", "", ""},
        {20, "", "", ""},
        {0, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(GetCriterionCaption(c.id), c.caption);
        EXPECT_EQ(GetCriterionKey(*file, 0, {c.id, QString()}), c.key);
        EXPECT_EQ(GetCriterionText(*file, c.id, 0), c.text);
    }
    // A script criterion's texts are the value stored at its index.
    EXPECT_EQ(GetCriterionCaption(-2), "");
    EXPECT_EQ(GetCriterionKey(*file, 1, {-2, "Fn"}), "from script");
    EXPECT_EQ(GetCriterionText(*file, -2, 1), "from script");
    // An index past the two stored values gives an empty text.
    EXPECT_EQ(GetCriterionText(*file, -2, 5), "");
    // No last-write date shows as "0".
    auto undated = item("/x.pdf", [](TInfoDic& i) { i.FileDate = -1; });
    EXPECT_EQ(GetCriterionText(*undated, 6, 0), "0");
}

TEST(Criteria, TextReadsAndWritesValidCriteria)
{
    useCustomFields();
    // The order of the scripts decides their ids: Other at index 0 becomes -2 and Fn at index 1
    // becomes -3. The list has to be saved before the load below, which reads it back.
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Other", "JScript", "");
    list.AddScript("Fn", "JScript", "");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const auto scripts = LoadFunctionScriptsLists(QString());

    // Writes a criterion as its id, with = and the element added for a script, so one string shows
    // both parts.
    auto text = [&](const QString& t) {
        QStringList out;
        for (const TCriteriaEntry& c : CriteriaFromText(t, scripts.get()))
            out << QString::number(c.Id) + (c.Element.isEmpty() ? QString() : "=" + c.Element);
        return out;
    };
    EXPECT_EQ(text(DefaultCriteriaText), QStringList({"5", "15", "13"}));
    EXPECT_EQ(text("5,'NoScript',15"), QStringList({"5", "15"}));
    // Inside quotes a doubled quote stands for one. Spaces around an entry don't matter, and 18
    // and 19 count because two custom fields exist. Dropped are 20, 0, abc and the bare -3: a
    // script is chosen by its quoted name and not by its id. 'other' finds Other despite the case
    // and keeps its own spelling.
    EXPECT_EQ(text("'Fn:{\"x\":\"it''s\"}', 17 ,18,19,20,0,-3,abc,'other'"),
              QStringList({"-3=Fn:{\"x\":\"it's\"}", "17", "18", "19", "-2=other"}));
    EXPECT_EQ(text("'Fn', 'Fn:a b'"), QStringList({"-3=Fn", "-3=Fn:a b"}));
    EXPECT_EQ(text(""), QStringList());
    // Without a script list no name can be resolved, so the criterion is dropped.
    EXPECT_TRUE(CriteriaFromText("'Fn'", nullptr).empty());

    // Text to criteria and back must be lossless, which needs the quote in it's doubled again on
    // writing.
    const std::vector<TCriteriaEntry> criteria = CriteriaFromText("5,'Fn:{\"x\":\"it''s\"}',19", scripts.get());
    const QString written = CriteriaToText(criteria);
    EXPECT_EQ(written, "5,'Fn:{\"x\":\"it''s\"}',19");
    EXPECT_EQ(text(written), QStringList({"5", "-3=Fn:{\"x\":\"it's\"}", "19"}));
    // The name ends at the first colon; later colons belong to the arguments.
    EXPECT_EQ(ScriptNameOfCriterion("Fn:a:b"), "Fn");
    EXPECT_EQ(ScriptNameOfCriterion("Fn"), "Fn");
    EXPECT_EQ(ScriptIndexOfCriterion(ScriptCriterionId(4)), 4);
}

TEST(Criteria, GroupingComparesCriterionByCriterion)
{
    std::vector<std::unique_ptr<TFileItem>> items;
    auto add = [&](const QString& name, int64_t size, int32_t pages, const QByteArray& title) {
        items.push_back(item("/d/" + name, [&](TInfoDic& i) {
            i.FileSize = size;
            i.PageCount = pages;
            i.Data[0] = PdfTextBytes(title);
        }));
    };
    // The names repeat size and pages: a12x3 has 12 bytes and 3 pages.
    add("a12x3", 12, 3, "ABC");
    add("b1x23", 1, 23, "abc");
    add("c12x3", 12, 3, "Abc");
    // The literal is split after each \x00 because A, B and C are hex digits and would be read as
    // part of the escape.
    add("d1x23", 1, 23, QByteArray("\xFE\xFF\x00""A\x00""B\x00""C", 8));
    add("e5x5", 5, 5, "single");
    add("f1x23", 1, 23, "x");
    const std::vector<TFileItem*> all = pointers(items);

    // Size and Pages: 12 + 3 and 1 + 23 are different files, though their
    // texts joined would be the same.
    EXPECT_EQ(names(FindDuplicateGroups(all, ids({5, 15}), {})),
              (std::vector<QStringList>{{"b1x23", "d1x23", "f1x23"}, {"a12x3", "c12x3"}}));
    // Stored titles without regard to case; a UTF-16 title is stored otherwise.
    EXPECT_EQ(names(FindDuplicateGroups(all, ids({7}), {})),
              (std::vector<QStringList>{{"a12x3", "b1x23", "c12x3"}}));
    // Pages and title together leave just a and c: b shares their title but has 23 pages, and the
    // three files with 23 pages have titles that are stored differently.
    EXPECT_EQ(names(FindDuplicateGroups(all, ids({15, 7}), {})), (std::vector<QStringList>{{"a12x3", "c12x3"}}));
    // The names all differ, and a file without a partner forms no group.
    EXPECT_TRUE(FindDuplicateGroups(all, ids({1}), {}).empty());
    // Groups come in the order of their texts, files in list order.
    std::vector<TFileItem*> reversed(all.rbegin(), all.rend());
    // Reversing the list turns round the files in each group but not the groups: size 1 still
    // comes before 12.
    EXPECT_EQ(names(FindDuplicateGroups(reversed, ids({5}), {})),
              (std::vector<QStringList>{{"f1x23", "d1x23", "b1x23"}, {"c12x3", "a12x3"}}));
}

TEST(Criteria, ScriptCriteriaAskTheCallbackOncePerFile)
{
    std::vector<std::unique_ptr<TFileItem>> items;
    for (const char* n : {"one", "two", "three", "four"})
        items.push_back(item(QString("/d/") + n, [](TInfoDic& i) { i.PageCount = 1; }));
    // The script criterion is second, so its value is stored at index 1 and index 0 stays empty.
    std::vector<TCriteriaEntry> criteria = {{15, QString()}, {-3, "Fn:args"}};
    QStringList calls;
    const auto value = [&](TFileItem& file, int32_t id, const QString& element) {
        calls << ExtractFileNameW(file.Entry.FileName) + ":" + QString::number(id) + ":" + element;
        return QString(ExtractFileNameW(file.Entry.FileName).size() == 3 ? "Short" : "long");
    };
    const auto groups = FindDuplicateGroups(pointers(items), criteria, value);
    EXPECT_EQ(calls, QStringList({"one:-3:Fn:args", "two:-3:Fn:args", "three:-3:Fn:args", "four:-3:Fn:args"}));
    // Groups are ordered without regard to case as well: long comes before Short, although a
    // capital S has the lower character code.
    EXPECT_EQ(names(groups), (std::vector<QStringList>{{"three", "four"}, {"one", "two"}}));
    EXPECT_EQ(items[0]->ScriptValues, QStringList({"", "Short"}));
    EXPECT_EQ(GetCriterionText(*items[2], -3, 1), "long");
    // Without a callback script values are empty and agree.
    EXPECT_EQ(names(FindDuplicateGroups(pointers(items), criteria, {})),
              (std::vector<QStringList>{{"one", "two", "three", "four"}}));
    // The second run replaced the values of the first, so no Short is left over.
    EXPECT_EQ(items[0]->ScriptValues, QStringList({"", ""}));
}

TEST(Criteria, ScriptValuesAsComparisonText)
{
    using scripting::Variant;
    const auto inner = scripting::SafeArray::fromValues({Variant::fromString("x"), Variant::fromInt(2)});
    const auto array = scripting::SafeArray::fromValues(
        {Variant::fromString("a"), Variant(), Variant::null(), Variant::fromArray(inner), Variant::fromDouble(1.5)}, 3);
    // The inner array is flattened in place without a mark of its own, while empty and null
    // elements keep their position as empty texts: a, nothing, nothing, x, 2, 1.5.
    EXPECT_EQ(VariantToCriterionText(Variant::fromArray(array)), "a;;;x;2;1.5");
    EXPECT_EQ(VariantToCriterionText(Variant()), "");
    EXPECT_EQ(VariantToCriterionText(Variant::null()), "");
    EXPECT_EQ(VariantToCriterionText(Variant::fromBool(true)), "True");
    // One character over the limit gives an empty text, not a shortened one.
    EXPECT_EQ(VariantToCriterionText(Variant::fromString(QString(scripting::MaxScriptResultText + 1, 'x'))), "");
}

TEST(Criteria, CRCRefinementNeedsEqualBytes)
{
    const QByteArray a = pseudoRandom(150000, 1);
    // The 149996 bytes and the four appended ones make 150000, so b matches a in size as well as
    // in CRC.
    const QByteArray b = withCRCOf(pseudoRandom(149996, 2), a);
    const QByteArray c = pseudoRandom(150000, 3);
    // Later lines pick files by position: b 0, a 1, c 2, a2 3, b2 4, c-alone 5, the FIFOs 6 and 7,
    // the missing path 8 and 9.
    QStringList files;
    for (const auto& [name, bytes] : std::vector<std::pair<QString, QByteArray>>{
             {"b", b}, {"a", a}, {"c", c}, {"a2", a}, {"b2", b}, {"c-alone", pseudoRandom(10, 4)}})
        files << writeFile(name, bytes);
    const QString fifo1 = testTempDir() + "/fifo1", fifo2 = testTempDir() + "/fifo2";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo1).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo2).constData(), 0600), 0);
    files << fifo1 << fifo2 << testTempDir() + "/gone" << testTempDir() + "/gone";
    // If the forged CRC did not match, the checks below would pass without the bytes ever deciding
    // anything.
    ASSERT_EQ(GetFileCRCText(files[0]), GetFileCRCText(files[1]));

    std::vector<std::unique_ptr<TFileItem>> items;
    for (const QString& f : files)
        items.push_back(item(f, [](TInfoDic&) {}));
    const std::vector<TFileItem*> all = pointers(items);

    // One group of everything: b and a share a CRC but not their bytes; c
    // has no copy.
    std::vector<TFileGroup> groups = {all};
    EXPECT_TRUE(RefineGroupsByCRC(groups, {}));
    EXPECT_EQ(names(groups), (std::vector<QStringList>{{"b", "b2"}, {"a", "a2"}}));
    // Here b stands between the two equal files: it must not keep them apart, and alone it is
    // dropped.
    groups = {{all[1], all[0], all[3]}};
    EXPECT_TRUE(RefineGroupsByCRC(groups, {}));
    EXPECT_EQ(names(groups), (std::vector<QStringList>{{"a", "a2"}}));

    // Files without a CRC never form a group (two FIFOs, two missing files).
    groups = {{all[6], all[7]}, {all[8], all[9]}};
    // Unreadable files are no stop: the result is still true, and the groups just vanish.
    EXPECT_TRUE(RefineGroupsByCRC(groups, {}));
    EXPECT_TRUE(groups.empty());

    // A stop keeps the group being refined and every later one. The first
    // group asks fewer than 20 times; the large file of the second asks at
    // every one of its 20 blocks.
    const QString big = writeFile("big", pseudoRandom(20 * 102400, 5));
    // Adding to items leaves the pointers in all valid, since the vector moves its unique_ptrs and
    // not the file items they own.
    items.push_back(item(big, [](TInfoDic&) {}));
    TFileItem* bigItem = items.back().get();
    groups = {{all[1], all[3], all[2]}, {bigItem, all[0], all[4]}, {all[2], all[5]}};
    int polls = 0;
    // The 26th poll is the first to answer true and falls in the second group. By then the first
    // is refined and has lost c. The second stays whole, and the third keeps c and c-alone though
    // their bytes differ. The false result tells the caller that unrefined groups remain.
    EXPECT_FALSE(RefineGroupsByCRC(groups, [&] { return ++polls > 25; }));
    EXPECT_EQ(names(groups),
              (std::vector<QStringList>{{"a", "a2"}, {"big", "b", "b2"}, {"c", "c-alone"}}));
    groups = {{all[1], all[3], all[2]}};
    // A stop at the first poll leaves the group as it was, c included and in its old order.
    EXPECT_FALSE(RefineGroupsByCRC(groups, [] { return true; }));
    EXPECT_EQ(names(groups), (std::vector<QStringList>{{"a", "a2", "c"}}));
}
