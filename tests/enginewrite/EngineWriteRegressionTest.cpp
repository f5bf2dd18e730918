// Files the object writer and the rewrite once spoiled, kept in regressions/:
// each is written through the probe and the output judged by what qpdf and
// pdftotext read from it, not only by qpdf --check.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::test;
using tessivo::test::PdfBuilder;

namespace {

QString regression(const QString& name)
{
    return QStringLiteral(TESSIVO_SOURCE_DIR "/tests/enginewrite/regressions/") + name;
}

QString folder(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') + name + QLatin1Char('/');
    QDir().mkpath(dir);
    return dir;
}

QByteArray pdftotext(const QString& path)
{
    return runProcess("pdftotext", {path, "-"}).out.trimmed();
}

// Completes copy-objects output into a file: a cross-reference table from the
// listing and the listing's trailer entries.
bool completeFile(const QString& path, const QByteArray& listing)
{
    QByteArray bytes = readFileBytes(path);
    std::map<int, std::pair<int, qint64>> entries;
    QByteArray trailer;
    for (const QByteArray& l : listing.split('\n')) {
        if (l.startsWith("trailer ")) {
            trailer = l.mid(8);
            continue;
        }
        const QList<QByteArray> p = l.split(' ');
        if (p.size() == 3)
            entries[p[0].toInt()] = {p[1].toInt(), p[2].toLongLong()};
    }
    if (entries.empty() || trailer.isEmpty())
        return false;
    const int size = entries.rbegin()->first + 1;
    const qint64 xref = bytes.size();
    bytes += "xref\n0 " + QByteArray::number(size) + "\n";
    for (int n = 0; n < size; ++n) {
        const auto e = entries.find(n);
        if (e == entries.end())
            bytes += "0000000000 65535 f\r\n";
        else
            bytes += QByteArray::number(e->second.second).rightJustified(10, '0') + ' ' +
                     QByteArray::number(e->second.first).rightJustified(5, '0') + " n\r\n";
    }
    bytes += "trailer\n<<" + trailer + " /Size " + QByteArray::number(size) + ">>\nstartxref\n" +
             QByteArray::number(xref) + "\n%%EOF\n";
    return writeFileBytes(path, bytes);
}

// qpdf's objects (JSON version 2), decrypted with the password.
QJsonObject qpdfObjects(const QString& path, const QString& password = {})
{
    QStringList args{"--json=2", "--json-key=qpdf"};
    if (!password.isEmpty())
        args << "--password=" + password;
    const auto r = runProcess("qpdf", args << path);
    const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

} // namespace

// A content stream whose /Length (10) is shorter than its data: the rewrite
// and the object copy keep the whole text of the page.
TEST(WriteRegressions, ShortStreamLengthKeepsTheData)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString source = regression("short-length.pdf");
    ASSERT_EQ(pdftotext(source), "Hello short length");
    const QString dir = folder("short-length");
    const auto r = runProbe({"rewrite", source, dir + "rewritten.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runProcess("qpdf", {"--check", dir + "rewritten.pdf"}).exitCode, 0);
    EXPECT_EQ(pdftotext(dir + "rewritten.pdf"), "Hello short length");

    const auto c = runProbe({"copy-objects", source, dir + "copied.pdf"});
    ASSERT_EQ(c.exitCode, 0) << c.err.toStdString();
    ASSERT_TRUE(completeFile(dir + "copied.pdf", c.out));
    EXPECT_EQ(runProcess("qpdf", {"--check", dir + "copied.pdf"}).exitCode, 0);
    EXPECT_EQ(pdftotext(dir + "copied.pdf"), "Hello short length");
}

// The same page with each kind of wrong /Length inside the file: zero, past
// "endstream", and an indirect length that is short.
TEST(WriteRegressions, WrongStreamLengthsKeepTheData)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QByteArray data = "BT /F1 24 Tf 72 700 Td (Every byte of the page) Tj ET";
    struct Case {
        const char* name;
        QByteArray length;
    };
    const Case cases[] = {{"zero", "0"},
                          {"past endstream", QByteArray::number(data.size() + 60)},
                          {"indirect and short", "6 0 R"}};
    const QString dir = folder("wrong-lengths");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder b("%PDF-1.4\n");
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 "
                 "0 R >> >> >>");
        b.obj(4, "<< /Length " + c.length + " >>\nstream\n" + data + "\nendstream");
        b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.obj(6, "12");
        b.classic(b.allInUse(7), "/Size 7 /Root 1 0 R");
        const QString source = dir + c.name + QStringLiteral(".pdf");
        ASSERT_TRUE(writeFileBytes(source, b.bytes()));
        ASSERT_EQ(pdftotext(source), "Every byte of the page");
        const auto r = runProbe({"rewrite", source, dir + c.name + QStringLiteral("-rewritten.pdf")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(pdftotext(dir + c.name + QStringLiteral("-rewritten.pdf")), "Every byte of the page");
        const QString copied = dir + c.name + QStringLiteral("-copied.pdf");
        const auto k = runProbe({"copy-objects", source, copied});
        ASSERT_EQ(k.exitCode, 0) << k.err.toStdString();
        ASSERT_TRUE(completeFile(copied, k.out));
        EXPECT_EQ(runProcess("qpdf", {"--check", copied}).exitCode, 0);
        EXPECT_EQ(pdftotext(copied), "Every byte of the page");
    }
}

// A later revision gives the number of an earlier cross-reference stream to
// the page's content: the rewrite frees only the stream's own entry.
TEST(WriteRegressions, ReusedCrossReferenceStreamNumberKeepsItsObject)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    QStringList sources{regression("reused-xref-number.pdf")};
    if (!qpdfCorpusDir().isEmpty())
        sources << qpdfCorpusDir() + "/reuse-xref-stream.pdf";
    const QString dir = folder("reused-number");
    for (const QString& source : sources) {
        SCOPED_TRACE(source.toStdString());
        const QByteArray text = pdftotext(source);
        ASSERT_FALSE(text.isEmpty());
        const QString out = dir + QFileInfo(source).fileName();
        const auto r = runProbe({"rewrite", source, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        const auto check = runProcess("qpdf", {"--check", out});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        EXPECT_EQ(pdftotext(out), text);
    }
    EXPECT_EQ(pdftotext(dir + "reused-xref-number.pdf"), "Reused number six");
}

// Strings the object writer once left in the clear for an encrypting target:
// a hexadecimal string with white space after "<", and strings after a
// comment that holds "(". qpdf must read each back as written.
TEST(WriteRegressions, StringsReachAnEncryptingTargetEncrypted)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder("strings-target");
    const QString target = dir + "target.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user4", "owner4", "256", "--", regression("hex-space.pdf"), target})
                  .exitCode,
              0);
    for (const QString& name : {QStringLiteral("hex-space.pdf"), QStringLiteral("comment-paren.pdf")}) {
        SCOPED_TRACE(name.toStdString());
        const QString copy = dir + name;
        const auto r = runProbe({"copy-objects", regression(name), copy, "--target", target, "--target-password",
                                 "user4"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_TRUE(completeFile(copy, r.out));
        const auto check = runProcess("qpdf", {"--check", "--password=user4", copy});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        const QJsonObject page =
            qpdfObjects(copy, "user4").value("obj:3 0 R").toObject().value("value").toObject();
        for (const char* key : {"/A", "/B", "/C"})
            EXPECT_EQ(page.value(key).toString(), "u:ABC") << key;
    }
}

// The copy's listing keeps one record a line, also for an /ID whose strings
// stand on two lines and hold a line break; the completed file has the same
// /ID as the source.
TEST(WriteRegressions, CopyListingKeepsOneRecordALine)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder("listing");
    QByteArray source = readFileBytes(regression("short-length.pdf"));
    const qsizetype root = source.indexOf("/Root 1 0 R");
    ASSERT_GT(root, 0);
    source.insert(root, "/ID [(a\nb)\r\n<41 42\n43>] ");
    ASSERT_TRUE(writeFileBytes(dir + "id.pdf", source));
    const auto r = runProbe({"copy-objects", dir + "id.pdf", dir + "copy.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    static const QRegularExpression record(R"(^(\d+ \d+ \d+|trailer .*)$)");
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 7); // five objects, the trailer, and the empty rest after the last line end
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(record.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[5].startsWith("trailer ")) << lines[5].toStdString();
    ASSERT_TRUE(completeFile(dir + "copy.pdf", r.out));
    const QJsonValue id = qpdfObjects(dir + "copy.pdf").value("trailer").toObject().value("value").toObject().value("/ID");
    EXPECT_EQ(id, qpdfObjects(dir + "id.pdf").value("trailer").toObject().value("value").toObject().value("/ID"));
    EXPECT_EQ(id.toArray().size(), 2);
}

// A rewrite that must make a new file, onto a symbolic link that leads
// nowhere: refused as a name that exists, and nothing is made where the link
// points.
TEST(WriteRegressions, NewFileOntoADanglingLinkIsRefused)
{
    const QString dir = folder("dangling");
    ASSERT_EQ(::symlink("elsewhere.pdf", (dir + "out.pdf").toUtf8().constData()), 0);
    const auto r = runProbe({"rewrite", regression("short-length.pdf"), dir + "out.pdf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Unable to create file - ")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "elsewhere.pdf"));
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"out.pdf"});
    struct stat st;
    ASSERT_EQ(::lstat((dir + "out.pdf").toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

namespace {

// A one-page file whose /Contents takes the given form; the page's own words
// and an image are drawn by stream 4, or by streams 4 and 6 when the form
// names both. An empty array draws nothing.
QByteArray contentsFormPdf(const QByteArray& contents)
{
    const QByteArray words = "BT /F1 24 Tf 72 700 Td (Own words of the page) Tj ET";
    const QByteArray image = "q 100 0 0 100 72 400 cm /Im1 Do Q";
    const bool two = contents.contains("6 0 R");
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> /XObject "
             "<< /Im1 8 0 R >> >> /Contents " + contents + " >>");
    b.stream(4, "", two ? words : words + "\n" + image);
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(6, "", image);
    b.obj(7, "[4 0 R]");
    QByteArray pixels;
    for (int i = 0; i < 64; ++i)
        pixels += char(i * 4);
    b.stream(8, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8",
             pixels);
    b.classic(b.allInUse(9), "/Size 9 /Root 1 0 R");
    return b.bytes();
}

// Images pdfimages lists in a file.
int imageCount(const QString& path)
{
    const auto r = runProcess("pdfimages", {"-list", path});
    return r.exitCode == 0 ? int(r.out.trimmed().split('\n').size()) - 2 : -1; // two header lines
}

QString withoutBlanks(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); }

} // namespace

