// The stamping engine driven directly: what this build refuses, a stopped
// job, and the layout matrices of margins and fitting to the page.

#include "pdf/engine/stamping/StampPDFDocument.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "stamps/text/StampTextObject.h"

#include "core/files/TempFiles.h"

#include "StampingTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tessivo::test;
using namespace tessivo::test::stamps;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// Stamps small generated PDFs through TStampPDFDocument and checks what comes back: the return
// value, the events, the files left on disk and the content streams as qpdf's JSON shows them. A
// test fills a TStampObjectList through addText, gives it to a document, hooks the events it needs
// and calls StampFile. SetUp registers the text kind, which addText relies on, and points TMPDIR
// at the test's folder, which tempFiles then lists; TearDown undoes both, so no test depends on
// the one before it.
class StampEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTextStampKind();
        dir = testTempDir() + "/";
        // A temporary folder of this test's own: the checks that a job leaves
        // no temporary file must not see other tests' files come and go.
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.toUtf8());
        in = dir + "in.pdf";
        // A failed ASSERT here makes the framework skip the test body but still run TearDown, so
        // TMPDIR is put back in that case too.
        ASSERT_TRUE(writeFileBytes(in, simplePdf(3)));
    }
    void TearDown() override
    {
        RegisterStampObjectKind(skText, {});
        // qgetenv gives a null array for a variable that was not set, so that case has to end in
        // an unset variable and not in an empty one.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    QByteArray oldTmp;
    // The cast relies on SetUp having registered TStampTextObject for skText. Rotation is set to 0
    // so that a turn found in the output streams comes from the page and not from the stamp.
    TStampTextObject* addText(TStampObjectList& model, const QByteArray& text)
    {
        auto* t = static_cast<TStampTextObject*>(model.AddNewObject(skText, kStampModelVersion));
        t->SetText(text);
        t->Rotation = 0;
        return t;
    }
    QString dir, in;
};

// QDir sorts by name unless told otherwise, so lists taken before and after a job compare equal
// when the same files are there.
QStringList tempFiles()
{
    return QDir(tessivo::GetTempFolder()).entryList({"*.tmp"}, QDir::Files);
}

} // namespace

TEST_F(StampEngine, WhatCannotBeStampedFailsTheFileBeforeAnythingIsWritten)
{
    // The path lies in this test's own folder, where nothing creates it. Its last part reappears
    // at the end of the expected message.
    const QString missing = "<Name>gone</Name><app>" + dir + "no such program</app><WorkDir></WorkDir><params></params>";
    struct Case {
        const char* why;
        // Both arguments are needed: the text object carries its own program entries, while the
        // leave to run them belongs to the model's job.
        std::function<void(TStampTextObject&, TStampObjectList&)> set;
        const char* message;
    } cases[] = {
        {"barcode", [](TStampTextObject& t, TStampObjectList&) { t.TextKind = 1; },
         "barcodes are not available in this build"},
        {"program not in the user's list",
         [](TStampTextObject& t, TStampObjectList& m) {
             t.SetDynamic(true);
             t.SetText("Out: [X1]");
             t.DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{"<Name>a</Name><app>/bin/echo</app>"});
             // Running is switched on but no user entries are given, so the refusal must come from
             // the comparison with the user's list and not from the switch.
             tessivo::stamps::DynTextJob(m).Apps.Run = true;
         },
         "a (/bin/echo) is not in your list of outside programs"},
        {"program that cannot start",
         [&](TStampTextObject& t, TStampObjectList& m) {
             t.SetDynamic(true);
             t.SetText("[X1]");
             t.DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{missing});
             // The same entry stands in the object and in the user's list, so that check passes
             // and the job gets as far as finding that the program is not there.
             tessivo::stamps::DynTextJob(m).Apps = {{missing}, true, 10};
         },
         "no such program cannot start: no such file"},
        {"Bates number past its digits",
         [](TStampTextObject& t, TStampObjectList&) {
             t.SetDynamic(true);
             t.SetText("[B]");
             t.DynTextCfg.BatesNumDigits = 3;
             // Page 1 would get 999, which fits three digits, and page 2 would get 1000, which
             // does not. The file must fail although its first number is valid.
             t.DynTextCfg.BatesStartNum = 999;
             t.DynTextCfg.BatesExpression = "%1";
         },
         "the Bates number 1000 has more than 3 digits"},
    };
    for (const Case& c : cases) {
        TStampObjectList model;
        c.set(*addText(model, "x"), model);
        TStampPDFDocument doc(model, {});
        QStringList errors;
        doc.OnError = [&](uint8_t kind, const QString& text, bool, uint8_t& action, QString&) {
            EXPECT_EQ(kind, 5);
            errors << text;
            // The handler answers through this reference. With this answer StampFile returns false
            // and raises no second error.
            action = 2;
        };
        const QStringList before = tempFiles();
        EXPECT_FALSE(doc.StampFile(in, dir + "out.pdf", "1-_1", false, false, true)) << c.why;
        // This has to be an ASSERT, because errors[0] is read next and would be out of range in an
        // empty list.
        ASSERT_EQ(errors.size(), 1) << c.why;
        EXPECT_TRUE(errors[0].endsWith(QString::fromUtf8(c.message))) << c.why << ": " << errors[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir + "out.pdf")) << c.why;
        EXPECT_EQ(tempFiles(), before) << c.why;
    }
}

