// The stamp window in this process: its objects list (each create button,
// delete, move, duplicate, pictures and PDF pages that cannot be used), its
// file list with page rules, and templates: byte-identical round trips,
// the save options dialog, the recent list, failed saves and damaged files;
// and the runs: start parameters, each save mode, backups, targets that
// exist, failures and Cancel, new names, previews, file modes and the
// output settings, the outputs judged by qpdf, pdftotext and their bytes.

#include "../ui/UiTestSupport.h"
#include "../engineassembler/AssemblerTestUtil.h"
#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include "core/config/IniCfgHelper.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "core/ui/WindowDriver.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/ui/InsertMultimediaForm.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::stamps;
using tessivo::pdf::engine::TStampJobExtraOptions;
using tessivo::pdf::engine::TStampObject;

namespace {

// Gives a string as a quoted and escaped JSON literal, for splicing file paths into hand-written
// JSON. A single string can't be relied on to serialize alone, so it goes into an array and the
// brackets are cut off: a"b becomes ["a\"b"], then "a\"b" with its own quotes kept.
QString jsonText(const QString& s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Gives each test its own folder, a report file that the window writes its events to, and helpers
// that drive the window by JSON steps. A test acts through step() or a direct call, then reads
// what the window said through messages(). The window, the environment and the hooks live in this
// process, so TearDown has to undo what a test set.
class StampWindowBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        RegisterStampWindowKinds();
        // The counter is shared by the fixtures derived from this class, so two tests in one
        // process don't get the same folder. A folder of that number may remain from an earlier
        // run, hence the removal before it is made.
        dir = testTempDir() + QStringLiteral("/stampwin%1/").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        report = dir + "report.jsonl";
        qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
        // Answers queued by an earlier test and not used would otherwise be taken by this test's
        // first dialog. Draining the queue makes each test start with nobody answering.
        while (TWindowDriver::TakeAnswer()) {
        }
    }
    // Puts the process-wide state back, since the next test runs in the same process and would
    // inherit the drive setting, the prompt or a failing save.
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        qunsetenv("TESSIVO_UI_DRIVE");
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        // A test's prompt may capture its local variables by reference, so it must not outlive the
        // test.
        pdf::SetPasswordPrompt({});
        SetSafeOutputFaultHook(nullptr);
    }

    // Builds a window with the files already set, then shows it unless show is false. Tests pass
    // false when start parameters or a template have to go in before the first showing. The caller
    // owns the window, and destroying it matters: that is when the recent list is stored and the
    // last preview is deleted.
    std::unique_ptr<TStampWatermarkForm> window(const QStringList& files = {}, bool show = true)
    {
        auto w = std::make_unique<TStampWatermarkForm>();
        TBatchFileArray batch;
        for (const QString& f : files)
            batch.push_back({f, nullptr});
        w->SetBatchFiles(batch);
        if (show) {
            w->show();
            QCoreApplication::processEvents();
        }
        return w;
    }
    // The file helpers that return a path check with EXPECT, because a fatal ASSERT can only be
    // used in a function that returns void. The path comes back even when writing failed, and the
    // test then goes on with it.
    QString write(const QString& leaf, const QByteArray& bytes)
    {
        EXPECT_TRUE(writeFileBytes(dir + leaf, bytes));
        return dir + leaf;
    }
    // The image format follows from the suffix in leaf. Colour and size can be chosen where a test
    // looks at them, as the poster of 64 by 48 does.
    QString picture(const QString& leaf, QColor colour = Qt::red, QSize size = {40, 30})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(dir + leaf));
        return dir + leaf;
    }
    // A template built from the model's JSON.
    QString model(const QString& name, const QString& json, const QStringList& extra = {})
    {
        // The JSON is kept beside the template as name.json, and a separate probe process builds
        // name.stp from it. The template is therefore not written by the window under test. The
        // extra arguments go to the probe, for example --embed.
        const QString spec = write(name + ".json", json.toUtf8());
        const ProcessResult r = runProbe(QStringList{"stampmodel", "build", spec, dir + name + ".stp"} + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return dir + name + ".stp";
    }
    // Runs one driver step on the window and then lets the event loop run, so that queued effects
    // are in place before the test looks at the window. The reason for a failure goes to
    // lastError, which the callers print with their assertion.
    bool step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        const bool ok = TWindowDriver::RunStep(&w, s, error);
        lastError = error;
        QCoreApplication::processEvents();
        return ok;
    }
    // Puts a file name in the queue for the next file dialog. It has to come before the call that
    // opens the dialog, since that call takes the answer while it runs.
    void answerFile(QWidget& w, const QString& file) { EXPECT_TRUE(step(w, {{"file", file}})); }
    // The messages reported since the last call.
    QList<QJsonObject> messages()
    {
        QList<QJsonObject> out;
        // The report is read whole on each call, and seenLines tells where the new part starts.
        // Calling this without using the result discards what was reported so far, which the tests
        // do before they count messages.
        const QList<QByteArray> lines = readFileBytes(report).split('\n');
        for (int i = seenLines; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            // Events of the kinds "open" and "save" are left out, so a test that expects exactly
            // one message is not disturbed by them.
            if (o.value("event").toString() == "message" && o.value("kind").toString() != "open"
                && o.value("kind").toString() != "save")
                out << o;
        }
        // The report ends in a newline, so the split gives an empty last piece that is not a line
        // yet. Two lines "a\nb\n" split into three pieces and seenLines becomes 2, where the third
        // line will start. An empty report gives one piece and 0.
        seenLines = std::max(int(lines.size()) - 1, 0);
        return out;
    }

    static inline int counter = 0;
    QString dir, report, lastError;
    // Number of report lines that messages() has already handed out. Setting it to 0 makes the
    // next call read from the start again.
    int seenLines = 0;
};

// ---- objects ----------------------------------------------------------------------------------

class StampWindowObjects : public StampWindowBase {};

