// The stamp window's property panels in this process: every control driven
// as a person sets it (through the window driver), the field it writes,
// the changed flag and the one deferred repaint; loading that writes
// nothing back; each kind saved and reopened against the probe's dump; the
// dynamic-text dialog; and stamped output judged by pdffonts, pdftotext,
// mutool and qpdf.

#include "../ui/UiTestSupport.h"
#include "../engineassembler/AssemblerTestUtil.h"
#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include "core/shell/ColorSelector.h"
#include "core/ui/FloatSpinEdit.h"
#include "core/ui/WindowDriver.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/ui/DynamicTextSettingsForm.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <functional>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <clocale>
#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::stamps;
using tessivo::pdf::engine::TStampObject;

namespace {

// JSON allows only an array or an object at the root of a QJsonDocument, so the string goes
// through a one-element array. The compact form of a"b is ["a\"b"]; mid(1) and chopped(1) take off
// the two brackets and leave the quoted, escaped literal. File paths pass through here before they
// are pasted into a hand-written model.
QString jsonText(const QString& s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Holds what the suites below share: a folder and a report file for each test, a shown stamp
// window, models built and dumped by the probe, and driver steps whose last error is kept. The
// usual order is model(), window(), TemplateOpenClick(), step(), a look at the pending state, then
// settle().
class StampPanelsBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        RegisterStampWindowKinds();
        // The counter gives each test of the process its own folder; a folder left by an earlier
        // run is removed first, so no stale output can satisfy a check.
        dir = testTempDir() + QStringLiteral("/panels%1/").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
        report = dir + "report.jsonl";
        // messages() reads this file, so the variable has to be set before a window can say
        // anything.
        qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
        // Answers queued by step() outlive the test that queued them. One left over would be given
        // to this test's first question, so the queue is drained.
        while (TWindowDriver::TakeAnswer()) {
        }
    }
    void TearDown() override
    {
        qunsetenv("TESSIVO_UI_REPORT");
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        // An empty prompt replaces whatever prompt is installed, so none carries over into the
        // next test.
        pdf::SetPasswordPrompt({});
    }
    // The files become the batch that Button1 stamps; without files the window serves only for
    // editing. It must be shown and its events processed before it is returned, because
    // isVisible() on a child is false as long as its window is hidden.
    std::unique_ptr<TStampWatermarkForm> window(const QStringList& files = {})
    {
        auto w = std::make_unique<TStampWatermarkForm>();
        TBatchFileArray batch;
        for (const QString& f : files)
            batch.push_back({f, nullptr});
        w->SetBatchFiles(batch);
        w->resize(1100, 750);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }
    QString write(const QString& leaf, const QByteArray& bytes)
    {
        // The helpers that return a value use EXPECT throughout: a fatal ASSERT returns without a
        // value and compiles only in a void function.
        EXPECT_TRUE(writeFileBytes(dir + leaf, bytes));
        return dir + leaf;
    }
    // A picture of one frame, which is why the frame edit is disabled until a test raises
    // FrameCount by hand.
    QString picture(const QString& leaf)
    {
        QImage image(QSize(40, 30), QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(dir + leaf));
        return dir + leaf;
    }
    // Writes the JSON description to name.json and lets the probe turn it into name.stp, whose
    // path is returned. The window thus opens a file that it did not write itself.
    QString model(const QString& name, const QString& json)
    {
        const QString spec = write(name + ".json", json.toUtf8());
        const ProcessResult r = runProbe(QStringList{"stampmodel", "build", spec, dir + name + ".stp"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return dir + name + ".stp";
    }
    // If the probe fails, its output does not parse and an empty object comes back. Two such dumps
    // would compare equal, so the exit code check is what reveals a failure here.
    QJsonObject dump(const QString& file)
    {
        const ProcessResult r = runProbe({"stampmodel", "dump", file});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }
    // A driver step, without turning the event loop (the deferred repaint
    // must not fire before the test has looked).
    bool step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        const bool ok = TWindowDriver::RunStep(&w, s, error);
        // Stored on success as well, so lastError speaks of the latest step and not of an older
        // failure.
        lastError = error;
        return ok;
    }
    // The deferred repaint has run.
    static void settle(TStampWatermarkForm& w)
    {
        // Turns the event loop until the timer has stopped, for five seconds at most. With no
        // repaint pending it returns at once, so it may be called after a refused step too.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Timer1->isActive(); }, 5000));
        // One more pass delivers what the repaint itself has posted.
        QCoreApplication::processEvents();
    }
    // Returns the message events written since the previous call and remembers how far it has
    // read. Calling it and dropping the result marks everything said so far as seen, which tests
    // do just before the click they want to judge.
    QList<QJsonObject> messages()
    {
        QList<QJsonObject> out;
        const QList<QByteArray> lines = readFileBytes(report).split('\n');
        // The text after the last newline is empty; it parses to an object without an event and is
        // passed over.
        for (int i = seenLines; i < lines.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            if (o.value("event").toString() == "message")
                out << o;
        }
        // Two finished lines split into three parts, the last one empty. Storing 3 - 1 = 2 makes
        // the next call begin at index 2, where the next line will be written. The lower bound of
        // 0 covers a report that has no lines.
        seenLines = std::max(int(lines.size()) - 1, 0);
        return out;
    }
    // One object of every kind: text 0, picture 1, shape 2, PDF page 3,
    // multimedia 4; the barcode settings of the text not the defaults.
    QString everyKind()
    {
        // The picture and the PDF must exist before the probe builds the model, since the model
        // names them by path. Three pages make a rule such as "3,1" valid later on.
        const QString pic = picture("pic.png");
        const QString source = write("source.pdf", BlankPagesPdf(3));
        // The bytes run 11, 48, 85 and so on, in hex 0b3055. As 37 is odd, a value repeats only
        // after 256 bytes, so a shifted or partly rewritten block shows up in a comparison.
        QByteArray barcode(kStampBarcodeSize, 0);
        for (int i = 0; i < barcode.size(); ++i)
            barcode[i] = char((i * 37 + 11) & 0xFF);
        // Kept in the fixture so that a test can compare the block in a saved template with the
        // one that went in.
        barcodeHex = QString::fromLatin1(barcode.toHex());
        // The picture starts at 100 by 50 percent with keep-aspect off. The two differing values
        // are what later shows whether switching keep-aspect on copies the width into the height.
        return model("every",
                     "{\"objects\":[{\"kind\":0,\"text\":\"Hello\",\"size\":20,\"barcodeBlock\":\"" + barcodeHex + "\"},"
                     "{\"kind\":1,\"file\":" + jsonText(pic) + ",\"widthPercent\":100,\"heightPercent\":50,"
                     "\"keepAspectRatio\":0},"
                     "{\"kind\":2,\"width\":80,\"height\":40},"
                     "{\"kind\":3,\"file\":" + jsonText(source) + ",\"pagesSequence\":\"1\"},"
                     "{\"kind\":4,\"MediaFilename\":" + jsonText(write("movie.mp4", "not a film")) +
                     ",\"Width\":200,\"Height\":100}]}");
    }

    // Static, because googletest creates a new fixture object for each test while the folder
    // number has to go on rising.
    static inline int counter = 0;
    QString dir, report, lastError, barcodeHex;
    // Starts at 0 with each fixture object, which matches the report file in the new folder.
    int seenLines = 0;
};

// Adds nothing to the base; it only gives these tests a suite name of their own.
class StampPanels : public StampPanelsBase {};

// Walks through the rows without touching a control, then saves and compares the probe's dump of
// the file with that of the original. A control whose change handler fires while its panel is
// being loaded would alter a field and show up as a difference.
TEST_F(StampPanels, SelectingEveryRowShowsItsPanelAndWritesNothingBack)
{
    const QString built = everyKind();
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(built, true));
    ASSERT_EQ(w->Model().Count(), 5);
    // Row -1 means no selection: the picture takes the place of the property panels.
    w->SelectObject(-1);
    EXPECT_TRUE(w->Image1->isVisible());
    EXPECT_FALSE(w->GlobalOptionsPanel->isVisible());
    EXPECT_FALSE(w->ScrollBox1->isVisible());
    // In the order of the rows that everyKind() builds, so the panel at index k belongs to row k
    // and exactly one is visible.
    QWidget* const panels[] = {w->TextCfg, w->ImageCfg, w->ShapeCfg, w->PDFPageCfg, w->MultimediaObjCfg};
    // In the second round each panel is loaded again after the others have been shown, so
    // leftovers of another kind's values would be noticed.
    for (int round = 0; round < 2; ++round)
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            w->SelectObject(row);
            EXPECT_FALSE(w->Image1->isVisible());
            EXPECT_TRUE(w->GlobalOptionsPanel->isVisible());
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(panels[k]->isVisible(), k == row);
            // Multimedia has no layer and no on-click actions.
            EXPECT_EQ(w->StampModeList->isEnabled(), row != 4);
            EXPECT_EQ(w->EventsActionsOpenManagerBtn->isEnabled(), row != 4);
        }
    // Saving waits for the deferred repaint, so the file is written from a settled window.
    settle(*w);
    const QString saved = dir + "saved.stp";
    ASSERT_TRUE(w->SaveTemplateClick(saved));
    // Only where the designer drew the objects may differ.
    const auto placed = [&](const QString& file) {
        // Dumps a template and takes designRect out of each object, the one field that drawing may
        // change. The values of a QJsonArray are handed out as copies, so a new array is built and
        // put back.
        QJsonObject o = dump(file);
        QJsonArray objects;
        for (const QJsonValue& v : o["objects"].toArray()) {
            QJsonObject object = v.toObject();
            object.remove("designRect");
            objects.append(object);
        }
        o["objects"] = objects;
        return o;
    };
    EXPECT_EQ(placed(built), placed(saved)) << "loading the panels wrote into the model";
}

