// The metadata page in this process (offscreen): its rows, what counts as a
// change, Apply writing one or many files (judged by pdfinfo and qpdf), the
// refusals (an impossible date, a read-only page), the history it keeps and
// reloads, and a cancel between files.

#include "InfoEditFixtures.h"

#include "../ui/UiTestSupport.h"

#include "core/config/ConfigurationMan.h"
#include "platform/settings/SettingsStore.h"
#include "shell/pages/InfoEditPropertySheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <map>

namespace {

using namespace tessivo;
using namespace tessivo::test;
using tessivo::shell::TInfoEditPropertySheet;

// Gives each test a directory of its own, so names such as a.pdf can recur without one test
// meeting another's files. A test writes its files with put, opens an activated page over them,
// edits rows through cb and chk, calls PropSheetApply and then compares pdfinfo's fields or the
// raw bytes.
class InfoEditPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        TESSIVO_REQUIRE_TOOL("qpdf");
        // Qt allows no widget before the application object exists, so this has to run before a
        // test body builds a page.
        ensureApplication();
        // The counter lives across the tests of the process: the first gets page1, the second
        // page2.
        static int n = 0;
        dir = testTempDir() + QStringLiteral("/page%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(dir));
    }

    QString put(const QString& name, const QByteArray& info)
    {
        const QString path = dir + '/' + name;
        // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(writeFileBytes(path, pdfWithInfo(info)));
        return path;
    }

    // Activation creates the rows, so a page from here can be searched by cb and chk at once. Tag
    // 1 gives the read-only page that the refusal test needs.
    std::unique_ptr<TInfoEditPropertySheet> page(const QStringList& files, int tag = 0)
    {
        auto p = std::make_unique<TInfoEditPropertySheet>(nullptr, files, tag);
        p->PropSheetActivate();
        return p;
    }

    // Rows count from 1. The result is null where the page has no such control, which the tests
    // also use to show that a row or a check box is absent.
    static QComboBox* cb(TInfoEditPropertySheet& p, int n) { return p.findChild<QComboBox*>(QStringLiteral("cb%1").arg(n)); }
    static QCheckBox* chk(TInfoEditPropertySheet& p, int n) { return p.findChild<QCheckBox*>(QStringLiteral("chk%1").arg(n)); }

    QString dir;
};

TEST_F(InfoEditPage, OneFileWritesOnlyWhatChanged)
{
    const QString f = put("a.pdf", "/Title (Report)/Author (Ana)");
    const QByteArray before = readFileBytes(f);
    auto p = page({f});
    EXPECT_TRUE(p->FileNameInfo->isHidden());
    // Rows for the fields but the program's mark; a button for each.
    EXPECT_EQ(cb(*p, 9), nullptr);
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8}) {
        // Fatal, since the next line dereferences the combo.
        ASSERT_NE(cb(*p, n), nullptr) << n;
        EXPECT_TRUE(cb(*p, n)->isEnabled());
        EXPECT_NE(p->findChild<QPushButton*>(QStringLiteral("btn%1").arg(n)), nullptr);
        EXPECT_EQ(chk(*p, n), nullptr) << "no check boxes for one file";
    }
    EXPECT_EQ(p->findChild<QPushButton*>("btn1")->toolTip(), "Expression composer");
    EXPECT_EQ(cb(*p, 1)->currentText(), "Report");
    EXPECT_EQ(cb(*p, 3)->currentText(), "Ana");

    // Changed and changed back: nothing to write.
    cb(*p, 1)->setEditText("Other");
    EXPECT_TRUE(p->Modified());
    cb(*p, 1)->setEditText("Report");
    // A change is judged against the file's value, not by whether an edit took place.
    EXPECT_FALSE(p->Modified());
    EXPECT_TRUE(p->PropSheetApply());
    // Applying with nothing pending answers true, yet it must not append even an empty revision.
    EXPECT_EQ(readFileBytes(f), before);

    // A real change is written, the rest kept.
    cb(*p, 1)->setEditText(QString::fromUtf8("Bericht \xc3\xbc"));
    EXPECT_TRUE(p->Modified());
    EXPECT_TRUE(p->PropSheetApply());
    EXPECT_FALSE(p->Modified());
    const auto got = pdfinfoOf(f);
    EXPECT_EQ(got.at("Title"), QString::fromUtf8("Bericht \xc3\xbc"));
    EXPECT_EQ(got.at("Author"), "Ana");
    // The write is an incremental update: the old file stays byte for byte as the front of the new
    // one.
    EXPECT_TRUE(readFileBytes(f).startsWith(before));
    EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0);
}

