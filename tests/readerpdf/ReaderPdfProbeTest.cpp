// The probe's PDF reader commands, as a developer or an outside check runs them.

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;

namespace {

// Non-fatal EXPECT checks are used because this function returns a value. Output that isn't a JSON
// object therefore comes back as an empty object, and the caller's field checks then fail.
QJsonObject oneLine(const QStringList& args)
{
    const test::ProcessResult r = test::runProbe(args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    EXPECT_EQ(lines.size(), 1) << r.out.toStdString();
    return QJsonDocument::fromJson(lines.value(0)).object();
}

} // namespace

TEST(ReaderPdfProbe, DestinationTextAsJson)
{
    QJsonObject o = oneLine({QStringLiteral("reader-dest"), QStringLiteral("2 /XYZ null 700.5 2")});
    EXPECT_EQ(o["kind"].toInt(), 1);
    EXPECT_EQ(o["page"].toInt(), 2);
    EXPECT_EQ(o["viewKind"].toInt(), 1);
    const QJsonArray params = o["params"].toArray();
    ASSERT_EQ(params.size(), 4);
    // The text gives three values after /XYZ, yet four come back: the written null and the absent
    // fourth one both read as null.
    EXPECT_TRUE(params[0].isNull());
    EXPECT_DOUBLE_EQ(params[1].toDouble(), 700.5);
    EXPECT_DOUBLE_EQ(params[2].toDouble(), 2.0);
    EXPECT_TRUE(params[3].isNull());

    o = oneLine({QStringLiteral("reader-dest"), QStringLiteral("/Fit")});
    // This must come before the subscript below: operator[] on a non-const QJsonObject inserts a
    // null for an absent key, so isNull() alone would pass without the probe having written
    // "kind".
    EXPECT_TRUE(o.contains(QStringLiteral("kind")));
    EXPECT_TRUE(o["kind"].isNull());
}

TEST(ReaderPdfProbe, StreamCheckByTheNameTheStreamReports)
{
    struct Case {
        QStringList args;
        const char* hr;
    };
    // Only a name ending in ".pdf", in either case, is accepted. A bare "pdf" lacks the dot, and
    // with --no-stat even e.pdf is refused.
    const Case cases[] = {
        {{QStringLiteral("a.pdf")}, "0x00000000"},
        {{QStringLiteral("/some/dir/B.PdF")}, "0x00000000"},
        {{QStringLiteral("c.pdf.txt")}, "0x80004005"},
        {{QStringLiteral("pdf")}, "0x80004005"},
        {{QStringLiteral("d.xps")}, "0x80004005"},
        {{QStringLiteral("e.pdf"), QStringLiteral("--no-stat")}, "0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QJsonObject o = oneLine(QStringList{QStringLiteral("reader-stream-check")} + c.args);
        EXPECT_EQ(o["hr"].toString().toStdString(), c.hr);
    }
}
