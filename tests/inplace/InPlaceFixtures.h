#pragma once
// What the in-place tests share: files in memory opened for reading and
// writing, small documents made here (incremental updates each with its own
// metadata stream, an Info dictionary inside an object stream, a page tree
// with inherited rotation), and qpdf, pdfinfo and mutool as oracles.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <set>
#include <gtest/gtest.h>
#include <zlib.h>

namespace inplace_test {

using tessivo::test::PdfBuilder;

inline QString work(const QString& name)
{
    const QString dir = tessivo::test::testTempDir() + QStringLiteral("/work/");
    QDir().mkpath(dir);
    return dir + name;
}

// The bytes written to a fresh file of that name in the work folder.
inline QString fixtureFile(const QString& name, const QByteArray& bytes)
{
    const QString path = work(name);
    QFile::remove(path);
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, bytes));
    return path;
}

inline QByteArray deflate(const QByteArray& in)
{
    uLongf size = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.constData()),
              uLong(in.size()), 9);
    out.resize(qsizetype(size));
    return out;
}

inline QByteArray packet(const QByteArray& title)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
           "<rdf:li xml:lang=\"x-default\">" +
           title + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// A page of 200 x 300 points with an asymmetric drawing: a dark bar along
// the left edge, a grey block at the top right, a dark square near the
// bottom right; renders tell every turn apart.
inline QByteArray pageContent()
{
    return "0.1 g 10 10 30 280 re f 0.6 g 120 220 70 70 re f 0.2 g 150 20 30 30 re f";
}

// Three revisions, each with its own copy of the catalog's metadata stream
// (object 4) and of a page's metadata stream (object 6), and each with an
// Info dictionary (object 5): the original, then two classic updates.
struct ThreeUpdates {
    QByteArray bytes;
    std::vector<int> metadataCopies; // offsets of every copy of object 4
    std::vector<int> pageXmpCopies;  // of object 6
    std::vector<int> infoCopies;     // of object 5
};

inline ThreeUpdates threeUpdates()
{
    ThreeUpdates r;
    PdfBuilder b("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]/Metadata 6 0 R>>");
    r.metadataCopies.push_back(b.stream(4, "/Type/Metadata/Subtype/XML", packet("First")));
    r.infoCopies.push_back(b.obj(5, "<</Title(First)/Producer(mainstream news endobj)>>"));
    r.pageXmpCopies.push_back(b.stream(6, "/Type/Metadata/Subtype/XML", packet("Page one")));
    int prev = b.classic(b.allInUse(7), "/Size 7/Root 1 0 R/Info 5 0 R");
    for (const char* title : {"Second", "Third"}) {
        const int m = b.stream(4, "/Type/Metadata/Subtype/XML", packet(title));
        const int i = b.obj(5, "<</Title(" + QByteArray(title) + ")>>");
        const int p = b.stream(6, "/Type/Metadata/Subtype/XML", packet("Page " + QByteArray(title)));
        r.metadataCopies.push_back(m);
        r.infoCopies.push_back(i);
        r.pageXmpCopies.push_back(p);
        prev = b.classic({{4, m, 0, 'n'}, {5, i, 0, 'n'}, {6, p, 0, 'n'}},
                         "/Size 7/Root 1 0 R/Info 5 0 R/Prev " + QByteArray::number(prev));
    }
    r.bytes = b.bytes();
    return r;
}

// A cross-reference-stream file whose Info dictionary (object 5) lies in an
// object stream (object 7), with a deflated metadata stream, and an update
// (a second cross-reference stream) that names the Info again.
struct InfoInObjectStream {
    QByteArray bytes;
    int newestXref = 0;
    int olderXref = 0;
    int metadata = 0;
};

inline InfoInObjectStream infoInObjectStream()
{
    InfoInObjectStream r;
    PdfBuilder b("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]>>");
    const QByteArray xmp = deflate(packet("Compressed"));
    r.metadata = b.obj(4, "<</Type/Metadata/Subtype/XML/Filter/FlateDecode/Length " + QByteArray::number(xmp.size()) +
                              ">>\nstream\n" + xmp + "\nendstream");
    const QByteArray info = "<</Title(In a stream)/Author(Someone)>>";
    const QByteArray header = "5 0 ";
    b.stream(7, "/Type/ObjStm/N 1/First " + QByteArray::number(header.size()), header + info);
    // A stream's own entry names the offset it is written at.
    const int older = b.size();
    r.olderXref = b.xrefStream(8,
                               {{0, 0, 65535, 'f'},
                                {1, b.offset(1), 0, 'n'},
                                {2, b.offset(2), 0, 'n'},
                                {3, b.offset(3), 0, 'n'},
                                {4, b.offset(4), 0, 'n'},
                                {5, 7, 0, 'c'},
                                {6, 0, 0, 'f'},
                                {7, b.offset(7), 0, 'n'},
                                {8, older, 0, 'n'}},
                               "/Size 9/Root 1 0 R/Info 5 0 R");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]/Rotate 0>>");
    const int newest = b.size();
    r.newestXref = b.xrefStream(9, {{3, b.offset(3), 0, 'n'}, {9, newest, 0, 'n'}},
                                "/Size 10/Root 1 0 R/Info 5 0 R/Prev " + QByteArray::number(r.olderXref));
    r.bytes = b.bytes();
    return r;
}

