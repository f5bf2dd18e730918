// The text stamp kind: its width and metric tables against the fonts'
// published metrics, its font resource, its page content in the plain and
// rotated cases, and its record in the model stream.

#include "stamps/text/StampTextObject.h"

#include "pdf/engine/stamp/StampStream.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo::stamps;
using namespace tessivo::pdf::engine;

namespace {

// Metric files of the URW fonts, which share their widths with the standard PDF fonts. The width
// test is skipped where this directory does not exist.
const char* const kAfmDir = "/usr/share/fonts/type1/urw-base35";

// Glyph names of WinAnsiEncoding for the codes 32 to 255 (empty: undefined).
QStringList winAnsiNames()
{
    // The position in the list is the code minus 32, so "A" at position 33 is code 65, and a name
    // added or dropped would shift all that follow. A "-" marks a code without a glyph of its own.
    QStringList n = QStringLiteral(
                        "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright "
                        "asterisk plus comma hyphen period slash zero one two three four five six seven eight nine "
                        "colon semicolon less equal greater question at A B C D E F G H I J K L M N O P Q R S T U V W "
                        "X Y Z bracketleft backslash bracketright asciicircum underscore grave a b c d e f g h i j k "
                        "l m n o p q r s t u v w x y z braceleft bar braceright asciitilde - Euro - quotesinglbase "
                        "florin quotedblbase ellipsis dagger daggerdbl circumflex perthousand Scaron guilsinglleft OE "
                        "- Zcaron - - quoteleft quoteright quotedblleft quotedblright bullet endash emdash tilde "
                        "trademark scaron guilsinglright oe - zcaron Ydieresis space exclamdown cent sterling "
                        "currency yen brokenbar section dieresis copyright ordfeminine guillemotleft logicalnot "
                        "hyphen registered macron degree plusminus twosuperior threesuperior acute mu paragraph "
                        "periodcentered cedilla onesuperior ordmasculine guillemotright onequarter onehalf "
                        "threequarters questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla "
                        "Egrave Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve "
                        "Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis "
                        "Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave "
                        "eacute ecircumflex edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute "
                        "ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex udieresis yacute thorn "
                        "ydieresis")
                        .split(' ');
    return n;
}

// Two ways into the same widths: text fonts are looked up by glyph name, because their codes here
// come from WinAnsiEncoding, and the symbolic fonts by the code in the metric file.
struct Afm {
    std::map<QString, int> byName;
    std::map<int, int> byCode;
};

// A file that cannot be opened gives empty maps rather than an error, so callers check for that
// before they use at().
Afm readAfm(const QString& path)
{
    Afm a;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return a;
    // A line such as "C 65 ; WX 667 ; N A ;" yields code 65, width 667 and name A. Other lines of
    // the file do not match and are skipped.
    static const QRegularExpression re(QStringLiteral("^C (-?\\d+) ; WX (\\d+) ; N (\\S+)"));
    while (!f.atEnd()) {
        const auto m = re.match(QString::fromLatin1(f.readLine()));
        if (!m.hasMatch())
            continue;
        const int code = m.captured(1).toInt();
        const int width = m.captured(2).toInt();
        a.byName.emplace(m.captured(3), width);
        // Glyphs outside the font's built-in encoding carry code -1 and can be reached by name
        // alone.
        if (code >= 0)
            a.byCode.emplace(code, width);
    }
    return a;
}

// Returns the page operators of one WriteContent call in a fresh buffer. The call also updates the
// object, for instance PlacedBox and EvaluatedText, which tests read afterwards.
QByteArray content(TStampTextObject& o, const TPDFRectRec& box, const TDynamicStampVars* vars = nullptr)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    o.WriteContent(vars, box, &b);
    return b.data();
}

// The six numbers before "Tm".
std::vector<double> textMatrix(const QByteArray& ops)
{
    // Takes the first Tm in the operators. Without one the result is empty, so callers assert a
    // size of 6 before indexing.
    static const QRegularExpression re(QStringLiteral("(\\S+) (\\S+) (\\S+) (\\S+) (\\S+) (\\S+) Tm"));
    const auto m = re.match(QString::fromLatin1(ops));
    std::vector<double> v;
    if (m.hasMatch())
        for (int i = 1; i <= 6; ++i)
            v.push_back(m.captured(i).toDouble());
    return v;
}

