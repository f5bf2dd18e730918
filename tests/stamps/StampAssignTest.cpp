// Assign of every stamp kind, as the designer copies an object: an object
// with every stored field set away from its default, assigned to a new
// object of its kind, saves the same record, plain and carrying its files;
// a PDF-page copy chooses the same source page for every target page.

#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/text/StampTextObject.h"

#include "StampingTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <functional>
#include <memory>

using namespace tessivo::test;
using namespace tessivo::test::stamps;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace {

// Returns the bytes SaveToStream writes for the object, so two objects can be compared whole
// without a check per field. The flag decides whether the files go in too.
QByteArray record(TStampObject& object, bool embed)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    object.SaveToStream(b, embed);
    return b.data();
}

// The fields every kind has, none at its default: placement, layer,
// opacity, the annotation kind and one action of each kind.
void setCommon(TStampObject& o, const QString& sound)
{
    // A value equal to the default proves nothing, since an Assign that skips the field would
    // still give the same record. Pick new values here with the default in mind; zero counts as a
    // change only where the default is not zero.
    o.Anchor = recPBottomRight;
    o.Rotation = 12.5f;
    o.OffsetX = -7;
    o.OffsetY = 9;
    o.DesignRect = {1, 2, 30, 40};
    o.Layer = 0;
    o.Opacity = 40;
    o.AnnotationKind = 1;
    // Each action is filled in before it is moved into the list, because the local pointer is
    // empty after the move.
    auto uri = std::make_unique<TStampObjectURIOnClickAction>();
    uri->URI = "https://example.org/a?b=c";
    uri->ActionTriggerType = TStampObjectOnClickCustomAction::ttMouseDown;
    o.OnClickActions.Add(std::move(uri));
    auto js = std::make_unique<TStampObjectJavaScriptOnClickAction>();
    js->Script = "app.alert('x');";
    js->Title = "Alert";
    js->ActionTriggerType = TStampObjectOnClickCustomAction::ttMouseEnter;
    o.OnClickActions.Add(std::move(js));
    // This action's trigger is left as constructed, while the two before it set theirs to
    // different values.
    auto play = std::make_unique<TStampObjectPlaySoundOnClickAction>();
    play->SoundFilename = sound;
    o.OnClickActions.Add(std::move(play));
}

class StampAssign : public ::testing::Test {
protected:
    // Runs before each test and writes the files again at the same paths. A failed ASSERT here
    // keeps the test body from running, so no test starts with a file missing.
    void SetUp() override
    {
        dir = testTempDir() + "/assign/";
        QDir().mkpath(dir);
        picture = dir + "picture.png";
        QImage image(12, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(picture));
        sound = dir + "click.wav";
        // The length 12 is needed because the literal holds zero bytes: 4 for RIFF, 4 for the size
        // and 4 for WAVE. Without it the array would end at the first zero, after 5 bytes.
        ASSERT_TRUE(writeFileBytes(sound, QByteArray("RIFF\x04\0\0\0WAVE", 12)));
        media = dir + "clip.mp4";
        ASSERT_TRUE(writeFileBytes(media, QByteArray(64, 'm')));
        source = dir + "source.pdf";
        // The page sequences in the tests name source pages up to 3, so the argument must not fall
        // below that.
        ASSERT_TRUE(writeFileBytes(source, simplePdf(3)));
    }

    QString dir, picture, sound, media, source;
};

} // namespace

