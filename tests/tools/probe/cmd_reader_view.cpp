// The reader's page view (one JSON line per record; exit 0, 1 bad
// arguments or a failure, 2 a document that does not open, each named on
// standard error).
//   page-layout --pages WxH[,WxH...] --size CWxCH [--resolution 72|0]
//       [--enlarge 0|1] [--fit width|height|unit|page|two|four|tiles]
//       [--scroll all|tile|single] [--horz] [--space S] [--cover]
//       [--zoom Z | --zoom-percent P] [--scroll-y Y] [--goto N] [--then OP]...
//     Lays out a document of those page sizes (page units) in a view whose
//     client, without bars, is CW x CH, without rendering. Prints
//     {"zoom","current","scrollX","scrollY","scrollMaxX","scrollMaxY","hbar","vbar"}
//     and one {"page","rect":[l,t,r,b],"visible"} per listed page (the
//     visible ones, then the prefetched ones; right and bottom exclusive).
//     OPs, each followed by the same records: zoom:Z, goto:N, fit:MODE,
//     resize:WxH, state:save, state:restore (the saved state given back as a
//     tab's state is when the tab is shown again).
//   page-view FILE [--password P] --size WxH [page-layout's options]
//       [--window] [--hold MS] [--wait-rendered] [--grab OUT.png]
//     The same with a real document in a real view: once every visible page
//     draws a kept rendering (or failed to render), page-layout's records and
//     {"global":[x,y]} (the client's top-left on the screen); --grab saves
//     the view's client; --window shows the view as a window on the screen
//     (reported to the window driver as "DocReader") and keeps it shown for
//     MS.

#include "Probe.h"
#include "ReaderSession.h"
#include "StandInDocument.h"

#include "core/ui/WindowDriver.h"
#include "reader/view/DocReader.h"

#include <QApplication>
#include <QJsonArray>
#include <QScrollBar>
#include <QWindow>
#include <cstdio>
#include <memory>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

bool parseSize(const QString& text, QSize& size)
{
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    size = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
    return okW && okH && size.width() > 0 && size.height() > 0;
}

bool parseFit(const QString& name, TFitMode& mode)
{
    static const std::pair<const char*, TFitMode> names[] = {
        {"width", fmWidth}, {"height", fmHeight}, {"unit", fmUnitScale}, {"page", fmPage},
        {"two", fmTwoPages}, {"four", fmFourPages}, {"tiles", fmTiles}};
    for (const auto& [text, value] : names)
        if (name == QLatin1String(text)) {
            mode = value;
            return true;
        }
    return false;
}

QJsonArray edges(const QRect& r) { return {r.left(), r.top(), r.x() + r.width(), r.y() + r.height()}; }

void printLayout(const TDocReader& view)
{
    probe::printJson({{"zoom", view.Zoom()},
                      {"current", view.CurrentPage()},
                      {"scrollX", view.ScrollX()},
                      {"scrollY", view.ScrollY()},
                      {"scrollMaxX", view.ScrollMaxX()},
                      {"scrollMaxY", view.ScrollMaxY()},
                      {"hbar", view.HorzBarShown()},
                      {"vbar", view.VertBarShown()}});
    const auto& listed = view.ListedPages();
    for (size_t k = 0; k < listed.size(); ++k)
        probe::printJson({{"page", listed[k]},
                          {"rect", edges(view.PageLayout(listed[k]).ScreenRect)},
                          {"visible", int(k) < view.VisibleCount()}});
}

// The view sized so that its client without bars is the given size.
void sizeView(TDocReader& view, const QSize& client)
{
    const int f = 2 * view.frameWidth();
    view.resize(client.width() + f, client.height() + f);
}

struct TViewOptions {
    QSize Size;
    bool HasFit = false;
    TFitMode Fit = fmPage;
    TScrollMode Scroll = smAllPages;
    TScrollOrientation Orientation = soVert;
    int Space = 4;
    bool Cover = false;
    std::optional<double> Zoom, ZoomPercent;
    std::optional<int> ScrollY, Goto;
    QStringList Then;
};

