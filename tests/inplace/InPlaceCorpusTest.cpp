// Removal, rotation and the two readers on the real files of the corpus:
// the named files through the probe, judged by qpdf, pdfinfo, pdfsig and
// mutool; every file through the library, judged by what it then reads; the
// readers against qpdf's JSON and the metadata streams' bytes.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "InPlaceJudges.h"

#include "core/text/Encodings.h"
#include "pdf/content/docinfo/FileMetadataReaders.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace inplace_test;
using tessivo::test::corpusSweepFiles;
using tessivo::test::corpusSweepFloor;
using tessivo::test::qpdfCorpusDir;
using tessivo::test::readFileBytes;
using tessivo::test::runProbeServed;
using tessivo::test::runProcess;
using tessivo::test::writeFileBytes;

namespace {

// Puts a copy of a corpus file into the work directory under the name given, so the tests edit the
// copy and not the corpus. The names are used again and again, hence the removal of what an
// earlier round left there.
QString corpusCopy(const QString& name, const QString& as)
{
    const QString path = work(as);
    QFile::remove(path);
    EXPECT_TRUE(writeFileBytes(path, readFileBytes(qpdfCorpusDir() + "/" + name)));
    return path;
}

} // namespace

// Runs each file through three sets of removal switches. The original is copied once per file, the
// file to be stripped once per set, so no removal starts from the result of another.
TEST(StripMetaCorpus, NamedFilesJudgedByQpdfAndPdfinfo)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const struct {
        const char* name;
        const char* password;
    } files[] = {
        {"remove-metadata.pdf", ""},   {"compressed-metadata.pdf", ""}, {"incremental-2.pdf", ""},
        {"compress-objstm-xref.pdf", ""}, {"V4-aes.pdf", ""},           {"c-r6-in.pdf", "user4"},
        {"V4-aes-clearmeta.pdf", ""},  {"metadata-crypt-filter.pdf", ""}, {"hybrid-xref.pdf", ""},
        {"c-linearized.pdf", ""},
    };
    const TRemovalAsked askings[] = {{true, true, true, false}, {false, true, false, false}, {true, false, false, true}};
    for (const auto& f : files) {
        const QString original = corpusCopy(f.name, "original.pdf");
        for (const TRemovalAsked& a : askings) {
            const QString result = corpusCopy(f.name, "stripped.pdf");
            QStringList args = QStringList{"strip-meta", result} + stripArgs(a);
            // An empty password means that the switch is left out altogether.
            if (*f.password)
                args << "--password" << f.password;
            const auto r = runProbeServed(args);
            const std::string context = std::string(f.name) + " " + stripArgs(a).join(' ').toStdString();
            ASSERT_EQ(r.exitCode, 0) << context << r.err.toStdString();
            // The exit code tells that the probe ran; the printed line is the removal's own
            // answer.
            EXPECT_EQ(r.out, "true\n") << context;
            judgeRemoval(original, result, f.password, a, context);
        }
    }
}

TEST(StripMetaCorpus, SignedFileRefused)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString path = corpusCopy("digitally-signed.pdf", "signed.pdf");
    const auto r = runProbeServed({"strip-meta", path, "--info", "--xmp", "--all-xmp"});
    EXPECT_EQ(r.exitCode, 3);
    // A refusal must leave the file untouched, so the copy is compared with the corpus file
    // itself.
    EXPECT_EQ(readFileBytes(path), readFileBytes(qpdfCorpusDir() + "/digitally-signed.pdf"));
}