// Every form /Contents takes (a stream, an array written tight or spaced,
// two streams, an array by reference, an empty array) through every writer
// that reads a page's /Contents: the stamp update, copied pages, a page
// placed as a form on a new sheet, the turned content of a rotation and the
// inserted page of an insert. The page keeps its words and its image, the
// stamp is shown, and qpdf reads every content array without a warning.
TEST(WriteRegressions, EveryContentsFormThroughEveryWriter)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    struct Form {
        const char* name;
        QByteArray contents;
    };
    const Form forms[] = {{"stream", "4 0 R"},       {"array-tight", "[4 0 R]"},    {"array-spaced", "[ 4 0 R ]"},
                          {"array-two", "[4 0 R 6 0 R]"}, {"array-indirect", "7 0 R"}, {"array-empty", "[]"}};
    struct Writer {
        const char* name;
        std::function<QStringList(const QString& in, const QString& out)> args;
        QString added; // words the writer adds to the page
    };
    const QString dir = folder("contents-forms");
    PdfBuilder t("%PDF-1.4\n");
    t.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    t.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    t.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [] >>");
    t.classic(t.allInUse(4), "/Size 4 /Root 1 0 R");
    const QString target = dir + "target.pdf";
    ASSERT_TRUE(writeFileBytes(target, t.bytes()));
    using Args = QStringList;
    const Writer writers[] = {
        {"stamp", [](const QString& in, const QString& out) { return Args{"stamp", in, out, "--text", "Stamped"}; },
         "Stamped"},
        {"copy", [](const QString& in, const QString& out) { return Args{"copy-pages", out, in, "-"}; }, ""},
        {"placed",
         [](const QString& in, const QString& out) {
             return Args{"copy-pages", out, in, "-", "--creator", "1,0,0,0"};
         },
         ""},
        {"turned", [](const QString& in, const QString& out) { return Args{"rotate", in, "30", out}; }, ""},
        {"inserted",
         [&target](const QString& in, const QString& out) {
             return Args{"insert-into", target, in, "1", "--out", out};
         },
         ""},
    };
    for (const Form& form : forms) {
        const QString source = dir + form.name + QStringLiteral(".pdf");
        ASSERT_TRUE(writeFileBytes(source, contentsFormPdf(form.contents)));
        const bool empty = form.contents == "[]";
        const QString own = empty ? QString() : QStringLiteral("Ownwordsofthepage");
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(form.name) + " through " + w.name);
            const QString out = dir + form.name + QLatin1Char('-') + w.name + QStringLiteral(".pdf");
            const auto r = runProbe(w.args(source, out));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const auto check = runProcess("qpdf", {"--check", out});
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
            EXPECT_FALSE(check.out.contains("WARNING") || check.err.contains("WARNING")) << check.err.toStdString();
            EXPECT_EQ(withoutBlanks(QString::fromUtf8(pdftotext(out))).toStdString(), (own + w.added).toStdString());
            EXPECT_EQ(imageCount(out), empty ? 0 : 1);
        }
    }
}

