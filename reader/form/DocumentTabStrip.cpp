/*
 * Keeps a row of document tabs in two parallel lists, the records in m_tabs and the visible tabs
 * in a QTabBar, which must agree in length and order. Clicks on the add button, tab changes, close
 * requests and context clicks go to the form through callbacks. m_quiet is raised while the strip
 * itself adds, removes or moves tabs, so that the bar's signals do not run OnChange halfway
 * through. Captions and close buttons are brought up to date by refreshTab, icons by a delayed
 * pass over the whole row.
 */
#include "reader/form/DocumentTabStrip.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

namespace tessivo::reader {

namespace {

// Long enough for a light page opened with its tab to be drawn, short enough
// to pass unseen.
constexpr int ImagesDelayMs = 50;

} // namespace

TDocumentTabStrip::TDocumentTabStrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DocumentTabs"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new QTabBar(this);
    m_bar->setObjectName(QStringLiteral("DocumentTabBar"));
    m_bar->setTabsClosable(true);
    m_bar->setExpanding(false);
    m_bar->setElideMode(Qt::ElideMiddle);
    m_bar->setUsesScrollButtons(true);
    m_bar->installEventFilter(this);
    layout->addWidget(m_bar, 1);
    m_addButton = new QToolButton(this);
    m_addButton->setObjectName(QStringLiteral("DocumentTabsAddButton"));
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setAutoRaise(true);
    layout->addWidget(m_addButton);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (OnAddClick)
            OnAddClick();
    });
    connect(m_bar, &QTabBar::currentChanged, this, [this] {
        if (!m_quiet && OnChange)
            OnChange();
    });
    connect(m_bar, &QTabBar::tabCloseRequested, this, [this](int index) { closeRequested(index); });
}

TDocumentTabStrip::~TDocumentTabStrip() = default;

int TDocumentTabStrip::ActiveIndex() const { return m_bar->currentIndex(); }

void TDocumentTabStrip::SetActiveIndex(int index)
{
    if (index < 0 || index >= Count())
        return;
    if (index == m_bar->currentIndex()) {
        // Activating the active tab still runs the change: the form loads
        // a document put into it.
        if (OnChange)
            OnChange();
        return;
    }
    m_bar->setCurrentIndex(index);
}

int TDocumentTabStrip::AddTab(const QString& text)
{
    auto tab = std::make_unique<TDocumentTab>();
    tab->Text = text;
    m_tabs.push_back(std::move(tab));
    // The first tab of an empty bar becomes current at once and signals it; the flag holds that
    // back. A caller that wants the tab loaded calls SetActiveIndex, which runs OnChange even for
    // the tab already active.
    m_quiet = true;
    const int index = m_bar->addTab(QString());
    m_quiet = false;
    refreshTab(index);
    return index;
}

void TDocumentTabStrip::RemoveTab(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Read before the removal, since the bar then picks another current tab.
    const bool wasActive = index == ActiveIndex();
    // ToLoad and PendingState are destroyed with the record; Handler is a plain pointer and its
    // document is left alone.
    m_tabs.erase(m_tabs.begin() + index);
    m_quiet = true;
    m_bar->removeTab(index);
    m_quiet = false;
    // Called only now, when both lists agree again. Removing the last tab calls nothing, as no tab
    // is left to show.
    if (wasActive && Count() > 0 && OnChange)
        OnChange();
}

void TDocumentTabStrip::SetTabText(int index, const QString& text)
{
    if (index < 0 || index >= Count())
        return;
    Tab(index).Text = text;
    refreshTab(index);
}

int TDocumentTabStrip::PinnedCount() const
{
    int count = 0;
    for (const auto& tab : m_tabs)
        count += tab->Pinned ? 1 : 0;
    return count;
}

int TDocumentTabStrip::SetPinned(int index, bool pinned)
{
    if (index < 0 || index >= Count() || Tab(index).Pinned == pinned)
        return index;
    // Pinned tabs stay first: the tab moves to the border of the two runs.
    int target = PinnedCount();
    // The count was taken before the flag changes. With A and B pinned and C and D not, pinning D
    // gives target 2 and the order A B D C; unpinning A gives 2 - 1 = 1 and the order B A C D.
    if (!pinned)
        target -= 1;
    Tab(index).Pinned = pinned;
    if (target != index) {
        auto moved = std::move(m_tabs[size_t(index)]);
        m_tabs.erase(m_tabs.begin() + index);
        // The target is a position in the list without the moved tab, which is also how moveTab
        // reads it, so both lists end in the same order.
        m_tabs.insert(m_tabs.begin() + target, std::move(moved));
        m_quiet = true;
        m_bar->moveTab(index, target);
        m_quiet = false;
    }
    refreshTab(target);
    return target;
}

QJsonObject TDocumentTabStrip::driverState() const
{
    QJsonArray items;
    for (const auto& tab : m_tabs)
        items.append(tab->Text);
    // Pinned tabs come first, so "pinned" also tells which items they are: a value of 2 means the
    // first two.
    return {{QStringLiteral("items"), items},
            {QStringLiteral("index"), ActiveIndex()},
            {QStringLiteral("pinned"), PinnedCount()}};
}

void TDocumentTabStrip::Refresh()
{
    for (int i = 0; i < Count(); ++i)
        refreshTab(i);
}

void TDocumentTabStrip::refreshTab(int index)
{
    const TDocumentTab& tab = Tab(index);
    // "/docs/a.pdf" is shown as "a.pdf". A path ending in a slash has no file name and falls back
    // to the whole text.
    QString caption = OnGetName ? OnGetName(tab.Text) : QFileInfo(tab.Text).fileName();
    if (caption.isEmpty())
        caption = tab.Text;
    m_bar->setTabText(index, caption);
    m_bar->setTabToolTip(index, tab.Text);
    // The file-type pictures come from the icon theme, whose first look-up
    // reads the theme's index (several milliseconds at a first start): they
    // are set a moment later, so that a document opened with its tab reaches
    // the screen first.
    if (OnGetImage && !m_imagesDue) {
        // Refreshing ten tabs in a row starts one timer, not ten. Count() is read when it fires,
        // so tabs added during the wait get their icons too. With this as its context, the timer
        // does nothing once the strip is destroyed.
        m_imagesDue = true;
        QTimer::singleShot(ImagesDelayMs, this, [this] {
            m_imagesDue = false;
            for (int i = 0; i < Count(); ++i)
                m_bar->setTabIcon(i, OnGetImage(i));
        });
    }
    // A pinned tab has no close button: it closes only once unpinned.
    if (QWidget* button = m_bar->tabButton(index, QTabBar::RightSide))
        button->setVisible(!tab.Pinned);
}

void TDocumentTabStrip::closeRequested(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Without a handler the tab closes; a handler refuses by setting canClose to false, for
    // instance after emptying the tab instead.
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(index, canClose);
    // The callback may have removed tabs itself, so the index is checked again.
    if (canClose && index < Count())
        RemoveTab(index);
}

bool TDocumentTabStrip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        // tabAt gives -1 for a click beside the tabs, and the popup is still asked for. The index
        // is stored first so that the handler can read it through ContextTabIndex.
        m_contextIndex = m_bar->tabAt(menuEvent->pos());
        if (OnContextPopup)
            OnContextPopup(m_contextIndex, menuEvent->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessivo::reader
