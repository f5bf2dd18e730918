// The reader's outline editor driven offscreen (JSON lines; exit 0, 1 bad
// arguments, 2 the document did not open):
//   outline-panel FILE OUT STEP... [--password P]
//     The real reader form opens FILE, its outline shown, and runs the
//     steps in order. Items are named by paths of child indexes ("0/2").
//       focus:P  rename:P:T  drag:P:Q:above|on|below  delete:P  props
//       title:T  style:N  color:#rrggbb|none  apply  cancel
//       add:1|5|7|15:ARG  (a page number from 1, a file, an address, a
//         script: the action the add menu makes, chained last)
//       row:I  text:T  newwin:0|1  choose:FILE  (the file chooser answered
//         with FILE)  del  up  down  save  (Save As to OUT)
//     After each step: {"step","tree":[{"title","level"}...] (the nodes
//     shown),"panel":{…}|null,"ok","error"}; at the end {"saved",
//     "incremental"} (OUT begins with every byte of FILE).

#include "Probe.h"
#include "ReaderSession.h"

#include "core/ui/WindowDriver.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tessivo {
namespace {

using namespace reader;

// Runs a list of text steps against the reader form's outline and prints one JSON record after
// each. runOutlinePanel hosts the form in a window, waits with settled for the document, then
// turns each step into calls on the form, its tree or its panel widgets. Steps share the form and
// its current item, so their order matters: a panel edit acts on what earlier steps selected.
// treeJson reads the tree back for each record, and sourceIsPrefix compares the saved copy with
// the source for the last one.
bool settled(TDocumentReaderForm& form)
{
    TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
    // A recorded open error also counts as settled, so a failed open ends the wait early and the
    // caller must test the error itself.
    return (handler && handler->Loaded && form.Reader()->Document() == handler && handler->WorkSettled()) ||
           !form.LastOpenError().isEmpty();
}

// Takes the nodes from the tree's driver state as a flat list, so nesting survives only as each
// entry's level.
QJsonArray treeJson(TDocumentReaderForm& form)
{
    QJsonArray items;
    for (const QJsonValue& v : form.BookmarksTree->driverState()[QStringLiteral("items")].toArray()) {
        const QJsonObject item = v.toObject();
        items.append(QJsonObject{{"title", item["title"]}, {"level", item["level"]}});
    }
    return items;
}

bool sourceIsPrefix(const QString& source, const QString& output)
{
    QFile a(source), b(output);
    // The output must be strictly longer: a byte-for-byte copy with nothing appended returns
    // false.
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || b.size() <= a.size())
        return false;
    while (!a.atEnd()) {
        // Blocks are 65536 bytes, the last one shorter: a source of 100000 bytes is compared as
        // 65536 and then 34464. The output is asked for exactly the size just read, so its
        // appended tail is never looked at.
        const QByteArray x = a.read(1 << 16);
        if (b.read(x.size()) != x)
            return false;
    }
    return true;
}