TEST_F(StampEngine, WithoutAJobThatLetsThemRunProgramsStayAsWritten)
{
    // A preview, a thumbnail or the designer stamps with the model as it
    // loaded: the program would leave a marker if it ran.
    const QString marker = dir + "ran";
    const QString script = dir + "marker.sh";
    ASSERT_TRUE(writeFileBytes(script, "#!/bin/sh\ntouch \"$1\"\n"));
    // Without the execute bit a missing marker could also mean that the script failed to start,
    // and the test would prove nothing about the job's switch.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString entry = "<Name>m</Name><app>" + script + "</app><WorkDir></WorkDir><params>" + marker + "</params>";
    TStampObjectList model;
    TStampTextObject* t = addText(model, "Out: [X1] [p]");
    t->SetDynamic(true);
    t->DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{entry});
    // Even the user's own entry does not run unless the job says so.
    tessivo::stamps::DynTextJob(model).Apps.UserApps = {entry};
    TStampPDFDocument doc(model, {});
    ASSERT_TRUE(doc.StampFile(in, dir + "preview.pdf", "1-_1", false, false, true)) << doc.LastError.toStdString();
    // PageVars still holds the values of the last page after the job, so [p] gives 3, while [X1]
    // stays as it was typed.
    EXPECT_EQ(t->GetText(&doc.PageVars, true), "Out: [X1] 3");
    QFile::remove(dir + "preview.pdf");
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(StampEngine, AStoppedJobLeavesNoFiles)
{
    TStampObjectList model;
    addText(model, "x");
    TStampPDFDocument doc(model, {});
    int calls = 0;
    doc.OnPageProgress = [&](int32_t total, int32_t index, uint8_t& stop) {
        EXPECT_EQ(total, 3);
        EXPECT_EQ(index, calls++);
        // Index 0 stores 0 and index 1 stores 1, so the job ends after the second call and the
        // third page is not announced.
        stop = index == 1;
    };
    const QStringList before = tempFiles();
    EXPECT_FALSE(doc.StampFile(in, dir + "out.pdf", "1-_1", false, false, false));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(QFileInfo::exists(dir + "out.pdf"));
    EXPECT_EQ(tempFiles(), before);
    // The first page had gone through by then, yet the count is 0: pages of an abandoned file do
    // not count as stamped.
    EXPECT_EQ(doc.PagesStamped, 0);
}