// Clicks three create buttons in turn on one window, so the objects pile up and their indices 0
// and 1 are used again below for the text and the barcode.
TEST_F(StampWindowObjects, EachCreateButtonMakesItsKindWithItsDefaults)
{
    auto w = window();
    const struct {
        const char* button;
        const char* caption;
        uint8_t kind;
    } cases[] = {{"CreateNewTextObject", "Text", 0}, {"CreateNewBarcodeBtn", "Barcode", 0}, {"CreateNewShapeObj", "Shape", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // A new object goes to the end, so the count before the click is the index of the object
        // the click makes. That index is also what must be selected afterwards.
        const int before = w->Model().Count();
        ASSERT_TRUE(step(*w, {{"click", c.button}})) << lastError.toStdString();
        ASSERT_EQ(w->Model().Count(), before + 1);
        const TStampObject* o = w->Model().GetItem(before);
        // Text and barcode share kind 0 and are told apart by TextKind, 0 against 1, which is
        // checked further down. The captions are already different here.
        EXPECT_EQ(o->Kind, c.kind);
        EXPECT_EQ(w->SelectedObject(), before);
        EXPECT_EQ(w->ObjectRows().last().toObject()["caption"].toString(), c.caption);
        EXPECT_EQ(w->ObjectRows().last().toObject()["name"].toString(), o->GetDisplayName());
    }
    // The barcode: rotation 0 and size 10; the text keeps the kind's own.
    TStampTextObject fresh(nullptr, pdf::engine::kStampModelVersion);
    const auto* text = static_cast<TStampTextObject*>(w->Model().GetItem(0));
    const auto* barcode = static_cast<TStampTextObject*>(w->Model().GetItem(1));
    EXPECT_EQ(text->TextKind, 0);
    EXPECT_EQ(text->Font.Size, fresh.Font.Size);
    EXPECT_EQ(text->Rotation, fresh.Rotation);
    EXPECT_EQ(barcode->TextKind, 1);
    EXPECT_EQ(barcode->Font.Size, 10);
    EXPECT_EQ(barcode->Rotation, 0.0f);
    // Guards the size check above: if a plain text object also started at 10, a barcode of size 10
    // would prove nothing.
    EXPECT_NE(fresh.Font.Size, 10) << "the barcode's size must be its own";
    // The designer shows the selected object framed in red.
    bool red = false;
    // The picture of the designer is searched pixel by pixel for exactly 255, 0, 0, and both loops
    // stop at the first hit. The place of the frame is not checked, only that one is drawn.
    const QImage canvas = w->DesignerImage();
    for (int y = 0; y < canvas.height() && !red; ++y)
        for (int x = 0; x < canvas.width() && !red; ++x)
            red = canvas.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_TRUE(red);
}

TEST_F(StampWindowObjects, DeleteMoveAndDuplicateKeepTheSelectionAndTheButtonsRight)
{
    // A file is in the list from the start, and Button1 is seen enabled with it. When the button
    // is disabled at the end of the test, the emptied model is therefore the cause.
    auto w = window({write("one.pdf", BlankPagesPdf(1))});
    for (int i = 0; i < 3; ++i)
        w->CreateNewShapeObjClick();
    ASSERT_EQ(w->SelectedObject(), 2);
    // Move enabling at both ends and in the middle.
    const struct {
        int row;
        bool up, down;
    } ends[] = {{0, false, true}, {1, true, true}, {2, true, false}};
    for (const auto& e : ends) {
        w->SelectObject(e.row);
        EXPECT_EQ(w->SpeedButton10->isEnabled(), e.up) << e.row;
        EXPECT_EQ(w->SpeedButton11->isEnabled(), e.down) << e.row;
    }
    // Moving keeps the object selected.
    TStampObject* first = w->Model().GetItem(0);
    w->SelectObject(0);
    ASSERT_TRUE(step(*w, {{"click", "SpeedButton11"}}));
    EXPECT_EQ(w->Model().GetItem(1), first);
    EXPECT_EQ(w->SelectedObject(), 1);

    // A duplicate: 15 right, 15 lower, at the end, selected.
    TStampObject* source = w->Model().GetItem(1);
    source->OffsetX = 100;
    source->OffsetY = 200;
    ASSERT_TRUE(step(*w, {{"click", "DuplicateObjectBtn"}}));
    ASSERT_EQ(w->Model().Count(), 4);
    EXPECT_EQ(w->SelectedObject(), 3);
    EXPECT_EQ(w->Model().GetItem(3)->OffsetX, 115);
    EXPECT_EQ(w->Model().GetItem(3)->OffsetY, 185);
    EXPECT_EQ(w->Model().GetItem(3)->Kind, source->Kind);

    // Deleting the last selects the new last.
    ASSERT_TRUE(step(*w, {{"click", "SpeedButton12"}}));
    ASSERT_EQ(w->Model().Count(), 3);
    EXPECT_EQ(w->SelectedObject(), 2);
    EXPECT_TRUE(w->Button1->isEnabled());
    EXPECT_TRUE(w->PreviewBtn->isEnabled());

    // Control + Delete empties the model and disables what needs an object.
    QTest::keyClick(w->StampObjectsListView, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(w->Model().Count(), 0);
    EXPECT_EQ(w->ObjectRows().size(), 0);
    for (QWidget* b : std::initializer_list<QWidget*>{w->SpeedButton12, w->DuplicateObjectBtn, w->PreviewBtn, w->Button1})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
}

TEST_F(StampWindowObjects, APictureThatCannotBeReadIsReportedAndAddsOrReplacesNothing)
{
    auto w = window();
    const QString bad = write("broken.png", "not a picture at all");
    const QString good = picture("good.png");
    // Drops what was reported so far, so that the count of one below belongs to the unreadable
    // picture alone.
    messages();

    // New: no object is added, and the reason is told.
    answerFile(*w, bad);
    EXPECT_EQ(w->CreateNewIMGObjectClick(), nullptr);
    EXPECT_EQ(w->Model().Count(), 0);
    QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["kind"].toString(), "error");
    EXPECT_TRUE(said[0]["text"].toString().contains(bad)) << said[0]["text"].toString().toStdString();

    // A readable picture makes an object.
    answerFile(*w, good);
    auto* image = dynamic_cast<TStampImageObject*>(w->CreateNewIMGObjectClick());
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->PreviewUsable);
    EXPECT_EQ(image->ImageFileName, good);
    EXPECT_TRUE(messages().isEmpty());

    // Replacing it by the unreadable one keeps the object and its picture.
    answerFile(*w, bad);
    // The double click acts on the selected object, which is the picture just made, and asks for
    // another file. The answer queued in the line before is the unreadable one.
    ASSERT_TRUE(step(*w, {{"dblclick", "StampObjectsListView"}})) << lastError.toStdString();
    ASSERT_EQ(w->Model().Count(), 1);
    // The object must be the same one by address, still with the good file name, so a failed
    // replacement has changed nothing on the way.
    EXPECT_EQ(w->Model().GetItem(0), image);
    EXPECT_EQ(image->ImageFileName, good);
    said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0]["text"].toString().contains(bad));
}

TEST_F(StampWindowObjects, APDFPageFromAnEncryptedFileAsksItsPasswordAndADamagedOneIsReported)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = write("three.pdf", BlankPagesPdf(3));
    const QString locked = dir + "locked.pdf";
    // qpdf takes the user password, the owner password and a key length of 256 bits. The user
    // password is the one the prompt below gives.
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", plain, locked}).exitCode, 0);
    // Starts like a PDF, but the catalog points to object 9, which isn't in the file, and there is
    // no cross-reference table. It fails on its structure and not on its header.
    const QString damaged = write("damaged.pdf", "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R\n%%EOF\n");

    // The password prompt is answered; nothing of it is kept in the model.
    allowDialogs();
    qputenv("TESSIVO_UI_DRIVE", QFile::encodeName(dir + "unused-drive.jsonl"));
    int asked = 0;
    // The prompt counts its calls and checks which file it is asked for. The count of exactly one
    // shows that creating the object, with its page count read, does not ask a second time.
    pdf::SetPasswordPrompt([&](const pdf::TPasswordPromptRequest& r) {
        ++asked;
        EXPECT_EQ(r.fileName, locked);
        return pdf::TPasswordPromptAnswer{true, "user-pw", false};
    });
    auto w = window();
    messages();
    answerFile(*w, locked);
    auto* page = dynamic_cast<TStampPDFPageObject*>(w->CreateNewPdfPageObjectClick());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(page->SourcePageCount, 3);
    EXPECT_EQ(page->PagesSequence, "1");
    EXPECT_EQ(page->WidthPercent, 50);
    EXPECT_EQ(page->HeightPercent, 50);
    EXPECT_EQ(page->SourceFileName, locked);

    // A duplicate keeps the page sequence.
    page->SetPagesSequence("2,3*");
    w->DuplicateObjectBtnClick();
    ASSERT_EQ(w->Model().Count(), 2);
    auto* copy = dynamic_cast<TStampPDFPageObject*>(w->Model().GetItem(1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->PagesSequence, "2,3*");
    EXPECT_EQ(copy->GetSourcePageNumber(0), page->GetSourcePageNumber(0));
    EXPECT_EQ(copy->GetSourcePageNumber(3), page->GetSourcePageNumber(3));
    EXPECT_NE(copy->GetSourcePageNumber(0), copy->GetSourcePageNumber(1));

    // The template says only that a password is needed.
    ASSERT_TRUE(w->SaveTemplateClick(dir + "page.stp"));
    // The file is searched for the password as plain bytes, after the object made from the locked
    // file was saved in it.
    EXPECT_FALSE(readFileBytes(dir + "page.stp").contains("user-pw"));

    messages();
    answerFile(*w, damaged);
    EXPECT_EQ(w->CreateNewPdfPageObjectClick(), nullptr);
    EXPECT_EQ(w->Model().Count(), 2);
    const QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0]["text"].toString().contains(damaged));
}