// Every file of the corpus, in memory: a removal that answers true leaves
// the length, a file that opened still opens with the same catalog and
// pages, and no Info or packet is read from it any more. Damaged files are
// refused or survive; none crashes or hangs.
TEST(StripMetaCorpus, EveryFileThroughTheLibrary)
{
    TESSIVO_REQUIRE_CORPUS();
    // The library runs in this process here and not in the probe, so the handler is installed
    // before the first file is opened.
    pdf::security::InstallStandardSecurityHandler();
    int stripped = 0, withInfo = 0;
    for (const QString& name : corpusSweepFiles()) {
        const QByteArray bytes = readFileBytes(qpdfCorpusDir() + "/" + name);
        // Files above 4 MiB (4 << 20 = 4194304 bytes) are left out, as each file is held in
        // several buffers at once.
        if (bytes.size() > (4 << 20))
            continue;
        QBuffer before;
        before.setData(bytes);
        before.open(QIODevice::ReadOnly);
        pdf::TPDFStruct was;
        // A file that does not open is not skipped yet: the removal is still tried on it, and only
        // the comparisons further down need the opened state.
        const bool opened = pdf::OpenPDFStruct(was, &before) == pdf::TPDFOpenStatus::Ok;

        QBuffer copy;
        copy.setData(bytes);
        copy.open(QIODevice::ReadWrite);
        pdf::TPDFStruct doc;
        // The removal gets a document with no more than its stream set, its header read and its
        // startxref found. A file that fails one of these steps is passed over.
        doc.Stream = &copy;
        if (!pdf::ReadPDFHeader(doc) || !pdf::FindStartXref(doc))
            continue;
        if (!pdf::RemoveInfoAndXMPInPlace(doc, true, true, true))
            continue;
        ++stripped;
        const QByteArray after = copy.data();
        // The length has to stay: bytes added or cut would shift the objects behind them away from
        // the offsets in the cross-reference data.
        ASSERT_EQ(after.size(), bytes.size()) << name.toStdString();
        if (!opened)
            continue;
        // The result is opened afresh from its bytes, so nothing remembered from before the
        // removal can hide damage.
        QBuffer reread;
        reread.setData(after);
        reread.open(QIODevice::ReadOnly);
        pdf::TPDFStruct now;
        ASSERT_EQ(pdf::OpenPDFStruct(now, &reread), pdf::TPDFOpenStatus::Ok) << name.toStdString();
        EXPECT_EQ(now.Trailer.Root.Number, was.Trailer.Root.Number) << name.toStdString();
        pdf::TPDFCatalog a, b;
        // The two answers are compared with each other, not with success: a page tree that could
        // not be read before may still be unreadable, but it must not have become so.
        EXPECT_EQ(pdf::ReadPageTree(now, b), pdf::ReadPageTree(was, a)) << name.toStdString();
        EXPECT_EQ(b.PagesInfo.Found, a.PagesInfo.Found) << name.toStdString();
        QByteArray info;
        // Counts Info dictionaries that hold at least one literal string, as the '(' shows. One
        // with only hexadecimal strings is not counted.
        if (was.Trailer.Info.Number > 0 && pdf::GetObjectText(was, was.Trailer.Info.Number, info) &&
            pdf::GetValueType(info) == pdf::vtDictionary && info.contains('(')) {
            ++withInfo;
            QByteArray emptied;
            if (now.Trailer.Info.Number > 0 && pdf::GetObjectText(now, now.Trailer.Info.Number, emptied) &&
                was.Xref[size_t(was.Trailer.Info.Number)].Second < 0) {
                // simplified() folds each run of white space into one space, so a dictionary
                // blanked in place, whatever its length, compares as "<< >>".
                EXPECT_EQ(emptied.simplified(), "<< >>") << name.toStdString();
            }
        }
    }
    // The loop has many ways to skip a file, so without these floors the test could pass having
    // checked next to nothing.
    EXPECT_GT(stripped, corpusSweepFloor(400, 110));
    EXPECT_GT(withInfo, corpusSweepFloor(100, 24));
}

// ---- Rotation ---------------------------------------------------------------------------------

