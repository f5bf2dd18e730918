// Attachments added, renamed, described, moved, deleted and extracted through
// the probe, judged by qpdf (check, JSON, shown attachment bytes) and
// pdfdetach; hostile names and planted links on extraction; packages read
// back; failures that leave the file as it was; and every corpus file's
// attachments listed and extracted beside qpdf's.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::test;

namespace {

// Each test builds a small PDF in memory or copies a corpus file, runs the probe's attach command
// on it as a separate process, and then compares the file on disk with what independent tools
// report. Data passes between the steps through files in the temporary folder, so state to compare
// against (bytes, keys, warnings, generations) has to be captured before the edit that changes it.
// The helpers turn tool output into maps and sets, and a tool that fails shows up there as an
// empty result. A file that cannot be opened likewise reads as empty bytes.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file is closed when f goes out of scope, so the data is flushed before a test starts a
// process that reads it. ASSERT_TRUE returns from this helper alone: the calling test carries on
// with a recorded failure.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Hands back an empty folder, whatever an earlier run or call left under that name. Calling it on
// a parent wipes its children, so a nested folder such as hostile/out must be requested after
// hostile itself.
QString folder(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

// Builds "attach <args> --password <password>" for the probe. An empty password adds no option at
// all, so a test cannot use this helper to pass an empty password explicitly.
ProcessResult attach(QStringList args, const QString& password = {})
{
    args.prepend(QStringLiteral("attach"));
    if (!password.isEmpty())
        args << QStringLiteral("--password") << password;
    return runProcess(probePath(), args);
}

struct QpdfEntry {
    QString name, description;
};

// key -> (preferred name, description) as qpdf reads them.
std::map<QString, QpdfEntry> qpdfAttachments(const QString& file, const QString& password)
{
    QStringList args{QStringLiteral("--json=2"), QStringLiteral("--json-key=attachments")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    args << file;
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), args);
    std::map<QString, QpdfEntry> result;
    // Output that is no JSON parses to a null document, whose object is empty. A failed qpdf run
    // therefore gives an empty map, the same result as a file without attachments.
    const QJsonObject all = QJsonDocument::fromJson(r.out).object()[QStringLiteral("attachments")].toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        result[it.key()] = {o[QStringLiteral("preferredname")].toString(), o[QStringLiteral("description")].toString()};
    }
    return result;
}

