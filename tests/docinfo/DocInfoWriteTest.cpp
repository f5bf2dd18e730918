// The document-information writer on files the tests make: one replaceable
// update, every kind of old Info entry kept, the packet kept in step (in
// place when it fits), custom fields, failures that leave the file as it
// was, and metadata removal.

#include "WriteSupport.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/XMP2.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace docinfo_test;

namespace {

// A packet with room to grow: the writer's in-place overwrite needs it.
QByteArray paddedPacket(const QByteArray& inner, int padding = 2000)
{
    QByteArray p = xmpPacket(inner);
    const qsizetype end = p.lastIndexOf("<?xpacket end");
    p.insert(end, QByteArray(padding, ' ') + "\n");
    return p;
}

const QByteArray kPacketInner = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>"
                                "<pdf:Producer>P</pdf:Producer>";

QString makeFile(const QString& name, const QByteArray& bytes) { return writeFixture(name, bytes); }

// A classic file whose newest section is an incremental update of the Info
// object; generation gives the Info object's generation.
QByteArray incrementalFile(int generation)
{
    PdfBuilder b("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.stream(4, "/Type /Metadata /Subtype /XML", paddedPacket(kPacketInner));
    b.obj(5, "<< /Title (Old) /Producer (P) >>", generation);
    std::vector<PdfBuilder::Entry> entries = b.allInUse(6);
    entries[5].f3 = generation; // entry 0 is the free head
    const QByteArray ref = " /Info 5 " + QByteArray::number(generation) + " R /ID " + kDefaultId;
    const int first = b.classic(entries, "/Size 6 /Root 1 0 R" + ref);
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Extra true >>");
    b.classic({{2, b.offset(2), 0, 'n'}}, "/Size 6 /Root 1 0 R" + ref + " /Prev " + QByteArray::number(first));
    return b.bytes();
}

struct Kind {
    const char* name;
    std::function<QString(const QString& dir)> make; // empty path: cannot be made here
    QString password;
};

QString classicWithPacket(const QString& name)
{
    Fixture f;
    f.info = "/Title (Old) /Producer (P)";
    f.packet = paddedPacket(kPacketInner);
    return makeFile(name, f.bytes());
}

std::vector<Kind> kinds()
{
    const QStringList rc4 = {"", "owner", "128", "--use-aes=n"};
    const QStringList aes128 = {"u", "owner", "128", "--use-aes=y"};
    const QStringList aes256 = {"", "owner", "256"};
    return {
        {"classic without packet",
         [](const QString&) {
             Fixture f;
             f.info = "/Title (Old) /Producer (P)";
             return makeFile("plain.pdf", f.bytes());
         },
         {}},
        {"classic with packet", [](const QString&) { return classicWithPacket("packet.pdf"); }, {}},
        {"cross-reference stream", [](const QString&) { return xrefStreamCopy(classicWithPacket("forstm.pdf")); }, {}},
        {"incremental", [](const QString&) { return makeFile("incr.pdf", incrementalFile(0)); }, {}},
        {"generation 1", [](const QString&) { return makeFile("gen1.pdf", incrementalFile(1)); }, {}},
        {"RC4 128", [=](const QString&) { return encryptedCopy(classicWithPacket("rc4.pdf"), ".enc.pdf", rc4); }, {}},
        {"AES-128 with user password",
         [=](const QString&) { return encryptedCopy(classicWithPacket("aes.pdf"), ".enc.pdf", aes128); },
         "u"},
        {"AES-256 objects in streams",
         [=](const QString&) {
             return encryptedCopy(classicWithPacket("aes256.pdf"), ".enc.pdf", aes256, {"--object-streams=generate"});
         },
         {}},
    };
}

} // namespace

// Every kind of file: the values reach every reader, the first write
// appends one update and the second replaces it.
TEST(DocInfoWrite, WritesAndReplacesItsOwnUpdateOnEveryKindOfFile)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const QString path = k.make(testTempDir());
        ASSERT_FALSE(path.isEmpty());
        const QByteArray before = readFileBytes(path);
        const Newest original = newestSection(path);
        ASSERT_GT(original.startxref, 0);