TEST_F(StampEngine, BatesRangeEventMayRenameTheOutput)
{
    TStampObjectList model;
    TStampTextObject* t = addText(model, "[B]");
    t->SetDynamic(true);
    t->DynTextCfg.BatesExpression = "N%1";
    t->DynTextCfg.BatesNumDigits = 3;
    TStampPDFDocument doc(model, {});
    QString seen;
    doc.OnBatesRange = [&](const QString& first, QString& output, const QString& last) {
        seen = first + "-" + last;
        output = dir + first + ".pdf";
    };
    // Pages 2 and 3 get N001 and N002: the number counts stamped pages from the start number and
    // does not follow the page's place in the file.
    ASSERT_TRUE(doc.StampFile(in, dir + "out.pdf", "2-3", false, false, false)) << doc.LastError.toStdString();
    EXPECT_EQ(seen, "N001-N002");
    EXPECT_EQ(doc.LastOutput, dir + "N001.pdf");
    EXPECT_TRUE(QFileInfo::exists(dir + "N001.pdf"));
    EXPECT_FALSE(QFileInfo::exists(dir + "out.pdf"));
}

// An output name the event refuses (empty) writes nothing, and the same
// document goes on with the next file.
TEST_F(StampEngine, ARefusedOutputNameWritesNothing)
{
    TStampObjectList model;
    addText(model, "Plain");
    TStampPDFDocument doc(model, {});
    int calls = 0;
    doc.OnBatesRange = [&](const QString& first, QString& output, const QString& last) {
        ++calls;
        EXPECT_TRUE(first.isEmpty() && last.isEmpty()) << "no object numbers pages";
        if (calls == 1)
            output.clear();
    };
    // The input is compared as well, so that a job left without an output name cannot fall back on
    // writing over its source.
    const QByteArray before = readFileBytes(in);
    EXPECT_FALSE(doc.StampFile(in, dir + "refused.pdf", "1", false, false, false));
    EXPECT_FALSE(QFileInfo::exists(dir + "refused.pdf"));
    EXPECT_EQ(readFileBytes(in), before);
    EXPECT_EQ(doc.PagesStamped, 0);
    ASSERT_TRUE(doc.StampFile(in, dir + "taken.pdf", "1", false, false, false)) << doc.LastError.toStdString();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(QFileInfo::exists(dir + "taken.pdf"));
}

namespace {

struct LayoutCase {
    const char* name;
    QByteArray box;
    int rotate;
    bool fit, keep;
    std::array<float, 4> margins; // left, top, right, bottom
    // As the cases below show, unit 0 is inches, 1 centimetres, 2 millimetres, 3 picas and 4
    // points. Mode 0 squeezes the page's content into what the margins leave; mode 1 keeps its
    // size and enlarges the box.
    uint8_t unit, mode;
    const char* under; // the under-layer stream, "" when none is written
    const char* overHead; // how the over-layer stream begins
    QByteArray mediaBox; // the page's /MediaBox after stamping ("" unchanged)
};

} // namespace