TEST(RotateCorpus, NamedFilesDrawnAsMutoolTurnsThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("mutool");
    // compress-objstm-xref.pdf encrypted by qpdf with object streams.
    const QString encrypted = work("objstm-encrypted.pdf");
    QFile::remove(encrypted);
    // qpdf takes the user password, the owner password and the key length in bits. The table below
    // opens the file with the first of them.
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", "--encrypt", "user", "owner", "256", "--",
                                  qpdfCorpusDir() + "/compress-objstm-xref.pdf", encrypted})
                  .exitCode,
              0);
    const struct {
        QString source;
        const char* password;
        int drawn; // pages drawn, from 1
    } files[] = {
        {qpdfCorpusDir() + "/to-rotate.pdf", "", 3},
        {qpdfCorpusDir() + "/inherited-rotate.pdf", "", 1},
        {qpdfCorpusDir() + "/rotated.pdf", "", 3},
        {encrypted, "user", 1},
        {qpdfCorpusDir() + "/digitally-signed.pdf", "", 1},
    };
    // An empty page list turns all pages. The angles cover exact quarters, angles that leave a
    // remainder (with and without resizing), page lists out of order and a full turn that must
    // change no rotation.
    const struct {
        double angle;
        bool resize;
        QString pages;
    } turns[] = {{90, false, ""}, {-90, false, "3,1"}, {180, false, "2"}, {2.5, false, ""},
                 {-30, true, "1"}, {-30, false, "2,1"}, {360, false, ""}};
    for (const auto& f : files) {
        const std::vector<int> before = pdfinfoRotations(f.source, f.password);
        // The number of rotations also serves as the page count further down, so an empty list
        // ends the test here.
        ASSERT_FALSE(before.empty()) << f.source.toStdString();
        for (const auto& t : turns) {
            const QString result = work("turned.pdf");
            QFile::remove(result);
            ASSERT_TRUE(writeFileBytes(result, readFileBytes(f.source)));
            QStringList args{"rotate", result, QString::number(t.angle)};
            if (t.resize)
                args << "--resize";
            if (!t.pages.isEmpty())
                args << "--pages" << t.pages;
            if (*f.password)
                args << "--password" << f.password;
            const std::string context = QFileInfo(f.source).fileName().toStdString() + " " +
                                        args.mid(2).join(' ').toStdString();
            const auto r = runProbeServed(args);
            ASSERT_EQ(r.exitCode, 0) << context << r.err.toStdString();

            const int trunc = int(t.angle);
            // The whole quarters in the angle, cut towards zero and brought into 0 to 270. -90
            // gives -90 and then 270; 360 leaves 0; 2.5 and -30 hold no whole quarter and give 0.
            int quarter = ((trunc - 360 * (trunc / 360)) / 90) * 90;
            if (quarter < 0)
                quarter += 360;
            std::vector<int> listed;
            for (const QString& p : t.pages.split(',', Qt::SkipEmptyParts))
                listed.push_back(p.toInt());
            auto turned = [&](int page) {
                return listed.empty() || std::find(listed.begin(), listed.end(), page) != listed.end();
            };
            // Only the whole quarters show in a page's rotation value; what remains of the angle
            // has to show in the drawing. A page at 270 turned by 90 comes back to 0.
            std::vector<int> expected = before;
            for (size_t i = 0; i < expected.size(); ++i)
                if (turned(int(i) + 1))
                    expected[i] = (expected[i] + quarter) % 360;
            EXPECT_EQ(pdfinfoRotations(result, f.password), expected) << context;
            // Complaints that qpdf already has about the source are allowed; a line that appears
            // only for the result fails the test.
            const QStringList problems = qpdfProblems(f.source, f.password);
            for (const QString& line : qpdfProblems(result, f.password))
                EXPECT_TRUE(problems.contains(line)) << context << ": " << line.toStdString();

            const int last = std::min<int>(f.drawn, int(before.size()));
            // Four sets of drawings: the result, the source as it is, the source turned by the
            // full angle, and the source turned by whole quarters, which supplies the page size to
            // fit into when resizing.
            const auto ours = drawPages(result, f.password, 1, last);
            const auto plain = drawPages(f.source, f.password, 1, last);
            const auto reference = drawPages(f.source, f.password, 1, last, t.angle);
            const auto quarterTurned = drawPages(f.source, f.password, 1, last, quarter);
            // True when the angle is more than whole quarters: 2.5 and -30 leave a remainder,
            // while 90, 180 and 360 leave none.
            const bool rest = std::fabs(t.angle - 90 * (trunc / 90)) > 0.001;
            for (int p = 1; p <= last; ++p) {
                QString why;
                const size_t i = size_t(p - 1);
                // A page outside the list must look as before. A resized one must match the turned
                // drawing fitted into the page's size after whole quarters; for -30 that is the
                // size it had. Any other turned page is compared with the turned drawing directly.
                const QImage want = !turned(p) ? plain[i]
                                    : (t.resize && rest) ? fittedInto(reference[i], quarterTurned[i].size())
                                                         : reference[i];
                EXPECT_TRUE(sameDrawing(ours[i], want, &why)) << context << " page " << p << ": " << why.toStdString();
            }
            if (f.source.endsWith("digitally-signed.pdf")) {
                // Every byte of the signed revision stays; the signature holds.
                const QByteArray original = readFileBytes(f.source);
                // The rotation is appended after the signed revision, so the bytes covered by the
                // signature are not rewritten.
                EXPECT_EQ(readFileBytes(result).left(original.size()), original) << context;
                const auto sig = runProcess("pdfsig", {result});
                EXPECT_TRUE(sig.out.contains("Signature is Valid")) << context << sig.out.toStdString();
            }
        }
    }
}

