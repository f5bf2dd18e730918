#pragma once
// A document of given page sizes for laying the page view out without an
// engine. Its pages keep what the test hands them as their rendering: Draw
// stretches it into the page's rectangle (and asks for the rectangle's size
// when it differs), or draws the checkerboard placeholder when none is kept.
// Every request, prefetch and release is counted.

#include "reader/framework/GenericDocument.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <memory>
#include <vector>

namespace tessivo::test {

class TStandInPage final : public reader::IGenericPage {
public:
    TStandInPage(int width, int height) : Width(width), Height(height) {}
    reader::TDocPage* GetObject() override { return nullptr; }
    void Draw(QPainter& canvas, const QRect& rect, int& pending) override;
    void DrawScaled(QPainter&, const QRectF&, double) override {}
    int GetWidth() override { return Width; }
    int GetHeight() override { return Height; }
    void ReleaseRendering() override;
    void Prefetch(const QRect& rect) override;
    void Click(const QRect&, int, int) override {}
    int HitTest(const QRect&, int, int, Qt::KeyboardModifiers, QString& text, int) override
    {
        text.clear();
        return 0;
    }
    void MouseSelect(const QRect&, int, int, Qt::KeyboardModifiers, reader::TMousePhase, bool& changed) override
    {
        changed = false;
    }
    // 0 kept at the wanted size (or failed), 1 a rendering is wanted, 2
    // nothing kept.
    int GetRenderState() override;

    // The wanted rendering arrives: a picture of the wanted size in colour.
    bool Deliver(const QColor& colour);
    // The wanted rendering fails: the page keeps its placeholder and asks
    // again only for another size.
    bool Fail();

    int Width, Height;
    QImage Kept;
    QSize Wanted;  // empty when nothing is asked for
    QSize FailedSize;
    int Draws = 0, Requests = 0, Prefetches = 0, Releases = 0;

private:
    void want(const QSize& size);
};

class TStandInDocument final : public reader::IGenericDocument {
public:
    // sizes: page units; resolution 72 (PDF-like) or 0 (pixels).
    explicit TStandInDocument(const std::vector<QSize>& sizes, float resolution = 72, bool enlarge = true);
    int GetPageCount() override { return int(Pages.size()); }
    reader::IGenericPage* GetPage(int index) override;
    void MouseDown(QObject*, int, int, Qt::KeyboardModifiers, reader::TMousePhase, int, const QRect&, bool& changed,
                   bool& overContent) override
    {
        changed = overContent = false;
    }
    reader::TOnChange GetOnChange() override { return OnChange; }
    void SetOnChange(reader::TOnChange callback) override { OnChange = std::move(callback); }
    float GetResolution() override { return Resolution; }
    quint8 CanEnlarge() override { return Enlarge ? 1 : 0; }

    TStandInPage& Page(int index) { return *Pages[size_t(index)]; }
    // Pages that hold a rendering.
    int KeptCount() const;

    std::vector<std::unique_ptr<TStandInPage>> Pages;
    float Resolution;
    bool Enlarge;
    reader::TOnChange OnChange;
};

// "612x792,100x100" into sizes; false on anything else.
bool ParsePageSizes(const QString& text, std::vector<QSize>& sizes);

} // namespace tessivo::test
