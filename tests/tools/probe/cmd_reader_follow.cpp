// reader-follow FILE (P:I | --outline PATH | --all) [--ctrl] [--answers A,B,...]:
// the reader form with FILE open follows links as a click would, one JSON
// line per effect: {"do":"jump","page"} (from 0), {"do":"ask","text",
// "answer"}, {"do":"open","file" (or "uri"),"newTab"}, {"do":"refused",
// "why"}, {"do":"saveas"}; then {"followed","cancelled","tabs":[FILES],
// "active","page","file"} once what it opened has loaded. P:I is link I
// (from 0) of page P (from 0), --outline the outline item at a path of
// child indexes ("0/2"), --all every link of every page in turn, each
// after a {"link":"P:I"} line; a page's links are numbered in reading
// order (top to bottom, then left to right). --ctrl holds Ctrl; the answers are given to
// the questions in order (allow, block or cancel; block when they run out).
// Nothing is started outside the program.
// reader-follow --merge-left|--merge-right I FILE... [--out PATH]
// [--cancel-at N]: the files in tabs in order, the tab menu's merge on tab I;
// prints {"merged":PATH,"ok","tabs","leftover"} with the merged document
// copied to PATH (kept; empty when the merge made none), the tabs after it
// and how many new files the merge left in the temporary folder. With
// --cancel-at the panel's Cancel is clicked at the N-th progress step; with
// --pinned the first N tabs are pinned.

#include "Probe.h"
#include "ReaderSession.h"

#include "core/base/Messages.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pdf/PdfOutline.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPushButton>

#include "core/files/TempFiles.h"
#include <QVBoxLayout>

#include <mutex>

