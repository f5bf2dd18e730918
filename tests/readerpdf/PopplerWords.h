#pragma once
// pdftotext's words of a file's pages with their boxes (-bbox -cropbox): in
// the page space of the crop box with /Rotate applied, origin top-left, the
// page view's own units at 100 %.

#include "TestSupport.h"

#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <vector>

namespace tessivo::test {

struct BoxedWord {
    QString text;
    QRectF box;
};

inline std::vector<std::vector<BoxedWord>> popplerWords(const QString& file)
{
    const ProcessResult r = runProcess(QStringLiteral("pdftotext"),
                                       {QStringLiteral("-bbox"), QStringLiteral("-cropbox"), file, QStringLiteral("-")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<std::vector<BoxedWord>> pages;
    static const QRegularExpression word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    const QStringList parts = QString::fromUtf8(r.out).split(QStringLiteral("<page "));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        pages.emplace_back();
        for (auto it = word.globalMatch(parts[i]); it.hasNext();) {
            const auto m = it.next();
            pages.back().push_back({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
        }
    }
    return pages;
}

} // namespace tessivo::test
