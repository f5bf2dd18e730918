// The reader's links: where they lead (inside the document, other
// documents, addresses and other programs), the question before anything
// leaves the program, the walk of an action chain, the notices through
// which the documents hand links to the form, and the history of views
// across documents.

#include "reader/form/ReaderLinks.h"

#include "core/base/Messages.h"
#include "core/shell/DesktopApplications.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "platform/system/Process.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace tessivo::reader {

QString ResolveLinkFile(const QString& target, const QString& base)
{
    QString name = target;
    name.replace(u'\\', u'/');
    if (name.isEmpty())
        return {};
    const bool driveLetter = name.size() >= 2 && name[1] == u':' && name[0].isLetter();
    if (driveLetter || name.startsWith(QLatin1String("//")))
        return {};
    if (name.startsWith(u'/'))
        return QDir::cleanPath(name);
    if (base.isEmpty())
        return name;
    return QDir::cleanPath(QFileInfo(base).absolutePath() + u'/' + name);
}

QString UriRefusal(const QString& uri)
{
    const QString scheme = QUrl(uri.trimmed()).scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return {};
    if (scheme.isEmpty())
        return QStringLiteral("the address \"%1\" names no scheme and is not opened").arg(uri);
    return QStringLiteral("the address scheme \"%1\" is not opened").arg(scheme);
}

QString LaunchRefusal(const QString& fileName)
{
    const QFileInfo info(fileName);
    static const QStringList programs{
        QStringLiteral("desktop"), QStringLiteral("sh"),   QStringLiteral("bash"),     QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"),  QStringLiteral("py"),       QStringLiteral("pl"),
        QStringLiteral("rb"),      QStringLiteral("php"),  QStringLiteral("jar"),      QStringLiteral("run"),
        QStringLiteral("bin"),     QStringLiteral("exe"),  QStringLiteral("com"),      QStringLiteral("bat"),
        QStringLiteral("cmd"),     QStringLiteral("ps1"),  QStringLiteral("vbs"),      QStringLiteral("appimage"),
        QStringLiteral("command"), QStringLiteral("tcl"),  QStringLiteral("lua"),      QStringLiteral("msi")};
    if (info.isFile() && info.isExecutable())
        return QStringLiteral("\"%1\" is a program (it may be run) and is not started").arg(fileName);
    if (programs.contains(info.suffix().toLower()))
        return QStringLiteral("\"%1\" is a program or script and is not started").arg(fileName);
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(4);
        if (head.startsWith("#!") || head == QByteArray("\x7f" "ELF", 4) || head.startsWith("MZ"))
            return QStringLiteral("\"%1\" is a program or script and is not started").arg(fileName);
    }
    return {};
}

// ---- Following ------------------------------------------------------------------------------------

void TDocumentReaderForm::linkEffect(const QJsonObject& effect)
{
    if (OnLinkEffect)
        OnLinkEffect(effect);
}

QString TDocumentReaderForm::linkBase(const TPDFLink& link) const
{
    TDocumentRenderHandler* owner = link.Owner && tabOfHandler(link.Owner) >= 0 ? link.Owner : nullptr;
    if (!owner)
        owner = m_documents->CurrentHandler();
    if (!owner)
        return {};
    const int index = tabOfHandler(owner);
    return index >= 0 ? GetTabFileName(index) : owner->FileName;
}

int TDocumentReaderForm::askLink(const QString& text)
{
    int answer = mrNo;
    if (OnLinkQuestion) {
        answer = OnLinkQuestion(text);
    } else {
        // Nobody to answer blocks: nothing leaves the program unasked.
        TPrompter prompter(this);
        answer = prompter.Ask(TPromptKind::Warning, TranslateText(QStringLiteral("Warning")), text,
                              mbYes | mbNo | mbCancel, mrNo,
                              {TranslateText(QStringLiteral("Allow")), TranslateText(QStringLiteral("Block")),
                               TranslateText(QStringLiteral("Cancel"))},
                              mrNo);
    }
    const QString name = answer == mrYes ? QStringLiteral("allow")
                         : answer == mrCancel ? QStringLiteral("cancel")
                                              : QStringLiteral("block");
    linkEffect({{"do", "ask"}, {"text", text}, {"answer", name}});
    return answer;
}

void TDocumentReaderForm::refuseLink(const QString& why, bool tell)
{
    linkEffect({{"do", "refused"}, {"why", why}});
    if (tell && !OnLinkEffect)
        TPrompter(this).Tell(TPromptKind::Warning, TranslateText(QStringLiteral("Warning")), why);
}

