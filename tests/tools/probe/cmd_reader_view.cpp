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
//   page-input FILE [--password P] --size WxH [page-layout's options]
//       [--window [--watch] [--hold MS]] STEP...
//     The same view given input: wheel:X,Y:D[:ctrl][:shift], key:NAME (Up,
//     Down, Left, Right, PgUp, PgDown, Home, End, Space, Enter, Esc, Num+,
//     Num-, Ctrl+Num0, Shift+ before any), drag:X1,Y1:X2,Y2 (the left button
//     held from one point to the other), click:X,Y, mag:on|off|more|less|
//     follow|clicktomove, magmove:X,Y (the pointer moves there), magsize:WxH
//     (the magnifier's client size), magpng:OUT (its picture). After each
//     step page-layout's page records and {"step","zoom","scrollX",
//     "scrollY","current","panning","cursor","mag":{"shown","factor",
//     "viewport":[l,t,r,b],"size":[w,h],"page","area":[l,t,r,b]}} (area: the
//     magnified page area in page units). With --window --watch the view is
//     a window that prints {"global":[x,y]} once and the same record after
//     every outside input that changed it, for --hold MS.

#include "Probe.h"
#include "ReaderSession.h"
#include "StandInDocument.h"

#include "core/ui/WindowDriver.h"
#include "reader/view/DocReader.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QJsonArray>
#include <QScrollBar>
#include <QWindow>
#include <cstdio>
#include <memory>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Splits on 'x' and needs exactly two integers above zero: "800x600" gives QSize(800, 600), while
// "800", "800x" and "0x600" fail. Once there are two parts, size is overwritten even when the
// result is false, so callers use it only after true.
bool parseSize(const QString& text, QSize& size)
{
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    size = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
    return okW && okH && size.width() > 0 && size.height() > 0;
}

// Matches the name exactly, case included. On an unknown name mode is left untouched, so a caller
// may pass an uninitialised variable as long as it reads it only after true.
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

// QRect::right() and bottom() name the last pixel inside the rectangle, so the exclusive edges are
// computed from the size instead: a 100 x 50 rectangle at (10, 0) gives [10, 0, 110, 50], where
// right() would say 109.
QJsonArray edges(const QRect& r) { return {r.left(), r.top(), r.x() + r.width(), r.y() + r.height()}; }

// Writes one record for the view as a whole and then one per listed page. It reads only the view's
// current state and waits for nothing, so callers settle the view first where rendering matters.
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
    // The list holds the visible pages first, so position alone tells them apart: with five listed
    // pages and a VisibleCount() of 2, indexes 0 and 1 print true and 2 to 4 print false.
    for (size_t k = 0; k < listed.size(); ++k)
        probe::printJson({{"page", listed[k]},
                          {"rect", edges(view.PageLayout(listed[k]).ScreenRect)},
                          {"visible", int(k) < view.VisibleCount()}});
}

// The view sized so that its client without bars is the given size.
void sizeView(TDocReader& view, const QSize& client)
{
    // The frame takes its width on both sides of each dimension: with a frame width of 1, a client
    // of 800 x 600 needs a widget of 802 x 602.
    const int f = 2 * view.frameWidth();
    view.resize(client.width() + f, client.height() + f);
}

// The parsed command line, kept apart from the view so that a bad option is reported before a view
// or document exists. The optional fields tell an option that was not given from one given as 0.
struct TViewOptions {
    QSize Size;
    // Set only when --fit was given, since Fit alone cannot tell an explicit "page" from its
    // default.
    bool HasFit = false;
    TFitMode Fit = fmPage;
    TScrollMode Scroll = smAllPages;
    TScrollOrientation Orientation = soVert;
    int Space = 4;
    bool Cover = false;
    std::optional<double> Zoom, ZoomPercent;
    std::optional<int> ScrollY, Goto;
    // The --then steps in command-line order, still as text; runStep parses each one when its turn
    // comes.
    QStringList Then;
};