// Runs a table of single driver steps on one window. For each step it checks whether the driver
// took the value, whether the object was marked, whether a repaint is pending, which field was
// written, and finally that exactly one repaint ran, or none.
TEST_F(StampPanels, EachControlWritesItsFieldMarksItAndSchedulesOneRepaint)
{
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(everyKind(), true));
    using Check = std::function<void(TStampObject&)>;
    // A dynamic_cast to a reference throws std::bad_cast if the object is of another kind, so a
    // case with the wrong row fails instead of reading foreign fields.
    const auto text = [](TStampObject& o) -> TStampTextObject& { return dynamic_cast<TStampTextObject&>(o); };
    const auto image = [](TStampObject& o) -> TStampImageObject& { return dynamic_cast<TStampImageObject&>(o); };
    const auto shape = [](TStampObject& o) -> TStampShapeObject& { return dynamic_cast<TStampShapeObject&>(o); };
    const auto page = [](TStampObject& o) -> TStampPDFPageObject& { return dynamic_cast<TStampPDFPageObject&>(o); };
    const auto media = [](TStampObject& o) -> TStampMultimediaObject& {
        return dynamic_cast<TStampMultimediaObject&>(o);
    };
    // The three outcomes are independent. Offset, layer, opacity and anchor ask for a repaint
    // without marking the object changed, while text, size and rotation do both. A zero multimedia
    // size is accepted by the driver yet refused by the field, so it does neither.
    struct Case {
        int row;
        QJsonObject step;
        bool accepted;  // the driver takes the value
        bool changed;   // the object is marked changed
        bool repaint;   // one deferred repaint
        Check check;
    };
    // The order matters, as the cases share one model: the refused font 13 expects the
    // Helvetica-Bold set just before it. Colours are stored with red in the lowest byte, so
    // "#FF8000" is checked as 0x0080FF and "#0000FF" as 0xFF0000.
    const Case cases[] = {
        // Text.
        {0, {{"set", QJsonObject{{"Text", "Stamped"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Text, "Stamped"); }},
        {0, {{"set", QJsonObject{{"PDFFont", 5}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(text(o).Font.PDFName, "Helvetica-Bold");
             // 20 is the size everyKind() gave the text; choosing a font must replace the name
             // alone.
             EXPECT_EQ(text(o).Font.Size, 20) << "the size stays";
         }},
        {0, {{"set", QJsonObject{{"PDFFont", 13}}}}, false, false, false,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Font.PDFName, "Helvetica-Bold"); }},
        {0, {{"set", QJsonObject{{"FontSize", 33}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Font.Size, 33); }},
        {0, {{"set", QJsonObject{{"TextObjFontColor", "#FF8000"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Font.Color, 0x0080FF); }},
        {0, {{"set", QJsonObject{{"TextObjFontColor", "orange"}}}}, false, false, false,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Font.Color, 0x0080FF); }},
        {0, {{"set", QJsonObject{{"Outlined", true}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(text(o).Outlined, 1); }},
        {0, {{"set", QJsonObject{{"DynamicType", true}}}}, true, true, true,
         [&](TStampObject& o) {
             // The button that opens the dynamic-text dialog appears only with this flag, and it
             // does so at once, without waiting for the repaint.
             EXPECT_EQ(text(o).Dynamic, 1);
             EXPECT_TRUE(w->DynamicSettingsBtn->isVisible());
         }},
        {0, {{"set", QJsonObject{{"RenderAsComboBox", 1}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(text(o).TextKind, 1);
             EXPECT_TRUE(w->TextObjBarcodeOpt->isVisible());
             // Read before the event loop turns, so the caption in the object list has to follow
             // immediately.
             EXPECT_EQ(w->ObjectRows()[0].toObject()["caption"].toString(), "Barcode") << "the row is redrawn";
         }},
        {0, {{"set", QJsonObject{{"RenderAsComboBox", 0}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(text(o).TextKind, 0); }},
        // Placement (text row).
        {0, {{"set", QJsonObject{{"XOffset", 12}}}}, true, false, true,
         [&](TStampObject& o) { EXPECT_EQ(o.OffsetX, 12); }},
        {0, {{"set", QJsonObject{{"YOffset", -7}}}}, true, false, true,
         [&](TStampObject& o) { EXPECT_EQ(o.OffsetY, -7); }},
        {0, {{"set", QJsonObject{{"OBJAngle", "30"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(o.Rotation, 30.0f); }},
        {0, {{"set", QJsonObject{{"OBJAngle", "abc"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(o.Rotation, 0.0f); }},
        {0, {{"set", QJsonObject{{"StampModeList", 0}}}}, true, false, true,
         [&](TStampObject& o) { EXPECT_EQ(o.Layer, 0); }},
        {0, {{"set", QJsonObject{{"StampModeList", 2}}}}, false, false, false,
         [&](TStampObject& o) { EXPECT_EQ(o.Layer, 0); }},
        {0, {{"set", QJsonObject{{"OpacityLevel", 40}}}}, true, false, true,
         [&](TStampObject& o) {
             EXPECT_EQ(o.Opacity, 40);
             // The label follows the slider in the same step.
             EXPECT_EQ(w->VolumeLabel->text(), "Opacity: 40%");
         }},
        {0, {{"set", QJsonObject{{"OpacityLevel", 400}}}}, true, false, true,
         [&](TStampObject& o) { EXPECT_EQ(o.Opacity, 100) << "kept within the bar"; }},
        {0, {{"click", "SpeedButton5"}}, true, false, true,
         [&](TStampObject& o) {
             // The buttons are numbered from 1 and the anchors from 0, so SpeedButton5 stands for
             // anchor 4. The offsets 12 and -7 from the cases above must be gone both in the
             // object and in the two edits.
             EXPECT_EQ(o.Anchor, 4);
             EXPECT_EQ(o.OffsetX, 0);
             EXPECT_EQ(o.OffsetY, 0);
             EXPECT_EQ(w->XOffset->value(), 0);
             EXPECT_EQ(w->YOffset->value(), 0);
         }},
        // Picture (loaded 100 x 50, keep-aspect off).
        {1, {{"set", QJsonObject{{"ImageScaleX", 150}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(image(o).WidthPercent, 150);
             // With keep-aspect off the width leaves the height at the 50 it was loaded with.
             EXPECT_EQ(image(o).HeightPercent, 50);
         }},
        {1, {{"set", QJsonObject{{"ImageScaleMaintainAspectRatio", true}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(image(o).KeepAspectRatio, 1);
             // Switching it on copies the width, now 150, into the height straight away and does
             // not wait for the next edit.
             EXPECT_EQ(image(o).HeightPercent, 150);
         }},
        {1, {{"set", QJsonObject{{"ImageIndexEdit", 2}}}}, false, false, false,
         [&](TStampObject& o) { EXPECT_EQ(image(o).FrameIndex, 0) << "one frame: the edit is disabled"; }},
        // Shape.
        {2, {{"set", QJsonObject{{"ComboBox1", 1}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(shape(o).ShapeKind, 1);
             // Shape kind 1 does not use the corner radius, so its edit is disabled.
             EXPECT_FALSE(w->HRadius->isEnabled());
         }},
        {2, {{"set", QJsonObject{{"ShapeWidth", "250"}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(shape(o).Width, 250);
             // Width is held by a text edit and an up-down control that mirror each other. This
             // case enters through the edit; the height case further down enters through the
             // up-down and looks at the edit.
             EXPECT_EQ(w->ShapeWidthUpDown->value(), 250);
         }},
        {2, {{"set", QJsonObject{{"ShapeWidth", "x"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(shape(o).Width, 100); }},
        {2, {{"set", QJsonObject{{"ShapeHeightUpDown", 70}}}}, true, true, true,
         [&](TStampObject& o) {
             EXPECT_EQ(shape(o).Height, 70);
             EXPECT_EQ(w->ShapeHeight->text(), "70");
         }},
        {2, {{"set", QJsonObject{{"ShapePenColor", "#0000FF"}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(shape(o).LineColor, 0xFF0000); }},
        {2, {{"set", QJsonObject{{"PenSize", 3}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(shape(o).LineWidth, 3); }},
        {2, {{"set", QJsonObject{{"ShapeFilled", false}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(shape(o).Filled, 0); }},
        // PDF page.
        {3, {{"set", QJsonObject{{"PDFPageNum", "3,1"}}}}, true, true, true,
         [&](TStampObject& o) {
             // The source has three pages, so this rule is valid, in descending order too.
             EXPECT_EQ(page(o).PagesSequence, "3,1");
             EXPECT_FALSE(page(o).SequenceInvalid);
             EXPECT_FALSE(w->PDFPageNum->styleSheet().contains("red"));
         }},
        {3, {{"set", QJsonObject{{"PDFPageNum", "3x"}}}}, true, true, true,
         [&](TStampObject& o) {
             // The typed rule is not replaced by a usable one. The object keeps it together with a
             // flag, and OutputProblem() then has something to report.
             EXPECT_EQ(page(o).PagesSequence, "3x") << "kept as typed";
             EXPECT_TRUE(page(o).SequenceInvalid);
             EXPECT_TRUE(w->PDFPageNum->styleSheet().contains("red"));
             EXPECT_FALSE(page(o).OutputProblem().isEmpty());
         }},
        {3, {{"set", QJsonObject{{"PDFPageScaleX", 60}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(page(o).WidthPercent, 60); }},
        {3, {{"set", QJsonObject{{"PDFPagePreview", true}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(page(o).RenderRealPage, 1); }},
        {3, {{"set", QJsonObject{{"PDFPageMaintainAspectRatio", false}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(page(o).KeepAspectRatio, 0) << "switching off reaches the object"; }},
        // Multimedia (200 x 100).
        {4, {{"set", QJsonObject{{"MultimediaWidthEdit", 300}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_EQ(media(o).Width, 300.0f); }},
        {4, {{"set", QJsonObject{{"MultimediaWidthEdit", 0}}}}, true, false, false,
         [&](TStampObject& o) { EXPECT_EQ(media(o).Width, 300.0f) << "a zero size is refused"; }},
        {4, {{"set", QJsonObject{{"MultimediaHeightEdit", "inf"}}}}, true, false, false,
         [&](TStampObject& o) { EXPECT_EQ(media(o).Height, 100.0f) << "an infinite size is refused"; }},
        {4, {{"set", QJsonObject{{"MultimediaMaintainAspectRatio", true}}}}, true, true, true,
         [&](TStampObject& o) { EXPECT_TRUE(media(o).MaintainAspectRatio); }},
        {4, {{"set", QJsonObject{{"MultimediaWidthEdit", 600}}}}, true, true, true,
         [&](TStampObject& o) {
             // ratio = 100 / 300 + 0.0001
             EXPECT_NEAR(media(o).Height, 600 * (100.0 / 300 + 0.0001), 0.01);
             // The size before was 300 x 100, so the height becomes 600 * 0.333433 = 200.06, not
             // exactly 200. The edit has to show the same value as the object holds.
             EXPECT_NEAR(w->MultimediaHeightEdit->Value(), media(o).Height, 0.01);
         }},
        {4, {{"set", QJsonObject{{"StampModeList", 0}}}}, false, false, false,
         [&](TStampObject& o) { EXPECT_EQ(o.Layer, 1) << "multimedia has no layer"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.step).toJson(QJsonDocument::Compact).toStdString());
        // Selecting loads the panel and may itself schedule a repaint. It is done only when the
        // row changes, and settled before the counting starts.
        if (w->SelectedObject() != c.row) {
            w->SelectObject(c.row);
            settle(*w);
        }
        TStampObject& o = *w->Model().GetItem(c.row);
        // Cleared so that a mark found afterwards can only come from this step.
        o.Changed = 0;
        // Counted as a difference, since earlier cases and selections have repainted already.
        const int repaints = w->DesignerRepaints();
        // Everything up to the field check happens before the event loop turns. After settle() the
        // timer is inactive whatever the step did, so the pending repaint could no longer be seen.
        EXPECT_EQ(step(*w, c.step), c.accepted) << lastError.toStdString();
        EXPECT_EQ(o.Changed != 0, c.changed);
        EXPECT_EQ(w->Timer1->isActive(), c.repaint);
        c.check(o);
        settle(*w);
        // A step that scheduled several repaints would fail here as well as one that scheduled
        // none, and a refused step must leave the count alone.
        EXPECT_EQ(w->DesignerRepaints(), repaints + (c.repaint ? 1 : 0));
    }
}

// One window is taken through its rows in turn: odd rotations, aspect and frames, an emptied shape
// width, a broken page rule, characters that cannot be printed, an unlisted font and an unknown
// barcode. Later parts rely on the objects as earlier parts left them.
TEST_F(StampPanels, EdgeCasesOfTheFields)
{
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(everyKind(), true));
    // Rotations typed key by key and the field left.
    const struct {
        // Full turns are taken off and the sign is kept: 725 - 720 = 5 and -365 + 360 = -5, while
        // 359 stays. A letter is dropped as it is typed, so 7a2 arrives as 72, and an empty edit
        // becomes 0 when it is left.
        const char* typed;
        float stored;
        const char* shown;
    } angles[] = {{"725", 5, "5"}, {"-365", -5, "-5"}, {"359", 359, "359"}, {"7a2", 72, "72"}, {"", 0, "0"}};
    w->SelectObject(0);
    for (const auto& a : angles) {
        SCOPED_TRACE(a.typed);
        // The edit is emptied first, so that the keys do not join the value of the previous round.
        w->OBJAngle->clear();
        ASSERT_TRUE(step(*w, {{"type", a.typed}, {"on", "OBJAngle"}, {"leave", true}})) << lastError.toStdString();
        EXPECT_EQ(w->Model().GetItem(0)->Rotation, a.stored);
        EXPECT_EQ(w->OBJAngle->text(), a.shown);
    }
    // An anchor button zeroes both offsets.
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"XOffset", 30}, {"YOffset", 40}}}}));
    ASSERT_TRUE(step(*w, {{"click", "SpeedButton9"}}));
    EXPECT_EQ(w->Model().GetItem(0)->Anchor, 8);
    EXPECT_EQ(w->Model().GetItem(0)->OffsetX, 0);
    EXPECT_EQ(w->Model().GetItem(0)->OffsetY, 0);
    // This array is indexed by anchor from 0, one less than the number in the button's name.
    EXPECT_TRUE(w->AnchorButtons[8]->isChecked());

    // Keep-aspect switched on with 100 and 50 gives 100 and 100.
    w->SelectObject(1);
    EXPECT_EQ(w->ImageScaleX->value(), 100);
    EXPECT_EQ(w->ImageScaleY->value(), 50);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"ImageScaleMaintainAspectRatio", true}}}}));
    // The reference stays usable below because the model keeps its object; only the selection
    // changes.
    auto& image = dynamic_cast<TStampImageObject&>(*w->Model().GetItem(1));
    EXPECT_EQ(image.WidthPercent, 100);
    EXPECT_EQ(image.HeightPercent, 100);
    EXPECT_EQ(w->ImageScaleY->value(), 100);
    // The frame edit is enabled only with several frames.
    EXPECT_FALSE(w->ImageIndexEdit->isEnabled());
    // The picture has a single frame, so the count is raised in the object itself. The panel does
    // not notice until its properties are shown again.
    image.FrameCount = 3;
    w->ShowObjectProperties(&image);
    EXPECT_TRUE(w->ImageIndexEdit->isEnabled());
    EXPECT_EQ(w->ImageIndexEdit->maximum(), 3);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"ImageIndexEdit", 3}}}}));
    // The edit counts frames from 1 and the object from 0, so 3 is stored as 2.
    EXPECT_EQ(image.FrameIndex, 2);

    // Shape width: empty becomes 1 on leaving; letters cannot be typed.
    w->SelectObject(2);
    auto& shape = dynamic_cast<TStampShapeObject&>(*w->Model().GetItem(2));
    // Clearing without leaving the edit shows the intermediate state: the object takes 100 as long
    // as there is no number, and only leaving puts 1 into both the edit and the object.
    w->ShapeWidth->clear();
    EXPECT_EQ(shape.Width, 100) << "no number: 100";
    ASSERT_TRUE(step(*w, {{"type", ""}, {"on", "ShapeWidth"}, {"leave", true}}));
    EXPECT_EQ(w->ShapeWidth->text(), "1");
    EXPECT_EQ(shape.Width, 1);
    w->ShapeWidth->clear();
    ASSERT_TRUE(step(*w, {{"type", "4x5"}, {"on", "ShapeWidth"}, {"leave", true}}));
    // The x is rejected as it is typed and the digits on either side close up.
    EXPECT_EQ(w->ShapeWidth->text(), "45");
    EXPECT_EQ(shape.Width, 45);

    // A malformed page rule is red and kept; leaving an empty one gives "1".
    w->SelectObject(3);
    auto& page = dynamic_cast<TStampPDFPageObject&>(*w->Model().GetItem(3));
    // The empty part between the semicolons is what makes this rule malformed.
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"PDFPageNum", "1;;2"}}}}));
    EXPECT_TRUE(w->PDFPageNum->styleSheet().contains("red"));
    EXPECT_EQ(page.PagesSequence, "1;;2");
    // Going to another row and back loads the panel from the object. The red mark must therefore
    // be worked out again from the stored rule and cannot merely linger in the edit.
    w->SelectObject(0);
    w->SelectObject(3);
    EXPECT_EQ(w->PDFPageNum->text(), "1;;2") << "reloaded as kept";
    EXPECT_TRUE(w->PDFPageNum->styleSheet().contains("red"));
    w->PDFPageNum->clear();
    // A lone blank counts as empty, so leaving the edit gives the default rule and takes the red
    // away.
    ASSERT_TRUE(step(*w, {{"type", " "}, {"on", "PDFPageNum"}, {"leave", true}}));
    EXPECT_EQ(w->PDFPageNum->text(), "1");
    EXPECT_FALSE(w->PDFPageNum->styleSheet().contains("red"));

    // A text edit stops at the byte limit; characters outside
    // Windows-1252 are named before they print as "?".
    w->SelectObject(0);
    auto& text = dynamic_cast<TStampTextObject&>(*w->Model().GetItem(0));
    // Each character takes one byte in Windows-1252, so a limit in characters serves as the limit
    // in bytes.
    EXPECT_EQ(w->Text->maxLength(), kMaxStampTextBytes);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"Text", QString::fromUtf8("Caf\u00e9 \u4e2d\u6587")}}}}));
    // The accented letter exists in Windows-1252 as byte E9 and is kept. The two Chinese
    // characters do not, and each becomes one question mark, so the label has to name those two
    // and not the letter.
    EXPECT_EQ(text.Text, QByteArray("Caf\xe9 ??"));
    EXPECT_TRUE(w->TextCharsetLabel->isVisible());
    EXPECT_TRUE(w->TextCharsetLabel->text().contains(QString::fromUtf8("\u4e2d\u6587")));
    EXPECT_FALSE(w->TextCharsetLabel->text().contains(QString::fromUtf8("\u00e9")));
    EXPECT_EQ(w->Text->toolTip(), w->TextCharsetLabel->text());
    // Text that can be printed in full must make the warning disappear again.
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"Text", "plain"}}}}));
    EXPECT_FALSE(w->TextCharsetLabel->isVisible());

    // A font outside the thirteen shows none chosen and is kept.
    text.Font.PDFName = "ZapfDingbats";
    w->ShowObjectProperties(&text);
    EXPECT_EQ(w->PDFFont->currentIndex(), -1);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"FontSize", 17}}}}));
    EXPECT_EQ(text.Font.PDFName, "ZapfDingbats");
    EXPECT_EQ(text.Font.Size, 17);

    // A block whose symbology libzint lacks shows none chosen, and showing
    // it writes nothing; the on-click manager says what this build lacks.
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"RenderAsComboBox", 1}}}}));
    EXPECT_TRUE(w->BarcodeTypeCB->isVisible());
    // The block still holds the byte pattern from everyKind(), which matches no entry of the list.
    EXPECT_EQ(w->BarcodeTypeCB->currentIndex(), -1);
    // Marks what was said so far as seen, so that the one message counted below comes from the
    // click.
    messages();
    ASSERT_TRUE(step(*w, {{"click", "EventsActionsOpenManagerBtn"}})) << lastError.toStdString();
    const QList<QJsonObject> said = messages();
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0]["text"].toString(), "On-click actions are not available in this build");
    settle(*w);
    const QString saved = dir + "edge.stp";
    ASSERT_TRUE(w->SaveTemplateClick(saved));
    // Turning the text into a barcode has loaded the block into its controls. The saved bytes must
    // still equal the original pattern, although the list could not show it.
    EXPECT_EQ(dump(saved)["objects"].toArray()[0].toObject()["barcodeBlock"].toString(), barcodeHex);
}