void TDocumentReaderForm::openOutside(const QString& target, const QStringList& program)
{
    linkEffect({{"do", "open"}, {program.isEmpty() ? "uri" : "file", target}, {"newTab", false}});
    // Reported in place of being started when the window is driven or a
    // caller records the effects.
    if (OnLinkEffect || TWindowDriver::ReportOpen(target))
        return;
    if (program.isEmpty())
        platform::startDetached(QStringLiteral("xdg-open"), {target});
    else
        platform::startDetached(program.first(), program.mid(1));
}

bool TDocumentReaderForm::FollowLink(const TPDFLink& link, bool noHistory)
{
    bool found = false, cancelled = false;
    const int page = m_reader->CurrentPage();
    FollowLink(link, true, false, found, cancelled, noHistory);
    return m_reader->CurrentPage() != page;
}

void TDocumentReaderForm::FollowLink(const TPDFLink& link, bool activate, bool collectOnly, bool& found,
                                     bool& cancelled, bool noHistory)
{
    found = false;
    cancelled = false;
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    const bool shown = handler && m_reader->Document() == handler;
    switch (link.Kind) {
    case 1:
        if (!shown || link.PageIndex < 0 || link.PageIndex >= handler->GetPageCount())
            return;
        if (!noHistory)
            PushHistory();
        handler->GoToDestination(link, m_reader);
        linkEffect({{"do", "jump"}, {"page", m_reader->CurrentPage()}});
        reportNavigated();
        return;
    case 2:
        openLinkedDocument(link, ResolveLinkFile(link.Text, linkBase(link)), link.NewWindow, activate, collectOnly,
                           found, noHistory);
        return;
    case 3: {
        const QString text = TranslateText(QStringLiteral("The document is trying to connect to:")) +
                             QStringLiteral("\r\n") + link.Text;
        const int answer = askLink(text);
        if (answer == mrCancel) {
            cancelled = true;
        } else if (answer == mrYes) {
            const QString why = UriRefusal(link.Text);
            if (why.isEmpty())
                openOutside(link.Text.trimmed(), {});
            else
                refuseLink(why, true);
        }
        return;
    }
    case 4: {
        const QString file = ResolveLinkFile(link.Text, linkBase(link));
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            refuseLink(QStringLiteral("\"%1\" does not exist").arg(link.Text), false);
            return;
        }
        const THandlerKind kind = GetHandlerClassForFile(file);
        if (kind != THandlerKind::None) {
            openLinkedDocument(link, file, kind != THandlerKind::Pdf || link.NewWindow, activate, collectOnly, found,
                               noHistory);
            return;
        }
        const QString why = LaunchRefusal(file);
        if (!why.isEmpty()) {
            refuseLink(why, true);
            return;
        }
        const std::vector<TDesktopApplication> applications = ApplicationsForFile(file);
        const QString opener = applications.empty() ? TranslateText(QStringLiteral("the desktop's default program"))
                                                    : applications.front().Name;
        const QString text = TranslateText(QStringLiteral("This document is trying to launch this file:")) +
                             QStringLiteral("\r\n") + file + QStringLiteral("\r\n") +
                             TranslateText(QStringLiteral("It opens with:")) + u' ' + opener;
        const int answer = askLink(text);
        if (answer == mrCancel)
            cancelled = true;
        else if (answer == mrYes)
            openOutside(file, applications.empty() ? QStringList{QStringLiteral("xdg-open"), file}
                                                   : ApplicationArguments(applications.front(), file));
        return;
    }
    case 5: {
        if (!shown)
            return;
        const int current = m_reader->CurrentPage(), last = handler->GetPageCount() - 1;
        int target = -1;
        if (link.Text == QLatin1String("NextPage"))
            target = current + 1;
        else if (link.Text == QLatin1String("PrevPage"))
            target = current - 1;
        else if (link.Text == QLatin1String("FirstPage"))
            target = 0;
        else if (link.Text == QLatin1String("LastPage"))
            target = last;
        else if (link.Text == QLatin1String("SaveAs")) {
            linkEffect({{"do", "saveas"}});
            if (!OnLinkEffect)
                SaveAsAction->trigger();
            return;
        }
        if (target < 0 || target > last)
            return;
        TPDFLink page;
        page.Kind = 1;
        page.PageIndex = target;
        page.Owner = link.Owner;
        FollowLink(page, activate, collectOnly, found, cancelled, noHistory);
        return;
    }
    default:
        return;
    }
}

