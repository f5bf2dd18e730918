// The reader form's start page: the recent documents, favourites and index
// search results of an empty tab, the index browser in its place, and
// opening what is chosen there.

#include "reader/form/ReaderForm.h"

#include "core/ui/WindowDriver.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/startpage/StartPage.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <sys/stat.h>

namespace tessivo::reader {

namespace {

// Whether two names are the one file: the file system decides.
bool sameFile(const QString& a, const QString& b)
{
    // Device and inode together identify a file, so a symbolic link or a hard link counts as the
    // same file as its target. If either name cannot be looked up, the two are the same only when
    // their text is equal.
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return a == b;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// Builds the chosen sheet's content on first use, then makes that sheet current. Whatever is
// passed other than the index browser's sheet, null included, means the sheet of recent documents.
void TDocumentReaderForm::ShowStartPage(QWidget* sheet)
{
    if (m_previewMode)
        return;
    if (sheet != LoaderWSExplorerTabSheet) {
        sheet = LoaderMRUTabSheet;
        if (m_newTabHandler) {
            // The handler outlives the first call with its callbacks in place, so only the scale
            // factor has to be brought up to date.
            m_newTabHandler->ScaleFactor = m_rescaleFactor;
        } else {
            auto* handler = new TReaderNewTabHandler(this);
            m_newTabHandler = handler;
            handler->OnOpenClick = [this] { OpenFileAction->trigger(); };
            handler->FileTypeIcon = [this](const QString& fileName) {
                const QString extension = QFileInfo(fileName).suffix();
                // The icon goes by the last suffix: "report.pdf" is looked up as "*.pdf". Without
                // a suffix or an icon list the program's own image stands in.
                return TabImage(m_fileTypeIcons && !extension.isEmpty()
                                    ? m_fileTypeIcons->GetIconIndex(QStringLiteral("*.") + extension)
                                    : ProgramImageIndex);
            };
            handler->OnGetFavoritesTree = [] { return &FavoritesTree(); };
            handler->OnWindowsSearchClick = [this] { WSExplorerClick(); };
            handler->OnOpenDocument = [this](const QString& fileName, const QString& openAction, bool ctrl) {
                OpenFromStartPage(fileName, openAction, ctrl);
            };
            handler->SetRecentList(&TReaderLists::Shared().Recent());
            handler->ScaleFactor = m_rescaleFactor;
            handler->SetHostSheet(LoaderMRUTabSheet);
        }
    } else if (!m_wsBrowser) {
        // The browser without border fills its sheet; what a person opens
        // there opens here.
        m_wsBrowser = new searchbrowser::TWindowsSearchBrowserForm(LoaderWSExplorerTabSheet, false);
        auto* layout = new QVBoxLayout(LoaderWSExplorerTabSheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_wsBrowser);
        m_wsBrowser->OnOpenFiles = [this](QObject*, QStringList& files) {
            QStringList list = files;
            OpenFiles(list, false);
            files.clear();
        };
        m_wsBrowser->setVisible(true);
    }
    ReaderOrLoaderPageControl->setCurrentWidget(sheet);
}

void TDocumentReaderForm::ShowRecents() { ShowStartPage(LoaderMRUTabSheet); }

void TDocumentReaderForm::WSExplorerClick() { ShowStartPage(LoaderWSExplorerTabSheet); }

bool TDocumentReaderForm::StartPageShown() const
{
    QWidget* shown = ReaderOrLoaderPageControl->currentWidget();
    return !m_previewMode && (shown == LoaderMRUTabSheet || shown == LoaderWSExplorerTabSheet);
}

bool TDocumentReaderForm::FocusStartPageSearch()
{
    // The handler exists only once the recents sheet has been shown, so it is tested before it is
    // called. With the index browser in front the answer is false.
    return m_newTabHandler && ReaderOrLoaderPageControl->currentWidget() == LoaderMRUTabSheet &&
           m_newTabHandler->FocusStartPageSearch();
}

// Takes one of three ways: a plain open when there is no place to go to, a new tab for a place
// that must not replace the current document, or else a link followed from here.
void TDocumentReaderForm::OpenFromStartPage(const QString& fileName, const QString& openAction, bool newTab)
{
    const bool inUse = activeTabInUse();
    const int active = DocumentTabs->ActiveIndex();
    // A negative index means no active tab, and then no tab may be asked for its pin.
    const bool pinned = active >= 0 && DocumentTabs->Tab(active).Pinned;
    if (openAction.trimmed().isEmpty()) {
        // A pinned tab that is in use forces a new tab here, while a pinned but empty one may
        // still be filled.
        OpenFile(fileName, true, newTab || (pinned && inUse), false);
        return;
    }
    // With Ctrl (or over a pinned tab, which keeps its document) the place
    // opens in a tab of its own, even when the file is shown already.
    if ((newTab || pinned) && inUse) {
        AddDocumentTab(fileName, openAction, true, false);
        return;
    }
    TPDFLink link;
    ParseDestinationText(openAction, link);
    // Set after parsing, so that the link carries this file name whatever the parser wrote there.
    link.Text = fileName;
    TDocumentRenderHandler* current = m_documents ? m_documents->CurrentHandler() : nullptr;
    // When the loaded document is this very file, even under another path, the link names no file
    // and belongs to that document's handler. A handler that has not finished loading does not
    // qualify.
    if (current && current->Loaded && sameFile(current->FileName, fileName)) {
        link.Kind = 1;
        link.Text.clear();
        link.Owner = current;
    } else {
        link.Kind = 2;
    }
    bool found = false, cancelled = false;
    FollowLink(link, true, false, found, cancelled, false);
}

} // namespace tessivo::reader
