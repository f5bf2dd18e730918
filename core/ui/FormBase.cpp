/*
 * Gives the program's windows their common loading, placement and row-height handling. Forms,
 * frames and wanted positions are recorded as dynamic properties, so the functions work on a plain
 * QWidget as well as on a TFormT. LoadForm runs once the widgets exist: font, registration, main
 * form, translation, and for a frame a posted rescale event that comes back through
 * TFormState::Handle. The placement functions read the recorded position and leave the move to
 * PlaceFormOnMonitor. The main form and the form list are process-wide state held in QPointers, so
 * destroyed windows drop out. Separately, SetItemHeight wraps a view's delegate to fix its row
 * height.
 */
#include "core/ui/FormBase.h"

#include "core/ui/Translator.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWhatsThis>
#include <cmath>

namespace tessivo {

namespace {
const char* kForm = "tessivoForm";
const char* kFrame = "tessivoFrame";
const char* kPosition = "tessivoPosition";
const char* kDefaultMonitor = "tessivoDefaultMonitor";

// Turns null when the main form is destroyed; the next window other than a frame to go through
// LoadForm then becomes the main form.
QPointer<QWidget>& mainForm()
{
    static QPointer<QWidget> f;
    return f;
}

QList<QPointer<QWidget>>& formList()
{
    static QList<QPointer<QWidget>> l;
    return l;
}

QScreen* screenOf(const QWidget* w)
{
    if (w) {
        if (QScreen* s = w->screen())
            return s;
    }
    return QGuiApplication::primaryScreen();
}
} // namespace

// With factor 0.5, 5 gives 2 (2.5 to even) and 7 gives 4; with neverSmaller, 5 stays 5.
int ScaleByFactor(int value, bool neverSmaller, double factor)
{
    if (factor == 0)
        return value;
    const int r = int(std::nearbyint(value * factor)); // the default rounding mode: halves to even
    return neverSmaller && r < value ? value : r;
}

bool GetRescaleMessageFactor(const TRescaleEvent& event, double& factor)
{
    if (event.Mode != 1 && event.Mode != 2)
        return false;
    factor = event.Factor;
    return event.Mode == 1;
}

void SendRescale(QWidget* form, int mode, double factor)
{
    if (!form)
        return;
    if (mode == 0) {
        // A posted event arrives from the event loop, after the constructor that called LoadForm
        // has finished, so the derived class's RescaleForm runs. postEvent takes ownership of the
        // event and needs it on the heap; sendEvent does not.
        QCoreApplication::postEvent(form, new TRescaleEvent(0, 0));
    } else {
        TRescaleEvent e(mode, factor);
        QCoreApplication::sendEvent(form, &e);
    }
}

void MarkAsForm(QWidget* form)
{
    form->setProperty(kForm, true);
    formList().removeAll(nullptr);
    // TFormT's constructor and LoadForm both come here for the same form; the check keeps it in
    // the list once.
    if (!formList().contains(form))
        formList().append(form);
}

void MarkAsFrame(QWidget* frame) { frame->setProperty(kFrame, true); }

bool IsForm(const QObject* o)
{
    if (!o || !o->isWidgetType())
        return false;
    // The mark is tested first so that an embedded form, which is no window, still counts.
    // Unmarked windows count too, unless they are menus or frames.
    if (o->property(kForm).toBool())
        return true;
    auto* w = static_cast<const QWidget*>(o);
    return w->isWindow() && !qobject_cast<const QMenu*>(w) && !o->property(kFrame).toBool();
}

bool IsFrame(const QObject* o) { return o && o->property(kFrame).toBool(); }

void SetFormPosition(QWidget* form, TPosition position) { form->setProperty(kPosition, int(position)); }

TPosition FormPosition(const QWidget* form)
{
    const QVariant v = form->property(kPosition);
    return v.isValid() ? TPosition(v.toInt()) : poDesigned;
}

void SetDefaultMonitor(QWidget* form, TDefaultMonitor monitor) { form->setProperty(kDefaultMonitor, int(monitor)); }

TDefaultMonitor DefaultMonitor(const QWidget* form)
{
    const QVariant v = form->property(kDefaultMonitor);
    return v.isValid() ? TDefaultMonitor(v.toInt()) : dmActiveForm;
}

void SetMainForm(QWidget* form) { mainForm() = form; }

QWidget* MainForm() { return mainForm().data(); }

// Returns the registered forms that are still alive, hidden and embedded ones included. A window
// that IsForm accepts without a mark is not among them.
QList<QWidget*> OpenForms()
{
    QList<QWidget*> out;
    formList().removeAll(nullptr);
    for (const QPointer<QWidget>& p : formList())
        out << p.data();
    return out;
}

void UseSegoeUIFont(QWidget* form)
{
    // The designs assume the system's dialog font; here that is the
    // desktop's general font.
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (form->font().family().compare(system.family(), Qt::CaseInsensitive) != 0) {
        QFont f = form->font();
        f.setFamily(system.family());
        form->setFont(f);
    }
}

void LoadForm(QWidget* form)
{
    UseSegoeUIFont(form);
    if (!IsFrame(form))
        MarkAsForm(form);
    // A form embedded in another window is no window itself and cannot become the main form.
    if (!MainForm() && form->isWindow() && !IsFrame(form))
        SetMainForm(form);
    Translator().TranslateComponent(form);
    // Frames take no part in the translator's form steps; they lay out once.
    if (IsFrame(form))
        SendRescale(form, 0, 0);
}

void PlaceFormOnMonitor(QWidget* form, TPosition position, QScreen* screen)
{
    if (!form || !screen)
        return;
    const QRect work = screen->availableGeometry();
    const QSize size = form->frameGeometry().size();
    QPoint topLeft;
    QWidget* reference = nullptr;
    if (position == poMainFormCenter || position == poOwnerFormCenter) {
        reference = MainForm();
        // Without a parent, the main form stands in for the owner.
        if (position == poOwnerFormCenter && form->parentWidget())
            reference = form->parentWidget()->window();
        // A form cannot be centred on itself, so it is centred in the work area instead.
        if (reference == form)
            reference = nullptr;
    }
    if (reference) {
        const QRect r = reference->frameGeometry();
        topLeft = QPoint(r.left() + (r.width() - size.width()) / 2, r.top() + (r.height() - size.height()) / 2);
    } else if (position == poScreenCenter || position == poMainFormCenter || position == poOwnerFormCenter ||
               position == poDesktopCenter) {
        topLeft = QPoint(work.left() + (work.width() - size.width()) / 2, work.top() + (work.height() - size.height()) / 2);
    } else {
        // The same offset on the other screen.
        const QRect current = screenOf(form)->geometry();
        // A form at x = 2020 on a screen starting at 1920 goes to x = 100 on a screen starting at
        // 0.
        topLeft = form->pos() - current.topLeft() + screen->geometry().topLeft();
    }
    // Always on the screen asked for, inside its work area where it fits.
    topLeft.setX(std::max(work.left(), std::min(topLeft.x(), work.right() + 1 - size.width())));
    // bottom() is the last row inside, hence + 1: with a bottom of 1039 and a height of 300, y is
    // at most 740. The maximum is taken last, so a form too large for the work area keeps its top
    // left corner on it.
    topLeft.setY(std::max(work.top(), std::min(topLeft.y(), work.bottom() + 1 - size.height())));
    form->move(topLeft);
}

void MoveFormToCursorMonitor(QWidget* form)
{
    if (FormPosition(form) == poDesktopCenter)
        return;
    QScreen* target = QGuiApplication::screenAt(QCursor::pos());
    if (!target || target == screenOf(form))
        return;
    PlaceFormOnMonitor(form, FormPosition(form), target);
    // Resets the position after the move, so a later PlaceFormOnDefaultMonitor keeps the form's
    // offset instead of centring it again.
    SetFormPosition(form, poDesigned);
}

void PlaceFormOnDefaultMonitor(QWidget* form)
{
    const TDefaultMonitor dm = DefaultMonitor(form);
    if (dm == dmDesktop || !MainForm())
        return;
    QScreen* target = nullptr;
    if (dm == dmMainForm)
        target = screenOf(MainForm());
    else if (dm == dmActiveForm)
        target = QApplication::activeWindow() ? screenOf(QApplication::activeWindow()) : nullptr;
    else
        target = QGuiApplication::primaryScreen();
    if (!target || target == screenOf(form) || !QGuiApplication::screens().contains(target))
        return;
    const TPosition p = FormPosition(form);
    // A form centred on the main form is centred on the target screen instead, and one centred on
    // its owner keeps its offset, so neither is pulled towards its reference form.
    PlaceFormOnMonitor(form, p == poScreenCenter || p == poMainFormCenter ? poScreenCenter : poDesigned, target);
}

double ScaleFormForMonitor(QWidget*) { return 1.0; }

int GetMonitorDPI(QScreen* screen)
{
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

int ItemHeightForFont(const QFont& font) { return QFontMetrics(font).height() + 2; }

namespace {
// Gives every row one height and leaves everything else to the delegate the
// view had, so that rows a form draws itself keep their drawing.
class TItemHeightDelegate : public QAbstractItemDelegate {
public:
    TItemHeightDelegate(QAbstractItemDelegate* inner, int height, QObject* parent)
        : QAbstractItemDelegate(parent), Inner(inner), Height(height)
    {
        // The view listens only to the delegate it was given, so the inner one's signals are
        // passed on; without this its editors could not commit or close.
        if (Inner) {
            connect(Inner, &QAbstractItemDelegate::commitData, this, &QAbstractItemDelegate::commitData);
            connect(Inner, &QAbstractItemDelegate::closeEditor, this, &QAbstractItemDelegate::closeEditor);
            connect(Inner, &QAbstractItemDelegate::sizeHintChanged, this, &QAbstractItemDelegate::sizeHintChanged);
        }
    }
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        if (Inner)
            Inner->paint(p, o, i);
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        const QSize s = Inner ? Inner->sizeHint(o, i) : QSize();
        return Height > 0 ? QSize(s.width(), Height) : s;
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        return Inner ? Inner->createEditor(parent, o, i) : nullptr;
    }
    // An editor goes back to the delegate that made it; once that one is gone, the base class
    // disposes of it.
    void destroyEditor(QWidget* editor, const QModelIndex& i) const override
    {
        if (Inner)
            Inner->destroyEditor(editor, i);
        else
            QAbstractItemDelegate::destroyEditor(editor, i);
    }
    void setEditorData(QWidget* editor, const QModelIndex& i) const override
    {
        if (Inner)
            Inner->setEditorData(editor, i);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* m, const QModelIndex& i) const override
    {
        if (Inner)
            Inner->setModelData(editor, m, i);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        if (Inner)
            Inner->updateEditorGeometry(editor, o, i);
    }
    bool editorEvent(QEvent* e, QAbstractItemModel* m, const QStyleOptionViewItem& o, const QModelIndex& i) override
    {
        return Inner && Inner->editorEvent(e, m, o, i);
    }
    bool helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& o, const QModelIndex& i) override
    {
        return Inner ? Inner->helpEvent(e, v, o, i) : QAbstractItemDelegate::helpEvent(e, v, o, i);
    }
    QList<int> paintingRoles() const override { return Inner ? Inner->paintingRoles() : QList<int>(); }
    // The view filters its editors' keys through its delegate: the inner
    // one knows what commits or closes them.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        QObject* inner = Inner.data();
        // False lets the event go on to the editor.
        return inner && inner->eventFilter(object, event);
    }

