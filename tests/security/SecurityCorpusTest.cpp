// Encrypted files of the corpus against qpdf: every known password opens and
// gives qpdf's file key, wrong and unknown passwords are refused cleanly, and
// every stream reads, decrypted, as qpdf reads it.

#include "../pdfreader/InfoPathRun.h"
#include "CorpusPasswords.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>
#include <string_view>

using namespace tessivo::pdf;
using tessivo::test::qpdfCorpusDir;
using tessivo::test::runProbeServed;
using tessivo::test::runProcess;

namespace {

struct Password {
    QString text;
    const char* role; // "user", "owner"
};
struct EncryptedFile {
    const char* name;
    std::vector<Password> passwords;
};

// The corpus's encrypted files with each password that opens them, the
// owner's where it differs from the user's. invalid-id-xref.pdf is left out:
// its trailer /ID is damaged, and EngineCorpus.EncryptedFileWithoutIdOpens
// reads it on its own.
const std::vector<EncryptedFile>& knownFiles()
{
    static const std::vector<EncryptedFile> files = [] {
        std::vector<EncryptedFile> list;
        for (const tessivo::test::CorpusEncryptedFile& f : tessivo::test::corpusEncryptedFiles()) {
            if (std::string_view(f.name) == "invalid-id-xref.pdf")
                continue;
            EncryptedFile e{f.name, {{f.user, "user"}}};
            if (*f.owner && std::string_view(f.owner) != f.user)
                e.passwords.push_back({f.owner, "owner"});
            list.push_back(e);
        }
        return list;
    }();
    return files;
}

QByteArray qpdfKey(const QString& path, const QString& password)
{
    const auto r = runProcess("qpdf", {"--show-encryption", "--show-encryption-key", "--password=" + password, path});
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("Encryption key = "))
            return line.mid(17).trimmed();
    return {};
}

struct Installed {
    Installed() { security::InstallStandardSecurityHandler(); }
};

// The objects of a file as qpdf's JSON gives them, stream data inline: with
// --decode-level=none the bytes `--show-object=N --raw-stream-data` prints
// (decrypted, still filtered), with generalized those of
// --filtered-stream-data for every stream whose dictionary lost its /Filter.
// One qpdf run per file instead of one per stream.
QJsonObject qpdfObjects(const QString& path, const QString& password, bool decoded)
{
    const auto r = runProcess("qpdf", {"--password=" + password, "--json=2", "--json-stream-data=inline",
                                       decoded ? "--decode-level=generalized" : "--decode-level=none", path});
    return QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
}

// Streams among them: number -> (data, whether the data is fully decoded).
std::map<int, std::pair<QByteArray, bool>> streamsOf(const QJsonObject& objects)
{
    std::map<int, std::pair<QByteArray, bool>> out;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject stream = it.value().toObject().value("stream").toObject();
        if (!it.key().startsWith("obj:") || stream.isEmpty())
            continue;
        const int number = it.key().mid(4).split(' ').value(0).toInt();
        const bool filtered = !stream.value("dict").toObject().contains("/Filter");
        out[number] = {QByteArray::fromBase64(stream.value("data").toString().toLatin1()), filtered};
    }
    return out;
}

