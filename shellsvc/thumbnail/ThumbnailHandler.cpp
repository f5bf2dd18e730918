#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include "core/files/FileUtils.h"
#include "core/graphics/BitmapBudget.h"
#include "imaging/filters/BitmapFilters.h"
#include "imaging/pictures/WICImage.h"
#include "platform/shell/IStreamDevice.h"
#include "pdf/engine/images/ImageDocument.h"
#include "platform/shell/ShellData.h"

#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <exception>

namespace tessivo::shellsvc {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero, the
// product in 64 bits (the rounding of the system's MulDiv).
int mulDiv(int a, int b, int c)
{
    const std::int64_t p = std::int64_t(a) * b;
    const std::int64_t q = (2 * p + c) / (2 * std::int64_t(c));
    return int(std::clamp<std::int64_t>(q, 0, INT32_MAX));
}

// Without an alpha channel of its own: every pixel opaque, white where the
// picture is transparent (as under a page).
QImage opaqueCopy(const QImage& frame)
{
    QImage copy(frame.size(), QImage::Format_ARGB32);
    if (copy.isNull())
        return {};
    copy.fill(0xFFFFFFFFu);
    QPainter painter(&copy);
    painter.drawImage(0, 0, frame);
    painter.end();
    imaging::SetBitmapAlpha(copy, 255);
    return copy;
}

} // namespace

bool ThumbnailSize(UINT cx, int width, int height, int& outWidth, int& outHeight)
{
    if (width <= 0 || height <= 0)
        return false;
    const int size = int(cx);
    if (height > width) {
        outWidth = mulDiv(size, width, height);
        outHeight = size;
    } else {
        outWidth = size;
        outHeight = mulDiv(size, height, width);
    }
    outWidth = std::max(outWidth, 1);
    outHeight = std::max(outHeight, 1);
    return true;
}

HRESULT TPDFThumbnailHandler::Initialize(IStream* stream, DWORD)
{
    if (!stream)
        return E_INVALIDARG;
    return LoadSource(GetIStreamName(stream), stream);
}

HRESULT TPDFThumbnailHandler::Initialize(LPCWSTR filePath, DWORD)
{
    if (!filePath)
        return E_INVALIDARG;
    return LoadSource(QString::fromUtf16(filePath), nullptr);
}

HRESULT TPDFThumbnailHandler::GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha)
{
    if (!bitmap || !alpha)
        return E_POINTER;
    return GetPageThumbnail(cx, 0, *bitmap, *alpha);
}

HRESULT TPDFThumbnailHandler::LoadSource(const QString& name, IStream* stream)
{
    try {
        return loadSource(name, stream);
    } catch (...) {
        // The source half loaded is no source.
        Picture.reset();
        if (Render)
            Render->Close();
        return E_FAIL;
    }
}

HRESULT TPDFThumbnailHandler::loadSource(const QString& name, IStream* stream)
{
    HRESULT result = E_FAIL;
    m_lastError.clear();
    Picture.reset();
    if (Render)
        Render->Close();
    if (ExtractFileExtW(name).toLower() == QLatin1String(".pdf")) {
        // Raises when the engine library cannot be loaded: E_FAIL above.
        if (!Render)
            Render = std::make_unique<imaging::TpdfiumPageRender>();
        // A stream is the only source of a stream request: its name is a bare
        // name that would resolve in this process's working folder.
        const bool loaded = stream ? Render->LoadFromIStream(std::make_shared<platform::shell::TIStreamDevice>(stream),
                                                               QString())
                                   : Render->LoadFromFile(name, QString());
        if (loaded)
            result = S_OK;
        return result;
    }
    std::unique_ptr<imaging::TGraphic> picture;
    const bool made = stream ? pdf::engine::CreateGraphicFromIStream(stream, picture)
                             : pdf::engine::CreateGraphicFromFile(name, picture);
    const HRESULT refused = stream ? E_NOTIMPL : E_FAIL;
    if (!made || !picture) {
        m_lastError = QStringLiteral("The picture is damaged or of an unknown kind");
        return refused;
    }
    // A picture whose size is unknown, or that would be held past the
    // shown-picture budget, is refused before its pixels are decoded.
    const QSize size(picture->GetWidth(), picture->GetHeight());
    if (size.isEmpty()) {
        m_lastError = QStringLiteral("The picture has no pixels");
        return refused;
    }
    if (!imaging::PictureCanBeShown(*picture)) {
        m_lastError = imaging::PictureTooLargeToShow(size);
        return refused;
    }
    Picture = std::move(picture);
    return S_OK;
}

HRESULT TPDFThumbnailHandler::GetPageThumbnail(UINT cx, int page, QImage& bitmap, WTS_ALPHATYPE& alpha)
{
    bitmap = QImage();
    if (cx < 1 || cx > kMaxThumbnailSize)
        return E_INVALIDARG;
    HRESULT result = S_FALSE;
    try {
        int width = 0, height = 0;
        if (Picture) {
            if (!ThumbnailSize(cx, Picture->GetWidth(), Picture->GetHeight(), width, height))
                return result;
            // Made at the thumbnail's size first (a large JPEG decoded
            // reduced), then put on white: never a second picture of the
            // whole size.
            const QImage copy = opaqueCopy(imaging::ShownPictureImage(*Picture, QSize(width, height)));
            if (copy.isNull())
                return result;
            bitmap = copy.convertToFormat(QImage::Format_ARGB32);
            alpha = WTSAT_RGB;
            result = S_OK;
        } else if (Render && Render->PageCount() > 0) {
            int pageWidth = 0, pageHeight = 0;
            if (!Render->GetPageSize(page, pageWidth, pageHeight)
                || !ThumbnailSize(cx, pageWidth, pageHeight, width, height))
                return result;
            // Only FPDF_NO_CATCH: no annotations, no LCD text.
            QImage rendered = Render->RenderPageToHBitmap(page, width, height, 0xFFFFFFFFu, 0x100);
            if (rendered.isNull())
                return result;
            bitmap = std::move(rendered);
            alpha = WTSAT_RGB;
            result = S_OK;
        }
    } catch (const std::exception& e) {
        // What was reached stands.
        m_lastError = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    if (result != S_OK)
        bitmap = QImage();
    return result;
}

HRESULT CreateThumbnailHandlerFactory(IClassFactory** factory)
{
    if (!factory)
        return E_POINTER;
    *factory = new TPDFThumbnailHandlerObjectFactory;
    return S_OK;
}

} // namespace tessivo::shellsvc