TEST_F(StampEngine, MarginsAndFittingGiveTheLayoutMatrices)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // One inch all round on 612 x 792 leaves 468 x 648, so the factors are 468/612 = 0.7647 and
    // 648/792 = 0.8182, moved by the left and bottom margins. Growing by 10, 20, 30 and 40 gives
    // 612+10+30 = 652 by 792+20+40 = 852. Margins follow the page as displayed: with /Rotate 90
    // top and bottom widen the stored x side to 672, left and right the y side to 832, and the
    // shift becomes 20 10.
    const LayoutCase cases[] = {
        {"plain", "[0 0 612 792]", 0, false, false, {}, 4, 0, "", "q BT", ""},
        {"inch margins shrink", "[0 0 612 792]", 0, false, false, {1, 1, 1, 1}, 0, 0,
         "0.7647 0 0 0.8182 72 72 cm ", "q BT", ""},
        {"margins grow the page", "[0 0 612 792]", 0, false, false, {10, 20, 30, 40}, 4, 1,
         "1 0 0 1 10 40 cm ", "q BT", "[0 0 652 852]"},
        {"margins turn with the page", "[0 0 612 792]", 90, false, false, {10, 20, 30, 40}, 4, 1,
         "q 0 1 -1 0 672 0 cm Q 1 0 0 1 20 10 cm ", "q 0 1 -1 0 672 0 cm q BT", "[0 0 672 832]"},
        {"millimetres", "[0 0 612 792]", 0, false, false, {25.4f, 0, 0, 0}, 2, 0,
         "0.8824 0 0 1 72 0 cm ", "q BT", ""},
        {"centimetres", "[0 0 612 792]", 0, false, false, {0, 0, 2.54f, 0}, 1, 0, "0.8824 0 0 1 0 0 cm ", "q BT", ""},
        {"picas", "[0 0 612 792]", 0, false, false, {0, 6, 0, 0}, 3, 0, "1 0 0 0.9091 0 0 cm ", "q BT", ""},
        {"growing millimetres", "[0 0 612 792]", 0, false, false, {25.4f, 0, 0, 0}, 2, 1, "1 0 0 1 72 0 cm ", "q BT",
         "[0 0 684 792]"},
        {"growing centimetres", "[0 0 612 792]", 0, false, false, {0, 0, 0, 2.54f}, 1, 1, "1 0 0 1 0 72 cm ", "q BT",
         "[0 0 612 864]"},
        {"growing inches", "[0 0 612 792]", 0, false, false, {0, 1, 0, 1}, 0, 1, "1 0 0 1 0 72 cm ", "q BT",
         "[0 0 612 936]"},
        {"growing picas", "[0 0 612 792]", 0, false, false, {6, 0, 6, 0}, 3, 1, "1 0 0 1 72 0 cm ", "q BT",
         "[0 0 756 792]"},
        {"points shrink", "[0 0 612 792]", 0, false, false, {0, 0, 0, 72}, 4, 0, "1 0 0 0.9091 0 72 cm ", "q BT", ""},
        {"A4 fit", "[0 0 595 842]", 0, true, true, {}, 4, 0, "", "q BT", ""},
        {"Letter stretched", "[0 0 612 792]", 0, true, false, {}, 4, 0, "", "q 1.0286 0 0 0.9406 0 0 cm q BT", ""},
        {"Letter kept", "[0 0 612 792]", 0, true, true, {}, 4, 0, "", "q 0.9406 0 0 0.9406 26.1663 0 cm q BT", ""},
        {"landscape kept", "[0 0 842 595]", 0, true, true, {}, 4, 0, "", "q 0.7067 0 0 0.7067 210.7714 0 cm q BT", ""},
        {"rotated page", "[0 0 612 792]", 90, false, false, {}, 4, 0, "", "q 0 1 -1 0 612 0 cm q BT", ""},
        {"upside down", "[0 0 612 792]", 180, false, false, {}, 4, 0, "", "q -1 0 0 -1 612 792 cm q BT", ""},
        {"quarter left", "[10 20 612 792]", 270, false, false, {}, 4, 0, "", "q 0 -1 1 0 10 792 cm q BT", ""},
    };
    for (const LayoutCase& c : cases) {
        const QString file = dir + QString(c.name).replace(' ', '-') + ".pdf";
        ASSERT_TRUE(writeFileBytes(dir + "src.pdf", simplePdf(1, c.box, c.rotate)));
        TStampObjectList model;
        addText(model, "Fit");
        // The fitting cases work from a design page of 595 x 842, which is the model's size here.
        // Letter stretched takes 612/595 = 1.0286 and 792/842 = 0.9406 separately. With the ratio
        // kept, the smaller factor serves both axes and the rest is halved: (612 - 595 x 0.9406) /
        // 2 is about 26.17, the shift to the right.
        model.FitToPage = c.fit;
        model.MaintainAspectRatio = c.keep;
        model.Margins = c.margins;
        model.MarginUnit = c.unit;
        model.MarginMode = c.mode;
        TStampPDFDocument doc(model, {});
        ASSERT_TRUE(doc.StampFile(dir + "src.pdf", file, "1", false, false, false)) << c.name;
        expectQpdfCheck(file);
        const QJsonObject json = qpdfJson(file);
        const QStringList contents = pageContents(json, 0);
        const QByteArray over = streamData(json, contents.last());
        EXPECT_TRUE(over.startsWith(c.overHead)) << c.name << ": " << over.toStdString();
        if (QByteArray(c.under).isEmpty()) {
            EXPECT_EQ(contents.size(), 4) << c.name;
        } else {
            // The margin matrix must come as the second stream to act on the page's content that
            // follows. The exact count shows that it adds one stream and no more.
            ASSERT_EQ(contents.size(), 5) << c.name;
            EXPECT_EQ(streamData(json, contents[1]), c.under) << c.name;
        }
        if (!c.mediaBox.isEmpty()) {
            QStringList box;
            for (const QJsonValue& v : value(json, pageRef(json, 0))["/MediaBox"].toArray())
                box << QString::number(v.toDouble());
            // The box is compared as text, and it is read from the page's own dictionary, so a box
            // left to inheritance would not be found.
            EXPECT_EQ("[" + box.join(' ').toUtf8() + "]", c.mediaBox) << c.name;
        }
    }
}

