#include "reader/window/ReaderMainForm.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/ui/Prompter.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "reader/startpage/StartPage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

namespace tessivo::reader {

namespace {

TReaderMainForm* g_window = nullptr;

// A refused file's line: the file and why, as the reader's other refusals read.
QString refusedLine(const QString& fileName, QString reason)
{
    reason = reason.trimmed();
    if (reason.isEmpty())
        reason = QStringLiteral("the document could not be opened");
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    reason[0] = reason[0].toLower();
    return fileName + QStringLiteral(": ") + reason;
}

QStringList droppedFiles(const QMimeData* data)
{
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

} // namespace

// A hand-over waiting for the opens of its files.
struct TReaderMainForm::THandOver {
    QStringList Files;   // given to the reader form
    QStringList Told;    // refused before they came, told by the window
    QStringList Refused; // the answer's lines
    QStringList Settled; // files whose open ended while the form placed them
    QStringList Opening; // files whose open runs now
    bool Placing = true;
    bool Answered = false;
    THandOverAnswer Answer;
    QTimer Bound;
};

QRect PlaceOnWorkArea(QRect r, const QList<QRect>& workAreas)
{
    if (workAreas.isEmpty())
        return r;
    const QRect work = workAreas.first();
    if (r.width() < 200)
        r.setWidth(std::min(work.width(), std::max(200, work.width() * 70 / 100)));
    if (r.height() < 200)
        r.setHeight(std::min(work.height(), std::max(200, work.height() * 80 / 100)));
    for (const QRect& area : workAreas) {
        const QRect common = area.intersected(r);
        if (common.width() >= 100 && common.height() >= 50)
            return r;
    }
    r.setSize(r.size().boundedTo(work.size()));
    r.moveTopLeft(QPoint(work.left() + (work.width() - r.width()) / 2, work.top() + (work.height() - r.height()) / 2));
    return r;
}

TReaderMainForm::TReaderMainForm(QWidget* owner) : TFormT<QMainWindow>(owner, QStringLiteral("ReaderMainForm"))
{
    // The kinds of documents this window shows.
    static const bool registered = [] {
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        return true;
    }();
    (void)registered;
    m_baseTitle = QStringLiteral("PDF-Tessivo Reader");
    setWindowTitle(m_baseTitle);
    m_form = new TDocumentReaderForm(this, false, false);
    setCentralWidget(m_form);
    qApp->installEventFilter(this);
    m_form->OnActiveDocumentChange = [this] {
        UpdateCaption();
        focusViewOnOpen();
    };
    m_form->OnOpenOutcome = [this](const QString& fileName, TDocumentReaderForm::TOpenOutcome outcome,
                                   const QString& reason) { openOutcome(fileName, outcome, reason); };
    setAcceptDrops(true);
    g_window = this;
    if (TWindowDriver::Active()) {
        m_renderWatch.setInterval(10);
        connect(&m_renderWatch, &QTimer::timeout, this, [this] { watchRendering(); });
        m_renderWatch.start();
    }
    tessivo::LoadForm(this);
    loadPlacement();
}

TReaderMainForm::~TReaderMainForm()
{
    qApp->removeEventFilter(this);
    m_form->OnOpenOutcome = nullptr;
    // Whoever handed files over is not left waiting.
    for (const std::shared_ptr<THandOver>& handOver : std::vector(m_handOvers))
        answerHandOver(handOver);
    if (g_window == this)
        g_window = nullptr;
}

TReaderMainForm* TReaderMainForm::Instance() { return g_window; }

QString TReaderMainForm::WaitingFor() const
{
    // The prompt is disabled while the password it took is being tried.
    const TPasswordPrompt* prompt = m_form->PasswordPrompt();
    return prompt && prompt->isEnabled() ? QStringLiteral("password") : QString();
}

void TReaderMainForm::UpdateCaption()
{
    const QString name = m_form->GetDocumentFileName();
    const QString caption = name.isEmpty() ? m_baseTitle : m_baseTitle + QStringLiteral(" - ") + name;
    if (caption == windowTitle())
        return;
    setWindowTitle(caption);
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("title")}, {QStringLiteral("text"), caption}});
}

