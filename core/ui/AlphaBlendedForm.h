#pragma once
// Translucent frameless windows laid over another control: a message over a
// list view (a 14-point text on a sky-blue panel) and the blue flash that
// marks a window being brought forward. The caller frees them.

#include <QWidget>

class QLabel;

namespace tessivo {

class TAlphaBlendedForm : public QWidget {
public:
    // The alpha of a message overlay (of 255).
    static constexpr int MessageAlpha = 200;

    // A borderless window over the control's visible area, showing the text
    // centred in a 14-point sky-blue panel; shown at once.
    static TAlphaBlendedForm* CreateMessageOverlay(QWidget* control, const QString& text);
    // A translucent blue window over the control, shown at once; it hides
    // itself after ms milliseconds (0: stays until freed).
    static TAlphaBlendedForm* CreateFlash(QWidget* control, int ms = 300);

    QLabel* Panel = nullptr;
    int Alpha() const { return alpha_; }

private:
    explicit TAlphaBlendedForm(QWidget* control, int alpha);
    int alpha_;
};

} // namespace tessivo
