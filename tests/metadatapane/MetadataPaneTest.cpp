// The preview pane's metadata pane in this process under the offscreen
// display: the rows it lists, the texts it takes, what Save writes into the
// file (judged by pdfinfo, exiftool and qpdf), the renames and moves, its
// keys and its places.

#include "reader/form/ReaderForm.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include "core/shell/ShellFunctions.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariantConvert.h"
#include "platform/settings/SettingsStore.h"
#include "shell/props/FilePropertyStore.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimeEdit>
#include <QToolBar>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::shellsvc;
using namespace tessivo::test;
using tessivo::platform::RegKey;
using tessivo::platform::RootKey;
using tessivo::platform::com::ComPtr;

namespace {

// Creates the QApplication on first use and leaves it alive to the end of the process. Later calls
// find the instance and do nothing, so the Pane constructor and single tests may both call it.
void ensureApplication()
{
    // QApplication keeps a reference to argc and uses the argv array for its whole life, so these
    // are static. As plain locals they would dangle once this function returns.
    static int argc = 1;
    static char name[] = "tessivo-metadatapane-tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// Runs the event loop by hand until the condition holds. The condition is tested before the clock,
// so one that is already true returns at once without processing events, and one that came true in
// the last pass still counts after the time limit.
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Widgets and the code under test share this thread, so without this call queued events
        // would never run and the condition could not change. One pass lasts about 20 ms at most,
        // which keeps the timeout check frequent.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A PDF of one page with the Info entries given (PDF literal strings).
QByteArray pdfWithInfo(const QByteArray& info)
{
    // The references fix the order of the list: objects count from 1, so the catalog is 1, the
    // page tree 2, the page 3, its content 4 and the Info dictionary 5. A new object has to go
    // after these or the numbers in the strings must change. The info text goes in unescaped, so
    // parentheses in its values have to balance.
    QByteArray pdf = BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                               StreamObject("0 0 0 rg 20 80 160 40 re f"), "<< " + info + " >>"});
    // The trailer lies after the table: naming the Info moves no offset.
    pdf.replace("/Root 1 0 R>>", "/Root 1 0 R/Info 5 0 R>>");
    return pdf;
}

// Returns the path of a freshly written file in the "files" folder of the test directory. The
// default Info holds a title and an author but no dates, which the key test relies on when it
// expects an empty creation date.
QString makePdf(const QString& leaf, const QByteArray& info = "/Title (Old title) /Author (Ann)")
{
    const QString dir = testTempDir() + QStringLiteral("/files");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + leaf;
    // Tests ask for the same leaf again, as with case.pdf in each rename case, and must start from
    // the original bytes. The result is ignored because the file is absent the first time.
    QFile::remove(path);
    // An EXPECT, since the fatal ASSERT macros only compile in functions that return void.
    EXPECT_TRUE(writeFileBytes(path, pdfWithInfo(info)));
    return path;
}

// The preview form together with a counted reference to it, driven through the same container
// interface a host would use. The reference in container decides how long the form lives, so tests
// don't delete form and must not use it after container is reset.
struct Pane {
    Pane()
    {
        // Has to come first: Qt aborts when a widget is constructed before the application object.
        ensureApplication();
        form = new TPreviewPaneForm;
        container = ComPtr<IPreviewHandlerContainer>(static_cast<IPreviewHandlerContainer*>(form));
        form->resize(700, 600);
    }
    TPreviewPaneForm* operator->() const { return form; }
    // The file previewed and the pane shown below it.
    void open(const QString& path, bool renameRow = false)
    {
        // The assertions in here leave only open(), not the calling test, which goes on with
        // whatever state was reached. The pointer from utf16() is null-terminated and stays valid
        // for the call because path outlives it.
        ASSERT_EQ(container->InitializeWithFile(reinterpret_cast<LPCWSTR>(path.utf16()), STGM_READ), S_OK);
        const RECT r{0, 0, 700, 600};
        container->SetRect(&r);
        // Set before the rows are built below, since this option decides whether System.FileName
        // is added as the first row of the default list.
        form->RenameFromMetadataPane->setChecked(renameRow);
        ASSERT_EQ(container->DoPreview(), S_OK);
        form->ViewMetadataPane->setChecked(true);
        // Setting the check state is not a click, so the handler is called by hand. It reads the
        // state just set and shows the pane.
        form->ViewMetadataPaneClick();
    }
    // Finds the row by the property's canonical name, not its caption, in the state the tree
    // itself reports. Returns -1 when the property is not listed, which several tests use to skip
    // checks that do not apply.
    int row(const QString& name) const
    {
        const QJsonArray rows = form->MetadataVST->DrivenState().value("rows").toArray();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].toObject().value("name").toString() == name)
                return i;
        return -1;
    }
    // Uses the tree's row number as an index into the form's own row data, so both must keep the
    // same order. The name has to be in the list: -1 from row() is no valid index, hence the
    // checks with row() before it where a property may be absent.
    const TMetadtaPropertyData& data(const QString& name) const { return *form->MetadataRows()[size_t(row(name))]; }
    // Hands the text to the handler that takes a finished edit in the value column, without
    // opening an editor. A missing row fails here, but only this function is left.
    void set(const QString& name, const QString& text)
    {
        const int r = row(name);
        ASSERT_GE(r, 0) << name.toStdString();
        form->MetadataVSTNewText(r, 1, text);
    }
    TPreviewPaneForm* form;
    ComPtr<IPreviewHandlerContainer> container;
};