// Registers the text kind around each test, so that a model can create text objects by kind when
// objects are added or loaded.
class StampText : public ::testing::Test {
protected:
    void SetUp() override { RegisterTextStampKind(); }
    // The registration outlives the test's own objects, so an empty entry is put back to keep it
    // from leaking into other tests of the process.
    void TearDown() override { RegisterStampObjectKind(skText, {}); }
};

} // namespace

// Compares the tables with the installed metric files glyph by glyph. If the fonts are missing,
// the skip at the top also leaves out the spot checks at the end.
TEST(StandardFonts, WidthRowsAreThePublishedMetricsForEveryCode)
{
    if (!QDir(kAfmDir).exists())
        GTEST_SKIP() << "fonts-urw-base35 is not installed; test skipped";
    // Rows count from 1 while the table is indexed from 0, hence the row - 1 below. Rows 1 to 4
    // are Helvetica's faces, 5 to 8 Courier's and 9 to 12 Times's.
    const std::pair<int, const char*> textFonts[] = {
        {1, "NimbusSans-Regular"},      {2, "NimbusSans-Bold"},       {3, "NimbusSans-BoldItalic"},
        {4, "NimbusSans-Italic"},       {5, "NimbusMonoPS-Regular"},  {6, "NimbusMonoPS-Bold"},
        {7, "NimbusMonoPS-BoldItalic"}, {8, "NimbusMonoPS-Italic"},   {9, "NimbusRoman-Regular"},
        {10, "NimbusRoman-Bold"},       {11, "NimbusRoman-BoldItalic"}, {12, "NimbusRoman-Italic"}};
    const QStringList names = winAnsiNames();
    // 256 - 32 = 224. This keeps names[code - 32] in range and catches a name lost from the list.
    ASSERT_EQ(names.size(), 224);
    for (const auto& [row, file] : textFonts) {
        const Afm afm = readAfm(QStringLiteral("%1/%2.afm").arg(kAfmDir, file));
        ASSERT_FALSE(afm.byName.empty()) << file;
        const uint16_t* w = StandardFontWidths[row - 1];
        // The Euro is checked against one fixed width per family, not against the metric file.
        const int euro = row <= 4 ? 558 : row <= 8 ? 600 : 500;
        // Entry 0 repeats the width of a space, while the control codes 1 to 31 count as zero.
        EXPECT_EQ(w[0], afm.byName.at("space")) << file;
        for (int code = 1; code < 32; ++code)
            EXPECT_EQ(w[code], 0) << file << " code " << code;
        for (int code = 32; code < 256; ++code) {
            const QString name = names[code - 32];
            // The Euro has to be tested first, because it has a name in the list and would
            // otherwise be compared with the metric file.
            if (code == 128)
                EXPECT_EQ(w[code], euro) << file;
            else if (name == "-")
                EXPECT_EQ(w[code], afm.byName.at("bullet")) << file << " code " << code;
            else
                EXPECT_EQ(w[code], afm.byName.at(name)) << file << " code " << code << ' ' << name.toStdString();
        }
    }
    // These two fonts have their own encodings, so glyph names play no part. A code that the
    // metric file does not assign must have width 0.
    const std::pair<int, const char*> symbolic[] = {{13, "StandardSymbolsPS"}, {14, "D050000L"}};
    for (const auto& [row, file] : symbolic) {
        const Afm afm = readAfm(QStringLiteral("%1/%2.afm").arg(kAfmDir, file));
        ASSERT_FALSE(afm.byCode.empty()) << file;
        for (int code = 0; code < 256; ++code) {
            const auto it = afm.byCode.find(code);
            EXPECT_EQ(StandardFontWidths[row - 1][code], it == afm.byCode.end() ? 0 : it->second)
                << file << " code " << code;
        }
    }
    // The values the tables are known by.
    EXPECT_EQ(StandardFontWidths[0][32], 278);
    EXPECT_EQ(StandardFontWidths[0][65], 667);
    EXPECT_EQ(StandardFontWidths[0][97], 556);
    // Index 8 is row 9, the regular Times face: code 39 is the straight quote, 109 the letter m.
    EXPECT_EQ(StandardFontWidths[8][39], 180);
    EXPECT_EQ(StandardFontWidths[8][109], 778);
    EXPECT_EQ(StandardFontWidths[12][65], 722);
    EXPECT_EQ(StandardFontWidths[13][33], 974);
}

