#pragma once
// How a stripped or rotated file is judged, by tools that are not ours:
// removal by the bytes that changed (only inside Info dictionaries, XML
// metadata streams, trailers' /Info entries and the linearization
// dictionary, found in the original with patterns of our own), qpdf --check,
// pdfinfo and qpdf's JSON of both files; rotation by pdfinfo's rotation,
// qpdf --check and mutool's drawings of the pages beside mutool's own turn
// of the source.

#include "InPlaceFixtures.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace inplace_test {

struct TRemovalAsked {
    bool info = false;
    bool xmp = false;    // the catalog's metadata
    bool allXmp = false; // every other metadata stream
    bool linearization = false;
};

inline QStringList stripArgs(const TRemovalAsked& a)
{
    QStringList l;
    if (a.info)
        l << "--info";
    if (a.xmp)
        l << "--xmp";
    if (a.allXmp)
        l << "--all-xmp";
    if (a.linearization)
        l << "--linearization";
    return l;
}

inline bool isMetadataStream(const QByteArray& objectText)
{
    static const QRegularExpression type(R"(/Type\s*/Metadata\b)"), subtype(R"(/Subtype\s*/XML\b)");
    const QString t = QString::fromLatin1(objectText.left(4096));
    return type.match(t).hasMatch() && subtype.match(t).hasMatch();
}

inline bool isMetadataJson(const QJsonObject& object)
{
    const QJsonObject dict = object.value("stream").toObject().value("dict").toObject();
    return dict.value("/Type").toString() == "/Metadata" && dict.value("/Subtype").toString() == "/XML";
}

inline QByteArray jsonData(const QJsonObject& object)
{
    return QByteArray::fromBase64(object.value("stream").toObject().value("data").toString().toLatin1());
}

