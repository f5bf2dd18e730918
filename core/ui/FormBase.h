#pragma once
// What every window of the program stands on. A window derives from
// TFormT<QDialog> (TForm), TFormT<QMainWindow> (TMainForm) or TFormT<QWidget>
// (TFrame for a part that other windows embed), builds its widgets with
// their objectNames and English texts, and calls LoadForm() at the end of
// its constructor, before the code that its creation handler would hold.
// LoadForm gives it the system's UI font, translates it, places it on its
// monitor and sends it the rescale event; the window lays itself out in
// RescaleForm(factor).
//
// Qt scales every window for its monitor's DPI, also when a window moves to
// a monitor of another DPI (its pixels stay, its device pixel ratio changes),
// so the factor that forms receive on creation is 1 and no DPI change ever
// asks a form to lay itself out for a ratio.

#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QComboBox;
class QScreen;
class QFont;

namespace tessivo {

// The rescale event's type; the value of the message it stands for.
inline constexpr int WM_RESCALEFORM = 1124;

class TRescaleEvent : public QEvent {
public:
    // mode 1: creation-time factor, keep it and lay nothing out;
    // mode 2: DPI change, keep it and lay out; mode 0: lay out with the kept one.
    TRescaleEvent(int mode, double factor)
        : QEvent(QEvent::Type(WM_RESCALEFORM)), Mode(mode), Factor(factor) {}
    int Mode;
    double Factor;
};

// value × factor rounded half to even; factor 0: the value; with
// neverSmaller at least the value.
int ScaleByFactor(int value, bool neverSmaller, double factor);
// Modes 1 and 2 store the factor; true for 1 (the handler returns at once).
bool GetRescaleMessageFactor(const TRescaleEvent& event, double& factor);
// Sends (mode 1, 2) or posts (mode 0) the rescale event.
void SendRescale(QWidget* form, int mode, double factor);

enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                 poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// Marks a top-level widget as a form, or a widget as a frame (its widgets
// are translated in its own section).
void MarkAsForm(QWidget* form);
void MarkAsFrame(QWidget* frame);
bool IsForm(const QObject* object);
bool IsFrame(const QObject* object);
void SetFormPosition(QWidget* form, TPosition position);
TPosition FormPosition(const QWidget* form);
void SetDefaultMonitor(QWidget* form, TDefaultMonitor monitor);
TDefaultMonitor DefaultMonitor(const QWidget* form);

// The program's main form (the first form shown by a run).
void SetMainForm(QWidget* form);
QWidget* MainForm();
// The forms that are open, in creation order.
QList<QWidget*> OpenForms();

// The system's UI font where the forms were designed for "Segoe UI".
void UseSegoeUIFont(QWidget* form);
// Finishes loading a form: font, translation, placement, rescale event.
void LoadForm(QWidget* form);

// Places the form on a screen: centred on it (poScreenCenter), centred on the
// main form or the owner form (clamped to the screen's work area, so a form
// lands on the screen asked for even when its reference form spans two), or
// at the same offset as on its current screen.
void PlaceFormOnMonitor(QWidget* form, TPosition position, QScreen* screen);
// The first form of a run goes to the screen under the mouse pointer.
void MoveFormToCursorMonitor(QWidget* form);
// Further forms go to the screen their DefaultMonitor names.
void PlaceFormOnDefaultMonitor(QWidget* form);
// Qt lays every window out for its screen's DPI itself: the factor is 1.
double ScaleFormForMonitor(QWidget* form);
int GetMonitorDPI(QScreen* screen);
// Row height that fits the font (font height + 2 border pixels).
int ItemHeightForFont(const QFont& font);
// The rows of a list, or of a combo box's drop-down list, take the item
// height of the control's font; the drawing of the rows stays as it was.
void AdjustComboItemHeight(QComboBox* combo);
void AdjustListBoxItemHeight(QAbstractItemView* list);
// Every row of the view at this height (0: rows size themselves again).
void SetItemHeight(QAbstractItemView* view, int height);
// The height set with SetItemHeight; 0 when none is set.
int ItemHeight(const QAbstractItemView* view);

// The title bar's help button tells every window; the active one opens the
// guide through `help` instead of the pointer's help mode. True when the
// event was the button's.
bool OpensGuideOnHelpButton(QWidget* form, QEvent* event, std::function<void()> help);

// Shared part of TFormT (not a template).
class TFormState {
public:
    double ScaleFactor = 1.0;
    // Handles a rescale event; true when the form should lay itself out.
    bool Handle(QEvent* event);
};

template <class Base>
class TFormT : public Base {
public:
    explicit TFormT(QWidget* owner, const QString& name, Qt::WindowFlags flags = Qt::WindowFlags())
        : Base(owner, flags)
    {
        this->setObjectName(name);
        if constexpr (std::is_same_v<Base, QWidget>)
            MarkAsFrame(this);
        else
            MarkAsForm(this);
    }
    double ScaleFactor() const { return state_.ScaleFactor; }

protected:
    // Call once the widgets are built.
    void LoadForm() { ::tessivo::LoadForm(this); }
    // Lays the form out for its factor; the default does nothing.
    virtual void RescaleForm(double factor) {}

    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Type(WM_RESCALEFORM)) {
            if (state_.Handle(e))
                RescaleForm(state_.ScaleFactor);
            return true;
        }
        return Base::event(e);
    }

private:
    TFormState state_;
};

using TForm = TFormT<QDialog>;
using TMainForm = TFormT<QMainWindow>;
using TFrame = TFormT<QWidget>;

} // namespace tessivo