// The strings of a dictionary (the document information, the /Encrypt
// dictionary), decrypted, against qpdf's values ("b:" hexadecimal bytes, "u:"
// text). Strings of an object kept in an object stream are not encrypted on
// their own. Returns the count.
int compareDictionaryStrings(TPDFStruct& doc, const QJsonObject& objects, TPDFObjectRef info)
{
    if (info.Number <= 0 || size_t(info.Number) >= doc.Xref.size())
        return 0;
    const QJsonObject expected = objects.value(QString("obj:%1 %2 R").arg(info.Number).arg(info.Generation))
                                     .toObject().value("value").toObject();
    QByteArray text;
    if (!GetObjectText(doc, info.Number, text))
        return 0;
    const bool inObjectStream = doc.Xref[size_t(info.Number)].Second >= 0;
    int compared = 0;
    int32_t pos = 1;
    if (GetNextValueType(text, pos) != vtDictionary)
        return 0;
    QByteArray key;
    uint8_t vt = vtNone;
    TDictionaryEntries walk(text, pos);
    while (walk.Next(key, vt)) {
        if (vt == vtLiteralString || vt == vtHexString) {
            QByteArray s;
            ReadStringValue(vt, text, pos, s);
            bool ok = true;
            const QByteArray plain =
                inObjectStream ? s : doc.Security->DecryptString(s, dkString, info.Number, info.Generation, false, &ok);
            EXPECT_TRUE(ok) << key.constData();
            const QString want = expected.value("/" + QString::fromLatin1(key)).toString();
            if (want.startsWith("b:")) {
                EXPECT_EQ(plain.toHex(), want.mid(2).toLatin1()) << key.constData();
                ++compared;
            } else if (plain.startsWith("\xfe\xff")) {
                QString decoded;
                for (int i = 2; i + 1 < plain.size(); i += 2)
                    decoded += QChar(char16_t(uint8_t(plain[i]) << 8 | uint8_t(plain[i + 1])));
                EXPECT_EQ(decoded, want.mid(2)) << key.constData();
                ++compared;
            } else if (std::all_of(plain.begin(), plain.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
                EXPECT_EQ(QString::fromLatin1(plain), want.mid(2)) << key.constData();
                ++compared;
            }
        } else {
            SkipValue(vt, text, pos);
        }
    }
    return compared;
}

} // namespace

TEST(SecurityCorpus, ProbeKeyEqualsQpdfForEveryKnownPassword)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const EncryptedFile& f : knownFiles()) {
        const QString path = qpdfCorpusDir() + "/" + f.name;
        for (const Password& pw : f.passwords) {
            SCOPED_TRACE(std::string(f.name) + " / " + pw.text.toStdString());
            const auto r = runProbeServed({"key", path, "--password", pw.text});
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            const QList<QByteArray> lines = r.out.split('\n');
            ASSERT_GE(lines.size(), 2);
            const QByteArray expected = qpdfKey(path, pw.text);
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(lines[0], expected);
            EXPECT_EQ(lines[1], pw.role);
        }
    }
}

TEST(SecurityCorpus, WrongAndUnknownPasswordsAreRefusedCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    Installed installed;
    for (const EncryptedFile& f : knownFiles()) {
        SCOPED_TRACE(f.name);
        const QByteArray wrong = "not-a-password";
        TPDFFile file;
        file.Open(qpdfCorpusDir() + "/" + f.name, &wrong);
        auto sec = std::dynamic_pointer_cast<security::TPasswordPDFSecurity>(file.Document().Security);
        ASSERT_TRUE(sec);
        EXPECT_FALSE(sec->Authenticate(asStrings | asStreams | asEmbeddedFiles, "not-a-password"));
        EXPECT_FALSE(sec->FailureReason(asStrings | asStreams | asEmbeddedFiles).isEmpty());
    }
    // Through the probe: an RC4, an AES-128 and an AES-256 file, and every
    // file whose password is not known.
    std::vector<std::pair<QString, QString>> refused = {{"enc-R3,V2,U=view,O=master.pdf", "wrong"},
                                                        {"V4-aes.pdf", "wrong"},
                                                        {"enc-XI-R6,V5,U=view,O=master.pdf", "wrong"}};
    for (const char* name : tessivo::test::corpusFilesWithUnknownPassword())
        refused.push_back({name, ""});
    for (const auto& [name, pw] : refused) {
        SCOPED_TRACE(name.toStdString());
        const auto r = runProbeServed({"key", qpdfCorpusDir() + "/" + name, "--password", pw});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
        EXPECT_FALSE(r.crashed);
    }
}