namespace {

// A one-page file whose page says text, with an Info title.
QByteArray onePage(const QByteArray& text, const QByteArray& title)
{
    const QByteArray content = "BT /F1 24 Tf 40 700 Td (" + text + ") Tj ET";
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    b.stream(4, "", content);
    b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(6, "<< /Title (" + title + ") >>");
    b.classic(b.allInUse(7), "/Size 7 /Root 1 0 R /Info 6 0 R");
    return b.bytes();
}

// What qpdf encrypts for the user password "u", with the newest trailer's
// /Encrypt reference replaced by the dictionary it names, as
// direct-encrypt.pdf was made; empty when qpdf fails.
QString encryptInTrailer(const QString& plain, const QString& out, const QStringList& encryption, bool objectStreams)
{
    QStringList args{"--allow-weak-crypto", objectStreams ? "--object-streams=generate" : "--object-streams=disable",
                     "--encrypt", "u", "o"};
    args << encryption << "--" << plain << out + ".ref.pdf";
    if (runProcess("qpdf", args).exitCode != 0)
        return {};
    QByteArray bytes = readFileBytes(out + ".ref.pdf");
    static const QRegularExpression reference(QStringLiteral("/Encrypt\\s+(\\d+)\\s+0\\s+R"));
    QRegularExpressionMatch last;
    for (auto it = reference.globalMatch(QString::fromLatin1(bytes)); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return {};
    const qsizetype head = bytes.indexOf("\n" + last.captured(1).toLatin1() + " 0 obj");
    const qsizetype open = head < 0 ? -1 : bytes.indexOf("<<", head);
    const qsizetype close = open < 0 ? -1 : bytes.indexOf("endobj", open);
    if (close < 0)
        return {};
    const QByteArray dictionary = bytes.mid(open, close - open).trimmed();
    bytes.replace(last.capturedStart(), last.capturedLength(), "/Encrypt " + dictionary);
    return writeFileBytes(out, bytes) ? out : QString();
}

// The value of /Encrypt or /ID in the one-line dictionary qpdf shows: a
// dictionary, an array or a reference; empty when the key is absent.
QByteArray qpdfEntry(const QByteArray& dictionary, const QByteArray& key)
{
    qsizetype at = dictionary.indexOf(" " + key + " ");
    if (at < 0)
        return {};
    at += key.size() + 2;
    if (dictionary.mid(at, 2) == "<<") {
        int depth = 0;
        for (qsizetype i = at; i + 1 < dictionary.size(); ++i) {
            const QByteArray two = dictionary.mid(i, 2);
            if (two == "<<" || two == ">>") {
                depth += two == "<<" ? 1 : -1;
                ++i;
                if (depth == 0)
                    return dictionary.mid(at, i + 1 - at);
            }
        }
        return {};
    }
    const qsizetype end = at < dictionary.size() && dictionary.at(at) == '[' ? dictionary.indexOf(']', at) + 1
                                                                              : dictionary.indexOf(" R", at) + 2;
    return end > at ? dictionary.mid(at, end - at) : QByteArray();
}

// qpdf with the password: whether the file checks clean, and its newest trailer.
struct QpdfReading {
    bool clean = false;
    QByteArray trailer;
};
QpdfReading qpdfRead(const QString& path)
{
    const auto r = runProcess("qpdf", {"--password=u", "--check", "--show-object=trailer", path});
    QpdfReading q;
    q.clean = r.exitCode == 0;
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    if (!lines.isEmpty() && lines.last().startsWith("<<"))
        q.trailer = lines.last();
    return q;
}

QByteArray pdftotextWithPassword(const QString& path)
{
    return runProcess("pdftotext", {"-upw", "u", path, "-"}).out.trimmed();
}

QMap<QString, QString> pdfinfoWithPassword(const QString& path)
{
    QMap<QString, QString> values;
    for (const QByteArray& line : runProcess("pdfinfo", {"-upw", "u", path}).out.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            values[QString::fromUtf8(line.left(colon))] = QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return values;
}

struct EncryptInTrailerVariant {
    const char* name;
    QStringList encryption; // empty: regressions/direct-encrypt.pdf as it is
    bool objectStreams;
};

void PrintTo(const EncryptInTrailerVariant& v, std::ostream* os) { *os << v.name; }

class EncryptInTrailer : public testing::TestWithParam<EncryptInTrailerVariant> {};

} // namespace

// A file whose trailer holds its /Encrypt dictionary itself (the format
// allows it) through every tool: each reads it with the user password, new
// files carry the plain page text, and every update decrypts with the file's
// key and repeats the dictionary, in the same form, with the same /ID.
TEST_P(EncryptInTrailer, EveryToolKeepsTheFileEncrypted)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const EncryptInTrailerVariant& v = GetParam();
    const QString dir = folder(QStringLiteral("encrypt-in-trailer-%1").arg(QLatin1String(v.name)));
    QString source = regression("direct-encrypt.pdf");
    if (!v.encryption.isEmpty()) {
        ASSERT_TRUE(writeFileBytes(dir + "plain.pdf", onePage("Secret page text", "Plain title")));
        source = encryptInTrailer(dir + "plain.pdf", dir + "source.pdf", v.encryption, v.objectStreams);
        ASSERT_FALSE(source.isEmpty());
    }
    const QpdfReading original = qpdfRead(source);
    ASSERT_TRUE(original.clean);
    const QByteArray encrypt = qpdfEntry(original.trailer, "/Encrypt");
    const QByteArray id = qpdfEntry(original.trailer, "/ID");
    ASSERT_TRUE(encrypt.startsWith("<<")) << original.trailer.toStdString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(runProcess("qpdf", {"--password=u", "--decrypt", source, dir + "decrypted.pdf"}).exitCode, 0);
    const QByteArray text = pdftotext(dir + "decrypted.pdf");
    ASSERT_EQ(text, "Secret page text");
    const QByteArray sourceBytes = readFileBytes(source);

    // Document information: a password is needed, and with it the values.
    for (const bool withPassword : {true, false}) {
        QStringList args{"info", source, "--no-prompt"};
        if (withPassword)
            args << "--password" << "u";
        const auto r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject info = QJsonDocument::fromJson(r.out).object();
        EXPECT_EQ(info.value("encryptLevel").toInt(), 2);
        // Without it a page tree inside an object stream cannot be read.
        if (withPassword || !v.objectStreams)
            EXPECT_EQ(info.value("pageCount").toInt(), 1);
        const QJsonObject title = info.value("fields").toArray().at(0).toObject();
        EXPECT_EQ(title.value("value").toString(), withPassword ? "Plain title" : "") << withPassword;
    }
    // Without the password nothing is written, the file in place least of all.
    ASSERT_TRUE(writeFileBytes(dir + "refused.pdf", sourceBytes));
    EXPECT_EQ(runProbe({"setinfo", dir + "refused.pdf", "Title=X", "--no-prompt"}).exitCode, 1);
    EXPECT_EQ(readFileBytes(dir + "refused.pdf"), sourceBytes);

    // New files: the page's plain text.
    const auto copied = runProbe({"copy-pages", dir + "copy.pdf", source, "1", "--password", "u"});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    QDir().mkpath(dir + "split");
    const auto split = runProbe({"split", source, dir + "split", "x1", "--password", "u", "--no-prompt"});
    ASSERT_EQ(split.exitCode, 0) << split.err.toStdString();
    const QStringList parts = QDir(dir + "split").entryList({"*.pdf"}, QDir::Files);
    ASSERT_EQ(parts.size(), 1);
    for (const QString& made : {dir + "copy.pdf", dir + "split/" + parts[0]}) {
        SCOPED_TRACE(made.toStdString());
        EXPECT_TRUE(qpdfRead(made).clean);
        EXPECT_EQ(pdftotextWithPassword(made).toStdString(), text.toStdString());
    }

    // Updates: each a table of what it does and what it shows.
    ASSERT_TRUE(writeFileBytes(dir + "inserted.pdf", onePage("Inserted page text", "Inserted")));
    ASSERT_TRUE(writeFileBytes(dir + "setinfo.pdf", sourceBytes));
    struct Update {
        const char* tool;
        QStringList args; // the output last but for setinfo, which writes in place
        QString out;
        QByteArrayList texts;
        QMap<QString, QString> shown; // by pdfinfo
    };
    const Update updates[] = {
        {"stamp", {"stamp", source, dir + "stamp.pdf", "--text", "Stamped words", "--password", "u"},
         dir + "stamp.pdf", {text, "Stamped words"}, {{"Pages", "1"}}},
        {"setinfo", {"setinfo", dir + "setinfo.pdf", "Title=New title", "--password", "u", "--no-prompt"},
         dir + "setinfo.pdf", {text}, {{"Title", "New title"}, {"Pages", "1"}}},
        {"rotate", {"rotate", source, "90", dir + "rotate.pdf", "--password", "u"}, dir + "rotate.pdf", {text},
         {{"Page rot", "90"}, {"Title", "Plain title"}}},
        {"insert-into", {"insert-into", source, dir + "inserted.pdf", "1", "--out", dir + "insert.pdf", "--password", "u"},
         dir + "insert.pdf", {text, "Inserted page text"}, {{"Pages", "2"}}},
    };
    for (const Update& u : updates) {
        SCOPED_TRACE(u.tool);
        const auto r = runProbe(u.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QpdfReading written = qpdfRead(u.out);
        EXPECT_TRUE(written.clean);
        EXPECT_TRUE(written.trailer.contains(" /Prev ")) << "not an update: " << written.trailer.toStdString();
        EXPECT_EQ(qpdfEntry(written.trailer, "/Encrypt"), encrypt);
        EXPECT_EQ(qpdfEntry(written.trailer, "/ID"), id);
        const QByteArray shownText = pdftotextWithPassword(u.out);
        for (const QByteArray& t : u.texts)
            EXPECT_TRUE(shownText.contains(t)) << t.toStdString() << " in " << shownText.toStdString();
        const QMap<QString, QString> values = pdfinfoWithPassword(u.out);
        for (auto it = u.shown.begin(); it != u.shown.end(); ++it)
            EXPECT_EQ(values.value(it.key()), it.value()) << it.key().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, EncryptInTrailer,
    testing::Values(EncryptInTrailerVariant{"aes256", {}, false},
                    EncryptInTrailerVariant{"rc4", {"128", "--use-aes=n"}, false},
                    EncryptInTrailerVariant{"aes128", {"128", "--use-aes=y"}, false},
                    EncryptInTrailerVariant{"aes256_streams", {"256"}, true}),
    [](const testing::TestParamInfo<EncryptInTrailerVariant>& info) { return std::string(info.param.name); });

namespace {

const QStringList kThreePages = {"Page one words", "Page two words", "Page three words"};

// Each page's text as one pdftotext run reads the file, white space made
// single.
QStringList pageTexts(const QString& path)
{
    QStringList pages = QString::fromUtf8(runProcess("pdftotext", {path, "-"}).out).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString& p : pages)
        p = p.simplified();
    return pages;
}

// The files of a folder, sorted.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// One tool run over a source that needs repair: the arguments (SRC the
// source's copy, OUT the output, DIR a folder of its own), the file to judge
// (the copy itself for tools that change it in place) and what each of its
// pages holds, from the source's pages.
struct ToolRun {
    const char* name;
    QStringList args;
    QString judged; // "OUT" or "SRC"
    std::function<QStringList(const QStringList&)> pages;
};

QStringList substituted(QStringList args, const QString& src, const QString& out, const QString& dir)
{
    for (QString& a : args)
        a = a == "SRC" ? src : a == "OUT" ? out : a == "DIR" ? dir : a;
    return args;
}

std::vector<ToolRun> toolRuns(const QString& inserted)
{
    const auto same = [](const QStringList& p) { return p; };
    return {
        {"insert-pages", {"insert-pages", "SRC", inserted, "1", "--out", "OUT"}, "OUT",
         [](const QStringList& p) { return QStringList{"Inserted words"} + p; }},
        {"insert-into", {"insert-into", "SRC", inserted, "1", "--out", "OUT"}, "OUT",
         [](const QStringList& p) { return QStringList{"Inserted words"} + p; }},
        {"delete-pages", {"delete-pages", "SRC", "OUT", "1"}, "OUT", [](const QStringList& p) { return p.mid(1); }},
        {"stamp", {"stamp", "SRC", "OUT", "--text", "STAMP"}, "OUT",
         [](QStringList p) {
             for (QString& t : p)
                 t += " STAMP";
             return p;
         }},
        {"copy-pages", {"copy-pages", "OUT", "SRC", "-"}, "OUT", same},
        {"rotate", {"rotate", "SRC", "90", "OUT"}, "OUT", same},
        {"setinfo", {"setinfo", "SRC", "Title=Kept"}, "SRC", same},
        {"split", {"split", "SRC", "DIR", "x1"}, "DIR", same},
    };
}

} // namespace

// bad-xref-entry.pdf: three pages, the entry of page 3's object 7 bytes off;
// and the same file with tables that cannot be used at all. Every tool reads
// every page (a warning says what was repaired) and writes a file whose
// cross-reference data leads to every object: qpdf reads it without a
// warning, and each page holds its text.
TEST(WriteRegressions, TablesThatNeedRepairLoseNoPage)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString dir = folder("xref-repair");
    const QByteArray damaged = readFileBytes(regression("bad-xref-entry.pdf"));
    ASSERT_FALSE(damaged.isEmpty());
    ASSERT_EQ(pageTexts(regression("bad-xref-entry.pdf")), kThreePages);

    PdfBuilder one("%PDF-1.4\n");
    one.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    one.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    one.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
               ">> >> >>");
    one.stream(4, "", "BT /F1 24 Tf 40 700 Td (Inserted words) Tj ET");
    one.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    one.classic(one.allInUse(6), "/Size 6 /Root 1 0 R");
    const QString inserted = dir + "inserted.pdf";
    ASSERT_TRUE(writeFileBytes(inserted, one.bytes()));

