// The reader's render-handler framework (one JSON line per record; exit 0,
// 1 bad arguments, 2 a failure named on standard error):
//   reader-handler FILE...
//     {"file","kind","error"} per file: the kind GetHandlerClassForFile
//     chooses (pdf, comic, picture, tiff, jpeg2000, none) and what opening
//     it would say ("" when a viewer for it exists in this build).
//   reader-queue [--work MS] [--fail PAGES] [--budget-mb N] [--visible PAGES] OP...
//     Drives a 40-page synthetic document whose render tasks do MS of work
//     that stops at once when cancelled, and make a W x W*1.3 image; PAGES
//     like "3,5". OPs: hold, go (the worker is held from taking tasks in
//     between), r:P[:W] (page P is drawn at width W, default 100, as the page
//     view draws it, asking for a rendering it lacks), s:MS (the window
//     thread serves events for MS, less once nothing is left to do), x
//     (CancelAll), c (Close), rot:I:D (SetRotation). Prints per rendering
//     reaching the window thread {"batch","page","width","status"} (status
//     shown, released or failed), per rot {"index","effective","changed"},
//     per rendering the budget releases {"evicted":P}, and at the end
//     {"runs":{P:n},"batches","shown","keptBytes","closeMs"}, closeMs being
//     how long ending the worker took.
//   dialog-filter [LEAVEOUT]
//     The open dialogs' filter string on one line.
//   reader-controls toggle N CLICK... | item W H IMGW IMGH | track MIN MAX LEN X
//     toggle: N grouped toggle buttons, each CLICK (a button's index)
//     clicked: {"click","checked":[...]} after each. item: an item button of
//     W x H showing an IMGW x IMGH picture: {"left","top","width","height"}
//     of the picture drawn. track: a horizontal track bar of range MIN..MAX
//     and LEN pixels clicked at X: {"position"}.

#include "Probe.h"

#include "ReaderSession.h"
#include "SyntheticDocument.h"
#include "imaging/pictures/ImageFileDialogFilter.h"
#include "reader/controls/ReaderControls.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/framework/RenderBudget.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <set>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

int runReaderHandler(const probe::Args& args)
{
    probe::RegisterReaderKinds();
    for (const QString& file : args.positional) {
        QString error;
        const THandlerKind kind = GetHandlerClassForFile(file, &error);
        if (kind != THandlerKind::None && !HasDocumentHandlerFactory(kind))
            error = QStringLiteral("No viewer for this kind of file in this build");
        probe::printJson({{"file", file}, {"kind", HandlerKindName(kind)}, {"error", error}});
    }
    return probe::Ok;
}

bool parsePages(const QString& text, std::set<int>& pages)
{
    if (text.isEmpty())
        return true;
    for (const QString& item : text.split(u',')) {
        bool ok = false;
        const int page = item.toInt(&ok);
        if (!ok || page < 0)
            return false;
        pages.insert(page);
    }
    return true;
}

bool parseNumber(const QString& text, int& value, int minimum = 0)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= minimum;
}

