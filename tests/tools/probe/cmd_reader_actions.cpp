// reader-actions FILE [--size WxH] [--out DIR] STEP...: the reader form with
// FILE open runs the view and page commands a person gives, one JSON line per
// step: {"step","fit","scroll","orient" (the view's modes by name),
// "checked" (the checked view and tool commands), "page" (from 1),
// "totals" (the page label), "panelChars" (the page number panel's width in
// "0" characters), "rotation" (each page's turn in degrees), then per step
// "png" (a picture written to DIR), "saved" and "error"}.
// Steps: fit:width|height|page|tiles|two|none (as the buttons; "two" and
// "tiles" chosen from the drop-down menu), zoom:Z (pixels per page unit),
// cover:0|1, page:TEXT (typed into the page box, then Enter),
// rotate:cw|ccw[:ctrl], snapshot:P:X,Y,W,H (a band dragged over page P from
// its top-left corner, in view pixels; the clipboard's picture is written),
// viewimage:P:X,Y (the page menu at that point of page P; its "View image"
// chosen; the opened PNG is copied), saveas:OUT.

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessivo {
namespace {

using namespace tessivo::reader;

// Opens a reader form in a window of its own and plays the steps on it in order, by triggering its
// actions, calling its handlers and sending mouse events. Session carries what the steps share:
// the form, its view, the output folder and the picture counter. Work in the form goes on after a
// call returns, so settle() serves events until the current document is ready, both before a
// page's position is read and before a step's state is printed. The form's state carries over from
// step to step. A malformed step ends the run, while one that cannot be carried out puts an
// "error" in its line and the run goes on.
QString fitName(TFitMode mode)
{
    // The mode's numeric value is the index, so the entries must keep TFitMode's order and a new
    // mode needs an entry here.
    static const char* const names[] = {"fmWidth", "fmHeight", "fmUnitScale", "fmPage", "fmTwoPages", "fmFourPages",
                                        "fmTiles"};
    return QString::fromLatin1(names[int(mode)]);
}

// The pointers are borrowed as far as Session goes: it frees nothing, and runReaderActions deletes
// the form at its end.
struct Session {
    TDocumentReaderForm* form = nullptr;
    TDocReader* view = nullptr;
    QString outDir;
    // One counter serves both kinds of picture, so a snapshot followed by an image gives
    // snapshot-1.png and image-2.png.
    int pictures = 0;

    // Asked afresh each time, since a step may open another document; it can be null, which
    // callers check.
    TDocumentRenderHandler* handler() const { return form->Documents().CurrentHandler(); }

    bool settle()
    {
        // Loaded alone is not enough: the view must also have taken over this handler and its work
        // must be finished. The wait gives up after 600000 ms, ten minutes, and settle() then
        // returns false.
        return probe::TReaderSession::ServeUntil(
            [&] {
                TDocumentRenderHandler* h = handler();
                return h && h->Loaded && view->Document() == h && h->WorkSettled();
            },
            600000);
    }

    QString nextPicture(const QString& kind)
    {
        return QDir(outDir).filePath(QStringLiteral("%1-%2.png").arg(kind).arg(++pictures));
    }

    // A point of page p (from 0), relative to its top-left on screen.
    bool pagePoint(int p, int x, int y, QPoint& at)
    {
        // Also catches page 0 of a step, which parsePlace turns into -1.
        if (p < 0 || p >= view->PageCount())
            return false;
        // The page has to be brought into view and laid out before its screen rectangle means
        // anything, so the order of these calls matters.
        view->GotoPage(p);
        settle();
        const auto& listed = view->ListedPages();
        if (std::find(listed.begin(), listed.end(), p) == listed.end())
            return false;
        // With the page's corner at (20,10), the offset 30,40 gives (50,50) in the viewport.
        at = view->PageLayout(p).ScreenRect.topLeft() + QPoint(x, y);
        return true;
    }
};

// "P:X,Y[,W,H]" with P from 1.
bool parsePlace(const QString& text, int& page, QList<int>& numbers)
{
    // "2:10,20,100,50" gives page 1 and the numbers 10, 20, 100, 50. How many numbers are needed
    // is left to the caller, and whether the page exists to pagePoint.
    const QStringList parts = text.split(u':');
    if (parts.size() != 2)
        return false;
    bool ok = false;
    page = parts[0].toInt(&ok) - 1;
    if (!ok)
        return false;
    numbers.clear();
    for (const QString& n : parts[1].split(u',')) {
        // An empty item, as in "10,,20", fails to convert and refuses the whole place.
        numbers.append(n.toInt(&ok));
        if (!ok)
            return false;
    }
    return true;
}

int runReaderActions(const probe::Args& args)
{
    QSize size(1000, 800);
    if (const auto text = args.value("size")) {
        const QStringList parts = text->split(u'x');
        // Text that is not a number converts to 0, so this test refuses it along with zero and
        // negative sizes.
        if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0)
            return probe::fail(QStringLiteral("--size is WxH"), 1);
        size = QSize(parts[0].toInt(), parts[1].toInt());
    }
    probe::RegisterReaderKinds();
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    Session s;
    s.outDir = args.value("out").value_or(QDir::tempPath());
    s.form = new TDocumentReaderForm(nullptr, false, true);
    s.form->SetParent(&window);
    layout->addWidget(s.form);
    // Fitting and page rectangles depend on the window's size, so it is set and shown before the
    // file is opened.
    window.resize(size);
    window.show();
    s.view = s.form->Reader();
    const QString file = args.positional[0];
    // OpenFile returning true is not taken as the end of loading; settle() must succeed too. Exit
    // code 2 tells a failed opening from a bad step, which gives 1.
    if (!s.form->OpenFile(file, false, false, false) || !s.settle())
        return probe::fail(QStringLiteral("%1 did not open: %2").arg(file, s.form->LastOpenError()), 2);

    for (int i = 1; i < args.positional.size(); ++i) {
        const QString step = args.positional[i];
        // Only the first colon separates: "snapshot:2:10,20,100,50" leaves "2:10,20,100,50" as the
        // rest. Without a colon, left(-1) returns the whole step as its kind.
        const int colon = step.indexOf(u':');
        const QString kind = step.left(colon);
        const QString rest = colon < 0 ? QString() : step.mid(colon + 1);
        QJsonObject out{{"step", step}};
        QString error;
        if (kind == QLatin1String("fit")) {
            const std::map<QString, QAction*> actions = {
                {"width", s.form->FitToWindowAction}, {"height", s.form->FitHeightScrollHorizontallyAction},
                {"page", s.form->FitFullPageAction},  {"tiles", s.form->ViewTileModeAction},
                {"two", s.form->ViewTwoPagesAction}};
            if (rest == QLatin1String("none")) {
                // The checked one clicked again.
                for (const auto& [name, action] : actions)
                    if (action->isChecked()) {
                        // Triggering changes which actions are checked, so the loop stops at the
                        // first one. If none is checked, nothing happens.
                        action->trigger();
                        break;
                    }
            } else if (auto it = actions.find(rest); it != actions.end()) {
                QAction* action = it->second;
                QAction* item = s.form->ViewMultipleModeMnu;
                // A multi-page mode the button does not show is in its menu.
                if ((action == s.form->ViewTileModeAction || action == s.form->ViewTwoPagesAction) &&
                    s.form->ViewMultipleModeToolButton->defaultAction() != action) {
                    // The menu is not really opened, so its signal is raised by hand to run what
                    // is connected to it before the item is chosen.
                    emit s.form->MultiPagesViewPopupMenu->aboutToShow();
                    item->trigger();
                } else if (!action->isChecked()) {
                    // An action already checked is left alone, because triggering it again would
                    // switch the mode off, as "none" does.
                    action->trigger();
                }
            } else {
                return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
            }
        } else if (kind == QLatin1String("zoom")) {
            bool ok = false;
            const double z = rest.toDouble(&ok);
            if (!ok || !(z > 0))
                return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
            s.view->SetZoom(z);
            // A zoom a person sets is a change of the view's mode.
            s.form->ViewChanged(ckView);
        } else if (kind == QLatin1String("cover")) {
            // Raised before the item's enabled and checked states are read, since the menu's
            // handlers may set them. The item is then triggered only when its state differs from
            // the one wanted, as a trigger flips it; a value other than 1 counts as 0.
            emit s.form->MultiPagesViewPopupMenu->aboutToShow();
            if (!s.form->ShowCoverPageSeparatelyMnu->isEnabled())
                error = QStringLiteral("ShowCoverPageSeparatelyMnu is disabled");
            else if (s.form->ShowCoverPageSeparatelyMnu->isChecked() != (rest == QLatin1String("1")))
                s.form->ShowCoverPageSeparatelyMnu->trigger();
        } else if (kind == QLatin1String("page")) {
            // The calls follow the order of a person's edit: click the label, enter the box, type,
            // press Enter, leave. The text is not checked here, so the "page" printed afterwards
            // shows what the form made of it.
            s.form->PageTotalsLabelClick();
            s.form->PageEditEnter();
            s.form->PageEdit->setText(rest);
            s.form->PageEditKeyDown(Qt::Key_Return);
            s.form->PageEditExit();
        } else if (kind == QLatin1String("rotate")) {
            const QStringList parts = rest.split(u':');
            QAction* action = parts.value(0) == QLatin1String("cw")    ? s.form->RotateCWAction
                              : parts.value(0) == QLatin1String("ccw") ? s.form->RotateCCWAction
                                                                        : nullptr;
            // "cw:ctrl" passes true as the second argument below and plain "cw" passes false;
            // another suffix is a bad step.
            if (!action || parts.size() > 2 || (parts.size() == 2 && parts[1] != QLatin1String("ctrl")))
                return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
            s.form->RotateCWAndCCWActionExecute(action, parts.size() == 2);
        } else if (kind == QLatin1String("snapshot")) {
            int page = -1;
            QList<int> n;
            QPoint at;
            if (!parsePlace(rest, page, n) || n.size() != 4)
                return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
            if (!s.pagePoint(page, n[0], n[1], at)) {
                error = QStringLiteral("page %1 is not shown").arg(page + 1);
            } else {
                // setChecked does not emit triggered, so the action's handler is called directly
                // afterwards.
                s.form->TakeSnapshotAction->setChecked(true);
                s.form->TakeSnapshotActionExecute();
                // Emptied so that a picture left by an earlier step cannot pass for this snapshot.
                QApplication::clipboard()->clear();
                // A scroll area gets its mouse events on the viewport, whose coordinates
                // pagePoint's result is in.
                QWidget* target = s.view->viewport();
                // As in Qt's own events, a move names no button but lists the held one, and a
                // release no longer lists the button let go. sendEvent delivers at once, so the
                // clipboard can be read right after the release.
                const auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons bs) {
                    QMouseEvent e(type, QPointF(p), QPointF(target->mapToGlobal(p)), b, bs, Qt::NoModifier);
                    QCoreApplication::sendEvent(target, &e);
                };
                // From (50,50) a band of 100,60 ends at (150,110), with the first move at
                // (100,80).
                const QPoint end = at + QPoint(n[2], n[3]);
                send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
                send(QEvent::MouseMove, (at + end) / 2, Qt::NoButton, Qt::LeftButton);
                send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
                send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
                const QImage picture = QApplication::clipboard()->image();
                if (picture.isNull()) {
                    error = QStringLiteral("no snapshot");
                } else {
                    // A number is used up only when there is a picture, so failed snapshots leave
                    // no gaps in the names.
                    const QString name = s.nextPicture(QStringLiteral("snapshot"));
                    picture.save(name, "PNG");
                    out["png"] = name;
                }
            }
        } else if (kind == QLatin1String("viewimage")) {
            int page = -1;
            QList<int> n;
            QPoint at;
            if (!parsePlace(rest, page, n) || n.size() != 2)
                return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
            // The order counts: the page is brought into view, the popup is prepared for that
            // point, and only then is the visibility of "View image" asked.
            if (!s.pagePoint(page, n[0], n[1], at)) {
                error = QStringLiteral("page %1 is not shown").arg(page + 1);
            } else if (!s.form->ReaderPopupMenuPopup(at) || !s.form->ReaderViewImageMnu->isVisible()) {
                error = QStringLiteral("no image there");
            } else {
                const int tabs = s.form->DocumentTabs->Count();
                s.form->ReaderViewImageMnu->trigger();
                // The scan starts at the last tab that was there before the trigger and goes on
                // through new ones; the last PNG found wins.
                QString opened;
                for (int t = 0; t < s.form->DocumentTabs->Count(); ++t)
                    if (t >= tabs - 1 && s.form->GetTabFileName(t).endsWith(QLatin1String(".png")))
                        opened = s.form->GetTabFileName(t);
                if (opened.isEmpty()) {
                    error = QStringLiteral("nothing opened");
                } else {
                    const QString name = s.nextPicture(QStringLiteral("image"));
                    // QFile::copy does not overwrite, so a picture left by an earlier run has to
                    // go first.
                    QFile::remove(name);
                    QFile::copy(opened, name);
                    out["png"] = name;
                    out["opened"] = opened;
                }
            }
        } else if (kind == QLatin1String("saveas")) {
            const bool saved = s.form->SaveAs(rest, error);
            out["saved"] = saved;
            s.settle();
        } else {
            return probe::fail(QStringLiteral("Bad step %1").arg(step), 1);
        }
        s.settle();
        out["fit"] = fitName(s.view->FitMode());
        // Indexed by the mode's numeric value, so the names must stay in the enumeration's order.
        out["scroll"] = QStringList{"smAllPages", "smTilePages", "smSinglePage"}.at(int(s.view->ScrollMode()));
        out["orient"] = s.view->ScrollOrientation() == soVert ? QStringLiteral("soVert") : QStringLiteral("soHorz");
        QJsonArray checked;
        for (QAction* action :
             {s.form->FitToWindowAction, s.form->FitHeightScrollHorizontallyAction, s.form->FitFullPageAction,
              s.form->ViewTileModeAction, s.form->ViewTwoPagesAction, s.form->TakeSnapshotAction,
              s.form->ShowCoverPageSeparatelyMnu})
            if (action->isChecked())
                checked.append(action->objectName());
        out["checked"] = checked;
        // This is the multi-page mode the button now shows, which decides whether a later fit:two
        // or fit:tiles goes through the menu.
        out["button"] = s.form->ViewMultipleModeToolButton->defaultAction()->objectName();
        out["page"] = s.view->CurrentPage() + 1;
        out["totals"] = s.form->PageTotalsLabel->text();
        // Measuring in characters makes the width comparable between fonts: a panel of 60 pixels
        // with an 8 pixel "0" gives 7.5. A zero advance gives 0 instead of a division by zero.
        const int zero = s.form->PageNumbersPanel->parentWidget()->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        out["panelChars"] = zero > 0 ? double(s.form->PageNumbersPanel->width()) / zero : 0.0;
        QJsonArray rotation;
        // Without a current document the array stays empty.
        if (TDocumentRenderHandler* h = s.handler())
            for (int p = 0; p < h->GetPageCount(); ++p)
                rotation.append(h->GetRotation(p));
        out["rotation"] = rotation;
        if (!error.isEmpty())
            out["error"] = error;
        probe::printJson(out);
    }
    // Deleted while the window still exists, which also takes it out of the window's children. On
    // the early returns the window deletes it as its child.
    delete s.form;
    return probe::Ok;
}

} // namespace
} // namespace tessivo

// FILE is required and the steps have no upper limit; with FILE alone the document is opened and
// no line is printed.
TESSIVO_PROBE_COMMAND({"reader-actions", "reader-actions FILE [--size WxH] [--out DIR] STEP...",
                       tessivo::runReaderActions, 1, -1, {"size", "out"}, false, true});