    // The variants of the table, each with the warning it gives.
    const QString objectStreams = dir + "object-streams.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", regression("bad-xref-entry.pdf"), objectStreams})
                  .exitCode,
              3); // qpdf repairs it with a warning
    QByteArray streams = readFileBytes(objectStreams);
    ASSERT_EQ(streams.count("/Type /XRef"), 1);
    streams.replace("/Type /XRef", "/Type /XRfx");
    const qsizetype table = damaged.indexOf("xref\n0 10");
    QByteArray shifted = damaged;
    shifted.insert(9, "%shifted\n");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* warning;
        bool everyTool;
    } variants[] = {
        {"entry 7 bytes off", damaged, "object 5 is not where the cross-reference table says; it was found at", true},
        {"table cut", damaged.left(table + 100), "has no \"startxref\"; the cross-reference table was rebuilt", false},
        {"no startxref", damaged.left(damaged.lastIndexOf("startxref")), "the cross-reference table was rebuilt", false},
        {"every offset shifted", shifted, "cannot be read; the cross-reference table was rebuilt", false},
        {"cross-reference stream damaged", streams, "the cross-reference table was rebuilt", false},
    };
    int n = 0;
    for (const auto& v : variants) {
        for (const ToolRun& t : toolRuns(inserted)) {
            const QString tool = QString::fromLatin1(t.name);
            if (!v.everyTool && !QStringList{"stamp", "rotate", "setinfo", "insert-into"}.contains(tool))
                continue;
            SCOPED_TRACE(std::string(v.name) + ", " + t.name);
            const QString base = QStringLiteral("case%1").arg(++n);
            const QString src = dir + base + ".pdf", out = dir + base + "-out.pdf", outDir = dir + base + "/";
            ASSERT_TRUE(writeFileBytes(src, v.bytes));
            QDir().mkpath(outDir);
            const auto r = runProbe(substituted(t.args, src, out, outDir));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(v.warning)) << r.err.toStdString();
            // Split writes one file a page; the others one file.
            const QStringList judged = t.judged == "DIR" ? filesIn(outDir) : QStringList{t.judged == "SRC" ? src : out};
            ASSERT_EQ(judged.size(), t.judged == "DIR" ? 3 : 1);
            QStringList texts;
            for (const QString& file : judged) {
                const QString path = t.judged == "DIR" ? outDir + file : file;
                const auto check = runProcess("qpdf", {"--check", path});
                EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
                texts += pageTexts(path);
            }
            EXPECT_EQ(texts, t.pages(kThreePages));
        }
    }
}

