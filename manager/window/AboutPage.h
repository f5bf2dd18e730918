#pragma once
// The manager's about page and language display: the link labels (a click
// opens the link through the desktop's URL handler, the context menu copies
// it), the credits that scroll slowly through a paint box, and the language
// label with its flag.

#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class QTextDocument;
class QTimer;

namespace tessivo::manager {

// One component this build uses, as the credits name it. Libraries: the
// shared objects (sonames) it is linked as; none for one compiled in.
struct TCreditComponent {
    const char* Name;
    const char* Licence;
    const char* Url;
    std::vector<const char*> Libraries;
    // A C function of the library that answers its version text; may be null.
    const char* VersionSymbol;
};

// The components, in the order the credits show them.
const std::vector<TCreditComponent>& CreditComponents();
// The version the running process has of a component; empty when unknown.
QString ComponentVersion(const TCreditComponent& component);

// One line of the credits.
struct TCreditLine {
    QString Text;
    enum Kind { Heading, Title, Plain, Empty } Style = Plain;
};

// The credits: the heading, one block per component, the interface
// languages (name, " - ", translators) and the guide languages found.
std::vector<TCreditLine> BuildCreditLines();

// The address a link text stands for, when it is one that may be opened:
// an http, https or mailto URL; invalid otherwise.
QUrl SafeLinkUrl(const QString& text);
// Opens a link through the desktop's URL handler (reported to the window
// driver as {"event":"link","target"}; not launched while a report is
// written). False when the text is no URL that may be opened.
bool OpenLink(const QString& text);

// The mailing-list link: a mailto with a subject and a body asking to be
// added to the list.
QString MailingListLink();

// The paint box of the credits with its timer: the text is rendered once
// into a transparent image as wide as the box and scrolled up a pixel per
// tick, entering from the middle and wrapping round.
class TCreditsBox : public QWidget {
public:
    explicit TCreditsBox(QWidget* parent);
    ~TCreditsBox() override;

    QTimer* Timer1 = nullptr;

    // Ticks per second of the timer.
    static constexpr int TicksPerSecond = 30;

    // One tick: fromTimer says the timer sent it (the text stands still
    // while the mouse rests on the box).
    void Timer1Timer(bool fromTimer);
    // The wheel on the about page: +10 down, -10 up, one step at once and a
    // pause of 3 ticks.
    void Wheel(bool down);
    // Drops the rendered text; the next paint builds it again (a relayout,
    // a language change).
    void Restart();
    // The credits line at a point of the box; empty when none.
    QString LineAt(const QPoint& pos) const;
    // The link of the line at a point, when the line holds "http".
    QString LinkAt(const QPoint& pos) const;

    bool Built() const { return !FText.isNull(); }
    int Offset() const { return FOffset; }
    int TextHeight() const { return FTextHeight; }
    bool Wrap() const { return FWrap; }
    int Pause() const { return FPause; }
    bool MouseOver() const { return FMouseOver; }
    QStringList Lines() const;
    // Timer ticks that came while the last one was still being handled.
    int DroppedTicks() const { return FDropped; }
    QJsonObject DriverState() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void build();
    // The text document's y of a box point, wrapped into the text.
    int textY(int y) const;

    std::unique_ptr<QTextDocument> FDocument;
    std::vector<TCreditLine> FLines;
    QImage FText;
    int FTextHeight = 0;
    int FOffset = 0;
    bool FWrap = true;
    int FPause = 0;
    bool FMouseOver = false;
    bool FInTick = false;
    int FDropped = 0;
};

// The language display: the flag (when one is found) at the left, centred
// vertically, and the language name 5 pixels right of it, or at the left
// without a flag.
class TLanguageLabel : public QLabel {
public:
    explicit TLanguageLabel(QWidget* parent);
    // Loads "Lang/Flags/<language>.gif" beside the program, else from the
    // add-on folder; no flag when neither loads. Repaints.
    void LoadLanguageFlag(const QString& language);
    const QImage& Flag() const { return FFlag; }
    QString FlagFile() const { return FFlagFile; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FFlag;
    QString FFlagFile;
};

} // namespace tessivo::manager