QStringList TReaderMainForm::OpenFiles(const QStringList& files)
{
    QStringList rest = files;
    const QStringList refused = m_form->OpenFiles(rest, false);
    m_focusViewOnOpen = true;
    focusViewOnOpen();
    UpdateCaption();
    return refused;
}

void TReaderMainForm::focusViewOnOpen()
{
    // The reader form is the window's active control: its page view once
    // the opened document is in it. Until then the view may be disabled and
    // the focus go elsewhere as the window is activated.
    TDocReader* view = m_form->Reader();
    if (!m_focusViewOnOpen || !view || !view->isEnabled() || !view->isVisibleTo(this)
        || view->focusPolicy() == Qt::NoFocus)
        return;
    view->setFocus();
    // Shown, or the open is over without a document.
    if (view->Document() || !IsBusy())
        m_focusViewOnOpen = false;
}

void TReaderMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TReaderMainForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (!droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TReaderMainForm::dropEvent(QDropEvent* event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The file manager waits for the drop to end: a message about a file
    // the reader cannot open must not hold it.
    OpenFilesLater(files);
}

void TReaderMainForm::OpenFilesLater(const QStringList& files)
{
    if (files.isEmpty())
        return;
    ++m_opensPending;
    QTimer::singleShot(0, this, [this, files] {
        --m_opensPending;
        OpenFiles(files);
    });
}

void TReaderMainForm::HandOver(const QStringList& files, const QStringList& refused, THandOverAnswer answered)
{
    auto handOver = std::make_shared<THandOver>();
    handOver->Files = files;
    handOver->Refused = refused;
    handOver->Told = refused;
    handOver->Answer = std::move(answered);
    m_handOvers.push_back(handOver);
    // The bound runs from the hand-over on, so that no message the opens
    // raise can hold the answer longer.
    handOver->Bound.setSingleShot(true);
    connect(&handOver->Bound, &QTimer::timeout, this,
            [this, weak = std::weak_ptr<THandOver>(handOver)] {
                if (const std::shared_ptr<THandOver> h = weak.lock())
                    answerHandOver(h);
            });
    handOver->Bound.start(HandOverAnswerMs);
    ++m_opensPending;
    QTimer::singleShot(0, this, [this, handOver] {
        --m_opensPending;
        if (!handOver->Files.isEmpty())
            for (const QString& line : OpenFiles(handOver->Files))
                if (!handOver->Refused.contains(line))
                    handOver->Refused << line;
        handOver->Placing = false;
        // The form opens one document now; the others wait in their tabs
        // until shown, and are told then.
        const TWorkTaskPtr pending = m_form->Documents().PendingOpenTask();
        if (pending && handOver->Files.contains(pending->FileName) && !handOver->Settled.contains(pending->FileName))
            handOver->Opening << pending->FileName;
        if (handOver->Opening.isEmpty())
            answerHandOver(handOver);
        // The files refused before they came here, in one message, which a
        // person reads while the answer goes.
        if (!handOver->Told.isEmpty())
            TPrompter(this).Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                                 handOver->Told.join(u'\n'));
    });
}

void TReaderMainForm::openOutcome(const QString& fileName, TDocumentReaderForm::TOpenOutcome outcome,
                                  const QString& reason)
{
    // Answering takes a hand-over off the list.
    for (const std::shared_ptr<THandOver>& handOver : std::vector(m_handOvers)) {
        if (handOver->Answered)
            continue;
        if (handOver->Placing) {
            if (!handOver->Files.contains(fileName) || handOver->Settled.contains(fileName))
                continue;
            handOver->Settled << fileName;
        } else if (!handOver->Opening.removeOne(fileName)) {
            continue;
        }
        if (outcome == TDocumentReaderForm::TOpenOutcome::Failed)
            handOver->Refused << refusedLine(fileName, reason);
        if (!handOver->Placing && handOver->Opening.isEmpty())
            answerHandOver(handOver);
    }
}

