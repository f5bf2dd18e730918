#pragma once
// The interfaces through which the page view reaches a document and its
// pages. Neither is reference counted: the handler owns its pages and the
// reader's documents own the handlers.

#include <QPainter>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

namespace tessivo::reader {

class TDocPage;
struct TDocReaderState;

// What changed, for the page view's change callback.
enum TChangeKind { ckView, ckPage, ckTools };
using TOnChange = std::function<void(TChangeKind)>;

// The phases of a mouse selection: press, move, release.
enum TMousePhase { mpPress = 0, mpMove = 1, mpRelease = 2 };

// The mouse's part of the shift state handed to MouseSelect beside the keys:
// the left button is held, and a press is the second of a double click.
constexpr Qt::KeyboardModifier kLeftButtonShift = Qt::KeyboardModifier(0x00010000);
constexpr Qt::KeyboardModifier kDoubleClickShift = Qt::KeyboardModifier(0x00020000);

class IGenericPage {
public:
    // The page object behind the interface.
    virtual TDocPage* GetObject() = 0;
    // Draws the page into a client rectangle and asks for a rendering of that
    // size when it lacks one. pending: 0 a kept rendering was drawn (of any
    // size, stretched), 1 a picture page's quick preview, 2 a placeholder.
    virtual void Draw(QPainter& canvas, const QRect& rect, int& pending) = 0;
    // Draws an area in page units at a scale (magnifier, snapshot).
    virtual void DrawScaled(QPainter& canvas, const QRectF& sourceRect, double scale) = 0;
    // The page's size in page units, turned by its effective rotation.
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    // Drops the page's rendering.
    virtual void ReleaseRendering() = 0;
    // Asks for a rendering of that screen size without drawing.
    virtual void Prefetch(const QRect& rect) = 0;
    virtual void Click(const QRect& pageRect, int x, int y) = 0;
    // 0 nothing under the point, 1 a link (text: its tooltip), 2 text.
    // flags: 2 test links, 4 test text.
    virtual int HitTest(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, QString& text,
                        int flags) = 0;
    virtual void MouseSelect(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase,
                             bool& changed) = 0;
    // 0 when a rendering is ready, non-zero while one is pending.
    virtual int GetRenderState() = 0;

protected:
    ~IGenericPage() = default;
};

class IGenericDocument {
public:
    virtual int GetPageCount() = 0;
    // Null for an index out of range.
    virtual IGenericPage* GetPage(int index) = 0;
    virtual void MouseDown(QObject* sender, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase,
                           int pageIndex, const QRect& pageRect, bool& changed, bool& overContent) = 0;
    virtual TOnChange GetOnChange() = 0;
    virtual void SetOnChange(TOnChange callback) = 0;
    // Page units per inch: 72 for PDF, 0 for pictures (pixel units).
    virtual float GetResolution() = 0;
    // Bit 0 set: fit modes may enlarge pages beyond their natural size.
    virtual quint8 CanEnlarge() = 0;
    // Why a document that opened has no page to show, in a sentence a person
    // reads; empty while it has pages or when the kind cannot tell.
    virtual QString NoPageReason() { return QString(); }

protected:
    ~IGenericDocument() = default;
};

// What the reader's routines ask of the page view.
class IDocumentView {
public:
    // Attaches a document (null detaches), restoring state when given.
    virtual void SetDocument(IGenericDocument* document, const TDocReaderState* state) = 0;
    virtual IGenericDocument* Document() = 0;
    // Redraws the pages whose renderings arrived, in one go.
    virtual void PagesRendered(const std::vector<int>& pageIndexes, bool layoutChanged) = 0;

protected:
    ~IDocumentView() = default;
};

} // namespace tessivo::reader