        WriteRequest first;
        first.password = k.password;
        first.values = {{1, QString::fromUtf8("小")}, {3, QStringLiteral("C:\\new (1)")}, {2, QString::fromUtf8("Ŝ")}};
        const WriteResult w1 = writeInfo(path, first);
        ASSERT_TRUE(w1.ok) << w1.why.toStdString();
        const QByteArray once = readFileBytes(path);
        EXPECT_EQ(eofCount(once), eofCount(before) + 1);
        EXPECT_TRUE(qpdfClean(path, k.password));
        auto shown = pdfinfoValues(path, k.password);
        EXPECT_EQ(shown["Title"], QString::fromUtf8("小"));
        EXPECT_EQ(shown["Author"], QStringLiteral("C:\\new (1)"));
        EXPECT_EQ(shown["Subject"], QString::fromUtf8("Ŝ"));
        EXPECT_EQ(shown["Producer"], QStringLiteral("P")); // kept
        EXPECT_EQ(newestSection(path).trailer.Prev, original.startxref);

        WriteRequest second;
        second.password = k.password;
        second.values = {{2, QStringLiteral("second")}};
        const WriteResult w2 = writeInfo(path, second);
        ASSERT_TRUE(w2.ok) << w2.why.toStdString();
        const QByteArray twice = readFileBytes(path);
        EXPECT_EQ(eofCount(twice), eofCount(once)) << "the second write must replace the first";
        EXPECT_EQ(newestSection(path).trailer.Prev, original.startxref);
        EXPECT_TRUE(qpdfClean(path, k.password));
        shown = pdfinfoValues(path, k.password);
        EXPECT_EQ(shown["Title"], QString::fromUtf8("小"));
        EXPECT_EQ(shown["Subject"], QStringLiteral("second"));

        // Our own reader agrees, packet and Info together.
        ReadOptions o;
        o.password = k.password;
        const Reading r = readInfo(path, o);
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.text(1), QString::fromUtf8("小"));
        EXPECT_EQ(r.text(2), QStringLiteral("second"));
        EXPECT_EQ(r.text(3), QStringLiteral("C:\\new (1)"));
        // The packet, where there is one, holds the new values.
        if (before.contains("/Metadata") || k.password.isEmpty()) {
            const QString meta = pdfinfoMeta(path, k.password);
            if (!meta.isEmpty()) {
                EXPECT_TRUE(meta.contains(QString::fromUtf8("小"))) << meta.toStdString();
                EXPECT_TRUE(meta.contains(QStringLiteral("second"))) << meta.toStdString();
            }
        }
    }
}

namespace {

using tessivo::platform::com::ComPtr;

ComPtr<IStream> fileStream(const QString& path, DWORD mode)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(tessivo::platform::shell::createFileStream(path, mode, stream.put()), S_OK);
    return stream;
}

// One write of values through a stream over path.
WriteResult writeThroughStream(const QString& path, const std::map<int, QString>& values, const QString& password,
                               DWORD mode = STGM_READWRITE)
{
    static const auto standard = fieldList();
    WriteResult out;
    for (const auto& [entry, value] : values) {
        out.info.Data[size_t(entry - 1)] = PdfTextBytes(WideToPDFTextString(value, true));
        out.info.Present[size_t(entry - 1)] = 1;
    }
    const ComPtr<IStream> stream = fileStream(path, mode);
    TPDFInfo writer;
    writer.Password = password;
    out.ok = stream && writer.WriteInfoToStream(stream.get(), out.info, QStringLiteral("; "), false, false, *standard,
                                                -1);
    out.lastError = writer.LastError;
    out.why = writer.LastErrorText;
    return out;
}

} // namespace

