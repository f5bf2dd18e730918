#pragma once
// The thumbnail provider: the first page of a PDF file, or a picture,
// scaled to fit a square of the asked size with its aspect ratio kept. The
// program serves it on the session bus; its own thumbnail workers use it as
// a plain object and ask it for any page.

#include "imaging/pdfium/PdfiumPageRender.h"
#include "imaging/pictures/Graphic.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellsvc/thumbnail/ThumbnailClass.h"

#include <QImage>
#include <QString>
#include <memory>

namespace tessivo::shellsvc {

// The size that fits a width x height source into a square of cx with its
// aspect ratio kept (each product rounded as MulDiv rounds, each side at
// least 1). False for a source side of 0 or less.
bool ThumbnailSize(UINT cx, int width, int height, int& outWidth, int& outHeight);

class TPDFThumbnailHandler final
    : public platform::com::ComObject<IInitializeWithStream, IInitializeWithFile, IThumbnailProvider> {
public:
    TPDFThumbnailHandler() = default;

    // The access mode is ignored by both.
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    // The first page: GetPageThumbnail(cx, 0).
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override;

    // Replaces the source: a ".pdf" name opens as a document, any other as a
    // picture. With a stream only the stream is read (its name only chooses
    // the kind). S_OK; E_FAIL (no source, a picture past the shown-picture
    // budget, or the PDF engine missing); E_NOTIMPL for a stream that no
    // picture class reads or whose picture is past that budget (LastError
    // says which). An empty name and no stream only release the source.
    HRESULT LoadSource(const QString& name, IStream* stream);
    // An opaque 32-bit picture of the page (0-based; a picture has its
    // current frame only), alpha type WTSAT_RGB. S_OK, or S_FALSE and a null
    // image; E_INVALIDARG for cx outside 1..kMaxThumbnailSize.
    HRESULT GetPageThumbnail(UINT cx, int page, QImage& bitmap, WTS_ALPHATYPE& alpha);

    // Why the last source was refused or the last picture not drawn (a
    // picture too large to show, one that cannot be decoded); empty when
    // nothing was refused. A thumbnail has no one to tell: the probe and
    // the tests read it.
    QString LastError() const { return m_lastError; }

    // The open document and the loaded picture (for tests).
    imaging::TpdfiumPageRender* render() const { return Render.get(); }
    imaging::TGraphic* picture() const { return Picture.get(); }

private:
    ~TPDFThumbnailHandler() override = default;

    HRESULT loadSource(const QString& name, IStream* stream);

    // Made on the first PDF and kept for the next ones; at most one of the
    // two holds a source.
    std::unique_ptr<imaging::TpdfiumPageRender> Render;
    std::unique_ptr<imaging::TGraphic> Picture;
    QString m_lastError;
};

// The class factory of TPDFThumbnailHandler: one new object per
// CreateInstance.
using TPDFThumbnailHandlerObjectFactory = platform::com::ClassFactory<TPDFThumbnailHandler>;
// Made when the program starts serving the class.
HRESULT CreateThumbnailHandlerFactory(IClassFactory** factory);

} // namespace tessivo::shellsvc