    // A QPointer, because this delegate does not own the inner one and may outlive it; the methods
    // above therefore test it on each call.
    QPointer<QAbstractItemDelegate> Inner;
    int Height;
};
} // namespace

void SetItemHeight(QAbstractItemView* view, int height)
{
    if (!view)
        return;
    // dynamic_cast, because the class has no Q_OBJECT, which qobject_cast needs. An existing
    // wrapper is reused, not wrapped again: heights 20, 24 and 0 in turn create it, update it and
    // put the first delegate back.
    auto* current = dynamic_cast<TItemHeightDelegate*>(view->itemDelegate());
    if (current && height <= 0 && current->Inner) {
        view->setItemDelegate(current->Inner.data());
        current->deleteLater();
    } else if (current) {
        current->Height = std::max(height, 0);
    } else if (height > 0) {
        // setItemDelegate takes no ownership, so the view is made the wrapper's parent.
        view->setItemDelegate(new TItemHeightDelegate(view->itemDelegate(), height, view));
    }
    // Changing Height announces nothing to the view, so the new layout is asked for here.
    view->doItemsLayout();
}

int ItemHeight(const QAbstractItemView* view)
{
    const auto* current = view ? dynamic_cast<const TItemHeightDelegate*>(view->itemDelegate()) : nullptr;
    return current ? current->Height : 0;
}

