// Files past 2 GiB: a sparse file whose first object is a 2.5 GiB stream of
// zeros puts every later offset beyond 32 bits.

#include "InfoPathRun.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

// That is 2684354560, or 0xA0000000: past the signed 32-bit maximum of 2147483647, yet still ten
// digits, the width of an offset in a classic cross-reference table.
constexpr int64_t kHole = 5ll << 29; // 2.5 GiB

QByteArray number(int64_t v) { return QByteArray::number(qlonglong(v)); }

// The bytes after the hole, written as if they started at file offset base.
struct Tail {
    int64_t base;
    QByteArray bytes;
    // Holds the latest offset of each object number; writing an object again replaces its entry.
    std::map<int, int64_t> offsets;
    int64_t at() const { return base + bytes.size(); }
    void obj(int num, const QByteArray& body)
    {
        // The offset must be taken before the text is appended, since at() gives the current end
        // of the file.
        offsets[num] = at();
        bytes += number(num) + " 0 obj\n" + body + "\nendobj\n";
    }
};

const QByteArray kContent = "BT /F1 12 Tf 72 712 Td (past two gigabytes) Tj ET";

// Objects 2 to 6 after the big stream 1: catalog, page tree, one page, its
// content stream (Flate) and an Info dictionary.
void writeDocument(Tail& t)
{
    // Closes object 1, whose head sits before the hole. These must be the tail's first bytes,
    // because the stream data ends exactly at base.
    t.bytes += "\nendstream\nendobj\n";
    t.obj(2, "<</Type /Catalog /Pages 3 0 R>>");
    t.obj(3, "<</Type /Pages /Kids [4 0 R] /Count 1>>");
    t.obj(4, "<</Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R>>");
    const QByteArray z = zlibCompress(kContent);
    // /Length is the compressed size, not that of the text.
    t.obj(5, "<</Length " + number(z.size()) + " /Filter /FlateDecode>>\nstream\n" + z + "\nendstream");
    t.obj(6, "<</Title (big)>>");
}

QByteArray classicSection(const Tail& t, int size, int64_t firstOffset, const QByteArray& trailerExtra)
{
    QByteArray x = "xref\n0 " + number(size) + "\n0000000000 65535 f\r\n";
    for (int n = 1; n < size; ++n) {
        // Object 1 lies in the file's head, so the tail has no offset for it and the caller passes
        // one in.
        const int64_t off = n == 1 ? firstOffset : t.offsets.at(n);
        // Ten digits, a space, five digits, a space, the letter and CR LF make 20 bytes, the fixed
        // size that lets a reader reach an entry by multiplication.
        x += number(off).rightJustified(10, '0') + " 00000 n\r\n";
    }
    return x + "trailer\n<</Size " + number(size) + " /Root 2 0 R /Info 6 0 R" + trailerExtra + ">>\n";
}

// A cross-reference stream with five-byte offsets.
QByteArray xrefStream(int num, const std::map<int, int64_t>& entries, int size, const QByteArray& dictExtra)
{
    QByteArray data, index;
    for (const auto& [n, off] : entries) {
        // Each entry gets a subsection of its own, "n 1", so the object numbers may have gaps. The
        // index and the data are filled in the same loop because their order must agree.
        index += number(n) + " 1 ";
        data.append(char(1));
        // Writes the five bytes highest first, as /W [1 5 1] requires: an offset of 0xA0000000
        // becomes 00 A0 00 00 00. The byte before it is type 1, an uncompressed object, and the
        // one after it is generation 0.
        for (int s = 32; s >= 0; s -= 8)
            data.append(char((off >> s) & 0xFF));
        data.append(char(0));
    }
    return number(num) + " 0 obj\n<</Type /XRef /Size " + number(size) + " /W [1 5 1] /Index [" + index +
           "] /Root 2 0 R /Length " + number(data.size()) + dictExtra + ">>\nstream\n" + data +
           "\nendstream\nendobj\n";
}

struct Layout {
    const char* name;
    bool streamUpdate; // a cross-reference stream section over the classic one
};

// Writes the file sparsely; an empty text when that worked, else why not.
QString writeSparse(const QString& path, const QByteArray& head, int64_t tailAt, const QByteArray& tail)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        return QStringLiteral("cannot create %1").arg(path);
    // Writing the tail far past the end of the head leaves a gap that reads as zeros, which is the
    // stream's data. A sparse file system stores no blocks for it.
    bool ok = ::pwrite(fd, head.constData(), size_t(head.size()), 0) == head.size() &&
              ::pwrite(fd, tail.constData(), size_t(tail.size()), off_t(tailAt)) == tail.size();
    struct stat st {};
    ok = ok && ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok)
        return QStringLiteral("the temporary file system cannot hold a %1-byte file").arg(tailAt + tail.size());
    // st_blocks counts units of 512 bytes. More than 64 MiB in use means the hole was really
    // written out, and the caller skips the test instead of filling the disk.
    if (int64_t(st.st_blocks) * 512 > (64ll << 20))
        return QStringLiteral("the temporary file system does not keep files sparse");
    return {};
}

// Deletes the big file on every way out of a layout's pass, a failed assertion or a skip included.
// It is declared after the directory and before the reader, so it runs once the reader is gone and
// while the directory still exists.
struct RemoveFile {
    QString path;
    ~RemoveFile() { QFile::remove(path); }
};

