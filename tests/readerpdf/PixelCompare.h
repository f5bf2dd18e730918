#pragma once
// Pictures of pages judged by ImageMagick's compare.

#include "TestSupport.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <cstdlib>
#include <functional>
#include <vector>

namespace tessivo::test {

// Why a screen-against-mutool check cannot run here (empty when it can):
// no X display, a missing tool, or the corpus page it shows missing.
inline QString screenCheckUnavailable(const QString& file)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display (these tests run under xvfb-run)");
    for (const char* tool : {"import", "compare", "mutool"})
        if (!haveTool(QString::fromLatin1(tool)))
            return QString::fromLatin1(tool) + QStringLiteral(" is not installed");
    if (!QFileInfo::exists(file))
        return QStringLiteral("corpus file missing: ") + file;
    return {};
}

// The JSON lines a probe prints, read as they come (each into records)
// until one answers done: false when the probe ended first or printed
// nothing for two minutes.
inline bool readRecordsUntil(QProcess& probe, const std::function<bool(const QJsonObject&)>& done,
                             std::vector<QJsonObject>& records)
{
    while (probe.state() != QProcess::NotRunning || probe.bytesAvailable() > 0) {
        if (!probe.canReadLine() && !probe.waitForReadyRead(120000) && !probe.canReadLine())
            return false;
        while (probe.canReadLine()) {
            records.push_back(QJsonDocument::fromJson(probe.readLine()).object());
            if (done(records.back()))
                return true;
        }
    }
    return false;
}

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

// A page on a grabbed screen judged against mutool: page (from 1) of file,
// laid out at rect, of which the part inside shown is on the screen grab
// shot (all in screen coordinates). mutool draws the page at the laid-out
// size into folder; the parts compared are saved there. The share of
// differing pixels, or 1 (with a failure) when the page's part holds too
// little ink for a blank grab to differ (4 %) or cannot be drawn.
inline double screenPageDifference(const QString& file, int page, const QRect& rect, const QRect& shown,
                                   const QString& shot, const QString& folder)
{
    const QString drawn = folder + QStringLiteral("/mutool.png");
    const ProcessResult draw = runProcess(
        QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-o"), drawn,
                                   QStringLiteral("-w"), QString::number(rect.width()), QStringLiteral("-h"),
                                   QString::number(rect.height()), QStringLiteral("-F"), QStringLiteral("png"),
                                   QStringLiteral("-c"), QStringLiteral("rgb"), file, QString::number(page)});
    const QImage reference(drawn);
    if (draw.exitCode != 0 || reference.isNull() || std::abs(reference.width() - rect.width()) > 1 ||
        std::abs(reference.height() - rect.height()) > 1) {
        ADD_FAILURE() << "mutool's page does not match the laid-out size: " << draw.err.toStdString();
        return 1.0;
    }
    const QRect part = shown.intersected(QRect(rect.topLeft(), reference.size()));
    const QString onScreen = folder + QStringLiteral("/on-screen.png");
    const QString expected = folder + QStringLiteral("/expected.png");
    const QImage want = reference.copy(part.translated(-rect.topLeft()));
    if (part.isEmpty() || !QImage(shot).copy(part).save(onScreen) || !want.save(expected)) {
        ADD_FAILURE() << "the page's part cannot be cut out";
        return 1.0;
    }
    long ink = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            ink += qGray(want.pixel(x, y)) < 200;
    if (double(ink) / (double(want.width()) * want.height()) <= 0.04) {
        ADD_FAILURE() << "the page's part holds too little ink to judge";
        return 1.0;
    }
    return differingShare(expected, onScreen);
}

} // namespace tessivo::test
