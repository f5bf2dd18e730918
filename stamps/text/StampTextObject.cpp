/*
 * Evaluates a text or barcode stamp, writes its font object and drawing operators into a PDF, and
 * saves and loads it in a stamp model stream. Setters and loading mark the evaluated text stale;
 * GetText then parses and evaluates it and keeps the bytes in EvaluatedText. WriteContent forces
 * this for each page of a dynamic text and passes the bytes to writeTextLine, or to writeBarcode,
 * which lays the bars out through the registered renderer and uses writeTextLine for their
 * caption. ResetForDocument drops what one output leaves behind. Saving and loading have to keep
 * to the same field order.
 */
#include "StampTextObject.h"

#include "core/base/Messages.h"
#include "stamps/dyntext/DynTextProcessor.h"
#include "core/text/Encodings.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/stamp/StampStream.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <cmath>
#include <stdexcept>

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

namespace {

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// Looks at the length first, so that an oversized string is refused before it is read.
// StampReadString reads the length itself, hence the seek back; the stream has to be seekable.
QByteArray readCapped(QIODevice& stream, const char* what)
{
    const qint64 at = stream.pos();
    const int32_t count = StampReadInt32(stream, what);
    if (count > kMaxStampTextBytes)
        throw EStampStreamError(at, std::string(what) + " longer than 65000 bytes");
    stream.seek(at);
    return StampReadString(stream, what);
}

// The dynamic-text strings read as empty when their length cannot be read.
QByteArray readLong(QIODevice& stream, const char* what)
{
    if (StampStreamRemaining(stream) < 4)
        return {};
    return StampReadString(stream, what);
}

} // namespace

// The barcode block is chosen from the parameter, not from the member Build, so the declaration
// order of the two does not matter. Outside the Program build the block stays value-initialised.
TStampTextObject::TStampTextObject(TStampObjectList* owner, int32_t version, TStampTextBuild build)
    : TStampObject(owner, version), Barcode(build == TStampTextBuild::Program ? DefaultBarcodeSettings()
                                                                              : TStampBarcodeBlock{}),
      Build(build)
{
    Kind = skText;
    SetText(WideToAnsiStr(TranslateText(QStringLiteral("Sample"))));
    Rotation = 45.0f;
    Anchor = recPCenter;
    Font = StandardFontParam(0, 0, 50);
    Changed = 1;
}

// A source of another kind hands over just the base fields. The parsed elements are not copied;
// marking the text stale makes GetText parse and evaluate again for this object.
void TStampTextObject::Assign(const TStampObject& source)
{
    TStampObject::Assign(source);
    const auto* s = dynamic_cast<const TStampTextObject*>(&source);
    if (!s)
        return;
    Text = s->Text;
    EvaluatedText = s->EvaluatedText;
    Font = s->Font;
    PreviewWidth = s->PreviewWidth;
    PreviewHeight = s->PreviewHeight;
    Outlined = s->Outlined;
    Dynamic = s->Dynamic;
    // ExtApps is held by a unique_ptr, so the configuration cannot simply be assigned like the
    // fields around it.
    CopyDynamicTextCfg(s->DynTextCfg, DynTextCfg);
    TextKind = s->TextKind;
    if (Build == TStampTextBuild::Program)
        Barcode = s->Barcode;
    TextStale = 1;
}

void TStampTextObject::SetText(const QByteArray& text)
{
    const QByteArray capped = text.left(kMaxStampTextBytes);
    if (capped != Text)
        Text = capped;
    TextStale = 1;
    Changed = 1;
}

void TStampTextObject::SetDynamic(bool dynamic)
{
    if (uint8_t(dynamic) == Dynamic)
        return;
    Dynamic = dynamic;
    TextStale = 1;
    Changed = 1;
}

void TStampTextObject::SetStandardFont(int index)
{
    Font = StandardFontParam(index, Font.Color, Font.Size);
}

// Rebuilds the elements from the current Text and sets PerPageFlag from them, so that flag is up
// to date only after a parse. Function scripts set on the object win over those of the owner's
// model.
void TStampTextObject::ParseDynText()
{
    if (!Elements)
        Elements = std::make_unique<TDynTextElements>();
    Elements->clear();
    TDynTextLists lists;
    lists.FunctionScripts = FunctionScripts;
    // The model's function scripts are read only for a text that may call one.
    if (!lists.FunctionScripts && Owner && Text.contains("[<"))
        lists.FunctionScripts = &GetDynTextProcessor(*Owner)->ScriptNames();
    lists.ExternalApps = DynTextCfg.ExtApps.get();
    ParseDynTextElements(Text, 0, *Elements, lists);
    PerPageFlag = DynTextVariesPerPage(*Elements, DynTextCfg.ExtApps.get());
}