// Every stream, cross-reference streams included, and the strings of the
// document information and of the /Encrypt dictionary (which are never
// encrypted) against qpdf.
TEST(SecurityCorpus, EveryStreamAndInfoStringDecryptsAsQpdfReadsIt)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    Installed installed;
    int rawCompared = 0, decodedCompared = 0, clearMetadata = 0, infoStrings = 0, encryptStrings = 0;
    int xrefCompared = 0;
    std::set<QString> decodedNames;
    for (const EncryptedFile& f : knownFiles()) {
        SCOPED_TRACE(f.name);
        const QString path = qpdfCorpusDir() + "/" + f.name;
        const QString pw = f.passwords.front().text;
        const QByteArray utf8 = pw.toUtf8();
        TPDFFile file;
        ASSERT_EQ(file.Open(path, &utf8), TPDFOpenStatus::Ok);
        TPDFStruct& doc = file.Document();
        const QJsonObject rawObjects = qpdfObjects(path, pw, false);
        const auto raw = streamsOf(rawObjects);
        const auto decoded = streamsOf(qpdfObjects(path, pw, true));
        infoStrings += compareDictionaryStrings(doc, rawObjects, doc.Trailer.Info);
        encryptStrings += compareDictionaryStrings(doc, rawObjects, doc.Trailer.Encrypt);
        ASSERT_FALSE(raw.empty());
        for (const auto& [number, expected] : raw) {
            SCOPED_TRACE(number);
            ASSERT_LT(size_t(number), doc.Xref.size());
            const TXrefObj entry = doc.Xref[size_t(number)];
            ASSERT_GT(entry.First, 0);
            ASSERT_LT(entry.Second, 0);
            QByteArray text;
            int32_t gen = 0, num = 0;
            const int64_t cut = ReadObjectAtOffset(doc.Stream, entry.First, text, gen, num, "stream");
            ASSERT_GE(cut, 0);
            TStreamDict dict;
            ASSERT_TRUE(ParseStreamDict(doc, text, dict));
            int32_t pos = 1;
            QByteArray type;
            if (FindTopLevelKey(text, "Type", pos) == vtName)
                ReadPDFName(text, pos, type);
            const int32_t kind = type == "Metadata" ? dkMetadata : type == "EmbeddedFile" ? dkEmbeddedFile : dkStream;
            const QByteArray bytes = ReadRawStreamBytes(doc.Stream, entry.First + cut + 6, dict.Length);

            // Cross-reference streams pass through the handler unchanged.
            QByteArray data = bytes;
            ASSERT_TRUE(DecryptStreamData(doc, dict, kind, gen, num, data));
            EXPECT_EQ(data, expected.first);
            if (type == "XRef") {
                EXPECT_EQ(data, bytes);
            }
            ++rawCompared;
            if (kind == dkMetadata && !doc.Encrypt.EncryptMetadata) {
                // Metadata in the clear stays as the file holds it.
                EXPECT_EQ(data, bytes);
                EXPECT_TRUE(data.contains("<?xpacket") || !dict.Filter.isEmpty());
                ++clearMetadata;
            }

            const auto d = decoded.find(number);
            if (d == decoded.end() || !d->second.second)
                continue;
            // Decoded through the reader's own read of the object, as the
            // probe's stream command reads it: the reader tells metadata,
            // embedded files and streams with crypt filters of their own
            // apart by itself.
            TBigByteArray full;
            TFilterStatus status = TFilterStatus::Ok;
            ReadStreamData(doc, number, full, &status);
            if (status == TFilterStatus::Unsupported)
                continue; // a filter the reader leaves to others (images)
            EXPECT_EQ(int(status), int(TFilterStatus::Ok));
            EXPECT_EQ(full, d->second.first);
            ++decodedCompared;
            decodedNames.insert(QString(f.name) + " " + QString::number(number));
            if (type == "XRef")
                ++xrefCompared;
        }
    }
    // Clear metadata and attachments under /EFF among the decoded ones.
    for (const auto& named : {"V4-clearmeta.pdf 3", "V4-aes-clearmeta.pdf 3",
                              "enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf 60",
                              "nontrivial-crypt-filter.pdf 1"})
        EXPECT_TRUE(decodedNames.count(named)) << named << " was not compared decoded";
    EXPECT_GT(rawCompared, 500);
    EXPECT_GT(decodedCompared, 300);
    EXPECT_GE(xrefCompared, 8);
    EXPECT_GE(clearMetadata, 3);
    EXPECT_GT(infoStrings, 20);
    EXPECT_GE(encryptStrings, 2 * int(knownFiles().size())); // /O and /U at least
}