// Checks a removal; failures go to the current test with context.
inline void judgeRemoval(const QString& original, const QString& result, const QString& password,
                         const TRemovalAsked& asked, const std::string& context)
{
    const QByteArray before = tessivo::test::readFileBytes(original);
    const QByteArray after = tessivo::test::readFileBytes(result);
    ASSERT_EQ(after.size(), before.size()) << context;

    // Where the changes may lie, from the original's bytes.
    std::set<int> infoNumbers;
    std::vector<std::pair<int, int>> infoEntries;
    static const QRegularExpression infoRef(R"(/Info\s+(\d+)\s+\d+\s+R)");
    auto it = infoRef.globalMatch(QString::fromLatin1(before));
    while (it.hasNext()) {
        const auto m = it.next();
        infoNumbers.insert(m.captured(1).toInt());
        infoEntries.push_back({int(m.capturedStart()), int(m.capturedEnd())});
    }
    const std::map<int, int> heads = objectHeads(before);
    const int linearizedAt = int(before.indexOf("/Linearized"));
    int changed = 0;
    for (int p = 0; p < before.size(); ++p) {
        if (before[p] == after[p])
            continue;
        ++changed;
        bool allowed = false;
        for (const auto& [from, to] : infoEntries)
            allowed = allowed || (asked.info && p >= from && p < to);
        auto head = heads.upper_bound(p);
        if (!allowed && head != heads.begin()) {
            --head;
            const int end = int(before.indexOf("endobj", head->first));
            const QByteArray object = before.mid(head->first, (end < 0 ? before.size() : end) - head->first);
            allowed = (asked.info && infoNumbers.count(head->second)) ||
                      ((asked.xmp || asked.allXmp) && isMetadataStream(object)) ||
                      (asked.linearization && linearizedAt >= head->first && linearizedAt < head->first + 1024 &&
                       object.contains("/Linearized"));
        }
        if (!allowed) {
            ADD_FAILURE() << context << ": byte " << p << " changed outside what was removed";
            break;
        }
    }

    // qpdf finds nothing new.
    int exitBefore = 0, exitAfter = 0;
    const QStringList problemsBefore = qpdfProblems(original, password, &exitBefore);
    const QStringList problemsAfter = qpdfProblems(result, password, &exitAfter);
    EXPECT_LE(exitAfter, exitBefore == 0 ? 0 : 3) << context;
    for (const QString& line : problemsAfter)
        EXPECT_TRUE(problemsBefore.contains(line)) << context << ": " << line.toStdString();

    // pdfinfo shows neither.
    if (asked.info) {
        const QString info = pdfinfo({}, result, password);
        for (const char* key : {"Title:", "Subject:", "Keywords:", "Author:", "Creator:", "Producer:",
                                "CreationDate:", "ModDate:"}) {
            EXPECT_FALSE(info.contains(QRegularExpression("^" + QString(key), QRegularExpression::MultilineOption)))
                << context << ": " << key;
        }
    }
    // Where poppler reads the original's packet (it decrypts metadata that
    // /EncryptMetadata false leaves clear), it reads nothing now.
    if (asked.xmp && pdfinfo({"-meta"}, original, password).trimmed().startsWith("<")) {
        EXPECT_TRUE(pdfinfo({"-meta"}, result, password).trimmed().isEmpty()) << context;
    }

    // Every other object as it was; metadata streams read as blanks.
    const QJsonObject a = qpdfJson(original, password), b = qpdfJson(result, password);
    ASSERT_FALSE(a.isEmpty()) << context;
    ASSERT_FALSE(b.isEmpty()) << context;
    const QString rootRef = a.value("trailer").toObject().value("value").toObject().value("/Root").toString();
    const QString catalogMetadata =
        a.value("obj:" + rootRef).toObject().value("value").toObject().value("/Metadata").toString();
    int compared = 0;
    for (auto o = a.begin(); o != a.end(); ++o) {
        if (!o.key().startsWith("obj:"))
            continue;
        const QJsonObject object = o.value().toObject();
        const int number = o.key().mid(4).section(' ', 0, 0).toInt();
        const bool isInfo = infoNumbers.count(number) != 0;
        if (isMetadataJson(object)) {
            const bool catalogs = o.key() == "obj:" + catalogMetadata;
            const bool wanted = catalogs ? asked.xmp : asked.allXmp;
            const QJsonObject now = b.value(o.key()).toObject();
            const QByteArray data = jsonData(now);
            if (wanted) {
                EXPECT_EQ(data, QByteArray(data.size(), ' ')) << context << ": " << o.key().toStdString();
            } else {
                EXPECT_EQ(now, object) << context << ": " << o.key().toStdString();
            }
            continue;
        }
        const QJsonObject dict = object.contains("stream") ? object.value("stream").toObject().value("dict").toObject()
                                                           : object.value("value").toObject();
        if (dict.value("/Type").toString() == "/XRef") {
            // A cross-reference stream may lose its /Info entry only.
            QJsonObject was = dict, now = b.value(o.key()).toObject().value("stream").toObject().value("dict").toObject();
            if (asked.info) {
                was.remove("/Info");
                now.remove("/Info");
            }
            EXPECT_EQ(now, was) << context << ": " << o.key().toStdString();
            continue;
        }
        if (dict.contains("/Linearized") && asked.linearization) {
            EXPECT_TRUE(b.value(o.key()).toObject().value("value").isNull()) << context << ": " << o.key().toStdString();
            continue;
        }
        if (isInfo && asked.info) {
            const QJsonObject now = b.value(o.key()).toObject();
            // An Info dictionary emptied, or one in an object stream that no
            // trailer names any more.
            EXPECT_TRUE(now.value("value").toObject().isEmpty() || now == object) << context;
            continue;
        }
        ++compared;
        EXPECT_EQ(b.value(o.key()).toObject(), object) << context << ": " << o.key().toStdString();
    }
    EXPECT_GT(compared, 0) << context;
    QJsonObject trailerBefore = a.value("trailer").toObject().value("value").toObject();
    QJsonObject trailerAfter = b.value("trailer").toObject().value("value").toObject();
    if (asked.info) {
        trailerBefore.remove("/Info");
        trailerAfter.remove("/Info");
    }
    EXPECT_EQ(trailerAfter, trailerBefore) << context;
    (void)changed;
}