// The names in display order, so comparing the list checks the order as well as the presence of
// the rows.
QStringList rowNames(const Pane& pane)
{
    QStringList names;
    for (const QJsonValue& r : pane->MetadataVST->DrivenState().value("rows").toArray())
        names << r.toObject().value("name").toString();
    return names;
}

QString pdfinfoField(const QString& path, const QString& field)
{
    const ProcessResult r = runProcess("pdfinfo", {"-isodates", path});
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith(field.toUtf8() + ':'))
            return QString::fromUtf8(line.mid(field.size() + 1)).trimmed();
    return QStringLiteral("<none>");
}

// qpdf ends with 0 only when it has neither errors nor warnings, so a file it merely had to repair
// counts as failed too.
bool qpdfChecks(const QString& path)
{
    return runProcess("qpdf", {"--check", path}).exitCode == 0;
}

// A schema with a boolean and an enumeration without entries.
void registerChoiceSchema()
{
    // Both properties share one formatID and are told apart by propID alone. Neither lists any
    // choices: the pane is expected to supply No and Yes for the boolean, and to keep an empty
    // list for the enumeration.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<schema xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">\r\n"
        "<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">\r\n"
        "<propertyDescription name=\"PDFTessivo.PDF.Reviewed\" formatID=\"{3D9A1C42-5E2B-4F7C-A1D3-6B8E9F0C2D41}\" "
        "propID=\"2\"><typeInfo type=\"Boolean\" isViewable=\"true\"/><labelInfo label=\"Reviewed\"/>"
        "<displayInfo displayType=\"Boolean\"/></propertyDescription>\r\n"
        "<propertyDescription name=\"PDFTessivo.PDF.Stage\" formatID=\"{3D9A1C42-5E2B-4F7C-A1D3-6B8E9F0C2D41}\" "
        "propID=\"3\"><typeInfo type=\"String\" isViewable=\"true\"/><labelInfo label=\"Stage\"/>"
        "<displayInfo displayType=\"Enumerated\"><enumeratedList></enumeratedList></displayInfo>"
        "</propertyDescription>\r\n"
        "</propertyDescriptionList></schema>\r\n";
    const QString path = testTempDir() + QStringLiteral("/choices.propdesc");
    ASSERT_TRUE(writeFileBytes(path, xml));
    ASSERT_EQ(PSRegisterPropertySchema(reinterpret_cast<LPCWSTR>(path.utf16())), S_OK);
}

// Sets the property list for .pdf files from which the pane takes its rows. It has to be called
// before the pane is opened. The value stays in the store, so a later case keeps it until it sets
// its own.
void setPreviewDetails(const QString& list)
{
    auto key = RegKey::open(RootKey::CurrentUser, QStringLiteral("Software\\Classes\\.pdf"), true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString(QStringLiteral("PreviewDetails"), list));
}