// The same file with page 3 nowhere: every tool that lists pages refuses,
// naming the page, and writes nothing; the source stays as it was.
TEST(WriteRegressions, PageThatIsNowhereIsNamedAndNothingWritten)
{
    const QString dir = folder("xref-lost");
    QByteArray lost = readFileBytes(regression("bad-xref-entry.pdf"));
    ASSERT_EQ(lost.count("\n5 0 obj"), 1);
    lost.replace("\n5 0 obj", "\n5 0 xbj");
    const QString inserted = regression("short-length.pdf");
    int n = 0;
    for (const ToolRun& t : toolRuns(inserted)) {
        if (QLatin1String(t.name) == QLatin1String("setinfo"))
            continue; // Info only: no page is listed, none written
        SCOPED_TRACE(t.name);
        const QString base = QStringLiteral("lost%1").arg(++n);
        const QString src = dir + base + ".pdf", out = dir + base + "-out.pdf", outDir = dir + base + "/";
        ASSERT_TRUE(writeFileBytes(src, lost));
        QDir().mkpath(outDir);
        const auto r = runProbe(substituted(t.args, src, out, outDir));
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains("page 3 cannot be read (object 5 0 R)")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_TRUE(filesIn(outDir).isEmpty());
        EXPECT_EQ(readFileBytes(src), lost);
    }
}