void TReaderMainForm::answerHandOver(const std::shared_ptr<THandOver>& handOver)
{
    if (handOver->Answered)
        return;
    handOver->Answered = true;
    handOver->Bound.stop();
    m_handOvers.erase(std::remove(m_handOvers.begin(), m_handOvers.end(), handOver), m_handOvers.end());
    if (handOver->Answer)
        handOver->Answer(handOver->Refused);
}

void TReaderMainForm::showEvent(QShowEvent* event)
{
    TFormT<QMainWindow>::showEvent(event);
    // Driven, or with nobody to answer, the run ends after the drive
    // file's last step instead of waiting for a person.
    if (m_reported || !(TWindowDriver::Active() || TWindowDriver::Unattended()))
        return;
    m_reported = true;
    // The reader's own steps (open, tab, pin, password, rescale).
    TWindowDriver::SetStepHandler(&TDocumentReaderForm::DriveStep);
    TWindowDriver::Shown(this, QStringLiteral("Reader"), [this] {
        // The threads of the process: closed tabs leave no worker behind.
        // Qt's shared pool (picture scaling and conversion) keeps its idle
        // threads for half a minute; they belong to no document.
        int threads = 0;
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() != "Thread (pooled)")
                ++threads;
        }
        int workers = 0;
        for (const auto& handler : m_form->Documents().Handlers())
            workers += handler->WorkerRunning() ? 1 : 0;
        return QJsonObject{{QStringLiteral("documentFile"), m_form->GetDocumentFileName()},
                           {QStringLiteral("tabs"), m_form->DocumentTabs->Count()},
                           {QStringLiteral("views"), m_form->ViewsState()},
                           {QStringLiteral("threads"), threads},
                           {QStringLiteral("workers"), workers}};
    });
    TWindowDriver::Drive(this);
}

void TReaderMainForm::closeEvent(QCloseEvent* event)
{
    // Outline changes not saved are asked about: Cancel keeps the window.
    if (m_form && !m_form->AskAllOutlineChanges()) {
        event->ignore();
        return;
    }
    // With nobody present the files handed over finish opening first, so
    // that a failure is told and answered; each hand-over has its bound.
    if (!m_handOvers.empty() && TWindowDriver::Unattended()) {
        QEventLoop wait;
        QTimer check;
        connect(&check, &QTimer::timeout, &wait, [&] {
            if (m_handOvers.empty())
                wait.quit();
        });
        check.start(5);
        QTimer::singleShot(HandOverAnswerMs, &wait, &QEventLoop::quit);
        wait.exec();
    }
    for (const std::shared_ptr<THandOver>& handOver : std::vector(m_handOvers))
        answerHandOver(handOver);
    savePlacement();
    event->accept();
    TFormT<QMainWindow>::closeEvent(event);
}

void TReaderMainForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        FormHelp();
        event->accept();
        return;
    }
    if (FormShortCut(*event)) {
        event->accept();
        return;
    }
    TFormT<QMainWindow>::keyPressEvent(event);
}

bool TReaderMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_form || !watched->isWidgetType())
        return TFormT<QMainWindow>::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool letter = text.size() == 1 && text.at(0).unicode() < 0x80 && text.at(0).isLetterOrNumber() &&
                        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!letter || widget->window() != this || !m_form->StartPageShown())
        return TFormT<QMainWindow>::eventFilter(watched, event);
    // A box that takes text keeps its keys.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w))
            return TFormT<QMainWindow>::eventFilter(watched, event);
    if (!m_form->FocusStartPageSearch())
        return TFormT<QMainWindow>::eventFilter(watched, event);
    // The key is typed once more, now into the search box.
    // (straight to the box's edit: a window that is not active has no
    // focus widget to send it to).
    if (QWidget* box = m_form->StartPageHandler()->SearchBox->lineEdit(); box != widget) {
        QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(box, &again);
        QKeyEvent up(QEvent::KeyRelease, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(box, &up);
    }
    return true;
}