// Delivers the key straight to the widget and returns once it is handled, which is why the event
// can live on the stack. It carries no text, so it suits keys that act by their code, not typed
// characters.
void sendKey(QWidget* to, int key, QEvent::Type type = QEvent::KeyPress)
{
    QKeyEvent e(type, key, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// Starts editing a row and returns the widget lying over its value cell, or null if there is none.
// Callers cast it to the editor class they expect, so a wrong kind of editor shows up as null too.
QWidget* openEditor(Pane& pane, int row)
{
    pane->EditMetadataRow(row);
    QApplication::processEvents();
    return pane->MetadataVST->indexWidget(pane->MetadataVST->model()->index(row, 1));
}

} // namespace

// ---------------------------------------------------------------- rows

TEST(MetadataPaneRows, TheListFollowsTheDetailsListTheOptionsAndTheStore)
{
    // Registered before a pane opens, as the third case lists the two properties by the names this
    // schema defines.
    registerChoiceSchema();
    const QString pdf = makePdf("rows.pdf");
    struct Case {
        const char* what;
        QString details;     // "" : none registered, the default list
        bool renameRow;
        bool editingOff;     // "EditMetadata" switched off
        QStringList names;
    };
    const QStringList defaults{"System.Title",           "System.Subject",         "System.Author",
                               "System.Keywords",        "System.Document.PageCount", "PDFTessivo.PDF.Creator",
                               "PDFTessivo.PDF.Producer", "PDFTessivo.PDF.CreationDate", "PDFTessivo.PDF.ModDate"};
    // The order matters. The first two cases need the default list, and nothing in the loop takes
    // a registered list away again. Switching editing off isn't undone either, so that case stands
    // last.
    const Case cases[] = {
        {"the default list", "", false, false, defaults},
        {"the file name first", "", true, false, QStringList{"System.FileName"} + defaults},
        {"the type's own list; a group is left out, the file name listed by it",
         "prop:System.Title;*System.PropGroup.FileSystem;System.FileName;PDFTessivo.PDF.Reviewed;PDFTessivo.PDF.Stage",
         false, false,
         {"System.Title", "System.FileName", "PDFTessivo.PDF.Reviewed", "PDFTessivo.PDF.Stage"}},
        {"a store refusing writes", "prop:System.Title;System.FileName;System.Document.PageCount", false, true,
         {"System.Title", "System.FileName", "System.Document.PageCount"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string means the registry is left alone, not that an empty list is written.
        if (!c.details.isEmpty())
            setPreviewDetails(c.details);
        if (c.editingOff) {
            auto key = RegKey::open(RootKey::LocalMachine, QStringLiteral("Software\\PDFTessivo\\Options\\FeaturesState"),
                                    true);
            ASSERT_TRUE(key && key->writeDWord(QStringLiteral("EditMetadata"), 0));
        }
        // Built after the settings are written, and anew for each case, so no rows or options
        // carry over from the case before.
        Pane pane;
        pane.open(pdf, c.renameRow);
        EXPECT_EQ(rowNames(pane), c.names);
        EXPECT_FALSE(pane->WarningShown()) << pane->WarningText().toStdString();
        ASSERT_TRUE(pane->PendingChanges());
        if (pane.row("System.Title") >= 0) {
            EXPECT_EQ(pane.data("System.Title").Value, "Old title");
            EXPECT_EQ(pane.data("System.Title").Caption, "Title");
            EXPECT_EQ(pane->MetadataVST->topLevelItem(pane.row("System.Title"))->text(0), "Title:");
            // With EditMetadata at 0 the row is still listed with its value. It is only marked
            // read-only, and the tree is refused an editor for it.
            EXPECT_EQ(pane.data("System.Title").ReadOnly, c.editingOff);
            EXPECT_EQ(pane->MetadataVSTEditing(pane.row("System.Title")), !c.editingOff);
        }
        if (pane.row("System.FileName") >= 0) {
            EXPECT_EQ(pane.data("System.FileName").Value, "rows.pdf");
            EXPECT_FALSE(pane.data("System.FileName").ReadOnly) << "a rename needs no write into the file";
        }
        if (pane.row("System.Document.PageCount") >= 0) {
            EXPECT_EQ(pane.data("System.Document.PageCount").Value, "1");
            // The count follows from the pages of the document, so it can't be edited even when
            // the store takes writes.
            EXPECT_TRUE(pane.data("System.Document.PageCount").ReadOnly);
        }
        // Kind 1 marks a row edited as a date, and Kind 2 below one that is picked from a list of
        // choices.
        if (pane.row("PDFTessivo.PDF.CreationDate") >= 0)
            EXPECT_EQ(pane.data("PDFTessivo.PDF.CreationDate").Kind, 1);
        if (pane.row("PDFTessivo.PDF.Reviewed") >= 0) {
            const TMetadtaPropertyData& b = pane.data("PDFTessivo.PDF.Reviewed");
            EXPECT_EQ(b.Kind, 2);
            ASSERT_TRUE(b.Choices);
            ASSERT_EQ(b.Choices->size(), 2u);
            EXPECT_EQ((*b.Choices)[0].Text, "No");
            EXPECT_EQ((*b.Choices)[1].Text, "Yes");
            // A choice carries the typed value beside its text, so picking "Yes" stores a boolean
            // and not the word.
            EXPECT_EQ((*b.Choices)[1].Value.vt, VT_BOOL);
            const TMetadtaPropertyData& e = pane.data("PDFTessivo.PDF.Stage");
            EXPECT_EQ(e.Kind, 2);
            ASSERT_TRUE(e.Choices);
            // A list that is there but has no entries is not the same as a null pointer: the row
            // is still edited with a combo box.
            EXPECT_TRUE(e.Choices->empty());
            // Its editor offers the empty text alone.
            auto* combo = qobject_cast<QComboBox*>(openEditor(pane, pane.row("PDFTessivo.PDF.Stage")));
            if (!e.ReadOnly) {
                ASSERT_TRUE(combo);
                EXPECT_EQ(combo->count(), 1);
                EXPECT_EQ(combo->itemText(0), e.EmptyText);
            }
        }
    }
}

TEST(MetadataPaneRows, WithoutAFileNameThePaneSaysItCannotEdit)
{
    const QString pdf = makePdf("stream.pdf");
    Pane pane;
    ComPtr<IStream> stream;
    // A stream hands over the bytes without a path. The document can be previewed, but the pane
    // has no file name from which to open a property store.
    ASSERT_TRUE(SUCCEEDED(DynSHCreateStreamOnFileEx(pdf, STGM_READ, 0, false, nullptr, stream.put())));
    ASSERT_EQ(pane.container->InitializeWithStream(stream.get(), STGM_READ), S_OK);
    ASSERT_EQ(pane.container->DoPreview(), S_OK);
    pane->ViewMetadataPane->setChecked(true);
    pane->ViewMetadataPaneClick();
    EXPECT_TRUE(pane->MetadataRows().empty());
    EXPECT_TRUE(pane->WarningShown());
    EXPECT_EQ(pane->WarningText(), "Unable to read the metadata. Please reload the previewer.");
    EXPECT_FALSE(pane->PendingChanges());
    // A file the stores do not read gives the same.
    const QString txt = testTempDir() + QStringLiteral("/files/plain.pdf");
    // The name ends in .pdf, so the refusal comes from the content and not from the extension. The
    // folder exists because makePdf made it above.
    ASSERT_TRUE(writeFileBytes(txt, "not a document"));
    void* store = nullptr;
    // The failed call must also leave the out pointer null, so that a caller who releases it does
    // no harm.
    EXPECT_EQ(DynSHGetPropertyStoreFromParsingName(txt, nullptr, GPS_DEFAULT, IPropertyStore::iid, &store), E_NOTIMPL);
    EXPECT_EQ(store, nullptr);
}

// ---------------------------------------------------------------- texts

TEST(MetadataPaneTexts, EachKindTakesItsTextsAndRefusesOthers)
{
    // Dates are typed in German and read in Berlin's time, across the
    // change to summer time.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    ensureApplication();
    // Comes before the pane is built, so that its widgets take the German default. Both the locale
    // and the time zone last beyond this test within the same process.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    registerChoiceSchema();
    setPreviewDetails("prop:System.Title;System.Author;PDFTessivo.PDF.CreationDate;PDFTessivo.PDF.Reviewed");
    const QString pdf = makePdf("texts.pdf");
    Pane pane;
    pane.open(pdf);
    ASSERT_EQ(pane.row("System.Title"), 0);

    // Mixes Japanese, accented letters and an emoji that takes two UTF-16 units in a QString, so
    // cutting or converting by single units would be noticed.
    const QString cjk = QString::fromUtf8("日本語のタイトル 😀 Ünïcödé");
    pane.set("System.Title", cjk);
    EXPECT_EQ(pane.data("System.Title").Value, cjk);
    // The toolbar with Save shows that changes are pending. The form itself isn't shown in this
    // test, so isVisible() would be false in any case; isVisibleTo() tells whether the toolbar
    // would appear along with its panel.
    EXPECT_TRUE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
    // 3003 characters. The END at the tail makes a cut at the end show up in the comparison.
    const QString longText = QString(3000, u'x') + QStringLiteral("END");
    pane.set("System.Author", longText);
    EXPECT_EQ(pane.data("System.Author").Value, longText) << "no length limit";

    struct DateCase {
        const char* typed;
        const char* utc; // as the pending value shows through PropVariantToString: empty = refused
    };
    // Berlin is one hour ahead of UTC in winter, so 12:30 becomes 11:30Z, and two hours in summer,
    // so it becomes 10:30Z. On 31 March 2024 the clocks went forward at 02:00, so 04:00 is already
    // summer time and gives 02:00Z. That case also takes a two-digit year.
    const DateCase dates[] = {
        {"15.01.2024 12:30", "2024-01-15T11:30:00Z"},
        {"15.07.2024 12:30", "2024-07-15T10:30:00Z"},
        {"31.03.24 04:00", "2024-03-31T02:00:00Z"},
        {"kein Datum", ""},
    };
    // The pending store is asked by key, not by name, so the key is looked up once for all cases.
    PROPERTYKEY created{};
    ASSERT_EQ(PSGetPropertyKeyFromName(u"PDFTessivo.PDF.CreationDate", &created), S_OK);
    for (const DateCase& d : dates) {
        SCOPED_TRACE(d.typed);
        // The value the last accepted text left. The refused text comes after three good dates, so
        // it must leave the value of the third one standing, not an empty one.
        const QString before = pane.data("PDFTessivo.PDF.CreationDate").Value;
        // Clears a warning from an earlier case, so one seen below belongs to this text.
        pane->HideWarning();
        pane.set("PDFTessivo.PDF.CreationDate", QString::fromUtf8(d.typed));
        PROPVARIANT v{};
        ASSERT_EQ(pane->PendingChanges()->GetValue(created, &v), S_OK);
        if (!*d.utc) {
            EXPECT_EQ(pane.data("PDFTessivo.PDF.CreationDate").Value, before);
            EXPECT_TRUE(pane->WarningShown());
            EXPECT_TRUE(pane->WarningText().contains("kein Datum"));
            // The caller owns what GetValue returned. The continue skips the clearing at the end
            // of the loop, so this path does its own.
            PropVariantClear(&v);
            continue;
        }
        ASSERT_EQ(v.vt, VT_FILETIME);
        // A FILETIME counts from 1601 in UTC and carries no zone, so what is compared here is the
        // instant itself, whatever zone the text was typed in.
        const auto utc = platform::propsys::fileTimeToDateTime(v.filetime);
        ASSERT_TRUE(utc);
        EXPECT_EQ(utc->toString(Qt::ISODate), QString::fromLatin1(d.utc));
        // Shown back in German local time.
        EXPECT_EQ(pane.data("PDFTessivo.PDF.CreationDate").Value,
                  QLocale().toString(utc->toLocalTime().date(), QLocale::ShortFormat) + u' '
                      + QLocale().toString(utc->toLocalTime().time(), QLocale::ShortFormat));
        PropVariantClear(&v);
    }

    PROPERTYKEY reviewed{};
    ASSERT_EQ(PSGetPropertyKeyFromName(u"PDFTessivo.PDF.Reviewed", &reviewed), S_OK);
    // The text is matched against the choices and the value of the matching one is stored, as the
    // type checked below shows.
    pane.set("PDFTessivo.PDF.Reviewed", "Yes");
    PROPVARIANT b{};
    ASSERT_EQ(pane->PendingChanges()->GetValue(reviewed, &b), S_OK);
    EXPECT_EQ(b.vt, VT_BOOL);
    // Compared with zero and not with 1, because VARIANT_TRUE is -1.
    EXPECT_NE(b.boolVal, 0);
    EXPECT_EQ(pane.data("PDFTessivo.PDF.Reviewed").Value, "Yes");
    // The first (empty) choice writes an empty value.
    pane.set("PDFTessivo.PDF.Reviewed", pane.data("PDFTessivo.PDF.Reviewed").EmptyText);
    // b can be filled again without PropVariantClear, since neither VT_BOOL nor VT_EMPTY owns
    // memory.
    ASSERT_EQ(pane->PendingChanges()->GetValue(reviewed, &b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);
    // A text that is no choice changes nothing.
    pane.set("PDFTessivo.PDF.Reviewed", "Perhaps");
    // Still empty from the step before: a refused text keeps the last accepted value and does not
    // go back to the one in the file.
    ASSERT_EQ(pane->PendingChanges()->GetValue(reviewed, &b), S_OK);
    EXPECT_EQ(b.vt, VT_EMPTY);

    // Direction marks never show.
    EXPECT_EQ(RemoveDirectionMarks(QString::fromUtf16(u"\u200Ea\u202Bb\u202Ec\u200F")), "abc");
}

// ---------------------------------------------------------------- save

class MetadataPaneSave : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests of this class can call
    // these three tools without asking again.
    void SetUp() override
    {
        for (const char* tool : {"pdfinfo", "qpdf", "exiftool"})
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
};

TEST_F(MetadataPaneSave, ValuesAndTheUtcInstantReachTheFile)
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    ensureApplication();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString pdf = makePdf("values.pdf");
    // Kept to show further down that saving only adds to the end of the file.
    const QByteArray before = readFileBytes(pdf);
    Pane pane;
    pane.open(pdf);
    const QString title = QString::fromUtf8("Grüße 日本語 😀");
    pane.set("System.Title", title);
    pane.set("System.Subject", QString::fromUtf8("Тема"));
    // Typed as Berlin summer time, two hours ahead, so both tools must report 10:30 UTC on the
    // same day.
    pane.set("PDFTessivo.PDF.CreationDate", "15.07.2024 12:30");
    ASSERT_TRUE(pane->SaveMetadataBtnClick()) << pane->LastSaveError().toStdString();
    EXPECT_FALSE(pane->WarningShown());
    EXPECT_FALSE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
    EXPECT_EQ(pdfinfoField(pdf, "Title"), title);
    EXPECT_EQ(pdfinfoField(pdf, "Subject"), QString::fromUtf8("Тема"));
    EXPECT_EQ(pdfinfoField(pdf, "Author"), "Ann") << "an unchanged value stays";
    EXPECT_EQ(pdfinfoField(pdf, "CreationDate"), "2024-07-15T10:30:00Z");
    // Asks for the Info dictionary and the XMP packet together, where pdfinfoField sees one value
    // per field.
    const ProcessResult exif = runProcess("exiftool", {"-PDF:all", "-XMP:all", "-s", pdf});
    EXPECT_TRUE(exif.out.contains(QString::fromUtf8("Subject                         : Тема").toUtf8())
                || exif.out.contains(QString::fromUtf8("Subject: Тема").toUtf8())
                || exif.out.contains("Тема"))
        << exif.out.constData();
    // exiftool writes dates with colons between year, month and day, hence the different form of
    // the same instant.
    EXPECT_TRUE(exif.out.contains("2024:07:15 10:30:00Z")) << exif.out.constData();
    EXPECT_TRUE(qpdfChecks(pdf));
    // An appended update: the file as it was stays its prefix.
    EXPECT_TRUE(readFileBytes(pdf).startsWith(before));
    // The list reloads from the file and shows the document again.
    EXPECT_EQ(pane.data("System.Title").Value, title);
    ASSERT_TRUE(pane->BuiltinReader());
}

TEST_F(MetadataPaneSave, FailuresAreShownAndTheFileStaysAsItWas)
{
    const QString pdf = makePdf("locked.pdf");
    const QByteArray before = readFileBytes(pdf);
    // The lambdas take pdf and folder by reference. Both are declared before the table and outlive
    // it.
    struct Case {
        const char* what;
        std::function<void()> lock, unlock;
        const char* reason;
    };
    const QString folder = QFileInfo(pdf).absolutePath();
    // 0444 stops writes to the file itself. 0555 on the folder leaves the file readable, but no
    // entry can be added, renamed or removed there.
    const Case cases[] = {
        {"a read-only file", [&] { ::chmod(QFile::encodeName(pdf).constData(), 0444); },
         [&] { ::chmod(QFile::encodeName(pdf).constData(), 0644); }, "The file is read-only."},
        {"a read-only folder", [&] { ::chmod(QFile::encodeName(folder).constData(), 0555); },
         [&] { ::chmod(QFile::encodeName(folder).constData(), 0755); }, "The file's folder is read-only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane pane;
        // The file-name row is asked for because the test also types a new name, to see what
        // becomes of a rename when the write fails.
        pane.open(pdf, true);
        pane.set("System.Title", "New");
        pane.set("System.FileName", "renamed");
        // Locked only after the file is open and the edits are made, so Save is the step that
        // meets the obstacle.
        c.lock();
        EXPECT_FALSE(pane->SaveMetadataBtnClick());
        // Unlocked before anything is asserted. The check above is an EXPECT, which doesn't leave
        // the test, so a failure can't leave the folder locked for later tests.
        c.unlock();
        EXPECT_EQ(pane->LastSaveError(), c.reason);
        EXPECT_TRUE(pane->WarningShown());
        EXPECT_TRUE(pane->WarningText().contains(c.reason));
        EXPECT_EQ(readFileBytes(pdf), before);
        EXPECT_FALSE(QFileInfo::exists(folder + "/renamed.pdf")) << "no rename after a failed write";
        // The changes wait for another Save, which now succeeds.
        EXPECT_TRUE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
        EXPECT_TRUE(pane->MetadataVSTEditing(pane.row("System.Title")));
        // The same pane saves again without the values being typed anew, which shows that both the
        // title and the new name were kept.
        ASSERT_TRUE(pane->SaveMetadataBtnClick()) << pane->LastSaveError().toStdString();
        EXPECT_EQ(pdfinfoField(folder + "/renamed.pdf", "Title"), "New");
        // Puts the name and then the bytes back for the next case. QFile::rename does not
        // overwrite, so this also shows that the old name was given up.
        ASSERT_TRUE(QFile::rename(folder + "/renamed.pdf", pdf));
        ASSERT_TRUE(writeFileBytes(pdf, before));
    }
}

TEST_F(MetadataPaneSave, ASignedFileKeepsItsSignedBytes)
{
    if (corpusDir().isEmpty())
        GTEST_SKIP() << "no corpus (TESSIVO_CORPUS)";
    if (!haveTool("pdfsig"))
        GTEST_SKIP() << "pdfsig is not installed";
    const QString source = corpusDir() + QStringLiteral("/qpdf/digitally-signed.pdf");
    if (!QFileInfo::exists(source))
        GTEST_SKIP() << source.toStdString() << " is absent";
    // Works on a copy, so the corpus file is not changed.
    const QString pdf = testTempDir() + QStringLiteral("/signed.pdf");
    const QByteArray before = readFileBytes(source);
    ASSERT_TRUE(writeFileBytes(pdf, before));
    Pane pane;
    pane.open(pdf);
    pane.set("System.Title", "Signed and titled");
    ASSERT_TRUE(pane->SaveMetadataBtnClick()) << pane->LastSaveError().toStdString();
    // A PDF signature covers fixed byte ranges of the file, so the old bytes have to stay in place
    // and the update has to come after them.
    EXPECT_TRUE(readFileBytes(pdf).startsWith(before));
    EXPECT_EQ(pdfinfoField(pdf, "Title"), "Signed and titled");
    // Looks only for the entry of the first signature: it is still found in the updated file. The
    // text checked here says nothing about its validity.
    const ProcessResult sig = runProcess("pdfsig", {pdf});
    EXPECT_TRUE(sig.out.contains("Signature #1")) << sig.out.constData();
    EXPECT_TRUE(qpdfChecks(pdf));
}

TEST_F(MetadataPaneSave, NewNamesRenameAndMoveButNeverReplace)
{
    // An empty answer means that no question may be asked, and an empty expected path means that
    // Save must refuse.
    struct Case {
        const char* what;
        QString typed;
        const char* answer;     // the question for a missing folder
        QString expected;       // relative to the files folder; "" : refused
        const char* reason;     // part of the error when refused
    };
    // "Case.pdf" differs from case.pdf in one letter's case and must count as a real rename. As
    // the old path must be gone afterwards, this needs a file system that tells case apart.
    const Case cases[] = {
        {"no extension: the old one", "plain", "", "plain.pdf", ""},
        {"another case is another name", "Case.pdf", "", "Case.pdf", ""},
        {"a folder of the file's folder, made after yes", "sub/moved", "yes", "sub/moved.pdf", ""},
        {"a missing folder refused", "nosuch/moved", "no", "", "was not created"},
        {"a folder above", "../up", "", "../up.pdf", ""},
        {"an existing name", "taken.pdf", "", "", "already exists"},
        {"a control character", QStringLiteral("bad\u0007name"), "", "", "control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString pdf = makePdf("case.pdf");
        // Rewritten for each case, though only one of them types its name, so its bytes can be
        // compared every time.
        const QString taken = makePdf("taken.pdf", "/Title (Taken)");
        const QByteArray takenBytes = readFileBytes(taken);
        const QString folder = QFileInfo(pdf).absolutePath();
        Pane pane;
        pane.open(pdf, true);
        pane.set("System.Title", "Moved title");
        pane.set("System.FileName", c.typed);
        bool asked = false;
        // Stands in for the question to the user. It is called during Save, notes that it was
        // called and gives the case's answer; only "yes" lets the folder be made.
        pane->ConfirmMakeFolder = [&](const QString& question) {
            asked = true;
            EXPECT_TRUE(question.contains("nosuch") || question.contains("sub"));
            return QByteArray(c.answer) == "yes";
        };
        const bool saved = pane->SaveMetadataBtnClick();
        // Checks both directions: a missing folder must lead to a question, and a name in an
        // existing folder must not.
        EXPECT_EQ(asked, QByteArray(c.answer) != "");
        EXPECT_EQ(readFileBytes(taken), takenBytes) << "an existing file is never replaced";
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(pane->LastSaveError().contains(c.reason)) << pane->LastSaveError().toStdString();
            EXPECT_TRUE(QFileInfo::exists(pdf));
            EXPECT_EQ(pdfinfoField(pdf, "Title"), "Old title") << "nothing written before a refused name";
            EXPECT_EQ(pane->SourceFileName(), pdf);
            continue;
        }
        ASSERT_TRUE(saved) << pane->LastSaveError().toStdString();
        // cleanPath resolves the "..", so "files/../up.pdf" becomes "up.pdf" beside the files
        // folder and can be compared with the path the pane reports.
        const QString target = QDir::cleanPath(folder + u'/' + c.expected);
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(pdf));
        EXPECT_EQ(pdfinfoField(target, "Title"), "Moved title");
        // The pane follows the file to its new place, so a later Save goes there. After a refusal
        // it stays with the old path, as checked above.
        EXPECT_EQ(pane->SourceFileName(), target);
        EXPECT_EQ(pane.data("System.FileName").Value, QFileInfo(target).fileName());
        // Removes what the case left behind, so no target or subfolder stands in the way of a
        // later case or run.
        QFile::remove(target);
        QDir(folder + "/sub").removeRecursively();
    }
}

// ---------------------------------------------------------------- keys and layout

TEST(MetadataPaneKeys, DownEscAndEnterAsTheEditorsAndTheListTakeThem)
{
    // This order fixes the row numbers used below: title 0, subject 1, creation date 2, author 3.
    setPreviewDetails("prop:System.Title;System.Subject;PDFTessivo.PDF.CreationDate;System.Author");
    const QString pdf = makePdf("keys.pdf");
    Pane pane;
    pane.open(pdf);
    // Shown for real because a hidden widget does not get the keyboard focus, which the date
    // editor is given below.
    pane->show();
    // Down in a text editor moves editing to the next row, keeping the text.
    auto* title = qobject_cast<QLineEdit*>(openEditor(pane, 0));
    ASSERT_TRUE(title);
    title->setText("Typed");
    sendKey(title, Qt::Key_Down);
    // Waits instead of checking once, since the next row's editor may be opened only by a queued
    // event.
    ASSERT_TRUE(waitFor([&] {
        return qobject_cast<QLineEdit*>(pane->MetadataVST->indexWidget(pane->MetadataVST->model()->index(1, 1)));
    }));
    EXPECT_EQ(pane.data("System.Title").Value, "Typed");
    EXPECT_EQ(pane->MetadataVST->currentIndex().row(), 1);
    // Down in the date editor changes its field and stays.
    auto* subject = qobject_cast<QLineEdit*>(pane->MetadataVST->indexWidget(pane->MetadataVST->model()->index(1, 1)));
    // In an editor Enter only ends the edit. The typed title is still pending afterwards, as the
    // toolbar check further down shows.
    sendKey(subject, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(pane->MetadataVST->IsEditing()) << "Enter ends the edit";
    auto* picker = qobject_cast<TDateTimePickerEx*>(openEditor(pane, 2));
    ASSERT_TRUE(picker);
    picker->SetDateTime(QDateTime(QDate(2024, 5, 10), QTime(8, 0)));
    picker->DatePicker->setFocus();
    // Down changes the section the cursor is in, so the day is chosen first: 10 May becomes 9 May.
    // Unlike in a text editor, the current row stays at 2.
    picker->DatePicker->setCurrentSection(QDateTimeEdit::DaySection);
    sendKey(picker->DatePicker, Qt::Key_Down);
    EXPECT_EQ(picker->DatePicker->date(), QDate(2024, 5, 9));
    EXPECT_EQ(pane->MetadataVST->currentIndex().row(), 2);
    // Esc cancels the edit (key up), then Esc in the list drops the changes.
    sendKey(picker->DatePicker, Qt::Key_Escape);
    // Sent as a pair, as a keyboard would, because the cancelling happens when the key goes up.
    sendKey(picker->DatePicker, Qt::Key_Escape, QEvent::KeyRelease);
    QApplication::processEvents();
    EXPECT_FALSE(pane->MetadataVST->IsEditing());
    // Empty because the file has no creation date: neither the date set in the picker nor the day
    // changed by Down was taken over.
    EXPECT_EQ(pane.data("PDFTessivo.PDF.CreationDate").Value, "") << "a cancelled edit changes nothing";
    ASSERT_TRUE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
    // The same key sent to the list, with no edit open, drops the pending title typed at the
    // start.
    sendKey(pane->MetadataVST, Qt::Key_Escape);
    EXPECT_FALSE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
    EXPECT_EQ(pane.data("System.Title").Value, "Old title");
    // Enter in the window saves.
    pane.set("System.Title", "Entered");
    // Sent to the form with no editor open, Enter writes the file, whereas in an editor it only
    // ended the edit.
    sendKey(pane.form, Qt::Key_Return);
    EXPECT_EQ(pdfinfoField(pdf, "Title"), "Entered");
    EXPECT_FALSE(pane->MetadataOptToolBar->isVisibleTo(pane->MetadataPanel));
}

TEST(MetadataPaneLayout, TheWindowTheHeightAndTheWarningBar)
{
    const QString pdf = makePdf("layout.pdf");
    {
        Pane pane;
        pane.open(pdf);
        // The height stays within the window less 100 pixels.
        pane->SetMetadataPanelHeight(5000);
        // For a pane 600 pixels high, 5000 is cut to 500.
        EXPECT_EQ(pane->MetadataPanelHeight(), pane->height() - 100);
        pane->SetMetadataPanelHeight(0);
        // A height of 0 is not kept as such: it becomes 1, and the view option is switched off
        // along with it. Setting a real height below switches it on again.
        EXPECT_EQ(pane->MetadataPanelHeight(), 1);
        EXPECT_FALSE(pane->ViewMetadataPane->isChecked());
        EXPECT_FALSE(pane->MetadataVST->isVisibleTo(pane.form));
        pane->SetMetadataPanelHeight(150);
        EXPECT_TRUE(pane->ViewMetadataPane->isChecked());

        // The separate window: placed 50 pixels below the pane's corner; the
        // user's close clears the option.
        pane->MetadataPaneOnStandaloneWindow->setChecked(true);
        pane->ViewMetadataPaneClick();
        TMetadataPanelForm* window = pane->MetadataWindow();
        ASSERT_TRUE(window);
        // The panel is moved into the new window and not built a second time, so window() tells
        // where it is at the moment.
        EXPECT_EQ(pane->MetadataPanel->window(), window);
        EXPECT_EQ(window->pos(), pane->mapToGlobal(QPoint(0, 0)) + QPoint(0, 50));
        EXPECT_FALSE(pane->MetadataRows().empty());
        window->close();
        // The window may go only through the event loop. From here on the local pointer is not
        // used again.
        QApplication::processEvents();
        EXPECT_FALSE(pane->MetadataWindow());
        EXPECT_FALSE(pane->MetadataPaneOnStandaloneWindow->isChecked());
        EXPECT_EQ(pane->MetadataPanel->window(), pane.form);
        // The height set before the panel moved out is restored when it comes back.
        EXPECT_EQ(pane->MetadataPanelHeight(), 150);
    }
    {
        // Closed by Unload: the option stays, the next window takes the bounds.
        Pane pane;
        pane.open(pdf);
        pane->MetadataPaneOnStandaloneWindow->setChecked(true);
        pane->ViewMetadataPaneClick();
        ASSERT_TRUE(pane->MetadataWindow());
        // Bounds unlike the default place, so finding them again after Unload shows that they were
        // taken from this window.
        pane->MetadataWindow()->setGeometry(QRect(40, 60, 320, 200));
        pane.container->Unload();
        QApplication::processEvents();
        EXPECT_FALSE(pane->MetadataWindow());
        // Differs from the user's close above, which clears the option: here the document went
        // away, not the wish for a separate window.
        EXPECT_TRUE(pane->MetadataPaneOnStandaloneWindow->isChecked());
        EXPECT_EQ(pane->MetadataWindowBounds(), QRect(40, 60, 320, 200));
        // The warning bar's close square hides it.
        pane->ShowWarning("Something");
        TWarningBar* bar = pane->WarningMsgPaintBox;
        bar->resize(300, 22);
        // Asked for after the resize, so the point lies in the square where it is now.
        const QPoint inside = bar->CloseRect().center();
        // A move comes before the release, as with a real mouse. It sets CloseHot, the mark that
        // the pointer is over the square.
        QMouseEvent move(QEvent::MouseMove, inside, bar->mapToGlobal(inside), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        EXPECT_TRUE(bar->CloseHot);
        // The left button is the one that changed, while the set of buttons still held is empty,
        // as Qt reports a release.
        QMouseEvent up(QEvent::MouseButtonRelease, inside, bar->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(bar, &up);
        EXPECT_FALSE(pane->WarningShown());
        // Elsewhere on the bar a click leaves it.
        pane->ShowWarning("Again");
        // A point near the left end of the 300 pixel bar, away from the close square.
        const QPoint text(20, 10);
        QMouseEvent away(QEvent::MouseMove, text, bar->mapToGlobal(text), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &away);
        QMouseEvent up2(QEvent::MouseButtonRelease, text, bar->mapToGlobal(text), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
        QApplication::sendEvent(bar, &up2);
        EXPECT_TRUE(pane->WarningShown());
    }
}

TEST(MetadataPaneLayout, ThePaneGoesWhileTheDocumentLoadsOrAResizeWaits)
{
    // The last reference goes (the host ended) with the metadata pane shown,
    // in the pane or in its own window, while the reader still loads or lays
    // out and a resize and a splitter move wait in the queue.
    const QString pdf = makePdf("teardown.pdf");
    // Six runs. With 0 no events are handled after opening, so what was queued is still waiting; 1
    // and 50 ms stop the loading at later stages.
    for (const bool standalone : {false, true})
        for (const int settle : {0, 1, 50}) {
            SCOPED_TRACE(testing::Message() << "standalone " << standalone << " settle " << settle);
            Pane pane;
            pane.form->show();
            // Set before open(), whose click handler then puts the panel straight into its own
            // window.
            pane->MetadataPaneOnStandaloneWindow->setChecked(standalone);
            pane.open(pdf);
            ASSERT_TRUE(pane->BuiltinReader());
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < settle)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            // These two leave the resize and the splitter move in the queue: no event loop runs
            // between here and the release.
            pane->resize(640, 520);
            pane->SetMetadataPanelHeight(180);
            // A QPointer turns null when its object is destroyed, so the checks below can ask
            // about the form and the reader without touching freed memory.
            QPointer<TPreviewPaneForm> form = pane.form;
            QPointer<reader::TDocumentReaderForm> reader = pane->BuiltinReader();
            // The last reference. The form and its reader must be gone when this returns, not at
            // the next pass of the event loop, so both are checked before events run. pane.form
            // dangles from here on.
            pane.container.reset();
            EXPECT_FALSE(form);
            EXPECT_FALSE(reader);
            // Runs what is still queued after the form has gone. A delayed call that still reached
            // for the form or the reader would show up here.
            QApplication::processEvents();
        }
}