// Through a stream every write is appended: the stream's old bytes stay its
// prefix (the packet is never rewritten in place, an update of ours never
// replaced), and the result is a sound file with the values.
TEST(DocInfoWrite, AStreamKeepsItsBytesAndGetsEachWriteAppended)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        const QString path = k.make(testTempDir());
        ASSERT_FALSE(path.isEmpty());
        const QByteArray before = readFileBytes(path);
        QByteArray previous = before;
        const std::vector<std::map<int, QString>> writes = {
            {{1, QString::fromUtf8("小")}, {3, QStringLiteral("C:\\new (1)")}},
            {{2, QStringLiteral("second")}, {3, QString()}},
        };
        for (const auto& values : writes) {
            const WriteResult w = writeThroughStream(path, values, k.password);
            ASSERT_TRUE(w.ok) << w.why.toStdString();
            const QByteArray now = readFileBytes(path);
            EXPECT_TRUE(now.startsWith(previous)) << "an old byte of the stream changed";
            EXPECT_EQ(eofCount(now), eofCount(previous) + 1);
            EXPECT_TRUE(qpdfClean(path, k.password));
            previous = now;
        }
        auto shown = pdfinfoValues(path, k.password);
        EXPECT_EQ(shown["Title"], QString::fromUtf8("小"));
        EXPECT_EQ(shown["Subject"], QStringLiteral("second"));
        EXPECT_EQ(shown.count("Author"), 0u) << "an empty value removes the entry";
        EXPECT_EQ(shown["Producer"], QStringLiteral("P")); // kept
        if (k.password.isEmpty() && before.contains("/Metadata")) {
            const QString meta = pdfinfoMeta(path);
            EXPECT_TRUE(meta.contains(QString::fromUtf8("小"))) << meta.toStdString();
            EXPECT_TRUE(meta.contains(QStringLiteral("second"))) << meta.toStdString();
        }
        // Read back through a stream as well.
        const ComPtr<IStream> stream = fileStream(path, STGM_READ);
        TPDFInfo reader;
        reader.promptForPassword = false;
        reader.Password = k.password;
        TInfoDic info;
        ASSERT_TRUE(reader.ReadInfoFromStream(stream.get(), info, false, false, *fieldList(), -1));
        EXPECT_EQ(info.Data[0].toString(), QString::fromUtf8("小"));
        EXPECT_EQ(info.Data[1].toString(), QStringLiteral("second"));
        EXPECT_FALSE(info.Present[2]);
    }
}

// A stream that cannot take the update is left as it was: refused before
// writing (no PDF, wrong password, read-only), or cut back to its old end
// when the write stops part-way.
TEST(DocInfoWrite, AStreamThatCannotTakeTheUpdateIsLeftAsItWas)
{
    const QString path = classicWithPacket("streamfail.pdf");
    const QString secret = encryptedCopy(path, ".pw.pdf", {"user", "owner", "256"});
    const QString junk = makeFile("streamjunk.pdf", "not a pdf at all");
    struct Case {
        const char* what;
        QString file;
        QString password;
        DWORD mode;
    };
    for (const Case& c : {Case{"no PDF", junk, {}, STGM_READWRITE}, Case{"wrong password", secret, "wrong", STGM_READWRITE},
                          Case{"read-only stream", path, {}, STGM_READ}}) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = readFileBytes(c.file);
        const WriteResult w = writeThroughStream(c.file, {{1, QStringLiteral("X")}}, c.password, c.mode);
        EXPECT_FALSE(w.ok);
        EXPECT_FALSE(w.why.isEmpty());
        EXPECT_EQ(readFileBytes(c.file), bytes);
    }

    // The file may grow by a few bytes only: the update is begun, then
    // refused by the system (a full disk looks alike).
    const QByteArray bytes = readFileBytes(path);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = rlim_t(bytes.size() + 40);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const WriteResult w = writeThroughStream(path, {{1, QStringLiteral("A title longer than forty bytes, surely")}}, {});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(readFileBytes(path), bytes);
}