// Sets many controls of each kind in one step per row, saves, checks the file through the probe
// and then reopens it in a second window. The file is thus judged once by an independent reader
// and once by the panels.
TEST_F(StampPanels, EachKindSetThroughItsControlsIsSavedAndReopenedAsShown)
{
    const QString built = everyKind();
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(built, true));
    // Used twice, to set the controls and later to check them. The keys are the object names of
    // the widgets, and each value has the type its control is compared by: a string for line edits
    // and colours, a number for lists and spin edits, a boolean for check boxes.
    const QList<std::pair<int, QJsonObject>> settings = {
        {0, {{"Text", "Round trip"}, {"PDFFont", 9}, {"FontSize", 27}, {"TextObjFontColor", "#123456"},
             {"Outlined", true}, {"DynamicType", true}, {"OBJAngle", "45"},
             {"StampModeList", 0}, {"OpacityLevel", 55}}},
        {1, {{"ImageScaleX", 70}, {"ImageScaleY", 80}, {"OpacityLevel", 30}}},
        {2, {{"ComboBox1", 0}, {"ShapeWidth", "120"}, {"ShapeHeight", "60"}, {"HRadius", "5"}, {"VRadius", "6"},
             {"ShapePenColor", "#00FF00"}, {"ShapeBrushColor", "#FFFF00"}, {"PenSize", 4}, {"ShapeFilled", true},
             {"XOffset", 11}, {"YOffset", -12}}},
        {3, {{"PDFPageNum", "2"}, {"PDFPageScaleX", 40}, {"PDFPageScaleY", 40}}},
        {4, {{"MultimediaWidthEdit", 320}, {"MultimediaHeightEdit", 180}}},
    };
    for (const auto& [row, values] : settings) {
        w->SelectObject(row);
        ASSERT_TRUE(step(*w, {{"set", values}})) << lastError.toStdString();
    }
    w->SelectObject(0);
    // Clicked after the values are set, because an anchor button puts the offsets back to zero.
    // The dump must show anchor 2 with offset 0.
    ASSERT_TRUE(step(*w, {{"click", "SpeedButton3"}}));
    settle(*w);
    const QString saved = dir + "round.stp";
    ASSERT_TRUE(w->SaveTemplateClick(saved));
    // The expected numbers are written out below instead of being taken from the table, as the
    // dump uses field names of its own.
    const QJsonArray objects = dump(saved)["objects"].toArray();
    ASSERT_EQ(objects.size(), 5);
    const QJsonObject t = objects[0].toObject();
    EXPECT_EQ(t["text"].toString(), "Round trip");
    EXPECT_EQ(t["font"].toString(), "Courier-Bold");
    EXPECT_EQ(t["size"].toInt(), 27);
    // The dump prints colours as red, green, blue, so the digits are the ones typed, although the
    // object stores the bytes the other way round.
    EXPECT_EQ(t["color"].toString(), "123456");
    EXPECT_EQ(t["outlined"].toInt(), 1);
    EXPECT_EQ(t["dynamic"].toInt(), 1);
    EXPECT_EQ(t["anchor"].toInt(), 2);
    EXPECT_EQ(t["offsetX"].toInt(), 0);
    EXPECT_EQ(t["rotation"].toDouble(), 45);
    EXPECT_EQ(t["layer"].toInt(), 0);
    EXPECT_EQ(t["opacity"].toInt(), 55);
    // This row changed its text, font and other properties, but none of the barcode controls.
    EXPECT_EQ(t["barcodeBlock"].toString(), barcodeHex) << "the barcode block never changes";
    EXPECT_EQ(objects[1].toObject()["widthPercent"].toInt(), 70);
    EXPECT_EQ(objects[1].toObject()["heightPercent"].toInt(), 80);
    EXPECT_EQ(objects[1].toObject()["opacity"].toInt(), 30);
    const QJsonObject s = objects[2].toObject();
    EXPECT_EQ(s["width"].toInt(), 120);
    EXPECT_EQ(s["height"].toInt(), 60);
    EXPECT_EQ(s["radiusX"].toInt(), 5);
    EXPECT_EQ(s["radiusY"].toInt(), 6);
    EXPECT_EQ(s["lineColor"].toString(), "00FF00");
    EXPECT_EQ(s["fillColor"].toString(), "FFFF00");
    EXPECT_EQ(s["lineWidth"].toInt(), 4);
    EXPECT_EQ(s["offsetX"].toInt(), 11);
    EXPECT_EQ(s["offsetY"].toInt(), -12);
    EXPECT_EQ(objects[3].toObject()["pagesSequence"].toString(), "2");
    EXPECT_EQ(objects[3].toObject()["widthPercent"].toInt(), 40);
    EXPECT_EQ(objects[4].toObject()["Width"].toDouble(), 320);
    EXPECT_EQ(objects[4].toObject()["Height"].toDouble(), 180);

    // Reopened in a new window, the panels show what was saved.
    auto again = window();
    ASSERT_TRUE(again->TemplateOpenClick(saved, true));
    for (const auto& [row, values] : settings) {
        again->SelectObject(row);
        const QJsonObject state = TWindowDriver::ControlsState(again.get());
        for (auto it = values.begin(); it != values.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            QWidget* c = again->findChild<QWidget*>(it.key());
            // Fatal, because each branch below goes on to use the widget.
            ASSERT_NE(c, nullptr);
            // The type of the control decides how its value is read. The final branch fails the
            // test, so a setting with a new kind of control cannot slip through unchecked.
            if (auto* e = qobject_cast<QLineEdit*>(c))
                EXPECT_EQ(e->text(), it.value().toString());
            else if (auto* b = qobject_cast<QCheckBox*>(c))
                EXPECT_EQ(b->isChecked(), it.value().toBool());
            else if (auto* cb = qobject_cast<QComboBox*>(c))
                EXPECT_EQ(cb->currentIndex(), it.value().toInt());
            else if (auto* sp = qobject_cast<QSpinBox*>(c))
                EXPECT_EQ(sp->value(), it.value().toInt());
            else if (auto* sl = qobject_cast<QSlider*>(c))
                EXPECT_EQ(sl->value(), it.value().toInt());
            else if (auto* col = dynamic_cast<TColorSelector*>(c))
                EXPECT_EQ(col->DrivenState()["color"].toString(), it.value().toString());
            else if (auto* f = dynamic_cast<TFloatSpinEdit*>(c))
                EXPECT_EQ(f->Value(), float(it.value().toDouble()));
            else
                ADD_FAILURE() << "no check for the control";
        }
        // The anchor was set by a click and is therefore missing from the table.
        if (row == 0) {
            EXPECT_EQ(state["TextObjFontColor"].toObject()["color"].toString(), "#123456");
            EXPECT_TRUE(again->AnchorButtons[2]->isChecked());
        }
        if (row == 4)
            EXPECT_EQ(state["MultimediaWidthEdit"].toObject()["value"].toDouble(), 320);
    }
}

