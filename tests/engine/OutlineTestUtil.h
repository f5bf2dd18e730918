#pragma once
// Fixtures of the outline, destination, annotation and rule tests: small
// files made from object texts, each also encrypted by qpdf (AES-256, with
// and without object streams) so that every string is read through the key
// of the object that holds it; and a text form of an outline tree.

#include "EngineTestUtil.h"
#include "TestSupport.h"

#include "pdf/engine/outline/PdfOutline.h"

#include <QFile>
#include <QStringList>
#include <map>
#include <vector>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tessivo::test::engine {

// A file of the objects given; object 1 is the catalog.
inline QByteArray makePdf(const std::map<int, QByteArray>& objects)
{
    PdfBuilder b;
    int size = 2;
    for (const auto& [n, body] : objects) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    return b.bytes();
}

// Links items (bodies without their /Parent, /Prev and /Next) numbered from
// first under parent; returns the objects.
inline std::map<int, QByteArray> chainItems(int parent, int first, const std::vector<QByteArray>& bodies)
{
    std::map<int, QByteArray> objects;
    const int n = int(bodies.size());
    for (int i = 0; i < n; ++i) {
        QByteArray links = "/Parent " + QByteArray::number(parent) + " 0 R";
        if (i > 0)
            links += "/Prev " + QByteArray::number(first + i - 1) + " 0 R";
        if (i + 1 < n)
            links += "/Next " + QByteArray::number(first + i + 1) + " 0 R";
        objects[first + i] = "<<" + links + bodies[size_t(i)] + ">>";
    }
    return objects;
}

struct FixtureVariant {
    QString name;
    QString path;
    QString password; // empty: none
};

// The file as written, and (when qpdf is installed) encrypted with AES-256
// (user password "user"), once with every object at its own offset and
// once with object streams. qpdf renumbers objects.
inline std::vector<FixtureVariant> fixtureVariants(const QByteArray& plain, const QString& stem)
{
    std::vector<FixtureVariant> v;
    const QString path = testTempDir() + "/" + stem + ".pdf";
    if (!writeFileBytes(path, plain)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return v;
    }
    v.push_back({"plain", path, {}});
    if (!haveTool("qpdf")) {
        std::cout << "qpdf is not installed: encrypted variants of " << stem.toStdString() << " not checked\n";
        return v;
    }
    const QString aes = testTempDir() + "/" + stem + "-aes256.pdf";
    const QString objstm = testTempDir() + "/" + stem + "-aes256-objstm.pdf";
    const auto r1 = runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", path, aes}, 600000);
    const auto r2 = runProcess("qpdf", {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--", path,
                                        objstm},
                               600000);
    EXPECT_EQ(r1.exitCode, 0) << r1.err.toStdString();
    EXPECT_EQ(r2.exitCode, 0) << r2.err.toStdString();
    if (r1.exitCode == 0)
        v.push_back({"aes256", aes, "user"});
    if (r2.exitCode == 0)
        v.push_back({"aes256-objstm", objstm, "user"});
    return v;
}

inline bool openVariant(TPDFDocument& doc, const FixtureVariant& v)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    return doc.OpenFile(v.path, params, v.password.isEmpty() ? nullptr : &v.password);
}

inline QString coordText(float v)
{
    return v == kPDFDestUnset ? QStringLiteral("-") : QString::number(double(v));
}

// One line per item, indented by depth: "title|page|fit|l t z b r" (a
// coordinate that is not given as "-").
inline void describeItems(TPDFBookmarks& items, int depth, QStringList& lines)
{
    for (int32_t i = 0; i < items.Count(); ++i) {
        TPDFBookmark& b = *items.GetItem(i);
        const TPDFDestination& d = b.GetDestinationInfo();
        lines << QString(depth * 2, QLatin1Char(' ')) + b.GetTitle() + "|" + QString::number(d.PageIndex) + "|" +
                     QString::fromLatin1(PDFFitTypeName(d.FitType)) + "|" + coordText(d.Left) + " " +
                     coordText(d.Top) + " " + coordText(d.Zoom) + " " + coordText(d.Bottom) + " " +
                     coordText(d.Right);
        describeItems(*b.GetChildren(), depth + 1, lines);
    }
}

inline QString describeOutline(TPDFDocument& doc)
{
    QStringList lines;
    describeItems(*GetDocumentOutlineRoot(doc)->GetChildren(), 0, lines);
    return lines.join(QLatin1Char('\n'));
}

} // namespace tessivo::test::engine
