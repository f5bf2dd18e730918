/*
 * Turns hint texts with escape pairs into laid-out lines and shows tooltips in windows that
 * measure and draw the text themselves. SetHintWindowKind installs an application-wide event
 * filter, which catches tooltip events, builds the window for the wanted kind when first needed
 * and calls ActivateHint. That measures the hint with CalcHintRect and places the window, and the
 * paint handler later draws the stored text. Measuring and painting have to use the same font, tab
 * width and margins, or text is cut off.
 */
#include "HintWindows.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QTimer>
#include <QToolTip>
#include <memory>

namespace tessivo {

QString ExpandLineEscapes(const QString& text, QChar escape)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // An escape before any other character, or at the very end, stays in the text. A doubled
        // escape is not special: the second one can still form a pair with the character after it.
        if (c == escape && i + 1 < text.size()) {
            const QChar next = text[i + 1].toLower();
            if (next == u'n') {
                out += QStringLiteral("\r\n");
                ++i;
                continue;
            }
            if (next == u't') {
                out += u'\t';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

// Leaves escaped tabs alone, so that FormatTabbedHint can still look for them afterwards.
QString expandLineBreaks(const QString& text, QChar escape)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == escape && i + 1 < text.size() && text[i + 1].toLower() == u'n') {
            out += QStringLiteral("\r\n");
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lines as a string list takes them: CR LF, CR or LF ends a line, and a
// break at the very end opens no further line.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        // Skips the LF of a CR LF pair, which would otherwise count as an extra blank line. Two
        // separate breaks in a row do give an empty line.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

} // namespace

QString FormatTabbedHint(const QString& text, QChar escape)
{
    QString x = expandLineBreaks(text, escape);
    const QString lowerTab = QString(escape) + u't';
    // Only a lowercase t triggers the expansion, but once it runs, ExpandLineEscapes takes both
    // cases. The prefix goes in before the lines are measured, so it counts towards the first
    // line's name.
    if (x.contains(lowerTab, Qt::CaseSensitive))
        x = QStringLiteral(" >") + ExpandLineEscapes(x, escape);

    QStringList lines = splitLines(x);
    // The position of a line's first tab is the length of its name; lines without a tab do not
    // affect the column.
    qsizetype longest = 0;
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab >= 0)
            longest = std::max(longest, tab);
    }
    QString out;
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) {
            out += line;
        } else {
            QString value = line.mid(tab + 1);
            // A value that starts with a second tab loses all its tabs; otherwise, tabs within the
            // value stay.
            if (value.startsWith(u'\t'))
                value.remove(u'\t');
            // Names of 2 and 4 characters make longest 4: the shorter gets two spaces, and the
            // longer is followed directly by its value.
            out += line.left(tab) + QString(longest - tab, u' ') + value;
        }
        out += QStringLiteral("\r\n");
    }
    return out;
}

// ---- hint windows ----

namespace {

QString forDrawing(const QString& text)
{
    QString t = text;
    // The pair has to go first; replacing single CRs before it would turn each CR LF into two line
    // breaks.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

QRect keepOnScreen(QRect r, const QPoint& at)
{
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return r;
    const QRect area = screen->availableGeometry();
    // Right and bottom come before left and top, so a hint larger than the screen keeps its top
    // left visible. On columns 0 to 1919, a hint 2000 wide is first moved to -80 and then back to
    // 0.
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

} // namespace

THintWindow::THintWindow(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::BypassGraphicsProxyWidget)
{
    // Lets the mouse act on what lies beneath the hint.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
}

void THintWindow::ActivateHint(const QPoint& pos, const QString& hint)
{
    text_ = hint;
    int maxWidth = 400;
    if (QScreen* s = QGuiApplication::screenAt(pos))
        maxWidth = s->availableGeometry().width();
    QRect r = CalcHintRect(maxWidth, hint);
    r.moveTopLeft(pos);
    setGeometry(keepOnScreen(r, pos));
    show();
    // When the window is already visible at the same place and size, nothing else would make it
    // draw the new text.
    update();
}

TTabbedHintWindow::TTabbedHintWindow(QWidget* parent) : THintWindow(parent), drawFont_(QToolTip::font()) {}

int TTabbedHintWindow::TabLength() const
{
    const QScreen* s = screen();
    return s && s->logicalDotsPerInch() >= 120 ? 6 : 8;
}

static QTextOption tabbedOption(const QFont& font, int tabLength)
{
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::NoWrap);
    // The distance is in pixels and matches tabStop in CalcHintRect: 8 characters of average width
    // 7 give 56.
    option.setTabStopDistance(double(tabLength) * QFontMetrics(font).averageCharWidth());
    return option;
}

QRect TTabbedHintWindow::CalcHintRect(int maxWidth, const QString& hint)
{
    // DrawnText has to run before the metrics are taken, because TEscapedTabsHintWindow sets
    // drawFont_ in it. paintEvent keeps the same order.
    const QString text = forDrawing(DrawnText(hint));
    const QFontMetrics fm(drawFont_);
    const int tabStop = TabLength() * fm.averageCharWidth();
    const QRect r = fm.boundingRect(QRect(0, 0, maxWidth, 0), Qt::AlignLeft | Qt::TextExpandTabs, text, tabStop);
    // The additions are margins: the text is drawn 2 pixels right and down, which leaves 4 at the
    // right.
    return QRect(0, 0, r.width() + 6, r.height() + 2);
}

void TTabbedHintWindow::paintEvent(QPaintEvent*)
{
    const QString text = forDrawing(DrawnText(text_));
    QPainter p(this);
    p.setFont(drawFont_);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(QRectF(rect().translated(2, 2)), text, tabbedOption(drawFont_, TabLength()));
}

TEscapedTabsHintWindow::TEscapedTabsHintWindow(QWidget* parent) : TTabbedHintWindow(parent) {}

QString TEscapedTabsHintWindow::PrepareText(const QString& hint)
{
    const bool fixed = hint.startsWith(QStringLiteral(" >"));
    QFont f;
    if (fixed) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFont own = font();
        // A font whose size was set in pixels reports a point size of -1, so the pixel size is
        // copied instead.
        if (own.pointSizeF() > 0)
            f.setPointSizeF(own.pointSizeF());
        else
            f.setPixelSize(own.pixelSize());
    } else {
        f = QToolTip::font();
    }
    fixedInUse_ = fixed;
    drawFont_ = f;
    return fixed ? hint.mid(2) : hint;
}