// A new Title in a classic file without a packet: after every byte of the
// file, "\r\n", the Info object and a section of one entry whose /Prev is
// the old startxref.
TEST(DocInfoWrite, AppendsTheInfoObjectAndAOneEntrySection)
{
    Fixture f;
    f.info = "/Title (Old) /Producer (P)";
    const QString path = makeFile("bytes.pdf", f.bytes());
    const QByteArray before = readFileBytes(path);
    const Newest original = newestSection(path);
    WriteRequest r;
    r.values = {{1, QStringLiteral("New")}};
    ASSERT_TRUE(writeInfo(path, r).ok);
    const QByteArray after = readFileBytes(path);
    ASSERT_TRUE(before.endsWith("%%EOF\n"));
    ASSERT_TRUE(after.startsWith(before)); // the line end after "%%EOF" too
    const QByteArray update = after.mid(before.size());
    const QByteArray object = "\r\n5 0 obj\r\n<</Title(New)/Producer(P)>>\r\nendobj\r\n";
    ASSERT_TRUE(update.startsWith(object)) << update.toStdString();
    const QByteArray offset = QByteArray::number(before.size() + 2).rightJustified(10, '0');
    const QByteArray xrefAt = QByteArray::number(before.size() + object.size());
    EXPECT_EQ(update.mid(object.size()),
              "xref\r\n0 1\r\n0000000000 65535 f\r\n5 1\r\n" + offset + " 00000 n\r\ntrailer\r\n<</Prev " +
                  QByteArray::number(original.startxref) + "/Size 7/Root 1 0 R/Info 5 0 R/ID " + kDefaultId +
                  ">>\r\nstartxref\r\n" + xrefAt + "\r\n%%EOF\r\n");
}

// Entries of every kind the writer does not change stay as they were; only
// the program's own mark goes. In an encrypted file whose Info object lay in
// an object stream, the strings kept (nested ones too) are encrypted for the
// new plain object.
TEST(DocInfoWrite, KeepsOldEntriesOfEveryKind)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture f;
    f.info = "/Title (Old) /Trapped /True /Num 5 /Real 1.5 /Flag true /Arr [1 (a) 2] /Dict <</A 1 /S (in)>> "
             "/Ref 10 0 R /Empty () /Hex <414243> /VeskMark (mark) /Author <FEFF0041>";
    f.extra[10] = "(referenced)";
    const QString plain = makeFile("kinds.pdf", f.bytes());
    const QString inStream =
        encryptedCopy(makeFile("kinds2.pdf", f.bytes()), ".aes.pdf", {"", "owner", "256"}, {"--object-streams=generate"});
    for (const QString& path : {plain, inStream}) {
        SCOPED_TRACE(path.toStdString());
        WriteRequest r;
        r.values = {{1, QStringLiteral("New")}};
        ASSERT_TRUE(writeInfo(path, r).ok);
        ASSERT_TRUE(qpdfClean(path));
        const QByteArray info = qpdfInfoObject(path);
        for (const char* part : {"/Title (New)", "/Trapped /True", "/Num 5", "/Real 1.5", "/Flag true",
                                 "/Arr [ 1 (a) 2 ]", "/Dict << /A 1 /S (in) >>", "/Empty ()", "/Hex (ABC)",
                                 "/Author <feff0041>"})
            EXPECT_TRUE(info.contains(part)) << part << " in " << info.toStdString();
        EXPECT_TRUE(QString::fromLatin1(info).contains(QRegularExpression("/Ref \\d+ 0 R"))) << info.toStdString();
        EXPECT_FALSE(info.contains("VeskMark")) << info.toStdString();
        EXPECT_FALSE(info.contains("Old"));
    }
}