TEST_F(StampEngine, StreamsAreSharedOnlyWhereBoxTurnAndNamesAgree)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Pages of one box: upright, turned, upright with a font named like the
    // stamp's, upright again.
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    // The box stands once in the parent, so the four pages differ in nothing but /Rotate and their
    // font names.
    o[2] = "<</Type/Pages/Kids[10 0 R 20 0 R 30 0 R 40 0 R]/Count 4/MediaBox[0 0 500 500]>>";
    o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
    o[10] = "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Contents 11 0 R>>";
    o[20] = "<</Type/Page/Parent 2 0 R/Rotate 90/Resources<</Font<</F1 3 0 R>>>>/Contents 11 0 R>>";
    o[30] = "<</Type/Page/Parent 2 0 R/Resources<</Font<</PDFTVF0 3 0 R>>>>/Contents 11 0 R>>";
    o[40] = "<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Contents 11 0 R>>";
    o[11] = streamObject("");
    ASSERT_TRUE(writeFileBytes(in, makePdf(o)));
    TStampObjectList model;
    addText(model, "Same");
    model.FitToPage = 0;
    TStampPDFDocument doc(model, {});
    ASSERT_TRUE(doc.StampFile(in, dir + "out.pdf", "1-_1", false, false, false)) << doc.LastError.toStdString();
    expectQpdfCheck(dir + "out.pdf");
    const QJsonObject json = qpdfJson(dir + "out.pdf");
    QStringList over;
    // These are object references, not contents: equal strings mean that two pages use the very
    // same stream object.
    for (int p = 0; p < 4; ++p)
        over << pageContents(json, p).last();
    EXPECT_NE(over[1], over[0]); // turned: its own stream
    EXPECT_TRUE(streamData(json, over[1]).startsWith("q 0 1 -1 0 500 0 cm "));
    EXPECT_NE(over[2], over[0]); // renamed font: its own stream
    EXPECT_TRUE(streamData(json, over[2]).contains("/PDFTVF0g 50 Tf"));
    EXPECT_EQ(over[3], over[0]); // the first page's stream, under the model's names
    for (int p : {0, 3}) {
        EXPECT_TRUE(streamData(json, over[p]).contains("/PDFTVF0 50 Tf"));
        // The page's resources must offer the name the shared stream uses. The extra name made for
        // the third page must not spill over to the others.
        const QJsonObject fonts = value(json, pageRef(json, p))["/Resources"].toObject()["/Font"].toObject();
        EXPECT_TRUE(fonts.contains("/PDFTVF0")) << p;
        EXPECT_FALSE(fonts.contains("/PDFTVF0g")) << p;
    }
}