TEST_F(StampWindowObjects, AMultimediaObjectKeepsItsPostersAspectOnlyWhenThePosterIsNewOrResized)
{
    allowDialogs();
    qputenv("TESSIVO_UI_DRIVE", QFile::encodeName(dir + "unused-drive.jsonl"));
    auto w = window();
    const QString poster = picture("poster.png", Qt::blue, {64, 48});
    // Makes the function that fills in the insert dialog while it is open, ending with a click on
    // the named button. The inner function copies withPoster and button because they are
    // parameters of this one and are gone when the dialog shows. The rest is held by reference and
    // lives as long as the test.
    const auto fill = [&](bool withPoster, const char* button) {
        return [&, withPoster, button](QWidget* d) {
            auto* f = dynamic_cast<TInsertMultimediaForm*>(d);
            ASSERT_NE(f, nullptr);
            QString error;
            EXPECT_TRUE(TWindowDriver::RunStep(d, {{"set", QJsonObject{{"FilePathOrURL", dir + "movie.mp4"}}}}, error))
                << error.toStdString();
            if (withPoster) {
                // The poster's name is queued first, because the select button asks for a file as
                // soon as it is clicked.
                EXPECT_TRUE(TWindowDriver::RunStep(d, {{"file", poster}}, error));
                f->SelectPosterImagetBtnClick();
            }
            EXPECT_TRUE(TWindowDriver::RunStep(d, {{"click", button}}, error)) << error.toStdString();
        };
    };
    // Cancelled: no object is left.
    whenModalShows(fill(false, "CancelBtn"));
    EXPECT_EQ(w->CreateNewMultimediaObjectClick(), nullptr);
    EXPECT_EQ(w->Model().Count(), 0);

    // New without a poster: no aspect kept.
    whenModalShows(fill(false, "OKBtn"));
    auto* bare = dynamic_cast<TStampMultimediaObject*>(w->CreateNewMultimediaObjectClick());
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->MaintainAspectRatio);

    // New with a poster: the poster's size, aspect kept.
    whenModalShows(fill(true, "OKBtn"));
    auto* mm = dynamic_cast<TStampMultimediaObject*>(w->CreateNewMultimediaObjectClick());
    ASSERT_NE(mm, nullptr);
    ASSERT_FALSE(mm->PosterGraphic.isNull());
    // The object takes the poster's 64 by 48 pixels as its width and height, one unit to a pixel.
    EXPECT_EQ(mm->Width, 64.0f);
    EXPECT_EQ(mm->Height, 48.0f);
    EXPECT_TRUE(mm->MaintainAspectRatio);
    EXPECT_EQ(w->Model().Count(), 2);

    // Edited again with the same poster: its own size and aspect stay.
    mm->Width = 20;
    mm->MaintainAspectRatio = false;
    whenModalShows(fill(false, "OKBtn"));
    ASSERT_EQ(w->CreateNewMultimediaObjectClick(mm), mm);
    EXPECT_EQ(mm->Width, 20.0f);
    EXPECT_FALSE(mm->MaintainAspectRatio);
    // Cancelling an edit keeps the object.
    whenModalShows(fill(false, "CancelBtn"));
    // A null result from an edit means only that nothing was changed. The object stays in the
    // model, whereas a cancelled new object leaves none behind.
    EXPECT_EQ(w->CreateNewMultimediaObjectClick(mm), nullptr);
    EXPECT_EQ(w->Model().Count(), 2);
}

// ---- the file list --------------------------------------------------------------------------

class StampWindowFiles : public StampWindowBase {};

TEST_F(StampWindowFiles, RowsGetThePageCountRulesAndUnreadableFilesAreNamed)
{
    const QString one = write("one.pdf", BlankPagesPdf(1));
    const QString twelve = write("twelve.pdf", BlankPagesPdf(12));
    const QString junk = write("junk.pdf", "this is no PDF");
    // The unreadable file stands in the middle on purpose. It gets no row, so row 1 is the third
    // file of the batch and its batchIndex must be 2. Row numbers and batch numbers differ from
    // there on.
    auto w = window({one, junk, twelve});
    const QJsonArray rows = w->FileRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject()["file"].toString(), "one.pdf");
    // The default rule covers the whole file: "1-12" for twelve pages, and plain "1", not "1-1",
    // for a single page.
    EXPECT_EQ(rows[0].toObject()["rule"].toString(), "1");
    EXPECT_EQ(rows[0].toObject()["pages"].toString(), "1");
    EXPECT_EQ(rows[1].toObject()["rule"].toString(), "1-12");
    EXPECT_EQ(rows[1].toObject()["pages"].toString(), "12");
    EXPECT_EQ(rows[1].toObject()["batchIndex"].toInt(), 2);
    EXPECT_EQ(rows[1].toObject()["folder"].toString(), QDir::toNativeSeparators(QFileInfo(twelve).absolutePath()));
    const QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0]["text"].toString().contains(junk));
    EXPECT_FALSE(said[0]["text"].toString().contains(twelve));

    // A start rule goes to every row.
    auto started = window({one, twelve}, false);
    TStampCfg cfg;
    cfg.StampRules = "2-3";
    ASSERT_TRUE(started->ApplyStampCfg(cfg));
    started->show();
    QCoreApplication::processEvents();
    for (const QJsonValue& r : started->FileRows())
        EXPECT_EQ(r.toObject()["rule"].toString(), "2-3");
    // An erroneous one refuses the job.
    auto refused = window({one}, false);
    // Both refusals are made on the same window, one after the other. The rule is cleared before
    // the missing template is tried, so the second refusal can only be due to the template. The
    // reasons are read from the window's log and not from the messages.
    cfg.StampRules = "2-;;";
    EXPECT_FALSE(refused->ApplyStampCfg(cfg));
    EXPECT_TRUE(refused->LogText().contains("Erroneous stamp rule"));
    cfg.StampRules.clear();
    cfg.TemplateFile = dir + "missing.stp";
    EXPECT_FALSE(refused->ApplyStampCfg(cfg));
    EXPECT_TRUE(refused->LogText().contains("Template file not found"));
}

