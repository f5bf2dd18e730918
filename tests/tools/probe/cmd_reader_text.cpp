// The text of PDF documents as the reader selects, copies and searches it
// (one JSON line per record; exit 0, 1 bad arguments, 2 a failure named on
// standard error). Pages count from 1, characters from 0; points are pixels
// of the page drawn at --dpi (default 72) with its rotation, origin top-left.
//   reader-text FILE [--page N] [--mode raw|reflow] [--all] [--word P:C] [--line P:C]
//               [--mouse "P:press:X,Y;P:move:X,Y;P:release:X,Y"] [--dpi D] [--max N]
//     {"first","last","firstChar","lastChar","active","text"}: the selection
//     made (--all, --word, --line or the mouse steps, in that order) and its
//     text; with --page and nothing selected, the page's text. A mouse step
//     is press, dpress (the second press of a double click), spress
//     (Shift+click), move or release; every step holds the left button.
//   reader-search FILE QUERY [--case] [--word] [--restart QUERY2 --after N] [--goto I]
//     One {"page","char","count","before","after","query","matched"} per
//     hit (query: the search's text; matched: the page's text at the hit),
//     then {"finished","count","searched","ms"}. --restart searches for
//     QUERY2 once N hits of QUERY are in; --goto shows hit I and adds
//     {"goto","page","rect":[x,y,w,h]} (the hit's bounds in page units at
//     100 %, as the page view is asked to scroll to them).

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <cmath>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

struct OpenDocument {
    probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;

    int open(const probe::Args& args)
    {
        QString error;
        if (!session.Open(args.positional[0], args.values(QStringLiteral("password")), false, false, error))
            return probe::fail(error, 2);
        handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
        if (!handler || !handler->Loaded)
            return probe::fail(QStringLiteral("%1 is not an open PDF document").arg(args.positional[0]), 2);
        return probe::Ok;
    }
};

// "P:C" with P from 1.
bool pageAndChar(const QString& text, int pageCount, int& page, int& charIndex)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool okPage = false, okChar = false;
    if (parts.size() != 2)
        return false;
    page = parts[0].toInt(&okPage) - 1;
    charIndex = parts[1].toInt(&okChar);
    return okPage && okChar && page >= 0 && page < pageCount;
}

int runReaderText(const probe::Args& args)
{
    OpenDocument doc;
    if (const int rc = doc.open(args); rc != probe::Ok)
        return rc;
    TPDFDocumentHandler& h = *doc.handler;
    const int pageCount = h.GetPageCount();
    const QString modeName = args.value(QStringLiteral("mode")).value_or(QStringLiteral("raw"));
    if (modeName != QStringLiteral("raw") && modeName != QStringLiteral("reflow"))
        return probe::fail(QStringLiteral("--mode is raw or reflow"), 1);
    const int mode = modeName == QStringLiteral("reflow") ? 1 : 0;
    const double dpi = args.value(QStringLiteral("dpi")).value_or(QStringLiteral("72")).toDouble();
    const int maxChars = args.value(QStringLiteral("max")).value_or(QStringLiteral("0")).toInt();
    if (!(dpi > 0 && dpi <= 2400) || maxChars < 0)
        return probe::fail(QStringLiteral("Bad --dpi or --max"), 1);
    int page = 0, charIndex = 0;
    if (args.has(QStringLiteral("all")))
        h.SelectAll();
    if (const auto word = args.value(QStringLiteral("word"))) {
        if (!pageAndChar(*word, pageCount, page, charIndex))
            return probe::fail(QStringLiteral("Bad --word"), 1);
        static_cast<TPDFDocPage*>(h.GetPage(page))->SelectWord(charIndex);
    }
    if (const auto line = args.value(QStringLiteral("line"))) {
        if (!pageAndChar(*line, pageCount, page, charIndex))
            return probe::fail(QStringLiteral("Bad --line"), 1);
        static_cast<TPDFDocPage*>(h.GetPage(page))->SelectLine(charIndex);
    }
    if (const auto mouse = args.value(QStringLiteral("mouse"))) {
        for (const QString& step : mouse->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList parts = step.split(QLatin1Char(':'));
            const QStringList xy = parts.size() == 3 ? parts[2].split(QLatin1Char(',')) : QStringList();
            bool ok = xy.size() == 2;
            const int p = ok ? parts[0].toInt(&ok) - 1 : -1;
            if (!ok || p < 0 || p >= pageCount)
                return probe::fail(QStringLiteral("Bad mouse step %1").arg(step), 1);
            auto* target = static_cast<TPDFDocPage*>(h.GetPage(p));
            const QRect rect(0, 0, std::max(1, int(std::lround(target->GetWidth() * dpi / 72.0))),
                             std::max(1, int(std::lround(target->GetHeight() * dpi / 72.0))));
            // The page answers the mouse once it is drawn, as on screen.
            if (target->GetRenderState() != 0 || !target->PageHandle) {
                target->Prefetch(rect);
                if (!probe::TReaderSession::ServeUntil(
                        [&] { return target->GetRenderState() != 1 && h.WorkSettled(); }, 600000))
                    return probe::fail(QStringLiteral("The rendering did not finish"), 2);
            }
            const QString kind = parts[1];
            Qt::KeyboardModifiers shift = kLeftButtonShift;
            TMousePhase phase = mpPress;
            if (kind == QStringLiteral("dpress"))
                shift |= kDoubleClickShift;
            else if (kind == QStringLiteral("spress"))
                shift |= Qt::ShiftModifier;
            else if (kind == QStringLiteral("move"))
                phase = mpMove;
            else if (kind == QStringLiteral("release"))
                phase = mpRelease;
            else if (kind != QStringLiteral("press"))
                return probe::fail(QStringLiteral("Bad mouse step %1").arg(step), 1);
            bool changed = false, over = false;
            h.MouseDown(nullptr, xy[0].toInt(), xy[1].toInt(), shift, phase, p, rect, changed, over);
        }
    }
    QString text;
    if (h.Selection.Active) {
        h.GetSelectedText(maxChars, mode, text);
    } else if (const auto number = args.value(QStringLiteral("page"))) {
        bool ok = false;
        const int index = number->toInt(&ok) - 1;
        if (!ok || index < 0 || index >= pageCount)
            return probe::fail(QStringLiteral("The document has no page %1").arg(*number), 2);
        h.GetPageText(index, mode, text);
    }
    int first = 0, last = 0, firstChar = 0, lastChar = 0;
    h.Selection.Ordered(first, last, firstChar, lastChar);
    probe::printJson(QJsonObject{{"first", first},
                                 {"last", last},
                                 {"firstChar", firstChar},
                                 {"lastChar", lastChar},
                                 {"active", h.Selection.Active},
                                 {"text", text}});
    return probe::Ok;
}