// Every file of the corpus turned by 90 degrees through the library: a turn
// that answers true shows every page turned to the engine's reading, and
// the file reads as before otherwise; one that answers false leaves it.
TEST(RotateCorpus, EveryFileThroughTheLibrary)
{
    TESSIVO_REQUIRE_CORPUS();
    using namespace tessivo::pdf::engine;
    int turned = 0;
    QElapsedTimer clock;
    clock.start();
    for (const QString& name : corpusSweepFiles()) {
        const QByteArray bytes = readFileBytes(qpdfCorpusDir() + "/" + name);
        if (bytes.size() > (2 << 20))
            continue;
        const QString path = work("every.pdf");
        QFile::remove(path);
        ASSERT_TRUE(writeFileBytes(path, bytes));
        TPDFDocument was;
        TDocOpenParams params;
        // The sweep runs unattended, so no password dialog may open; a file that cannot be opened
        // this way is skipped.
        params.NoPrompt = 1;
        const QString empty;
        if (!was.OpenFile(path, params, &empty))
            continue;
        std::vector<int32_t> before;
        // At most 200 pages of a file are looked at, which bounds the time spent on long
        // documents.
        for (int32_t i = 0; i < std::min(was.GetPageCount(), 200); ++i)
            before.push_back(GetInheritedRotate(*was.PagesTree.GetPage(i)));
        // The stream is closed before RotatePages rewrites the same path. The object itself stays,
        // since its page count is asked for again below.
        was.CloseStream();
        TPDFInfo info;
        info.promptForPassword = false;
        if (!info.RotatePages(path, {}, false, 90)) {
            EXPECT_EQ(readFileBytes(path), bytes) << name.toStdString();
            continue;
        }
        ++turned;
        TPDFDocument now;
        ASSERT_TRUE(now.OpenFile(path, params, &empty)) << name.toStdString();
        // Fatal, because the loop below fetches pages of the new document by the old one's
        // indexes.
        ASSERT_EQ(now.GetPageCount(), was.GetPageCount()) << name.toStdString();
        for (int32_t i = 0; i < int32_t(before.size()); ++i) {
            const int32_t r = GetInheritedRotate(*now.PagesTree.GetPage(i));
            // The C++ remainder keeps the sign, so both sides are brought into 0 to 359 first. A
            // page that had -270 is expected at 180: -180 % 360 is -180, and adding 360 gives 180.
            EXPECT_EQ(((r % 360) + 360) % 360, (((before[size_t(i)] + 90) % 360) + 360) % 360)
                << name.toStdString() << " page " << i;
        }
    }
    EXPECT_GT(turned, corpusSweepFloor(300, 100));
    // The duration goes into the test report only; no limit is checked.
    RecordProperty("seconds", int(clock.elapsed() / 1000));
}

// ---- The readers against qpdf --------------------------------------------------------------------

namespace {

// A value of ReadInfoEntriesOfFile in qpdf's JSON form: strings as "u:"
// text (or "b:" and hexadecimal digits where they are no text), names,
// numbers and references as qpdf writes them; other kinds as "".
QJsonValue asQpdf(const QByteArray& value)
{
    // One position, begun at 1, is handed from the type call to the reader that follows it.
    int32_t pos = 1;
    const uint8_t t = pdf::GetNextValueType(value, pos);
    switch (t) {
    case pdf::vtLiteralString:
    case pdf::vtHexString: {
        QByteArray bytes;
        pdf::ReadStringValue(t, value, pos, bytes);
        // Both forms travel in one string, because only qpdf's side tells whether it wrote text or
        // digits. The bytes of "Hi" become "text:Hi|hex:4869", and sameValue picks the half it
        // needs.
        return QJsonValue(QStringLiteral("text:") + PDFTextStringToWide(bytes) + QStringLiteral("|hex:") +
                          QString::fromLatin1(bytes.toHex()));
    }
    case pdf::vtName: {
        QByteArray name;
        pdf::ReadPDFName(value, pos, name);
        return QJsonValue(QString::fromLatin1("/" + name));
    }
    case pdf::vtInteger: return QJsonValue(double(pdf::ReadPDFInteger(value, pos)));
    case pdf::vtReference: return QJsonValue(QString::fromLatin1(value));
    // Kinds without a case here, such as arrays, give an empty string, which sameValue accepts
    // against anything. For them only the key is checked.
    default: return QJsonValue(QString());
    }
}

// Compares one entry as asQpdf gives it with qpdf's value. Strings follow the form qpdf chose,
// numbers compare as numbers, and names and references have to be equal as written.
bool sameValue(const QJsonValue& ours, const QJsonValue& theirs)
{
    if (ours.isString() && ours.toString().startsWith("text:")) {
        if (!theirs.isString())
            return false;
        const QString t = theirs.toString();
        const QString text = ours.toString().section("|hex:", 0, 0).mid(5);
        const QString hex = ours.toString().section("|hex:", 1);
        // toHex() writes lower-case digits, so qpdf's are lowered before the comparison.
        if (t.startsWith("b:"))
            return t.mid(2).toLower() == hex;
        return t.startsWith("u:") && t.mid(2) == text;
    }
    // This must come before the test for an empty string: toString() of a JSON number is empty, so
    // a wrong number would otherwise pass as a kind that is not compared.
    if (ours.isDouble())
        return theirs.isDouble() && theirs.toDouble() == ours.toDouble();
    if (ours.toString().isEmpty())
        return true;
    return ours == theirs;
}

} // namespace