// Four pages of 200 x 300 points, each with the asymmetric drawing: page 1
// with /Rotate 0 of its own below a root without /Rotate; pages 2 and 3
// below a node with /Rotate 90, page 2 inheriting it and having a crop box,
// page 3 with /Rotate 270; page 4 with its boxes away from the origin and
// two content streams in an array. Objects 20 on hold the contents.
inline QByteArray rotationFixture(const QByteArray& header = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n",
                                  const QByteArray& catalogExtra = {})
{
    PdfBuilder b(header);
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + catalogExtra + ">>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R 7 0 R]/Count 4/MediaBox[0 0 200 300]>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/Rotate 0/Contents 20 0 R/Note(page one)>>");
    b.obj(4, "<</Type/Pages/Parent 2 0 R/Kids[5 0 R 6 0 R]/Count 2/Rotate 90>>");
    b.obj(5, "<</Type/Page/Parent 4 0 R/CropBox[10 20 190 280]/Contents 21 0 R>>");
    b.obj(6, "<</Type/Page/Parent 4 0 R/Rotate 270/Contents 22 0 R>>");
    b.obj(7, "<</Type/Page/Parent 2 0 R/MediaBox[50 50 250 350]/Contents[23 0 R 24 0 R]>>");
    for (int n : {20, 21, 22})
        b.stream(n, "", pageContent());
    b.stream(23, "", "q 1 0 0 1 50 50 cm");
    b.stream(24, "", pageContent() + " Q");
    b.classic(b.allInUse(25), "/Size 25/Root 1 0 R");
    return b.bytes();
}

// A device over bytes, open for reading and writing.
inline std::unique_ptr<QBuffer> device(const QByteArray& bytes)
{
    auto b = std::make_unique<QBuffer>();
    b->setData(bytes);
    b->open(QIODevice::ReadWrite);
    return b;
}

// ---- Oracles -------------------------------------------------------------------------------

inline QStringList passwordArgs(const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{"--password=" + password};
}

// qpdf's JSON (version 2) objects, with every stream's decoded data inline.
inline QJsonObject qpdfJson(const QString& path, const QString& password)
{
    const auto r = tessivo::test::runProcess(
        "qpdf", QStringList{"--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized"} +
                    passwordArgs(password) + QStringList{path});
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

// A question about a file's content (a tool's arguments, the file's path
// among them) as a key: the same question about the same bytes has the same
// answer, and a test that turns one source many ways asks it of that
// source again and again.
inline QByteArray contentQuestion(const QString& path, const QStringList& args)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(tessivo::test::readFileBytes(path));
    for (const QString& a : args)
        h.addData('\0' + a.toUtf8());
    return h.result();
}

// The lines qpdf --check writes about problems (warnings and errors); asked
// once per content within a test.
inline QStringList qpdfProblems(const QString& path, const QString& password, int* exitCode = nullptr)
{
    static std::map<QByteArray, tessivo::test::ProcessResult> answers;
    const QStringList args = QStringList{"--check"} + passwordArgs(password) + QStringList{path};
    const QByteArray key = contentQuestion(path, args);
    auto known = answers.find(key);
    if (known == answers.end())
        known = answers.emplace(key, tessivo::test::runProcess("qpdf", args)).first;
    const tessivo::test::ProcessResult& r = known->second;
    if (exitCode)
        *exitCode = r.exitCode;
    QStringList problems;
    for (const QString& line : QString::fromUtf8(r.out + r.err).split('\n'))
        if (line.contains("WARNING") || line.contains("ERROR") || line.contains("error"))
            problems << QString(line).replace(path, "FILE");
    problems.removeAll(QStringLiteral("No syntax or stream encoding errors found; the file may still contain"));
    problems.removeAll(QStringLiteral("errors that qpdf cannot detect"));
    return problems;
}

inline QString pdfinfo(const QStringList& args, const QString& path, const QString& password)
{
    QStringList a = args;
    if (!password.isEmpty())
        a << "-upw" << password;
    return QString::fromUtf8(tessivo::test::runProcess("pdfinfo", a + QStringList{path}).out);
}

// Every "n g obj" head of the bytes: offset -> object number.
inline std::map<int, int> objectHeads(const QByteArray& bytes)
{
    std::map<int, int> heads;
    static const QRegularExpression head(R"((?:^|[\r\n])(\d+)\s+\d+\s+obj\b)");
    const QString text = QString::fromLatin1(bytes);
    auto it = head.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        heads[int(m.capturedStart(1))] = m.captured(1).toInt();
    }
    return heads;
}

} // namespace inplace_test