// Parses only when no list exists yet. After a change of Text, ParseDynText has to run first, as
// GetText and the preview do.
const TDynTextElements& TStampTextObject::GetElements()
{
    if (!Elements)
        ParseDynText();
    return *Elements;
}

// Evaluates when forced or stale and otherwise returns the kept result; a null page stands for
// default variables. The result makes the round trip through the stamp's code page, so the caller
// sees what is stamped, with "?" for a character that does not fit.
QString TStampTextObject::GetText(const TDynamicStampVars* page, bool force)
{
    if (force || TextStale) {
        QString text;
        if (Dynamic && Build == TStampTextBuild::ShellLibrary) {
            // The shell library cannot evaluate placeholders: nothing to stamp
            // and nothing failed.
            LastError.clear();
        } else if (Dynamic) {
            ParseDynText();
            const TDynamicStampVars none;
            TDynTextEvalContext context;
            context.CustomTexts = CustomTexts ? CustomTexts : Owner ? &Owner->CustomTexts : nullptr;
            if (Owner)
                context.BatesStartText = Owner->BatesStartText;
            context.ExternalApps = DynTextCfg.ExtApps.get();
            context.SourceText = &Text;
            // The processor is prepared only for a text with a program or script element, and
            // before the evaluation that needs it; other dynamic texts skip that work.
            bool calls = false;
            for (const TDynTextElement& e : *Elements)
                calls = calls || e.Kind == dtExternalApp || e.Kind == dtScript;
            if (calls && Owner)
                GetDynTextProcessor(*Owner)->Prepare(context);
            text = EvaluateDynTextElements(*Elements, 0, int(Elements->size()), page ? *page : none, DynTextCfg,
                                           context);
            LastError = context.Error;
        } else {
            text = CodePageToWideStr(Text, kAnsiCodePage);
        }
        // What programs and scripts add is held to the length of any stamp
        // text, in the stamp's code page.
        EvaluatedText = WideToAnsiStr(text).left(kMaxStampTextBytes);
        TextStale = 0;
        return CodePageToWideStr(EvaluatedText, kAnsiCodePage);
    }
    return CodePageToWideStr(EvaluatedText, kAnsiCodePage);
}

namespace {
// Borrowed, not owned: a registered renderer has to outlive its use. Null means that barcodes are
// unavailable, which the methods below report as an error.
const TBarcodeRenderer* g_barcodeRenderer = nullptr;
} // namespace

void SetBarcodeRenderer(const TBarcodeRenderer* renderer)
{
    g_barcodeRenderer = renderer;
}

const TBarcodeRenderer* BarcodeRenderer()
{
    return g_barcodeRenderer;
}

// An empty result means that the object can be used. For a dynamic text the call also parses,
// which sets PerPageFlag; a barcode that is turned down returns before that.
QString TStampTextObject::UnavailableReason()
{
    if (TextKind == 1) {
        if (!g_barcodeRenderer || Build == TStampTextBuild::ShellLibrary)
            return QStringLiteral("barcodes are not available in this build");
        const TStampBarcodeSettings s = BarcodeSettings();
        if (s.SymbologyUnknown() || g_barcodeRenderer->SymbologyName(s.SymbologyNumber()).isEmpty())
            return QStringLiteral("barcode \"%1\": symbology unknown (%2)")
                .arg(GetDescription())
                .arg(s.SymbologyNumber());
    }
    // Whether the text varies per page is known from here on.
    if (Dynamic)
        ParseDynText();
    return {};
}

QString TStampTextObject::OutputProblem()
{
    if (TextKind != 1)
        return {};
    const QString field = BarcodeSettings().Problem();
    if (field.isEmpty())
        return {};
    return QStringLiteral("barcode \"%1\": the barcode settings are damaged (%2)").arg(GetDescription(), field);
}

bool TStampTextObject::RenderBarcodeContent(const QString& data, TBarcodeRendering& out) const
{
    out = TBarcodeRendering();
    if (!g_barcodeRenderer || !g_barcodeRenderer->Render) {
        out.Error = QStringLiteral("barcodes are not available in this build");
        return false;
    }
    return g_barcodeRenderer->Render(*this, data, out);
}