bool TReaderMainForm::FormShortCut(const QKeyEvent& event) { return m_form && m_form->IsShortCut(event); }

void TReaderMainForm::FormHelp() { ShowUserGuide(this, 0); }

bool TReaderMainForm::event(QEvent* event)
{
    // The rescale event is the reader form's to lay out; its answer is the
    // window's.
    if (int(event->type()) == WM_RESCALEFORM && m_form) {
        TFormT<QMainWindow>::event(event);
        return QCoreApplication::sendEvent(m_form, event);
    }
    return TFormT<QMainWindow>::event(event);
}

void TReaderMainForm::watchRendering()
{
    TDocReader* view = m_form->Reader();
    IGenericDocument* document = view ? view->Document() : nullptr;
    if (!document || document == m_renderedDocument || IsBusy() || !isVisible() || !view->PendingPages().empty()
        || view->VisibleCount() <= 0 || view->ListedPages().empty())
        return;
    m_renderedDocument = document;
    // On the screen before it is reported: painted and flushed.
    view->viewport()->repaint();
    reportToolbar();
    const int page = view->ListedPages().front();
    const QRect rect = view->PageLayout(page).ScreenRect.intersected(view->viewport()->rect());
    const QPoint global = view->viewport()->mapToGlobal(rect.topLeft());
    const QRect full = view->PageLayout(page).ScreenRect;
    const QPoint fullGlobal = view->viewport()->mapToGlobal(full.topLeft());
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("pageshown")},
                           {QStringLiteral("page"), page},
                           {QStringLiteral("shown"), QJsonArray{global.x(), global.y(), rect.width(), rect.height()}},
                           {QStringLiteral("rect"), QJsonArray{fullGlobal.x(), fullGlobal.y(), full.width(), full.height()}},
                           {QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()}});
}

void TReaderMainForm::reportToolbar()
{
    QToolBar* bar = m_form->ToolBar1;
    if (!bar || !bar->isVisible())
        return;
    bar->repaint();
    QJsonArray buttons;
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (!button->isVisible() || button->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QAction* action = button->defaultAction();
        const QString name = !button->objectName().isEmpty() ? button->objectName()
                                                             : action ? action->objectName() : QString();
        const QPoint at = button->mapToGlobal(QPoint(0, 0));
        buttons.append(QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("rect"), QJsonArray{at.x(), at.y(), button->width(), button->height()}},
            {QStringLiteral("iconSize"), QJsonArray{button->iconSize().width(), button->iconSize().height()}},
            {QStringLiteral("toolTip"), button->toolTip()},
            {QStringLiteral("enabled"), button->isEnabled()}});
    }
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("toolbar")}, {QStringLiteral("buttons"), buttons}});
}

void TReaderMainForm::loadPlacement()
{
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            areas << s->availableGeometry();
    if (!areas.isEmpty()) {
        // Before a place is kept: 70 % by 80 % of the work area, centred.
        const QRect work = areas.first();
        const QSize size(work.width() * 70 / 100, work.height() * 80 / 100);
        setGeometry(QRect(work.topLeft() + QPoint((work.width() - size.width()) / 2,
                                                  (work.height() - size.height()) / 2),
                          size));
    }
    TRegistry reg(false);
    try {
        if (!reg.OpenKeyReadOnly(QString::fromLatin1(ReaderWindowPlacementKey)))
            return;
        auto read = [&](const char* name, int def) {
            const QString n = QString::fromLatin1(name);
            return reg.ValueExists(n) && reg.GetDataType(n) == RegType::DWord ? reg.ReadInteger(n) : def;
        };
        const QRect stored(read("Left", x()), read("Top", y()), read("Width", width()), read("Height", height()));
        setGeometry(PlaceOnWorkArea(stored, areas));
        if (read("State", 0) == 2)
            setWindowState(Qt::WindowMaximized);
    } catch (const std::exception&) {
    }
}