// A packet that still fits is written over the old one: the Metadata
// object keeps its offset and length. One that grew becomes a new object of
// the same number with 2,526 bytes of padding.
TEST(DocInfoWrite, OverwritesAFittingPacketInPlaceAndPadsAGrownOne)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const bool roomy : {true, false}) {
        SCOPED_TRACE(roomy ? "fits" : "grows");
        Fixture f;
        f.info = "/Title (Old)";
        f.packet = roomy ? paddedPacket(kPacketInner) : xmpPacket(kPacketInner);
        const QString path = makeFile(roomy ? "fits.pdf" : "grows.pdf", f.bytes());
        const QByteArray before = readFileBytes(path);
        const qsizetype objectAt = before.indexOf("4 0 obj");
        const qsizetype objectEnd = before.indexOf("endobj", objectAt);
        WriteRequest r;
        r.values = {{1, QStringLiteral("A new and somewhat longer title")}};
        ASSERT_TRUE(writeInfo(path, r).ok);
        ASSERT_TRUE(qpdfClean(path));
        const QByteArray after = readFileBytes(path);
        const auto xref = runProcess("qpdf", {"--show-xref", path}).out;
        if (roomy) {
            // Same place, same length, new content; the update lists the Info alone.
            EXPECT_EQ(after.indexOf("4 0 obj"), objectAt);
            EXPECT_EQ(after.indexOf("endobj", objectAt), objectEnd);
            EXPECT_EQ(after.count("4 0 obj"), 1);
            EXPECT_TRUE(after.mid(objectAt, objectEnd - objectAt).contains("A new and somewhat longer title"));
            EXPECT_TRUE(xref.contains("4/0: uncompressed; offset = " + QByteArray::number(objectAt)));
        } else {
            EXPECT_EQ(after.count("4 0 obj"), 2);
            const qsizetype newAt = after.lastIndexOf("4 0 obj");
            EXPECT_TRUE(xref.contains("4/0: uncompressed; offset = " + QByteArray::number(newAt))) << xref.toStdString();
            const auto data = runProcess("qpdf", {"--show-object=4", "--raw-stream-data", path}).out;
            QByteArray padding = "\n";
            for (int i = 0; i < 25; ++i)
                padding += "\n" + QByteArray(100, ' ');
            ASSERT_EQ(padding.size(), 2526);
            EXPECT_TRUE(data.contains(padding + "<?xpacket end")) << data.right(300).toStdString();
            EXPECT_TRUE(data.contains("A new and somewhat longer title"));
        }
    }
}

// Present with an empty value removes the entry and the property; append
// joins the old value and the new one with the separator.
TEST(DocInfoWrite, EmptyValuesRemoveAndAppendJoins)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString path = classicWithPacket("append.pdf");
    WriteRequest r;
    r.values = {{1, QString()}, {2, QStringLiteral("one")}};
    ASSERT_TRUE(writeInfo(path, r).ok);
    EXPECT_EQ(pdfinfoValues(path).count("Title"), 0u);
    EXPECT_FALSE(pdfinfoMeta(path).contains("dc:title"));
    WriteRequest a;
    a.append = true;
    a.separator = QStringLiteral(" | ");
    a.values = {{2, QString::fromUtf8("two 小")}, {5, QStringLiteral("C")}};
    const WriteResult w = writeInfo(path, a);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(pdfinfoValues(path)["Subject"], QString::fromUtf8("one | two 小"));
    EXPECT_EQ(pdfinfoValues(path)["Creator"], QStringLiteral("C")); // nothing to append to
    EXPECT_EQ(w.info.Data[1].toString(), QString::fromUtf8("one | two 小")); // stored back
}