TEST_F(InfoEditPage, SeveralFilesWriteTheCheckedFields)
{
    const QString a = put("a.pdf", "/Title (A)/Subject (Sa)/Author (X)");
    const QString b = put("b.pdf", "/Title (B)/Subject (Sb)/Author (Y)");
    auto p = page({a, b});
    EXPECT_FALSE(p->FileNameInfo->isHidden());
    EXPECT_EQ(p->FileNameInfo->text(), "2 files selected");
    for (int n : {1, 2, 3}) {
        // With several files the rows start disabled and empty, even though the files hold
        // different titles, subjects and authors.
        EXPECT_FALSE(cb(*p, n)->isEnabled());
        EXPECT_TRUE(cb(*p, n)->currentText().isEmpty());
    }
    // The box enables its combo and marks the field even while it is empty.
    chk(*p, 2)->setChecked(true);
    EXPECT_TRUE(cb(*p, 2)->isEnabled());
    EXPECT_TRUE(p->Changed(2));
    EXPECT_TRUE(p->Modified());
    chk(*p, 3)->setChecked(true);
    cb(*p, 3)->setEditText("Ana");
    // Row 1 is checked and unchecked again, so it must drop out of the apply while rows 2 and 3
    // keep the page modified.
    chk(*p, 1)->setChecked(true);
    chk(*p, 1)->setChecked(false);
    EXPECT_FALSE(cb(*p, 1)->isEnabled());
    EXPECT_FALSE(p->Changed(1));
    EXPECT_TRUE(p->Modified());
    ASSERT_TRUE(p->PropSheetApply());
    for (const QString& f : {a, b}) {
        SCOPED_TRACE(f.toStdString());
        const auto got = pdfinfoOf(f);
        // pdfinfoOf would keep an empty value under its key, so a count of 0 means that pdfinfo
        // printed no Subject line at all.
        EXPECT_EQ(got.count("Subject"), 0u) << "an empty checked value clears the field";
        EXPECT_EQ(got.at("Author"), "Ana");
        EXPECT_EQ(runProcess("qpdf", {"--check", f}).exitCode, 0);
    }
    // Box 1 was off when Apply ran, so each file keeps its own title.
    EXPECT_EQ(pdfinfoOf(a).at("Title"), "A");
    EXPECT_EQ(pdfinfoOf(b).at("Title"), "B");
    // After the apply: boxes cleared, combos disabled, nothing pending.
    EXPECT_FALSE(chk(*p, 3)->isChecked());
    EXPECT_FALSE(cb(*p, 3)->isEnabled());
    EXPECT_FALSE(p->Modified());
}