// The advance plus the left overhang, the same box width that WriteContent uses for a plain line:
// an advance of 1500 thousandths with m[0] = -100 at size 20 gives 30 + 2 = 32.
double TStampTextObject::CalcBarcodeTextWidth(const QByteArray& ansiText) const
{
    return MeasureTextWidth(ansiText) + std::abs(StandardFontMetrics[metricsRow()][0]) * double(Font.Size) / 1000.0;
}

// The height spans the font's lowest to highest point whatever the text holds, so lines with and
// without descenders line up.
double TStampTextObject::CalcBarcodeTextHeight(const QByteArray&) const
{
    const int32_t* m = StandardFontMetrics[metricsRow()];
    return (std::abs(m[1]) + m[3]) * double(Font.Size) / 1000.0;
}

int TStampTextObject::metricsRow() const
{
    return Font.MetricsIndex >= 1 && Font.MetricsIndex <= 14 ? Font.MetricsIndex - 1 : 13;
}

// Sums whole thousandths and scales once at the end, so rounding does not build up along the line.
// Widths of 667 and 667 at size 12 give 16.008.
double TStampTextObject::MeasureTextWidth(const QByteArray& ansiText) const
{
    const uint16_t* widths = StandardFontWidths[metricsRow()];
    int64_t sum = 0;
    for (char c : ansiText)
        sum += widths[uint8_t(c)];
    return double(sum) / 1000.0 * Font.Size;
}

QString TStampTextObject::GetDescription() const
{
    return CodePageToWideStr(Text, kAnsiCodePage);
}

// Prepares the object for another output: object numbers of the last file mean nothing in the
// next, warnings have to be reported again, and an empty key forces a fresh barcode layout.
void TStampTextObject::ResetForDocument()
{
    if (Elements)
        Elements->clear();
    TextStale = 1;
    DynTextCfg.BatesCounter = -1;
    ResourceObject = 0;
    reportedWarnings_.clear();
    renderedKey_.clear();
}

void TStampTextObject::WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output,
                                      TPasswordPDFSecurity* handler)
{
    if (!output || (TextKind == 1 && !BarcodeSettings().ShowText))
        return; // a barcode without its text needs no font
    int32_t number = counter;
    // When the font is already among the resources its number is shared, and neither an object is
    // written nor the counter moved.
    if (FindOrAddResource(Font.PDFName, counter, number)) {
        ResourceObject = number;
        return;
    }
    QByteArray text = num(counter) + " 0 obj\r\n<</Type/Font/Subtype/Type1/BaseFont/" + Font.PDFName;
    if (Font.PDFName != "Symbol")
        text += "/Encoding/WinAnsiEncoding";
    text += ">>\nendobj\r\n";
    // The cross-reference entry needs the offset where the object starts, so it is taken before
    // writing. The counter moves on only after a complete write; a short one sets Failed and uses
    // up no number.
    const int64_t at = output->pos();
    if (output->write(text) != text.size()) {
        Failed = true;
        return;
    }
    if (xref)
        xref->AddEntry(counter, 0, xtInUse, at);
    ResourceObject = counter++;
}

// With a null content the line or the bars are only placed: PlacedBox is set and no operators are
// written. An empty text returns earlier and leaves PlacedBox as it was.
void TStampTextObject::WriteContent(const TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content)
{
    if (Dynamic && Build == TStampTextBuild::ShellLibrary)
        return;
    if (TextKind == 1 && Build == TStampTextBuild::ShellLibrary)
        return;
    // Stamp text is Windows-1252 whatever the user's locale: a character
    // outside it becomes "?" and is measured as one.
    QByteArray text = Text;
    if (Dynamic) {
        // Forced, because page numbers and other variables may differ from the last call although
        // the text itself is not stale.
        GetText(page, true);
        // A program that failed or a Bates number that does not fit fails
        // the output; nothing of it is kept.
        if (!LastError.isEmpty())
            throw std::runtime_error(LastError.toStdString());
        text = EvaluatedText;
    }
    if (text.isEmpty())
        return;
    if (TextKind == 1) {
        writeBarcode(CodePageToWideStr(text, kAnsiCodePage), box, content);
        return;
    }
    const int32_t* m = StandardFontMetrics[metricsRow()];
    const double s = Font.Size;
    const double w = MeasureTextWidth(text) + std::abs(m[0]) * s / 1000.0;
    const double h = (std::abs(m[1]) + m[3]) * s / 1000.0;
    writeTextLine(text, w, h, 0, 0, nullptr, box, content);
}