// The page view as the search result is shown in it.
class TRecordingNavigation final : public IDocumentView, public IDocumentNavigation {
public:
    void SetDocument(IGenericDocument*, const TDocReaderState*) override {}
    IGenericDocument* Document() override { return nullptr; }
    void PagesRendered(const std::vector<int>&, bool) override {}
    void ShowPageAt(int, double, const QPoint&) override {}
    void FitPage() override {}
    void FitWidth() override {}
    void FitPageRect(int, const QRect&) override {}
    void GotoPage(int) override {}
    void ScrollToPageRect(int pageIndex, const QRectF& rect, bool) override
    {
        Page = pageIndex;
        Rect = rect;
    }
    int Page = -1;
    QRectF Rect;
};

int runReaderSearch(const probe::Args& args)
{
    OpenDocument doc;
    if (const int rc = doc.open(args); rc != probe::Ok)
        return rc;
    TPDFDocumentHandler& h = *doc.handler;
    const bool matchCase = args.has(QStringLiteral("case")), wholeWords = args.has(QStringLiteral("word"));
    QString query = args.positional[1];
    QElapsedTimer clock;
    clock.start();
    h.StartSearch(query, matchCase, wholeWords);
    if (const auto restart = args.value(QStringLiteral("restart"))) {
        const int after = args.value(QStringLiteral("after")).value_or(QStringLiteral("1")).toInt();
        probe::TReaderSession::ServeUntil([&] { return h.SearchResultCount() >= after || h.SearchFinished(); },
                                          600000);
        query = *restart;
        h.StartSearch(query, matchCase, wholeWords);
    }
    if (!probe::TReaderSession::ServeUntil([&] { return h.SearchFinished(); }, 600000))
        return probe::fail(QStringLiteral("The search did not finish"), 2);
    const qint64 ms = clock.elapsed();
    const int count = h.SearchResultCount();
    std::vector<QString> pageTexts(size_t(h.GetPageCount()));
    std::vector<bool> read(pageTexts.size(), false);
    for (int i = 0; i < count; ++i) {
        TPDFSearchResult hit;
        if (!h.GetSearchResult(i, hit))
            return probe::fail(QStringLiteral("Hit %1 is missing").arg(i), 2);
        const size_t p = size_t(hit.PageIndex);
        if (p < read.size() && !read[p]) {
            h.GetPageText(hit.PageIndex, 0, pageTexts[p]);
            read[p] = true;
        }
        probe::printJson(QJsonObject{{"page", hit.PageIndex + 1},
                                     {"char", hit.CharIndex},
                                     {"count", hit.CharCount},
                                     {"before", hit.TextBefore},
                                     {"after", hit.TextAfter},
                                     {"query", query},
                                     {"matched", p < read.size() ? pageTexts[p].mid(hit.CharIndex, hit.CharCount)
                                                                 : QString()}});
    }
    if (const auto index = args.value(QStringLiteral("goto"))) {
        TRecordingNavigation view;
        h.GoToSearchResult(index->toInt(), &view);
        probe::printJson(QJsonObject{{"goto", index->toInt()},
                                     {"page", view.Page >= 0 ? view.Page + 1 : -1},
                                     {"current", h.CurrentSearchResult.PageIndex >= 0},
                                     {"rect", QJsonArray{view.Rect.x(), view.Rect.y(), view.Rect.width(),
                                                         view.Rect.height()}}});
    }
    probe::printJson(QJsonObject{{"finished", h.SearchFinished()},
                                 {"count", count},
                                 {"searched", h.SearchedPages()},
                                 {"ms", ms}});
    return probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"reader-text",
                       "reader-text FILE [--page N] [--mode raw|reflow] [--all] [--word P:C] [--line P:C] "
                       "[--mouse \"P:press:X,Y;P:move:X,Y;P:release:X,Y\"] [--dpi D] [--max N]",
                       runReaderText, 1, 1, {"page", "mode", "word", "line", "mouse", "dpi", "max"}, true});
TESSIVO_PROBE_COMMAND({"reader-search",
                       "reader-search FILE QUERY [--case] [--word] [--restart QUERY2 --after N] [--goto I]",
                       runReaderSearch, 2, 2, {"restart", "after", "goto"}, true});
