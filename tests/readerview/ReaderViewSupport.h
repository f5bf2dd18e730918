/*
 * Wires a view to a document for layout tests, recording changes from before the document is
 * attached. Tests then resize the client and read rectangles, visibility and change counts back.
 * The free functions build page lists and edge coordinates.
 */
#pragma once
// A page view of its own client size showing a stand-in document, laid out
// as the reader lays it out (shown, but not on a screen).

#include "ReaderTestSupport.h"
#include "StandInDocument.h"

#include "reader/view/DocReader.h"

#include <QApplication>
#include <QStyle>
#include <vector>

namespace tessivo::test {

// As a base it is constructed before the members, so the application exists before View, a widget.
struct TApplicationFirst {
    TApplicationFirst() { ensureReaderApplication(); }
};

struct TViewFixture : TApplicationFirst {
    TViewFixture(const std::vector<QSize>& sizes, const QSize& client, float resolution = 72, bool enlarge = true)
        : Document(sizes, resolution, enlarge)
    {
        View.setAttribute(Qt::WA_DontShowOnScreen);
        Resize(client);
        View.show();
        View.OnChange = [this](reader::TChangeKind kind) { Changes.push_back(kind); };
        View.SetDocument(&Document, nullptr);
    }
    // Detaches while Document and Changes are still alive; Changes, declared last, is destroyed
    // before View.
    ~TViewFixture() { View.SetDocument(nullptr, nullptr); }

    // The client, without bars, becomes client.
    void Resize(const QSize& client)
    {
        // The frame takes its width on both sides: at width 1, a 520x430 client needs 522x432.
        const int f = 2 * View.frameWidth();
        View.resize(client.width() + f, client.height() + f);
    }
    QRect Screen(int page) const { return View.PageLayout(page).ScreenRect; }
    bool Visible(int page) const
    {
        const auto& listed = View.ListedPages();
        for (int k = 0; k < View.VisibleCount(); ++k)
            if (listed[size_t(k)] == page)
                return true;
        return false;
    }
    int ScrollBarExtent() const { return View.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &View); }
    int Count(reader::TChangeKind kind) const { return int(std::count(Changes.begin(), Changes.end(), kind)); }

    TStandInDocument Document;
    reader::TDocReader View;
    std::vector<reader::TChangeKind> Changes;
};

inline std::vector<QSize> samePages(int count, QSize size = QSize(612, 792))
{
    return std::vector<QSize>(size_t(count), size);
}

// One past the last column, unlike QRect::right(): x 4 and width 100 give 104, not 103.
inline int rightOf(const QRect& r) { return r.x() + r.width(); }
inline int bottomOf(const QRect& r) { return r.y() + r.height(); }

} // namespace tessivo::test