// Under a decimal-comma locale the multimedia sizes are read and written
// with a point, the arrows included.
TEST_F(StampPanels, MultimediaSizesUseAPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(everyKind(), true));
    w->SelectObject(4);
    auto& media = dynamic_cast<TStampMultimediaObject&>(*w->Model().GetItem(4));
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"MultimediaWidthEdit", "250.5"}}}}));
    EXPECT_FLOAT_EQ(media.Width, 250.5f);
    w->MultimediaWidthEdit->stepBy(1);
    // 250.5 plus one step of 1, printed with two decimals and a point. A conversion that followed
    // the locale would print a comma here.
    EXPECT_EQ(w->MultimediaWidthEdit->Text(), "251.50");
    EXPECT_FLOAT_EQ(media.Width, 251.5f);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"MultimediaHeightEdit", "1,5"}}}}));
    // setlocale acts on the whole process, so the locale is put back before the test ends.
    std::setlocale(LC_ALL, "C");
    // The height is still the 100 it was loaded with: "1,5" is refused as a whole and not read as
    // 1.
    EXPECT_FLOAT_EQ(media.Height, 100.0f) << "a comma is no number here";
}

// ---- dynamic text ----------------------------------------------------------------------------

class StampPanelsDynamicText : public StampPanelsBase {
protected:
    // Builds a dynamic text, a shape and another dynamic text. The two others show whether a
    // change stays with the selected object or reaches all of them. It is settled before it is
    // returned, so a timer found active later was started by the test's own click.
    std::unique_ptr<TStampWatermarkForm> dynamicWindow()
    {
        auto w = window();
        const QString built = model("dyn", R"({"objects":[{"kind":0,"text":"[D] [T]","dynamic":1},
            {"kind":2},{"kind":0,"text":"other","dynamic":1}]})");
        EXPECT_TRUE(w->TemplateOpenClick(built, true));
        w->SelectObject(0);
        settle(*w);
        return w;
    }
};