// Checks and stores the options that the three commands share. It returns probe::Ok, or the code
// of the first failure, after which the caller must not use the partly filled options.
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
    // Parses every numeric option as a double and then converts it to the type held by the target,
    // so --goto 3.7 becomes page 3. An absent option leaves its target empty. A bad number only
    // clears ok, which is checked once after all five calls.
    const auto number = [&](const char* name, auto& target) {
        if (!args.has(name))
            return;
        bool good = false;
        const double value = args.value(name)->toDouble(&good);
        if (!good)
            ok = false;
        target = std::decay_t<decltype(*target)>(value);
    };
    // The lambda needs a target it can dereference, and Space is a plain int with a default of 4,
    // so the value passes through this local optional and replaces the default only if it was
    // given.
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

// Applies the options in a fixed order: spacing, mode and cover first, then zoom, then position.
// Position has to come last because the earlier settings shape the layout that a page number or
// scroll offset is resolved against.
void applyOptions(TDocReader& view, const TViewOptions& o)
{
    view.SetPagesSpace(o.Space);
    // With fit, scroll and orientation all left at their defaults the call is skipped and the view
    // keeps the mode it starts with. If only one of them is given, the others are sent with their
    // defaults, so --scroll tile alone also sets fmPage.
    if (o.HasFit || o.Scroll != smAllPages || o.Orientation != soVert)
        view.SetViewMode(o.Fit, o.Scroll, o.Orientation);
    view.SetShowCoverPageSeparately(o.Cover);
    // --zoom wins when both zoom options are given. SetZoomPercent takes a fraction, so
    // --zoom-percent 150 is passed on as 1.5.
    if (o.Zoom)
        view.SetZoom(*o.Zoom);
    else if (o.ZoomPercent)
        view.SetZoomPercent(*o.ZoomPercent / 100.0);
    if (o.Goto)
        view.GotoPage(*o.Goto);
    // Comes after GotoPage, so with both options given the vertical offset is the one from
    // --scroll-y. The scroll bar limits the value to its own range, so a number that is too large
    // ends at the maximum.
    if (o.ScrollY)
        view.verticalScrollBar()->setValue(*o.ScrollY);
}

// Runs one --then step; false when it is not one.
bool runStep(TDocReader& view, const QString& step, TDocReaderState& saved)
{
    // Splits at the first colon only: "goto:5" gives op "goto" and arg "5". A step without a colon
    // has an empty arg, which then fails to parse as a number, mode or size.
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
        // Changes only the fit; the scroll mode and orientation now in force are read back from
        // the view and passed in again.
        if (ok)
            view.SetViewMode(mode, view.ScrollMode(), view.ScrollOrientation());
    } else if (op == QLatin1String("resize")) {
        QSize size;
        ok = parseSize(arg, size);
        if (ok)
            sizeView(view, size);
    } else if (step == QLatin1String("state:save")) {
        // saved belongs to runSteps and lives through the whole run, so a later state:restore can
        // use it whatever steps come between.
        view.SaveState(saved);
    } else if (step == QLatin1String("state:restore")) {
        // The pointer is fetched before the document is detached, because the view is then given a
        // null document and could not be asked for the old one. Detaching first makes the second
        // call a real attach, which is where the saved state is handed over.
        IGenericDocument* document = view.Document();
        view.SetDocument(nullptr, nullptr);
        view.SetDocument(document, &saved);
    } else {
        ok = false;
    }
    return ok;
}

// Runs the --then steps in order and prints the layout after each. It stops at the first step that
// fails, by which time the records of the earlier steps are already printed. The caller's settle
// decides what to wait for: page-layout passes an empty function, page-view waits for rendering.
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
    // Without --enlarge the setting follows the resolution: on for the default 72, off for
    // --resolution 0. When the option is given, any value other than "0" turns it on.
    const bool enlarge = args.has("enlarge") ? *args.value("enlarge") != QLatin1String("0") : resolution > 0;
    // Declared before the view, so it is destroyed after it; the view holds a bare pointer to this
    // document until the detach at the end.
    test::TStandInDocument document(sizes, resolution, enlarge);
    TDocReader view;
    // Lets show() run the normal show and layout handling without a window appearing on the
    // screen.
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