void TDocumentReaderForm::openLinkedDocument(const TPDFLink& link, const QString& file, bool newWindow,
                                             bool activate, bool collectOnly, bool& found, bool noHistory)
{
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        refuseLink(QStringLiteral("\"%1\" does not exist").arg(link.Text), false);
        return;
    }
    // The place in the other document, shown once it is loaded.
    TPDFLink place = link;
    place.Kind = 1;
    place.Text.clear();
    place.NewWindow = false;
    place.Owner = nullptr;
    if (newWindow) {
        int index = -1;
        TDocumentRenderHandler* there = FindDocumentTab(file, index);
        if (index < 0 || index == DocumentTabs->ActiveIndex()) {
            index = DocumentTabs->AddTab(file);
            DocumentTabs->Tab(index).ToLoad = std::make_unique<TDocumentToLoadInfoObj>();
            DocumentTabs->Tab(index).ToLoad->FileName = file;
            there = nullptr;
        }
        TDocumentTab& tab = DocumentTabs->Tab(index);
        if (tab.ToLoad) {
            linkEffect({{"do", "open"}, {"file", file}, {"newTab", true}});
            tab.ToLoad->Destination = place;
            if (activate)
                DocumentTabs->SetActiveIndex(index);
        } else if (there && activate) {
            linkEffect({{"do", "open"}, {"file", file}, {"newTab", true}});
            DocumentTabs->SetActiveIndex(index);
            place.Owner = there;
            postReaderNotice(0, place);
        } else {
            found = true;
        }
        return;
    }
    if (collectOnly) {
        found = true;
        return;
    }
    linkEffect({{"do", "open"}, {"file", file}, {"newTab", false}});
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    if (!handler || m_reader->Document() != handler) {
        OpenDocument(file, {}, false, &place, true, 0, 0);
        return;
    }
    // The document left becomes an entry of the history, which goes on with
    // the document opened in its place.
    auto item = currentHistoryItem();
    auto history = std::move(handler->History);
    const int position = handler->HistoryIndex;
    OpenDocument(file, {}, false, &place, false, 0, 0);
    adoptHistory(std::move(history), position);
    if (TDocumentRenderHandler* opened = m_documents->CurrentHandler())
        pushHistoryEntry(*opened, std::move(item));
    (void)noHistory;
}

void TDocumentReaderForm::FollowAction(const TLinkChain& chain, bool& followed)
{
    followed = false;
    TDocumentRenderHandler* handler = m_documents->CurrentHandler();
    const bool ctrl = CtrlDown ? CtrlDown() : (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    TPDFLink noted;
    bool cancelled = false;
    for (const TPDFLink& each : chain.Links) {
        TPDFLink link = each;
        if (link.Kind == 1 && ctrl && handler) {
            // Ctrl opens the place in a new tab.
            link.Kind = 2;
            link.Text = GetDocumentFileName();
            link.NewWindow = true;
        }
        bool found = false;
        FollowLink(link, false, true, found, cancelled, false);
        if (cancelled)
            return;
        if (found)
            noted = link;
    }
    if (!chain.Warning.isEmpty())
        refuseLink(chain.Warning, true);
    if (noted.Kind) {
        followed = true;
        bool found = false;
        FollowLink(noted, true, false, found, cancelled, false);
    }
}

void TDocumentReaderForm::postReaderNotice(int code, const TPDFLink& link)
{
    QMetaObject::invokeMethod(
        this, [this, code, link] { ReaderNotice(code, QVariant::fromValue(link), link.Owner); }, Qt::QueuedConnection);
}

void TDocumentReaderForm::ReaderNotice(int code, const QVariant& payload, TDocumentRenderHandler* from)
{
    switch (code) {
    case 0:
    case 4: {
        if (!payload.canConvert<TPDFLink>())
            return;
        const TPDFLink link = payload.value<TPDFLink>();
        if (link.Owner != m_documents->CurrentHandler()) {
            // Its document was closed in the meantime: dropped.
            const int index = link.Owner ? tabOfHandler(link.Owner) : -1;
            if (index < 0)
                return;
            DocumentTabs->SetActiveIndex(index);
        }
        bool found = false, cancelled = false;
        FollowLink(link, true, false, found, cancelled, code == 4);
        return;
    }
    case 3: {
        // A clicked link of a document that is no longer shown is dropped.
        if (!payload.canConvert<TLinkChain>() || !from || from != m_documents->CurrentHandler())
            return;
        TLinkChain chain = payload.value<TLinkChain>();
        for (TPDFLink& link : chain.Links)
            link.Owner = from;
        bool followed = false;
        FollowAction(chain, followed);
        return;
    }
    default:
        return;
    }
}

void TDocumentReaderForm::reportNavigated()
{
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("navigated")},
                               {QStringLiteral("page"), m_reader->CurrentPage()},
                               {QStringLiteral("file"), GetDocumentFileName()}});
}

// ---- History --------------------------------------------------------------------------------------