TEST_F(StampWindowFiles, RulesAreEditedAndSetByTheCommands)
{
    auto w = window({write("one.pdf", BlankPagesPdf(1)), write("five.pdf", BlankPagesPdf(5)), write("twelve.pdf", BlankPagesPdf(12))});
    w->PageControl1->setCurrentIndex(1);
    QCoreApplication::processEvents();
    // ';', 'x' and 'X' cannot be typed.
    ASSERT_TRUE(step(*w, {{"edit", QJsonObject{{"list", "FilesListView"}, {"row", 1}, {"column", "rule"},
                                                {"text", "2x;X-4"}}}}))
        << lastError.toStdString();
    EXPECT_EQ(w->FileRule(1), "2-4");
    EXPECT_EQ(w->RuleErrorPosition(), -1);
    // A malformed rule is refused, reported, and the editor opens again at
    // the error.
    messages();
    // Called directly because an x can't get through the editor. This is how "1-3,x4" reaches the
    // check of the rule. The refusal leaves the rule of the row as it was.
    EXPECT_FALSE(w->FilesListViewEdited(1, "1-3,x4"));
    EXPECT_EQ(w->FileRule(1), "2-4");
    EXPECT_GE(w->RuleErrorPosition(), 1);
    const QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["text"].toString(), "Malformed rule. First error position indicated by current cursor position");
    // The editor is looked for only after the event loop has run, so that an opening that was
    // queued has happened. The rule sits in column 1.
    QCoreApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(w->FilesListView->indexWidget(w->FilesListView->model()->index(1, 1)));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "1-3,x4");
    EXPECT_EQ(editor->cursorPosition(), w->RuleErrorPosition());
    EXPECT_FALSE(w->FormCloseQuery()) << "no closing while a rule is edited";
    // closeEditor is a protected slot of the Qt view, so it is called by name through the meta
    // object. The hint makes the view drop the text instead of offering it again as a rule, and
    // the window may then close.
    QMetaObject::invokeMethod(w->FilesListView, "closeEditor", Q_ARG(QWidget*, editor),
                              Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
    w->FilesListView->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->FormCloseQuery());

    // The commands: on the selected rows, or on every row.
    const struct {
        const char* command;
        QJsonArray select;
        QStringList rules;
    } cases[] = {
        {"StampLastPageMnu", {}, {"1", "5", "12"}},
        {"StampFirstPageMnu", {2}, {"1", "5", "1"}},
        {"StampAllPagesMnu", {0, 1}, {"1", "1-5", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(step(*w, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", c.select}}}}))
            << lastError.toStdString();
        ASSERT_TRUE(step(*w, {{"click", c.command}})) << lastError.toStdString();
        EXPECT_EQ((QStringList{w->FileRule(0), w->FileRule(1), w->FileRule(2)}), c.rules);
    }
}

// ---- templates ---------------------------------------------------------------------------------

class StampWindowTemplates : public StampWindowBase {};

TEST_F(StampWindowTemplates, EveryKindOpensAndSavesByteForByte)
{
    const QString pic = picture("pic.png");
    const QString source = write("source.pdf", BlankPagesPdf(2));
    // One object for each kind from 0 to 4, with kind 0 twice, as text and as barcode. The
    // multimedia object has to stay last, because the embedded round cuts it off the end of this
    // text.
    const QString objects =
        "[{\"kind\":0,\"text\":\"Hello [P]\",\"dynamic\":1,\"size\":20},"
        "{\"kind\":0,\"text\":\"12345\",\"textKind\":1},"
        "{\"kind\":1,\"anchor\":8,\"file\":" + jsonText(pic) + ",\"widthPercent\":50},"
        "{\"kind\":2,\"shapeKind\":1,\"width\":10,\"height\":20},"
        "{\"kind\":3,\"file\":" + jsonText(source) + ",\"pagesSequence\":\"2,1*\"},"
        "{\"kind\":4,\"MediaFilename\":" + jsonText(write("movie.mp4", "not really a film")) +
        ",\"PlayerName\":" + jsonText(write("player.swf", "FWS player")) + "}]";
    for (const bool embed : {false, true}) {
        SCOPED_TRACE(embed);
        const QString name = embed ? "embedded" : "linked";
        // A carried multimedia object comes back under the names its files
        // were read into (the kind's own behaviour, the same through
        // "stampmodel resave"): the carried set leaves it out.
        const QString list = embed ? objects.left(objects.lastIndexOf(",{")) + "]" : objects;
        const QString built = model(name, "{\"objects\":" + list + ",\"pagesRange\":\"1-2\",\"margins\":[1,2,3,4]}",
                                    embed ? QStringList{"--embed"} : QStringList{});
        // Opened before the window shows (as a job's template is) and saved
        // straight away, the template comes back byte for byte.
        auto w = window({}, false);
        ASSERT_TRUE(w->TemplateOpenClick(built, true));
        ASSERT_EQ(w->Model().Count(), embed ? 5 : 6);
        const QJsonArray rows = w->ObjectRows();
        QStringList captions;
        for (const QJsonValue& r : rows)
            captions << r.toObject()["caption"].toString();
        // The expected captions are cut to the number of objects, so the embedded round compares
        // the first five and the linked round all six. The order is that of the JSON list.
        EXPECT_EQ(captions, (QStringList{"Text", "Barcode", "Image", "Shape", "PDF page", "Multimedia"}.mid(0, w->Model().Count())));
        const QString saved = dir + name + "-saved.stp";
        ASSERT_TRUE(w->SaveTemplateClick(saved));
        // cmp ends with 0 only when both files are the same byte for byte. Saving under the new
        // name also makes it the name shown in TemplateOpen, which is checked next.
        EXPECT_EQ(runProcess("cmp", {built, saved}).exitCode, 0);
        EXPECT_EQ(w->TemplateOpen->text(), saved);
        if (embed)
            continue; // carried files are read into new temporary names

        // Shown, the designer places every object: only the places it drew
        // them at may differ.
        w->show();
        QCoreApplication::processEvents();
        const QString shownSave = dir + name + "-shown.stp";
        ASSERT_TRUE(w->SaveTemplateClick(shownSave));
        // Turns a template into JSON through the probe and removes what may rightly differ: the
        // designRect of each object and, where a storedFile is present, the names of the temporary
        // files. What is left must be equal in both templates.
        const auto dumped = [](const QString& file) {
            const ProcessResult r = runProbe({"stampmodel", "dump", file});
            QJsonObject o = QJsonDocument::fromJson(r.out).object();
            QJsonArray objects;
            for (const QJsonValue& v : o["objects"].toArray()) {
                QJsonObject object = v.toObject();
                object.remove("designRect");
                for (const char* temporary : {"file", "PosterFilename"})
                    if (object.contains("storedFile"))
                        object.remove(temporary);
                objects.append(object);
            }
            o["objects"] = objects;
            return o;
        };
        EXPECT_EQ(dumped(built), dumped(shownSave));
    }
}

TEST_F(StampWindowTemplates, TheSaveOptionsDialogEnablesAndReadsBack)
{
    // The dialog is tested by itself, without a stamp window, so the test puts the save mode items
    // into the box. Without them a stored mode would have no entry to be shown by.
    TStampTemplateSaveOptionsForm form;
    for (const char* item : {"append", "replace", "folder"})
        form.FileSaveMode->addItem(item);
    form.show();
    // The enabling rules.
    const struct {
        bool modeDefault, fit;
        bool fitEnabled, keepEnabled;
    } enabling[] = {{true, true, false, false}, {false, true, true, true}, {false, false, true, false}};
    for (const auto& e : enabling) {
        (e.modeDefault ? form.StampModeDefault : form.StampModeOverride)->setChecked(true);
        form.FitToPage->setChecked(e.fit);
        EXPECT_EQ(form.FitToPage->isEnabled(), e.fitEnabled);
        EXPECT_EQ(form.MaintainAspectRatio->isEnabled(), e.keepEnabled);
    }
    form.StampPagesRangeDefault->setChecked(true);
    EXPECT_FALSE(form.StampPagesRangePages->isEnabled());
    form.StampPagesRangeOverride->setChecked(true);
    EXPECT_TRUE(form.StampPagesRangePages->isEnabled());

    // Read back: what goes in comes out; a malformed range is not stored.
    const struct {
        TStampJobExtraOptions in;
        QByteArray range;
    } cases[] = {
        {{1, 1, 0, 1, 3, "2-5"}, "2-5"},
        {{0, 0, 1, 0, 0, ""}, ""},
        {{0, 1, 1, 1, 2, "2-;;"}, ""},
    };
    for (const auto& c : cases) {
        // A fresh dialog each time, as the window makes one each time.
        TStampTemplateSaveOptionsForm fresh;
        for (const char* item : {"append", "replace", "folder"})
            fresh.FileSaveMode->addItem(item);
        fresh.SetTemplateSaveOptions(c.in);
        EXPECT_EQ(fresh.StampPagesRangeOverride->isChecked(), !c.in.StampPagesRange.isEmpty());
        TStampJobExtraOptions out;
        // A value that no case expects. If reading back left the range alone when there is nothing
        // to store, "stale" would still be there.
        out.StampPagesRange = "stale";
        fresh.GetTemplateSaveOptions(out);
        EXPECT_EQ(out.EmbedExternalResources, c.in.EmbedExternalResources);
        EXPECT_EQ(out.StampModeOverride, c.in.StampModeOverride);
        EXPECT_EQ(out.FitToPage, c.in.FitToPage);
        EXPECT_EQ(out.MaintainAspectRatio, c.in.MaintainAspectRatio);
        EXPECT_EQ(out.FileSaveMode, c.in.FileSaveMode);
        EXPECT_EQ(out.StampPagesRange, c.range);
    }
    // Leaving a malformed range reports it and puts the caret at the error.
    seenLines = 0;
    messages();
    form.StampPagesRangePages->setText("2-;;");
    EXPECT_FALSE(form.StampPagesRangePagesExit());
    EXPECT_EQ(messages().size(), 1);
    EXPECT_GE(form.StampPagesRangePages->cursorPosition(), 1);
    form.StampPagesRangePages->setText("1-3");
    EXPECT_TRUE(form.StampPagesRangePagesExit());
}

TEST_F(StampWindowTemplates, ATemplatesSaveModeAndFitOptionsApplyOnlyWhenItSetsThem)
{
    // The save mode is stored one higher than the window's mode, which leaves 0 for "not set": 3
    // gives mode 2 and 1 gives mode 0. In the second case fit and keep are 0 in the template, but
    // without the override they are ignored and the window's own stay checked.
    const struct {
        const char* options; // embed, override, fit, keep, save mode
        int saveModeAfter;
        bool fitAfter, keepAfter;
    } cases[] = {
        {"[0,0,0,0,0]", 1, true, true},  // nothing set: the window keeps its own
        {"[0,0,0,0,3]", 2, true, true},  // save mode byte 3: mode 2
        {"[0,1,1,0,1]", 0, true, false}, // override: fit and keep from the template
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const QString t = model(QString("opts%1").arg(++n), QString("{\"objects\":[{\"kind\":2}],\"options\":%1}").arg(c.options));
        auto w = window({write("a.pdf", BlankPagesPdf(2))});
        // Mode 1 is set first because none of the cases leads to it from the template. Finding 1
        // afterwards means the template left the mode alone.
        w->SetSaveMode(1);
        ASSERT_TRUE(w->TemplateOpenClick(t, true));
        EXPECT_EQ(w->SaveMode(), c.saveModeAfter);
        EXPECT_EQ(w->FitToPage->isChecked(), c.fitAfter);
        EXPECT_EQ(w->MaintainAspectRatio->isChecked(), c.keepAfter);
    }
    // A template's range becomes every row's rule.
    const QString ranged = model("ranged", "{\"objects\":[{\"kind\":2}],\"pagesRange\":\"2\"}");
    // With pages 3 and 4 the rows start as "1-3" and "1-4", so finding "2" in both shows that the
    // template's range replaced them.
    auto w = window({write("a.pdf", BlankPagesPdf(3)), write("b.pdf", BlankPagesPdf(4))});
    ASSERT_TRUE(w->TemplateOpenClick(ranged, true));
    EXPECT_EQ(w->FileRule(0), "2");
    EXPECT_EQ(w->FileRule(1), "2");
}

TEST_F(StampWindowTemplates, TheRecentListKeepsTenInPlaceAndSavesOnlyExistingFiles)
{
    QStringList templates;
    // Eleven templates are one more than the list holds, so the last one opened has to push the
    // first one out.
    for (int i = 0; i < 11; ++i)
        templates << model(QString("t%1").arg(i), "{\"objects\":[{\"kind\":2}]}");
    {
        // The window lives in a block of its own because the list is stored when the window is
        // destroyed. The store is opened only after that.
        auto w = window();
        for (const QString& t : templates)
            ASSERT_TRUE(w->TemplateOpenClick(t, true));
        EXPECT_EQ(w->RecentTemplates(), templates.mid(1)) << "the eleventh drops the oldest";
        // Reopening a listed one leaves it in place; the recent item opens it.
        w->Model().Clear();
        // Items count from 0 in a list that now begins with the second template. RecentTemplate2
        // is therefore templates[3], and RecentTemplate4 below is templates[5], the one that gets
        // deleted.
        ASSERT_TRUE(step(*w, {{"click", "RecentTemplate2"}})) << lastError.toStdString();
        EXPECT_EQ(w->TemplateName(), templates[3]);
        EXPECT_EQ(w->Model().Count(), 1);
        EXPECT_EQ(w->RecentTemplates(), templates.mid(1));
        // A deleted one opens nothing and keeps the model.
        ASSERT_TRUE(QFile::remove(templates[5]));
        messages();
        ASSERT_TRUE(step(*w, {{"click", "RecentTemplate4"}}));
        EXPECT_EQ(w->TemplateName(), templates[3]);
        EXPECT_EQ(w->Model().Count(), 1);
        EXPECT_EQ(messages().size(), 1);
    }
    // Saved when the window goes: only files that exist.
    QStringList stored;
    auto store = TINIRegistry::CreateDefault();
    ASSERT_TRUE(store->OpenKey("\\Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems", false));
    // Reads str0, str1 and so on up to the first number that is missing. The names must therefore
    // be numbered without a gap where the deleted file was left out, or the rest of the list would
    // not be found. Nine of the ten entries are expected.
    for (int i = 0; store->ValueExists(QString("str%1").arg(i)); ++i)
        stored << store->ReadString(QString("str%1").arg(i), QString());
    QStringList expected = templates.mid(1);
    expected.removeAll(templates[5]);
    EXPECT_EQ(stored, expected);
    // And read again by the next window.
    auto again = window();
    EXPECT_EQ(again->RecentTemplates(), expected);
}

// Fault hook for saving: it returns an error number to make a step fail, or 0 to let it go on.
// Only the rename fails, as it would on a read-only file system, so the steps before it run
// normally.
int failRename(TSafeOutputStep step, const QString&)
{
    return step == TSafeOutputStep::Rename ? EROFS : 0;
}

TEST_F(StampWindowTemplates, AFailedSaveKeepsTheOldFileAndADamagedTemplateKeepsTheModel)
{
    const QString t = model("kept", "{\"objects\":[{\"kind\":2},{\"kind\":2}]}");
    const QByteArray before = readFileBytes(t);
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(t, true));
    // The third object makes the model differ from the file on disk. Without it a save that went
    // through would write the same content, and comparing the bytes would prove nothing.
    w->CreateNewShapeObjClick();
    messages();
    SetSafeOutputFaultHook(failRename);
    EXPECT_FALSE(w->SaveTemplateClick(t));
    // The hook is removed as soon as the failed save is over, so that it can't affect the steps
    // that follow.
    SetSafeOutputFaultHook(nullptr);
    EXPECT_EQ(readFileBytes(t), before);
    QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0]["text"].toString().contains(t));
    EXPECT_TRUE(said[0]["text"].toString().contains(SystemErrorText(EROFS))) << said[0]["text"].toString().toStdString();

    // Damaged: cut in the middle of its objects.
    const QString damaged = write("damaged.stp", before.left(before.size() / 2));
    ASSERT_EQ(w->Model().Count(), 3);
    EXPECT_FALSE(w->TemplateOpenClick(damaged, true));
    EXPECT_EQ(w->Model().Count(), 3);
    EXPECT_EQ(w->TemplateName(), t);
    said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0]["text"].toString().contains(damaged));
}