// The warnings qpdf --check gives, and whether it passed.
QStringList qpdfWarnings(const QString& file, const QString& password, bool* passed = nullptr)
{
    QStringList args{QStringLiteral("--check")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    args << file;
    const ProcessResult r = runProcess(QStringLiteral("qpdf"), args);
    // Exit code 3 is how qpdf reports warnings without errors. It counts as passed because some
    // source files may have warnings before the probe touches them; the callers compare the
    // warnings themselves.
    if (passed)
        *passed = r.exitCode == 0 || r.exitCode == 3;
    QStringList warnings;
    // Each warning is cut to start at the word WARNING and the file's path becomes F. The source
    // in the corpus and its edited copy have different paths, and without this the same warning
    // would look new in the copy.
    for (const QByteArray& line : (r.out + r.err).split('\n'))
        if (line.contains("WARNING"))
            warnings << QString::fromUtf8(line.mid(line.indexOf("WARNING"))).replace(file, QStringLiteral("F"));
    return warnings;
}

// Returns what qpdf writes to standard output, which is the decoded attachment. A key qpdf does
// not know gives empty bytes, so comparing with non-empty expected content also proves that the
// key exists.
QByteArray showAttachment(const QString& file, const QString& key, const QString& password)
{
    QStringList args{QStringLiteral("--show-attachment=") + key};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    return runProcess(QStringLiteral("qpdf"), args << file).out;
}

// The source's bytes stand unchanged at the start of the update, its
// header too (a version the update needs is the catalog's to state).
void expectPrefix(const QByteArray& before, const QByteArray& after)
{
    // The mismatch call in the failure message walks the whole of before and reads the same number
    // of bytes from after. A shorter after has to stop here, or that walk would run past its end.
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(after.startsWith(before)) << "the source is no prefix of the update: first difference at "
                                          << std::mismatch(before.begin(), before.end(), after.begin()).first -
                                                 before.begin();
}

// number -> generation of every object qpdf --show-xref lists.
std::map<int, int> xrefGenerations(const QString& file, const QString& password)
{
    QStringList args{QStringLiteral("--show-xref")};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    // Takes the number and generation at the start of a line: "12/0: ..." becomes 12 -> 0. With
    // (?m) the ^ matches at each line, not just at the start of the output.
    static const QRegularExpression line(QStringLiteral("(?m)^(\\d+)/(\\d+): "));
    std::map<int, int> out;
    for (auto it = line.globalMatch(QString::fromLatin1(runProcess(QStringLiteral("qpdf"), args << file).out));
         it.hasNext();) {
        const auto m = it.next();
        out[m.captured(1).toInt()] = m.captured(2).toInt();
    }
    return out;
}

// One entry of a cross-reference section: type (0 free, 1 in use, 2 in an
// object stream) and the two fields after it.
struct SectionEntry {
    int type = 0;
    // The meaning depends on type: the number of the next free object for 0, the byte offset for
    // 1, the number of the containing object stream for 2.
    qint64 field2 = 0;
    // The generation for types 0 and 1, and for a free entry the one its number would get when
    // used again. For type 2 it is the index within the object stream.
    qint64 field3 = 0;
};

// The newest cross-reference section of file as its bytes give it: a
// table read line by line, or a stream whose dictionary and decoded data
// qpdf shows. Empty when it cannot be read.
std::map<int, SectionEntry> newestSection(const QString& file, const QString& password)
{
    const QByteArray bytes = readAll(file);
    std::map<int, SectionEntry> out;
    // An incremental update appends its own startxref after the older ones, so the last one in the
    // file leads to the newest section.
    const qsizetype sx = bytes.lastIndexOf("startxref");
    if (sx < 0)
        return out;
    // Offsets count from the %PDF- header, not from the first byte of the file. With 10 bytes of
    // junk in front and a startxref of 1234, the section is at byte 1244. The 24 bytes taken after
    // the keyword hold the number's line, and trimming deals with CR LF line ends.
    const qint64 at = bytes.mid(sx + 9, 24).trimmed().split('\n').value(0).trimmed().toLongLong() + bytes.indexOf("%PDF-");
    if (bytes.mid(at, 4) == "xref") {
        const QList<QByteArray> lines = bytes.mid(at, bytes.indexOf("trailer", at) - at).split('\n');
        int number = 0, left = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> parts = lines[i].simplified().split(' ');
            // Two fields with no entries outstanding open a subsection: "8 2" means that the next
            // two entries belong to objects 8 and 9. Counting left down to 0 is what tells the
            // parser when another such header may come.
            if (parts.size() == 2 && left == 0) {
                number = parts[0].toInt();
                left = parts[1].toInt();
            } else if (parts.size() == 3 && left > 0) {
                // An entry such as "0000000015 00000 n" becomes {1, 15, 0}. For an "f" entry the
                // first field is the next free object instead of an offset, which is how
                // SectionEntry stores it too.
                out[number++] = {parts[2] == "n" ? 1 : 0, parts[0].toLongLong(), parts[1].toLongLong()};
                --left;
            }
        }
        return out;
    }
    // "N G obj" of the stream at the offset.
    const int number = bytes.mid(at, 24).simplified().split(' ').value(0).toInt();
    // These arguments serve two runs: one prints the stream's dictionary, the other adds an option
    // that prints its data. The file name is joined on at each call, so args itself stays as it
    // is.
    QStringList args{QStringLiteral("--show-object=") + QString::number(number)};
    if (!password.isEmpty())
        args << QStringLiteral("--password=") + password;
    const QString dict = QString::fromLatin1(runProcess(QStringLiteral("qpdf"), args + QStringList{file}).out);
    // qpdf undoes the stream's filters here, so data holds the plain fixed-width rows that the
    // dictionary's /W describes.
    const QByteArray data =
        runProcess(QStringLiteral("qpdf"), args + QStringList{QStringLiteral("--filtered-stream-data"), file}).out;
    // Reads an array of whole numbers from the printed dictionary: "/W [ 1 2 1 ]" gives {1, 2, 1}.
    // A key that is not there gives an empty vector, which the code below uses to detect a missing
    // /Index or /W.
    const auto numbers = [&](const QString& key) {
        std::vector<qint64> v;
        const auto m = QRegularExpression(key + QStringLiteral(" \\[([\\d ]*)\\]")).match(dict);
        for (const QString& t : m.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            v.push_back(t.toLongLong());
        return v;
    };
    const std::vector<qint64> w = numbers(QStringLiteral("/W"));
    std::vector<qint64> index = numbers(QStringLiteral("/Index"));
    // /Index may be left out, and then the section covers one run from object 0. A /Size of 15
    // gives {0, 15}, meaning objects 0 to 14.
    if (index.empty())
        index = {0, QRegularExpression(QStringLiteral("/Size (\\d+)")).match(dict).captured(1).toLongLong()};
    // Without three widths the rows cannot be split. The empty result makes expectFreeEntries
    // report no freed objects, and the callers' check for at least two then fails, so an
    // unreadable section does not pass unnoticed.
    if (w.size() != 3)
        return out;
    qsizetype pos = 0;
    // Reads one big-endian number and moves pos on, so the calls must follow the order of the
    // columns. With /W [1 2 1] the bytes 01 01 F4 00 give type 1, offset 500 and generation 0. A
    // width of 0 takes no bytes and yields the fallback, which is 1 for the type column and 0 for
    // the others.
    const auto field = [&](qint64 width, qint64 fallback) {
        if (width == 0)
            return fallback;
        qint64 v = 0;
        // The cast to uchar matters where char is signed: a byte of 0x80 or more would otherwise
        // turn negative and set the upper bits of v. The test on pos keeps data cut short from
        // being read past its end.
        for (qint64 k = 0; k < width && pos < data.size(); ++k)
            v = (v << 8) | uchar(data[pos++]);
        return v;
    };
    // /Index comes in pairs of first object number and count: {0, 1, 7, 2} describes objects 0, 7
    // and 8, in the order of the rows. An odd number left at the end is ignored.
    for (size_t i = 0; i + 1 < index.size(); i += 2)
        for (qint64 k = 0; k < index[i + 1]; ++k) {
            SectionEntry e;
            e.type = int(field(w[0], 1));
            e.field2 = field(w[1], 0);
            e.field3 = field(w[2], 0);
            out[int(index[i] + k)] = e;
        }
    return out;
}

// The free entries of a section as the format defines them: object 0
// (generation 65535) heads a list through which every free entry is reached
// once, the last naming 0; an object the writer freed (in use before, gone
// now) is free with its next generation.
void expectFreeEntries(const std::map<int, SectionEntry>& section, const std::map<int, int>& before,
                       const std::map<int, int>& after, int& freed)
{
    // Set before the early returns, because the caller passes the same variable for a second
    // deletion and would otherwise read the count of the first.
    freed = 0;
    int freeCount = 0;
    for (const auto& [n, e] : section)
        freeCount += e.type == 0;
    // A section that frees nothing is valid, so nothing is checked and freed stays 0. It is up to
    // the caller to require a number of freed objects.
    if (freeCount == 0)
        return;
    // at(0) throws when the entry is missing, so its presence is asserted first.
    ASSERT_TRUE(section.count(0));
    EXPECT_EQ(section.at(0).type, 0);
    EXPECT_EQ(section.at(0).field3, 65535);
    std::set<qint64> seen;
    // Follows the list from object 0 through each entry's next number until one names 0 again.
    // With 0 -> 7 -> 9 -> 0, seen ends as {0, 7, 9}. A repeated number stops the walk, which would
    // otherwise go round forever on a damaged list.
    for (qint64 at = 0;;) {
        ASSERT_TRUE(seen.insert(at).second) << "the free list comes back to " << at;
        const auto it = section.find(int(at));
        ASSERT_NE(it, section.end()) << "the free list leads to " << at << ", which the section does not list";
        ASSERT_EQ(it->second.type, 0) << "the free list leads to " << at << ", which is not free";
        at = it->second.field2;
        if (at == 0)
            break;
    }
    // The walk finds just the entries that are linked. A free entry nobody points to makes
    // freeCount larger than seen, and this comparison catches it.
    EXPECT_EQ(int(seen.size()), freeCount) << "free entries outside the list";
    for (const auto& [n, generation] : before) {
        // What remains is an object that was listed before the edit, is gone after it, and has an
        // entry in this section. Those are the ones the edit itself freed.
        if (after.count(n) || !section.count(n))
            continue;
        EXPECT_EQ(section.at(n).type, 0) << n;
        // A freed object of generation 0 must be listed with 1. 65535 is the highest generation,
        // so an object already there stays at it.
        EXPECT_EQ(section.at(n).field3, std::min(generation + 1, 65535)) << "generation of freed object " << n;
        ++freed;
    }
}

// A classic file whose embedded-files tree has two leaves under /Kids, with
// keys and names in each string form.
QByteArray kidsFixture()
{
    // The bytes above 0x7F in the second line mark the file as binary for tools that would
    // otherwise treat it as text.
    PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    // The root of the tree has no names of its own, so a writer that looks for /Names here and
    // ignores /Kids would lose the four attachments below.
    b.obj(4, "<</Kids[5 0 R 6 0 R]>>");
    // Keys as a literal string with escaped parentheses and as a hex string, a(1).txt and b.txt.
    // /Limits gives the first and last key of the leaf and has to agree with its /Names.
    b.obj(5, "<</Limits[(a\\(1\\).txt)<622E747874>]/Names[(a\\(1\\).txt)7 0 R<622E747874>9 0 R]>>");
    // Keys in UTF-16 with a byte order mark, c.txt and d.txt. They start with byte FE, so in byte
    // order they come after the plain keys of the first leaf.
    b.obj(6, "<</Limits[<FEFF0063002E007400780074><FEFF0064002E007400780074>]/Names[<FEFF0063002E007400780074>11 0 R"
             "<FEFF0064002E007400780074>13 0 R]>>");
    b.obj(7, "<</Type/Filespec/F(a\\(1\\).txt)/EF<</F 8 0 R>>>>");
    b.stream(8, "/Type/EmbeddedFile", "first");
    // This file specification has both /UF and /F, and they differ. The test expects the Unicode
    // name from /UF, while the key in the tree stays b.txt.
    b.obj(9, "<</Type/Filespec/UF<FEFF00E9007400E9002E007400780074>/F(b.txt)/Desc(said \\(so\\))/EF<</F 10 0 R>>>>");
    b.stream(10, "/Type/EmbeddedFile", "second");
    // The name is UTF-8 marked by the bytes EF BB BF, a third string form beside plain bytes and
    // UTF-16.
    b.obj(11, "<</Type/Filespec/UF<EFBBBFCF802E747874>/EF<</F 12 0 R>>>>");
    b.stream(12, "/Type/EmbeddedFile", "third");
    // The name is given by the old /DOS entry alone, so a reader that looks just at /UF and /F
    // would find none.
    b.obj(13, "<</Type/Filespec/DOS(DOSNAME.TXT)/EF<</F 14 0 R>>>>");
    b.stream(14, "/Type/EmbeddedFile", "fourth");
    // Objects 1 to 14 plus the free object 0 make a /Size of 15, one more than the highest number.
    b.classic(b.allInUse(15), "/Size 15/Root 1 0 R");
    return b.bytes();
}

// Lists the fixture first to show that its string forms are decoded, then adds one file. The
// listing has to gain exactly that entry, and qpdf has to find the entries of both leaves as well.
TEST(AttachmentsProbe, NameTreeKidsAndStringForms)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder(QStringLiteral("kids"));
    const QString file = dir + QStringLiteral("/kids.pdf");
    writeFile(file, kidsFixture());
    const QString src = dir + QStringLiteral("/new.txt");
    writeFile(src, "new data");

    // Folds name and description into one string per key, such as "a(1).txt|" for an empty
    // description, so a whole listing can be compared in one step.
    auto listed = [&]() {
        std::map<QString, QString> names;
        const ProcessResult r = attach({QStringLiteral("list"), file});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        for (const QJsonObject& o : probeJsonLines(r.out))
            names[o["key"].toString()] = o["name"].toString() + QLatin1Char('|') + o["desc"].toString();
        return names;
    };
    const std::map<QString, QString> expected = {
        {QStringLiteral("a(1).txt"), QStringLiteral("a(1).txt|")},
        {QStringLiteral("b.txt"), QString::fromUtf8("\xC3\xA9t\xC3\xA9.txt|said (so)")},
        {QStringLiteral("c.txt"), QString::fromUtf8("\xCF\x80.txt|")},
        {QStringLiteral("d.txt"), QStringLiteral("DOSNAME.TXT|")},
    };
    EXPECT_EQ(listed(), expected);

    // Read before the add, because the probe changes the file in place and expectPrefix needs the
    // old bytes.
    const QByteArray before = readAll(file);
    const ProcessResult add = attach({QStringLiteral("add"), file, src});
    ASSERT_EQ(add.exitCode, 0) << add.err.constData();
    expectPrefix(before, readAll(file));
    EXPECT_TRUE(qpdfWarnings(file, {}).isEmpty());
    std::map<QString, QString> after = expected;
    after[QStringLiteral("new.txt")] = QStringLiteral("new.txt|");
    EXPECT_EQ(listed(), after);
    // No attachment of the leaves is lost: qpdf sees every key.
    const auto oracle = qpdfAttachments(file, {});
    EXPECT_EQ(oracle.size(), 5u);
    for (const auto& [key, value] : after)
        EXPECT_TRUE(oracle.count(key)) << key.toStdString();
    EXPECT_EQ(showAttachment(file, QStringLiteral("c.txt"), {}), QByteArray("third"));
    EXPECT_EQ(showAttachment(file, QStringLiteral("new.txt"), {}), QByteArray("new data"));
}