// Two stamps in the same font share one font object, and a different font gets its own.
TEST_F(StampText, FontObjectsOnePerNameAndSymbolWithoutEncoding)
{
    TStampObjectList model;
    auto* a = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    auto* b = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    auto* c = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    // SetStandardFont has its own numbering, which is not the row of the width table: 4 is
    // Helvetica here, which is row 1 there, and 12 is Symbol, row 13.
    a->SetStandardFont(4);
    b->SetStandardFont(4);
    c->SetStandardFont(12);
    model.ResetOutputState();
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    TPDFXrefObj xref;
    int32_t counter = 10;
    // counter is the next free object number and is raised by the call. The first stamp writes
    // object 10, the second finds Helvetica written and reuses it, the third writes 11, which
    // leaves 12.
    for (auto* o : {a, b, c})
        o->WriteResources(counter, &xref, &out, nullptr);
    EXPECT_EQ(counter, 12);
    EXPECT_EQ(a->ResourceObject, 10);
    EXPECT_EQ(b->ResourceObject, 10);
    EXPECT_EQ(c->ResourceObject, 11);
    // Symbol has no Encoding entry because its codes belong to the font's built-in encoding;
    // WinAnsiEncoding would name the wrong glyphs.
    EXPECT_EQ(out.data(), QByteArray("10 0 obj\r\n<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/"
                                     "WinAnsiEncoding>>\nendobj\r\n11 0 obj\r\n<</Type/Font/Subtype/Type1/"
                                     "BaseFont/Symbol>>\nendobj\r\n"));
    EXPECT_EQ(xref.Items.size(), 2u);
}

TEST_F(StampText, PlainAndRotatedPlacementFollowTheMetrics)
{
    TStampObjectList model;
    auto* o = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    // Gives the object the name PDFTVF0 that the expected operators refer to.
    model.AssignResourceNames();
    o->SetText("Hello");
    o->SetStandardFont(4); // Helvetica
    o->Font.Size = 24;
    o->Anchor = 4;
    o->OffsetX = 10;
    o->OffsetY = -20;
    const TPDFRectRec box = PDFRect(0, 0, 612, 792);
    // For "Hello" at 24 the advance is 54.672, L is 3.984 and M is 5.4, so the box measures 58.656
    // by 27.744.
    const double s = 24, L = 166 * s / 1000, M = 225 * s / 1000;
    const double w = (722 + 556 + 222 + 222 + 556) * s / 1000 + L; // H e l l o
    const double h = (225 + 931) * s / 1000;
    // Half a degree is still drawn upright while 2 degrees is turned, so the switch between the
    // two forms lies somewhere between them.
    struct Case {
        float degrees;
        bool rotated;
    } cases[] = {{0, false}, {0.5f, false}, {2, true}, {30, true}, {-90, true}, {180, true}};
    for (const Case& c : cases) {
        o->Rotation = c.degrees;
        const QByteArray ops = content(*o, box);
        const std::vector<double> tm = textMatrix(ops);
        ASSERT_EQ(tm.size(), 6u) << ops.toStdString();
        const double t = c.degrees * M_PI / 180;
        if (!c.rotated) {
            EXPECT_TRUE(ops.startsWith("q BT /PDFTVF0 24 Tf 0.00 0.00 0.00 rg 0.00 0.00 0.00 RG 1 0 0 1 "))
                << ops.toStdString();
            // The plain form leaves L out of the start position although it widens the box: x is
            // 10 + 306 - 29.328 = 286.672. M is added to the baseline, giving y = -20 + 5.4 + 396
            // - 13.872 = 367.528.
            EXPECT_NEAR(tm[4], 10 + 306 - w / 2, 1e-3);
            EXPECT_NEAR(tm[5], -20 + M + 396 - h / 2, 1e-3);
            continue;
        }
        const double U = std::abs(h * std::sin(t)) + std::abs(w * std::cos(t));
        const double V = std::abs(w * std::sin(t)) + std::abs(h * std::cos(t));
        // At the centre anchor the size of the enclosing rectangle drops out, leaving 316 and 376
        // for each angle.
        const double cx = 10 + 306 - U / 2 + U / 2, cy = -20 + 396 - V / 2 + V / 2;
        const double G = std::hypot(w, h), phi = std::acos(-w / G);
        EXPECT_TRUE(ops.startsWith("q 1 0 0 1 ")) << ops.toStdString();
        EXPECT_NEAR(tm[0], std::cos(t), 1e-4);
        EXPECT_NEAR(tm[1], std::sin(t), 1e-4);
        // Tm holds the turned corner of the box without L and M, since the turned form puts that
        // shift into the leading cm.
        EXPECT_NEAR(tm[4], cx + G / 2 * std::cos(phi - t), 1e-3);
        EXPECT_NEAR(tm[5], cy - G / 2 * std::sin(phi - t), 1e-3);
        // PlacedBox was set by the WriteContent call above and covers the turned text: at -90
        // degrees its width is h, 27.744, not w.
        EXPECT_NEAR(o->PlacedBox.Right - o->PlacedBox.Left, U, 1e-6);
    }
}