TEST(LargeFile, OffsetsPastTwoGiBAreReadAndObjectsDecoded)
{
    for (const Layout& layout : {Layout{"classic table", false}, Layout{"stream section over a classic one", true}}) {
        SCOPED_TRACE(layout.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("big.pdf");
        RemoveFile remove{path};

        // Object 1 starts at byte 15: 9 bytes for the version line and 6 for the comment line. The
        // head ends right after "stream" and its line feed, so its size is also the offset of the
        // stream data.
        const QByteArray head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<</Length " + number(kHole) + ">>\nstream\n";
        Tail t{int64_t(head.size()) + kHole, {}, {}};
        writeDocument(t);
        const int64_t classicAt = t.at();
        int64_t startxref = classicAt;
        if (!layout.streamUpdate) {
            t.bytes += classicSection(t, 7, 15, "");
        } else {
            // The classic table must be built before object 3 is written again, so that it keeps
            // the old offset and the update alone leads to the new one.
            t.bytes += classicSection(t, 7, 15, "");
            // The update rewrites the page tree root and lists it with the
            // catalog, the Info and itself, all beyond 2 GiB; /Prev leads
            // back to the classic table.
            t.obj(3, "<</Type /Pages /Kids [4 0 R] /Count 1 /Updated true>>");
            // Taken after the new object 3 and before the section itself: this is the offset of
            // object 7, which also lists itself.
            startxref = t.at();
            std::map<int, int64_t> entries{
                {2, t.offsets.at(2)}, {3, t.offsets.at(3)}, {6, t.offsets.at(6)}, {7, startxref}};
            t.bytes += xrefStream(7, entries, 8, " /Info 6 0 R /Prev " + number(classicAt));
        }
        t.bytes += "startxref\n" + number(startxref) + "\n%%EOF\n";
        const QString why = writeSparse(path, head, t.base, t.bytes);
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString() << "; test skipped";
        const int64_t fileSize = t.at();
        // Makes sure the layout really goes past the signed 32-bit range; otherwise the checks
        // below would prove little.
        ASSERT_GT(startxref, int64_t(INT32_MAX));

        TPDFFile f;
        ASSERT_EQ(f.Open(path), TPDFOpenStatus::Ok);
        TPDFStruct& d = f.Document();
        EXPECT_EQ(d.StartXref, startxref);
        EXPECT_EQ(d.Xref[1].First, 15);
        // With the update, the offset expected for object 3 is the new one, while 4 and 5 are
        // listed in the older table alone and must be reached through /Prev.
        for (int n = 2; n <= 6; ++n)
            EXPECT_EQ(d.Xref[size_t(n)].First, t.offsets.at(n)) << n;
        EXPECT_EQ(FindEOFOffset(d, false), fileSize);
        EXPECT_TRUE(FormatXrefListing(d).contains("5/0: uncompressed; offset = " + number(t.offsets.at(5)) + "\n"));

        // The big stream's dictionary and data offset; its data is refused
        // rather than held in memory whole.
        TGetObjectFromStream reader;
        int64_t dataOffset = 0;
        int32_t gen = -1;
        QByteArray text;
        ASSERT_TRUE(reader.ReadObject(d, 1, false, dataOffset, text, gen));
        EXPECT_EQ(dataOffset, head.size());
        TStreamDict dict;
        ASSERT_TRUE(ParseStreamDict(d, text, dict));
        // The length itself has to survive as a 64-bit value even though the data is refused
        // afterwards.
        EXPECT_EQ(dict.Length, kHole);
        TBigByteArray data;
        TFilterStatus st = TFilterStatus::Ok;
        EXPECT_FALSE(ReadStreamData(d, 1, data, &st));
        EXPECT_EQ(st, TFilterStatus::TooLarge);
        EXPECT_TRUE(data.isEmpty());

        TPDFCatalog cat;
        ASSERT_TRUE(ReadPageTree(d, cat));
        ASSERT_EQ(cat.PagesInfo.Found, 1);
        EXPECT_EQ(cat.PagesInfo.Items[0].ObjectNumber, 4);
        EXPECT_EQ(cat.PagesInfo.Boxes[size_t(cat.PagesInfo.Items[0].MediaBoxIndex)].Top, 792);
        ASSERT_TRUE(ReadStreamData(d, 5, data, &st));
        EXPECT_EQ(data, kContent);
        ASSERT_TRUE(GetObjectText(d, 6, text));
        EXPECT_EQ(text, "<</Title (big)>>");
        ASSERT_TRUE(GetObjectText(d, 3, text));
        // Shows which copy of object 3 was read: the rewritten one with the update, the first one
        // without it.
        EXPECT_EQ(text.contains("/Updated true"), layout.streamUpdate);

        // The document-information path over the same chain.
        QFile raw(path);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        TPDFStruct info;
        InfoPathRun run;
        // Starts from the opposite of the struct's default, so the true expected for the classic
        // layout must come from the run itself.
        run.classic = false;
        ASSERT_TRUE(RunInfoPath(info, raw, run));
        EXPECT_EQ(run.classic, !layout.streamUpdate);
        if (layout.streamUpdate) {
            EXPECT_EQ(run.info, "<</Title (big)>>");
            EXPECT_EQ(info.PageCount, 1);
            EXPECT_TRUE(run.pages.contains("/Updated true"));
        } else {
            // For a classic table the run hands back the table's text in info, not the Info
            // dictionary, so object 5's ten-digit entry is looked for there.
            EXPECT_TRUE(run.info.contains(number(t.offsets.at(5)).rightJustified(10, '0') + " 00000 n"));
        }

        // qpdf is optional here: where it is installed, its listing and page count must agree with
        // the reader's.
        if (haveTool("qpdf")) {
            EXPECT_EQ(FormatXrefListing(d).toStdString(), runProcess("qpdf", {"--show-xref", path}).out.toStdString());
            EXPECT_EQ(runProcess("qpdf", {"--show-npages", path}).out, "1\n");
        }
    }
}

} // namespace
