// reader-capture FILE --size WxH [--fit width|height|page|none] [--zoom Z]
//     [--page N] [--scroll Y|half] [--dest TEXT] [--add-bookmark TITLE --out OUT]
//   Opens FILE in the reader form at that size, sets the view (fit mode or
//   fixed zoom, Z 1.5 = 150 %), goes to page N (from 1) or to the place
//   TEXT, scrolls down Y pixels (half: half the page's height), and takes
//   the view as a place: {"text","kind","page","view","params":[4, null
//   when absent],"rect":[l,t,w,h],"zoom"}. With --add-bookmark the place
//   becomes a new top-level outline item and the document is saved as OUT:
//   {"saved","error"}. Exit 2 when the file does not open or nothing was
//   saved.

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDestination.h"

#include <QJsonArray>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tessivo {
namespace {

using namespace tessivo::reader;

int runReaderCapture(const probe::Args& args)
{
    const QStringList parts = args.value("size").value_or(QStringLiteral("800x600")).split(u'x');
    if (parts.size() != 2 || parts[0].toInt() <= 0 || parts[1].toInt() <= 0)
        return probe::fail(QStringLiteral("--size is WxH"));
    if (args.has("add-bookmark") && !args.has("out"))
        return probe::fail(QStringLiteral("--add-bookmark needs --out"));
    probe::RegisterReaderKinds();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new TDocumentReaderForm(nullptr, false, false);
    form->SetParent(&window);
    layout->addWidget(form);
    window.resize(parts[0].toInt(), parts[1].toInt());
    window.show();
    const QString file = args.positional[0];
    if (!form->OpenFile(file, false, false, false))
        return probe::fail(QStringLiteral("The reader takes no file ") + file, 2);
    TDocReader& view = *form->Reader();
    const auto loaded = [&] {
        TDocumentRenderHandler* handler = form->Documents().CurrentHandler();
        return handler && handler->Loaded && view.Document() == handler && view.PageCount() > 0;
    };
    if (!probe::TReaderSession::ServeUntil(loaded, 30000))
        return probe::fail(QStringLiteral("The document did not open: ") + file, 2);

    const QString fit = args.value("fit").value_or(QStringLiteral("page"));
    if (fit == QLatin1String("width"))
        view.SetViewMode(fmWidth, view.ScrollMode(), view.ScrollOrientation());
    else if (fit == QLatin1String("height"))
        view.SetViewMode(fmHeight, view.ScrollMode(), view.ScrollOrientation());
    else if (fit == QLatin1String("page"))
        view.SetViewMode(fmPage, view.ScrollMode(), view.ScrollOrientation());
    else if (fit != QLatin1String("none"))
        return probe::fail(QStringLiteral("--fit is width, height, page or none"));
    if (const auto zoom = args.value("zoom"))
        view.SetZoomPercent(zoom->toDouble());
    // The view lays its pages out at its size before it goes anywhere.
    probe::TReaderSession::ServeUntil([&] { return false; }, 200);
    if (const auto page = args.value("page")) {
        view.GotoPage(page->toInt() - 1);
        QCoreApplication::processEvents();
    }
    if (const auto dest = args.value("dest")) {
        TPDFLink link;
        ParseDestinationText(*dest, link);
        link.Owner = form->Documents().CurrentHandler();
        if (link.Kind != 1)
            return probe::fail(QStringLiteral("--dest names no place"));
        form->FollowLink(link, true);
    }
    QCoreApplication::processEvents();
    if (const auto scroll = args.value("scroll")) {
        const QRect rect = view.GetPageScreenRect(std::max(view.CurrentPage(), 0), int(std::lround(view.PixelsPerInch())));
        const int dy = *scroll == QLatin1String("half") ? rect.height() / 2 : scroll->toInt();
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + dy);
        QCoreApplication::processEvents();
    }

    TPDFLink link;
    form->CaptureViewDestination(link);
    QJsonArray params;
    for (size_t i = 0; i < 4; ++i)
        params.append(link.HasParam[i] ? QJsonValue(double(link.Params[i])) : QJsonValue());
    const QRect rect = view.GetPageScreenRect(link.PageIndex, int(std::lround(view.PixelsPerInch())));
    probe::printJson({{"text", DestinationToText(link)},
                      {"kind", int(link.Kind)},
                      {"page", link.PageIndex},
                      {"view", QString::fromLatin1(DestinationViewName(link.ViewKind))},
                      {"params", params},
                      {"rect", QJsonArray{rect.left(), rect.top(), rect.width(), rect.height()}},
                      {"zoom", view.GetZoomPercent()}});
    int result = probe::Ok;
    if (const auto title = args.value("add-bookmark")) {
        QString error;
        bool saved = form->AddBookmarkAtView(nullptr, *title, error) != nullptr;
        if (saved)
            saved = form->SaveAs(*args.value("out"), error);
        probe::printJson({{"saved", saved}, {"error", error}});
        result = saved ? probe::Ok : 2;
    }
    delete form;
    return result;
}

} // namespace
} // namespace tessivo

TESSIVO_PROBE_COMMAND({"reader-capture",
                       "reader-capture FILE --size WxH [--fit width|height|page|none] [--zoom Z] [--page N] "
                       "[--scroll Y|half] [--dest TEXT] [--add-bookmark TITLE --out OUT]",
                       tessivo::runReaderCapture, 1, 1,
                       {"size", "fit", "zoom", "page", "scroll", "dest", "add-bookmark", "out"}, false, true});