// A pdfx custom field goes into Info and the packet; a field of another
// namespace only into the packet, which a file without one gets (with a
// copy of the catalog naming it), encrypted files included.
TEST(DocInfoWrite, CustomFieldsOfBothKinds)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const auto fields =
        fieldList({"Proj=<pn>My Proj</pn>", "Other=<pn>other</pn><nsp>my</nsp><ns>http://example.com/my/</ns>"});
    Fixture plain;
    plain.info = "/Title (T)";
    const QString clear = makeFile("custom.pdf", plain.bytes());
    const QString aes = encryptedCopy(clear, ".aes.pdf", {"", "owner", "256"});
    for (const QString& path : {clear, aes}) {
        SCOPED_TRACE(path.toStdString());
        WriteRequest r;
        r.fields = fields.get();
        r.values = {{10, QStringLiteral("p1 (a)")}, {11, QString::fromUtf8("o小")}};
        const WriteResult w = writeInfo(path, r);
        ASSERT_TRUE(w.ok) << w.why.toStdString();
        EXPECT_TRUE(qpdfClean(path));
        const QString shown = exiftoolText(path);
        EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("\\[PDF\\]\\s+My_Proj\\s*: p1 \\(a\\)"))))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("\\[XMP-pdfx\\]\\s+My_Proj\\s*: p1 \\(a\\)"))))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QRegularExpression(QString::fromUtf8("\\[XMP-my\\]\\s+Other\\s*: o小"))))
            << shown.toStdString();
        EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("\\[PDF\\]\\s+Other"))));
        // The key is a name with its blank escaped.
        EXPECT_TRUE(readFileBytes(path).contains("/My#20Proj("));
        const Reading back = readInfo(path, ReadOptions{QString(), false, false, fields.get()});
        EXPECT_EQ(back.text(1), QStringLiteral("T"));
        EXPECT_EQ(back.text(11), QString::fromUtf8("o小"));
    }
}

// Failures leave the file byte for byte as it was and say why.
TEST(DocInfoWrite, FailuresLeaveTheFileAsItWas)
{
    const QString dir = testTempDir() + "/fail";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = classicWithPacket("fail/f.pdf");
    const QString secret = encryptedCopy(path, ".pw.pdf", {"user", "owner", "256"});
    const QByteArray secretBytes = readFileBytes(secret);
    WriteRequest r;
    r.values = {{1, QStringLiteral("X")}};
    r.password = QStringLiteral("wrong");
    WriteResult w = writeInfo(secret, r);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.lastError, EACCES);
    EXPECT_EQ(readFileBytes(secret), secretBytes);

    r.password.clear();
    const QByteArray bytes = readFileBytes(path);
    if (::geteuid() != 0) {
        // The file may not be written.
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0444), 0);
        w = writeInfo(path, r);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.lastError, EACCES);
        EXPECT_EQ(readFileBytes(path), bytes);
        ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0644), 0);
        // The folder may not be written: no copy can be made beside it.
        ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0555), 0);
        w = writeInfo(path, r);
        ::chmod(dir.toLocal8Bit().constData(), 0755);
        EXPECT_FALSE(w.ok);
        EXPECT_NE(w.lastError, 0);
        EXPECT_EQ(readFileBytes(path), bytes);
    }
    // A file that is no PDF file.
    const QString junk = makeFile("fail/junk.pdf", "not a pdf at all");
    w = writeInfo(junk, r);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(readFileBytes(junk), QByteArray("not a pdf at all"));
    // A file that does not exist.
    w = writeInfo(dir + "/missing.pdf", r);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.lastError, ENOENT);
}