int readOptions(const probe::Args& args, TViewOptions& o)
{
    if (!args.has("size") || !parseSize(*args.value("size"), o.Size))
        return probe::fail(QStringLiteral("--size must be WxH"));
    if (args.has("fit")) {
        o.HasFit = true;
        if (!parseFit(*args.value("fit"), o.Fit))
            return probe::fail(QStringLiteral("Unknown fit mode: ") + *args.value("fit"));
    }
    if (args.has("scroll")) {
        const QString s = *args.value("scroll");
        if (s == QLatin1String("all"))
            o.Scroll = smAllPages;
        else if (s == QLatin1String("tile"))
            o.Scroll = smTilePages;
        else if (s == QLatin1String("single"))
            o.Scroll = smSinglePage;
        else
            return probe::fail(QStringLiteral("Unknown scroll mode: ") + s);
    }
    o.Orientation = args.has("horz") ? soHorz : soVert;
    o.Cover = args.has("cover");
    bool ok = true;
    const auto number = [&](const char* name, auto& target) {
        if (!args.has(name))
            return;
        bool good = false;
        const double value = args.value(name)->toDouble(&good);
        if (!good)
            ok = false;
        target = std::decay_t<decltype(*target)>(value);
    };
    std::optional<double> space;
    number("space", space);
    number("zoom", o.Zoom);
    number("zoom-percent", o.ZoomPercent);
    number("scroll-y", o.ScrollY);
    number("goto", o.Goto);
    if (!ok)
        return probe::fail(QStringLiteral("A number option is not a number"));
    if (space)
        o.Space = int(*space);
    o.Then = args.values("then");
    return probe::Ok;
}

void applyOptions(TDocReader& view, const TViewOptions& o)
{
    view.SetPagesSpace(o.Space);
    if (o.HasFit || o.Scroll != smAllPages || o.Orientation != soVert)
        view.SetViewMode(o.Fit, o.Scroll, o.Orientation);
    view.SetShowCoverPageSeparately(o.Cover);
    if (o.Zoom)
        view.SetZoom(*o.Zoom);
    else if (o.ZoomPercent)
        view.SetZoomPercent(*o.ZoomPercent / 100.0);
    if (o.Goto)
        view.GotoPage(*o.Goto);
    if (o.ScrollY)
        view.verticalScrollBar()->setValue(*o.ScrollY);
}

// Runs one --then step; false when it is not one.
bool runStep(TDocReader& view, const QString& step, TDocReaderState& saved)
{
    const QString op = step.section(u':', 0, 0), arg = step.section(u':', 1);
    bool ok = true;
    if (op == QLatin1String("zoom")) {
        const double z = arg.toDouble(&ok);
        if (ok)
            view.SetZoom(z);
    } else if (op == QLatin1String("goto")) {
        const int n = arg.toInt(&ok);
        if (ok)
            view.GotoPage(n);
    } else if (op == QLatin1String("fit")) {
        TFitMode mode;
        ok = parseFit(arg, mode);
        if (ok)
            view.SetViewMode(mode, view.ScrollMode(), view.ScrollOrientation());
    } else if (op == QLatin1String("resize")) {
        QSize size;
        ok = parseSize(arg, size);
        if (ok)
            sizeView(view, size);
    } else if (step == QLatin1String("state:save")) {
        view.SaveState(saved);
    } else if (step == QLatin1String("state:restore")) {
        IGenericDocument* document = view.Document();
        view.SetDocument(nullptr, nullptr);
        view.SetDocument(document, &saved);
    } else {
        ok = false;
    }
    return ok;
}

int runSteps(TDocReader& view, const TViewOptions& o, const std::function<void()>& settle)
{
    TDocReaderState saved;
    for (const QString& step : o.Then) {
        if (!runStep(view, step, saved))
            return probe::fail(QStringLiteral("Unknown step: ") + step);
        settle();
        printLayout(view);
    }
    return probe::Ok;
}