namespace tessivo {
namespace {

using namespace tessivo::reader;
using imaging::Pdfium;
using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;

// The chains of a page's links, in the page's order.
std::vector<TLinkChain> pageLinkChains(TPDFDocumentHandler& handler, int page)
{
    std::vector<TLinkChain> chains;
    TPDFiumDocument* document = handler.Document();
    if (!document || page < 0 || page >= handler.GetPageCount())
        return chains;
    EngineGuard guard(imaging::PdfiumLock());
    FPDF_PAGE handle = Pdfium.FPDF_LoadPage(document->Document, page);
    if (!handle)
        return chains;
    for (FPDF_LINK link : PageLinks(document->Document, handle, page))
        chains.push_back(ReadLinkChain(document->Document, link));
    Pdfium.FPDF_ClosePage(handle);
    return chains;
}

bool settled(TDocumentReaderForm& form)
{
    TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
    const int active = form.DocumentTabs->ActiveIndex();
    if (active >= 0 && form.DocumentTabs->Tab(active).ToLoad)
        return false;
    return !handler || (handler->Loaded && form.Reader()->Document() == handler && handler->WorkSettled()) ||
           !form.LastOpenError().isEmpty();
}

int runMerge(const probe::Args& args)
{
    probe::RegisterReaderKinds();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new TDocumentReaderForm(nullptr, false, true);
    form->SetParent(&window);
    layout->addWidget(form);
    window.resize(900, 700);
    window.show();
    const bool left = args.has("merge-left");
    bool ok = false;
    const int index = args.value(left ? "merge-left" : "merge-right").value_or(QString()).toInt(&ok);
    if (!ok)
        return probe::fail(QStringLiteral("--merge-left and --merge-right take a tab index"), 1);
    const int pinned = args.value("pinned").value_or(QStringLiteral("0")).toInt();
    for (int i = 0; i < args.positional.size(); ++i)
        form->AddDocumentTab(args.positional[i], QString(), i == 0, i < pinned);
    const auto pdfsInTemp = [] {
        return QDir(GetTempFolder()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    };
    const QStringList before = pdfsInTemp();
    const int cancelAt = args.value("cancel-at").value_or(QStringLiteral("0")).toInt();
    int steps = 0;
    form->OnMergeProgress = [&] {
        if (cancelAt > 0 && ++steps == cancelAt)
            form->ProgressDialogCancelButton->click();
    };
    QString merged;
    bool complete = false;
    const QString out = args.value("out").value_or(QString());
    form->OnMerged = [&](const QString& path, bool done) {
        complete = done;
        if (done && !out.isEmpty()) {
            QFile::remove(out);
            if (QFile::copy(path, out))
                merged = out;
        } else if (done) {
            merged = path;
        }
    };
    form->CtrlDown = [] { return false; };
    form->BuildTabMenu(index);
    form->TabMenuCommand(left ? 3 : 4);
    probe::TReaderSession::ServeUntil([&] { return settled(*form); }, 60000);
    QJsonArray tabs;
    for (int i = 0; i < form->DocumentTabs->Count(); ++i)
        tabs.append(form->GetTabFileName(i));
    int leftover = 0;
    for (const QString& name : pdfsInTemp())
        leftover += before.contains(name) ? 0 : 1;
    // The merged document's own tab still holds it.
    if (complete)
        --leftover;
    probe::printJson({{"merged", merged}, {"ok", complete}, {"tabs", tabs}, {"leftover", leftover}});
    return probe::Ok;
}

int runReaderFollow(const probe::Args& args)
{
    if (args.has("merge-left") || args.has("merge-right"))
        return runMerge(args);
    probe::RegisterReaderKinds();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new TDocumentReaderForm(nullptr, false, true);
    form->SetParent(&window);
    layout->addWidget(form);
    window.resize(900, 700);
    window.show();
    const QString file = args.positional[0];
    if (!form->OpenFile(file, false, false, false) ||
        !probe::TReaderSession::ServeUntil([&] { return settled(*form); }, 60000) ||
        !form->LastOpenError().isEmpty())
        return probe::fail(QStringLiteral("%1 did not open: %2").arg(file, form->LastOpenError()), 2);
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(form->Documents().CurrentHandler());
    if (!handler)
        return probe::fail(QStringLiteral("%1 is no PDF").arg(file), 2);

    QStringList answers = args.value("answers").value_or(QString()).split(u',', Qt::SkipEmptyParts);
    for (const QString& answer : answers)
        if (answer != QLatin1String("allow") && answer != QLatin1String("block") && answer != QLatin1String("cancel"))
            return probe::fail(QStringLiteral("--answers takes allow, block and cancel"), 1);
    bool cancelled = false;
    form->OnLinkEffect = [&](const QJsonObject& effect) {
        if (effect.value("answer").toString() == QLatin1String("cancel"))
            cancelled = true;
        probe::printJson(effect);
    };
    form->OnLinkQuestion = [&](const QString&) {
        const QString answer = answers.isEmpty() ? QStringLiteral("block") : answers.takeFirst();
        return answer == QLatin1String("allow") ? int(tessivo::mrYes) : answer == QLatin1String("cancel") ? int(tessivo::mrCancel)
                                                                                                : int(tessivo::mrNo);
    };
    const bool ctrl = args.has("ctrl");
    form->CtrlDown = [ctrl] { return ctrl; };

    const auto follow = [&](TLinkChain chain) {
        cancelled = false;
        for (TPDFLink& link : chain.Links)
            link.Owner = form->Documents().CurrentHandler();
        bool followed = false;
        form->FollowAction(chain, followed);
        // What was posted runs and what was opened loads.
        probe::TReaderSession::ServeUntil([] { return false; }, 30);
        probe::TReaderSession::ServeUntil([&] { return settled(*form); }, 60000);
        QJsonArray tabs;
        for (int i = 0; i < form->DocumentTabs->Count(); ++i)
            tabs.append(form->GetTabFileName(i));
        probe::printJson({{"followed", followed},
                          {"cancelled", cancelled},
                          {"tabs", tabs},
                          {"active", form->DocumentTabs->ActiveIndex()},
                          {"page", form->Reader()->CurrentPage()},
                          {"file", form->GetDocumentFileName()}});
    };

    if (const auto path = args.value("outline")) {
        TBookmark* item = handler->GetOutlineRoot();
        for (const QString& part : path->split(u'/', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int index = part.toInt(&ok);
            TBookmarks* kids = item ? item->GetChildren() : nullptr;
            item = ok && kids && index >= 0 && index < kids->Count() ? kids->Items(index) : nullptr;
        }
        auto* bookmark = dynamic_cast<TPDFiumBookmark*>(item);
        if (!bookmark)
            return probe::fail(QStringLiteral("no outline item %1").arg(*path), 1);
        follow(ReadActionChain(bookmark->GetAction()));
        return probe::Ok;
    }
    if (args.has("all")) {
        const int pages = handler->GetPageCount();
        for (int page = 0; page < pages; ++page) {
            auto* current = dynamic_cast<TPDFDocumentHandler*>(form->Documents().CurrentHandler());
            if (!current || current != handler)
                break;
            const std::vector<TLinkChain> chains = pageLinkChains(*handler, page);
            for (size_t i = 0; i < chains.size(); ++i) {
                if (form->Documents().CurrentHandler() != handler)
                    break;
                probe::printJson({{"link", QStringLiteral("%1:%2").arg(page).arg(i)}});
                follow(chains[i]);
            }
        }
        return probe::Ok;
    }
    if (args.positional.size() < 2)
        return probe::fail(QStringLiteral("give P:I, --outline PATH or --all"), 1);
    const QStringList parts = args.positional[1].split(u':');
    bool okPage = false, okIndex = false;
    const int page = parts.value(0).toInt(&okPage), index = parts.value(1).toInt(&okIndex);
    if (parts.size() != 2 || !okPage || !okIndex)
        return probe::fail(QStringLiteral("a link is P:I"), 1);
    const std::vector<TLinkChain> chains = pageLinkChains(*handler, page);
    if (index < 0 || index >= int(chains.size()))
        return probe::fail(QStringLiteral("page %1 has no link %2").arg(page).arg(index), 1);
    follow(chains[size_t(index)]);
    return probe::Ok;
}

} // namespace
} // namespace tessivo

TESSIVO_PROBE_COMMAND({"reader-follow",
                       "reader-follow FILE (P:I | --outline PATH | --all) [--ctrl] [--answers allow,block,cancel] | "
                       "reader-follow --merge-left|--merge-right I FILE... [--out PATH] [--cancel-at N] [--pinned N]",
                       tessivo::runReaderFollow, 1, -1, {"outline", "answers", "merge-left", "merge-right", "out", "cancel-at", "pinned"},
                       false, true});
