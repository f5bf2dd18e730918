#pragma once
// TDocumentTabStrip: the reader's document tabs. Each tab holds the
// document's full path and an object (nothing, a document to load, or the
// document's handler); pinned tabs come first and are marked by a flag, so
// a file name may hold any character. Captions show the file-name part and
// the hint the full path; an add button and per-tab close buttons ask the
// form through events.

#include "reader/framework/DocumentRecords.h"

#include <QJsonObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QTabBar;
class QToolButton;
class QIcon;

namespace tessivo::reader {

class TDocumentRenderHandler;

struct TDocumentTab {
    QString Text;  // full path, empty for an empty tab
    bool Pinned = false;
    // At most one of the two: a document chosen but not loaded, or the
    // loaded document's handler (owned by the form's documents).
    std::unique_ptr<TDocumentToLoadInfoObj> ToLoad;
    TDocumentRenderHandler* Handler = nullptr;
    // A destination kept as text (pinned tabs are stored with it).
    QString DestinationText;
    // The destination an open brought while the tab was left (Kind 0:
    // none); shown when the tab comes back.
    TPDFLink PendingDestination;
    // The view a document moved or cloned here shows once loaded.
    std::unique_ptr<TDocReaderState> PendingState;
    // Why the tab's last open failed, shown again when the tab comes back.
    QString OpenError;
    bool HasObject() const { return ToLoad || Handler; }
};

class TDocumentTabStrip : public QWidget {
    Q_OBJECT
public:
    explicit TDocumentTabStrip(QWidget* parent = nullptr);
    ~TDocumentTabStrip() override;

    int Count() const { return int(m_tabs.size()); }
    int ActiveIndex() const;
    void SetActiveIndex(int index);
    TDocumentTab& Tab(int index) { return *m_tabs[size_t(index)]; }
    const TDocumentTab& Tab(int index) const { return *m_tabs[size_t(index)]; }
    // Appends a tab (after every other) and answers its index.
    int AddTab(const QString& text);
    void RemoveTab(int index);
    void SetTabText(int index, const QString& text);
    // Pinning moves the tab to the end of the pinned ones, unpinning to
    // the start of the others; answers the tab's new index.
    int SetPinned(int index, bool pinned);
    int PinnedCount() const;
    // The tab of the last context click, -1 when none.
    int ContextTabIndex() const { return m_contextIndex; }
    QTabBar* Bar() const { return m_bar; }
    QToolButton* AddButton() const { return m_addButton; }
    // Refreshes the captions, hints and images of every tab.
    void Refresh();
    // For the window driver: "items" (full paths), "index", "pinned".
    Q_INVOKABLE QJsonObject driverState() const;

    // Events.
    std::function<void()> OnAddClick;
    std::function<void()> OnChange;
    // Whether a tab may close (the form may also empty it instead).
    std::function<void(int index, bool& canClose)> OnCloseQuery;
    std::function<QIcon(int index)> OnGetImage;
    std::function<void(int index, const QPoint& globalPos)> OnContextPopup;
    // The caption of a tab; the default is the file-name part.
    std::function<QString(const QString& text)> OnGetName;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshTab(int index);
    void closeRequested(int index);

    QTabBar* m_bar;
    QToolButton* m_addButton;
    std::vector<std::unique_ptr<TDocumentTab>> m_tabs;
    int m_contextIndex = -1;
    bool m_quiet = false;
    bool m_imagesDue = false;  // the tabs' pictures are to be set a moment later
};

} // namespace tessivo::reader