// ---- Rotation --------------------------------------------------------------------------------

// Page rotations as pdfinfo lists them, page 1 first.
inline std::vector<int> pdfinfoRotations(const QString& path, const QString& password)
{
    const QString text = pdfinfo({"-f", "1", "-l", "9999"}, path, password);
    std::vector<int> r;
    static const QRegularExpression rot(R"(^Page\s+\d+\s+rot:\s+(-?\d+))", QRegularExpression::MultilineOption);
    auto it = rot.globalMatch(text);
    while (it.hasNext())
        r.push_back(it.next().captured(1).toInt());
    return r;
}

// Pages first..last drawn by mutool at a low resolution, turned by degrees
// clockwise; drawn once per content within a test.
inline std::vector<QImage> drawPages(const QString& path, const QString& password, int first, int last,
                                     double degrees = 0)
{
    QStringList options;
    if (!password.isEmpty())
        options << "-p" << password;
    if (degrees != 0)
        options << "-R" << QString::number(degrees, 'g', 10);
    options << path << QStringLiteral("%1-%2").arg(first).arg(last);
    static std::map<QByteArray, std::vector<QImage>> drawn;
    const QByteArray key = contentQuestion(path, options);
    if (const auto known = drawn.find(key); known != drawn.end())
        return known->second;
    static int run = 0;
    const QString pattern = work(QStringLiteral("draw%1-%d.png").arg(++run));
    tessivo::test::runProcess("mutool", QStringList{"draw", "-q", "-r", "24", "-F", "png", "-o", pattern} + options);
    std::vector<QImage> images;
    for (int p = first; p <= last; ++p) {
        const QString name = QString(pattern).replace("%d", QString::number(p));
        images.push_back(QImage(name).convertToFormat(QImage::Format_Grayscale8));
        QFile::remove(name);
    }
    drawn.emplace(key, images);
    return images;
}

// The image scaled (never enlarged) and centred on a white page of size.
inline QImage fittedInto(const QImage& image, const QSize& size)
{
    QImage page(size, QImage::Format_Grayscale8);
    page.fill(255);
    const double s = std::min({1.0, double(size.width()) / image.width(), double(size.height()) / image.height()});
    const QImage scaled = image.scaled(QSize(int(std::lround(image.width() * s)), int(std::lround(image.height() * s))),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&page);
    p.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    return page;
}

// Two drawings show the same: sizes within 2 pixels, and at most 0.5% of
// the pixels of one whose grey lies outside the range of greys around the
// same place in the other (so edges drawn a fraction of a pixel apart
// agree).
inline bool sameDrawing(const QImage& a, const QImage& b, QString* why = nullptr)
{
    if (a.isNull() || b.isNull()) {
        if (why)
            *why = "no drawing";
        return false;
    }
    if (std::abs(a.width() - b.width()) > 2 || std::abs(a.height() - b.height()) > 2) {
        if (why)
            *why = QStringLiteral("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
        return false;
    }
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    auto grey = [](const QImage& i, int x, int y) { return int(i.constScanLine(y)[x]); };
    auto outside = [&](const QImage& one, const QImage& other, int x, int y) {
        int low = 255, high = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                low = std::min(low, grey(other, xx, yy));
                high = std::max(high, grey(other, xx, yy));
            }
        const int v = grey(one, x, y);
        return v < low - 40 || v > high + 40;
    };
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bad += (outside(a, b, x, y) || outside(b, a, x, y)) ? 1 : 0;
    if (bad * 200 > w * h) {
        if (why)
            *why = QStringLiteral("%1 of %2 pixels differ").arg(bad).arg(w * h);
        return false;
    }
    return true;
}

} // namespace inplace_test
