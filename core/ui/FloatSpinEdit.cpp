/*
 * Keeps a real number as the text of a spin box's line edit, with no separate number stored.
 * Value() parses that text on each call, and SetValue() clamps, formats and writes it back, so a
 * value is rounded to what the text shows. Typing is not restricted; the range is applied by
 * SetValue, by steps and on leaving the edit.
 */
#include "FloatSpinEdit.h"

#include <QApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QLineEdit>
#include <QLocale>
#include <cmath>

namespace tessivo {

TFloatSpinEdit::TFloatSpinEdit(QWidget* parent) : QAbstractSpinBox(parent)
{
    setKeyboardTracking(true);
    SetValue(0);
}

QString TFloatSpinEdit::Text() const { return lineEdit()->text(); }

void TFloatSpinEdit::SetText(const QString& text) { lineEdit()->setText(text); }

float TFloatSpinEdit::Value() const
{
    // Without RejectGroupSeparator "1,000" would read as 1000; here it is no number and gives
    // MinValue. A number too large for a float, such as 1e39, ends the same way.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(Text().trimmed(), &ok);
    return ok && std::isfinite(float(v)) ? float(v) : MinValue;
}

float TFloatSpinEdit::ClampValue(float x) const
{
    if (MinValue == MaxValue)
        return x;
    if (x < MinValue)
        return MinValue;
    // A maximum below the minimum would turn every value into it.
    if (MaxValue > MinValue && x > MaxValue)
        return MaxValue;
    return x;
}

QString TFloatSpinEdit::FormatValue(double x)
{
    if (!std::isfinite(x))
        return QStringLiteral("0.00");
    // Digits are counted after rounding and without the sign: -1234.5 has four and stays
    // "-1234.50", while 9999.999 rounds to "10000.00", has five and becomes "1E4". 12345.6 becomes
    // "1.235E4".
    const QString fixed = QString::number(x, 'f', 2); // always '.'
    const qsizetype point = fixed.indexOf(QLatin1Char('.'));
    const qsizetype whole = point - (fixed.startsWith(QLatin1Char('-')) ? 1 : 0);
    if (whole <= 4)
        return fixed == QLatin1String("-0.00") ? QStringLiteral("0.00") : fixed;
    // Four significant digits, trailing zeros dropped, "E" and the exponent.
    const QString e = QString::number(x, 'e', 3);
    const qsizetype at = e.indexOf(QLatin1Char('e'));
    QString mantissa = e.left(at);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0')))
            mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.')))
            mantissa.chop(1);
    }
    return mantissa + QLatin1Char('E') + QString::number(e.mid(at + 1).toInt());
}

void TFloatSpinEdit::SetValue(float x) { SetText(FormatValue(double(ClampValue(x)))); }

void TFloatSpinEdit::Beep() { QApplication::beep(); }

void TFloatSpinEdit::stepBy(int steps)
{
    if (isReadOnly()) {
        Beep();
        return;
    }
    // Text that is no number steps from MinValue. With a range of 0 to 10 and an Increment of 1, a
    // step up from "9.50" ends at "10.00".
    SetValue(Value() + float(steps) * Increment);
}

QAbstractSpinBox::StepEnabled TFloatSpinEdit::stepEnabled() const
{
    // Both buttons always answer: a read-only edit beeps.
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TFloatSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

void TFloatSpinEdit::focusOutEvent(QFocusEvent* event)
{
    const float v = Value();
    // Rewrites only a value outside the range, so a typed "5" stays "5". This comes before the
    // base handler, which emits editingFinished, so listeners find the corrected text.
    if (v != ClampValue(v))
        SetValue(v);
    QAbstractSpinBox::focusOutEvent(event);
}

QJsonObject TFloatSpinEdit::DrivenState() const
{
    return {{QStringLiteral("value"), double(Value())}, {QStringLiteral("text"), Text()}};
}

bool TFloatSpinEdit::SetDrivenValue(const QJsonValue& value, QString& error)
{
    if (isReadOnly()) {
        error = QStringLiteral("the control %1 is read-only").arg(objectName());
        return false;
    }
    // A JSON value that is neither number nor string leaves an empty text, which Value() reads as
    // MinValue.
    SetText(value.isDouble() ? FormatValue(value.toDouble()) : value.toString());
    return true;
}

} // namespace tessivo
