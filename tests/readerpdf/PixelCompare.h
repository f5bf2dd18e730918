#pragma once
// Pictures of pages judged by ImageMagick's compare.

#include "TestSupport.h"

#include <QImage>
#include <QString>

namespace tessivo::test {

// The share of pixels that differ by more than 3%, as compare counts them;
// 1 (and a failure) when compare cannot judge the two.
inline double differingShare(const QString& a, const QString& b)
{
    const ProcessResult r = runProcess(
        QStringLiteral("compare"), {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                                    QStringLiteral("3%"), a, b, QStringLiteral("null:")});
    bool ok = false;
    const double count = r.err.trimmed().split(' ').value(0).toDouble(&ok);
    const QImage image(b);
    if (!ok || image.isNull() || r.exitCode > 1) {
        ADD_FAILURE() << "compare failed: " << r.err.toStdString();
        return 1.0;
    }
    return count / (double(image.width()) * image.height());
}

} // namespace tessivo::test