// The file is a name inside the qpdf corpus folder. An empty password means that the tools are run
// without a password option.
struct EditCase {
    const char* file;
    const char* password;
};

// Add, rename, describe and delete on files of every structure and
// encryption the reader knows.
TEST(AttachmentsProbe, EditsAcrossStructuresAndEncryption)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const EditCase cases[] = {
        {"minimal.pdf", ""},                       // classic table
        {"compress-objstm-xref.pdf", ""},          // cross-reference and object streams
        {"hybrid-xref.pdf", ""},                   // hybrid
        {"leading-junk.pdf", ""},                  // header after junk, encrypted
        {"enc-R2,V1.pdf", ""},                     // RC4 40-bit
        {"V4-aes.pdf", ""},                        // AES-128
        {"enc-XI-R6,V5,U=view,O=master.pdf", "view"}, // AES-256
        {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment"}, // own crypt filter
        {"add-attachments-1.pdf", ""},             // attachments already there
    };
    const QString dir = folder(QStringLiteral("edits"));
    const QString text = dir + QStringLiteral("/notes.txt");
    // The numbers 0 to 2999, one to a line, make 13890 bytes: 10890 digits and 3000 line ends.
    QByteArray notes;
    for (int i = 0; i < 3000; ++i)
        notes += QByteArray::number(i) + '\n';
    writeFile(text, notes);
    const QString picture = dir + QStringLiteral("/pic.png");
    // Despite its name the file holds no image. 7919 is odd, so each run of 256 values of i gives
    // each byte value once, starting 0x00, 0xEF, 0xDE. Zero bytes and line ends are among them,
    // which shows up a tool or a pipe that treats the data as text.
    QByteArray pixels;
    for (int i = 0; i < 5000; ++i)
        pixels += char((i * 7919) & 0xFF);
    writeFile(picture, pixels);

    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QString source = qpdfCorpusDir() + QLatin1Char('/') + QString::fromUtf8(c.file);
        const QString password = QString::fromUtf8(c.password);
        const QString file = dir + QStringLiteral("/t.pdf");
        // QFile::copy refuses to replace an existing file, so the copy from the previous case has
        // to go first.
        QFile::remove(file);
        ASSERT_TRUE(QFile::copy(source, file));
        // The copy takes over the permissions of the source, and a read-only corpus would give a
        // file that cannot be opened for writing.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        // Warnings and keys come from the untouched source, and the edits below are measured
        // against them. A corpus file may have warnings of its own, so the test asks that no new
        // one appears, not that there are none.
        const QStringList warningsBefore = qpdfWarnings(source, password);
        const auto keysBefore = qpdfAttachments(source, password);

        const QByteArray before = readAll(file);
        ProcessResult r = attach({QStringLiteral("add"), file, text, picture, QStringLiteral("--desc"),
                                  QString::fromUtf8("Notes \xC3\xA9t\xC3\xA9")},
                                 password);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        expectPrefix(before, readAll(file));
        // The update adds no warning of its own.
        for (const QString& w : qpdfWarnings(file, password))
            EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();
        auto oracle = qpdfAttachments(file, password);
        // The size is checked before the lookups with oracle[...], since operator[] on a map
        // inserts a key it does not find and would change the count.
        EXPECT_EQ(oracle.size(), keysBefore.size() + 2);
        EXPECT_EQ(oracle[QStringLiteral("notes.txt")].description, QString::fromUtf8("Notes \xC3\xA9t\xC3\xA9"));
        EXPECT_EQ(showAttachment(file, QStringLiteral("notes.txt"), password), notes);
        EXPECT_EQ(showAttachment(file, QStringLiteral("pic.png"), password), pixels);
        QStringList detachArgs{QStringLiteral("-list")};
        if (!password.isEmpty())
            detachArgs << QStringLiteral("-upw") << password;
        const ProcessResult detach = runProcess(QStringLiteral("pdfdetach"), detachArgs << file);
        EXPECT_TRUE(detach.out.contains("pic.png")) << detach.out.constData();
        // pdfdetach counts for itself: a file that came without attachments must now read "2
        // embedded files".
        EXPECT_TRUE(detach.out.contains(QByteArray::number(int(keysBefore.size() + 2)) + " embedded files"));

        r = attach({QStringLiteral("rename"), file, QStringLiteral("pic.png"), QString::fromUtf8("\xCF\x80-pic.png")},
                   password);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // The entry is addressed by its new name, so this step also shows that the rename changed
        // the key and not just the displayed name.
        r = attach({QStringLiteral("describe"), file, QString::fromUtf8("\xCF\x80-pic.png"), QStringLiteral("renamed")},
                   password);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        oracle = qpdfAttachments(file, password);
        const QString renamed = QString::fromUtf8("\xCF\x80-pic.png");
        // Needed before the lookups below, which would quietly create an empty entry if the
        // renamed key were missing.
        ASSERT_TRUE(oracle.count(renamed));
        EXPECT_EQ(oracle[renamed].name, renamed);
        EXPECT_EQ(oracle[renamed].description, QStringLiteral("renamed"));
        EXPECT_EQ(showAttachment(file, renamed, password), pixels);

        // Each edit adds no warning of its own.
        for (const QString& w : qpdfWarnings(file, password))
            EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();

        // The objects as they stand just before the deletion. expectFreeEntries takes whatever is
        // here but not in the list made afterwards as freed by this one edit.
        std::map<int, int> generations = xrefGenerations(file, password);
        r = attach({QStringLiteral("delete"), file, QStringLiteral("notes.txt")}, password);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        bool passed = false;
        for (const QString& w : qpdfWarnings(file, password, &passed))
            EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();
        EXPECT_TRUE(passed);
        // Its filespec and data at least.
        int freed = 0;
        expectFreeEntries(newestSection(file, password), generations, xrefGenerations(file, password), freed);
        EXPECT_GE(freed, 2);
        oracle = qpdfAttachments(file, password);
        // Two files were added and one of them is deleted again, which leaves one more than the
        // source had.
        EXPECT_EQ(oracle.size(), keysBefore.size() + 1);
        EXPECT_FALSE(oracle.count(QStringLiteral("notes.txt")));
        for (const auto& [key, entry] : keysBefore)
            EXPECT_TRUE(oracle.count(key)) << key.toStdString();
        EXPECT_EQ(showAttachment(file, renamed, password), pixels);

        // An attachment the file came with, wherever it is stored (in an
        // object stream too): gone, and nothing new for qpdf to warn about.
        if (keysBefore.empty())
            continue;
        const QString first = keysBefore.begin()->first;
        generations = xrefGenerations(file, password);
        r = attach({QStringLiteral("delete"), file, first}, password);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        for (const QString& w : qpdfWarnings(file, password, &passed))
            EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();
        EXPECT_TRUE(passed);
        expectFreeEntries(newestSection(file, password), generations, xrefGenerations(file, password), freed);
        EXPECT_GE(freed, 2);
        oracle = qpdfAttachments(file, password);
        // Now one added file and one original are gone. A source with 3 attachments went to 5,
        // then 4, and is back at 3.
        EXPECT_EQ(oracle.size(), keysBefore.size());
        EXPECT_FALSE(oracle.count(first));
        EXPECT_EQ(showAttachment(file, renamed, password), pixels);
        // The content of the other originals is not known to the test, so it checks that each
        // still yields some data. A deletion that freed an object they share would leave one of
        // them empty.
        for (const auto& [key, entry] : keysBefore)
            if (key != first)
                EXPECT_FALSE(showAttachment(file, key, password).isEmpty()) << key.toStdString();
    }
}