void TReaderMainForm::savePlacement() const
{
    TRegistry reg(true);
    try {
        if (!reg.OpenKey(QString::fromLatin1(ReaderWindowPlacementKey), true))
            return;
        const bool maximized = windowState() & Qt::WindowMaximized;
        const QRect r = maximized ? normalGeometry() : geometry();
        reg.WriteInteger(QStringLiteral("State"), maximized ? 2 : 0);
        reg.WriteInteger(QStringLiteral("Left"), r.left());
        reg.WriteInteger(QStringLiteral("Top"), r.top());
        reg.WriteInteger(QStringLiteral("Width"), r.width());
        reg.WriteInteger(QStringLiteral("Height"), r.height());
    } catch (const std::exception&) {
        // A settings store that cannot be written loses the placement only.
    }
}

namespace {

// A window not yet shown moved to the screen under pointer (nothing when no
// screen is there): centred without a kept place, else at the same offset
// from that screen's corner as from its own, inside the work area.
void MoveToPointerScreen(QWidget* window, QPoint pointer, bool keptPlace)
{
    QScreen* target = QGuiApplication::screenAt(pointer);
    if (!target)
        return;
    if (!keptPlace) {
        PlaceFormOnMonitor(window, poScreenCenter, target);
        return;
    }
    // The kept place by the window's geometry, not by the screen Qt may
    // already have given it: the same offset on the screen under pointer.
    QScreen* current = QGuiApplication::screenAt(window->geometry().center());
    if (!current)
        current = QGuiApplication::primaryScreen();
    if (current == target)
        return;
    // The client rectangle, as the place is kept and restored.
    const QRect work = target->availableGeometry();
    const QSize size = window->geometry().size().boundedTo(work.size());
    QPoint topLeft = window->geometry().topLeft() - current->geometry().topLeft() + target->geometry().topLeft();
    topLeft.setX(std::max(work.left(), std::min(topLeft.x(), work.right() + 1 - size.width())));
    topLeft.setY(std::max(work.top(), std::min(topLeft.y(), work.bottom() + 1 - size.height())));
    window->setGeometry(QRect(topLeft, size));
}

} // namespace

QStringList OpenInReaderWindow(const QStringList& files, QPoint pointer, bool dropped,
                               TReaderMainForm::THandOverAnswer answered)
{
    TReaderMainForm* window = TReaderMainForm::Instance();
    if (!window) {
        // The engine loads on a thread of its own while the window is built.
        PreloadPdfEngine();
        window = new TReaderMainForm;
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A start keeps the window's place; a drop brings the window to the
        // screen the files were dropped on, at its kept offset there.
        const bool keptPlace = TRegistry(false).KeyExists(QString::fromLatin1(ReaderWindowPlacementKey));
        if (!keptPlace || dropped)
            MoveToPointerScreen(window, pointer, keptPlace);
    } else if (window->isMinimized()) {
        // Back as it was before: a maximised window stays maximised.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    // The files open from the event loop: a caller across the bus is
    // answered with what the reader cannot open once the opens have ended,
    // not after a person has read the message about it.
    QStringList refused, accepted;
    for (const QString& file : files) {
        if (const QString why = TDocumentReaderForm::OpenRefusal(file); !why.isEmpty())
            refused << file + QStringLiteral(": ") + why;
        else
            accepted << file;
    }
    window->HandOver(accepted, refused, std::move(answered));
    window->show();
    window->raise();
    window->activateWindow();
    return refused;
}

} // namespace tessivo::reader