void TStampTextObject::writeBarcode(const QString& data, const TPDFRectRec& box, QIODevice* content)
{
    // The engine places an object before it draws it: the same data with
    // the same settings is laid out once.
    const QByteArray key = data.toUtf8() + '\0' +
                           QByteArray(reinterpret_cast<const char*>(Barcode.data()), kStampBarcodeSize) +
                           QByteArray::number(Font.Size) + ':' + QByteArray::number(Font.MetricsIndex);
    if (key != renderedKey_) {
        // The key is cleared before rendering and set only on success, so a failed or interrupted
        // layout cannot pass for a finished one. An empty key below therefore means failure.
        renderedKey_.clear();
        if (RenderBarcodeContent(data, rendered_))
            renderedKey_ = key;
    }
    const TBarcodeRendering& r = rendered_;
    if (renderedKey_.isEmpty()) {
        // Stamping bars that do not carry the data would be a silent loss.
        const TStampBarcodeSettings s = BarcodeSettings();
        const QString name = g_barcodeRenderer ? g_barcodeRenderer->SymbologyName(s.SymbologyNumber()) : QString();
        throw std::runtime_error(QStringLiteral("barcode %1 of \"%2\" cannot be made: %3")
                                     .arg(name.isEmpty() ? QString::number(s.SymbologyNumber()) : name, data, r.Error)
                                     .toStdString());
    }
    // Each warning once per output, in the object's name.
    for (const QString& w : r.Warnings) {
        const QString line = QStringLiteral("barcode \"%1\": %2").arg(data, w);
        if (!reportedWarnings_.contains(line)) {
            reportedWarnings_.append(line);
            Warnings.append(line);
        }
    }
    if (!WritePlacement(box, content, r.Width, r.Height)) {
        Failed = true;
        return;
    }
    if (!content)
        return;
    content->write(r.Content + " Q ");
    if (r.DrawTextParams.empty())
        return;
    const TZintDrawTextParams& first = r.DrawTextParams.front();
    const double ox = first.X;
    // The layout measures from the top and PDF from the bottom: with a height of 60, a group at Y
    // = 48 that is 12 high gets oy = 0.
    const double oy = r.Height - first.Y - first.Height;
    const TPDFRectRec placed = PlacedBox;
    writeTextLine(first.Text, r.Width, r.Height, ox, oy, &r.DrawTextParams, box, content);
    // The bars' placement is the object's, whatever box the text took.
    PlacedBox = placed;
}