// The document-information path on the encrypted files whose chain holds
// several cross-reference stream sections: the password is asked for once,
// after the handler is made; the Info text it hands back decrypts to qpdf's
// strings; every entry it decoded is one qpdf lists; the page count taken from
// the page tree root's text is qpdf's.
TEST(SecurityCorpus, DocumentInfoPathOnEncryptedCrossReferenceStreamChains)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    Installed installed;
    int files = 0, asked = 0;
    for (const EncryptedFile& f : knownFiles()) {
        const QString path = qpdfCorpusDir() + "/" + f.name;
        const QString pw = f.passwords.front().text;
        const QByteArray utf8 = pw.toUtf8();
        {
            TPDFFile full;
            if (full.Open(path, &utf8) != TPDFOpenStatus::Ok || full.Document().ClassicXref ||
                full.Document().XrefBook->XrefStreams.size() < 2)
                continue;
        }
        // Asked for only where strings or streams do not open without one.
        const QByteArray none;
        TPDFFile withoutPassword;
        const bool needsPassword = withoutPassword.Open(path, &none) == TPDFOpenStatus::WrongPassword;
        SCOPED_TRACE(f.name);
        const auto r = runProcess("qpdf", {"--password=" + pw, "--show-npages", "--show-xref", path});
        ASSERT_EQ(r.exitCode, 0);
        const QList<QByteArray> theirs = r.out.split('\n');
        ++files;
        asked += needsPassword ? 1 : 0;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        TPDFStruct doc;
        tessivo::test::InfoPathRun run;
        int callbacks = 0;
        const auto ask = [&](TPDFStruct& d) {
            ++callbacks;
            ASSERT_TRUE(d.Security);
            EXPECT_TRUE(run.info.isEmpty()); // asked before the Info text is read
            d.Security->Authenticate(utf8);
        };
        ASSERT_TRUE(tessivo::test::RunInfoPath(doc, file, run, ask));
        EXPECT_EQ(callbacks, needsPassword ? 1 : 0);
        EXPECT_FALSE(run.classic);
        EXPECT_EQ(run.infoOnlyPrev, -1);
        ASSERT_TRUE(doc.Security);
        EXPECT_TRUE(doc.Security->LeavesClear(doc.Trailer.Encrypt.Number, doc.Trailer.Encrypt.Generation));
        const QByteArray ours = FormatXrefListing(doc);
        for (const QByteArray& line : ours.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(theirs.contains(line)) << line.constData();
            }
        }
        EXPECT_EQ(QByteArray::number(doc.PageCount), theirs.value(0));
        if (doc.Trailer.Info.Number != 0) {
            ASSERT_FALSE(run.info.isEmpty());
            EXPECT_GT(compareDictionaryStrings(doc, qpdfObjects(path, pw, false), doc.Trailer.Info), 0);
        }
    }
    EXPECT_GE(files, 4);
    EXPECT_GE(asked, 2);
}

// The probe's stream subcommand on every cross-reference stream of the
// encrypted files gives qpdf's filtered data: the table, never decrypted.
TEST(SecurityCorpus, ProbeReadsCrossReferenceStreamsAsQpdfFiltersThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    std::set<QString> seen;
    for (const EncryptedFile& f : knownFiles()) {
        const QString path = qpdfCorpusDir() + "/" + f.name;
        const QString pw = f.passwords.front().text;
        // One qpdf run per file: the streams fully decoded where qpdf can.
        const QJsonObject objects = qpdfObjects(path, pw, true);
        const auto streams = streamsOf(objects);
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject dict = it.value().toObject().value("stream").toObject().value("dict").toObject();
            if (!it.key().startsWith("obj:") || dict.value("/Type").toString() != "/XRef")
                continue;
            const QString number = it.key().mid(4).split(' ').value(0);
            SCOPED_TRACE(std::string(f.name) + " object " + number.toStdString());
            const auto ours = runProbeServed({"stream", path, number, "--password", pw});
            const auto& [theirs, filtered] = streams.at(number.toInt());
            ASSERT_TRUE(filtered) << "qpdf decodes cross-reference streams";
            EXPECT_EQ(ours.exitCode, 0) << ours.err.constData();
            EXPECT_TRUE(ours.err.isEmpty()) << ours.err.constData();
            EXPECT_FALSE(theirs.isEmpty());
            EXPECT_TRUE(ours.out == theirs) << ours.out.size() << " bytes, qpdf " << theirs.size();
            seen.insert(QString(f.name) + " " + number);
        }
    }
    for (const char* named : {"c-r2.pdf 80", "c-r3.pdf 80", "c-r4.pdf 80", "c-r5-in.pdf 80", "c-r6-in.pdf 80",
                              "encrypted-with-images.pdf 12"})
        EXPECT_TRUE(seen.count(named)) << named << " was not compared";
}

