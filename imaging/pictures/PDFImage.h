#pragma once
// TPDFImage: a PDF file as a picture. One selected page is rendered through
// the engine into one cached 32-bit picture whose longer side is at most
// MaxSize pixels; GetWidth and GetHeight give the page size in points.
// The pages are those the PDF reader's page walk finds (the engine's only
// for a file the reader cannot open). Without the engine library the page
// boxes come from that walk too and the picture is a placeholder (a frame
// with both diagonals) of the page box's size.

#include "imaging/pictures/Graphic.h"

#include "imaging/pdfium/PdfiumPageRender.h"

#include <cstdint>

namespace tessivo::imaging {

inline constexpr const char* PDFImageExtensions[] = {"pdf"};

class TPDFImage : public TGraphic {
public:
    static const TGraphicClass Class;
    static std::unique_ptr<TGraphic> New();

    // The flags every rendering of the class passes: annotations, no catch,
    // halftone.
    static constexpr int RenderFlags = 0x501;

    TPDFImage();
    ~TPDFImage() override;

    const TGraphicClass& GraphicClass() const override { return Class; }
    bool LoadFromFile(const QString& fileName) override;
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;

    bool GetEmpty() override { return m_needsRender; }
    int GetWidth() override;
    int GetHeight() override;
    // Unscaled when rect is the picture's own, else stretched with smoothing.
    void Draw(QPainter& canvas, const QRect& rect) override;
    // The cached picture of the selected page.
    QImage CurrentImage() override;
    // nullptr empties the picture; another TPDFImage is loaded again from its
    // file or from a copy of its stream's bytes (page, limits and colours are
    // not copied).
    void Assign(const TGraphic* source) override;

    int PageCount() override { return m_pageCount; }
    int ImageIndex() const override { return m_pageIndex; }
    void SetImageIndex(int index) override;

    void EnsureRendered();
    // A full rendering of the selected page at dpi; false on any failure.
    bool RenderCurrentPage(QImage& bitmap, int dpi);
    // Writes the selected page at dpi to fileName + ".png" and appends
    // ".png" to fileName on success.
    bool SaveCurrentPageAsPNG(QString& fileName, int dpi);
    // Why the last of those two failed.
    QString RenderErrorText() const;

    QImage Picture() const { return m_picture; }
    bool Opened() const { return m_opened; }
    double Scale() const { return m_scale; }
    bool PdfiumUnavailable() const { return m_pdfiumUnavailable; }

    std::uint32_t BackColor = 0xFFFFFFFFu; // ARGB
    // The password the document is opened with (set before loading).
    QString Password;
    int MaxSize = 256;

private:
    void openDocument();
    void renderPicture();
    bool fallbackPageBox(int& width, int& height);
    void placeholder();
    void scaleFor(int width, int height, int& pictureWidth, int& pictureHeight);

    int m_pageIndex = 0;
    bool m_needsRender = true;
    QString m_fileName;
    std::shared_ptr<QIODevice> m_stream;
    int m_pageCount = 0;
    bool m_pdfiumUnavailable = false;
    std::unique_ptr<TpdfiumPageRender> m_renderer;
    bool m_opened = false;
    double m_scale = 1.0;
    QImage m_picture;
    // The page size in whole points of the picture last made.
    int m_pageWidth = 0, m_pageHeight = 0;
    // The reader's page walk: media boxes (rotation applied), one a page.
    std::vector<QSizeF> m_pageBoxes;
};

} // namespace tessivo::imaging
