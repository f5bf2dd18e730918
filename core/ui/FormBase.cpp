#include "core/ui/FormBase.h"

#include "core/ui/Translator.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <cmath>

namespace tessivo {

namespace {
const char* kForm = "tessivoForm";
const char* kFrame = "tessivoFrame";
const char* kPosition = "tessivoPosition";
const char* kDefaultMonitor = "tessivoDefaultMonitor";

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
    if (!formList().contains(form))
        formList().append(form);
}

void MarkAsFrame(QWidget* frame) { frame->setProperty(kFrame, true); }

bool IsForm(const QObject* o)
{
    if (!o || !o->isWidgetType())
        return false;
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
        if (position == poOwnerFormCenter && form->parentWidget())
            reference = form->parentWidget()->window();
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
        topLeft = form->pos() - current.topLeft() + screen->geometry().topLeft();
    }
    // Always on the screen asked for, inside its work area where it fits.
    topLeft.setX(std::max(work.left(), std::min(topLeft.x(), work.right() + 1 - size.width())));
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
    PlaceFormOnMonitor(form, p == poScreenCenter || p == poMainFormCenter ? poScreenCenter : poDesigned, target);
}

double ScaleFormForMonitor(QWidget*) { return 1.0; }

int GetMonitorDPI(QScreen* screen)
{
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : 96;
}

int ItemHeightForFont(const QFont& font) { return QFontMetrics(font).height() + 2; }

bool TFormState::Handle(QEvent* event)
{
    auto* e = static_cast<TRescaleEvent*>(event);
    return !GetRescaleMessageFactor(*e, ScaleFactor);
}

void TFormState::Watch(QWidget* form)
{
    // A move to a screen of another logical DPI: the form lays itself out
    // again for the ratio (Qt has already scaled its pixels).
    QWindow* w = form->windowHandle();
    if (!w || Watched)
        return;
    Watched = true;
    auto last = std::make_shared<int>(GetMonitorDPI(w->screen()));
    QPointer<QWidget> target(form);
    QObject::connect(w, &QWindow::screenChanged, form, [target, last](QScreen* s) {
        const int dpi = GetMonitorDPI(s);
        if (!target || dpi == *last)
            return;
        const double factor = double(dpi) / *last;
        *last = dpi;
        SendRescale(target, 2, factor);
    });
}

} // namespace tessivo