// ---- runs ------------------------------------------------------------------------------------

class StampRun : public StampWindowBase {
protected:
    // The base has to be set up first, since the template is written into the folder it makes. The
    // word DRAFTMARK is what expectStamped looks for in the text of each page.
    void SetUp() override
    {
        StampWindowBase::SetUp();
        stamp = model("draft", R"({"objects":[{"kind":0,"text":"DRAFTMARK","size":18,"rotation":0}]})");
    }
    // A file of pages labelled prefix + number, in folder (dir when empty).
    QString pdf(const QString& leaf, const QByteArray& prefix, int pages, QString folder = {})
    {
        // The folder may come with or without a slash at its end, as the callers do both, and it
        // is made if it doesn't exist. cleanPath takes the slash off before the file is written.
        if (folder.isEmpty())
            folder = dir;
        QDir().mkpath(folder);
        assembler::PdfSpec spec;
        for (int i = 1; i <= pages; ++i) {
            assembler::PageSpec p;
            p.Text = prefix + QByteArray::number(i);
            spec.Pages.push_back(p);
        }
        return assembler::writePdf(QDir::cleanPath(folder), leaf, spec);
    }
    // Start parameters that work as they are, so that a test changes just what it is about.
    // Without arguments the run stamps the source itself, backup keeps a copy of the old file, and
    // a folder sends the output there.
    TStampCfg cfg(const QString& folder = {}, bool backup = false)
    {
        TStampCfg c;
        c.TemplateFile = stamp;
        c.OutputFolder = folder;
        c.CreateBackup = backup ? 1 : 0;
        c.ShowErrors = 1;
        return c;
    }
    std::unique_ptr<TStampWatermarkForm> job(const QStringList& files, const TStampCfg& c)
    {
        auto w = std::make_unique<TStampWatermarkForm>();
        // The parameters go in before the files and before the window shows, so the template is
        // already loaded when the file rows are made. Refused parameters are reported with the
        // window's log, but the window is still returned.
        EXPECT_TRUE(w->ApplyStampCfg(c)) << w->LogText().toStdString();
        TBatchFileArray batch;
        for (const QString& f : files)
            batch.push_back({f, nullptr});
        w->SetBatchFiles(batch);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }
    // Clicks the button that starts a run, or a preview when told so, and comes back when the run
    // is over. A failed ASSERT here leaves only this helper, so the test goes on and checks its
    // results.
    void run(TStampWatermarkForm& w, const char* button = "Button1")
    {
        ASSERT_TRUE(step(w, {{"click", button}})) << lastError.toStdString();
    }
    // Every page carries its own label and the stamp.
    static void expectStamped(const QString& file, const QStringList& labels)
    {
        QByteArray why;
        // The file is checked by qpdf before its text is looked at, so an output whose text can be
        // read but whose structure is broken fails too.
        EXPECT_TRUE(assembler::qpdfClean(file, &why)) << file.toStdString() << why.toStdString();
        const QStringList pages = assembler::allPageTexts(file);
        // Fatal, because the loop below takes pages by index and would run past the end of a
        // shorter list.
        ASSERT_EQ(pages.size(), labels.size()) << file.toStdString();
        for (int i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(pages[i].contains(labels[i])) << pages[i].toStdString();
            EXPECT_TRUE(pages[i].contains("DRAFTMARK")) << file.toStdString() << " page " << i + 1;
        }
    }
    static QByteArray sha(const QString& file)
    {
        // sha256sum prints 64 hexadecimal digits and then the file name, so only the digits are
        // kept. A file that can't be read gives "missing", which is unlike the hash of a file that
        // exists.
        const ProcessResult r = runProcess("sha256sum", {file});
        return r.exitCode == 0 ? r.out.left(64) : QByteArray("missing");
    }
    // Reads the whole report each time and leaves seenLines alone, so it doesn't disturb
    // messages(). The events of earlier runs in the same test are included, which is why callers
    // take the last one or count them.
    QList<QJsonObject> events(const QString& name) const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : readFileBytes(report).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("event").toString() == name)
                out << o;
        }
        return out;
    }
    QString stamp;
};

