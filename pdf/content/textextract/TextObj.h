#pragma once
// The text interpreter of one page: the text state, the operator table and
// the content loop that feeds it from the lexer. Every string shown becomes
// a run of the page's lines.

#include "pdf/content/textextract/ContentLexer.h"
#include "pdf/content/textextract/PDFFonts.h"
#include "pdf/content/textextract/TextLines.h"
#include "pdf/engine/matrix/PdfMatrix.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessivo::pdf::textextract {

using engine::TPDFMatrixRec;

struct TPDFState {
    TPDFMatrixRec Tm;  // text matrix
    TPDFMatrixRec Tlm; // text line matrix: where the current line starts
    // The current matrix: user space from the crop box's lower left, then
    // every "cm" in force ("q" and "Q" save and restore it).
    TPDFMatrixRec CTM;
    double Leading = 0;
    double Rise = 0;
    double WordSpacing = 0;
    double CharSpacing = 0;
    double HorizScale = 1;
    TPDFFontRef Font;
    double FontSize = 0;
    int32_t RenderMode = 0;

    // Tm then CTM: text space to the page.
    TPDFMatrixRec TextToPage() const;
    // The size of the font on the page.
    double EffectiveFontSize() const;
};

class TPDFTextObj {
public:
    // cropBox: left, bottom, right, top of the page's crop box; rotation:
    // its /Rotate in degrees (lines are assembled in user space whatever it is).
    // limits: the open document's; an operator with more operands than
    // MaxContentOperands is ignored, a "q" past MaxGraphicsStateDepth saves
    // nothing (its "Q" then restores nothing).
    TPDFTextObj(TPDFFontsManager& fonts, double cropLeft, double cropBottom, double cropRight, double cropTop,
                int32_t rotation, const TPDFLimits& limits = DefaultPDFLimits());

    // Runs one decoded content stream. The operand list and an open text
    // block carry over to the next stream of the same page.
    bool ProcessContent(const QByteArray& data);
    // Runs the operator that ends the list.
    void ExecuteCommand(const TPDFPageCmdList& list);
    // Converts, measures and adds one string; moves the current point.
    void ShowText(const QByteArray& string);
    // The page's text (charWidth 1 when below 0.01).
    void GetText(QString& text, bool layout, double charWidth) const;
    // Runs the content of a form drawn at this point: its matrix after the
    // current one, in a state saved before and restored after; the lines
    // are the page's.
    void RunForm(const QByteArray& data, const TPDFMatrixRec& matrix);
    // Runs an annotation's appearance as a viewer draws it over the page:
    // from the page's own starting state (whatever the content left), with
    // matrix mapping its form space to the page.
    void RunAppearance(const QByteArray& data, const TPDFMatrixRec& matrix);
    // Ends the content being run and every one that drew it: nothing more
    // of the page is read.
    void Stop() { stopped_ = true; }
    bool Stopped() const { return stopped_; }

    // Called for "Do" with the XObject's name (a form's drawing is up to
    // the caller, through RunForm).
    std::function<void(const QByteArray& name)> OnDrawXObject;

    TPDFState State;
    TPageTextLines Lines;
    int32_t Rotation = 0;
    bool InText = false;

private:
    void setTextMatrix(const TPDFMatrixRec& m);
    void nextLine(double tx, double ty);
    void moveAlong(double tx);
    void pushState();
    void popState();
    void addRun(const QString& text, double advance, bool vertical);

    TPDFFontsManager& fonts_;
    TPDFLimits limits_;
    TPDFContentsObject lexer_;
    TPDFPageCmdList cmdList_;
    bool overflow_ = false; // operands past the limit: the operator is ignored
    bool inInlineImage_ = false; // after "BI", until its "ID"
    std::vector<TPDFState> stack_;
    int64_t stackOverflow_ = 0; // "q" past the depth limit, not saved
    TPDFMatrixRec pageCTM_;     // the matrix the page's content starts with
    int64_t textDepth_ = 0;     // "BT"s open: one inside another counts twice
    bool stopped_ = false;
};

} // namespace tessivo::pdf::textextract