// What the tools rely on: SetInfoEx keeps the file's date when asked, a
// failed open gives the error code, InfoFieldCount picks the entries.
TEST(DocInfoWrite, ContractOfTheToolsCalls)
{
    const QString path = classicWithPacket("contract.pdf");
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0), 0);
    WriteRequest r;
    r.values = {{1, QStringLiteral("kept date")}};
    r.keepTimes = true;
    ASSERT_TRUE(writeInfo(path, r).ok);
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    r.keepTimes = false;
    ASSERT_TRUE(writeInfo(path, r).ok);
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1000000000);

    TPDFInfo writer;
    TInfoDic info;
    EXPECT_FALSE(writer.SetInfo(testTempDir() + "/nothing-here.pdf", info, false, false, QString()));
    EXPECT_EQ(writer.LastError, ENOENT);

    // Count 0 writes only the nine standard entries: a custom field's value
    // is not written.
    const auto fields = fieldList({"Proj=<pn>Proj</pn>"});
    info.Data[9] = PdfTextBytes(QByteArray("p"));
    info.Present[9] = 1;
    info.Data[0] = PdfTextBytes(QByteArray("t"));
    info.Present[0] = 1;
    EXPECT_EQ(InfoFieldCount(0), 9 + CustomMetadataFieldsCount());
    ASSERT_TRUE(writer.SetInfoEx(path, info, *fields, 0, false, false, QString()));
    EXPECT_FALSE(readFileBytes(path).contains("/Proj"));
    ASSERT_TRUE(writer.SetInfoEx(path, info, *fields, 1, false, false, QString()));
    EXPECT_TRUE(readFileBytes(path).contains("/Proj"));
}

// xmp:MetadataDate is local time with the zone's offset.
TEST(DocInfoWrite, MetadataDateCarriesTheLocalOffset)
{
    const QString path = classicWithPacket("zone.pdf");
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "IST-5:30");
    ::tzset();
    WriteRequest r;
    r.values = {{1, QStringLiteral("zoned")}};
    const bool ok = writeInfo(path, r).ok;
    qputenv("TZ", oldTz);
    ::tzset();
    ASSERT_TRUE(ok);
    const QByteArray bytes = readFileBytes(path);
    const qsizetype at = bytes.indexOf("MetadataDate>");
    ASSERT_GT(at, 0);
    const QByteArray date = bytes.mid(at + 13, 25);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+05:30"))
                    .match(QString::fromLatin1(date))
                    .hasMatch())
        << date.toStdString();
}

// Numbers in the update never take the locale's decimal comma.
TEST(DocInfoWrite, UnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString path = xrefStreamCopy(classicWithPacket("comma.pdf"));
    ASSERT_FALSE(path.isEmpty());
    WriteRequest r;
    r.values = {{1, QStringLiteral("1.5")}, {7, QStringLiteral("D:20240102030405+01'00'")}};
    ASSERT_TRUE(writeInfo(path, r).ok);
    EXPECT_TRUE(qpdfClean(path));
    EXPECT_EQ(readInfo(path).text(1), QStringLiteral("1.5"));
}

// RemoveMetadata picks the routine by the newest section, not by the
// header's version, and leaves a signed file alone.
TEST(DocInfoWrite, RemoveMetadataByTheNewestSection)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // 1.4 header, newest section a stream.
    QString stream14 = xrefStreamCopy(classicWithPacket("rm14.pdf"));
    ASSERT_FALSE(stream14.isEmpty());
    {
        QByteArray b = readFileBytes(stream14);
        b.replace(0, 8, "%PDF-1.4");
        writeFileBytes(stream14, b);
    }
    // 1.5 header, classic tables.
    Fixture f;
    f.header = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    f.info = "/Title (Old)";
    f.packet = paddedPacket(kPacketInner);
    const QString classic15 = makeFile("rm15.pdf", f.bytes());
    for (const QString& path : {stream14, classic15}) {
        SCOPED_TRACE(path.toStdString());
        const qint64 size = QFileInfo(path).size();
        TPDFInfo writer;
        ASSERT_TRUE(writer.RemoveMetadata(path, true, false, true)) << writer.LastErrorText.toStdString();
        EXPECT_EQ(QFileInfo(path).size(), size); // in place
        EXPECT_TRUE(qpdfClean(path));
        const Reading r = readInfo(path);
        EXPECT_FALSE(r.present(1));
        EXPECT_FALSE(pdfinfoMeta(path).contains("Old"));
    }
}