TEST_F(StampRun, StartParametersAreAppliedOrRefused)
{
    // The change is applied to parameters that would be accepted, so a refusal comes from that one
    // change. The fields with defaults are for accepted cases and can be left out.
    struct Case {
        const char* name;
        std::function<void(TStampCfg&)> change;
        bool ok;
        const char* log;
        int mode = 0;
        QStringList texts = {};
        QString bates = {};
    };
    const Case cases[] = {
        {"template missing", [&](TStampCfg& c) { c.TemplateFile = dir + "none.stp"; }, false, "Template file not found"},
        {"malformed rule", [](TStampCfg& c) { c.StampRules = "1-x"; }, false, "Erroneous stamp rule"},
        {"folder", [&](TStampCfg& c) { c.OutputFolder = dir + "out"; c.CreateBackup = 1; }, true, "", 2},
        {"backup", [](TStampCfg& c) { c.CreateBackup = 1; }, true, "", 1},
        {"neither", [](TStampCfg&) {}, true, "", 0},
        {"custom texts", [](TStampCfg& c) { c.DynCustomText = "'a,b',c,'it''s one', d e"; }, true, "", 0,
         {"a,b", "c", "it's one", " d e"}},
        {"Bates start", [](TStampCfg& c) { c.BatesStartNum = "0042"; c.RunDirectly = 1; }, true, "", 0, {}, "0042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStampCfg start = cfg();
        c.change(start);
        auto w = std::make_unique<TStampWatermarkForm>();
        ASSERT_EQ(w->ApplyStampCfg(start), c.ok) << w->LogText().toStdString();
        if (!c.ok) {
            EXPECT_TRUE(w->LogText().contains(c.log)) << w->LogText().toStdString();
            continue;
        }
        EXPECT_EQ(w->Model().Count(), 1) << "the template was opened";
        // The save mode follows from two parameters. A folder gives 2 and wins even when a backup
        // is asked for too, as in the "folder" case. A backup alone gives 1 and neither gives 0.
        EXPECT_EQ(w->SaveMode(), c.mode);
        // The texts are split at commas, except inside single quotes, where a doubled quote stands
        // for one. 'a,b',c,'it''s one', d e gives four texts: a,b then c, then it's one, and last
        // " d e" with its leading space kept.
        EXPECT_EQ(w->Model().CustomTexts, c.texts);
        // The start number is kept as text, so the zeros in front of "0042" are not lost.
        EXPECT_EQ(w->Model().BatesStartText, c.bates);
        EXPECT_EQ(w->StartParameters().RunDirectly, start.RunDirectly);
        EXPECT_EQ(w->StartParameters().ShowErrors, 1);
    }
}

TEST_F(StampRun, EachSaveModeStampsTheFileAndKeepsWhatItShould)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("sha256sum");
    struct Case {
        const char* name;
        bool backup;
        int folder; // 0 none, 1 another folder, 2 the source's own (by another spelling)
        QStringList leaves; // of the source's folder afterwards
    };
    const Case cases[] = {
        {"append to the source", false, 0, {"a.pdf"}},
        {"replace, keep a backup", true, 0, {"a.bak.pdf", "a.pdf"}},
        {"into another folder", false, 1, {"a.pdf"}},
        {"into the source's folder", false, 2, {"a.bak.pdf", "a.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to an element of the array, so subtracting the array's start gives the number
        // of the case. Each case gets its own source folder and output folder, and the list of
        // leaves afterwards is not mixed with files of another case.
        const QString sub = dir + QString::number(&c - cases) + "/";
        const QString a = pdf("a.pdf", "A", 2, sub);
        const QByteArray original = sha(a);
        const QString out = dir + QString::number(&c - cases) + "out/";
        QDir().mkpath(out);
        // The third kind spells the source's folder in a roundabout way, such as 3/../3 for case
        // 3. The window has to see that it is the same folder: the target is then the source
        // itself, and a backup is expected although none was asked for.
        const QString folder = c.folder == 1 ? out : c.folder == 2 ? sub + "../" + QString::number(&c - cases) : "";
        auto w = job({a}, cfg(folder, c.backup));
        run(*w);
        const QString target = c.folder == 1 ? out + "a.pdf" : a;
        expectStamped(target, {"A1", "A2"});
        EXPECT_EQ(assembler::leaves(sub), c.leaves);
        if (c.leaves.contains("a.bak.pdf")) {
            // The backup must be the source as it was before the run, byte for byte, and not a
            // stamped or rewritten one.
            EXPECT_EQ(sha(sub + "a.bak.pdf"), original);
        }
        if (c.folder == 1) {
            EXPECT_EQ(sha(a), original) << "the source stays as it was";
        }
        EXPECT_EQ(w->SucceededFiles(), 1);
        EXPECT_FALSE(w->isVisible()) << "a run with a success closes the window";
        const QList<QJsonObject> outputs = events("output");
        ASSERT_FALSE(outputs.isEmpty());
        // Canonical paths are compared because the reported path may still contain the "..". The
        // last output event is used, since the earlier cases left theirs in the same report.
        EXPECT_EQ(QFileInfo(outputs.back()["path"].toString()).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
    }
}

TEST_F(StampRun, ASecondBackupRunKeepsBothEarlierVersions)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("sha256sum");
    const QString a = pdf("a.pdf", "A", 1);
    const QByteArray original = sha(a);
    // The window is a temporary, so it is destroyed at the end of this statement. The second run
    // gets a window of its own that knows nothing of the first.
    run(*job({a}, cfg({}, true)));
    const QByteArray once = sha(a);
    run(*job({a}, cfg({}, true)));
    EXPECT_EQ(sha(dir + "a.bak.pdf"), original);
    // The name a.bak.pdf is taken by the first run's backup, so the second one gets [1] and the
    // original isn't overwritten. It holds the file as it was after one stamping.
    EXPECT_EQ(sha(dir + "a.bak[1].pdf"), once);
    expectStamped(a, {"A1"});
    // Stamped again: the second update follows the first.
    EXPECT_NE(sha(a), once);
    EXPECT_GT(QFileInfo(a).size(), QFileInfo(dir + "a.bak[1].pdf").size());
}

TEST_F(StampRun, ModesOfTheSourceAreKept)
{
    ASSEMBLER_REQUIRE_ORACLES();
    for (const bool backup : {false, true})
        for (const QFile::Permissions mode : {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup,
                                              QFile::ReadOwner | QFile::WriteOwner}) {
            SCOPED_TRACE(QString("backup %1 mode %2").arg(backup).arg(int(mode), 0, 16).toStdString());
            // The source is written anew in each round and the last backup is removed, so each
            // round starts from an unstamped file. The mode is set afterwards, as writing the file
            // may give it another one.
            const QString a = pdf("m.pdf", "M", 1);
            QFile::remove(dir + "m.bak.pdf");
            ASSERT_TRUE(QFile::setPermissions(a, mode));
            run(*job({a}, cfg({}, backup)));
            expectStamped(a, {"M1"});
            // Owner, group and others as they were (the user's bits repeat the owner's).
            EXPECT_EQ(int(QFileInfo(a).permissions()) & 0x7077, int(mode) & 0x7077);
            EXPECT_EQ(QFileInfo(a).ownerId(), ::getuid());
        }
}

// Stamped in place, a signed file gets an update after its signed bytes:
// the signature still verifies, and no longer covers the whole file.
TEST_F(StampRun, ASignedFileStampedInPlaceStillVerifies)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfsig");
    ASSEMBLER_REQUIRE_ORACLES();
    const QString signedFile = dir + "signed.pdf";
    ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/digitally-signed.pdf", signedFile));
    // A copy takes over the permissions of its source, and the corpus may be read-only. The run
    // has to be able to write to this file.
    QFile::setPermissions(signedFile, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = readFileBytes(signedFile);
    auto w = job({signedFile}, cfg());
    // Mode 0 is the one that appends to the file. The check that the old bytes come first,
    // unchanged, makes sense only in this mode.
    ASSERT_EQ(w->SaveMode(), 0);
    run(*w);
    EXPECT_EQ(w->SucceededFiles(), 1) << w->LogText().toStdString();
    const QByteArray after = readFileBytes(signedFile);
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(after.startsWith(before)) << "every signed byte kept";
    const ProcessResult sig = runProcess("pdfsig", {signedFile});
    EXPECT_TRUE(sig.out.contains("Signature is Valid")) << sig.out.toStdString();
    // pdfsig prints this line when the signature covers the whole file. After the update it must
    // be gone while the signature is still valid.
    EXPECT_FALSE(sig.out.contains("Total document signed")) << sig.out.toStdString();
    // value(0) gives an empty text if no page could be read, so the check fails instead of reading
    // outside the list.
    EXPECT_TRUE(assembler::allPageTexts(signedFile).value(0).contains("DRAFTMARK"));
}

TEST_F(StampRun, ATargetThatExistsIsAskedAboutAndSkippedUnlessReplaced)
{
    ASSEMBLER_REQUIRE_ORACLES();
    // Two sources of the same name in different folders meet in one output folder. The first is
    // written without a question and the second finds its name taken. The labels X and Y tell
    // which of them the file came from.
    const QString x = pdf("a.pdf", "X", 1, dir + "x");
    const QString y = pdf("a.pdf", "Y", 1, dir + "y");
    const QString out = dir + "out/";
    QDir().mkpath(out);
    {
        // Nobody answers: the file that exists is kept.
        auto w = job({x, y}, cfg(out));
        run(*w);
        expectStamped(out + "a.pdf", {"X1"});
        EXPECT_TRUE(w->isVisible()) << "a skipped file keeps the window open";
        const QList<QJsonObject> asked = messages();
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0]["text"].toString().contains(out + "a.pdf"));
        // With no answer in the queue the question counts as answered with "no", so an unattended
        // run doesn't overwrite a file.
        EXPECT_EQ(asked[0]["answer"].toString(), "no");
        const QList<QJsonObject> logs = events("runlog");
        ASSERT_FALSE(logs.isEmpty());
        EXPECT_TRUE(logs.back()["lines"].toArray().at(0).toString().contains(out + "a.pdf"));
    }
    {
        // Replace: the second source's output takes the name.
        const QString fresh = dir + "fresh/";
        QDir().mkpath(fresh);
        auto w = job({x, y}, cfg(fresh));
        // Queued before the run, because the question comes up while it is going on.
        ASSERT_TRUE(step(*w, {{"answer", "yes"}}));
        run(*w);
        expectStamped(fresh + "a.pdf", {"Y1"});
        // Replacing leaves one file. Neither the first output under another name nor a temporary
        // file may remain beside it.
        EXPECT_EQ(assembler::leaves(fresh), QStringList{"a.pdf"});
        EXPECT_FALSE(w->isVisible());
    }
    // The sources are untouched.
    EXPECT_EQ(assembler::allPageTexts(x), QStringList{"X1"});
    EXPECT_EQ(assembler::allPageTexts(y), QStringList{"Y1"});
}