std::unique_ptr<TDocumentHistoryItem> TDocumentReaderForm::currentHistoryItem() const
{
    auto item = std::make_unique<TDocumentHistoryItem>();
    item->State = std::make_unique<TDocReaderState>();
    m_reader->SaveState(*item->State);
    item->Document = std::make_unique<TDocumentToLoadInfoObj>();
    item->Document->FileName = GetDocumentFileName();
    return item;
}

void TDocumentReaderForm::adoptHistory(std::vector<std::unique_ptr<TDocumentHistoryItem>> history, int position)
{
    if (TDocumentRenderHandler* handler = m_documents->CurrentHandler()) {
        handler->History = std::move(history);
        handler->HistoryIndex = std::clamp(position, 0, int(handler->History.size()));
    }
}

void TDocumentReaderForm::pushHistoryEntry(TDocumentRenderHandler& handler,
                                           std::unique_ptr<TDocumentHistoryItem> entry)
{
    handler.History.resize(size_t(std::clamp(handler.HistoryIndex, 0, int(handler.History.size()))));
    handler.History.push_back(std::move(entry));
    handler.HistoryIndex = int(handler.History.size());
    UpdateHistoryActions();
}

void TDocumentReaderForm::PushHistory()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler)
        return;
    auto entry = std::make_unique<TDocumentHistoryItem>();
    entry->State = std::make_unique<TDocReaderState>();
    m_reader->SaveState(*entry->State);
    pushHistoryEntry(*handler, std::move(entry));
}

void TDocumentReaderForm::UpdateHistoryActions()
{
    if (!PreviewsViewAction)
        return;
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    const bool shown = handler && !m_documentClosed && m_reader->Document() == handler;
    const int position = handler ? handler->HistoryIndex : 0;
    const int count = handler ? int(handler->History.size()) : 0;
    PreviewsViewAction->setEnabled(shown && position > 0);
    NextViewAction->setEnabled(shown && position < count - 1);
}

void TDocumentReaderForm::refreshHistoryEntry(TDocumentRenderHandler& handler)
{
    auto& entry = handler.History[size_t(handler.HistoryIndex)];
    if (entry->Document) {
        // A view in another document: it gets the view shown now.
        if (!entry->State)
            entry->State = std::make_unique<TDocReaderState>();
        m_reader->SaveState(*entry->State);
        entry->Document->FileName = GetDocumentFileName();
    } else {
        entry->State = std::make_unique<TDocReaderState>();
        m_reader->SaveState(*entry->State);
    }
}

void TDocumentReaderForm::restoreHistoryEntry(TDocumentRenderHandler& handler)
{
    TDocumentHistoryItem& entry = *handler.History[size_t(handler.HistoryIndex)];
    TDocumentRenderHandler* shown = &handler;
    if (entry.Document && entry.Document->FileName != GetDocumentFileName()) {
        // The other document opens in this tab; the history goes with it.
        const TDocReaderState state = entry.State ? *entry.State : TDocReaderState();
        const QString file = entry.Document->FileName;
        auto history = std::move(handler.History);
        const int position = handler.HistoryIndex;
        OpenFile(file, false, false, false);
        adoptHistory(std::move(history), position);
        shown = m_documents->CurrentHandler();
        if (shown && m_reader->Document() == shown)
            m_reader->RestoreState(state, true, true);
    } else if (entry.State) {
        m_reader->RestoreState(*entry.State, true, true);
    }
    UpdateHistoryActions();
    linkEffect({{"do", "jump"}, {"page", m_reader->CurrentPage()}});
    reportNavigated();
}

void TDocumentReaderForm::PreviewsViewActionExecute()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || m_reader->Document() != handler || handler->HistoryIndex <= 0)
        return;
    if (handler->HistoryIndex >= int(handler->History.size())) {
        // Past the last entry: the view shown becomes one, to come back to.
        PushHistory();
        handler->HistoryIndex = int(handler->History.size()) - 1;
    }
    // Before a view in another document, the entry becomes one of this
    // document, so that Forward comes back here.
    if (handler->HistoryIndex > 0 && handler->History[size_t(handler->HistoryIndex - 1)]->Document &&
        !handler->History[size_t(handler->HistoryIndex)]->Document)
        handler->History[size_t(handler->HistoryIndex)] = currentHistoryItem();
    else
        refreshHistoryEntry(*handler);
    --handler->HistoryIndex;
    restoreHistoryEntry(*handler);
}

void TDocumentReaderForm::NextViewActionExecute()
{
    TDocumentRenderHandler* handler = m_documents ? m_documents->CurrentHandler() : nullptr;
    if (!handler || m_reader->Document() != handler || handler->HistoryIndex >= int(handler->History.size()) - 1)
        return;
    refreshHistoryEntry(*handler);
    ++handler->HistoryIndex;
    restoreHistoryEntry(*handler);
}

} // namespace tessivo::reader
