// Barcode stamps driven directly: the operators a barcode object writes,
// the sizes its settings ask for, the primary message, the block's older
// numbers, and the failures that must fail a file and write nothing.
#include "stamps/barcode/StampBarcode.h"

#include "pdf/engine/stamp/StampStream.h"
#include "pdf/engine/stamping/StampPDFDocument.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zint.h>

#include <cmath>
#include <functional>

using namespace tessivo::stamps;
using namespace tessivo::pdf::engine;

namespace {

class StampBarcode : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTextStampKind();
        InstallBarcodeRenderer();
    }

    // A barcode object on a US Letter page, upright, placed at the centre.
    std::unique_ptr<TStampTextObject> barcode(const QByteArray& data,
                                              const std::function<void(TStampBarcodeSettings&)>& edit = {})
    {
        auto t = std::make_unique<TStampTextObject>(&model, kStampModelVersion);
        t->SetText(data);
        t->TextKind = 1;
        t->Rotation = 0;
        t->Font.Size = 10;
        t->ResourceName = "PDFTVF0";
        t->GStateName = "PDFTVGS0";
        if (edit) {
            TStampBarcodeSettings s = t->BarcodeSettings();
            edit(s);
            t->SetBarcodeSettings(s);
        }
        return t;
    }

    static QByteArray content(TStampTextObject& t)
    {
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        t.WriteContent(nullptr, PDFRect(0, 0, 612, 792), &b);
        return b.data();
    }

    static TBarcodeShapes shapes(const TStampTextObject& t, const QString& data)
    {
        TBarcodeShapes s;
        QString error;
        EXPECT_TRUE(LayoutBarcode(t, data, s, error)) << error.toStdString();
        return s;
    }

    TStampObjectList model;
};

int count(const QByteArray& s, const char* what)
{
    return int(s.count(what));
}

// The content stream of the edge cases: the default object, an opaque one,
// EAN-13 with its groups and an add-on on its own line.
TEST_F(StampBarcode, ContentStreamsOfTheEdgeCases)
{
    const QString number = QStringLiteral("-?\\d+(?:\\.\\d+)?");
    const QString rect = QStringLiteral("(%1 %1 %1 %1 re f )").arg(number);
    {
        auto t = barcode("ABC");
        const QByteArray c = content(*t);
        const QRegularExpression shape(QStringLiteral("^q 1 0 0 1 %1 %1 cm 0\\.00 0\\.00 0\\.00 rg %2+ Q $")
                                           .arg(number, rect));
        EXPECT_TRUE(shape.match(QString::fromLatin1(c)).hasMatch()) << c.toStdString();
        // Code 128 of "ABC": start, three data characters, check and stop
        // symbol make 19 bars.
        EXPECT_EQ(count(c, "re f"), 19);
        EXPECT_FALSE(c.contains("BT"));
    }
    {
        auto t = barcode("ABC", [](TStampBarcodeSettings& s) {
            s.Transparent = 0;
            s.BackColor = 0x00FFFF; // yellow
            s.ForeColor = 0x800000; // dark blue
        });
        const QByteArray c = content(*t);
        const QRegularExpression shape(
            QStringLiteral("^q 1 0 0 1 %1 %1 cm 1\\.00 1\\.00 0\\.00 rg 0 50 68 -50 re f 0\\.00 0\\.00 0\\.50 rg %2{19} Q $")
                .arg(number, rect));
        EXPECT_TRUE(shape.match(QString::fromLatin1(c)).hasMatch()) << c.toStdString();
    }
    {
        auto t = barcode("5901234123457", [](TStampBarcodeSettings& s) {
            s.Symbology = BARCODE_EANX;
            s.ShowText = 1;
        });
        const QByteArray c = content(*t);
        const QRegularExpression groups(
            QStringLiteral(" Q q BT /PDFTVF0 10 Tf 0\\.00 0\\.00 0\\.00 rg 0\\.00 0\\.00 0\\.00 RG 1 0 0 1 %1 %1 Tm "
                           "\\(5\\)Tj (%1) 0 Td \\(901234\\)Tj (%1) 0 Td \\(123457\\)Tj ET Q $")
                .arg(number));
        const QRegularExpressionMatch m = groups.match(QString::fromLatin1(c));
        ASSERT_TRUE(m.hasMatch()) << c.toStdString();
        // Each move is from the group before: the two halves are 6 digits
        // of 7 modules and the centre guard apart.
        EXPECT_GT(m.captured(1).toDouble(), 5);
        EXPECT_NEAR(m.captured(2).toDouble(), 47, 0.01);
    }
    {
        // The add-on's digits stand over its bars: their move goes up.
        auto t = barcode("5901234123457+12", [](TStampBarcodeSettings& s) {
            s.Symbology = BARCODE_EANX;
            s.ShowText = 1;
        });
        const QByteArray c = content(*t);
        const QRegularExpression addOn(QStringLiteral("\\(123457\\)Tj (%1) (%1) Td \\(12\\)Tj ET Q $").arg(number));
        const QRegularExpressionMatch m = addOn.match(QString::fromLatin1(c));
        ASSERT_TRUE(m.hasMatch()) << c.toStdString();
        EXPECT_GT(m.captured(1).toDouble(), 0);
        EXPECT_GT(m.captured(2).toDouble(), 20) << "the add-on's text is on its own line";
    }
    {
        // Rings are stroked in the barcode's colour.
        auto t = barcode("Hello", [](TStampBarcodeSettings& s) {
            s.Symbology = BARCODE_MAXICODE;
            s.ForeColor = 0x0000FF; // red
        });
        const QByteArray c = content(*t);
        EXPECT_EQ(count(c, " s "), 3) << c.toStdString();
        EXPECT_LT(c.indexOf("1.00 0.00 0.00 RG"), c.indexOf(" w "));
        EXPECT_GT(count(c, " l "), 100);
    }
}