TEST_F(StampRun, AFailedFileIsAskedAboutAndCancelStopsTheRun)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("sha256sum");
    const QString a = pdf("a.pdf", "A", 1);
    const QString b = pdf("b.pdf", "B", 1);
    // Hash of the second source before any run. Whether it has changed tells if the run went on
    // after the failure.
    const QByteArray bBefore = sha(b);
    struct Case {
        const char* name;
        QStringList files;
        const char* answer; // "" for nobody
        const char* reported;
        bool bStamped;
    };
    const Case cases[] = {
        {"first of two, Cancel", {a, b}, "cancel", "cancel", false},
        {"first of two, nobody", {a, b}, "", "ignore", true},
        {"the only file offers OK", {a}, "", "ok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = job(c.files, cfg());
        // Damaged after the list was made: the run finds out.
        const QByteArray good = readFileBytes(a);
        ASSERT_TRUE(writeFileBytes(a, "%PDF-1.4\nbroken"));
        messages();
        if (*c.answer) {
            ASSERT_TRUE(step(*w, {{"answer", c.answer}}));
        }
        run(*w);
        const QList<QJsonObject> asked = messages();
        ASSERT_GE(asked.size(), 1);
        EXPECT_TRUE(asked[0]["text"].toString().contains("Operation failed")) << asked[0]["text"].toString().toStdString();
        EXPECT_TRUE(asked[0]["text"].toString().contains(a));
        // What an unanswered question reports depends on the files left: "ignore" when another one
        // follows, so the run goes on with it, and "ok" for the only file, where there is nothing
        // to choose.
        EXPECT_EQ(asked[0]["answer"].toString(), c.reported);
        EXPECT_EQ(sha(b) != bBefore, c.bStamped);
        EXPECT_EQ(w->FailedFiles(), 1);
        EXPECT_TRUE(w->isVisible()) << "a run with a failure stays open, its log shown";
        EXPECT_TRUE(w->RunLogMemo->isVisible());
        EXPECT_TRUE(w->RunLogMemo->toPlainText().contains(a));
        ASSERT_TRUE(writeFileBytes(a, good));
        if (c.bStamped) {
            expectStamped(b, {"B1"});
            // Built from the same single page with the text B1 as at the start, so that its hash
            // is bBefore again. The last case requires this file to be unchanged, and its stamped
            // version would break that.
            ASSERT_TRUE(writeFileBytes(b, assembler::makePdf([] {
                assembler::PdfSpec s;
                assembler::PageSpec p;
                p.Text = "B1";
                s.Pages.push_back(p);
                return s;
            }())));
        }
    }
}

TEST_F(StampRun, NewNamesComeFromTheRuleAndStayInTheFolder)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString a = pdf("a.pdf", "A", 1);
    // A title that looks like a path leading two folders up. The rule [Title] puts it into the new
    // name, so the case shows whether such a name can leave the output folder.
    const ProcessResult tagged = runProcess("exiftool", {"-q", "-overwrite_original", "-Title=../../evil", a});
    ASSERT_EQ(tagged.exitCode, 0) << tagged.err.toStdString();
    struct Case {
        const char* rule;
        QString leaf; // empty: judged below
    };
    const Case cases[] = {{"[F]", "a.pdf"}, {"[F]-x", "a-x.pdf"}, {"[Title]", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QString out = dir + "n" + QString::number(&c - cases) + "/";
        QDir().mkpath(out);
        // The PDF files beside the source before the run, to be compared with those after it. The
        // filter leaves out the template, its JSON and the report.
        const QStringList around = assembler::leaves(dir).filter(".pdf");
        auto w = job({a}, cfg(out));
        ASSERT_TRUE(step(*w, {{"tab", 1}}));
        ASSERT_TRUE(step(*w, {{"click", "GiveStampedFilesNewNameCheckBox"}}));
        // Ticking the box puts in the rule [F], which stands for the source's name without its
        // suffix: a.pdf gives a.pdf, and [F]-x gives a-x.pdf.
        EXPECT_EQ(w->FileNamingRule->text(), "[F]");
        ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"FileNamingRule", c.rule}}}})) << lastError.toStdString();
        run(*w);
        const QStringList written = assembler::leaves(out);
        ASSERT_EQ(written.size(), 1) << written.join(' ').toStdString() << w->LogText().toStdString();
        if (!c.leaf.isEmpty()) {
            EXPECT_EQ(written[0], c.leaf);
        } else {
            // The word from the title is still in the name, but exactly one file was written and
            // it lies directly in the output folder. Nothing has appeared at the places the path
            // might have led to.
            EXPECT_TRUE(written[0].contains("evil")) << written[0].toStdString();
            EXPECT_FALSE(QFileInfo::exists(dir + "../evil.pdf"));
            EXPECT_FALSE(QFileInfo::exists(dir + "evil.pdf"));
        }
        EXPECT_EQ(assembler::leaves(dir).filter(".pdf"), around) << "nothing written beside the source";
        expectStamped(out + written[0], {"A1"});
    }
}