TEST_F(StampPanelsDynamicText, TheDialogIsLoadedFromTheObjectAndWrittenBack)
{
    auto w = dynamicWindow();
    auto& text = dynamic_cast<TStampTextObject&>(*w->Model().GetItem(0));
    text.DynTextCfg.TimeFormat = "hh:nn";
    text.DynTextCfg.BatesStartNum = 41;
    text.DynTextCfg.BatesNumDigits = 5;
    text.DynTextCfg.BatesExpression = "A-%1";
    // The log folder belongs to the model and not to the object, and this one is never created.
    w->Model().DynamicText.BatesLogToFileFolder = (dir + "missing-folder").toUtf8();
    int shown = 0;
    // Takes the place of the modal run of the dialog: it gets the form after loading, edits it as
    // a user would, and returns the result code on which the window then acts.
    w->DynamicSettingsDialogRunner = [&](TDynamicTextSettingsForm& f) {
        ++shown;
        EXPECT_EQ(f.TimeFormat->text(), "hh:nn");
        EXPECT_EQ(f.BatesStartNumber->text(), "41");
        EXPECT_EQ(f.BatesNumberOfDigits->text(), "5");
        EXPECT_EQ(f.BatesExpression->text(), "A-%1");
        // A log folder that does not exist is replaced by one that does.
        EXPECT_TRUE(QFileInfo(f.BatesLogFileFolder->text()).isDir()) << f.BatesLogFileFolder->text().toStdString();
        f.TimeFormat->setText("hh");
        f.DateFormat->setText("yyyy");
        f.BatesStartNumber->setText("1200");
        f.BatesNumberOfDigits->setText("8");
        f.BatesExpression->setText("B-%1-C");
        f.BatesCreateLogFile->setChecked(true);
        f.BatesLogFileAppendMode->setChecked(true);
        f.BatesLogFileFolder->setText(dir);
        return int(QDialog::Accepted);
    };
    text.Changed = 0;
    w->Model().GetItem(1)->Changed = 0;
    ASSERT_TRUE(step(*w, {{"click", "DynamicSettingsBtn"}})) << lastError.toStdString();
    // Accepting valid values closes the dialog after one showing.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(text.DynTextCfg.TimeFormat, "hh");
    EXPECT_EQ(text.DynTextCfg.DateFormat, "yyyy");
    EXPECT_EQ(text.DynTextCfg.BatesStartNum, 1200);
    EXPECT_EQ(text.DynTextCfg.BatesNumDigits, 8);
    EXPECT_EQ(text.DynTextCfg.BatesExpression, "B-%1-C");
    EXPECT_EQ(text.DynTextCfg.BatesLogToFile, 1);
    // Appending and the folder are kept once for the model, whereas the formats, the Bates numbers
    // and the switch for logging belong to the object.
    EXPECT_EQ(w->Model().DynamicText.BatesLogToFileAppend, 1);
    EXPECT_EQ(w->Model().DynamicText.BatesLogToFileFolder, dir.toUtf8());
    EXPECT_EQ(text.Changed, 1);
    EXPECT_EQ(w->Model().GetItem(1)->Changed, 0) << "only this object is reset";
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_NE(w->Model().DynamicText.BatesExpression, "B-%1-C") << "not the defaults without \"Set as default\"";

    // Saved and dumped: the object's settings by field.
    settle(*w);
    ASSERT_TRUE(w->SaveTemplateClick(dir + "dyn-saved.stp"));
    // Read back by the probe, which shows that the object's settings are part of the saved
    // template.
    const QJsonObject cfg = dump(dir + "dyn-saved.stp")["objects"].toArray()[0].toObject()["dynTextCfg"].toObject();
    EXPECT_EQ(cfg["batesStart"].toInt(), 1200);
    EXPECT_EQ(cfg["batesExpression"].toString(), "B-%1-C");
    EXPECT_EQ(cfg["timeFormat"].toString(), "hh");
}