// "[pri]...[/pri]": the primary message and the rest as the data; without
// the closing tag the whole text is the data; a primary that does not fit
// libzint's field is refused.
TEST_F(StampBarcode, PrimaryMessage)
{
    struct Case {
        QString text;
        QByteArray primary;
        QByteArray data;
        bool ok;
    } cases[] = {
        {"[pri]12345[/pri]ABC", "12345", "ABC", true},
        {"[pri]12345ABC", "", "[pri]12345ABC", true},
        {"[pri][/pri]ABC", "", "ABC", true},
        {"12345[/pri]ABC", "", "12345[/pri]ABC", true},
        {"[pri]" + QString(128, 'x') + "[/pri]ABC", "", "", false},
        {"[pri]" + QString(127, 'x') + "[/pri]ABC", QByteArray(127, 'x'), "ABC", true},
    };
    for (const Case& c : cases) {
        TZintSymbolPtr symbol = CreateZintSymbol(TStampBarcodeSettings());
        QByteArray data;
        QString error;
        EXPECT_EQ(EncodeBarcodeText(*symbol, c.text, data, error), c.ok) << c.text.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.contains("128 bytes")) << error.toStdString();
            continue;
        }
        EXPECT_EQ(QByteArray(symbol->primary), c.primary);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(symbol->input_mode, UNICODE_MODE);
    }
    // A MaxiCode in mode 2 takes its postcode, country and service from the
    // primary message and the rest as data.
    auto t = barcode("[pri]152382802840001[/pri]Parcel", [](TStampBarcodeSettings& s) {
        s.Symbology = BARCODE_MAXICODE;
        s.Option1 = 2;
    });
    EXPECT_FALSE(content(*t).isEmpty());
}

