// Text selection and page text of the reader's PDF documents: the mouse's
// press, move and release over a page, the click sequence (word, line,
// page), Shift+click, select all, copying, and a page's text raw or
// reflowed for reading aloud. All of it runs on the window thread; mouse
// handling only tries the engine lock, the text getters wait for it.

#include "reader/pdf/PdfDocumentHandler.h"

#include "core/ui/WindowRoutines.h"

#include <QChar>
#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessivo::reader {

namespace {

using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;
using imaging::Pdfium;

// The steady clock does not follow changes of the system time, so the intervals between clicks
// that MouseSelect measures cannot jump or turn negative.
qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The style hints need an application object; without one the interval is a fixed 400
// milliseconds.
int doubleClickInterval()
{
    return QGuiApplication::instance() ? QGuiApplication::styleHints()->mouseDoubleClickInterval() : 400;
}

// Engine lock held, text page loaded.
int charCount(FPDF_TEXTPAGE text) { return std::max(Pdfium.FPDFText_CountChars(text), 0); }

unsigned unitAt(FPDF_TEXTPAGE text, int index) { return Pdfium.FPDFText_GetUnicode(text, index); }

bool isLineBreak(unsigned unit) { return unit == 10 || unit == 13; }

// Whether the pair at b (the character before a CR) and a (the character
// after its LF) ends a sentence; engine lock held.
bool sentenceEndBetween(FPDF_TEXTPAGE text, int b, int a)
{
    // Without a character on both sides nothing can be compared: the break at either end of the
    // text ends a sentence.
    if (b < 0 || a >= charCount(text))
        return true;
    if (unitAt(text, b) == '.')
        return true;
    // A change of font size, as between a heading and the text under it, ends a sentence even
    // without a full stop.
    if (Pdfium.FPDFText_GetCharFontSize(text, b) != Pdfium.FPDFText_GetCharFontSize(text, a))
        return true;
    // PDFium returns the name's length in bytes with its terminating zero, or 0 on failure. A
    // length beyond the buffer means that the name was not delivered, so it counts as a failure
    // too.
    const auto fontName = [text](int index, QByteArray& name) {
        name.resize(64 * 1024);
        int flags = 0;
        const unsigned long length =
            Pdfium.FPDFText_GetFontInfo(text, index, name.data(), static_cast<unsigned long>(name.size()), &flags);
        if (length == 0 || length > static_cast<unsigned long>(name.size()))
            return false;
        name.truncate(int(length));
        return true;
    };
    QByteArray nameB, nameA;
    // A test that cannot be made answers true: two lines are joined only when font, size and
    // distance are all known and agree.
    if (!fontName(b, nameB) || !fontName(a, nameA) || nameB != nameA)
        return true;
    // FPDFText_GetRect reads from the list that the last FPDFText_CountRects on this text page
    // built, so the count must be taken first, for the same character.
    const auto charRect = [text](int index, double& top, double& bottom) {
        double left = 0, right = 0;
        return Pdfium.FPDFText_CountRects(text, index, 1) > 0 &&
               Pdfium.FPDFText_GetRect(text, 0, &left, &top, &right, &bottom);
    };
    double topB = 0, bottomB = 0, topA = 0, bottomA = 0;
    if (!charRect(b, topB, bottomB) || !charRect(a, topA, bottomA))
        return true;
    // The next line may start up to three heights of b below it. With b from 700 down to 690 the
    // limit is 30: a top at 686 (14 away) continues the sentence, one at 660 (40 away) ends it.
    return std::fabs(topB - topA) > 3 * std::fabs(bottomB - topB);
}

} // namespace

// Word selection is bounded by this test alone, so punctuation stays with its word: a double click
// on "end." takes the full stop too.
bool IsSelectionSpace(unsigned unit)
{
    if (unit >= 255)
        return QChar::isSpace(char32_t(unit));
    return (unit >= 9 && unit <= 13) || unit == 32 || unit == 133 || unit == 160;
}

