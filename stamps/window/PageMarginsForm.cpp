/*
 * Builds the page margins dialog and turns keys, arrow clicks and typed text into margins that can
 * be read back as numbers. The texts of the four edits are the only store of the margins: arrows
 * and sign keys parse the text, change the number and write it back. A change of a text, the unit
 * or the adding method ends in OnMarginsEditChange, which hands the whole form to OnChange. A tag
 * from 0 to 3 ties each edit to its arrows and its grid row. MarginValue and MarkMarginEdit let
 * the receiver of OnChange check a text and show the outcome.
 */
#include "stamps/window/PageMarginsForm.h"

#include "core/base/Messages.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace tessivo::stamps {

namespace {

// "%g" of a value with a point, whatever the user's locale: the fields are
// read back with the C locale's rules.
QString gText(double value) { return QString::number(value, 'g', 6); }

// The number a margin's text stands for; 0 when it is none.
double textValue(const QString& text, bool* ok = nullptr)
{
    bool good = false;
    const double v = text.trimmed().toDouble(&good);
    if (ok)
        *ok = good;
    return good ? v : 0.0;
}

// Arrows that tell which way they were pressed and keep their own value.
class TMarginUpDown : public QSpinBox {
public:
    // The focus policy keeps a click on the arrows from taking the focus off a margin edit, whose
    // text is rewritten when it loses the focus.
    TMarginUpDown(QWidget* parent, std::function<void(int)> changing) : QSpinBox(parent), changing_(std::move(changing))
    {
        setRange(-1, 1);
        setValue(0);
        setFixedWidth(18);
        setFocusPolicy(Qt::NoFocus);
    }
    // The base class is not called, so the box's own value stays 0 and only the callback learns of
    // the step.
    void stepBy(int steps) override { changing_(steps); }

protected:
    // Both arrows stay enabled whatever the value; the spin box's own range must not grey one out.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    std::function<void(int)> changing_;
};

} // namespace

