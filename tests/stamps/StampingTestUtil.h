#pragma once
// Fixtures of the stamping tests: small PDF files whose pages take the
// shapes a stamp must cope with, the probe's stamp subcommand, and qpdf's
// JSON view of a result (pages, objects and decoded stream data).

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace tessivo::test::stamps {

// A file of the objects given (object 1 the catalog, 2 the page tree).
inline QByteArray makePdf(const std::map<int, QByteArray>& objects)
{
    PdfBuilder b("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    int size = 2;
    for (const auto& [n, body] : objects) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    return b.bytes();
}

inline QByteArray streamObject(const QByteArray& data)
{
    return "<</Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

// A file of count pages of the box, each with its own content stream
// showing "Page n" in a Courier font resource named /F1.
inline QByteArray simplePdf(int count, const QByteArray& box = "[0 0 612 792]", int rotate = 0)
{
    std::map<int, QByteArray> o;
    QByteArray kids;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    o[3] = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
    for (int i = 0; i < count; ++i) {
        const int page = 10 + 2 * i;
        kids += QByteArray::number(page) + " 0 R ";
        o[page] = "<</Type/Page/Parent 2 0 R/MediaBox" + box + (rotate ? "/Rotate " + QByteArray::number(rotate) : "") +
                  "/Resources<</Font<</F1 3 0 R>>>>/Contents " + QByteArray::number(page + 1) + " 0 R>>";
        o[page + 1] = streamObject("BT /F1 12 Tf 20 20 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    o[2] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + ">>";
    return makePdf(o);
}

inline ProcessResult stamp(const QStringList& args, const QStringList& env = {})
{
    return runProcess(probePath(), QStringList{"stamp"} + args, 120000, {}, env);
}

// qpdf's JSON of the file: pages and objects with decoded stream data.
inline QJsonObject qpdfJson(const QString& file, const QString& password = {})
{
    QStringList args = {"--json=2", "--json-stream-data=inline", "--decode-level=generalized"};
    if (!password.isEmpty())
        args << "--password=" + password;
    args << file;
    const ProcessResult r = runProcess("qpdf", args);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

inline QJsonObject object(const QJsonObject& json, const QString& ref)
{
    for (const QJsonValue& entry : json["qpdf"].toArray()) {
        const QJsonObject o = entry.toObject();
        if (o.contains("obj:" + ref))
            return o["obj:" + ref].toObject();
    }
    return {};
}

inline QJsonObject value(const QJsonObject& json, const QString& ref)
{
    const QJsonObject o = object(json, ref);
    return o.contains("stream") ? o["stream"].toObject()["dict"].toObject() : o["value"].toObject();
}

inline QByteArray streamData(const QJsonObject& json, const QString& ref)
{
    return QByteArray::fromBase64(object(json, ref)["stream"].toObject()["data"].toString().toLatin1());
}

inline QStringList pageContents(const QJsonObject& json, int page)
{
    QStringList refs;
    for (const QJsonValue& v : json["pages"].toArray()[page].toObject()["contents"].toArray())
        refs << v.toString();
    return refs;
}

inline QString pageRef(const QJsonObject& json, int page)
{
    return json["pages"].toArray()[page].toObject()["object"].toString();
}

inline QString pdfText(const QString& file, int page = 0, const QString& password = {})
{
    QStringList args;
    if (!password.isEmpty())
        args << "-upw" << password;
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    args << file << "-";
    return QString::fromUtf8(runProcess("pdftotext", args).out);
}

inline void expectQpdfCheck(const QString& file, const QString& password = {})
{
    QStringList args = {"--check"};
    if (!password.isEmpty())
        args << "--password=" + password;
    const ProcessResult r = runProcess("qpdf", args << file);
    EXPECT_EQ(r.exitCode, 0) << file.toStdString() << '\n' << r.out.toStdString() << r.err.toStdString();
}

} // namespace tessivo::test::stamps