TEST_F(InfoEditPage, RefusalsLeaveTheFilesAsTheyWere)
{
    const QString f = put("a.pdf", "/Title (T)/CreationDate (D:20200102030405Z)");
    const QByteArray before = readFileBytes(f);
    {
        auto p = page({f});
        cb(*p, 1)->setEditText("New");
        // Dates are typed day first, and February has no 31st. The title edited just before is
        // valid, but one bad field refuses the whole apply, so it must not reach the file either.
        cb(*p, 7)->setEditText("31-02-2024 10:00:00");
        EXPECT_FALSE(p->PropSheetApply()) << "Invalid date";
        EXPECT_TRUE(p->isEnabled());
        EXPECT_EQ(readFileBytes(f), before);
        // A stored date is taken as it is.
        cb(*p, 7)->setEditText("D:20240102030405Z");
        EXPECT_TRUE(p->PropSheetApply());
        // Both sides are compared in UTC, so the offset pdfinfo prints does not matter. The value
        // stands for 2 January 2024, 03:04:05 UTC.
        EXPECT_EQ(QDateTime::fromString(pdfinfoOf(f).at("CreationDate"), Qt::ISODate).toUTC(),
                  QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        EXPECT_EQ(pdfinfoOf(f).at("Title"), "New");
    }
    // A new baseline, because the accepted apply above has changed the file.
    const QByteArray written = readFileBytes(f);
    {
        // Read-only (the feature is off): Apply refuses.
        auto p = page({f}, 1);
        cb(*p, 1)->setEditText("Other");
        // The page does hold a change, so the refusal that follows cannot come from having nothing
        // to write.
        EXPECT_TRUE(p->Modified());
        EXPECT_FALSE(p->PropSheetApply());
        EXPECT_EQ(readFileBytes(f), written);
    }
}

TEST_F(InfoEditPage, HistoryKeepsMaxEntriesPlusOneAndReloads)
{
    TInfoEditOpt o;
    // A limit of 2 keeps three entries: the newest and two older ones. After four applies "one"
    // has dropped out.
    o.MaxNumOfEntries = 2;
    SaveInfoEditSettings(o);
    const QString f = put("a.pdf", "/Author (Ana)");
    {
        auto p = page({f});
        // Each value differs from the one before it, so each apply has something to write and adds
        // a history entry.
        for (const char* v : {"one", "two", "three", "four"}) {
            cb(*p, 3)->setEditText(v);
            ASSERT_TRUE(p->PropSheetApply()) << v;
        }
    }
    // A second page, built after the first is gone, has to take its list from the stored settings.
    auto p = page({f});
    QStringList items;
    for (int i = 0; i < cb(*p, 3)->count(); ++i)
        items << cb(*p, 3)->itemText(i);
    EXPECT_EQ(items, QStringList({"four", "three", "two"}));
    EXPECT_EQ(cb(*p, 3)->currentText(), "four") << "the file's value, not a history entry";
    // The store key is the field's caption without its space.
    EXPECT_EQ(TInfoEditPropertySheet::HistoryKey("Creation Date"), "CreationDate");
    // The settings outlive this test, so the defaults are put back for the tests after it.
    SaveInfoEditSettings(TInfoEditOpt {});
}

TEST_F(InfoEditPage, CancelStopsBetweenFiles)
{
    const QStringList files = {put("a.pdf", "/Author (X)"), put("b.pdf", "/Author (X)"), put("c.pdf", "/Author (X)")};
    const QByteArray beforeB = readFileBytes(files[1]), beforeC = readFileBytes(files[2]);
    auto p = page(files);
    chk(*p, 3)->setChecked(true);
    cb(*p, 3)->setEditText("Ana");
    int seen = 0;
    // The callback gets the file's index from 0 while the apply is still running. Cancelling at
    // index 0 stops the loop before b.pdf, so the callback runs once.
    p->OnFileWritten = [&](int k) {
        ++seen;
        if (k == 0)
            p->PropSheetQueryCancel();
    };
    EXPECT_FALSE(p->PropSheetApply());
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(pdfinfoOf(files[0]).at("Author"), "Ana");
    EXPECT_EQ(readFileBytes(files[1]), beforeB);
    EXPECT_EQ(readFileBytes(files[2]), beforeC);
    EXPECT_TRUE(p->Modified()) << "the page keeps its changes for another apply";
    EXPECT_TRUE(p->ProgressBar1->isHidden());
}

} // namespace