TEST_F(StampText, OpacityOutlineColourAndEscapes)
{
    TStampObjectList model;
    auto* o = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    model.AssignResourceNames();
    o->SetText("a(b)\\c");
    o->Rotation = 0;
    o->Opacity = 55;
    o->Outlined = 1;
    // Red sits in the lowest byte. 0x80 is 128, and 128 / 255 prints as 0.50.
    o->Font.Color = 0x0080FF; // red FF, green 80, blue 00
    const QByteArray ops = content(*o, PDFRect(0, 0, 100, 100));
    // An opacity below 100 brings in the graphics state, and the outline adds "1 Tr". The 50 is
    // the size the object starts with, as none was set.
    EXPECT_TRUE(ops.startsWith("q /PDFTVGS0 gs BT /PDFTVF0 50 Tf 1.00 0.50 0.00 rg 1.00 0.50 0.00 RG 1 Tr 1 0 0 1 "))
        << ops.toStdString();
    // Parentheses and backslashes delimit or escape PDF strings, so each gets a backslash in front
    // to keep the string from ending early.
    EXPECT_TRUE(content(*o, PDFRect(0, 0, 100, 100)).endsWith("(a\\(b\\)\\\\c)Tj ET Q "));
    o->Rotation = 45;
    // In the turned form the graphics state comes after the cm, not straight after the q.
    EXPECT_TRUE(content(*o, PDFRect(0, 0, 100, 100)).contains(" cm /PDFTVGS0 gs BT "));
    o->Opacity = 100;
    EXPECT_FALSE(content(*o, PDFRect(0, 0, 100, 100)).contains(" gs "));
}

TEST_F(StampText, TextOutsideTheCodePageBecomesAQuestionMarkAndEmptyTextWritesNothing)
{
    TStampObjectList model;
    auto* o = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    model.AssignResourceNames();
    o->SetDynamic(true);
    o->SetText(QByteArray("\x80 ") + QByteArray("[f]"));
    o->SetStandardFont(8); // Courier: every glyph 600
    TDynamicStampVars vars;
    // Omega has no code in the single-byte code page of the drawn text, so it turns into "?",
    // whereas byte 80 is the Euro and passes unchanged. [f] yields the file name without its
    // directory.
    vars.FileName = QString::fromUtf8("/tmp/Ω.pdf");
    const QByteArray ops = content(*o, PDFRect(0, 0, 500, 500), &vars);
    EXPECT_TRUE(ops.contains("(\x80 ?.pdf)Tj")) << ops.toStdString();
    // Seven bytes, the Euro sign, a space and "?.pdf", at 0.6 of size 50 each: 210.
    EXPECT_DOUBLE_EQ(o->MeasureTextWidth("\x80 ?.pdf"), 7 * 0.6 * 50);
    o->SetText("[C1]"); // no custom texts: nothing
    // An empty result writes no operators at all, not even a bare q and Q. The same holds below
    // for a fixed text that is empty.
    EXPECT_TRUE(content(*o, PDFRect(0, 0, 500, 500), &vars).isEmpty());
    o->SetDynamic(false);
    o->SetText("");
    EXPECT_TRUE(content(*o, PDFRect(0, 0, 500, 500)).isEmpty());
}