TUTF8HintWindow::TUTF8HintWindow(QWidget* parent) : THintWindow(parent) {}

QRect TUTF8HintWindow::CalcHintRect(int maxWidth, const QString& hint)
{
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, maxWidth, 0), Qt::AlignLeft | Qt::TextWordWrap,
                                               forDrawing(hint));
    return QRect(0, 0, r.width() + 6, r.height() + 2);
}

void TUTF8HintWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::ToolTipText));
    const int align = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextWordWrap;
    // The rectangle is 6 wider than the measured text, so lines do not wrap earlier here than in
    // CalcHintRect.
    p.drawText(rect().translated(2, 2), align, forDrawing(text_));
}

// ---- the application's tooltips ----

namespace {

int hintHidePause = 10000;

// Here kind is the kind wanted and windowKind the kind of the window that exists. They differ
// after a switch until the next hint, when windowForKind replaces the window.
class HintFilter : public QObject {
public:
    THintWindowKind kind = THintWindowKind::Default;
    std::unique_ptr<THintWindow> window;
    THintWindowKind windowKind = THintWindowKind::Default;
    QTimer hideTimer;

    HintFilter()
    {
        hideTimer.setSingleShot(true);
        QObject::connect(&hideTimer, &QTimer::timeout, [this] { hide(); });
    }

    void hide()
    {
        if (window)
            window->hide();
    }

    THintWindow* windowForKind()
    {
        if (!window || windowKind != kind) {
            switch (kind) {
            case THintWindowKind::Tabbed: window = std::make_unique<TTabbedHintWindow>(); break;
            case THintWindowKind::EscapedTabs: window = std::make_unique<TEscapedTabsHintWindow>(); break;
            default: window = std::make_unique<TUTF8HintWindow>(); break;
            }
            window->setObjectName(QStringLiteral("HintWindow"));
            windowKind = kind;
        }
        return window.get();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip: {
            auto* widget = qobject_cast<QWidget*>(watched);
            // Objects other than widgets have no tooltip text; their event goes on its way.
            if (!widget)
                return false;
            const QString hint = widget->toolTip();
            if (hint.isEmpty()) {
                hide();
                return true;
            }
            const auto* help = static_cast<QHelpEvent*>(event);
            // The offset puts the hint below the pointer. Returning true keeps Qt from showing its
            // own tooltip as well.
            windowForKind()->ActivateHint(help->globalPos() + QPoint(2, 16), hint);
            // Restarts a running timer, so each hint gets the full pause.
            hideTimer.start(hintHidePause);
            return true;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::WindowDeactivate:
            hide();
            // The event is only observed and still reaches its receiver.
            return false;
        default:
            return false;
        }
    }
};

HintFilter* filter = nullptr;
THintWindowKind currentKind = THintWindowKind::Default;

} // namespace

THintWindowKind HintWindowKind() { return currentKind; }

int HintHidePause() { return hintHidePause; }

int SetHintHidePause(int ms)
{
    const int previous = hintHidePause;
    // Applies from the next hint on; a timer already running keeps its old pause.
    hintHidePause = ms;
    return previous;
}

THintWindowKind SetHintWindowKind(THintWindowKind kind)
{
    const THintWindowKind previous = currentKind;
    // Recorded even when there is no application to filter, so HintWindowKind answers the kind
    // last set.
    currentKind = kind;
    if (kind == THintWindowKind::Default) {
        if (filter) {
            if (qApp)
                qApp->removeEventFilter(filter);
            // The filter owns the hint window, so a visible hint disappears with it.
            delete filter;
            filter = nullptr;
        }
        return previous;
    }
    if (!filter && qApp) {
        filter = new HintFilter;
        qApp->installEventFilter(filter);
    }
    if (filter)
        filter->kind = kind;
    return previous;
}

THintWindow* CurrentHintWindow()
{
    // After a switch of kind, the old window may still exist but is not reported.
    return filter && filter->window && filter->windowKind == currentKind ? filter->window.get() : nullptr;
}

} // namespace tessivo
