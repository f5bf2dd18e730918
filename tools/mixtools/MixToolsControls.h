#pragma once
// The window's controls are made named: the translator and the window
// driver know them by their objectName.

#include <QComboBox>
#include <QLabel>
#include <QStringList>

namespace tessivo::mixtools {

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

inline QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items, bool editable = false)
{
    auto* c = named(new QComboBox(parent), name);
    c->setEditable(editable);
    c->addItems(items);
    if (!items.isEmpty())
        c->setCurrentIndex(0);
    return c;
}

inline QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    return named(new QLabel(text, parent), name);
}

} // namespace tessivo::mixtools