// Sizes: a module is MinModuleWidth points; square symbols take the larger
// of that and the height over their rows; others fill the height, never
// under what libzint drew; boxes add outside in.
TEST_F(StampBarcode, SizesAsRuled)
{
    struct Case {
        const char* what;
        int symbology;
        QByteArray data;
        std::function<void(TStampBarcodeSettings&)> edit;
        double width, height;
    } cases[] = {
        {"Code 128 at 1 pt", BARCODE_CODE128, "ABC", {}, 68, 50},
        {"Code 128 at 0.5 pt", BARCODE_CODE128, "ABC", [](TStampBarcodeSettings& s) { s.MinModuleWidth = 0.5f; },
         34, 50},
        {"QR by its height", BARCODE_QRCODE, "hello", {}, 50, 50},
        {"QR by its module", BARCODE_QRCODE, "hello",
         [](TStampBarcodeSettings& s) {
             s.BarHeight = 10;
             s.MinModuleWidth = 2;
         },
         42, 42},
        {"margins in points", BARCODE_CODE128, "ABC",
         [](TStampBarcodeSettings& s) { s.Margin = {2, 3, 4, 5, 0, 0}; }, 68 + 4 + 5, 50 + 2 + 3},
        {"border and whitespace in modules", BARCODE_CODE128, "ABC",
         [](TStampBarcodeSettings& s) {
             s.MinModuleWidth = 0.5f;
             s.Border = {1, 1, 1, 1, 1, 1};
             s.Whitespace = {0, 0, 10, 10, 0, 1};
         },
         34 + 1 + 10, 50 + 1},
    };
    for (const Case& c : cases) {
        auto t = barcode(c.data, [&](TStampBarcodeSettings& s) {
            s.Symbology = c.symbology;
            if (c.edit)
                c.edit(s);
        });
        const TBarcodeShapes s = shapes(*t, QString::fromLatin1(c.data));
        EXPECT_NEAR(s.Width, c.width, 0.01) << c.what;
        EXPECT_NEAR(s.Height, c.height, 0.01) << c.what;
    }
    // With text the bars give way, until libzint's own height.
    auto t = barcode("ABC", [](TStampBarcodeSettings& s) { s.ShowText = 1; });
    TBarcodeShapes s = shapes(*t, "ABC");
    EXPECT_NEAR(s.Height, 50, 0.01);
    ASSERT_EQ(s.Texts.size(), 1u);
    EXPECT_NEAR(s.Texts[0].Y + s.Texts[0].Height, 50, 0.01);
    EXPECT_NEAR(s.Texts[0].X + s.Texts[0].Width / 2, 34, 0.5) << "centred under the bars";
    t->Font.Size = 100;
    s = shapes(*t, "ABC");
    EXPECT_GT(s.Height, 100) << "raised, not squeezed to nothing";
    EXPECT_GE(s.Rects.front().height(), 1.0);
}

// The block by field is the block; older models' numbers map or are
// marked unknown, and a version 9 model keeps its bytes.
TEST_F(StampBarcode, ModelsOldAndNew)
{
    TStampBarcodeBlock raw{};
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 31 + 7);
    EXPECT_EQ(TStampBarcodeSettings::FromBlock(raw).ToBlock(), raw);

    struct Case {
        int old;
        int now;
        bool known;
    } cases[] = {{11, BARCODE_CODE128, true}, {44, BARCODE_CODABLOCKF, true}, {67, BARCODE_HIBC_BLOCKF, true},
                 {30, 30, false}};
    for (const Case& c : cases) {
        TStampTextObject o(&model, 8);
        o.TextKind = 1;
        TStampBarcodeSettings s;
        s.Symbology = c.old;
        s.Option3 = 928;
        o.SetBarcodeSettings(s);
        QBuffer b;
        b.open(QIODevice::ReadWrite);
        o.SaveToStream(b, false);
        b.seek(0);
        TStampTextObject v8(&model, 8);
        v8.LoadFromStream(b);
        const TStampBarcodeSettings read = v8.BarcodeSettings();
        EXPECT_EQ(read.SymbologyNumber(), c.now) << c.old;
        EXPECT_EQ(read.SymbologyUnknown(), !c.known) << c.old;
        EXPECT_EQ(read.Option3, 0) << "the older pack's default is libzint's 0";
        EXPECT_EQ(v8.UnavailableReason().isEmpty(), c.known) << v8.UnavailableReason().toStdString();
        if (!c.known)
            EXPECT_TRUE(v8.UnavailableReason().contains("symbology unknown"));
        // Saved as version 9 and read again: the mark stays, nothing is
        // guessed, the bytes do not move.
        QBuffer again;
        again.open(QIODevice::ReadWrite);
        v8.SaveToStream(again, false);
        again.seek(0);
        TStampTextObject v9(&model, 9);
        v9.LoadFromStream(again);
        EXPECT_EQ(v9.Barcode, v8.Barcode);
    }
}