// The callback gets the index of the CR, which is the same in text and in result. "one\r\ntwo"
// becomes "one. two" when it answers true; otherwise a space and U+0007 stand between the words,
// and the length stays 8.
QString ReflowPageText(const QString& text, const std::function<bool(int crIndex)>& isSentenceEnd)
{
    QString result = text;
    // Each pair becomes two characters again, so indexes keep their places.
    for (qsizetype i = result.indexOf(QStringLiteral("\r\n")); i >= 0;
         i = result.indexOf(QStringLiteral("\r\n"), i)) {
        if (i > 0 && isSentenceEnd(int(i))) {
            result[i] = QLatin1Char('.');
            result[i + 1] = QLatin1Char(' ');
        } else {
            result[i] = QLatin1Char(' ');
            result[i + 1] = QChar(0x0007);
        }
    }
    return result;
}

int TPDFDocPage::CharAtPoint(const QRect& pageRect, int x, int y, double toleranceX, double toleranceY)
{
    // The lock is tried last, so that no earlier return can leave it held; adopt_lock then hands
    // it to the guard, which frees it on each way out. A busy engine gives -1, just like a point
    // without text.
    if (PendingTask || pageRect.isEmpty() || !PageHandle || !imaging::PdfiumLock().try_lock())
        return -1;
    EngineGuard guard(imaging::PdfiumLock(), std::adopt_lock);
    double pageX = 0, pageY = 0;
    if (!LoadTextPage(false) ||
        !Pdfium.FPDF_DeviceToPage(PageHandle, pageRect.left(), pageRect.top(), pageRect.width(), pageRect.height(),
                                  RotationToCode(EffectiveRotation()), x, y, &pageX, &pageY))
        return -1;
    const int index = Pdfium.FPDFText_GetCharIndexAtPos(TextPage, pageX, pageY, toleranceX, toleranceY);
    // PDFium has more than one negative result, for no character near and for an error; callers
    // need to test for one only.
    return index >= 0 ? index : -1;
}

bool TPDFDocPage::selectAround(int charIndex, bool word)
{
    if (!LoadTextPage(false) || !imaging::PdfiumLock().try_lock())
        return false;
    EngineGuard guard(imaging::PdfiumLock(), std::adopt_lock);
    const int n = charCount(TextPage);
    if (charIndex < 0 || charIndex >= n)
        return false;
    // A word is bounded by white space, and from white space the next word
    // is taken; a line is bounded by CR and LF.
    const auto bound = [word](unsigned unit) { return word ? IsSelectionSpace(unit) : isLineBreak(unit); };
    // For a word, c moves forward over white space: in "ab  cd" a click on index 2 ends at 4 and
    // selects 4 to 5. White space up to the end of the page returns false and leaves the selection
    // as it was.
    int c = charIndex;
    while (word && c < n && bound(unitAt(TextPage, c)))
        ++c;
    if (c >= n)
        return false;
    // The range grows from c in both directions and stops before a bounding character. Both ends
    // are inclusive, so a word of one letter has first equal to last.
    int first = c, last = c;
    while (first > 0 && !bound(unitAt(TextPage, first - 1)))
        --first;
    while (last + 1 < n && !bound(unitAt(TextPage, last + 1)))
        ++last;
    TTextSelection& s = PdfHandler.Selection;
    s.StartPage = s.EndPage = Index;
    s.StartChar = first;
    s.EndChar = last;
    s.Active = true;
    return true;
}

bool TPDFDocPage::SelectWord(int charIndex) { return selectAround(charIndex, true); }

bool TPDFDocPage::SelectLine(int charIndex) { return selectAround(charIndex, false); }

bool TPDFDocPage::SelectPage()
{
    if (!LoadTextPage(false) || !imaging::PdfiumLock().try_lock())
        return false;
    EngineGuard guard(imaging::PdfiumLock(), std::adopt_lock);
    const int n = charCount(TextPage);
    TTextSelection& s = PdfHandler.Selection;
    s.StartPage = s.EndPage = Index;
    s.StartChar = 0;
    // EndChar is inclusive. A page without text gives -1 and an inactive selection, yet the call
    // still returns true.
    s.EndChar = n - 1;
    s.Active = n > 0;
    return true;
}

