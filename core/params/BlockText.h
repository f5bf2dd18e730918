#pragma once
// Conversion of the block's narrow strings (Windows-1252) to and from wide text.

#include <QByteArray>
#include <QString>

namespace tessivo::params_detail {

QByteArray narrowFromWide(const QString& text);
QString wideFromNarrow(const QByteArray& text);

} // namespace tessivo::params_detail