// Accepts the dialog with an unusable start number. One error must quote that number, the dialog
// must come back, and after a cancel neither the bad field nor the good ones may have changed.
TEST_F(StampPanelsDynamicText, ABadBatesStartIsNamedAndChangesNothing)
{
    auto w = dynamicWindow();
    auto& text = dynamic_cast<TStampTextObject&>(*w->Model().GetItem(0));
    text.DynTextCfg.BatesStartNum = 7;
    const QByteArray timeBefore = text.DynTextCfg.TimeFormat;
    // In turn: digits followed by a letter, a number of eleven digits, a negative number, and
    // nothing at all.
    const struct {
        const char* start;
    } bad[] = {{"12a"}, {"99999999999"}, {"-3"}, {""}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.start);
        int shown = 0;
        w->DynamicSettingsDialogRunner = [&](TDynamicTextSettingsForm& f) {
            // The dialog returns after a refused value, so the second showing has to be cancelled;
            // accepting again would only repeat the refusal.
            if (++shown == 1) {
                // A valid change made next to the bad one. If values were taken over one by one,
                // this one would get through before the start number is refused.
                f.TimeFormat->setText("changed");
                f.BatesStartNumber->setText(b.start);
                return int(QDialog::Accepted);
            }
            // The dialog is back with the refused value still in it.
            EXPECT_EQ(f.BatesStartNumber->text(), b.start);
            return int(QDialog::Rejected);
        };
        // Drops the messages of the previous round, so that exactly one is counted for this value.
        messages();
        text.Changed = 0;
        ASSERT_TRUE(step(*w, {{"click", "DynamicSettingsBtn"}}));
        EXPECT_EQ(shown, 2);
        const QList<QJsonObject> said = messages();
        ASSERT_EQ(said.size(), 1);
        EXPECT_EQ(said[0]["kind"].toString(), "error");
        // The value is expected between quotation marks; for the empty input the message must
        // contain the two marks alone.
        EXPECT_TRUE(said[0]["text"].toString().contains(QString("\"%1\"").arg(b.start)));
        EXPECT_EQ(text.DynTextCfg.BatesStartNum, 7);
        EXPECT_EQ(text.DynTextCfg.TimeFormat, timeBefore) << "nothing is taken over";
        EXPECT_EQ(text.Changed, 0);
    }
}