void TPDFDocPage::MouseSelect(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase,
                              bool& changed)
{
    changed = false;
    if (PendingTask || !PageHandle)
        return;
    TPDFDocumentHandler& h = PdfHandler;
    TTextSelection& s = h.Selection;
    // ClickTicks, when set, replaces the clock; its values must be milliseconds, as they are
    // compared with the double-click interval.
    const qint64 now = h.ClickTicks ? h.ClickTicks() : steadyMilliseconds();
    const bool withinDoubleClick = now - h.LastClickTick < doubleClickInterval();
    switch (phase) {
    case mpPress: {
        // The release compares its point with this one to tell a click from a drag. Branches that
        // make a selection at the press set x to -1, so that the release does not clear it again.
        h.DownPoint = QPoint(x, y);
        changed = s.Active || h.CurrentSearchResult.PageIndex >= 0;
        h.CurrentSearchResult = TPDFSearchResult();
        if (!(shift & kLeftButtonShift) || !LoadTextPage(false))
            return;
        const int c = CharAtPoint(pageRect, x, y, 5.0, 5.0);
        // The later steps of the click sequence are tested first. A double click selects the word
        // and arms the next step, a press within the interval then selects the line, and one more
        // the page. The interval is counted from the step before, not from the first click.
        if (h.TripleClickArmed && withinDoubleClick) {
            h.TripleClickArmed = false;
            changed = SelectPage();
            h.DownPoint.setX(-1);
            return;
        }
        if (h.DoubleClickArmed && withinDoubleClick) {
            h.DoubleClickArmed = false;
            h.TripleClickArmed = true;
            h.LastClickTick = now;
            changed = SelectLine(c);
            h.DownPoint.setX(-1);
            return;
        }
        if (shift & kDoubleClickShift) {
            changed = SelectWord(c);
            h.DoubleClickArmed = true;
            h.LastClickTick = now;
            h.DownPoint.setX(-1);
            return;
        }
        // A press that continues no sequence ends it, so a later press cannot pick up an old step.
        h.DoubleClickArmed = false;
        h.TripleClickArmed = false;
        if (shift & Qt::ShiftModifier) {
            h.DownPoint.setX(-1);
            if (c < 0)
                return;
            // The selection may have been dragged backwards; the comparisons below need its start
            // to come first.
            s.Ordered(s.StartPage, s.EndPage, s.StartChar, s.EndChar);
            if (!s.Active) {
                // Shift+click without a selection selects from the start of
                // the document.
                s.StartPage = 0;
                s.StartChar = 0;
                s.Active = true;
                changed = true;
            }
            const int p = Index;
            // The old start stays the fixed point. With characters 10 to 20 selected, a click on
            // 15 of the same page leaves 10 to 15, and one on 4 gives 4 to 9. From an earlier page
            // the selection runs up to the character before the old start.
            if (p < s.StartPage) {
                s.EndPage = s.StartPage;
                s.EndChar = s.StartChar - 1;
                s.StartPage = p;
                s.StartChar = c;
            } else if (p > s.StartPage) {
                s.EndPage = p;
                s.EndChar = c;
            } else if (c < s.StartChar) {
                s.EndPage = p;
                s.EndChar = s.StartChar - 1;
                s.StartChar = c;
            } else {
                s.EndPage = p;
                s.EndChar = c;
            }
            changed = true;
            return;
        }
        QString hint;
        // This sets the anchor only: the selection stays inactive, with its end before its start,
        // until a move supplies the end.
        if (HitTest(pageRect, x, y, shift, hint, 6) == 2 && c >= 0) {
            s.StartPage = s.EndPage = Index;
            s.StartChar = c;
            s.EndChar = -1;
            s.Active = false;
        }
        return;
    }
    case mpMove: {
        if (!(shift & kLeftButtonShift) || !LoadTextPage(false))
            return;
        // Dragging along a line keeps finding its nearest character far to
        // its left or right.
        const int c = s.Active ? CharAtPoint(pageRect, x, y, 1500.0, 5.0) : CharAtPoint(pageRect, x, y, 5.0, 5.0);
        // Only a press on text anchors a drag.
        if (c >= 0 && s.StartPage >= 0) {
            s.EndPage = Index;
            s.EndChar = c;
            s.Active = true;
            changed = true;
        }
        return;
    }
    case mpRelease:
        // A click without a drag drops the selection. A drag that comes back to the very point of
        // the press does so too.
        if (s.Active && h.DownPoint == QPoint(x, y)) {
            s.StartPage = s.EndPage = Index;
            s.StartChar = 0;
            s.EndChar = -1;
            s.Active = false;
            changed = true;
        }
        return;
    }
}