TEST(ReadersCorpus, InfoEntriesAndPacketsAsQpdfReadsThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    int infos = 0, packets = 0;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = qpdfCorpusDir() + "/" + name;
        const auto r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", path}, 60000);
        if (r.exitCode != 0)
            continue; // files qpdf repairs or cannot open are read otherwise by design
        const QJsonArray qpdf = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
        // Version 2 of qpdf's JSON gives an array of two: a header, then the objects keyed as
        // "obj:4 0 R", with the trailer beside them.
        if (qpdf.size() != 2)
            continue;
        const QJsonObject objects = qpdf.at(1).toObject();
        const QJsonObject trailer = objects.value("trailer").toObject().value("value").toObject();
        // The trailer's reference is itself the key: "4 0 R" leads to "obj:4 0 R". Without an Info
        // the key is a bare "obj:", which finds nothing and leaves info empty.
        const QJsonObject info = objects.value("obj:" + trailer.value("/Info").toString()).toObject().value("value").toObject();

        QStringList lines;
        ReadInfoEntriesOfFile(path, lines);
        const std::string context = name.toStdString();
        if (tessivo::test::namesAPageTwice(name)) {
            // Refused at once, as every reader of the program refuses it.
            EXPECT_TRUE(lines.isEmpty()) << context;
            continue;
        }
        if (!info.isEmpty()) {
            ++infos;
            QStringList keys;
            for (const QString& line : lines) {
                // Each character of a line stands for one byte of the file, so Latin-1 gives the
                // raw value back for asQpdf to parse.
                const QByteArray bytes = line.toLatin1();
                const int eq = int(bytes.indexOf('='));
                // The part before the first '=' is the name as the file spells it. It is decoded
                // and given the slash that qpdf's keys carry, so Title becomes /Title.
                const QString key = "/" + QString::fromLatin1(DecodePDFName(bytes.left(eq), false));
                keys << key;
                EXPECT_TRUE(info.contains(key)) << context << ": " << key.toStdString();
                EXPECT_TRUE(sameValue(asQpdf(bytes.mid(eq + 1)), info.value(key)))
                    << context << ": " << line.toStdString() << " / "
                    << QJsonDocument(QJsonObject{{"v", info.value(key)}}).toJson(QJsonDocument::Compact).toStdString();
            }
            // The loop finds only entries that qpdf does not have; the count catches those that
            // the reader dropped.
            EXPECT_EQ(keys.size(), info.size()) << context;
        } else {
            EXPECT_TRUE(lines.isEmpty()) << context;
        }

        const QString root = trailer.value("/Root").toString();
        // Follows the trailer's Root to the catalog and takes its Metadata reference. A missing
        // link on the way ends in an empty string.
        const QString metadata = objects.value("obj:" + root).toObject().value("value").toObject().value("/Metadata").toString();
        QString xmp;
        const bool have = ReadXMPMetadataOfFile(path, xmp);
        if (metadata.isEmpty()) {
            EXPECT_FALSE(have) << context;
            continue;
        }
        // --show-object wants number and generation with a comma, so "12 0 R" becomes "12,0".
        const QString id = metadata.section(' ', 0, 0) + "," + metadata.section(' ', 1, 1);
        const auto data = runProcess("qpdf", {"--show-object=" + id, "--filtered-stream-data", path}, 60000);
        // Where qpdf cannot give the decoded stream there is nothing to compare with, so the
        // packet is neither judged nor counted.
        if (data.exitCode != 0)
            continue;
        ++packets;
        EXPECT_TRUE(have) << context;
        // Both texts come from the same decoder, so this proves that the reader found the right
        // stream and unpacked its bytes, not that the decoding of characters is right.
        EXPECT_EQ(xmp, DecodeXMPPacket(data.out)) << context;
    }
    EXPECT_GT(infos, corpusSweepFloor(100, 26));
    EXPECT_GT(packets, corpusSweepFloor(20, 14));
}