void TStampTextObject::writeTextLine(const QByteArray& text, double w, double h, double ox, double oy,
                                     const std::vector<TZintDrawTextParams>* groups, const TPDFRectRec& box,
                                     QIODevice* content)
{
    const int32_t* m = StandardFontMetrics[metricsRow()];
    const double s = Font.Size;
    const double L = std::abs(m[0]) * s / 1000.0;
    const double M = std::abs(m[1]) * s / 1000.0;
    const double W = box.Right - box.Left;
    const double H = box.Top - box.Bottom;
    // Percentages across from the left and up from the bottom, in rows from the top: entry 0 is
    // the top left, 4 the centre, 8 the bottom right. On a box 600 wide, 50 percent puts a text
    // 100 wide at 300 - 50 = 250.
    static const double kAnchor[9][2] = {{0, 100}, {50, 100}, {100, 100}, {0, 50},  {50, 50},
                                         {100, 50}, {0, 0},    {50, 0},    {100, 0}};
    const int anchor = Anchor <= 8 ? Anchor : 0;
    const double px = kAnchor[anchor][0];
    const double py = kAnchor[anchor][1];
    const double dx = OffsetX;
    const double dy = OffsetY;
    const double theta = std::isfinite(Rotation) ? double(Rotation) * M_PI / 180.0 : 0.0;

    QByteArray out;
    TPDFMatrixRec tm;
    // A turn that moves the far end by a point or less is written as a straight line. The preview
    // makes the same test, so change both together.
    if (std::abs(theta) * std::max(w, h) > 1) {
        // U and V are the width and height of the upright box around the turned text: 100 by 20 at
        // 90 degrees gives 20 by 100. The anchor is applied to that box, which keeps a turned
        // stamp against its edge.
        const double U = std::abs(h * std::sin(theta)) + std::abs(w * std::cos(theta));
        const double V = std::abs(w * std::sin(theta)) + std::abs(h * std::cos(theta));
        const double left = dx + box.Left + px * W / 100 - px * U / 100;
        const double bottom = dy + box.Bottom + py * H / 100 - py * V / 100;
        const double cx = left + U / 2;
        const double cy = bottom + V / 2;
        const double G = std::sqrt(w * w + h * h);
        // phi and half the diagonal lead from the centre to the box's lower left corner, turned by
        // theta. For 100 by 20 at 90 degrees the corner at (-50, -10) comes out at (10, -50) from
        // the centre.
        const double phi = std::acos(-w / G);
        // The text's offset in the box turns with the box: a barcode's
        // text stays under its bars whatever the rotation.
        const double x0 = cx + G / 2 * std::cos(phi - theta) + ox * std::cos(theta) - oy * std::sin(theta);
        const double y0 = cy - G / 2 * std::sin(phi - theta) + ox * std::sin(theta) + oy * std::cos(theta);
        PlacedBox = PDFRect(cx - U / 2, cy - V / 2, cx + U / 2, cy + V / 2);
        // Turns the step from the box corner to the start of the baseline, one overhang in and one
        // descent up. It goes out as a cm of its own, while the text matrix keeps the corner.
        const double tx = L * std::cos(theta) - M * std::sin(theta);
        const double ty = L * std::sin(theta) + M * std::cos(theta);
        out = "q 1 0 0 1 " + FormatPDFReal(tx) + ' ' + FormatPDFReal(ty) + " cm ";
        tm = {std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), x0, y0};
    } else {
        // y0 is the baseline, so the descent M is added here and taken off again for PlacedBox.
        // Anchored at the top of a box from 0 to 800, with h = 20 and M = 4, the baseline is 784
        // and the box runs from 780 to 800.
        const double x0 = dx + ox + box.Left + px * W / 100 - px * w / 100;
        const double y0 = dy + oy + box.Bottom + M + py * H / 100 - py * h / 100;
        PlacedBox = PDFRect(x0, y0 - M, x0 + w, y0 + h - M);
        out = "q ";
        tm = {1, 0, 0, 1, x0, y0};
    }
    if (!content)
        return;
    if (Opacity != 100)
        out += "/" + GStateName + " gs ";
    // The colour is set for filling and for stroking, since render mode 1 strokes the outlines
    // instead of filling them. The closing Q also undoes the mode.
    const QByteArray colour = WindowsColorOperands(Font.Color);
    out += "BT /" + ResourceName + ' ' + num(Font.Size) + " Tf " + colour + " rg " + colour + " RG ";
    if (Outlined)
        out += "1 Tr ";
    out += FormatPDFReal(tm.a) + ' ' + FormatPDFReal(tm.b) + ' ' + FormatPDFReal(tm.c) + ' ' + FormatPDFReal(tm.d) +
           ' ' + FormatPDFReal(tm.e) + ' ' + FormatPDFReal(tm.f) + " Tm ";
    out += "(" + pdf::EscapePDFString(text) + ")Tj ";
    if (groups) {
        // Each further group moves from the one before; a group on another
        // line (an add-on's digits) keeps its vertical move.
        for (size_t i = 1; i < groups->size(); ++i) {
            // Td counts from the start of the current line, not from the end of the text just
            // shown, so the difference between two groups is the whole move. From X 10 to 60 on
            // the same Y it is 50 0; a Y larger by 5 gives -5, because PDF counts upwards.
            const TZintDrawTextParams& g = (*groups)[i];
            const TZintDrawTextParams& before = (*groups)[i - 1];
            out += FormatPDFReal(double(g.X) - before.X) + ' ' + FormatPDFReal(-(double(g.Y) - before.Y)) + " Td (" +
                   pdf::EscapePDFString(g.Text) + ")Tj ";
        }
    }
    out += "ET Q ";
    content->write(out);
}

