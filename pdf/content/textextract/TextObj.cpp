/*
 * Interprets a page's content streams and turns each shown string into positioned runs in Lines.
 * ProcessContent collects operands until an operator arrives, then ExecuteCommand checks them and
 * changes State or shows text. ShowText decodes a string and totals its advance; addRun maps the
 * run's ends through Tm and CTM, hands it to Lines and moves Tm past it. "Do" calls OnDrawXObject,
 * whose handler may come back in through RunForm, which sets aside the caller's interpreter state
 * while the form's stream runs. Matrices that overflow are dropped rather than stored, so later
 * text still has a usable position.
 */
#include "pdf/content/textextract/TextObj.h"

#include <cmath>
#include <cstring>

namespace tessivo::pdf::textextract {

using engine::MultiplyMatrix;
using engine::TPDFPoint;
using engine::TransformPoint;

namespace {

// Callers test a matrix product with this before storing it; an infinity or NaN kept in Tm or CTM
// would spread to every later position.
bool finite(const TPDFMatrixRec& m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

// Only e and f are set, so the result is a pure shift because a default matrix record is the
// identity.
TPDFMatrixRec translation(double tx, double ty)
{
    TPDFMatrixRec t;
    t.e = tx;
    t.f = ty;
    return t;
}

// Operand kinds of the table: a number (integer or real), a string, a name,
// an array bracket.
enum : uint8_t { okNumber = 1, okString = 3, okName = 4 };

// Kinds has room for six operands, the most an operator here takes (Tm and cm). Entries past Count
// are not read.
struct OperatorRow {
    const char* Name;
    uint8_t Id;
    uint8_t Count;
    uint8_t Kinds[6];
};

enum : uint8_t {
    opBT = 1, opET, opTd, opTD, opTm, opTstar, opTj, opQuote, opDoubleQuote, opTJ, opTc, opTw, opTz, opTL, opTf,
    opTr, opTs, opcm, opq, opQ, opDo,
};

// TJ has no row because its array makes the number of operands vary; ExecuteCommand handles it
// before searching here.
const OperatorRow kOperators[] = {
    {"BT", opBT, 0, {}},
    {"ET", opET, 0, {}},
    {"Td", opTd, 2, {okNumber, okNumber}},
    {"TD", opTD, 2, {okNumber, okNumber}},
    {"Tm", opTm, 6, {okNumber, okNumber, okNumber, okNumber, okNumber, okNumber}},
    {"T*", opTstar, 0, {}},
    {"Tj", opTj, 1, {okString}},
    {"'", opQuote, 1, {okString}},
    {"\"", opDoubleQuote, 3, {okNumber, okNumber, okString}},
    {"Tc", opTc, 1, {okNumber}},
    {"Tw", opTw, 1, {okNumber}},
    {"Tz", opTz, 1, {okNumber}},
    {"TL", opTL, 1, {okNumber}},
    {"Tf", opTf, 2, {okName, okNumber}},
    {"Tr", opTr, 1, {okNumber}},
    {"Ts", opTs, 1, {okNumber}},
    {"cm", opcm, 6, {okNumber, okNumber, okNumber, okNumber, okNumber, okNumber}},
    {"q", opq, 0, {}},
    {"Q", opQ, 0, {}},
    {"Do", opDo, 1, {okName}},
};

bool kindFits(const TOBJBuf& token, uint8_t kind)
{
    switch (kind) {
    case okNumber:
        // A number that is not finite makes its operator ignored.
        return token.IsNumber() && std::isfinite(token.Number());
    case okString:
        return token.Kind == tkString;
    case okName:
        return token.Kind == tkName;
    default:
        return false;
    }
}

} // namespace

// The second factor of MultiplyMatrix acts on a point first, so a text point goes through Tm and
// then CTM. Swapping them would apply the page's shift and scale before the text's own placement.
TPDFMatrixRec TPDFState::TextToPage() const
{
    TPDFMatrixRec m = CTM;
    MultiplyMatrix(m, Tm);
    return m;
}

// Length on the page of a vertical text vector FontSize long, so rotation does not alter it and Tz
// plays no part. With Tm scaling by 2, an identity CTM and a FontSize of 6, the result is 12.
double TPDFState::EffectiveFontSize() const
{
    const TPDFMatrixRec m = TextToPage();
    return std::hypot(m.c * FontSize, m.d * FontSize);
}

TPDFTextObj::TPDFTextObj(TPDFFontsManager& fonts, double cropLeft, double cropBottom, double cropRight,
                         double cropTop, int32_t rotation, const TPDFLimits& limits)
    : Rotation(rotation), fonts_(fonts), limits_(limits)
{
    if (std::isfinite(cropLeft) && std::isfinite(cropBottom))
        State.CTM = translation(-cropLeft, -cropBottom);
    // Kept apart from State.CTM, which "cm" changes, so that RunAppearance can start again from
    // the untouched page matrix.
    pageCTM_ = State.CTM;
    // An inverted or non-finite box gives a width of 0, which Lines takes as no page bound.
    const double width = cropRight - cropLeft;
    Lines.PageWidth = std::isfinite(width) && width > 0 ? width : 0;
}

// An error token ends the stream just as its end does, and the result is true either way. Operands
// still waiting stay in cmdList_ for the next call.
bool TPDFTextObj::ProcessContent(const QByteArray& data)
{
    int32_t position = 1;
    TOBJBuf token;
    while (!stopped_) {
        lexer_.NextToken(data, position, token);
        if (token.Kind == tkNone || token.Kind == tkError || token.Kind == tkEnd)
            break;
        if (token.Kind != tkOperator) {
            // Past the limit operands are dropped but reading goes on to the operator, which is
            // then skipped and the list cleared, so the next operator starts with operands of its
            // own.
            if (cmdList_.Count() >= limits_.MaxContentOperands)
                overflow_ = true;
            else
                cmdList_.Add(token);
            continue;
        }
        // Image data follows an "ID" that ends a "BI" dictionary; a stray
        // "ID" is an operator like any other unknown one.
        const bool inlineImage = token.Text == "ID" && inInlineImage_;
        if (token.Text == "BI")
            inInlineImage_ = true;
        else if (token.Text == "ID" || token.Text == "EI")
            inInlineImage_ = false;
        if (!overflow_) {
            cmdList_.Add(token);
            ExecuteCommand(cmdList_);
        }
        cmdList_.Clear();
        overflow_ = false;
        // Done even when the operator was skipped for too many operands; otherwise the raw image
        // bytes would be read as tokens and could pass for operators.
        if (inlineImage)
            lexer_.SkipInlineImageData(data, position);
    }
    return true;
}

void TPDFTextObj::setTextMatrix(const TPDFMatrixRec& m)
{
    State.Tm = m;
    State.Tlm = m;
}

// Moves from the start of the current line (Tlm), not from where the last string ended. After a
// string 50 units wide, a move of (0, -12) lands 12 below the line's start. A product that is not
// finite leaves both matrices as they were.
void TPDFTextObj::nextLine(double tx, double ty)
{
    TPDFMatrixRec m = State.Tlm;
    MultiplyMatrix(m, translation(tx, ty));
    if (finite(m))
        setTextMatrix(m);
}

// Leaves Tlm alone, so the next line move still measures from the line's start.
void TPDFTextObj::moveAlong(double tx)
{
    TPDFMatrixRec m = State.Tm;
    MultiplyMatrix(m, translation(tx, 0));
    if (finite(m))
        State.Tm = m;
}

void TPDFTextObj::pushState()
{
    if (int64_t(stack_.size()) >= limits_.MaxGraphicsStateDepth) {
        // Counting unsaved "q"s keeps the pairs matched. With a limit of 2, the third "q" is only
        // counted; the first "Q" takes that count back and the second restores the state saved by
        // the second "q".
        ++stackOverflow_;
        return;
    }
    stack_.push_back(State);
}

void TPDFTextObj::popState()
{
    if (stackOverflow_ > 0) {
        --stackOverflow_;
        return;
    }
    if (stack_.empty())
        return;
    // The text matrices are no part of the saved state.
    const TPDFMatrixRec tm = State.Tm;
    const TPDFMatrixRec tlm = State.Tlm;
    State = std::move(stack_.back());
    stack_.pop_back();
    State.Tm = tm;
    State.Tlm = tlm;
}

// The operator is the last item of the list and its operands come before it. Unknown operators,
// and known ones with a wrong number or kind of operands, change nothing.
void TPDFTextObj::ExecuteCommand(const TPDFPageCmdList& list)
{
    const int32_t count = list.Count();
    if (count == 0)
        return;
    const QByteArray op = list.GetOperator();
    if (op.isEmpty())
        return;
    const int32_t operands = count - 1;

    if (op == "TJ") {
        // The two brackets count as operands, so an empty array has exactly two and shows nothing.
        if (!InText || operands < 2 || list.Get(0).Kind != tkBracket || list.Get(operands - 1).Kind != tkBracket)
            return;
        for (int32_t i = 1; i < operands - 1; ++i) {
            const TOBJBuf& item = list.Get(i);
            if (item.IsNumber()) {
                const double n = item.Number();
                // Numbers are thousandths of the font size, and positive ones move back. At
                // FontSize 12 and HorizScale 1, -250 moves 3 units forward.
                const double tx = -n / 1000.0 * State.FontSize * State.HorizScale;
                if (std::isfinite(tx))
                    moveAlong(tx);
            } else if (item.Kind == tkString) {
                // Each string of the array becomes a run of its own, placed after the adjustments
                // before it.
                ShowText(item.Text);
            }
        }
        return;
    }

    const OperatorRow* row = nullptr;
    for (const OperatorRow& r : kOperators) {
        if (op == r.Name) {
            row = &r;
            break;
        }
    }
    // The count must match exactly, which also keeps the loop below within Kinds and the operand
    // indexes within the list.
    if (!row || row->Count != operands)
        return;
    for (int32_t i = 0; i < operands; ++i) {
        if (!kindFits(list.Get(i), row->Kinds[i]))
            return;
    }
    // Placing and showing text needs a text object (its matrices); the text
    // state (Tc, Tw, Tz, TL, Tf, Tr, Ts) is graphics state, set anywhere and
    // kept from one text object to the next.
    const bool needsTextObject = row->Id == opET || row->Id == opTd || row->Id == opTD || row->Id == opTm ||
                                 row->Id == opTstar || row->Id == opTj || row->Id == opQuote ||
                                 row->Id == opDoubleQuote;
    if (needsTextObject && !InText)
        return;
    auto num = [&](int32_t i) { return list.GetNumber(i); };
    auto matrixOf = [&]() {
        TPDFMatrixRec m;
        m.a = num(0);
        m.b = num(1);
        m.c = num(2);
        m.d = num(3);
        m.e = num(4);
        m.f = num(5);
        return m;
    };
    switch (row->Id) {
    case opBT:
        // A "BT" inside an open text object ends it and opens the next; the
        // "ET" that pairs with it leaves the text object open, for the
        // writers that nest them go on showing text up to the last "ET".
        setTextMatrix(TPDFMatrixRec());
        // Only the count stops at the limit; the matrices are reset and text is opened regardless.
        // For "BT BT ET" the depth goes 1, 2, 1 and text stays open.
        if (textDepth_ < limits_.MaxGraphicsStateDepth)
            ++textDepth_;
        InText = true;
        break;
    case opET:
        textDepth_ = std::max<int64_t>(0, textDepth_ - 1);
        InText = textDepth_ > 0;
        break;
    case opTd:
        nextLine(num(0), num(1));
        break;
    case opTD:
        // "0 -14 TD" sets Leading to 14, so a later "T*" moves down another 14.
        State.Leading = -num(1);
        nextLine(num(0), num(1));
        break;
    case opTm:
        setTextMatrix(matrixOf());
        break;
    case opTstar:
        nextLine(0, -State.Leading);
        break;
    case opTj:
        ShowText(list.Get(0).Text);
        break;
    case opQuote:
        nextLine(0, -State.Leading);
        ShowText(list.Get(0).Text);
        break;
    case opDoubleQuote:
        // Word spacing comes first and character spacing second; both stay in force after this
        // string.
        State.WordSpacing = num(0);
        State.CharSpacing = num(1);
        nextLine(0, -State.Leading);
        ShowText(list.Get(2).Text);
        break;
    case opTc:
        State.CharSpacing = num(0);
        break;
    case opTw:
        State.WordSpacing = num(0);
        break;
    case opTz:
        // Tz is a percentage: 80 gives a factor of 0.8.
        State.HorizScale = num(0) * 0.01;
        break;
    case opTL:
        State.Leading = num(0);
        break;
    case opTf:
        State.Font = fonts_.FindFont(list.Get(0).Text);
        State.FontSize = num(1);
        break;
    case opTr:
        // Clamped first because converting a double outside the range of int32_t is undefined.
        State.RenderMode = int32_t(std::clamp(num(0), -2147483648.0, 2147483647.0));
        break;
    case opTs:
        State.Rise = num(0);
        break;
    case opcm: {
        TPDFMatrixRec m = State.CTM;
        // The new matrix acts before the current one, so its numbers are in the coordinates in
        // force when "cm" is met.
        MultiplyMatrix(m, matrixOf());
        if (finite(m))
            State.CTM = m;
        break;
    }
    case opq:
        pushState();
        break;
    case opQ:
        popState();
        break;
    case opDo:
        if (OnDrawXObject)
            OnDrawXObject(list.Get(0).Text);
        break;
    default:
        break;
    }
}

// Sums glyph widths in ems and counts codes and spaces, then scales them into one advance for the
// whole string. When no usable font is set, it returns without moving Tm.
void TPDFTextObj::ShowText(const QByteArray& string)
{
    const TPDFFontStruct* font = State.Font.get();
    // A name the resources lack has no font: it shows no characters.
    if (!font || !font->Loaded || string.isEmpty())
        return;
    QString text;
    text.reserve(string.size());
    double widths = 0;
    int64_t chars = 0;
    int64_t spaces = 0;
    bool vertical = false;
    if (font->CIDFont) {
        const TPDFCIDFont& cid = *font->CIDFont;
        vertical = cid.Vertical();
        int32_t position = 1;
        while (position <= string.size()) {
            double ax = 0, ay = 0;
            bool wordSpace = false;
            // Moves position past the code it read and appends that code's characters to text; the
            // loop ends through this. Positions count from 1, hence the <= above.
            cid.GetNextChar(string, position, ay, ax, text, wordSpace);
            widths += vertical ? ay : ax;
            ++chars;
            spaces += wordSpace ? 1 : 0;
        }
    } else if (font->FontType == ftType0) {
        return; // a composite font read without its descendant
    } else {
        for (const char ch : string) {
            // char may be signed; without the cast, codes from 128 up could index the tables with
            // negative values.
            const uint8_t c = uint8_t(ch);
            // The font's ToUnicode map is asked first, and its built-in table answers for codes
            // the map lacks.
            if (!(font->ToUnicode && font->ToUnicode->Lookup(c, text)))
                text.append(QChar(font->Unicodes[c]));
            widths += font->Widths[c];
            // Word spacing applies to the single-byte code 32.
            if (c == 32)
                ++spaces;
        }
        // Spacing goes by codes, not by characters of text, since one code can map to several
        // characters.
        chars = string.size();
    }
    // Three codes, one of them a space, with CharSpacing 0.5 and WordSpacing 2 give 1.5 + 2 = 3.5.
    // If the widths total 1.5 em at size 10, the horizontal advance is 18.5, or 14.8 when
    // HorizScale is 0.8.
    const double spacing = double(chars) * State.CharSpacing + double(spaces) * State.WordSpacing;
    // Down a column the advance is not scaled horizontally.
    const double advance =
        vertical ? widths * State.FontSize + spacing : (widths * State.FontSize + spacing) * State.HorizScale;
    addRun(text, advance, vertical);
}

// Tm moves past the string even when the run's ends are not finite and it is not added, so the
// strings after it keep their places. An advance that is not finite ends the call with no move.
void TPDFTextObj::addRun(const QString& text, double advance, bool vertical)
{
    const TPDFMatrixRec page = State.TextToPage();
    TRunStyle style;
    style.EffectiveFontSize = State.EffectiveFontSize();
    style.Font = State.Font;
    style.TfSize = State.FontSize;
    if (!std::isfinite(advance) || !std::isfinite(style.EffectiveFontSize))
        return;
    TPDFPoint start, end;
    if (vertical) {
        TransformPoint(TPDFPoint{0, 0}, page, start);
        TransformPoint(TPDFPoint{0, advance}, page, end);
        style.EmAdvance = std::fabs(page.d * State.FontSize);
        // The sign of the advance and the page's matrix decide which end is higher; max and min
        // meet AddVerticalText's need for top above bottom.
        if (std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.y) && std::isfinite(style.EmAdvance))
            Lines.AddVerticalText(text, style, start.x, std::max(start.y, end.y), std::min(start.y, end.y));
        TPDFMatrixRec m = State.Tm;
        MultiplyMatrix(m, translation(0, advance));
        if (finite(m))
            State.Tm = m;
        return;
    }
    // Rise shifts both ends of the run but is not put into Tm, so text after the rise is reset
    // returns to the baseline.
    TransformPoint(TPDFPoint{0, State.Rise}, page, start);
    TransformPoint(TPDFPoint{advance, State.Rise}, page, end);
    // EmAdvance is a size along x, while the baseline vector keeps its sign and its y part to tell
    // the direction. For text turned a quarter (a 0, b 1) at size 10 and HorizScale 1, EmAdvance
    // is 0 and the baseline is (0, 10).
    style.EmAdvance = std::fabs(page.a * State.FontSize * State.HorizScale);
    style.BaselineX = page.a * State.FontSize * State.HorizScale;
    style.BaselineY = page.b * State.FontSize * State.HorizScale;
    if (std::isfinite(start.x) && std::isfinite(start.y) && std::isfinite(end.x) && std::isfinite(end.y) &&
        std::isfinite(style.EmAdvance) && std::isfinite(style.BaselineY))
        Lines.AddRun(text, style, start.x, start.y, end.x, end.y);
    moveAlong(advance);
}

void TPDFTextObj::RunForm(const QByteArray& data, const TPDFMatrixRec& matrix)
{
    // The form runs as a content stream of its own inside a saved state:
    // what it leaves open (operands, a text block, saved states) ends with it.
    const TPDFState saved = State;
    std::vector<TPDFState> stack;
    // With an empty stack, a surplus "Q" in the form cannot restore a state its caller saved.
    stack.swap(stack_);
    const int64_t overflow = stackOverflow_;
    TPDFPageCmdList list;
    // When a form is drawn from "Do", cmdList_ still holds that operator and its name; the form
    // needs an empty list, and the caller's comes back afterwards.
    std::swap(list, cmdList_);
    const bool operandOverflow = overflow_, inInline = inInlineImage_, inText = InText;
    const int64_t textDepth = textDepth_;
    stackOverflow_ = 0;
    overflow_ = false;
    inInlineImage_ = false;
    InText = false;
    textDepth_ = 0;
    TPDFMatrixRec ctm = State.CTM;
    MultiplyMatrix(ctm, matrix);
    if (finite(ctm))
        State.CTM = ctm;
    // stopped_ is not among the values set aside, so a Stop inside the form also ends the loops of
    // the streams that drew it.
    ProcessContent(data);
    State = saved;
    stack_.swap(stack);
    stackOverflow_ = overflow;
    std::swap(list, cmdList_);
    overflow_ = operandOverflow;
    inInlineImage_ = inInline;
    InText = inText;
    textDepth_ = textDepth;
}

void TPDFTextObj::RunAppearance(const QByteArray& data, const TPDFMatrixRec& matrix)
{
    const TPDFState saved = State;
    // A fresh state drops the font, spacing and scaling the content left behind. RunForm then
    // multiplies matrix onto the page's starting matrix, so the crop box shift still applies.
    State = TPDFState();
    State.CTM = pageCTM_;
    RunForm(data, matrix);
    State = saved;
}

void TPDFTextObj::GetText(QString& text, bool layout, double charWidth) const
{
    Lines.GetText(text, layout, charWidth < 0.01 ? 1.0 : charWidth);
}

} // namespace tessivo::pdf::textextract