void AdjustComboItemHeight(QComboBox* combo)
{
    // Every kind of combo box here drops its list down (none shows it
    // below the edit for good), so every one takes the height.
    if (combo)
        SetItemHeight(combo->view(), ItemHeightForFont(combo->font()));
}

void AdjustListBoxItemHeight(QAbstractItemView* list)
{
    if (list)
        SetItemHeight(list, ItemHeightForFont(list->font()));
}

bool TFormState::Handle(QEvent* event)
{
    // The cast relies on the type check in TFormT::event. Modes 0 and 2 give true, while mode 1
    // only stores the factor.
    auto* e = static_cast<TRescaleEvent*>(event);
    return !GetRescaleMessageFactor(*e, ScaleFactor);
}

bool OpensGuideOnHelpButton(QWidget* form, QEvent* event, std::function<void()> help)
{
    if (event->type() != QEvent::EnterWhatsThisMode || !form->isVisible() || !form->isActiveWindow())
        return false;
    // Deferred to the event loop because the event arrives while the help mode is still being
    // entered. With form as the context, the call is dropped if the form is destroyed first.
    QTimer::singleShot(0, form, [help = std::move(help)] {
        QWhatsThis::leaveWhatsThisMode();
        help();
    });
    return true;
}

} // namespace tessivo