TPageMarginsForm::TPageMarginsForm(QWidget* owner) : TForm(owner, QStringLiteral("PageMarginsForm"))
{
    setWindowTitle(QStringLiteral("Page margins"));
    auto named = [](auto* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    TopMargin = named(new QLineEdit(this), "TopMargin");
    LeftMargin = named(new QLineEdit(this), "LeftMargin");
    RightMargin = named(new QLineEdit(this), "RightMargin");
    BottomMargin = named(new QLineEdit(this), "BottomMargin");
    static const char* const upDownNames[] = {"UpDown1", "UpDown2", "UpDown3", "UpDown4"};
    QSpinBox* upDowns[4];
    // The tag set here is what UpDownChangingEx reads to find the edit, so the order must match
    // MarginEdit. upDownNames is static, which lets the lambda use it after the constructor has
    // returned.
    for (int tag = 0; tag < 4; ++tag) {
        QSpinBox* box = new TMarginUpDown(this, [this, tag](int steps) {
            bool allow = true;
            UpDownChangingEx(findChild<QSpinBox*>(QLatin1String(upDownNames[tag])), allow, steps, steps);
        });
        box->setObjectName(QLatin1String(upDownNames[tag]));
        box->setProperty("tag", tag);
        upDowns[tag] = box;
    }
    UpDown1 = upDowns[0];
    UpDown2 = upDowns[1];
    UpDown3 = upDowns[2];
    UpDown4 = upDowns[3];
    UnitsComboBox = named(new QComboBox(this), "UnitsComboBox");
    UnitsComboBox->addItems({QStringLiteral("Inches"), QStringLiteral("Centimeters"), QStringLiteral("Millimeters"),
                             QStringLiteral("Picas"), QStringLiteral("Points")});
    MarginsAddMethod = named(new QWidget(this), "MarginsAddMethod");
    AddMethod0 = named(new QRadioButton(QStringLiteral("Shrink the page content into the margins"), MarginsAddMethod),
                       "AddMethod0");
    AddMethod1 = named(new QRadioButton(QStringLiteral("Enlarge the pages by the margins"), MarginsAddMethod),
                       "AddMethod1");
    AddMethod0->setChecked(true);
    auto* methods = new QVBoxLayout(MarginsAddMethod);
    methods->setContentsMargins(0, 0, 0, 0);
    methods->addWidget(AddMethod0);
    methods->addWidget(AddMethod1);
    OKBtn = named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
    CancelBtn = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");

    auto* grid = new QGridLayout;
    const QString labels[] = {QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Right"),
                              QStringLiteral("Bottom")};
    for (int tag = 0; tag < 4; ++tag) {
        grid->addWidget(new QLabel(labels[tag], this), tag, 0);
        grid->addWidget(MarginEdit(tag), tag, 1);
        grid->addWidget(upDowns[tag], tag, 2);
        MarginEdit(tag)->installEventFilter(this);
        // textChanged also fires for setText, so values written by the arrows, the sign keys and
        // the loss of focus are reported just as typed ones are.
        connect(MarginEdit(tag), &QLineEdit::textChanged, this, [this] { OnMarginsEditChange(); });
    }
    grid->addWidget(new QLabel(QStringLiteral("Units"), this), 4, 0);
    grid->addWidget(UnitsComboBox, 4, 1, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(MarginsAddMethod);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(UnitsComboBox, &QComboBox::currentIndexChanged, this, [this] { OnMarginsEditChange(); });
    // The two buttons share a parent and exclude each other, so a switch either way toggles
    // AddMethod0 once; connecting AddMethod1 too would report each switch twice.
    connect(AddMethod0, &QRadioButton::toggled, this, [this] { OnMarginsEditChange(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    LoadForm();
    UseSegoeUIFont(this);
}

QLineEdit* TPageMarginsForm::MarginEdit(int tag) const
{
    switch (tag) {
    case 0: return TopMargin;
    case 1: return LeftMargin;
    case 2: return RightMargin;
    default: return BottomMargin;
    }
}

int TPageMarginsForm::AddMethod() const { return AddMethod1->isChecked() ? 1 : 0; }

// A value other than 1 selects AddMethod0. If the choice really changes, OnChange is told as for a
// click.
void TPageMarginsForm::SetAddMethod(int method) { (method == 1 ? AddMethod1 : AddMethod0)->setChecked(true); }

bool TPageMarginsForm::MarginsSetKeyPress(QLineEdit* edit, const QString& key)
{
    if (key.size() != 1)
        return false; // backspace, arrows and the like keep their work
    const QChar c = key.at(0);
    if (c == QLatin1Char('.')) {
        // At most one point: the others go, the caret moving left for each
        // one removed before it.
        QString text = edit->text();
        int caret = edit->cursorPosition();
        // Runs from the end so that a removal does not shift the positions still to be visited.
        // With "1.5" and the caret at 3, the point goes, the caret drops to 2, and the result is
        // "15." with the caret at 3.
        for (int i = text.size() - 1; i >= 0; --i)
            if (text.at(i) == QLatin1Char('.')) {
                text.remove(i, 1);
                if (i < caret)
                    --caret;
            }
        text.insert(caret, QLatin1Char('.'));
        edit->setText(text);
        edit->setCursorPosition(caret + 1);
        return true;
    }
    // In a filled edit a sign key sets the sign wherever the caret stands: "-" turns "2.5" into
    // "-2.5" and leaves "-2.5" as it is, "+" gives "2.5" for both. In an empty edit the sign is
    // typed as an ordinary character.
    if ((c == QLatin1Char('+') || c == QLatin1Char('-')) && !edit->text().isEmpty()) {
        const int caret = edit->cursorPosition();
        const double v = std::fabs(textValue(edit->text()));
        edit->setText(gText(c == QLatin1Char('+') ? v : -v));
        // Rewriting can shorten the text, as "2.500" with "+" becomes "2.5", so a caret at 5 is
        // brought back to 3.
        edit->setCursorPosition(std::min(caret, int(edit->text().size())));
        return true;
    }
    if (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-'))
        return false;
    return true; // nothing else is typed
}

// Brings the text into the form gText writes: "1.50" becomes "1.5", and empty text or a lone "-"
// becomes "0". Six significant digits are kept, so 1234567 turns into "1.23457e+06", which
// textValue still reads.
void TPageMarginsForm::OnEditMarginExit(QLineEdit* edit) { edit->setText(gText(textValue(edit->text()))); }

void TPageMarginsForm::OnMarginsEditChange()
{
    if (OnChange)
        OnChange(*this);
}

// Refuses the spin box's own change and moves the edit's number by 0.1 instead. Only the sign of
// direction counts, so a step of 10 also moves it by 0.1. There is no floor at 0: one step down
// from "0" writes "-0.1", which MarginValue then refuses.
void TPageMarginsForm::UpDownChangingEx(QSpinBox* upDown, bool& allowChange, int, int direction)
{
    allowChange = false;
    if (!upDown)
        return;
    QLineEdit* edit = MarginEdit(upDown->property("tag").toInt());
    const double v = textValue(edit->text()) + (direction > 0 ? 0.1 : -0.1);
    // Sums of tenths in binary land a hair off the decimal value.
    edit->setText(gText(std::round(v * 1e9) / 1e9));
}

// The value is tested as a float as well, since 1e39 is finite as a double but not in single
// precision. On refusal value keeps what it held; on success why is emptied, so it can go to
// MarkMarginEdit either way.
bool TPageMarginsForm::MarginValue(const QString& text, float& value, QString& why)
{
    const double v = textValue(text);
    const float single = float(v);
    if (!std::isfinite(v) || !std::isfinite(single)) {
        why = TranslateText(QStringLiteral("The margin is too large"));
        return false;
    }
    if (v < 0) {
        why = TranslateText(QStringLiteral("A margin cannot be negative"));
        return false;
    }
    why.clear();
    value = single;
    return true;
}

void TPageMarginsForm::MarkMarginEdit(QLineEdit* edit, const QString& why)
{
    edit->setStyleSheet(why.isEmpty() ? QString() : QStringLiteral("QLineEdit { background: #ff8080; }"));
    edit->setToolTip(why);
    // Read back by the state report in showEvent, which takes the reason from the tool tip.
    edit->setProperty("refused", !why.isEmpty());
}

bool TPageMarginsForm::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && (edit == TopMargin || edit == LeftMargin || edit == RightMargin || edit == BottomMargin)) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Shortcuts such as Ctrl+V go straight to the edit, so pasted text is not filtered by
            // MarginsSetKeyPress.
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
                return false;
            // Backspace and Tab can arrive as a single control character; without the isPrint test
            // MarginsSetKeyPress would swallow them.
            if (!key->text().isEmpty() && key->text().at(0).isPrint() && MarginsSetKeyPress(edit, key->text()))
                return true;
        } else if (event->type() == QEvent::FocusOut) {
            OnEditMarginExit(edit);
        }
    }
    return TForm::eventFilter(watched, event);
}

void TPageMarginsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // reported_ limits this to one report per opening; done clears it, so the dialog can be shown
    // and reported again.
    if (!reported_ && (TWindowDriver::Active() || TWindowDriver::Unattended())) {
        reported_ = true;
        TWindowDriver::Shown(this, QStringLiteral("PageMargins"), [this] {
            QJsonObject refused;
            for (int tag = 0; tag < 4; ++tag)
                if (MarginEdit(tag)->property("refused").toBool())
                    refused[MarginEdit(tag)->objectName()] = MarginEdit(tag)->toolTip();
            return QJsonObject{{QStringLiteral("refused"), refused}};
        });
    }
}

void TPageMarginsForm::done(int r)
{
    // A closing is reported only if the showing was, which keeps the driver's reports in pairs.
    if (reported_)
        TWindowDriver::ReportClosed(r == QDialog::Accepted);
    reported_ = false;
    TForm::done(r);
}

} // namespace tessivo::stamps