TEST_F(StampText, ModelStreamRoundTripKeepsFontMetricsBarcodeAndDynamicSettings)
{
    TStampObjectList model;
    auto* o = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    o->SetText("Copy");
    o->SetStandardFont(8); // Courier
    o->Font.Size = 20;
    o->SetDynamic(true);
    o->DynTextCfg.BatesStartNum = 7;
    o->DynTextCfg.BatesNumDigits = 4;
    o->DynTextCfg.BatesExpression = "B-%1";
    o->DynTextCfg.BatesLogToFile = 1;
    o->DynTextCfg.ExtApps = std::make_unique<QStringList>(QStringList{"<Name>a</Name>", "<Name>b</Name>"});
    auto* bar = static_cast<TStampTextObject*>(model.AddNewObject(skText, 8));
    bar->TextKind = 1;
    // Two scattered bytes are changed so that the comparison after loading covers more than the
    // default block.
    bar->Barcode[12] = 1;
    bar->Barcode[138] = 0x5A;
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    ASSERT_TRUE(model.SaveToStream(stream));
    // The same buffer is written and then read, so the position has to return to the start.
    stream.seek(0);
    TStampObjectList loaded;
    ASSERT_TRUE(loaded.LoadFromStream(stream)) << loaded.LastError.toStdString();
    ASSERT_EQ(loaded.Count(), 2);
    auto* t = static_cast<TStampTextObject*>(loaded.GetItem(0));
    EXPECT_EQ(t->Font.PDFName, "Courier");
    // The loaded index is the row of the width table, 5 for regular Courier, although the font was
    // chosen as number 8. The width of 48 checked next shows that measuring works after loading.
    EXPECT_EQ(t->Font.MetricsIndex, 5);
    EXPECT_DOUBLE_EQ(t->MeasureTextWidth("Copy"), 4 * 0.6 * 20);
    EXPECT_EQ(t->DynTextCfg.BatesStartNum, 7);
    EXPECT_EQ(t->DynTextCfg.BatesNumDigits, 4);
    EXPECT_EQ(t->DynTextCfg.BatesExpression, "B-%1");
    EXPECT_EQ(t->DynTextCfg.BatesLogToFile, 1);
    // Must stop the test when the list is missing, since the next line dereferences the pointer.
    ASSERT_TRUE(t->DynTextCfg.ExtApps);
    EXPECT_EQ(t->DynTextCfg.ExtApps->size(), 2);
    auto* b = static_cast<TStampTextObject*>(loaded.GetItem(1));
    EXPECT_EQ(b->TextKind, 1);
    EXPECT_TRUE(b->Barcode == bar->Barcode);
    // A barcode stamp survives loading with its settings intact and reports that it cannot be
    // drawn, instead of failing the whole model.
    EXPECT_EQ(b->UnavailableReason(), "barcodes are not available in this build");
    EXPECT_TRUE(t->UnavailableReason().isEmpty());
    // A loaded model runs nothing: without a job that lets programs run the
    // placeholder shows as written.
    t->SetText("[X2]");
    EXPECT_TRUE(t->UnavailableReason().isEmpty());
    EXPECT_EQ(t->GetText(nullptr, true), "[X2]");
}

TEST_F(StampText, VersionZeroSizesAndOverlongTexts)
{
    // Builds a version 0 model with one text object by hand. The fields carry no names, so their
    // order and widths are the format, and a changed line would shift all that follows. The text
    // length and the font size are what the test varies.
    auto record = [](int32_t textLength, int32_t size) {
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        b.write("Quor15st0");
        StampWriteInt32(b, 1); // objects
        StampWriteByte(b, 0); // kind, then the fields of version 0
        StampWriteByte(b, 4);
        StampWriteInt32(b, 0);
        StampWriteInt32(b, 0);
        StampWriteInt32(b, 0);
        for (int i = 0; i < 4; ++i)
            StampWriteInt32(b, 0);
        StampWriteByte(b, 1);
        StampWriteInt32(b, 100);
        StampWriteInt32(b, textLength);
        b.write(QByteArray(textLength, 'x'));
        StampWriteString(b, "Times-Roman");
        StampWriteString(b, "Times New Roman");
        StampWriteByte(b, 0);
        StampWriteInt32(b, 0);
        StampWriteInt32(b, size);
        StampWriteByte(b, 0);
        return b.data();
    };
    // Named because QBuffer keeps a pointer to the array, which therefore has to live as long as
    // the reading goes on.
    QByteArray small = record(2, 14);
    QBuffer in(&small);
    in.open(QIODevice::ReadOnly);
    TStampObjectList model;
    ASSERT_TRUE(model.LoadFromStream(in)) << model.LastError.toStdString();
    // The size of 14 in a version 0 record is not taken over; the object comes back with 50.
    EXPECT_EQ(static_cast<TStampTextObject*>(model.GetItem(0))->Font.Size, 50);

    // One byte above the limit. Loading refuses the model and names the limit in LastError.
    QByteArray big = record(65001, 14);
    QBuffer in2(&big);
    in2.open(QIODevice::ReadOnly);
    TStampObjectList refused;
    EXPECT_FALSE(refused.LoadFromStream(in2));
    EXPECT_TRUE(refused.LastError.contains("65000")) << refused.LastError.toStdString();

    TStampTextObject entry(nullptr, 8);
    entry.SetText(QByteArray(70000, 'y'));
    // Text set through SetText is cut to the limit, whereas an overlong text in a stream is
    // refused.
    EXPECT_EQ(entry.Text.size(), kMaxStampTextBytes);
}