// Opens the dialog three times on one window: for the defaults, for changed scripts, and for
// programs that need the user's consent.
TEST_F(StampPanelsDynamicText, SetAsDefaultScriptsAndTypedPrograms)
{
    auto w = dynamicWindow();
    auto& text = dynamic_cast<TStampTextObject&>(*w->Model().GetItem(0));
    // "Set as default" copies the object's settings into the defaults.
    w->DynamicSettingsDialogRunner = [&](TDynamicTextSettingsForm& f) {
        f.BatesExpression->setText("DEF-%1");
        f.BatesNumberOfDigits->setText("4");
        // Called while the form is open and already edited, so the defaults have to receive the
        // new values and not the ones loaded from the object.
        f.SetAsDefaultBtnClick();
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(step(*w, {{"click", "DynamicSettingsBtn"}}));
    EXPECT_EQ(w->Model().DynamicText.BatesExpression, "DEF-%1");
    EXPECT_EQ(w->Model().DynamicText.BatesNumDigits, 4);

    // Changed scripts reset every object and drop the processor.
    for (int i = 0; i < w->Model().Count(); ++i)
        w->Model().GetItem(i)->Changed = 0;
    w->DynamicSettingsDialogRunner = [&](TDynamicTextSettingsForm& f) {
        // Set by hand in place of editing a script. Unlike the settings of one object, scripts
        // reach every object of the model, the shape included.
        f.ScriptsChanged = true;
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(step(*w, {{"click", "DynamicSettingsBtn"}}));
    for (int i = 0; i < w->Model().Count(); ++i)
        EXPECT_EQ(w->Model().GetItem(i)->Changed, 1) << i;
    // The processor is gone after the change, so one set up with the old scripts cannot be used
    // further.
    EXPECT_FALSE(w->Model().DynTextProcessor);

    // Programs typed in the dialog join the user's list after a yes only.
    const QString yes = "<Name>kept</Name><app>/bin/echo</app><WorkDir></WorkDir><params>a</params>";
    const QString no = "<Name>refused</Name><app>/bin/echo</app><WorkDir></WorkDir><params>b</params>";
    // The user's list is stored outside the window, so it is emptied here and again at the end;
    // otherwise older entries would upset the comparison.
    ASSERT_TRUE(SaveUserExternalApps({}));
    w->DynamicSettingsDialogRunner = [&](TDynamicTextSettingsForm& f) {
        // The dialog holds one program per line, separated by carriage return and newline.
        f.SetExternalAppsText(yes + "\r\n" + no);
        return int(QDialog::Accepted);
    };
    // Answers are queued ahead and used up in order: yes goes to the first program and no to the
    // second. They must be queued before the click that asks.
    ASSERT_TRUE(step(*w, {{"answer", "yes"}}));
    ASSERT_TRUE(step(*w, {{"answer", "no"}}));
    messages();
    ASSERT_TRUE(step(*w, {{"click", "DynamicSettingsBtn"}}));
    EXPECT_EQ(messages().size(), 2) << "one question for each program";
    ASSERT_TRUE(text.DynTextCfg.ExtApps);
    // The object keeps both programs as typed. The answer decides only what enters the user's own
    // list.
    EXPECT_EQ(*text.DynTextCfg.ExtApps, (QStringList{yes, no}));
    EXPECT_EQ(LoadUserExternalApps(), QStringList{yes});
    ASSERT_TRUE(SaveUserExternalApps({}));
}

// ---- output ------------------------------------------------------------------------------------

class StampPanelsOutput : public StampPanelsBase {};

// Stamps a blank page three times with different settings and judges the file from outside:
// pdffonts for the font, pdftotext for the place, and a page rendered by mutool for the colour and
// opacity.
TEST_F(StampPanelsOutput, StampedTextFollowsThePanels)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("pdffonts");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    struct Case {
        int font;
        const char* baseFont;
        int size;
        const char* color;
        QRgb rgb;
        const char* rotation;
        int opacity;
        int anchor;
    };
    // Anchors 0, 4 and 8 are the top left corner, the centre and the bottom right corner. Turned
    // and unturned text, full and partial opacity are spread over them.
    const Case cases[] = {
        {5, "Helvetica-Bold", 40, "#FF0000", qRgb(255, 0, 0), "0", 100, 0},
        {9, "Courier-Bold", 30, "#0000FF", qRgb(0, 0, 255), "30", 40, 4},
        {1, "Times-Bold", 36, "#008000", qRgb(0, 128, 0), "-45", 100, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseFont);
        // The position of the case in the table names its folder. Each case needs its own page,
        // because stamping writes into the source file itself.
        const QString sub = dir + QString::number(&c - cases) + "/";
        QDir().mkpath(sub);
        const QString source = sub + "page.pdf";
        // A square of 400 points makes the columns and rows of anchors lie 200 points apart.
        ASSERT_TRUE(writeFileBytes(source, BlankPagesPdf(1, "[0 0 400 400]")));
        auto w = window({source});
        // The argument false creates plain text and true a barcode. The new object is at once the
        // one shown in the panels, so the next step needs no selection.
        ASSERT_NE(w->CreateNewTextObjectClick(false), nullptr);
        ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"Text", "WWW"}, {"PDFFont", c.font}, {"FontSize", c.size},
                                                   {"TextObjFontColor", c.color}, {"OBJAngle", c.rotation},
                                                   {"OpacityLevel", c.opacity}}}}))
            << lastError.toStdString();
        ASSERT_TRUE(step(*w, {{"click", QString("SpeedButton%1").arg(c.anchor + 1)}}));
        // Button1 stamps the batch, which here is the single page given to window().
        ASSERT_TRUE(step(*w, {{"click", "Button1"}})) << lastError.toStdString();
        ASSERT_EQ(w->SucceededFiles(), 1) << w->LogText().toStdString();
        QByteArray why;
        EXPECT_TRUE(assembler::qpdfClean(source, &why)) << why.toStdString();
        const ProcessResult fonts = runProcess("pdffonts", {source});
        EXPECT_TRUE(fonts.out.contains(c.baseFont)) << fonts.out.toStdString();
        // The words' box lies where the anchor puts it.
        const ProcessResult bbox = runProcess("pdftotext", {"-bbox", source, "-"});
        // A turned line may come out as several words: their union.
        const QRegularExpression word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(W+)</word>)re");
        QString letters;
        // The bounds start reversed, so the first word found replaces all four of them.
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (auto it = word.globalMatch(QString::fromUtf8(bbox.out)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            letters += m.captured(5);
            x0 = std::min(x0, m.captured(1).toDouble());
            y0 = std::min(y0, m.captured(2).toDouble());
            x1 = std::max(x1, m.captured(3).toDouble());
            y1 = std::max(y1, m.captured(4).toDouble());
        }
        // However the line is split, the pieces together must give three letters; this also rules
        // out an empty match before the box is used.
        ASSERT_EQ(letters, "WWW") << bbox.out.toStdString();
        const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        // Column and row of the anchor: 4 gives 1 and 1, so (200, 200), and 8 gives 2 and 2, so
        // (400, 400). pdftotext also measures y from the top, so nothing needs to be turned over.
        const double ax = (c.anchor % 3) * 200.0, ay = (c.anchor / 3) * 200.0; // from the top left
        // At a corner the text lies inside the page and not centred on the anchor, so its centre
        // may be up to 120 points away. That is still well short of the 200 to the next anchor.
        EXPECT_LT(std::abs(cx - ax), 120) << cx;
        EXPECT_LT(std::abs(cy - ay), 120) << cy;
        // The colour, blended by the opacity over the white page.
        const QString png = sub + "page.png";
        // At 72 dpi one pixel is one point, so the picture measures 400 by 400.
        ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-r", "72", "-o", png, source, "1"}).exitCode, 0);
        const QImage shot(png);
        ASSERT_FALSE(shot.isNull());
        const double a = c.opacity / 100.0;
        // Mixes one channel with white. For blue at 40 percent, red and green give 0 * 0.4 + 255 *
        // 0.6 = 153 and blue stays 255, so the colour sought is (153, 153, 255).
        const auto blend = [&](int v) { return int(std::lround(v * a + 255 * (1 - a))); };
        const QRgb want = qRgb(blend(qRed(c.rgb)), blend(qGreen(c.rgb)), blend(qBlue(c.rgb)));
        // One matching pixel is enough. Smoothed edges have mixed colours, but the inside of a
        // stroke has the full one; a difference of 6 per channel allows for rounding in the
        // renderer.
        bool found = false;
        for (int y = 0; y < shot.height() && !found; ++y)
            for (int x = 0; x < shot.width() && !found; ++x) {
                const QRgb p = shot.pixel(x, y);
                found = std::abs(qRed(p) - qRed(want)) <= 6 && std::abs(qGreen(p) - qGreen(want)) <= 6
                        && std::abs(qBlue(p) - qBlue(want)) <= 6;
            }
        EXPECT_TRUE(found) << "no pixel of " << QString::number(want, 16).toStdString();
    }
}

// Enters a malformed rule, starts the stamping and expects the target file to be the same byte for
// byte, with the rule named to the user.
TEST_F(StampPanelsOutput, AnInvalidPageRuleIsRefusedBeforeAnythingIsWritten)
{
    TESSIVO_REQUIRE_TOOL("sha256sum");
    const QString source = write("target.pdf", BlankPagesPdf(1));
    const QString stampSource = write("stamp.pdf", BlankPagesPdf(2));
    const QString built = model("page", "{\"objects\":[{\"kind\":3,\"file\":" + jsonText(stampSource) + "}]}");
    // Read before the window exists, so that the comparison covers everything the window does with
    // the file.
    const QByteArray before = readFileBytes(source);
    auto w = window({source});
    ASSERT_TRUE(w->TemplateOpenClick(built, true));
    w->SelectObject(0);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"PDFPageNum", "1;;2"}}}}));
    messages();
    // Queued ahead, so that a question raised by the stamping is answered with cancel.
    ASSERT_TRUE(step(*w, {{"answer", "cancel"}}));
    ASSERT_TRUE(step(*w, {{"click", "Button1"}})) << lastError.toStdString();
    EXPECT_EQ(w->SucceededFiles(), 0);
    EXPECT_EQ(readFileBytes(source), before);
    // The rule may be named in the log or in a message; either one satisfies the check.
    bool named = w->LogText().contains("1;;2");
    for (const QJsonObject& m : messages())
        named = named || m["text"].toString().contains("1;;2");
    EXPECT_TRUE(named) << "the rule is named";
    // If the stamping asked nothing, the queued answer is still there and is removed.
    while (TWindowDriver::TakeAnswer()) {
    }
}

} // namespace

// ---- barcodes ------------------------------------------------------------------------------------

class StampBarcodeWindow : public StampPanelsBase {
protected:
    // The static_cast checks nothing, so the caller must pass the index of a text object. The
    // models used in this suite have one at index 0.
    static TStampTextObject& text(TStampWatermarkForm& w, int i = 0)
    {
        return static_cast<TStampTextObject&>(*w.Model().GetItem(i));
    }
};