void TPDFDocumentHandler::SelectAll()
{
    Selection.StartPage = 0;
    Selection.StartChar = 0;
    // The end lies one page past the last, so no real page is the end page and each gives its text
    // to the end; GetSelectedText cuts the loop back to the last page.
    Selection.EndPage = GetPageCount();
    Selection.EndChar = -1;
    Selection.Active = true;
    if (OnChange)
        OnChange(ckPage);
}

void TPDFDocumentHandler::ClearSelection()
{
    // A start page of -1 also takes the anchor away, so a later move cannot revive the selection
    // before a new press.
    Selection.StartPage = -1;
    Selection.Active = false;
    if (OnChange)
        OnChange(ckPage);
}

void TPDFDocumentHandler::CopySelection()
{
    QString text;
    GetSelectedText(0, 0, text);
    SetClipboardTextW(text);
}

void TPDFDocumentHandler::GetPageTextRange(int pageIndex, bool selectedOnly, int mode, QString& text)
{
    text.clear();
    auto* page = static_cast<TPDFDocPage*>(GetPage(pageIndex));
    if (!page || (selectedOnly && !page->IsPageSelected()))
        return;
    // The lock stays held to the end of the method, as the reflow callback below still asks the
    // engine about characters of this text page.
    EngineGuard guard(imaging::PdfiumLock());
    if (!page->LoadTextPage(true))
        return;
    FPDF_TEXTPAGE textPage = page->TextPage;
    int first = 0, last = 0, firstChar = 0, lastChar = 0;
    Selection.Ordered(first, last, firstChar, lastChar);
    // Only the first selected page starts late and only the last one ends early. With characters
    // 10 to 19 selected on a page of 100, from is 10 and count is min(20, 100) - 10 = 10.
    const int from = selectedOnly && pageIndex == first ? std::max(firstChar, 0) : 0;
    const int n = charCount(textPage);
    const int count = selectedOnly && pageIndex == last ? std::min(lastChar + 1, n) - from : n - from;
    if (count <= 0)
        return;
    // One unit more than the characters asked for, since PDFium also writes a terminating zero.
    std::vector<unsigned short> buffer(size_t(count) + 1, 0);
    const int written = Pdfium.FPDFText_GetText(textPage, from, count, buffer.data());
    if (written <= 0)
        return;
    // The count written includes the terminating zero.
    int length = written;
    while (length > 0 && buffer[size_t(length - 1)] == 0)
        --length;
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer.data()), length);
    // cr counts from the start of the extracted text, so from is added to get the page's index: cr
    // - 1 is the character before the CR, cr + 2 the one after the LF.
    if (mode == 1)
        text = ReflowPageText(text, [&](int cr) { return sentenceEndBetween(textPage, from + cr - 1, from + cr + 2); });
}

void TPDFDocumentHandler::GetSelectedText(int maxChars, int mode, QString& text)
{
    text.clear();
    if (!Selection.Active)
        return;
    int first = 0, last = 0, firstChar = 0, lastChar = 0;
    Selection.Ordered(first, last, firstChar, lastChar);
    QByteArray buffer;
    // SelectAll puts the end page past the last one, so the range is cut to pages that exist.
    const int end = std::min(last, GetPageCount() - 1);
    for (int page = std::max(first, 0); page <= end; ++page) {
        QString part;
        GetPageTextRange(page, true, mode, part);
        buffer += part.toUtf8();
        // Pages are gathered only until the limit is reached, which spares a long document the
        // extraction of the rest; a limit of 0 means the whole selection.
        if (maxChars > 0 && buffer.size() >= maxChars)
            break;
    }
    if (buffer.isEmpty())
        return;
    text = QString::fromUtf8(buffer);
    if (maxChars > 0 && text.size() > maxChars)
        text.truncate(maxChars);
}

void TPDFDocumentHandler::GetPageText(int index, int mode, QString& text)
{
    text.clear();
    if (index >= 0 && index < GetPageCount())
        GetPageTextRange(index, false, mode, text);
}

} // namespace tessivo::reader
