// Damaged and unusual files of the corpus that qpdf, MuPDF or poppler open:
// each through every reader of the program (the document information, the
// reader's open and render, the engine's page list, the text extractor and
// the page copier), judged by qpdf --show-npages, mutool info and pdftotext
// (mutool's text where poppler does not read the pages).
// A file that stays refused is refused by the page list and the copier with
// its reason, and the reader shows none of its pages.

#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace tessivo::test;

namespace {

struct PeerFile {
    const char* name;
    // What the page list says when it refuses the file; null when it opens.
    const char* refusal;
    // The password qpdf needs to count the pages (the program needs none).
    const char* qpdfPassword;
    // mutool info counts the pages as qpdf does.
    bool mutoolAgrees;
    // The reader, which reads through MuPDF, shows the pages; where MuPDF
    // itself finds none (mutool info counts 0), it shows none either.
    bool readerShows;
    // pdftotext reads words on the pages (the page is not blank).
    bool hasText;
    // Its objects are sound, so qpdf checks a copy of its pages clean.
    bool soundObjects;
    const char* what;
    // The text oracle: pdftotext, or mutool where poppler does not read
    // the pages (it refuses pages given in place).
    bool popplerReadsPages = true;
};

const PeerFile kFiles[] = {
    {"direct-pages.pdf", nullptr, nullptr, true, true, true, true, "pages given as dictionaries inside /Kids", false},
    {"bad22.pdf", nullptr, nullptr, true, true, true, true, "a content stream without /Length"},
    {"bad23.pdf", nullptr, nullptr, true, true, true, true, "a content stream whose /Length is no number"},
    {"bad35.pdf", nullptr, nullptr, true, true, true, true, "objects in a stream whose /Type is not /ObjStm"},
    {"indirect-r-arg.pdf", nullptr, nullptr, false, false, true, true,
     "a catalog whose \"/X 1 0 R 0 R\" puts values where keys stand (MuPDF loses /Pages behind them)"},
    {"fuzz-16214.pdf", nullptr, nullptr, false, false, false, false,
     "no %PDF header, a cross-reference stream without /Length, a blank page of damaged objects"},
    {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", nullptr, "attachment", false, true, true, true,
     "encryption of its attachments only (qpdf and mutool ask for the password, poppler does not)"},
    {"deep-pages.pdf", "leads back to a node above it", nullptr, true, false, false, true,
     "its only path ends in a node whose kid is itself (qpdf: loop detected; mutool: cycle in page tree)"},
    {"duplicate-page-inherited.pdf", "lists a page twice", nullptr, true, false, true, true,
     "a page named twice in /Kids"},
};

QStringList words(const QByteArray& text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString::fromUtf8(text).split(space, Qt::SkipEmptyParts);
}

int qpdfPages(const QString& path, const char* password)
{
    QStringList args{"--show-npages"};
    if (password)
        args << QStringLiteral("--password=%1").arg(QLatin1String(password));
    const ProcessResult r = oracleAnswer("qpdf", args << path, path);
    return r.exitCode == 0 || r.exitCode == 3 ? r.out.trimmed().toInt() : -1;
}

int mutoolPages(const QString& path)
{
    const ProcessResult r = oracleAnswer("mutool", {"info", path}, path);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages: (\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(r.out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QJsonObject lastJsonLine(const QByteArray& out)
{
    const QList<QByteArray> lines = out.trimmed().split('\n');
    return lines.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(lines.last()).object();
}

// The share of pixels darker than near-white: a page that shows its text
// draws some.
double inkShare(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 ink = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            ink += qGray(row[x]) < 200;
    }
    return rgb.isNull() ? 0 : double(ink) / (double(rgb.width()) * rgb.height());
}

} // namespace

TEST(PeerFiles, EveryReaderOpensWhatThePeersOpen)
{
    TESSIVO_REQUIRE_CORPUS();
    for (const char* tool : {"qpdf", "mutool", "pdftotext"})
        TESSIVO_REQUIRE_TOOL(tool);
    const QString out = QDir(testTempDir()).filePath(QStringLiteral("peer-copy.pdf"));
    const QString png = QDir(testTempDir()).filePath(QStringLiteral("peer-page.png"));
    for (const PeerFile& f : kFiles) {
        SCOPED_TRACE(std::string(f.name) + ": " + f.what);
        const QString path = qpdfCorpusDir() + "/" + f.name;
        ASSERT_TRUE(QFile::exists(path));
        const int pages = qpdfPages(path, f.qpdfPassword);
        ASSERT_GT(pages, 0) << "qpdf counts the pages";
        if (f.mutoolAgrees)
            EXPECT_EQ(mutoolPages(path), pages);

        // Document information counts the pages the tree states, as qpdf
        // and mutool info do, refused page list or not.
        const ProcessResult info = runProbe({"info", path, "--no-prompt"});
        ASSERT_EQ(info.exitCode, 0) << info.err.constData();
        EXPECT_EQ(QJsonDocument::fromJson(info.out).object()["pageCount"].toInt(), pages);

        const ProcessResult list = runProbe({"doc-pages", path});
        const ProcessResult copy = runProbe({"copy-pages", out, path, "-"});
        const ProcessResult opened = runProbe({"reader-open", path});
        ASSERT_EQ(opened.exitCode, 0) << opened.err.constData();
        const QJsonObject reader = lastJsonLine(opened.out);
        EXPECT_EQ(reader["pages"].toInt(), f.readerShows ? pages : 0) << opened.out.constData();
        if (f.refusal) {
            EXPECT_EQ(list.exitCode, 2);
            EXPECT_TRUE(list.err.contains(f.refusal)) << list.err.constData();
            EXPECT_NE(copy.exitCode, 0);
            EXPECT_TRUE(copy.err.contains(f.refusal)) << copy.err.constData();
            continue;
        }

        ASSERT_EQ(list.exitCode, 0) << list.err.constData();
        EXPECT_EQ(list.out.count('\n'), pages) << list.out.constData();

        const ProcessResult theirs =
            f.popplerReadsPages ? oracleAnswer("pdftotext", {"-q", "-enc", "UTF-8", path, "-"}, path)
                                : oracleAnswer("mutool", {"draw", "-q", "-F", "text", "-o", "-", path}, path);
        ASSERT_EQ(theirs.exitCode, 0);
        const QStringList expected = words(theirs.out);
        EXPECT_EQ(expected.isEmpty(), !f.hasText);
        if (f.readerShows) {
            EXPECT_TRUE(reader["open"].toBool()) << opened.out.constData();
            QFile::remove(png);
            const ProcessResult drawn = runProbe({"render-task", path, "-p", "1", "-r", "36", png});
            ASSERT_EQ(drawn.exitCode, 0) << drawn.err.constData();
            EXPECT_EQ(lastJsonLine(drawn.out)["status"].toString(), "shown") << drawn.out.constData();
            // The drawn page shows its words.
            if (f.hasText)
                EXPECT_GT(inkShare(QImage(png)), 0.001);
        }

        // The text of every page, as pdftotext reads it.
        const ProcessResult ours = runProbe({"text-extract", path});
        ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
        EXPECT_EQ(words(ours.out), expected);

        // A copy of every page: as many pages, sound, the same words.
        ASSERT_EQ(copy.exitCode, 0) << copy.err.constData();
        EXPECT_EQ(qpdfPages(out, nullptr), pages);
        const ProcessResult check = runProcess("qpdf", {"--check", out});
        EXPECT_EQ(check.exitCode, f.soundObjects ? 0 : 3) << check.out.constData() << check.err.constData();
        const ProcessResult copied = runProcess("pdftotext", {"-q", "-enc", "UTF-8", out, "-"});
        EXPECT_EQ(words(copied.out), expected);
    }
}