// The seven controls load the block without writing it and each writes
// its field; a new symbology resets the options; no-text symbologies hide
// the text box; the back colour waits for an opaque symbol.
TEST_F(StampBarcodeWindow, TheSevenControlsLoadAndWriteTheBlock)
{
    // The values differ from one another, the options 3, 4 and 5 among them, so a mix-up between
    // two controls would be seen.
    const QString built = model("bar", R"({"objects":[{"kind":0,"text":"Data 1","textKind":1,"rotation":0,
        "barcode":{"name":"Code 93","barHeight":33.5,"minModuleWidth":0.75,"showText":1,"transparent":1,
        "foreColor":"102030","backColor":"F0E0D0","option1":3,"option2":4,"option3":5}}]})");
    auto w = window();
    ASSERT_TRUE(w->TemplateOpenClick(built, true));
    w->SelectObject(0);
    QCoreApplication::processEvents();
    TStampTextObject& t = text(*w);
    const TStampBarcodeBlock loaded = t.Barcode;
    EXPECT_EQ(w->BarcodeTypeCB->currentText(), "Code 93");
    EXPECT_FLOAT_EQ(w->BarcodeDesiredHeightEdit->Value(), 33.5f);
    EXPECT_FLOAT_EQ(w->BarcodeMinModuleWidth->Value(), 0.75f);
    EXPECT_FLOAT_EQ(w->BarcodeMinModuleWidth->Increment, 0.5f);
    EXPECT_FLOAT_EQ(w->BarcodeMinModuleWidth->MinValue, 0.01f);
    EXPECT_TRUE(w->BarcodeShowTextCB->isChecked());
    EXPECT_TRUE(w->BarcodeShowTextCB->isVisible());
    EXPECT_TRUE(w->BarcodeTransparent->isChecked());
    // The template gives the colour as red, green, blue, and the control returns it with red in
    // the lowest byte: 102030 becomes 0x302010.
    EXPECT_EQ(w->BarcodeColor->Color(), 0x302010);
    EXPECT_EQ(w->BarcodeBackColor->Color(), 0xD0E0F0);
    EXPECT_FALSE(w->BarcodeBackColor->isEnabled()) << "no background while transparent";
    EXPECT_EQ(t.Barcode, loaded) << "loading writes nothing";
    // Sorted, every symbology but the Codablock-F kinds.
    for (int i = 0; i < w->BarcodeTypeCB->count(); ++i) {
        EXPECT_NE(w->BarcodeTypeCB->itemData(i).toInt(), 74);
        EXPECT_NE(w->BarcodeTypeCB->itemData(i).toInt(), 110);
        // Compared in the order of the user's language, as sorting by character codes could place
        // accented or lower-case names differently.
        if (i > 0)
            EXPECT_LE(QString::localeAwareCompare(w->BarcodeTypeCB->itemText(i - 1), w->BarcodeTypeCB->itemText(i)), 0);
    }
    // Together with the loop above this shows that exactly those two kinds were left out and no
    // other.
    EXPECT_EQ(w->BarcodeTypeCB->count(), int(BarcodeSymbologies().size()) - 2);

    // The cases build on each other. The back colour comes after the symbol has been made opaque,
    // because its control is disabled until then, and the last case expects the height 72 stored
    // by the first.
    struct Case {
        QJsonObject set;
        std::function<void(const TStampBarcodeSettings&)> check;
    } cases[] = {
        {{{"BarcodeDesiredHeightEdit", "72"}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.BarHeight, 72); }},
        {{{"BarcodeMinModuleWidth", "1.5"}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.MinModuleWidth, 1.5f); }},
        {{{"BarcodeShowTextCB", false}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.ShowText, 0); }},
        {{{"BarcodeTransparent", false}},
         [&](const TStampBarcodeSettings& s) {
             EXPECT_EQ(s.Transparent, 0);
             EXPECT_TRUE(w->BarcodeBackColor->isEnabled());
         }},
        {{{"BarcodeColor", "#FF0000"}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.ForeColor, 0x0000FF); }},
        {{{"BarcodeBackColor", "#00FF00"}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.BackColor, 0x00FF00); }},
        {{{"BarcodeTypeCB", "QR Code"}},
         [&](const TStampBarcodeSettings& s) {
             EXPECT_EQ(s.Symbology, 58);
             // The loaded options were 3, 4 and 5. They belonged to the former symbology, so a new
             // one starts again from -1, 0 and 0.
             EXPECT_EQ(s.Option1, -1);
             EXPECT_EQ(s.Option2, 0);
             EXPECT_EQ(s.Option3, 0);
             EXPECT_FALSE(w->BarcodeShowTextCB->isVisible()) << "QR codes have no text";
             EXPECT_EQ(w->ObjectRows()[0].toObject()["caption"].toString(), "Barcode");
         }},
        {{{"BarcodeTypeCB", "Code 128"}},
         [&](const TStampBarcodeSettings& s) {
             EXPECT_EQ(s.Symbology, 20);
             // The box that the QR code hid has to return with a symbology that can print its
             // text.
             EXPECT_TRUE(w->BarcodeShowTextCB->isVisible());
         }},
        // A height being typed that is no number yet keeps the stored one.
        {{{"BarcodeDesiredHeightEdit", "7e"}}, [](const TStampBarcodeSettings& s) { EXPECT_EQ(s.BarHeight, 72); }},
    };
    for (const Case& c : cases) {
        t.Changed = 0;
        ASSERT_TRUE(step(*w, {{"set", c.set}})) << lastError.toStdString();
        c.check(t.BarcodeSettings());
        // Expected for each case, even the last one: the unfinished number marks the object and
        // schedules a repaint although the height stays as it was.
        EXPECT_EQ(t.Changed, 1) << QJsonDocument(c.set).toJson().toStdString();
        EXPECT_TRUE(w->Timer1->isActive()) << "a repaint is scheduled";
        settle(*w);
    }
    // Only when the variable names a file is a picture of the panel saved there, for looking at it
    // by eye. The window is made taller and scrolled first, so that the barcode group is in view.
    if (const QByteArray shot = qgetenv("TESSIVO_BARCODE_PANEL_SHOT"); !shot.isEmpty()) {
        ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"BarcodeDesiredHeightEdit", "72"}, {"BarcodeShowTextCB", true}}}}));
        settle(*w);
        w->resize(1100, 960);
        QCoreApplication::processEvents();
        w->ScrollBox1->ensureWidgetVisible(w->TextObjBarcodeOpt);
        w->grab().save(QString::fromLocal8Bit(shot));
    }
}

// The designer's picture of a barcode is the stamped one: the same size in
// points and the same data, read back from both.
TEST_F(StampBarcodeWindow, PreviewAgainstOutput)
{
    TESSIVO_REQUIRE_TOOL("zbarimg");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString source = dir + "page.pdf";
    ASSERT_TRUE(writeFileBytes(source, BlankPagesPdf(1, "[0 0 400 400]")));
    auto w = window({source});
    // The argument true creates the text as a barcode, so its controls are in use straight away.
    ASSERT_NE(w->CreateNewTextObjectClick(true), nullptr);
    ASSERT_TRUE(step(*w, {{"set", QJsonObject{{"Text", "Preview 42"}, {"BarcodeShowTextCB", true},
                                               {"BarcodeMinModuleWidth", "1.5"}}}}))
        << lastError.toStdString();
    settle(*w);
    TStampTextObject& t = text(*w);
    // Both calls get the same object and data: one paints the designer's bitmap, the other
    // computes the shapes in points against which the bitmap and the stamped box are measured.
    const QImage preview = PaintBarcodeBitmap(t, "Preview 42");
    TBarcodeShapes shapes;
    QString error;
    ASSERT_TRUE(LayoutBarcode(t, "Preview 42", shapes, error)) << error.toStdString();
    // The device-independent size takes the pixel ratio of the bitmap out, which makes it
    // comparable with points. A bitmap has whole pixels, hence the tolerance of 1.
    EXPECT_NEAR(preview.deviceIndependentSize().width(), shapes.Width, 1);
    EXPECT_NEAR(preview.deviceIndependentSize().height(), shapes.Height, 1);
    // The preview may have transparent parts. Laid over white it has the light background a
    // scanner needs between the bars.
    QImage flat(preview.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The painter lives in its own block so that painting has ended before the picture is
        // saved.
        QPainter p(&flat);
        p.drawImage(0, 0, preview);
    }
    const QString previewPng = dir + "preview.png";
    ASSERT_TRUE(flat.copy().scaled(flat.size()).save(previewPng));
    const ProcessResult fromPreview = runProcess("zbarimg", {"-q", "--raw", previewPng});
    // With --raw only the data is printed, without the name of the symbology; trimmed() removes
    // the newline at its end.
    EXPECT_EQ(fromPreview.out.trimmed(), "Preview 42");

    ASSERT_TRUE(step(*w, {{"click", "Button1"}})) << lastError.toStdString();
    ASSERT_EQ(w->SucceededFiles(), 1) << w->LogText().toStdString();
    const QString png = dir + "page.png";
    // At 144 dpi each point becomes two pixels, so the bars are drawn finely enough to be read
    // back.
    ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-r", "144", "-o", png, source, "1"}).exitCode, 0);
    EXPECT_EQ(runProcess("zbarimg", {"-q", "--raw", png}).out.trimmed(), "Preview 42");
    // Placed where the designer shows it: its box on the page is the box
    // of the rendered ink.
    EXPECT_NEAR(t.PlacedBox.Right - t.PlacedBox.Left, shapes.Width, 0.01);
    // In the placed box y grows upwards, so the height is top minus bottom. The tolerance is far
    // smaller than for the bitmap, because both sides are computed in points.
    EXPECT_NEAR(t.PlacedBox.Top - t.PlacedBox.Bottom, shapes.Height, 0.01);
}
