#pragma once
// A spin edit for real numbers. The value lives in the edit's text, written
// with '.' whatever the user's locale; the spin steps add or take away the
// increment, and leaving the edit pulls a value outside the range back in.

#include "core/ui/WindowDriver.h"

#include <QAbstractSpinBox>
#include <QString>

namespace tessivo {

class TFloatSpinEdit : public QAbstractSpinBox, public TDrivenValue {
public:
    explicit TFloatSpinEdit(QWidget* parent = nullptr);

    float Increment = 1;
    // Equal bounds mean no range; a maximum below the minimum means no
    // maximum.
    float MinValue = 0;
    float MaxValue = 0;

    // The text as a number ('.' as separator), MinValue when it is none.
    float Value() const;
    // The text becomes ClampValue(x) with two decimals, or in exponent form
    // beyond four digits before the point.
    void SetValue(float x);
    float ClampValue(float x) const;

    QString Text() const;
    // The edit inside, whose text changes tell of every keystroke.
    QLineEdit* LineEdit() const { return lineEdit(); }
    // Replaces the text as typing would, without touching the value rules.
    void SetText(const QString& text);

    // The number as SetValue writes it.
    static QString FormatValue(double x);

    void stepBy(int steps) override;
    // The window driver: "value" and "text"; a number is written as
    // SetValue writes it but not pulled into the range, a text as typed.
    QJsonObject DrivenState() const override;
    bool SetDrivenValue(const QJsonValue& value, QString& error) override;
    StepEnabled stepEnabled() const override;
    QValidator::State validate(QString& input, int& pos) const override;

protected:
    void focusOutEvent(QFocusEvent* event) override;
    // A step of a read-only edit: the default beep.
    virtual void Beep();
};

} // namespace tessivo
