#pragma once
// The text stamp: one line of fixed or dynamic text in one of the thirteen
// standard PDF fonts, filled or outlined, rotated and anchored in the page
// box. Stamp kind 0; RegisterTextStampKind makes the model able to read and
// make it. The barcode kind (TextKind 1) is drawn by the barcode renderer
// that the program installs (SetBarcodeRenderer); a build without one loads
// and saves the block unchanged and refuses to stamp it.

#include "stamps/barcode/BarcodeSettings.h"
#include "stamps/dyntext/DynText.h"

#include "pdf/engine/stamp/StampObject.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::stamps {

using pdf::engine::TPDFRectRec;
using pdf::engine::TPasswordPDFSecurity;
using pdf::engine::TPDFXrefObj;
using pdf::engine::TStampObject;
using pdf::engine::TStampObjectList;

struct TFontParam {
    QByteArray PDFName;
    QByteArray WindowsName;
    uint8_t Style = 0; // 0 regular, 1 bold, 2 italic, 3 bold italic
    int32_t MetricsIndex = 9; // 1-based row of the metric and width tables
    int32_t Color = 0;  // 0x00BBGGRR
    int32_t Size = 50;  // points
};

struct TStandardFont {
    const char* PDFName;
    const char* WindowsName;
    uint8_t Style;
    int32_t MetricsIndex;
};
inline constexpr int kStandardFontCount = 13;
extern const TStandardFont StandardFontTable[kStandardFontCount];
// FontBBox llx, lly, urx, ury, CapHeight, Descender per metric row 1-14.
extern const int32_t StandardFontMetrics[14][6];
// Advance widths of codes 0-255 per metric row 1-14 (thousandths of the size).
extern const uint16_t StandardFontWidths[14][256];
// The index of the font in StandardFontTable, -1 for another name.
int StandardFontIndex(const QByteArray& pdfName);
// The table's entry as a font parameter with the given colour and size.
TFontParam StandardFontParam(int index, int32_t color, int32_t size);

TStampBarcodeBlock DefaultBarcodeSettings();

// One group of a barcode's human-readable text: its box in the rendered
// symbol (points, y down from the symbol's top) and its Windows-1252 text.
struct TZintDrawTextParams {
    float X = 0, Y = 0, Width = 0, Height = 0;
    QByteArray Text;
};

// A barcode drawn for the page: its operators (in a box Width x Height
// with the origin at the bottom left), its text groups, and libzint's
// warnings. Error is set when the data cannot be encoded.
struct TBarcodeRendering {
    QByteArray Content;
    double Width = 0, Height = 0;
    std::vector<TZintDrawTextParams> DrawTextParams;
    QString Error;
    QStringList Warnings;
};

class TStampTextObject;
struct TBarcodeRenderer {
    // False with Error set when the data cannot be drawn.
    std::function<bool(const TStampTextObject&, const QString& data, TBarcodeRendering&)> Render;
    // The symbology's English name; empty for a number libzint lacks.
    std::function<QString(int symbology)> SymbologyName;
};
// Installed by the barcode library; none: barcodes cannot be stamped.
void SetBarcodeRenderer(const TBarcodeRenderer* renderer);
const TBarcodeRenderer* BarcodeRenderer();

// Which build of the text stamp an object is. The shell library's keeps no
// barcode settings (they stay zero) and cannot evaluate dynamic text: a
// dynamic text is empty there and draws nothing. Fixed text is placed and
// measured alike in both.
enum class TStampTextBuild : uint8_t { Program, ShellLibrary };

// Longest text field a model may hold or a user may enter, in bytes.
inline constexpr int kMaxStampTextBytes = 65000;

class TStampTextObject : public TStampObject {
public:
    TStampTextObject(TStampObjectList* owner, int32_t version, TStampTextBuild build = TStampTextBuild::Program);

    void Assign(const TStampObject& source) override;
    void WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output, TPasswordPDFSecurity* handler) override;
    void WriteContent(const pdf::engine::TDynamicStampVars* page, const TPDFRectRec& box, QIODevice* content) override;
    void ResetForDocument() override;
    void SaveToStream(QIODevice& stream, bool embed) override;
    void LoadFromStream(QIODevice& stream) override;
    bool VariesPerPage() const override { return Dynamic && PerPageFlag; }
    QString GetDescription() const override;
    pdf::engine::TDynamicTextStampObjectsCfg* DynamicTextCfg() override { return &DynTextCfg; }
    QString UnavailableReason() override;
    QString OutputProblem() override;

    // Text in Windows-1252, cut to kMaxStampTextBytes.
    void SetText(const QByteArray& text);
    void SetDynamic(bool dynamic);
    // The text for the page: evaluated anew when forced or stale (a dynamic
    // text of the shell library's build is empty).
    QString GetText(const pdf::engine::TDynamicStampVars* page, bool force);
    const TDynTextElements& GetElements();
    void ParseDynText();
    // Sum of the bytes' widths in the font's row, in points.
    double MeasureTextWidth(const QByteArray& ansiText) const;
    // Chooses entry index of StandardFontTable, keeping colour and size.
    void SetStandardFont(int index);
    // The barcode of the data by the installed renderer; false with
    // out.Error set when there is none or the data cannot be encoded.
    bool RenderBarcodeContent(const QString& data, TBarcodeRendering& out) const;
    // A text group's width and height in points, by the object's font.
    double CalcBarcodeTextWidth(const QByteArray& ansiText) const;
    double CalcBarcodeTextHeight(const QByteArray& ansiText) const;
    TStampBarcodeSettings BarcodeSettings() const { return TStampBarcodeSettings::FromBlock(Barcode); }
    void SetBarcodeSettings(const TStampBarcodeSettings& s) { Barcode = s.ToBlock(); }

    QByteArray Text;
    QByteArray EvaluatedText; // Windows-1252
    int32_t PreviewWidth = 0;
    int32_t PreviewHeight = 0;
    uint8_t Outlined = 0;
    uint8_t Dynamic = 0;
    uint8_t PerPageFlag = 0;
    uint8_t TextStale = 1;
    std::unique_ptr<TDynTextElements> Elements;
    uint8_t TextKind = 0; // 0 text, 1 barcode
    TStampBarcodeBlock Barcode;
    pdf::engine::TDynamicTextStampObjectsCfg DynTextCfg;
    TFontParam Font;
    // Names of the function scripts placeholders may call (none: null).
    const QStringList* FunctionScripts = nullptr;
    // The job's custom texts ("[Cn]"); null: the model's.
    const QStringList* CustomTexts = nullptr;
    // Why the last evaluation cannot be stamped (a program that failed, a
    // Bates number too long for its digits); empty when it can.
    QString LastError;
    const TStampTextBuild Build;

private:
    int metricsRow() const;
    // The line of text (and a barcode's further groups) in the box w x h
    // placed in the page box, the line's box offset by (ox, oy) in it.
    void writeTextLine(const QByteArray& text, double w, double h, double ox, double oy,
                       const std::vector<TZintDrawTextParams>* groups, const TPDFRectRec& box, QIODevice* content);
    void writeBarcode(const QString& data, const TPDFRectRec& box, QIODevice* content);
    QStringList reportedWarnings_;
    // The last barcode laid out and what it was made of (empty: none).
    TBarcodeRendering rendered_;
    QByteArray renderedKey_;
};

// Registers the text kind (kind 0) with the stamp model, made in the given
// build.
void RegisterTextStampKind(TStampTextBuild build = TStampTextBuild::Program);

} // namespace tessivo::stamps