// Page trees whose walk passes over kids that hold pages: a kid that is no
// reference, or neither a page nor a node, ends its level; a node named
// twice is taken once. qpdf counts pages the list lacks, so an output or an
// update made from the list would lose them: every writer refuses the file,
// as the one written and as a source of pages, naming the kid, and writes
// nothing. The Info writer, which writes no page tree, still works, and the
// readers list what they did.
TEST(WriteRegressions, TreesThatLeaveOutPagesAreRefusedByEveryWriter)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString dir = folder("tree-left-out");
    const auto threePages = [](const QByteArray& kids, int count, const QByteArray& extra) {
        PdfBuilder b("%PDF-1.4\n");
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(count) + " >>");
        const char* words[] = {"one", "two", "three"};
        for (int p = 0; p < 3; ++p) {
            b.obj(3 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 9 0 R >> >> "
                         "/Contents " + QByteArray::number(6 + p) + " 0 R >>");
        }
        for (int p = 0; p < 3; ++p)
            b.stream(6 + p, "", QByteArray("BT /F1 24 Tf 40 700 Td (Page ") + words[p] + " words) Tj ET");
        b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        b.obj(10, extra);
        b.classic(b.allInUse(11), "/Size 11 /Root 1 0 R");
        return b.bytes();
    };
    const QString good = dir + "good.pdf";
    ASSERT_TRUE(writeFileBytes(good, threePages("3 0 R 4 0 R 5 0 R", 3, "null")));
    const struct {
        const char* name;
        QByteArray bytes;
        int listed;
        const char* where;
    } trees[] = {
        {"kid that is an integer", threePages("3 0 R 4 0 R 12 5 0 R", 3, "null"), 2,
         "its page tree passes over kids: kid 3 of object 2 0 R (at page 3) is no reference"},
        {"kid of another type", threePages("3 0 R 10 0 R 4 0 R 5 0 R", 3, "<< /Type /Foo /Parent 2 0 R >>"), 1,
         "its page tree passes over kids: kid 2 of object 2 0 R (at page 2), object 10 0 R, is neither a page nor a "
         "node (/Type /Foo)"},
        {"node named twice", threePages("10 0 R 10 0 R 5 0 R", 5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] >>"),
         3, "its page tree passes over kids: kid 2 of object 2 0 R (at page 3), object 10 0 R, is a node listed before"},
    };
    int n = 0;
    for (const auto& tree : trees) {
        SCOPED_TRACE(tree.name);
        const QString bad = dir + QStringLiteral("bad%1.pdf").arg(++n);
        ASSERT_TRUE(writeFileBytes(bad, tree.bytes));
        // The pages are there: qpdf counts more than the list holds.
        const auto qpdfPages = runProcess("qpdf", {"--show-npages", bad});
        EXPECT_GT(qpdfPages.out.trimmed().toInt(), tree.listed) << qpdfPages.out.toStdString();
        // Readers list what the walk finds, as before.
        EXPECT_EQ(runProbe({"npages", bad}).out.trimmed().toInt(), tree.listed);
        EXPECT_EQ(runProbe({"doc-pages", bad}).out.trimmed().split('\n').size(), tree.listed);

        // The file written, or a source of pages (inserted, or copied beside
        // a sound file).
        std::vector<std::pair<std::string, QStringList>> runs;
        for (const ToolRun& t : toolRuns(good)) {
            if (QLatin1String(t.name) != QLatin1String("setinfo"))
                runs.emplace_back(t.name, t.args);
        }
        for (const ToolRun& t : toolRuns(bad)) {
            if (QLatin1String(t.name).startsWith(QLatin1String("insert")))
                runs.emplace_back(std::string(t.name) + " of it", substituted(t.args, good, "OUT", "DIR"));
        }
        runs.emplace_back("copy-pages beside a sound file", QStringList{"copy-pages", "OUT", good, "-", bad, "-"});
        runs.emplace_back("assemble", QStringList{"assemble", "OUT", good, bad});
        for (const auto& [name, args] : runs) {
            SCOPED_TRACE(name);
            const QString base = QStringLiteral("tree%1-%2").arg(n).arg(QString::fromStdString(name).replace(' ', '-'));
            const QString src = dir + base + ".pdf", out = dir + base + "-out.pdf", outDir = dir + base + "/";
            ASSERT_TRUE(writeFileBytes(src, tree.bytes));
            QDir().mkpath(outDir);
            QStringList a = substituted(args, src, out, outDir);
            for (QString& arg : a)
                if (arg == bad)
                    arg = src;
            const QByteArray goodBefore = readFileBytes(good);
            const auto r = runProbe(a);
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.err.contains(tree.where)) << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_TRUE(filesIn(outDir).isEmpty());
            EXPECT_EQ(readFileBytes(src), tree.bytes);
            EXPECT_EQ(readFileBytes(good), goodBefore);
        }

        const QString info = dir + QStringLiteral("info%1.pdf").arg(n);
        ASSERT_TRUE(writeFileBytes(info, tree.bytes));
        const auto r = runProbe({"setinfo", info, "Title=Kept"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(runProcess("pdfinfo", {info}).out.contains("Title:           Kept"));
    }
}