TEST_F(StampAssign, EveryKindCopiesEveryStoredField)
{
    // Declared before the table and the objects because each object is given its address; it is
    // therefore destroyed after them.
    TStampObjectList model;
    const struct Case {
        const char* name;
        // Called three times per case, for the original, the untouched baseline and the copy, so
        // it must return a separate object on each call.
        std::function<std::unique_ptr<TStampObject>()> make; // a new object of the kind, at its defaults
        std::function<void(TStampObject&)> set;              // every field of the kind away from its default
    } cases[] = {
        {"text", [&] { return std::make_unique<TStampTextObject>(&model, kStampModelVersion); },
         [](TStampObject& object) {
             // A cast to a reference throws when make and set of a case disagree on the kind, so a
             // wrong pairing fails the test.
             auto& t = dynamic_cast<TStampTextObject&>(object);
             t.SetText("Copy [D] of [P]");
             t.Font.PDFName = "Courier-Bold";
             t.Font.WindowsName = "Courier New";
             t.Font.Style = 1;
             t.Font.Color = 0x123456;
             t.Font.Size = 77;
             t.Outlined = 1;
             t.SetDynamic(true);
             t.DynTextCfg.TimeFormat = "hh:nn";
             t.DynTextCfg.DateFormat = "yyyy";
             t.DynTextCfg.BatesStartNum = 42;
             t.DynTextCfg.BatesNumDigits = 9;
             t.DynTextCfg.BatesExpression = "B-%1";
             t.DynTextCfg.BatesLogToFile = 1;
             // The list sits behind a pointer, so the copy needs its contents and not just the
             // plain fields beside it.
             t.DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{"Stamp=/bin/echo"});
             t.TextKind = 1;
             // Gives neighbouring bytes different values, 3, 10, 17 and so on, wrapping past 255
             // (index 37 gives 262, stored as 6). A shifted or cut-off copy of the block then
             // shows in the record.
             for (size_t i = 0; i < t.Barcode.size(); ++i)
                 t.Barcode[i] = uint8_t(i * 7 + 3);
         }},
        {"picture", [&] { return std::make_unique<TStampImageObject>(&model, kStampModelVersion); },
         [&](TStampObject& object) {
             auto& p = dynamic_cast<TStampImageObject&>(object);
             p.SetImageFileName(picture);
             p.WidthPercent = 55;
             p.HeightPercent = 0;
             p.KeepAspectRatio = 0;
             p.FrameIndex = 2;
         }},
        {"shape", [&] { return std::make_unique<TStampShapeObject>(&model, kStampModelVersion); },
         [](TStampObject& object) {
             auto& s = dynamic_cast<TStampShapeObject&>(object);
             s.ShapeKind = sskRectangle;
             // Paired fields such as width and height, the two colours and the two radii get
             // different values, so an Assign that swapped a pair would change the record.
             s.Width = 120;
             s.Height = 80;
             s.LineColor = 0x0000FF;
             s.FillColor = 0x00FF00;
             s.Filled = 1;
             s.RadiusX = 5;
             s.RadiusY = 6;
             s.LineWidth = 3;
         }},
        {"PDF page with a page sequence", [&] { return std::make_unique<TStampPDFPageObject>(&model, kStampModelVersion); },
         [&](TStampObject& object) {
             auto& p = dynamic_cast<TStampPDFPageObject&>(object);
             // ASSERT_TRUE returns only from this lambda, not from the test; the loop below checks
             // for the fatal failure after calling set.
             ASSERT_TRUE(p.OpenSourceFile(source)) << p.SourceError.toStdString();
             p.SetPagesSequence("2,3*");
             p.WidthPercent = 70;
             p.HeightPercent = 0;
             p.KeepAspectRatio = 0;
         }},
        {"PDF page whose source does not open",
         [&] { return std::make_unique<TStampPDFPageObject>(&model, kStampModelVersion); },
         [&](TStampObject& object) {
             auto& p = dynamic_cast<TStampPDFPageObject&>(object);
             p.SetPagesSequence("1,2");
             // SetUp never creates gone.pdf, so the open is expected to fail. The object stays in
             // use, and its copy must report the same problem as the original.
             EXPECT_FALSE(p.OpenSourceFile(dir + "gone.pdf"));
             p.WidthPercent = 30;
         }},
        {"multimedia", [&] { return std::make_unique<TStampMultimediaObject>(&model, kStampModelVersion); },
         [&](TStampObject& object) {
             using MM = TStampMultimediaObject;
             auto& m = dynamic_cast<MM&>(object);
             m.Width = 150.5f;
             m.Height = 90;
             m.MaintainAspectRatio = true;
             m.PlayerName = "https://example.org/player.swf";
             m.PlayerType = MM::ptURL;
             m.MediaFilename = media;
             m.FlashVars = "a=1&b=2";
             m.Resources = "skin=" + picture;
             // Entries are name=path, separated by a carriage return and line feed. Both paths are
             // files SetUp wrote, as the record is also compared with files carried.
             m.PlayListFiles = "clip=" + media + "\r\nnext=" + picture;
             m.Events = "onActivate=go();";
             m.PlaybackStyle = MM::psFloating;
             m.ActivateType = MM::mmActivateOnPageVisible;
             m.DeactivateType = MM::mmDisableOnPageClose;
             m.Border = MM::btThick;
             m.TransparentBackground = true;
             m.SWFPassContextMenuClick = true;
             m.InstanceName = "Clip1";
             m.FloatingWindowWidth = 640;
             m.FloatingWindowHeight = 200;
             m.FloatingWindowHAlign = MM::alFar;
             m.FloatingWindowVAlign = MM::alCenter;
             m.FloatingWindowHOffset = -5;
             m.FloatingWindowVOffset = 30;
             m.PlayerExOptions = MM::poAutoStart | MM::poChromeless;
             m.SetPosterFile(picture, true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TStampObject> original = c.make();
        const std::unique_ptr<TStampObject> untouched = c.make();
        setCommon(*original, sound);
        c.set(*original);
        // Stops the whole test when set failed an ASSERT, since the original would be only partly
        // filled.
        if (HasFatalFailure())
            return;
        // Guards the comparisons below: if the original still matched a new object, an Assign that
        // did nothing would pass them.
        ASSERT_NE(record(*original, false), record(*untouched, false)) << "the case sets fields";
        const std::unique_ptr<TStampObject> copy = c.make();
        copy->Assign(*original);
        EXPECT_EQ(record(*copy, false), record(*original, false));
        EXPECT_EQ(record(*copy, true), record(*original, true)) << "with the files the model carries";
        EXPECT_EQ(copy->OutputProblem(), original->OutputProblem());
        // The cast gives null for the other kinds, so only the PDF-page cases go on to compare
        // page choices.
        if (auto* page = dynamic_cast<TStampPDFPageObject*>(original.get())) {
            auto* copied = dynamic_cast<TStampPDFPageObject*>(copy.get());
            ASSERT_NE(copied, nullptr);
            EXPECT_EQ(copied->VariesPerPage(), page->VariesPerPage());
            // Targets count from 0. Six of them run past the two entries of "2,3*", so the
            // repeating last entry is compared as well.
            for (int target = 0; target < 6; ++target)
                EXPECT_EQ(copied->GetSourcePageNumber(target), page->GetSourcePageNumber(target)) << target;
        }
    }
}

// The rule is what a copy stamps by: page 2 on the first target page, page 3
// on every later one, not the selected page everywhere.
TEST_F(StampAssign, APdfPageCopyKeepsItsPageSequence)
{
    TStampObjectList model;
    TStampPDFPageObject original(&model, kStampModelVersion);
    ASSERT_TRUE(original.OpenSourceFile(source));
    original.SetPagesSequence("2,3*");
    TStampPDFPageObject copy(&model, kStampModelVersion);
    copy.Assign(original);
    // The text alone is not enough: a copy could hold the string and still choose pages by another
    // rule, so the choices are checked too.
    EXPECT_EQ(copy.PagesSequence, "2,3*");
    EXPECT_TRUE(copy.VariesPerPage());
    // Fixed numbers, not the original's answers, so both objects being wrong alike cannot pass.
    // Target 0 takes page 2, and targets 1 to 3 take page 3 through the starred entry.
    const std::vector<int32_t> expected = {2, 3, 3, 3};
    for (int target = 0; target < int(expected.size()); ++target)
        EXPECT_EQ(copy.GetSourcePageNumber(target), expected[size_t(target)]) << target;
}