// The shell library's build: the program's defaults without barcode
// settings, fixed text drawn byte for byte as the program draws it, a
// dynamic text empty and drawn as nothing.
TEST_F(StampText, TheShellLibraryBuildDrawsFixedTextAsTheProgramAndNoDynamicText)
{
    // Declared before the objects that hold its address, so it is destroyed after them.
    TStampObjectList model;
    TStampTextObject program(&model, 8);
    TStampTextObject library(&model, 8, TStampTextBuild::ShellLibrary);
    EXPECT_EQ(program.Barcode, DefaultBarcodeSettings());
    EXPECT_EQ(library.Barcode, TStampBarcodeBlock{});
    // Shows that the two checks above can tell the builds apart: with an all-zero default both
    // blocks would look the same.
    EXPECT_NE(DefaultBarcodeSettings(), TStampBarcodeBlock{});
    EXPECT_EQ(library.Changed, 1);
    EXPECT_EQ(library.Text, program.Text);
    EXPECT_EQ(library.Rotation, program.Rotation);
    EXPECT_EQ(library.Anchor, program.Anchor);
    EXPECT_EQ(library.Font.PDFName, program.Font.PDFName);
    EXPECT_EQ(library.Font.Size, program.Font.Size);

    const TPDFRectRec box = PDFRect(0, 0, 612, 792);
    struct Case {
        float degrees;
        uint8_t anchor;
        uint8_t outlined;
        int32_t opacity;
    };
    for (const Case& c : {Case{0, 0, 0, 100}, Case{30, 4, 1, 50}, Case{-90, 8, 0, 100}, Case{180, 2, 0, 100}}) {
        for (TStampTextObject* o : {&program, &library}) {
            // AssignResourceNames is not called here, so the names are set by hand. They appear in
            // the operators and must be equal for the byte comparison.
            o->ResourceName = "PDFTVF0";
            o->GStateName = "PDFTVGS0";
            o->SetText("Quarterly (draft)");
            o->Rotation = c.degrees;
            o->Anchor = c.anchor;
            o->Outlined = c.outlined;
            o->Opacity = c.opacity;
            o->OffsetX = 7;
        }
        const QByteArray drawn = content(program, box);
        EXPECT_TRUE(drawn.contains("(Quarterly \\(draft\\))Tj")) << drawn.toStdString();
        EXPECT_EQ(content(library, box), drawn) << c.degrees;
        EXPECT_EQ(library.PlacedBox.Left, program.PlacedBox.Left);
        EXPECT_EQ(library.PlacedBox.Top, program.PlacedBox.Top);
        EXPECT_EQ(library.GetText(nullptr, true), QStringLiteral("Quarterly (draft)"));
        EXPECT_EQ(library.EvaluatedText, QByteArray("Quarterly (draft)"));
    }

    for (TStampTextObject* o : {&program, &library}) {
        o->SetText("Page [p]");
        o->SetDynamic(true);
    }
    TDynamicStampVars page;
    page.PageNumber = 3;
    EXPECT_EQ(program.GetText(&page, true), QStringLiteral("Page 3"));
    EXPECT_FALSE(content(program, box, &page).isEmpty());
    EXPECT_EQ(library.GetText(&page, true), QString());
    // The loop above left "Quarterly (draft)" in this field, so an empty value proves that the
    // evaluation cleared it.
    EXPECT_TRUE(library.EvaluatedText.isEmpty());
    EXPECT_TRUE(content(library, box, &page).isEmpty());

    // A model's barcode block is read past, not kept.
    TStampTextObject saved(&model, 8);
    // A value that differs from the library's zero block, so that any byte kept from the stream
    // would show.
    saved.Barcode.fill(7);
    QBuffer stream;
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    saved.SaveToStream(stream, false);
    stream.seek(0);
    TStampTextObject loaded(&model, 8, TStampTextBuild::ShellLibrary);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Barcode, TStampBarcodeBlock{});
    EXPECT_EQ(loaded.Text, saved.Text);
    // The barcode block's bytes have to be consumed even though they are dropped; otherwise
    // whatever follows in the stream would be read from the wrong place.
    EXPECT_EQ(stream.pos(), stream.size());
}