int runReaderQueue(const probe::Args& args)
{
    constexpr int PageCount = 40;
    int workMs = 0, budgetMb = -1;
    std::set<int> failPages, visiblePages;
    if ((args.has("work") && !parseNumber(*args.value("work"), workMs)) ||
        (args.has("budget-mb") && !parseNumber(*args.value("budget-mb"), budgetMb, 1)) ||
        !parsePages(args.value("fail").value_or(QString()), failPages) ||
        !parsePages(args.value("visible").value_or(QString()), visiblePages))
        return probe::fail(QStringLiteral("reader-queue: a bad option value"));

    // The ops are checked before anything runs.
    struct Op {
        QString name;
        int a = 0, b = 0;
    };
    std::vector<Op> ops;
    for (const QString& text : args.positional) {
        const QStringList parts = text.split(u':');
        Op op{parts[0]};
        bool ok = true;
        if ((op.name == QLatin1String("hold") || op.name == QLatin1String("go") || op.name == QLatin1String("x") ||
             op.name == QLatin1String("c")) &&
            parts.size() == 1) {
        } else if (op.name == QLatin1String("r") && (parts.size() == 2 || parts.size() == 3)) {
            op.b = 100;
            ok = parseNumber(parts[1], op.a) && op.a < PageCount && (parts.size() == 2 || parseNumber(parts[2], op.b, 1));
        } else if (op.name == QLatin1String("s") && parts.size() == 2) {
            ok = parseNumber(parts[1], op.a);
        } else if (op.name == QLatin1String("rot") && parts.size() == 3) {
            ok = parseNumber(parts[1], op.a, -1) && op.a < PageCount && parseNumber(parts[2], op.b, INT_MIN);
        } else {
            ok = false;
        }
        if (!ok)
            return probe::fail(QStringLiteral("reader-queue: bad operation \"%1\"").arg(text));
        ops.push_back(op);
    }
    for (int page : failPages)
        if (page >= PageCount)
            return probe::fail(QStringLiteral("reader-queue: page %1 is not in the document").arg(page));

    QTemporaryDir folder;
    const QString document = folder.filePath(QStringLiteral("synthetic.tif"));
    QFile file(document);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write("synthetic") != 9)
        return probe::fail(QStringLiteral("reader-queue: cannot make the document file in %1").arg(QDir::tempPath()),
                           probe::CannotOpen);
    file.close();

    TRenderBudget& budget = TRenderBudget::Instance();
    if (budgetMb > 0)
        budget.SetLimit(qint64(budgetMb) << 20);
    budget.SetEvictionObserver([](TDocPage& page) { probe::printJson({{"evicted", page.Index}}); });

    int batches = 0, shown = 0;
    RegisterDocumentHandlerFactory(THandlerKind::Tiff, [&](QObject* window) {
        auto handler = std::make_unique<test::TSyntheticHandler>(window, PageCount);
        handler->WorkMs = workMs;
        handler->FailPages = failPages;
        handler->OnTaken = [&](const test::TSyntheticTask& task, test::TSyntheticStatus status) {
            shown += status == test::TSyntheticStatus::Shown;
            probe::printJson({{"batch", batches},
                              {"page", task.Page->Index},
                              {"width", task.Rect.width()},
                              {"status", QString::fromLatin1(test::StatusName(status))}});
        };
        return handler;
    });
    TReaderDocuments documents(nullptr);
    QString error;
    if (!documents.OpenDocument(document, {}, false, nullptr, false, 0, 0, &error))
        return probe::fail(QStringLiteral("reader-queue: %1").arg(error), probe::CannotOpen);
    auto* handler = static_cast<test::TSyntheticHandler*>(documents.CurrentHandler());
    for (int page : visiblePages)
        if (handler->Page(page))
            handler->Page(page)->Visible = true;
    auto process = handler->OnTasksDone;
    handler->OnTasksDone = [&](TTaskList& done) {
        ++batches;
        process(done);
    };

    bool held = false;
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    for (const Op& op : ops) {
        if (op.name == QLatin1String("hold")) {
            if (!held)
                handler->QueueLock().lock();
            held = true;
        } else if (op.name == QLatin1String("go")) {
            if (held)
                handler->QueueLock().unlock();
            held = false;
        } else if (op.name == QLatin1String("r")) {
            if (test::TSyntheticPage* page = handler->Page(op.a)) {
                QPainter canvas(&scratch);
                int pending = 0;
                page->Draw(canvas, QRect(0, 0, op.b, int(std::lround(op.b * 1.3))), pending);
            }
        } else if (op.name == QLatin1String("s")) {
            QDeadlineTimer deadline(op.a);
            while (!deadline.hasExpired() && (held || !handler->WorkSettled())) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                QThread::yieldCurrentThread();
            }
        } else if (op.name == QLatin1String("x")) {
            handler->CancelAll();
        } else if (op.name == QLatin1String("c")) {
            handler->Close();
        } else if (op.name == QLatin1String("rot")) {
            bool changed = false;
            handler->OnChange = [&](TChangeKind) { changed = true; };
            handler->SetRotation(op.a, op.b);
            handler->OnChange = nullptr;
            probe::printJson({{"index", op.a}, {"effective", handler->GetRotation(op.a)}, {"changed", changed}});
        }
    }
    if (held)
        handler->QueueLock().unlock();

    const std::map<int, int> runs = handler->Runs();
    const qint64 keptBytes = budget.Total();
    QElapsedTimer closing;
    closing.start();
    TDocumentRenderHandler* ending = handler;
    documents.ReleaseDocumentHandler(ending, true);
    const qint64 closeMs = closing.elapsed();
    QJsonObject runsObject;
    for (const auto& [page, count] : runs)
        runsObject.insert(QString::number(page), count);
    probe::printJson({{"runs", runsObject},
                      {"batches", batches},
                      {"shown", shown},
                      {"keptBytes", keptBytes},
                      {"closeMs", closeMs}});
    budget.SetEvictionObserver(nullptr);
    RegisterDocumentHandlerFactory(THandlerKind::Tiff, {});
    return probe::Ok;
}

