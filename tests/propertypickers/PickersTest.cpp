// The two pickers under offscreen QTest: the XMP picker on packets exiftool
// wrote (dc, pdf, pdfx and a namespace of its own; attribute properties; a
// Bag) and on Info entries alone, ticked by click and by space, in single and
// multiple selection; the property selector's details (golden lines), their
// wrapping at two widths, and sorting that keeps the selection.

#include "manager/pickers/PropertyDetails.h"
#include "manager/pickers/SelectXMPPropertiesForm.h"
#include "manager/pickers/WindowsPropertySelectorForm.h"
#include "platform/propsys/PropertyCatalogue.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::manager;
using namespace tessivo::test;

namespace {

// Makes the one QApplication the widget tests share, whichever of them runs first. It keeps
// references to argc and argv, so these are static; the object is never deleted here.
void app()
{
    static int argc = 1;
    static char name[] = "propertypickers";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// A file that does not open reads as empty, so callers that need contents must check for that.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A packet exiftool writes with the tests' namespaces; simple properties as
// attributes of their descriptions.
QByteArray exiftoolPacket()
{
    const QString out = testTempDir() + "/fixture.xmp";
    // exiftool refuses to write with -o over an existing file, so a packet from an earlier call
    // has to go first.
    QFile::remove(out);
    // The -config option must come first on exiftool's command line. Each += adds one item, so
    // dc:Subject becomes a list of alpha and beta, while the Shorthand setting turns simple values
    // such as pdf:Producer into attributes.
    const auto r = runProcess("exiftool",
                              {"-config", QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/propertypickers/exiftool-fixture.config",
                               "-q", "-o", out, "-api", "Compact=Shorthand", "-XMP-dc:Title=Report",
                               "-XMP-dc:Subject+=alpha", "-XMP-dc:Subject+=beta", "-XMP-pdf:Producer=Maker",
                               "-XMP-pdfx:ProjectCode=X42", "-XMP-tvtest:Reviewer=Ana"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readAll(out);
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would go on.
#define REQUIRE_EXIFTOOL()                                                  \
    do {                                                                    \
        if (!haveTool("exiftool"))                                          \
            GTEST_SKIP() << "exiftool is not installed; test skipped";      \
    } while (0)

// Reads the tree's row texts from the form's JSON details. A missing key gives an empty object or
// array and so an empty list, not an error.
QStringList texts(const TSelectXMPPropertiesForm& form)
{
    QStringList out;
    for (const QJsonValue& r : form.DriverDetails()["rows"].toObject()["TreeView1"].toArray())
        out << r.toObject()["text"].toString();
    return out;
}

// Keeps the order of Picked(), which the tests compare with the order of ticking.
QStringList picked(const TSelectXMPPropertiesForm& form)
{
    QStringList out;
    for (const TPickedXMPEntry& p : form.Picked())
        out << p.Text;
    return out;
}

// A click on the entry's check box, as a person makes it.
void clickBox(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // A failed ASSERT leaves only this helper; the calling test runs on and fails at its next
    // check.
    ASSERT_NE(item, nullptr);
    // An entry outside the visible part could not be hit by the click, so it is scrolled into view
    // before its rectangle is taken.
    tree->scrollToItem(item);
    const QRect r = tree->visualItemRect(item);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = r;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The style decides where the check box sits, so it is asked instead of using a fixed offset.
    // It needs the row's rectangle and the HasCheckIndicator feature set above to work out the
    // place.
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

TEST(XMPPicker, ShowsTheExiftoolPacketsPropertiesAndTicksThemInOrder)
{
    // Stands before exiftoolPacket(), which would fail rather than skip without the tool.
    REQUIRE_EXIFTOOL();
    app();
    const QByteArray packet = exiftoolPacket();
    ASSERT_FALSE(packet.isEmpty());
    TSelectXMPPropertiesForm form(nullptr);
    form.FillFromXMP(packet);
    form.show();
    // The clicks below depend on item positions, so the window must be laid out and exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Simple properties carry their value in the row text, as in "pdf:Producer = Maker";
    // dc:subject and dc:title hold nested items and are expected by name alone.
    const QStringList shown = texts(form);
    for (const char* expected : {"dc:subject", "dc:title", "pdf:Producer = Maker", "pdfx:ProjectCode = X42",
                                 "tvtest:Reviewer = Ana"})
        EXPECT_TRUE(shown.contains(QString::fromLatin1(expected))) << expected << "\n"
                                                                   << shown.join('\n').toStdString();
    // The attribute properties are marked so.
    for (const QJsonValue& r : form.DriverDetails()["rows"].toObject()["TreeView1"].toArray())
        if (r.toObject()["text"].toString().startsWith("pdf:Producer"))
            EXPECT_TRUE(r.toObject()["attribute"].toBool());

    // Multiple selection: a click, then the space bar, in that order.
    QTreeWidgetItem* reviewer = form.FindEntry("tvtest:Reviewer = Ana");
    QTreeWidgetItem* subject = form.FindEntry("dc:subject");
    clickBox(form.TreeView1, reviewer);
    EXPECT_EQ(form.Memo1->toPlainText(), "Ana");
    // The space key acts on the current item, so subject is made current first; otherwise the key
    // could toggle reviewer again.
    form.TreeView1->setCurrentItem(subject);
    QTest::keyClick(form.TreeView1, Qt::Key_Space);
    // The order is that of ticking: reviewer comes first because it was clicked first.
    EXPECT_EQ(picked(form), (QStringList{"tvtest:Reviewer = Ana", "dc:subject"}));
    // Reviewer was written as an attribute, whereas dc:subject is an element with its own node,
    // whose text supplies the memo.
    EXPECT_TRUE(form.Picked()[0].IsAttribute);
    EXPECT_FALSE(form.Picked()[1].IsAttribute);
    EXPECT_NE(form.Picked()[1].Node, nullptr);
    EXPECT_TRUE(form.Memo1->toPlainText().contains("alpha")) << form.Memo1->toPlainText().toStdString();
    // Unticking drops the entry and clears the value shown.
    clickBox(form.TreeView1, reviewer);
    EXPECT_EQ(picked(form), QStringList{"dc:subject"});
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());

    // Single selection: a second tick unticks the first.
    form.SetSingleSelection(true);
    // Filling builds the tree anew, so the entries are looked up again below instead of using
    // reviewer and subject, and the earlier tick on dc:subject no longer counts.
    form.FillFromXMP(packet);
    clickBox(form.TreeView1, form.FindEntry("pdf:Producer = Maker"));
    clickBox(form.TreeView1, form.FindEntry("pdfx:ProjectCode = X42"));
    EXPECT_EQ(picked(form), QStringList{"pdfx:ProjectCode = X42"});
    // The displaced entry must lose its visible check mark as well as its place in Picked().
    EXPECT_EQ(form.FindEntry("pdf:Producer = Maker")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form.Memo1->toPlainText(), "X42");
}

TEST(XMPPicker, InfoEntriesWithoutAPacketAndPacketsThatDoNotRead)
{
    app();
    TSelectXMPPropertiesForm form(nullptr);
    // No packet: the standard keys are not added, the other entry is a pdfx
    // property with its value (a PDF text string in UTF-16).
    form.FillFromXMP({}, {{"Title", "(Report)"}, {"Project Code", QByteArray("\xFE\xFF\x00X\x00\xE9", 6)},
                          {"Author", "(Ana)"}});
    // Of the three entries Title and Author are standard keys, so one row remains. Its value is
    // given with the length 6 because it contains zero bytes: the mark FE FF, then 00 58 for X and
    // 00 E9 for é.
    const QStringList shown = texts(form);
    EXPECT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    // front() on an empty list is undefined, so the test stops here if no row came.
    ASSERT_FALSE(shown.isEmpty());
    // Only the start of the name is compared: the key "Project Code" has a space, which an XML
    // name cannot hold, and the test leaves open how it is replaced.
    EXPECT_TRUE(shown.front().startsWith("pdfx:Project")) << shown.front().toStdString();
    EXPECT_TRUE(shown.front().endsWith(QString::fromUtf8(" = Xé"))) << shown.front().toStdString();
    // A packet that does not read: an empty tree.
    form.FillFromXMP("<x:xmpmeta><rdf:RDF><rdf:Description", {{"Project", "(x)"}});
    // The Project entry passed along does not appear either: a broken packet is not treated like
    // an absent one, which would have given a pdfx row.
    EXPECT_EQ(form.TreeView1->topLevelItemCount(), 0);
    EXPECT_TRUE(form.Picked().empty());
}

// A schema whose one property declares an enumerated list and a range.
const char* const kEnumSchema =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<schema xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">\n"
    "<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">\n"
    "<propertyDescription name=\"PDFTessivo.PDF.Stage\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" propID=\"105\">\n"
    "<searchInfo inInvertedIndex=\"true\" isColumn=\"true\" columnIndexType=\"OnDisk\" maxSize=\"128\"/>\n"
    "<typeInfo type=\"String\" isViewable=\"true\" isQueryable=\"true\"/>\n"
    "<labelInfo label=\"Stage\" invitationText=\"Add new data\"/>\n"
    "<displayInfo displayType=\"Enumerated\"><enumeratedList defaultText=\"Unknown\">"
    "<enum value=\"draft\" text=\"Draft\"/><enum value=\"final\" text=\"Final\"/>"
    "<enumRange minValue=\"a\" setValue=\"b\" text=\"Early\"/></enumeratedList></displayInfo>\n"
    "</propertyDescription>\n</propertyDescriptionList>\n</schema>\n";

// Flattens the details into "label=value" lines, so that both parts and their order are compared
// at once. An unknown property gives an empty list.
QStringList detailLines(const QString& name)
{
    QStringList out;
    for (const auto& l : PropertyDetailsLines(name))
        out << l.Label + "=" + l.Value;
    return out;
}

TEST(PropertySelector, DetailsOfBuiltinSchemaAndUnknownProperties)
{
    const QStringList title{
        "Canonical Name=System.Title",
        "Property Key={F29F85E0-4FF9-1068-AB91-08002B27B3D9} 2",
        "Property type=String (VT_LPWSTR)",
        "Display Name=Title",
        "Edit Invitation=<not specified>",
        "Type Flags=CANGROUPBY | CANSTACKBY | INCLUDEINFULLTEXTQUERY | ISVIEWABLE | ISQUERYABLE | ISSYSTEMPROPERTY",
        "View Flags=DEFAULT",
        "Default Column Width=20",
        "Display type=STRING",
        "Column State=TYPE_STR",
        "Grouping Range=DISCRETE",
        "Relative Desc. Type=GENERAL",
        "Sort Description=GENERAL",
        "Sort Desc.Labels=<not specified>",
        "Aggregation Type=<not specified>",
        "Condition Type=STRING",
        "Condition Operation=IMPLICIT",
    };
    // Joining the lines into one string lets a failure print the two texts as a line-by-line
    // difference.
    EXPECT_EQ(detailLines("System.Title").join('\n').toStdString(), title.join('\n').toStdString());
    EXPECT_TRUE(detailLines("System.NoSuchThing").isEmpty());

    const QString schema = testTempDir() + "/enum.propdesc";
    QFile f(schema);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kEnumSchema);
    // Closing writes out buffered bytes; registering before that could read a cut-off schema.
    f.close();
    ASSERT_EQ(platform::propsys::registerSchemaFile(schema), S_OK);
    // Asked for in lower case on purpose: the lookup ignores case, and the first line must still
    // show the name as the schema spells it.
    const QStringList stage = detailLines("pdftessivo.pdf.stage");
    // The count is 4 because the default text is numbered along with the others: two enum values
    // as 0 and 1, the range as 2, and "Unknown" as 3.
    const QStringList tail{
        "Enumerated Types=4",
        "  0 DISCRETEVALUE=Draft           VT_LPWSTR/[draft]",
        "  1 DISCRETEVALUE=Final           VT_LPWSTR/[final]",
        "  2 RANGEDVALUE=Early           min = VT_LPWSTR/[a]      set = VT_LPWSTR/[b]",
        "  3 DEFAULTVALUE=Unknown",
        "Search Info Flags=ININVERTEDINDEX | ISCOLUMN | ISCOLUMNSPARSE",
        "Column Index type=ONDISK",
        "Projection String=<not specified>",
        "Max Size=128",
    };
    // Keeps the start position for mid() below from going negative when too few lines came back.
    ASSERT_GE(stage.size(), tail.size());
    EXPECT_EQ(stage.front(), "Canonical Name=PDFTessivo.PDF.Stage");
    EXPECT_TRUE(stage.contains("Display type=ENUMERATED"));
    EXPECT_EQ(stage.mid(stage.size() - tail.size()).join('\n').toStdString(), tail.join('\n').toStdString());
    // Undoes the registration made above, so that later lookups do not find the Stage property.
    EXPECT_EQ(platform::propsys::unregisterSchemaFile(schema), S_OK);
}

TEST(PropertySelector, ValuesWrapAtTheUsableWidthAndRewrapOnResize)
{
    const std::vector<TPropertyDetailLine> lines{{"Short", "abc"}, {"Longer label", QString(30, 'x')}};
    const int column = DetailsLabelColumn(lines);
    // The longest label, "Longer label", has 12 characters, and the ": " after it brings the
    // column to 14.
    EXPECT_EQ(column, 14);
    // Wide enough: every value on its label's line.
    auto wide = RenderDetails(lines, column, 60);
    // At width 60 there are 60 - 14 = 46 characters for a value, so the 30 x's fit and each
    // property takes one line.
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[1].Label + wide[1].Text, "Longer label: " + QString(30, 'x'));
    EXPECT_TRUE(wide[0].Blue);
    // Narrow: pieces of 24 - 14 = 10 characters, indented by the column.
    auto narrow = RenderDetails(lines, column, 24);
    // One line for "abc" and three for the value, as 30 characters split into pieces of 10.
    ASSERT_EQ(narrow.size(), 4u);
    EXPECT_EQ(narrow[1].Text, QString(10, 'x'));
    EXPECT_EQ(narrow[2].Label, QString(14, ' '));
    EXPECT_EQ(narrow[3].Text, QString(10, 'x'));
    // The colour marks lines that carry a label, so a continuation line does not have it.
    EXPECT_FALSE(narrow[2].Blue);

    // The window: the same value laid out anew when the pane is resized.
    app();
    // The form works on this list through the pointer it is given, so the list is declared first
    // and outlives the form.
    QStringList list{"System.Title=Title", "System.Author=Authors"};
    TWindowsPropertySelectorForm form(nullptr);
    form.SetPropertyList(&list);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.SelectPropertyText("Title [System.Title]");
    form.resize(3000, 600);
    // Runs the event loop for a moment so that the resize reaches the pane before its text is
    // read.
    QTest::qWait(50);
    const QStringList wideText = form.DetailsText();
    form.resize(500, 600);
    QTest::qWait(50);
    const QStringList narrowText = form.DetailsText();
    EXPECT_GT(narrowText.size(), wideText.size()) << narrowText.join('\n').toStdString();
    // A line starting with as many spaces as the label column is a continuation. None may appear
    // at 3000 pixels, and at least one must at 500.
    for (const QString& l : wideText)
        EXPECT_FALSE(l.startsWith(QString(form.LabelColumn(), ' '))) << l.toStdString();
    EXPECT_TRUE(std::any_of(narrowText.begin(), narrowText.end(),
                            [&](const QString& l) { return l.startsWith(QString(form.LabelColumn(), ' ')); }));
}

TEST(PropertySelector, SortingByEitherHeaderKeepsTheSelection)
{
    app();
    QStringList list{"System.Title=Title", "System.Author=Authors", "PDFTessivo.PDF.Creator=PDF Creator",
                     "System.Size=size"};
    TWindowsPropertySelectorForm form(nullptr);
    form.SetPropertyList(&list);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.SelectPropertyText("Title [System.Title]");
    EXPECT_EQ(form.GetSelectedPropertyText(), "Title [System.Title]");
    // simplified() squeezes the padding between label and value to one space, so the check does
    // not depend on the column's width.
    EXPECT_EQ(form.DetailsText().value(0).simplified().toStdString(), "Canonical Name: System.Title");
    // The first click on a header sorts ascending, the next descending;
    // case does not count.
    const QHeaderView* header = form.PropertiesListView->horizontalHeader();
    // A real click tests that the header is connected to the sorting; the later steps call
    // SortByColumn directly. The point lies 5 pixels inside the first section, at half its height.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    // The caller's own list is reordered. Column 0 sorts by display name: "size" falls between
    // "PDF Creator" and "Title", where a case-sensitive order would put it last.
    EXPECT_EQ(list, (QStringList{"System.Author=Authors", "PDFTessivo.PDF.Creator=PDF Creator",
                                 "System.Size=size", "System.Title=Title"}));
    EXPECT_EQ(form.GetSelectedPropertyText(), "Title [System.Title]");
    form.SortByColumn(0);
    // The second sort on the same column reverses it, bringing Title to the front.
    EXPECT_EQ(list.front(), "System.Title=Title");
    form.SortByColumn(1);
    // Column 1 sorts by canonical name and begins ascending again, although column 0 was left
    // descending.
    EXPECT_EQ(list, (QStringList{"PDFTessivo.PDF.Creator=PDF Creator", "System.Author=Authors", "System.Size=size",
                                 "System.Title=Title"}));
    // The selected row has moved with each sort, so this holds only if the selection follows the
    // property and not the row number.
    EXPECT_EQ(form.GetSelectedPropertyText(), "Title [System.Title]");
    // A name the list lacks selects nothing.
    form.SelectPropertyText("Nothing [System.Nothing]");
    // Title was still selected before this call, so an unknown name must clear the old selection,
    // not leave it standing.
    EXPECT_EQ(form.PropertiesListView->selectionModel()->selectedRows().size(), 0);
}

} // namespace