// Names that would lead out of the folder, look like an option or hold control characters are
// accepted when adding. The test expects them to be made harmless at extraction, where the name
// turns into a path.
TEST(AttachmentsProbe, HostileNamesStayInTheChosenFolder)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder(QStringLiteral("hostile"));
    const QString file = dir + QStringLiteral("/h.pdf");
    writeFile(file, kidsFixture());
    const QString src = dir + QStringLiteral("/payload");
    writeFile(src, "payload");
    // The last part of the control-character name is a separate literal because a hex escape takes
    // as many hex digits as follow: "\x1bd" would be read as one escape and the d would be lost.
    const QStringList names = {QStringLiteral("../x"), QStringLiteral("/etc/x"), QStringLiteral("a/b"),
                               QStringLiteral("-rf"), QStringLiteral(".."), QString::fromUtf8("c\x01\x1b" "d"),
                               QStringLiteral("victim")};
    for (const QString& name : names) {
        const ProcessResult r = attach({QStringLiteral("add"), file, src, QStringLiteral("--name"), name});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    const QString out = folder(QStringLiteral("hostile/out"));
    // Stays empty if extraction behaves. The link points to a file that does not exist yet in
    // here, so writing through the link would create it and give the mistake away.
    const QString elsewhere = folder(QStringLiteral("hostile/elsewhere"));
    // A link planted at a name the extraction will write.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + QStringLiteral("/target")).constData(),
                        QFile::encodeName(out + QStringLiteral("/victim")).constData()),
              0);
    ProcessResult r = attach({QStringLiteral("extract"), file, out, QStringLiteral("--overwrite"), QStringLiteral("yes")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    for (const QJsonObject& o : probeJsonLines(r.out)) {
        const QString path = o["path"].toString();
        EXPECT_FALSE(path.isEmpty()) << o["key"].toString().toStdString();
        // Compares the folder that directly holds each written file with the chosen one, so a path
        // that goes up, or one that adds a sub-folder, fails here.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(out).absoluteFilePath()) << path.toStdString();
    }
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/target")));
    // Even with the answer to overwrite, the link itself must be replaced by a plain file holding
    // the payload, not followed.
    EXPECT_FALSE(QFileInfo(out + QStringLiteral("/victim")).isSymLink());
    EXPECT_EQ(readAll(out + QStringLiteral("/victim")), QByteArray("payload"));
    // What the names are expected to become: "../x" and "/etc/x" keep x, "a/b" keeps b, "-rf"
    // turns into _rf, ".." leaves nothing usable and becomes Untitled, and the control characters
    // drop out to give cd.
    for (const char* leaf : {"x", "b", "_rf", "Untitled", "cd"})
        EXPECT_TRUE(QFile::exists(out + QLatin1Char('/') + QLatin1String(leaf))) << leaf;
    // This is where "../x" would land if it were joined to the output folder unchanged.
    EXPECT_FALSE(QFile::exists(testTempDir() + QStringLiteral("/hostile/x")));

    // Without the answer an existing file stays; the skip fails the run.
    writeFile(out + QStringLiteral("/b.txt"), "mine");
    r = attach({QStringLiteral("extract"), file, out, QStringLiteral("--key"), QStringLiteral("b.txt")});
    EXPECT_EQ(r.exitCode, 1);
    const auto lines = probeJsonLines(r.out);
    // Must hold before lines[0] is read, as indexing an empty list is undefined.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["skipped"].toString(), QStringLiteral("exists"));
    EXPECT_EQ(readAll(out + QStringLiteral("/b.txt")), QByteArray("mine"));
}

// Builds a package step by step on one file: attach into a nested folder, make a second folder,
// move the first, set the view. It then reads the result back from the listing, qpdf and an
// extraction, so each step depends on those before it.
TEST(AttachmentsProbe, PackagesWrittenAndReadBack)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = folder(QStringLiteral("package"));
    const QString file = dir + QStringLiteral("/p.pdf");
    writeFile(file, kidsFixture());
    const QString src = dir + QStringLiteral("/report.txt");
    writeFile(src, "report");
    // Neither /A nor /A/B exists yet, so the add has to create the folders on the way to the file.
    ProcessResult r = attach({QStringLiteral("add"), file, src, QStringLiteral("--folder"), QStringLiteral("/A/B")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = attach({QStringLiteral("mkdir"), file, QStringLiteral("/C")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // A folder never goes into itself or below itself.
    r = attach({QStringLiteral("move"), file, QStringLiteral("/A"), QStringLiteral("/A/B")});
    EXPECT_EQ(r.exitCode, 1);
    r = attach({QStringLiteral("move"), file, QStringLiteral("/A/B"), QStringLiteral("/C")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    r = attach({QStringLiteral("package"), file, QStringLiteral("--view"), QStringLiteral("T"), QStringLiteral("--split"),
                QStringLiteral("H"), QStringLiteral("--position"), QStringLiteral("30"), QStringLiteral("--sort"),
                QStringLiteral("Size"), QStringLiteral("--descending"), QStringLiteral("--initial"),
                QStringLiteral("b.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.out.contains("\"Split\"") && r.out.contains("\"Schema\"")) << r.out.constData();
    EXPECT_TRUE(qpdfWarnings(file, {}).isEmpty());

    r = attach({QStringLiteral("list"), file});
    ASSERT_EQ(r.exitCode, 0);
    const auto lines = probeJsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    // The package settings are read from the last line of the listing, after the attachments and
    // folders. The assertion above makes back() valid.
    const QJsonObject collection = lines.back()["collection"].toObject();
    EXPECT_EQ(collection["view"].toString(), QStringLiteral("T"));
    EXPECT_EQ(collection["split"].toString(), QStringLiteral("H"));
    EXPECT_EQ(collection["position"].toInt(), 30);
    EXPECT_EQ(collection["sort"].toString(), QStringLiteral("Size"));
    // The default of true makes a listing without this field fail, instead of passing for
    // descending.
    EXPECT_FALSE(collection["ascending"].toBool(true));
    EXPECT_EQ(collection["initial"].toString(), QStringLiteral("b.txt"));
    // The key of a file in a folder need not be its plain name, so it is taken from the listing
    // and passed to qpdf as found. A folder has a line of its own, with its path as the key.
    QString reportFolder, reportKey;
    bool movedFolder = false;
    for (const QJsonObject& o : lines) {
        if (o["name"].toString() == QStringLiteral("report.txt")) {
            reportFolder = o["folder"].toString();
            reportKey = o["key"].toString();
        }
        movedFolder = movedFolder || o["key"].toString() == QStringLiteral("/C/B");
    }
    EXPECT_EQ(reportFolder, QStringLiteral("/C/B"));
    EXPECT_TRUE(movedFolder);
    EXPECT_EQ(showAttachment(file, reportKey, {}), QByteArray("report"));
    // Folders become sub-folders of the chosen folder.
    const QString out = folder(QStringLiteral("package/out"));
    r = attach({QStringLiteral("extract"), file, out});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(readAll(out + QStringLiteral("/C/B/report.txt")), QByteArray("report"));
}

// The probe as a user whom folder modes bind: a process running as root
// loses the capabilities that let it write anywhere.
ProcessResult attachBoundByModes(QStringList args)
{
    args.prepend(QStringLiteral("attach"));
    // A normal user is already held back by folder modes, so the probe can run directly.
    if (::geteuid() != 0)
        return runProcess(probePath(), args);
    // The two prepends put the parts in reverse order, giving setpriv --bounding-set=... <probe>
    // attach <args>. The bounding set limits what a program started by root receives, so the probe
    // runs as root without the power to ignore modes.
    args.prepend(probePath());
    args.prepend(QStringLiteral("--bounding-set=-dac_override,-dac_read_search,-fowner"));
    return runProcess(QStringLiteral("setpriv"), args);
}

// Compares the bytes of the PDF with a copy taken at the start after commands that must fail,
// covering bad input, an unreadable document and a folder without write permission.
TEST(AttachmentsProbe, FailuresLeaveTheFileAsItWas)
{
    const QString dir = folder(QStringLiteral("failures"));
    const QString file = dir + QStringLiteral("/f.pdf");
    writeFile(file, kidsFixture());
    const QByteArray original = readAll(file);
    writeFile(dir + QStringLiteral("/exists.txt"), "x");

    // A missing source file fails the whole add, naming it.
    ProcessResult r = attach({QStringLiteral("add"), file, dir + QStringLiteral("/exists.txt"),
                              dir + QStringLiteral("/missing.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("missing.txt")) << r.err.constData();
    EXPECT_EQ(readAll(file), original);
    // So does a folder given as the file to add.
    r = attach({QStringLiteral("add"), file, dir});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readAll(file), original);

    // A file that is no PDF cannot be opened.
    writeFile(dir + QStringLiteral("/no.pdf"), "not a pdf");
    r = attach({QStringLiteral("list"), dir + QStringLiteral("/no.pdf")});
    // The probe tells two failures apart: 2 when the document cannot be opened, 1 when it opens
    // but the command fails.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.err.trimmed().isEmpty());

    // A folder that cannot take the copy: adding and deleting both fail
    // with a message, the file stays and no temporary file is left.
    if (::geteuid() == 0 && !haveTool(QStringLiteral("setpriv")))
        GTEST_SKIP() << "setpriv is needed to run the probe bound by folder modes";
    const QString locked = folder(QStringLiteral("failures/locked"));
    const QString lockedFile = locked + QStringLiteral("/f.pdf");
    // Written before the mode changes, since a folder with mode 0500 can be read and entered but
    // takes no new files.
    writeFile(lockedFile, original);
    ::chmod(QFile::encodeName(locked).constData(), 0500);
    for (const QStringList& args :
         {QStringList{QStringLiteral("add"), lockedFile, dir + QStringLiteral("/exists.txt")},
          QStringList{QStringLiteral("delete"), lockedFile, QStringLiteral("b.txt")},
          QStringList{QStringLiteral("delete"), lockedFile, QStringLiteral("b.txt"), QStringLiteral("--backup")}}) {
        r = attachBoundByModes(args);
        // These checks use EXPECT and not ASSERT: an ASSERT would leave the test before the folder
        // gets its write permission back, and the next run could not clear it.
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("Permission denied")) << r.err.constData();
        // No line break inside the trimmed text means that the message is a single line.
        EXPECT_EQ(r.err.trimmed().count('\n'), 0) << r.err.constData();
    }
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    EXPECT_EQ(readAll(lockedFile), original);
    // Hidden files are included, so a temporary file whose name starts with a dot, or a half-made
    // backup, would show up here.
    EXPECT_EQ(QDir(locked).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.pdf")});
}

// The names pdfdetach lists, each once.
std::set<QString> detachedNameSet(const QString& file, const QString& password = {})
{
    QStringList args{QStringLiteral("-list")};
    if (!password.isEmpty())
        args << QStringLiteral("-upw") << password;
    const ProcessResult r = runProcess(QStringLiteral("pdfdetach"), args << file);
    std::set<QString> names;
    for (const QByteArray& line : r.out.split('\n')) {
        // An entry reads "1: tree.txt". The heading with the count has no colon followed by a
        // space and is passed over, and text that is no number converts to 0. Cutting at the first
        // match keeps a name that itself contains ": " whole.
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0 && line.left(colon).toInt() > 0)
            names.insert(QString::fromUtf8(line.mid(colon + 2)));
    }
    return names;
}

// Files attached to pages: one in the annotation itself, one through a
// filespec without /Type whose /Params /Size is wrong, and one that the
// name tree holds as well. (pdfdetach also lists an annotation that names a
// file outside the document, which it then cannot save: the reader's own
// tests keep that one.)
QByteArray annotationsFixture()
{
    PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 10 0 R]/Count 2>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[7 0 R 8 0 R]>>");
    b.obj(4, "<</Names[(tree.txt)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(tree.txt)/UF(tree.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Params<</Size 7>>", "in tree");
    // Points to the same file specification as the name tree, so a reader that collects both
    // sources without matching them would list tree.txt twice.
    b.obj(7, "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 5 0 R>>");
    b.obj(8, "<</Type/Annot/Subtype/FileAttachment/Rect[40 10 60 30]"
             "/FS<</Type/Filespec/F(direct.txt)/UF(direct.txt)/EF<</F 9 0 R>>>>>>");
    b.stream(9, "/Type/EmbeddedFile/Params<</Size 11>>", "direct data");
    b.obj(10, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[11 0 R]>>");
    b.obj(11, "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 12 0 R>>");
    b.obj(12, "<</F(untyped.txt)/EF<</F 13 0 R>>>>");
    // qCompress puts a four-byte length in front of the zlib data. FlateDecode expects the zlib
    // data alone, so those bytes are cut off. The text is 22 bytes long, against the 999 claimed.
    b.stream(13, "/Type/EmbeddedFile/Filter/FlateDecode/Params<</Size 999>>",
             qCompress(QByteArray("untyped data, deflated")).mid(4));
    b.classic(b.allInUse(14), "/Size 14/Root 1 0 R");
    return b.bytes();
}

// What pdfdetach lists and saves of files attached to pages, the probe lists
// and extracts: kinds and pages, the real length of each file's data with
// the claim beside it where it differs, and the same bytes.
TEST(AttachmentsProbe, FilesAttachedToPagesAsPdfdetachReadsThem)
{
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    const QString dir = folder(QStringLiteral("annotations"));
    const QString file = dir + QStringLiteral("/annotations.pdf");
    writeFile(file, annotationsFixture());

    const ProcessResult list = attach({QStringLiteral("list"), file});
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    std::set<QString> names;
    std::map<QString, QJsonObject> byName;
    for (const QJsonObject& o : probeJsonLines(list.out)) {
        names.insert(o["name"].toString());
        byName[o["name"].toString()] = o;
    }
    EXPECT_EQ(names, detachedNameSet(file));
    EXPECT_EQ(byName.size(), 3u) << list.out.constData(); // each file once
    // Page 0 stands for an entry of the name tree, which belongs to no page; annotation pages
    // count from 1. Sizes are double because JSON numbers are read that way.
    struct Expected {
        const char* name;
        const char* kind;
        int page;
        double size;
        double claimed; // -1: no claim shown
    };
    const Expected expected[] = {
        {"tree.txt", "file", 0, 7, -1},
        {"direct.txt", "annotation", 1, 11, -1},
        {"untyped.txt", "annotation", 2, 22, 999},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const QJsonObject o = byName[QString::fromUtf8(e.name)];
        EXPECT_EQ(o["kind"].toString(), QString::fromUtf8(e.kind));
        EXPECT_EQ(o["page"].toInt(), e.page);
        EXPECT_EQ(o["size"].toDouble(), e.size);
        // The claim is shown just where it disagrees with the data. tree.txt claims 7 and has 7,
        // so the field must be absent; untyped.txt claims 999 and has 22, so it must be there.
        EXPECT_EQ(o.contains("claimed"), e.claimed >= 0);
        if (e.claimed >= 0) {
            EXPECT_EQ(o["claimed"].toDouble(), e.claimed);
        }
    }

    // Everything extracted holds the bytes pdfdetach saves.
    const QString ours = folder(QStringLiteral("annotations/ours"));
    const ProcessResult x = attach({QStringLiteral("extract"), file, ours});
    ASSERT_EQ(x.exitCode, 0) << x.err.constData();
    const QString theirs = folder(QStringLiteral("annotations/theirs"));
    ASSERT_EQ(runProcess(QStringLiteral("pdfdetach"), {QStringLiteral("-saveall"), QStringLiteral("-o"), theirs, file})
                  .exitCode,
              0);
    const QStringList saved = QDir(theirs).entryList(QDir::Files, QDir::Name);
    // Both lists are sorted by name, so they are equal exactly when the two tools wrote files of
    // the same names. The loop then compares the contents name by name.
    EXPECT_EQ(QDir(ours).entryList(QDir::Files, QDir::Name), saved);
    for (const QString& name : saved)
        EXPECT_EQ(readAll(ours + QLatin1Char('/') + name), readAll(theirs + QLatin1Char('/') + name))
            << name.toStdString();
    // One by its key.
    const QString one = folder(QStringLiteral("annotations/one"));
    const ProcessResult single = attach({QStringLiteral("extract"), file, one, QStringLiteral("--key"),
                                         QStringLiteral("untyped.txt")});
    ASSERT_EQ(single.exitCode, 0) << single.err.constData();
    EXPECT_EQ(readAll(one + QStringLiteral("/untyped.txt")), QByteArray("untyped data, deflated"));
    // A writer of the tree does not take it.
    EXPECT_EQ(attach({QStringLiteral("delete"), file, QStringLiteral("untyped.txt")}).exitCode, 1);
}

// Embedded files behind a password of their own: without it, or with a
// wrong one, extraction says so (and writes nothing), the listing gives no
// length but the reason; with it, lengths and bytes are qpdf's.
TEST(AttachmentsProbe, AttachmentPasswordsToldAsSuch)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString file = qpdfCorpusDir() + QStringLiteral("/enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf");
    struct Case {
        const char* name;
        QString password;
        const char* error;
    };
    const Case cases[] = {
        {"no password", QString(), "a password is needed to open the attachments"},
        {"a wrong password", QStringLiteral("wrong"), "the password does not open the attachments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a file written in the first could not be mistaken for one from
        // the second.
        const QString out = folder(QStringLiteral("sealed"));
        const ProcessResult x = attach({QStringLiteral("extract"), file, out}, c.password);
        EXPECT_EQ(x.exitCode, 1);
        const auto lines = probeJsonLines(x.out);
        ASSERT_FALSE(lines.empty()) << x.err.constData();
        for (const QJsonObject& o : lines) {
            EXPECT_EQ(o["skipped"].toString(), QStringLiteral("password"));
            EXPECT_TRUE(o["error"].toString().endsWith(QString::fromUtf8(c.error))) << o["error"].toString().toStdString();
        }
        EXPECT_TRUE(x.err.contains(c.error)) << x.err.constData();
        // Data decrypted with the wrong key would also fail to decode. The message has to name the
        // password as the cause, not suggest a damaged file.
        EXPECT_FALSE(x.err.contains("cannot be decoded")) << x.err.constData();
        EXPECT_TRUE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());

        const ProcessResult list = attach({QStringLiteral("list"), file}, c.password);
        // The listing works even without the right password: the document itself opens, and just
        // the attachments are sealed.
        ASSERT_EQ(list.exitCode, 0) << list.err.constData();
        for (const QJsonObject& o : probeJsonLines(list.out)) {
            // The field has to be present with the value null. A missing field reads as undefined,
            // for which isNull() is false.
            EXPECT_TRUE(o["size"].isNull());
            EXPECT_EQ(o["error"].toString(), QString::fromUtf8(c.error));
        }
    }
    const ProcessResult list = attach({QStringLiteral("list"), file}, QStringLiteral("attachment"));
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    // Counts the lines, because the loop's checks would pass on an empty listing.
    int listed = 0;
    for (const QJsonObject& o : probeJsonLines(list.out)) {
        ++listed;
        EXPECT_EQ(o["size"].toDouble(),
                  double(showAttachment(file, o["key"].toString(), QStringLiteral("attachment")).size()));
    }
    EXPECT_EQ(listed, 2);
}

// Every corpus file with attachments: the keys qpdf lists, and each
// attachment's bytes as qpdf shows them.
TEST(AttachmentsProbe, CorpusListsAndBytesAsQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString out = folder(QStringLiteral("corpus"));
    int compared = 0;
    for (const QString& path : corpusSweepPaths()) {
        const QString password = corpusPassword(QFileInfo(path).fileName());
        QStringList args{QStringLiteral("--list-attachments")};
        if (!password.isEmpty())
            args << QStringLiteral("--password=") + password;
        const ProcessResult listing = runProcess(QStringLiteral("qpdf"), args << path);
        // Files that qpdf cannot open cleanly, or for which it lists nothing, offer nothing to
        // compare and are left out of the count.
        if (listing.exitCode != 0 || !listing.out.contains(" -> "))
            continue;
        SCOPED_TRACE(path.toStdString());
        std::set<QString> expected;
        // A line reads "key -> object". The cut is at the last arrow because a key may contain
        // one: "a -> b.txt -> 7,0" gives "a -> b.txt".
        for (const QByteArray& line : listing.out.split('\n'))
            if (line.contains(" -> "))
                expected.insert(QString::fromUtf8(line.left(line.lastIndexOf(" -> "))));
        const ProcessResult ours = attach({QStringLiteral("list"), path}, password);
        ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
        std::set<QString> keys;
        // Kept as JSON values so that a missing or null size can be told from 0. Below it reads as
        // -1, which matches no length, not even that of an empty attachment.
        std::map<QString, QJsonValue> sizes;
        // Files attached to pages are left out, since qpdf's list covers the name tree and not
        // annotations.
        for (const QJsonObject& o : probeJsonLines(ours.out))
            if (o["kind"].toString() == QStringLiteral("file")) {
                keys.insert(o["key"].toString());
                sizes[o["key"].toString()] = o["size"];
            }
        EXPECT_EQ(keys, expected);
        for (const QString& key : expected) {
            // Made anew for each key, so an extraction does not meet a file left by the one before
            // and skip it.
            const QString target = folder(QStringLiteral("corpus/one"));
            const ProcessResult x = attach({QStringLiteral("extract"), path, target, QStringLiteral("--key"), key}, password);
            const auto lines = probeJsonLines(x.out);
            ASSERT_EQ(lines.size(), 1u) << x.err.constData();
            const QByteArray bytes = showAttachment(path, key, password);
            EXPECT_EQ(readAll(lines[0]["path"].toString()), bytes) << key.toStdString();
            // The size listed is the length of the data, not the claim.
            EXPECT_EQ(sizes[key].toDouble(-1), double(bytes.size())) << key.toStdString();
        }
        ++compared;
    }
    // The lower limit guards against a sweep that passes because it skipped everything. It applies
    // just when fullCorpusRun() holds; otherwise the number of files compared is not judged.
    if (fullCorpusRun()) {
        EXPECT_GE(compared, 5);
    }
}

} // namespace