int runPageLayout(const probe::Args& args)
{
    std::vector<QSize> sizes;
    if (!args.has("pages") || !test::ParsePageSizes(*args.value("pages"), sizes))
        return probe::fail(QStringLiteral("--pages must be WxH[,WxH...]"));
    TViewOptions o;
    if (const int code = readOptions(args, o); code != probe::Ok)
        return code;
    const float resolution = args.has("resolution") ? args.value("resolution")->toFloat() : 72.0f;
    const bool enlarge = args.has("enlarge") ? *args.value("enlarge") != QLatin1String("0") : resolution > 0;
    test::TStandInDocument document(sizes, resolution, enlarge);
    TDocReader view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    sizeView(view, o.Size);
    view.show();
    view.SetDocument(&document, nullptr);
    applyOptions(view, o);
    printLayout(view);
    const int code = runSteps(view, o, [] {});
    view.SetDocument(nullptr, nullptr);
    return code;
}

int runPageView(const probe::Args& args)
{
    TViewOptions o;
    if (const int code = readOptions(args, o); code != probe::Ok)
        return code;
    const bool window = args.has("window");
    TDocReader view;
    if (!window)
        view.setAttribute(Qt::WA_DontShowOnScreen);
    else
        view.setWindowFlag(Qt::FramelessWindowHint);
    sizeView(view, o.Size);
    view.move(0, 0);
    view.show();
    probe::TReaderSession session;
    session.Documents.View = &view;
    QString error;
    QStringList passwords;
    if (const auto password = args.password())
        passwords << *password;
    if (!session.Open(args.positional[0], passwords, false, false, error))
        return probe::cannotOpen(args.positional[0], error);
    if (view.Document() == nullptr)
        return probe::cannotOpen(args.positional[0], session.OpenErrorText());
    applyOptions(view, o);
    // Every visible page draws a kept rendering at its laid-out size, or
    // its rendering failed.
    const auto settle = [&view] {
        probe::TReaderSession::ServeUntil([&view] { return view.PendingPages().empty() && !view.RenderPollActive(); },
                                          120000);
    };
    settle();
    if (window) {
        // On the screen before the grab: exposed, painted and flushed.
        probe::TReaderSession::ServeUntil(
            [&view] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 120000);
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    if (window)
        TWindowDriver::Shown(&view, QStringLiteral("DocReader"), [&view] {
            return QJsonObject{{"zoom", view.Zoom()}, {"current", view.CurrentPage()}, {"pages", view.PageCount()}};
        });
    printLayout(view);
    const QPoint global = view.viewport()->mapToGlobal(QPoint(0, 0));
    probe::printJson({{"global", QJsonArray{global.x(), global.y()}}});
    // Whoever grabs the screen reads this line while the window is held.
    std::fflush(stdout);
    if (args.has("grab") && !view.viewport()->grab().save(*args.value("grab")))
        return probe::fail(QStringLiteral("Cannot write ") + *args.value("grab"));
    const int code = runSteps(view, o, settle);
    if (args.has("hold")) {
        const int hold = args.value("hold")->toInt();
        probe::TReaderSession::ServeUntil([] { return false; }, hold);
    }
    session.Documents.View = &session.View;
    view.SetDocument(nullptr, nullptr);
    return code;
}

const std::vector<const char*> layoutOptions = {"pages", "size", "resolution", "enlarge", "fit", "scroll", "space",
                                                "zoom", "zoom-percent", "scroll-y", "goto", "then"};
const std::vector<const char*> viewOptions = {"size", "fit", "scroll", "space", "zoom", "zoom-percent", "scroll-y",
                                              "goto", "then", "hold", "grab"};

} // namespace

TESSIVO_PROBE_COMMAND({"page-layout",
                       "page-layout --pages WxH[,WxH...] --size CWxCH [--resolution 72|0] [--enlarge 0|1] "
                       "[--fit MODE] [--scroll all|tile|single] [--horz] [--space S] [--cover] [--zoom Z | "
                       "--zoom-percent P] [--scroll-y Y] [--goto N] [--then OP]...",
                       runPageLayout, 0, 0, layoutOptions, false, true});
TESSIVO_PROBE_COMMAND({"page-view",
                       "page-view FILE [--password P] --size WxH [page-layout's options] [--window] [--hold MS] "
                       "[--wait-rendered] [--grab OUT.png]",
                       runPageView, 1, 1, viewOptions, false, true});
