#pragma once
// The button panel both property pickers end with: OK to the left of Cancel
// at the panel's right.

#include "core/base/Messages.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

namespace tessivo::manager {

inline QWidget* MakePickerButtonPanel(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel)
{
    auto* panel = new QWidget(dialog);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(panel);
    buttons->addStretch(1);
    ok = new QPushButton(TranslateText(QStringLiteral("OK")), panel);
    ok->setObjectName(QStringLiteral("Button1"));
    cancel = new QPushButton(TranslateText(QStringLiteral("Cancel")), panel);
    cancel->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return panel;
}

} // namespace tessivo::manager