// A step that fails is only reported in its record and the run goes on, still returning Ok at the
// end. Only a document that does not open or an unknown step ends the run early.
int runOutlinePanel(const probe::Args& args)
{
    // Questions and pickers take the driven or default answers.
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    probe::RegisterReaderKinds();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new TDocumentReaderForm(nullptr, false, false);
    form->SetParent(&window);
    layout->addWidget(form);
    window.resize(1000, 720);
    window.show();
    const QString file = args.positional[0];
    const QString out = args.positional[1];
    // The result is ignored: if the timer is still active when the wait gives up, the open goes
    // ahead anyway.
    probe::TReaderSession::ServeUntil([&] { return !form->FirstTabTimer.isActive(); }, 10000);
    if (!form->OpenFile(file, false, false, false))
        return probe::fail(QStringLiteral("The document cannot be opened: %1").arg(form->LastOpenError()), 2);
    probe::TReaderSession::ServeUntil([&] { return settled(*form); }, 60000);
    // Both tests are needed: settled is true after an open error, and still false when the wait
    // above ran out.
    if (!form->LastOpenError().isEmpty() || !settled(*form))
        return probe::fail(QStringLiteral("The document cannot be opened: %1").arg(form->LastOpenError()), 2);
    if (form->LeftPanelPageControl->width() <= 1)
        form->ApplicationSideContractExpandToolButtonClick();
    form->FillOutlineTree();
    bool saved = false;
    for (const QString& step : args.positional.mid(2)) {
        // Splitting serves the fixed fields, while section keeps later colons in free text:
        // "rename:0/2:A:B" has path "0/2" and title "A:B".
        const QStringList parts = step.split(u':');
        const QString op = parts.value(0);
        const QString rest = step.section(u':', 1);
        QString error;
        bool ok = true;
        // Looks up a path and, when nothing is there, sets this step's ok and error itself, so
        // callers need only test the pointer.
        const auto node = [&](const QString& path) {
            QTreeWidgetItem* found = form->OutlineNodeAt(path);
            if (!found) {
                error = QStringLiteral("no item %1").arg(path);
                ok = false;
            }
            return found;
        };
        if (op == QLatin1String("focus")) {
            if (QTreeWidgetItem* n = node(rest))
                form->BookmarksTree->setCurrentItem(n);
        } else if (op == QLatin1String("rename") && parts.size() >= 3) {
            if (QTreeWidgetItem* n = node(parts[1])) {
                form->BookmarksTree->setCurrentItem(n);
                n->setText(0, step.section(u':', 2));
                // setText returns nothing, so success is judged by reading the item back; a title
                // that was put back counts as a failure.
                ok = n->text(0) == step.section(u':', 2);
                if (!ok)
                    error = QStringLiteral("the document kept the old title");
            }
        } else if (op == QLatin1String("drag") && parts.size() == 4) {
            // Gives 0 for above, 1 for on, 2 for below and -1 for any other word.
            const int mode = QStringList{"above", "on", "below"}.indexOf(parts[3]);
            QTreeWidgetItem* from = node(parts[1]);
            // The target is looked up only once the source is found, so the error names the first
            // missing item.
            QTreeWidgetItem* to = from ? node(parts[2]) : nullptr;
            if (from && to && mode >= 0) {
                form->BookmarksTree->setCurrentItem(from);
                ok = form->BookmarksTreeDragDrop(from, to, mode, error);
            } else if (mode < 0) {
                ok = false;
                error = QStringLiteral("a drop is above, on or below");
            }
        } else if (op == QLatin1String("delete")) {
            if (QTreeWidgetItem* n = node(rest)) {
                // The delete handler takes no item, so the node has to be made current first.
                form->BookmarksTree->setCurrentItem(n);
                ok = form->DeleteBookmarkClick();
                error = form->LastOutlineError;
            }
        } else if (op == QLatin1String("props")) {
            form->BookmarkPropertiesClick();
            ok = form->BookmarkOptionsPanel->isVisible();
        } else if (op == QLatin1String("title")) {
            form->BmTitleEdit->setText(rest);
            // A line edit does not emit textEdited for setText, so the edit handler is called by
            // hand.
            form->BmEdited();
        } else if (op == QLatin1String("style")) {
            // Text that is not a number becomes 0 and selects the first style.
            form->BMTextStyleCB->setCurrentIndex(rest.toInt());
        } else if (op == QLatin1String("color")) {
            ok = dynamic_cast<TDrivenValue*>(form->BMColorBox)->SetDrivenValue(rest, error);
        } else if (op == QLatin1String("apply")) {
            ok = form->BMApplyChangesBtnClick(true);
            error = form->LastOutlineError;
        } else if (op == QLatin1String("cancel")) {
            form->BMCancelChangesBtnClick();
        } else if (op == QLatin1String("add") && parts.size() >= 3) {
            const int type = parts[1].toInt();
            const QString arg = step.section(u':', 2);
            TPDFLink link;
            // Menu types and link kinds are numbered separately: 1 stays 1, 5 becomes 4, 7 becomes
            // 3, and 15 keeps the Kind of a fresh link.
            switch (type) {
            case 1:
                link.Kind = 1;
                // Pages count from 1 in the step and from 0 in the link: "3" gives 2, while "0" or
                // a non-number is raised to 0, the first page.
                link.PageIndex = std::max(arg.toInt() - 1, 0);
                link.ViewKind = 2;
                break;
            case 5:
                link.Kind = 4;
                link.Text = arg;
                break;
            case 7:
                link.Kind = 3;
                link.Text = arg;
                break;
            case 15:
                link.Text = arg;
                break;
            default:
                ok = false;
                error = QStringLiteral("the add menu offers 1, 5, 7 and 15");
            }
            if (ok)
                form->AddEditAction(type, link);
        } else if (op == QLatin1String("row")) {
            // Rows count from 0; topLevelItem returns null for an index out of range.
            QTreeWidgetItem* row = form->PDFActionsListTree->topLevelItem(rest.toInt());
            if (row)
                form->PDFActionsListTree->setCurrentItem(row);
            else {
                ok = false;
                error = QStringLiteral("no action row %1").arg(rest);
            }
        } else if (op == QLatin1String("text")) {
            form->BMLauchActionTextEdit->setText(rest);
        } else if (op == QLatin1String("newwin")) {
            form->PDFActionOpenInNewWindowChk->setChecked(rest == QLatin1String("1"));
        } else if (op == QLatin1String("choose")) {
            // The chooser's answer must be in place before the click that asks for it; if it is
            // refused, the click is skipped.
            ok = TWindowDriver::RunStep(&window, QJsonObject{{"file", rest}}, error);
            if (ok)
                form->BMSelectFileBtnClick();
        } else if (op == QLatin1String("del")) {
            form->BMDeleteActionBtnClick();
        } else if (op == QLatin1String("up") || op == QLatin1String("down")) {
            // One handler serves both buttons and tells the direction by the button passed.
            form->BMMoveActionUpDownButtonClick(op == QLatin1String("up") ? form->BMMoveActionUpButton
                                                                          : form->BMMoveActionDownButton);
        } else if (op == QLatin1String("save")) {
            // Pending panel changes go in as leaving the item would.
            if (form->BMApplyChangesBtn->isVisible())
                form->BMApplyChangesBtnClick(false);
            // saved follows the latest save step, so a failed second save turns it false again.
            ok = saved = form->SaveAs(out, error);
        } else {
            // Known steps with too few fields, such as "rename:0", end up here too. Records of
            // earlier steps are already printed, but the closing one is not.
            return probe::fail(QStringLiteral("Unknown step: %1").arg(step), 1);
        }
        // Lets queued events run first, so the record shows the state they leave.
        QCoreApplication::processEvents();
        const bool panelShown = form->FloatingPanelForm() && form->BookmarkOptionsPanel->isVisible();
        probe::printJson({{"step", step},
                          {"tree", treeJson(*form)},
                          {"panel", panelShown ? QJsonValue(form->BookmarkEditPanelState()) : QJsonValue()},
                          {"ok", ok},
                          {"error", error}});
    }
    // The comparison runs only after a successful save, so an older file at OUT is never reported
    // as incremental.
    probe::printJson({{"saved", saved}, {"incremental", saved && sourceIsPrefix(file, out)}});
    // No question at the end: the run is over.
    if (TDocumentRenderHandler* handler = form->Documents().CurrentHandler())
        handler->OutlineModified = false;
    // Deleting the form while its parent window still exists removes it from the window's
    // children, so the window does not delete it again. The early returns leave that deletion to
    // the window.
    delete form;
    return probe::Ok;
}

} // namespace
} // namespace tessivo

// At least 2 arguments are required, so FILE and OUT can be indexed directly; -1 leaves the number
// of steps open.
TESSIVO_PROBE_COMMAND({"outline-panel", "outline-panel FILE OUT STEP... [--password P]", tessivo::runOutlinePanel, 2,
                       -1, {}, false, true});