// Failures name the reason and write nothing: data the symbology cannot
// encode, a damaged block, an unknown symbology; the other file of the run
// is stamped.
TEST_F(StampBarcode, FailuresWriteNothingAndNameTheReason)
{
    QTemporaryDir dir;
    const QString blank = dir.filePath("blank.pdf");
    {
        QFile f(blank);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray pdf = "%PDF-1.4\n";
        QList<qint64> at;
        const QByteArray objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]>>"};
        for (int i = 0; i < 3; ++i) {
            at << pdf.size();
            pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qint64 xref = pdf.size();
        pdf += "xref\n0 4\n0000000000 65535 f \n";
        for (qint64 a : at)
            pdf += QByteArray::number(a).rightJustified(10, '0') + " 00000 n \n";
        pdf += "trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        f.write(pdf);
    }
    struct Case {
        const char* what;
        QByteArray text;
        std::function<void(TStampBarcodeSettings&)> edit;
        const char* reason;
    } cases[] = {
        {"letters as EAN-13", "ABC", [](TStampBarcodeSettings& s) { s.Symbology = BARCODE_EANX; }, "Invalid character"},
        {"a long primary", "[pri]" + QByteArray(200, '1') + "[/pri]x",
         [](TStampBarcodeSettings& s) { s.Symbology = BARCODE_MAXICODE; }, "primary message"},
        {"a damaged block", "ABC", [](TStampBarcodeSettings& s) { s.MinModuleWidth = std::nanf(""); },
         "MinModuleWidth"},
        {"a giant height", "ABC", [](TStampBarcodeSettings& s) { s.BarHeight = 1e6f; }, "BarHeight"},
        {"a negative side", "ABC", [](TStampBarcodeSettings& s) { s.Padding.Left = -1; }, "Padding.Left"},
        {"an unknown symbology", "ABC", [](TStampBarcodeSettings& s) { s.Symbology = 30 | 1 << 8; },
         "symbology unknown"},
    };
    for (const Case& c : cases) {
        TStampObjectList run;
        auto* t = static_cast<TStampTextObject*>(run.AddNewObject(skText, kStampModelVersion));
        ASSERT_TRUE(t);
        t->SetText(c.text);
        t->TextKind = 1;
        TStampBarcodeSettings s = t->BarcodeSettings();
        c.edit(s);
        t->SetBarcodeSettings(s);
        TDocOpenParams params;
        params.NoPrompt = 1;
        TStampPDFDocument stamper(run, params);
        const QString out = dir.filePath(QStringLiteral("out-%1.pdf").arg(c.what));
        EXPECT_FALSE(stamper.StampFile(blank, out, "1-_1", false, false, true)) << c.what;
        EXPECT_TRUE(stamper.LastError.contains(QLatin1String(c.reason))) << c.what << ": "
                                                                        << stamper.LastError.toStdString();
        EXPECT_FALSE(QFile::exists(out)) << c.what;
        // The same run stamps a file the object can be drawn on.
        t->SetText("5901234123457");
        TStampBarcodeSettings good;
        good.Symbology = BARCODE_EANX;
        t->SetBarcodeSettings(good);
        const QString other = dir.filePath(QStringLiteral("other-%1.pdf").arg(c.what));
        EXPECT_TRUE(stamper.StampFile(blank, other, "1-_1", false, false, true)) << stamper.LastError.toStdString();
        EXPECT_TRUE(QFile::exists(other));
    }
    EXPECT_EQ(QDir(dir.path()).entryList({"*.tmp*", ".*tmp*"}, QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