// Names that stand for no regular file: opening a FIFO for reading waits
// for a writer, and nobody writes this one. Every tool refuses the name at
// once, naming it, and writes nothing; the bound on each run only guards
// against a hang.
TEST(WriteRegressions, NamesThatAreNoFilesAreRefusedWithoutWaiting)
{
    const QString dir = folder("no-file");
    const QString fifo = dir + "fifo.pdf", socketName = dir + "socket.pdf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int socket = bindUnixSocket(socketName);
    ASSERT_GE(socket, 0);
    const QString good = regression("bad-xref-entry.pdf");
    const QString out = dir + "out.pdf", outDir = dir + "out/";
    QDir().mkpath(outDir);

    // NAME is the special file; "reason": whether the tool's message gives
    // the open's reason (the renderer only says that it cannot open it).
    const struct {
        const char* name;
        QStringList args;
        bool reason;
    } runs[] = {
        {"info", {"info", "NAME"}, true},
        {"copy-pages", {"copy-pages", out, "NAME", "-"}, true},
        {"copy-pages, second source", {"copy-pages", out, good, "-", "NAME", "-"}, true},
        {"stamp", {"stamp", "NAME", out, "--text", "STAMP"}, true},
        {"rotate", {"rotate", "NAME", "90"}, true},
        {"setinfo", {"setinfo", "NAME", "Title=T", "--no-prompt"}, true},
        {"insert-pages into it", {"insert-pages", "NAME", good, "1", "--out", out}, true},
        {"insert-pages from it", {"insert-pages", good, "NAME", "1", "--out", out}, true},
        {"insert-into", {"insert-into", "NAME", good, "1", "--out", out}, true},
        {"delete-pages", {"delete-pages", "NAME", out, "1"}, true},
        {"split", {"split", "NAME", outDir, "x1"}, true},
        {"assemble", {"assemble", out, good, "NAME"}, true},
        {"strip-meta", {"strip-meta", "NAME", "--info"}, true},
        {"removemeta", {"removemeta", "NAME", "--info"}, true},
        {"info-entries", {"info-entries", "NAME"}, true},
        {"xref", {"xref", "NAME"}, true},
        {"text", {"text", "NAME", "1"}, true},
        {"lines", {"lines", "NAME", "1"}, true},
        {"render", {"render", "NAME", "1", "72", dir + "out.png"}, false},
    };
    for (const QString& special : {fifo, socketName}) {
        for (const auto& run : runs) {
            SCOPED_TRACE(special.toStdString() + ", " + run.name);
            QStringList args = run.args;
            args.replaceInStrings(QRegularExpression("^NAME$"), special);
            const auto r = runProbe(args, 60000);
            ASSERT_FALSE(r.timedOut) << "the name was waited for";
            EXPECT_NE(r.exitCode, 0);
            EXPECT_FALSE(r.crashed);
            EXPECT_TRUE(r.err.contains(special.toUtf8())) << r.err.toStdString();
            if (run.reason) {
                EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
            }
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_FALSE(QFileInfo::exists(dir + "out.png"));
            EXPECT_TRUE(filesIn(outDir).isEmpty());
            EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList({"fifo.pdf", "out", "socket.pdf"}));
        }
    }
    ::close(socket);
}

