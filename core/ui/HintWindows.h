#pragma once
// Hint texts written with escape pairs in language files, and the hint
// windows that show them. A tool window installs the hint-window kind it
// needs for as long as it exists (THintWindowClassScope); the application's
// tooltips are then drawn by that kind, and the previous kind comes back
// when the window goes.

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;

namespace tessivo {

// Escape + n (either case) becomes CR LF, escape + t (either case) a tab.
QString ExpandLineEscapes(const QString& text, QChar escape);

// Expands the escapes and lays tabbed lines out in two columns: every line
// with a tab becomes its name, spaces up to the longest name, and its value.
// A text with an escaped tab gets the " >" prefix that selects the
// fixed-pitch font of TEscapedTabsHintWindow. Every line ends with CR LF.
QString FormatTabbedHint(const QString& text, QChar escape);

enum class THintWindowKind { Default, Tabbed, EscapedTabs, UTF8 };

// The kind that draws the application's tooltips now.
THintWindowKind HintWindowKind();
// Installs a kind; the previous one.
THintWindowKind SetHintWindowKind(THintWindowKind kind);

// How long a tooltip stays, in milliseconds (10000 unless set); setting it
// answers the previous value.
int HintHidePause();
int SetHintHidePause(int ms);

// Installs a kind (and, when given, how long its hints stay) while it
// exists and puts the previous ones back.
class THintWindowClassScope {
public:
    explicit THintWindowClassScope(THintWindowKind kind, int hidePauseMs = 0)
        : saved_(SetHintWindowKind(kind)), savedPause_(hidePauseMs > 0 ? SetHintHidePause(hidePauseMs) : 0)
    {
    }
    ~THintWindowClassScope()
    {
        SetHintWindowKind(saved_);
        if (savedPause_ > 0)
            SetHintHidePause(savedPause_);
    }
    THintWindowClassScope(const THintWindowClassScope&) = delete;
    THintWindowClassScope& operator=(const THintWindowClassScope&) = delete;

private:
    THintWindowKind saved_;
    int savedPause_;
};

// A tooltip window that measures and draws its text itself.
class THintWindow : public QWidget {
public:
    explicit THintWindow(QWidget* parent = nullptr);
    // The window's size for the hint, at most maxWidth wide (the text's).
    virtual QRect CalcHintRect(int maxWidth, const QString& hint) = 0;
    // Shows the hint with its top left at pos (kept on the screen).
    void ActivateHint(const QPoint& pos, const QString& hint);
    QString Text() const { return text_; }

protected:
    QString text_;
};

// Expands tabs every TabLength() average character widths.
class TTabbedHintWindow : public THintWindow {
public:
    explicit TTabbedHintWindow(QWidget* parent = nullptr);
    QRect CalcHintRect(int maxWidth, const QString& hint) override;
    // 6 on screens of 120 dpi and more, else 8.
    int TabLength() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The text as drawn (subclasses may choose a font on the way).
    virtual QString DrawnText(const QString& hint) { return hint; }
    QFont drawFont_;
};

// Draws a hint that starts with " >" without those two characters in the
// system's fixed-pitch font, any other hint in the tooltip font.
class TEscapedTabsHintWindow : public TTabbedHintWindow {
public:
    explicit TEscapedTabsHintWindow(QWidget* parent = nullptr);
    // Selects the font for the hint; the text to draw.
    QString PrepareText(const QString& hint);
    bool FixedInUse() const { return fixedInUse_; }
    const QFont& CurrentFont() const { return drawFont_; }

protected:
    QString DrawnText(const QString& hint) override { return PrepareText(hint); }

private:
    bool fixedInUse_ = false;
};

// The word-wrapped tooltip.
class TUTF8HintWindow : public THintWindow {
public:
    explicit TUTF8HintWindow(QWidget* parent = nullptr);
    QRect CalcHintRect(int maxWidth, const QString& hint) override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The hint window that shows the application's tooltips now (null while the
// default kind is in force or no hint was shown yet).
THintWindow* CurrentHintWindow();

} // namespace tessivo
