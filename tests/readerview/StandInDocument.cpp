/*
 * Plays the part of a rendering engine under test control. Drawing or prefetching a page records a
 * wanted size; the test then answers with Deliver or Fail, and later draws use the outcome.
 * Releasing a page forgets picture, request and failure alike, so the same size can be asked for
 * again.
 */
#include "StandInDocument.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QPainter>

namespace tessivo::test {

void TStandInPage::want(const QSize& size)
{
    // A size already pending, failed or kept is not counted again; another size replaces the
    // pending one.
    if (size.isEmpty() || size == Wanted || size == FailedSize || (!Kept.isNull() && Kept.size() == size))
        return;
    Wanted = size;
    ++Requests;
}

void TStandInPage::Draw(QPainter& canvas, const QRect& rect, int& pending)
{
    ++Draws;
    if (Kept.isNull()) {
        pending = 2;
        reader::DrawCheckerboard(canvas, rect);
    } else {
        // Kept at 100x50 and drawn into 200x100, the picture is stretched at once and the new size
        // requested below.
        pending = 0;
        canvas.drawImage(rect, Kept);
    }
    want(rect.size());
}

void TStandInPage::Prefetch(const QRect& rect)
{
    ++Prefetches;
    want(rect.size());
}

void TStandInPage::ReleaseRendering()
{
    ++Releases;
    Kept = QImage();
    Wanted = QSize();
    FailedSize = QSize();
}

int TStandInPage::GetRenderState()
{
    // A pending request outranks a kept picture, so a page awaiting another size reports 1.
    if (Wanted.isValid() && !Wanted.isEmpty())
        return 1;
    return Kept.isNull() && FailedSize.isEmpty() ? 2 : 0;
}

bool TStandInPage::Deliver(const QColor& colour)
{
    if (Wanted.isEmpty())
        return false;
    Kept = QImage(Wanted, QImage::Format_RGB32);
    Kept.fill(colour);
    Wanted = QSize();
    return true;
}

bool TStandInPage::Fail()
{
    if (Wanted.isEmpty())
        return false;
    FailedSize = Wanted;
    Wanted = QSize();
    return true;
}

TStandInDocument::TStandInDocument(const std::vector<QSize>& sizes, float resolution, bool enlarge)
    : Resolution(resolution), Enlarge(enlarge)
{
    Pages.reserve(sizes.size());
    for (const QSize& size : sizes)
        Pages.push_back(std::make_unique<TStandInPage>(size.width(), size.height()));
}

reader::IGenericPage* TStandInDocument::GetPage(int index)
{
    return index >= 0 && index < int(Pages.size()) ? Pages[size_t(index)].get() : nullptr;
}

int TStandInDocument::KeptCount() const
{
    int count = 0;
    for (const auto& page : Pages)
        count += page->Kept.isNull() ? 0 : 1;
    return count;
}

bool ParsePageSizes(const QString& text, std::vector<QSize>& sizes)
{
    // On failure the sizes parsed so far stay in the list: "612x792,10" returns false with one
    // entry.
    sizes.clear();
    for (const QString& item : text.split(u',')) {
        const QStringList parts = item.split(u'x');
        bool okW = false, okH = false;
        if (parts.size() != 2)
            return false;
        const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
        if (!okW || !okH || w < 0 || h < 0)
            return false;
        sizes.emplace_back(w, h);
    }
    return !sizes.empty();
}

} // namespace tessivo::test