namespace {

// A three-page file with an attachment, linearized and encrypted with RC4
// (128-bit, empty user password) by qpdf; empty when qpdf cannot make it.
QByteArray linearizedRc4(const QString& dir)
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    const char* const words[] = {"Page one words", "Page two words", "Page three words"};
    for (int i = 0; i < 3; ++i) {
        b.obj(3 + i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(6 + i) +
                         " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
    }
    for (int i = 0; i < 3; ++i)
        b.stream(6 + i, "", "BT /F1 24 Tf 40 700 Td (" + QByteArray(words[i]) + ") Tj ET");
    b.obj(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.obj(10, "<< /Producer (fixture) >>");
    b.classic(b.allInUse(11), "/Size 11 /Root 1 0 R /Info 10 0 R");
    const QString plain = dir + "plain.pdf", kept = dir + "kept.txt", out = dir + "linearized.pdf";
    if (!writeFileBytes(plain, b.bytes()) || !writeFileBytes(kept, "kept attachment\n"))
        return {};
    const auto r = runProcess("qpdf", {"--allow-weak-crypto", "--linearize", "--add-attachment", kept, "--", "--encrypt",
                                       "", "owner", "128", "--use-aes=n", "--", plain, out});
    return r.exitCode == 0 ? readFileBytes(out) : QByteArray();
}

} // namespace

// A linearized RC4 file whose end was lost, in three ways: cut after its last
// trailer (no "startxref", no "%%EOF"), a last "startxref" without an offset,
// and one with neither offset nor "%%EOF". poppler and qpdf read each; its
// one "%%EOF" left is the first-page section's, near the start. Every writer
// leaves a file that poppler still opens, with every page and what the
// writer added; the appending ones keep every byte of the source first.
TEST(WriteRegressions, LinearizedRc4FileThatLostItsEndStaysReadable)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const QString dir = folder("lost-end");
    const QByteArray linearized = linearizedRc4(dir);
    ASSERT_FALSE(linearized.isEmpty());
    ASSERT_TRUE(runProcess("pdfinfo", {dir + "linearized.pdf"}).out.contains("algorithm:RC4"));
    const qsizetype last = linearized.lastIndexOf("startxref");
    ASSERT_GT(last, linearized.indexOf("%%EOF")); // the first-page section's end comes first
    const struct {
        const char* name;
        QByteArray bytes;
        bool everyTool;
    } variants[] = {
        {"cut after the last trailer", linearized.left(last), true},
        {"startxref without offset", linearized.left(last) + "startxref\n%%EOF\n", false},
        {"startxref alone", linearized.left(last) + "startxref\n", false},
    };
    ASSERT_TRUE(writeFileBytes(dir + "note.txt", "added attachment\n"));
    PdfBuilder one("%PDF-1.4\n");
    one.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    one.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    one.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
               ">> >> >>");
    one.stream(4, "", "BT /F1 24 Tf 40 700 Td (Inserted words) Tj ET");
    one.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    one.classic(one.allInUse(6), "/Size 6 /Root 1 0 R");
    const QString inserted = dir + "inserted.pdf";
    ASSERT_TRUE(writeFileBytes(inserted, one.bytes()));

    struct Run {
        const char* name;
        QStringList args;
        bool inPlace;     // the source itself is changed, else OUT is written
        bool appends;     // the result begins with every byte of the source
        int pages;        // pages of the result
        std::function<void(const QString& judged)> judge; // what the writer added
    };
    const auto info = [](const QString& path) { return QString::fromUtf8(runProcess("pdfinfo", {path}).out); };
    const auto detached = [](const QString& path) { return QString::fromUtf8(runProcess("pdfdetach", {"-list", path}).out); };
    const std::vector<Run> runs = {
        {"setinfo", {"setinfo", "SRC", "Title=Kept"}, true, true, 3,
         [&](const QString& p) { EXPECT_TRUE(info(p).contains(QRegularExpression("Title: +Kept\n"))) << info(p).toStdString(); }},
        {"rotate", {"rotate", "SRC", "90", "OUT"}, false, false, 3,
         [&](const QString& p) { EXPECT_TRUE(info(p).contains(QRegularExpression("Page rot: +90\n"))) << info(p).toStdString(); }},
        {"attach add", {"attach", "add", "SRC", dir + "note.txt"}, true, true, 3,
         [&](const QString& p) {
             EXPECT_TRUE(detached(p).contains("2 embedded files")) << detached(p).toStdString();
             EXPECT_TRUE(detached(p).contains("note.txt"));
         }},
        {"attach delete", {"attach", "delete", "SRC", "kept.txt"}, true, false, 3,
         [&](const QString& p) { EXPECT_TRUE(detached(p).contains("0 embedded files")) << detached(p).toStdString(); }},
        {"js add", {"js", "add", "SRC", "doc", "Hello", "app.alert(1)"}, true, true, 3,
         [&](const QString& p) { EXPECT_TRUE(info(p).contains(QRegularExpression("JavaScript: +yes\n"))) << info(p).toStdString(); }},
        {"stamp", {"stamp", "SRC", "OUT", "--text", "STAMP"}, false, true, 3,
         [&](const QString& p) { EXPECT_EQ(pageTexts(p).value(0), "Page one words STAMP"); }},
        {"insert-pages", {"insert-pages", "SRC", inserted, "1", "--out", "OUT"}, false, true, 4,
         [&](const QString& p) { EXPECT_EQ(pageTexts(p).value(0), "Inserted words"); }},
        {"touch-catalog", {"touch-catalog", "SRC", "OUT", "--version", "1.7"}, false, true, 3,
         [&](const QString& p) { EXPECT_TRUE(info(p).contains(QRegularExpression("PDF version: +1.7\n"))) << info(p).toStdString(); }},
        {"removemeta", {"removemeta", "SRC", "--info"}, true, false, 3,
         [&](const QString& p) { EXPECT_FALSE(info(p).contains("Producer:")) << info(p).toStdString(); }},
        {"delete-pages", {"delete-pages", "SRC", "OUT", "1"}, false, false, 2,
         [&](const QString& p) { EXPECT_EQ(pageTexts(p).value(0), "Page two words"); }},
    };
    int n = 0;
    for (const auto& v : variants) {
        const QString variant = dir + QStringLiteral("variant%1.pdf").arg(++n);
        ASSERT_TRUE(writeFileBytes(variant, v.bytes));
        // What the peers read from it.
        ASSERT_EQ(runProcess("pdfinfo", {variant}).exitCode, 0) << v.name;
        ASSERT_EQ(pageTexts(variant), kThreePages) << v.name;
        for (const Run& t : runs) {
            if (!v.everyTool && !QStringList{"setinfo", "rotate"}.contains(QLatin1String(t.name)))
                continue;
            SCOPED_TRACE(std::string(v.name) + ", " + t.name);
            const QString src = dir + QStringLiteral("case%1.pdf").arg(++n), out = dir + QStringLiteral("case%1-out.pdf").arg(n);
            ASSERT_TRUE(writeFileBytes(src, v.bytes));
            const auto r = runProbeServed(substituted(t.args, src, out, dir));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QString judged = t.inPlace ? src : out;
            const QByteArray written = readFileBytes(judged);
            if (t.appends)
                EXPECT_TRUE(written.startsWith(v.bytes)) << "the source is no prefix of the result";
            const auto opened = runProcess("pdfinfo", {judged});
            ASSERT_EQ(opened.exitCode, 0) << opened.err.toStdString();
            // Changed files keep their encryption; the page assembler's new
            // file is written without.
            if (QLatin1String(t.name) != QLatin1String("delete-pages"))
                EXPECT_TRUE(opened.out.contains("algorithm:RC4")) << opened.out.toStdString();
            // A section that leads to every object: qpdf needs no repair.
            const auto check = runProcess("qpdf", {"--check", judged});
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
            QStringList expected = kThreePages;
            if (t.pages == 4)
                expected.prepend("Inserted words");
            if (t.pages == 2)
                expected.removeFirst();
            const QStringList texts = pageTexts(judged);
            ASSERT_EQ(texts.size(), t.pages);
            if (QLatin1String(t.name) != QLatin1String("stamp"))
                EXPECT_EQ(texts, expected);
            t.judge(judged);
        }
    }
}