int runDialogFilter(const probe::Args& args)
{
    probe::writeOut(imaging::BuildImageFileDialogFilter(args.positional.value(0)) + u'\n');
    return probe::Ok;
}

// Delivers a left click at pos as a person's press and release would.
void clickAt(QWidget* widget, const QPoint& pos)
{
    const QPointF local(pos);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

int runReaderControls(const probe::Args& args)
{
    const QString what = args.positional[0];
    std::vector<int> numbers;
    for (int i = 1; i < args.positional.size(); ++i) {
        bool ok = false;
        numbers.push_back(args.positional[i].toInt(&ok));
        if (!ok)
            return probe::fail(QStringLiteral("reader-controls: \"%1\" is no number").arg(args.positional[i]));
    }
    if (what == QLatin1String("toggle")) {
        if (numbers.empty() || numbers[0] < 1 || numbers[0] > 64)
            return probe::fail(QStringLiteral("reader-controls toggle: N must be 1 to 64"));
        QWidget parent;
        std::vector<TToggleButton*> buttons;
        for (int i = 0; i < numbers[0]; ++i) {
            auto* button = new TToggleButton(&parent);
            button->setGeometry(i * 40, 0, 36, 24);
            button->SetGroupIndex(1);
            buttons.push_back(button);
        }
        parent.resize(numbers[0] * 40, 24);
        parent.show();
        for (size_t i = 1; i < numbers.size(); ++i) {
            if (numbers[i] < 0 || numbers[i] >= numbers[0])
                return probe::fail(QStringLiteral("reader-controls toggle: no button %1").arg(numbers[i]));
            TToggleButton* button = buttons[numbers[i]];
            clickAt(button, button->rect().center());
            QJsonArray checked;
            for (TToggleButton* b : buttons)
                checked.append(b->Checked());
            probe::printJson({{"click", numbers[i]}, {"checked", checked}});
        }
        return probe::Ok;
    }
    if (what == QLatin1String("item")) {
        if (numbers.size() != 4 || numbers[0] < 1 || numbers[1] < 1 || numbers[2] < 1 || numbers[3] < 1 ||
            numbers[0] > 8192 || numbers[1] > 8192 || numbers[2] > 8192 || numbers[3] > 8192)
            return probe::fail(QStringLiteral("reader-controls item: W H IMGW IMGH, 1 to 8192 each"));
        TNewTabItemButton button;
        button.resize(numbers[0], numbers[1]);
        QImage picture(numbers[2], numbers[3], QImage::Format_ARGB32);
        picture.fill(Qt::darkBlue);
        button.SetSourceBitmap(picture);
        const QRect r = button.ImageRect();
        probe::printJson({{"left", r.left()}, {"top", r.top()}, {"width", r.width()}, {"height", r.height()}});
        return probe::Ok;
    }
    if (what == QLatin1String("track")) {
        if (numbers.size() != 4 || numbers[0] > numbers[1] || numbers[2] < 20 || numbers[2] > 8192)
            return probe::fail(QStringLiteral("reader-controls track: MIN MAX LEN X, MIN <= MAX, LEN 20 to 8192"));
        QWidget window;
        auto* track = new TTrackBarEx(Qt::Horizontal, &window);
        track->setRange(numbers[0], numbers[1]);
        track->setGeometry(0, 0, numbers[2], 30);
        window.resize(numbers[2], 30);
        window.show();
        clickAt(track, QPoint(numbers[3], 15));
        probe::printJson({{"position", track->value()}});
        return probe::Ok;
    }
    return probe::fail(QStringLiteral("reader-controls: toggle, item or track"));
}

} // namespace

TESSIVO_PROBE_COMMAND({"reader-controls",
                       "reader-controls toggle N CLICK... | item W H IMGW IMGH | track MIN MAX LEN X",
                       runReaderControls, 1, -1, {}, false, true});
TESSIVO_PROBE_COMMAND({"reader-handler", "reader-handler FILE...", runReaderHandler, 1, -1, {}, true});
TESSIVO_PROBE_COMMAND({"reader-queue",
                       "reader-queue [--work MS] [--fail PAGES] [--budget-mb N] [--visible PAGES] OP...",
                       runReaderQueue, 0, -1, {"work", "fail", "budget-mb", "visible"}, true});
TESSIVO_PROBE_COMMAND({"dialog-filter", "dialog-filter [LEAVEOUT]", runDialogFilter, 0, 1, {}, true});