// Opens a file through a session that is pointed at this function's own view, waits for rendering,
// prints the records, then grabs, runs the --then steps and holds, in that order. The grab
// therefore shows the view as the options left it, before any step.
int runPageView(const probe::Args& args)
{
    TViewOptions o;
    if (const int code = readOptions(args, o); code != probe::Ok)
        return code;
    const bool window = args.has("window");
    // Declared before the session so that it outlives it: on an early return the session is
    // destroyed while its Documents.View still points to a live view.
    TDocReader view;
    if (!window)
        view.setAttribute(Qt::WA_DontShowOnScreen);
    else
        view.setWindowFlag(Qt::FramelessWindowHint);
    sizeView(view, o.Size);
    view.move(0, 0);
    view.show();
    probe::TReaderSession session;
    // Must be set before Open, so that the document is opened into the view sized above and not
    // into the session's own View.
    session.Documents.View = &view;
    QString error;
    QStringList passwords;
    if (const auto password = args.password())
        passwords << *password;
    if (!session.Open(args.positional[0], passwords, false, false, error))
        return probe::cannotOpen(args.positional[0], error);
    // Open can return true and still leave the view without a document. That case is caught here,
    // and its message comes from the session, not from error.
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
        // repaint() paints at once, where update() would only queue it; processEvents() then lets
        // the window system events that are waiting be handled.
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    if (window)
        TWindowDriver::Shown(&view, QStringLiteral("DocReader"), [&view] {
            return QJsonObject{{"zoom", view.Zoom()}, {"current", view.CurrentPage()}, {"pages", view.PageCount()}};
        });
    printLayout(view);
    const QPoint global = view.viewport()->mapToGlobal(QPoint(0, 0));
    // Maps the viewport's origin and not the widget's, so the frame is left out and the point
    // matches the client coordinates used in the page rectangles.
    probe::printJson({{"global", QJsonArray{global.x(), global.y()}}});
    // Whoever grabs the screen reads this line while the window is held.
    std::fflush(stdout);
    if (args.has("grab") && !view.viewport()->grab().save(*args.value("grab")))
        return probe::fail(QStringLiteral("Cannot write ") + *args.value("grab"));
    const int code = runSteps(view, o, settle);
    if (args.has("hold")) {
        const int hold = args.value("hold")->toInt();
        // A condition that is never true turns ServeUntil into a plain wait that still serves
        // events, so the window keeps repainting for the given time. A sleep here would freeze it.
        probe::TReaderSession::ServeUntil([] { return false; }, hold);
    }
    // Points the session back at its own View before this one is emptied, so that the session no
    // longer refers to a local view when the function ends.
    session.Documents.View = &session.View;
    view.SetDocument(nullptr, nullptr);
    return code;
}

// ---- page-input

QString cursorName(Qt::CursorShape shape)
{
    switch (shape) {
    case Qt::ClosedHandCursor: return QStringLiteral("closedhand");
    case Qt::PointingHandCursor: return QStringLiteral("pointinghand");
    case Qt::IBeamCursor: return QStringLiteral("ibeam");
    case Qt::CrossCursor: return QStringLiteral("cross");
    default: return QStringLiteral("arrow");
    }
}