namespace {

// A file's bytes with its one classic cross-reference table rebuilt from the
// "N 0 obj" lines, after an edit moved the objects.
QByteArray withRebuiltTable(const QByteArray& bytes)
{
    const qsizetype at = bytes.lastIndexOf("\nxref\n") + 1;
    const qsizetype trailer = bytes.indexOf("trailer", at);
    if (at <= 0 || trailer < 0)
        return {};
    std::map<int, qsizetype> offsets;
    static const QRegularExpression head(R"((?m)^(\d+) 0 obj)");
    for (auto it = head.globalMatch(QString::fromLatin1(bytes.left(at))); it.hasNext();) {
        const auto m = it.next();
        offsets[m.captured(1).toInt()] = m.capturedStart();
    }
    const int size = offsets.rbegin()->first + 1;
    QByteArray table = "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
    for (int n = 1; n < size; ++n) {
        const auto found = offsets.find(n);
        table += found == offsets.end() ? QByteArray("0000000000 00000 f \n")
                                        : QByteArray::number(found->second).rightJustified(10, '0') + " 00000 n \n";
    }
    const qsizetype tail = bytes.indexOf("startxref", trailer);
    return bytes.left(at) + table + bytes.mid(trailer, tail - trailer) + "startxref\n" + QByteArray::number(at) +
           "\n%%EOF\n";
}

} // namespace

// A stream that names the document's standard crypt filter through /Crypt is
// decrypted as every stream is: with the object's key up to revision 4 (RC4
// and AES-128), with the file key from revision 5. qpdf reads the same files.
TEST(SecurityCorpus, NamedCryptFiltersOnStreamsDecryptAsQpdfReadsThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const struct {
        const char* name;
        QStringList encrypt;
    } cases[] = {
        {"R4 RC4", {"--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--force-V4", "--"}},
        {"R4 AES", {"--encrypt", "u", "o", "128", "--use-aes=y", "--"}},
        {"R6", {"--encrypt", "u", "o", "256", "--"}},
    };
    Installed installed;
    const QString dir = tessivo::test::testTempDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString made = dir + "/made.pdf", edited = dir + "/named.pdf";
        ASSERT_EQ(runProcess("qpdf", QStringList{"--object-streams=disable", qpdfCorpusDir() + "/minimal.pdf", made} +
                                         c.encrypt)
                      .exitCode,
                  0);
        QByteArray bytes = tessivo::test::readFileBytes(made);
        // The page's content stream names the crypt filter the document's
        // streams use anyway, so its bytes stay as they are.
        static const QRegularExpression dict(R"((\d+) 0 obj\s*<<[^>]*/Filter /FlateDecode[^>]*>>)");
        const auto m = dict.match(QString::fromLatin1(bytes));
        ASSERT_TRUE(m.hasMatch());
        const int number = m.captured(1).toInt();
        bytes.replace(m.capturedStart(), m.capturedLength(),
                      m.captured(0)
                          .replace("/Filter /FlateDecode",
                                   "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]")
                          .toLatin1());
        bytes = withRebuiltTable(bytes);
        ASSERT_FALSE(bytes.isEmpty());
        ASSERT_TRUE(tessivo::test::writeFileBytes(edited, bytes));
        ASSERT_EQ(runProcess("qpdf", {"--check", "--password=u", edited}).exitCode, 0);
        const auto expected = runProcess("qpdf", {"--password=u", "--show-object=" + QString::number(number),
                                                  "--filtered-stream-data", edited});
        ASSERT_EQ(expected.exitCode, 0);
        ASSERT_TRUE(expected.out.contains("Tj")); // the page's text, not ciphertext

        const QByteArray password = "u";
        TPDFFile file;
        ASSERT_EQ(file.Open(edited, &password), TPDFOpenStatus::Ok);
        TPDFStruct& doc = file.Document();
        QByteArray data;
        TFilterStatus status = TFilterStatus::Ok;
        GetStreamDataAt(doc, number, doc.Xref[size_t(number)], data, false, &status);
        EXPECT_EQ(int(status), int(TFilterStatus::Ok));
        EXPECT_EQ(data, expected.out);
    }
}