TEST_F(StampRun, CancelBetweenFilesStopsTheRun)
{
    ASSEMBLER_REQUIRE_ORACLES();
    QStringList files;
    // The number is padded to two digits, f00.pdf to f49.pdf, so that an alphabetical list has the
    // same order as the job.
    for (int i = 0; i < 50; ++i)
        files << pdf(QString("f%1.pdf").arg(i, 2, 10, QChar('0')), "F", 1, dir + "in");
    const QString out = dir + "out/";
    QDir().mkpath(out);
    auto w = job(files, cfg(out));
    // This step does nothing yet. It arranges for Button2 to be clicked at the tenth progress
    // event, which falls inside the run started on the next line.
    ASSERT_TRUE(step(*w, {{"on", "progress"}, {"count", 10}, {"click", "Button2"}})) << lastError.toStdString();
    run(*w);
    const QStringList written = assembler::leaves(out);
    EXPECT_GE(written.size(), 1);
    // The bound leaves a little room after the tenth event, but it is far from the fifty files
    // that would be there without the cancel.
    EXPECT_LT(written.size(), 12) << "Cancel stopped the run soon after it was clicked";
    // The files written before the stop must be complete and stamped. A cancelled run may leave
    // files out but not leave one half done.
    for (const QString& leaf : written)
        expectStamped(out + leaf, {"F1"});
    EXPECT_TRUE(w->RunCancelled());
    EXPECT_TRUE(w->isVisible()) << "a cancelled run does not close the window";
    // The progress of the files was reported up to the stop.
    const QList<QJsonObject> progress = events("progress");
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.back()["bar"].toString(), "ProgressBar1");
    // The bar's maximum is the number of files in the job, not of those that were done.
    EXPECT_EQ(progress.back()["max"].toInt(), 50);
}

TEST_F(StampRun, APreviewIsOpenedReplacedAndDeletedWithTheWindow)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("sha256sum");
    const QString a = pdf("a.pdf", "A", 1);
    const QString b = pdf("b.pdf", "B", 3);
    const QByteArray bBefore = sha(b);
    auto w = job({a, b}, cfg());
    ASSERT_TRUE(step(*w, {{"tab", 1}}));
    // The second row is selected, so the preview has to be of b.pdf. Its three pages with the
    // label B show that it isn't simply the first file of the list.
    ASSERT_TRUE(step(*w, {{"select", QJsonObject{{"list", "FilesListView"}, {"rows", QJsonArray{1}}}}}))
        << lastError.toStdString();
    run(*w, "PreviewBtn");
    QList<QJsonObject> opened = events("open");
    ASSERT_EQ(opened.size(), 1) << readFileBytes(report).toStdString();
    const QString first = opened[0]["path"].toString();
    // The preview is a file of its own in the temporary folder. That is why the source can stay as
    // it is and why the window has to delete the preview later.
    EXPECT_TRUE(first.startsWith(GetTempFolder()));
    expectStamped(first, {"B1", "B2", "B3"});
    EXPECT_EQ(sha(b), bBefore) << "a preview leaves the source as it is";
    EXPECT_TRUE(w->isVisible());
    // The page progress of the three pages was shown.
    EXPECT_EQ(events("progress").back()["bar"].toString(), "ProgressBar2");
    run(*w, "PreviewBtn");
    opened = events("open");
    ASSERT_EQ(opened.size(), 2);
    const QString second = opened[1]["path"].toString();
    // A second preview gets a new name and the first one is deleted when it is replaced, so a
    // window has at most one preview on disk here.
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    ASSERT_EQ(events("deleted").size(), 1);
    EXPECT_EQ(events("deleted")[0]["path"].toString(), first);
    EXPECT_TRUE(QFileInfo::exists(second));
    // Destroying the window deletes the preview that is still there. The deletion is reported too,
    // which gives the second "deleted" event.
    w.reset();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_EQ(events("deleted").back()["path"].toString(), second);
}

TEST_F(StampRun, NothingToStampIsSaidAndNothingIsWritten)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString a = pdf("a.pdf", "A", 1);
    {
        // No objects.
        TStampCfg c = cfg();
        c.TemplateFile.clear();
        auto w = job({a}, c);
        // The handler is called directly because the button is disabled while there are no
        // objects, and a click on it would do nothing. The refusal inside the handler is what is
        // tested here.
        w->Button1Click(w->Button1);
        EXPECT_TRUE(w->RunRefused());
        const QList<QJsonObject> said = messages();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.back()["text"].toString().contains("no objects"));
    }
    {
        // No readable file.
        const QString bad = write("bad.pdf", "not a pdf");
        // The template is in order this time and the file is the one at fault, so the refusal
        // comes from the list of files and not from the model.
        auto w = job({bad}, cfg());
        w->Button1Click(w->Button1);
        EXPECT_TRUE(w->RunRefused());
        const QList<QJsonObject> said = messages();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.back()["text"].toString().contains("No file of the job can be read"));
    }
    // The slash at the end of the folder is taken off for the listing. Only the two sources may be
    // there, so neither refused run has left an output or a backup.
    EXPECT_EQ(assembler::leaves(dir.chopped(1)).filter(".pdf"), (QStringList{"a.pdf", "bad.pdf"}));
}

TEST_F(StampRun, OutputSettingsIgnoreModeTwoAndSaveOnlyWhatDiffers)
{
    const QString key = "\\Software\\PDFTessivo\\PDFTools\\Stamp";
    // Puts the store into a known state: a save type and none of the other four values. The window
    // then starts from its built-in settings for those, whatever earlier tests have stored.
    const auto writeStored = [&](int saveType) {
        auto store = TINIRegistry::CreateDefault();
        ASSERT_TRUE(store->OpenKey(key, true));
        store->DeleteValue("FitToPage");
        store->DeleteValue("MaintainAspectRatio");
        store->DeleteValue("GiveStampedFilesNewName");
        store->DeleteValue("FileNamingRule");
        store->WriteInteger("DefaultSaveType", saveType);
        store->CloseKey();
    };
    writeStored(2);
    // Mode 2 needs a folder, which these settings don't hold. A stored 2 is therefore taken as 1,
    // which replaces the source and keeps a backup.
    EXPECT_EQ(window({}, false)->SaveMode(), 1) << "a folder is never the stored default";
    writeStored(0);
    {
        auto w = window({}, false);
        EXPECT_EQ(w->SaveMode(), 0);
        // The button shows only while the settings differ from the stored ones. isHidden is asked
        // instead of isVisible because this window is never shown, and then nothing in it counts
        // as visible.
        EXPECT_TRUE(w->SaveModeAsDefaultBtn->isHidden());
        w->FitToPage->setChecked(false);
        EXPECT_FALSE(w->SaveModeAsDefaultBtn->isHidden());
        // Going back to the stored value hides the button again, so it compares the values and
        // doesn't merely remember that something was clicked.
        w->FitToPage->setChecked(true);
        EXPECT_TRUE(w->SaveModeAsDefaultBtn->isHidden());
        w->FitToPage->setChecked(false);
        w->GiveStampedFilesNewNameCheckBox->click();
        w->FileNamingRule->setText("[F]-s");
        w->SaveModeAsDefaultBtnClick();
        EXPECT_TRUE(w->SaveModeAsDefaultBtn->isHidden());
    }
    auto store = TINIRegistry::CreateDefault();
    ASSERT_TRUE(store->OpenKey(key, false));
    // The default of -1 tells a value that is missing from one stored as 0, so a 0 here was really
    // read from the store.
    EXPECT_EQ(store->ReadInteger("DefaultSaveType", -1), 0) << "as it was";
    EXPECT_EQ(store->ReadInteger("FitToPage", -1), 0);
    EXPECT_EQ(store->ReadInteger("GiveStampedFilesNewName", -1), 1);
    // Only FitToPage and the naming settings were changed. A value that still equals its default
    // is left out of the store.
    EXPECT_FALSE(store->ValueExists("MaintainAspectRatio")) << "unchanged, not written";
    EXPECT_EQ(store->ReadString("FileNamingRule", ""), "[F]-s");
    store->CloseKey();
    // A new window reads the settings afresh, which shows that the values are not only written but
    // also found again under the same names.
    auto again = window({}, false);
    EXPECT_FALSE(again->FitToPage->isChecked());
    EXPECT_TRUE(again->GiveStampedFilesNewNameCheckBox->isChecked());
    EXPECT_EQ(again->FileNamingRule->text(), "[F]-s");
}

} // namespace