// The order and the condition on Dynamic are the format LoadFromStream expects; a field added or
// moved here has to change there too. A missing program list is written as an empty string, which
// loads as no list.
void TStampTextObject::SaveToStream(QIODevice& stream, bool embed)
{
    TStampObject::SaveToStream(stream, embed);
    StampWriteString(stream, Text);
    StampWriteString(stream, Font.PDFName);
    StampWriteString(stream, Font.WindowsName);
    StampWriteByte(stream, Font.Style);
    StampWriteInt32(stream, Font.Color);
    StampWriteInt32(stream, Font.Size);
    StampWriteByte(stream, Outlined);
    StampWriteByte(stream, Dynamic);
    if (Dynamic) {
        StampWriteString(stream, DynTextCfg.TimeFormat);
        StampWriteString(stream, DynTextCfg.DateFormat);
        StampWriteInt32(stream, DynTextCfg.BatesStartNum);
        StampWriteInt32(stream, DynTextCfg.BatesNumDigits);
        StampWriteString(stream, DynTextCfg.BatesExpression);
        StampWriteByte(stream, DynTextCfg.BatesLogToFile);
        QByteArray apps;
        if (DynTextCfg.ExtApps)
            apps = WideToAnsiStr(DynTextCfg.ExtApps->join(QStringLiteral("\r\n")));
        StampWriteString(stream, apps);
    }
    StampWriteByte(stream, TextKind);
    StampWriteBytes(stream, QByteArray(reinterpret_cast<const char*>(Barcode.data()), kStampBarcodeSize));
    TextStale = 1;
}

void TStampTextObject::LoadFromStream(QIODevice& stream)
{
    TStampObject::LoadFromStream(stream);
    SetText(readCapped(stream, "Text"));
    Font.PDFName = readCapped(stream, "Font.PDFName");
    Font.WindowsName = readCapped(stream, "Font.WindowsName");
    Font.Style = StampReadByte(stream, "Font.Style");
    Font.Color = StampReadInt32(stream, "Font.Color");
    Font.Size = StampReadInt32(stream, "Font.Size");
    // Version 0 sizes are scaled by 50/14: 14 becomes 50 and 20 becomes 71, the fraction dropped.
    // The product is taken in 64 bits, since a large size would overflow 32.
    if (ModelVersion == 0)
        Font.Size = int32_t(int64_t(Font.Size) * 50 / 14);
    // The widths follow the font the model names, not the one the object
    // was made with.
    if (const int index = StandardFontIndex(Font.PDFName); index >= 0)
        Font.MetricsIndex = StandardFontTable[index].MetricsIndex;
    Outlined = StampReadByte(stream, "Outlined");
    // Fields a version did not have must not be read, or every later read would start at the wrong
    // byte.
    Dynamic = ModelVersion >= 1 ? StampReadByte(stream, "Dynamic") : 0;
    if (Dynamic) {
        DynTextCfg.TimeFormat = readLong(stream, "TimeFormat");
        DynTextCfg.DateFormat = readLong(stream, "DateFormat");
        DynTextCfg.BatesStartNum = StampReadInt32(stream, "BatesStart");
        DynTextCfg.BatesNumDigits = StampReadInt32(stream, "BatesDigits");
        DynTextCfg.BatesExpression = readLong(stream, "BatesPattern");
        if (ModelVersion >= 8)
            DynTextCfg.BatesLogToFile = StampReadByte(stream, "BatesLog");
        const QByteArray apps = readLong(stream, "ExternalApps");
        if (apps.isEmpty())
            DynTextCfg.ExtApps.reset();
        else
            DynTextCfg.ExtApps = std::make_unique<QStringList>(
                CodePageToWideStr(apps, kAnsiCodePage).split(QStringLiteral("\r\n")));
    }
    if (ModelVersion >= 7) {
        TextKind = StampReadByte(stream, "TextKind");
        // The block is read in every build so that the stream ends up behind it, but only the
        // Program build keeps it.
        const QByteArray block = StampReadBytes(stream, kStampBarcodeSize, "Barcode");
        if (Build == TStampTextBuild::Program) {
            std::copy(block.begin(), block.end(), Barcode.begin());
            // Before version 9 the numbers were another pack's.
            if (ModelVersion < 9)
                Barcode = MapOlderBarcodeBlock(Barcode);
        }
    }
    TextStale = 1;
}

// The build is captured by value, so text objects the registry creates later carry it after this
// call has returned.
void RegisterTextStampKind(TStampTextBuild build)
{
    RegisterStampObjectKind(skText, [build](TStampObjectList* owner, int32_t version) {
        return std::make_unique<TStampTextObject>(owner, version, build);
    });
}

} // namespace tessivo::stamps