// Builds the record as an object and does not print it, because TInputWatcher compares it with the
// previous one before deciding to print.
QJsonObject inputRecord(TDocReader& view, const QString& step)
{
    QJsonObject mag{{"shown", view.MagnifierShown}};
    // While there is no magnifier form, "mag" holds just "shown"; a reader of the output must not
    // count on the other keys being there.
    if (TMagnifierForm* form = view.Magnifier()) {
        mag.insert("factor", form->Factor);
        mag.insert("viewport", edges(view.BandRect));
        mag.insert("size", QJsonArray{form->ClientRect().width(), form->ClientRect().height()});
        mag.insert("page", view.MagnifiedPage());
        mag.insert("area", edges(view.MagnifiedArea()));
        mag.insert("visible", form->isVisible());
        mag.insert("follow", form->FollowsTheMouse());
        mag.insert("clickToMove", form->ClickToMove());
        const QRect g = form->geometry();
        mag.insert("geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()});
    }
    return QJsonObject{{"step", step},
                       {"zoom", view.Zoom()},
                       {"scrollX", view.ScrollX()},
                       {"scrollY", view.ScrollY()},
                       {"current", view.CurrentPage()},
                       {"panning", view.Panning},
                       {"cursor", cursorName(view.viewport()->cursor().shape())},
                       {"mag", mag}};
}

// Unlike parseSize it accepts zero and negative numbers, so "-5,20" is a valid point outside the
// client. Text without exactly one comma fails and leaves at untouched.
bool parsePoint(const QString& text, QPoint& at)
{
    const QStringList parts = text.split(u',');
    bool okX = false, okY = false;
    if (parts.size() == 2)
        at = QPoint(parts[0].toInt(&okX), parts[1].toInt(&okY));
    return okX && okY;
}

// button is the one that changed and held is the state after the event, as Qt defines them: a left
// press passes left for both, a move passes no button, a release passes left with nothing held.
// sendEvent delivers directly, so the view's handler has run when this returns.
void sendMouse(TDocReader& view, QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// Strips modifier prefixes, looks up the rest and sends a single key press, without a release, to
// the view itself. The name is taken by value because the loop consumes it.
bool sendKey(TDocReader& view, QString name)
{
    Qt::KeyboardModifiers mods;
    for (;;) {
        if (name.startsWith(QLatin1String("Shift+")))
            mods |= Qt::ShiftModifier;
        else if (name.startsWith(QLatin1String("Ctrl+")))
            mods |= Qt::ControlModifier;
        else
            break;
        // Drops the text up to the first plus sign, so "Shift+Num+" becomes "Num+". The plus in
        // "Num+" survives because only the two prefixes tested above are removed.
        name = name.section(u'+', 1);
    }
    static const std::pair<const char*, int> keys[] = {
        {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}, {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right},
        {"PgUp", Qt::Key_PageUp}, {"PgDown", Qt::Key_PageDown}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End},
        {"Space", Qt::Key_Space}, {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}, {"Escape", Qt::Key_Escape},
        {"Num+", Qt::Key_Plus}, {"Num-", Qt::Key_Minus}, {"Num0", Qt::Key_0}};
    for (const auto& [text, code] : keys)
        if (name == QLatin1String(text)) {
            // Plus, minus and zero have the same key codes on the keypad as on the main keys, so
            // the modifier is what marks them: "Ctrl+Num0" is sent as Key_0 with Control and
            // Keypad.
            if (name.startsWith(QLatin1String("Num")))
                mods |= Qt::KeypadModifier;
            QKeyEvent event(QEvent::KeyPress, code, mods);
            QCoreApplication::sendEvent(&view, &event);
            return true;
        }
    return false;
}

// Runs one input step; false when it is not one.
bool runInputStep(TDocReader& view, const QString& step)
{
    // Each branch tests the operation, the number of parts and the points together. A known
    // operation with bad arguments thus matches no branch and ends at the final return false.
    const QStringList parts = step.split(u':');
    const QString op = parts.value(0);
    QPoint a, b;
    if (op == QLatin1String("wheel") && parts.size() >= 3 && parsePoint(parts[1], a)) {
        bool ok = false;
        const int delta = parts[2].toInt(&ok);
        if (!ok)
            return false;
        Qt::KeyboardModifiers mods;
        for (int i = 3; i < parts.size(); ++i) {
            if (parts[i] == QLatin1String("ctrl"))
                mods |= Qt::ControlModifier;
            else if (parts[i] == QLatin1String("shift"))
                mods |= Qt::ShiftModifier;
            else
                return false;
        }
        // The delta goes into the vertical angle delta, in eighths of a degree, where 120 is one
        // notch of a common mouse wheel. "wheel:100,50:-120:ctrl" is one notch towards the user at
        // (100, 50) with Control held. The pixel delta stays null.
        QWheelEvent event(QPointF(a), QPointF(view.viewport()->mapToGlobal(a)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.viewport(), &event);
        return true;
    }
    if (op == QLatin1String("key") && parts.size() == 2)
        return sendKey(view, parts[1]);
    if (op == QLatin1String("drag") && parts.size() == 3 && parsePoint(parts[1], a) && parsePoint(parts[2], b)) {
        sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        // Four moves with the button held, so the view sees a gradual drag. From (10, 10) to (50,
        // 90) they land on (20, 30), (30, 50), (40, 70) and (50, 90). Each is computed from the
        // start point, so rounding does not add up and the last one is exactly b.
        for (int i = 1; i <= 4; ++i)
            sendMouse(view, QEvent::MouseMove, a + (b - a) * i / 4, Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
        return true;
    }
    if (op == QLatin1String("click") && parts.size() == 2 && parsePoint(parts[1], a)) {
        sendMouse(view, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton);
        return true;
    }
    if (op == QLatin1String("magmove") && parts.size() == 2 && parsePoint(parts[1], a)) {
        sendMouse(view, QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
        return true;
    }
    if (op == QLatin1String("mag") && parts.size() == 2) {
        const QString what = parts[1];
        // Handled before the form is fetched, because showing the magnifier must work while there
        // is no form yet; the remaining commands need one and fail without it.
        if (what == QLatin1String("on") || what == QLatin1String("off")) {
            view.ShowMagnifier(what == QLatin1String("on"));
            return true;
        }
        TMagnifierForm* form = view.Magnifier();
        if (!form)
            return false;
        // These go through the form's own buttons and menu actions, so the handlers a user would
        // reach are the ones that run. The step counts as done even if a disabled button ignores
        // the click.
        if (what == QLatin1String("more"))
            form->MoreZoomBtn->click();
        else if (what == QLatin1String("less"))
            form->LessZoomBtn->click();
        else if (what == QLatin1String("follow"))
            form->FollowTheMouseMnu->trigger();
        else if (what == QLatin1String("clicktomove"))
            form->ClickToMoveViewport->trigger();
        else
            return false;
        return true;
    }
    if (op == QLatin1String("magsize") && parts.size() == 2 && view.Magnifier()) {
        QSize size;
        if (!parseSize(parts[1], size))
            return false;
        TMagnifierForm* form = view.Magnifier();
        // The requested size is for the client, so the form's current border is added: a 220 x 240
        // form with a 200 x 200 client, asked for 300x300, is resized to 320 x 340.
        form->resize(size + (form->size() - form->ClientRect().size()));
        QCoreApplication::processEvents();
        return true;
    }
    // Takes everything after the first colon and not parts[1], so a path with a colon of its own,
    // such as C:/out.png, stays whole. A picture that cannot be written makes the step fail.
    if (op == QLatin1String("magpng") && parts.size() >= 2 && view.Magnifier())
        return view.Magnifier()->Bitmap.save(step.section(u':', 1));
    return false;
}

// Prints the input record after every outside input that changed it.
class TInputWatcher final : public QObject {
public:
    explicit TInputWatcher(TDocReader& view) : m_view(view) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            // After the view has answered it.
            QTimer::singleShot(0, this, [this, type = event->type()] { report(type); });
            break;
        default: break;
        }
        // Returning false lets the event go on to the view; true would swallow the very input
        // being watched.
        return false;
    }
    // Prints only when the record differs from the last one printed. The filter sits on both the
    // view and its viewport, so one input may be reported twice, and the comparison drops the
    // repeat. m_last starts empty, so the first call always prints.
    void report(QEvent::Type type)
    {
        QJsonObject record = inputRecord(m_view, QStringLiteral("input"));
        QJsonObject compare = record;
        compare.remove("step");
        if (compare == m_last)
            return;
        m_last = compare;
        // Added after the comparison, so that a different event type alone does not count as a
        // change. A report from poll() carries 0, the value of QEvent::None.
        record.insert("event", int(type));
        probe::printJson(record);
        std::fflush(stdout);
    }
    // The magnifier's window shows or hides without input.
    void poll() { report(QEvent::None); }

private:
    TDocReader& m_view;
    QJsonObject m_last;
};

// Opens the file as page-view does, then sends the steps to the view one at a time. A failed step
// ends the run and skips the hold, but the cleanup at the end still takes place.
int runPageInput(const probe::Args& args)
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
    const auto settle = [&view] {
        probe::TReaderSession::ServeUntil([&view] { return view.PendingPages().empty() && !view.RenderPollActive(); },
                                          120000);
    };
    settle();
    if (window) {
        probe::TReaderSession::ServeUntil(
            [&view] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 120000);
        // Activation and focus come before the window is reported, so that keys sent by a driver
        // on hearing of it go to this view.
        view.activateWindow();
        view.setFocus();
        TWindowDriver::Shown(&view, QStringLiteral("DocReader"), [&view] {
            const QPoint global = view.viewport()->mapToGlobal(QPoint(0, 0));
            return QJsonObject{{"scrollX", view.ScrollX()},
                               {"scrollY", view.ScrollY()},
                               {"zoom", view.Zoom()},
                               {"current", view.CurrentPage()},
                               {"cursor", cursorName(view.viewport()->cursor().shape())},
                               {"panning", view.Panning},
                               {"global", QJsonArray{global.x(), global.y()}},
                               {"size", QJsonArray{view.viewport()->width(), view.viewport()->height()}}};
        });
    }
    int code = probe::Ok;
    // positional[0] is the file, so the steps start at 1.
    for (int i = 1; i < args.positional.size(); ++i) {
        const QString step = args.positional[i];
        if (!runInputStep(view, step)) {
            code = probe::fail(QStringLiteral("Unknown or failed step: ") + step);
            break;
        }
        // An input can change zoom or position and so call for new renderings; waiting here makes
        // both records describe the finished result of this step.
        settle();
        printLayout(view);
        probe::printJson(inputRecord(view, step));
    }
    if (window && code == probe::Ok) {
        const QPoint global = view.viewport()->mapToGlobal(QPoint(0, 0));
        probe::printJson({{"global", QJsonArray{global.x(), global.y()}}});
        std::fflush(stdout);
        TInputWatcher watcher(view);
        if (args.has("watch")) {
            view.installEventFilter(&watcher);
            view.viewport()->installEventFilter(&watcher);
        }
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &watcher, [&watcher] { watcher.poll(); });
        // The first tick comes after about 20 ms and prints a record even without input, which
        // gives the reader a starting state to compare with.
        if (args.has("watch"))
            poll.start(20);
        // Without --hold the time is 0, so the window is not kept open after the steps.
        const int hold = args.has("hold") ? args.value("hold")->toInt() : 0;
        probe::TReaderSession::ServeUntil([] { return false; }, hold);
        view.removeEventFilter(&watcher);
        view.viewport()->removeEventFilter(&watcher);
    }
    // The magnifier is hidden while the view still has its document, before the detach below.
    view.ShowMagnifier(false);
    session.Documents.View = &session.View;
    view.SetDocument(nullptr, nullptr);
    return code;
}

// The names of the options that take a value. Flags tested with has() alone, such as horz, cover
// and window, are not listed. Objects in one source file are initialised in order of definition,
// so both lists stay above the registrations that use them.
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
TESSIVO_PROBE_COMMAND({"page-input",
                       "page-input FILE [--password P] --size WxH [page-layout's options] [--window [--watch] "
                       "[--hold MS]] STEP...",
                       runPageInput, 1, -1, viewOptions, false, true});
TESSIVO_PROBE_COMMAND({"page-view",
                       "page-view FILE [--password P] --size WxH [page-layout's options] [--window] [--hold MS] "
                       "[--wait-rendered] [--grab OUT.png]",
                       runPageView, 1, 1, viewOptions, false, true});