namespace {

using namespace tessivo;
using namespace tessivo::test;
using tessivo::shell::TInfoEditPropertySheet;

// Serves the tests of command ids and of history order. Its directories are named commands1,
// commands2 and so on, because its counter starts at 1 just as the other fixture's does.
class InfoEditPageCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        ensureApplication();
        static int n = 0;
        dir = testTempDir() + QStringLiteral("/commands%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    QString dir;
};

// Command ids name the page's controls by field; every other id, and the ids
// of the program's mark field (no row), change nothing.
TEST_F(InfoEditPageCommands, OnlyTheIdsOfTheFieldsRowsAct)
{
    const QString a = dir + "/a.pdf", b = dir + "/b.pdf";
    ASSERT_TRUE(writeFileBytes(a, pdfWithInfo("/Author (X)")));
    ASSERT_TRUE(writeFileBytes(b, pdfWithInfo("/Author (Y)")));
    // Two files, because a page for one file has no check boxes and the 800 ids would find nothing
    // to click.
    TInfoEditPropertySheet p(nullptr, {a, b}, 0);
    EXPECT_FALSE(p.Command(803)) << "nothing before the rows exist";
    p.PropSheetActivate();
    const int fields = 9; // the standard fields, no custom ones here
    // Ids are a base (400, 600 or 800) plus the field's index from 0. Index 8 is field 9, which
    // has no row; base + 9 lies past the last field, and 399, 599 and 799 lie just below a base.
    for (int id : {0, 399, 599, 600 + fields, 799, 800 + 8, 600 + 8, 400 + 8, 800 + fields, 65535, -1}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(p.Command(id));
        EXPECT_FALSE(p.Modified());
        for (int n = 1; n <= fields; ++n)
            EXPECT_FALSE(p.Changed(n)) << n;
    }
    // 800 + k clicks the box of field k + 1: its list is enabled and counts.
    auto* box = p.findChild<QCheckBox*>("chk3");
    auto* list = p.findChild<QComboBox*>("cb3");
    ASSERT_TRUE(box && list);
    // 802 is 800 + 2, so it clicks the box of field 3, the controls named chk3 and cb3. Sending it
    // again unchecks the box.
    EXPECT_TRUE(p.Command(802));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_TRUE(p.Changed(3));
    EXPECT_TRUE(p.Modified());
    EXPECT_TRUE(p.Command(802));
    EXPECT_FALSE(p.Changed(3));
    EXPECT_FALSE(p.Modified());
}

// Histories read "str0", "str1", ... by number: with twelve values and ten
// entries allowed, eleven come back newest first ("str10" after "str9").
TEST_F(InfoEditPageCommands, HistoryEntriesLoadInNumberOrder)
{
    TInfoEditOpt o;
    o.MaxNumOfEntries = 10;
    SaveInfoEditSettings(o);
    const QString a = dir + "/a.pdf";
    ASSERT_TRUE(writeFileBytes(a, pdfWithInfo("/Author (X)")));
    {
        TInfoEditPropertySheet p(nullptr, {a}, 0);
        p.PropSheetActivate();
        for (int i = 1; i <= 12; ++i) {
            p.findChild<QComboBox*>("cb3")->setEditText(QStringLiteral("v%1").arg(i));
            ASSERT_TRUE(p.PropSheetApply()) << i;
        }
    }
    // A list stored in name order, as an imported file lists it ("str10"
    // after "str1").
    {
        auto k = platform::RegKey::open(platform::RootKey::CurrentUser, "Software\\PDFTessivo\\CBLists\\Keywords",
                                        true, true);
        ASSERT_TRUE(k);
        QStringList names;
        for (int i = 0; i <= 10; ++i)
            names << QStringLiteral("str%1").arg(i);
        // Sorting by name gives str0, str1, str10, str2, so a loader that followed the stored
        // order would put k10 right after k1.
        names.sort();
        // The digits after "str" become the value: str10 holds k10.
        for (const QString& n : names)
            ASSERT_TRUE(k->writeBinary(n, n.mid(3).prepend('k').toLatin1()));
    }
    TInfoEditPropertySheet p(nullptr, {a}, 0);
    p.PropSheetActivate();
    const auto itemsOf = [&](int n) {
        auto* list = p.findChild<QComboBox*>(QStringLiteral("cb%1").arg(n));
        QStringList items;
        // A missing combo yields an empty list, which fails the comparison instead of crashing.
        for (int i = 0; list && i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    };
    QStringList expected, keywords;
    // v12 down to v2 makes eleven entries; v1 was pushed out by the twelfth apply.
    for (int i = 12; i >= 2; --i)
        expected << QStringLiteral("v%1").arg(i);
    // str0 is the newest entry, so the Keywords list starts with k0.
    for (int i = 0; i <= 10; ++i)
        keywords << QStringLiteral("k%1").arg(i);
    EXPECT_EQ(itemsOf(3), expected);
    EXPECT_EQ(itemsOf(4), keywords);
    SaveInfoEditSettings(TInfoEditOpt {});
}

} // namespace
