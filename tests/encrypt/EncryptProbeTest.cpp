// Password security written and removed through the probe, judged by qpdf
// (encryption shown with the password, check, JSON of every object, shown
// attachments), poppler (passwords accepted and refused, text) and mutool:
// every method and scope with and without an open password, sources of every
// structure and every revision, signed files, cancel and unwritable targets.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// Drives the probe's security command over a small PDF with known text, XMP and attachment, and
// lets outside tools judge what comes out. The helpers at the top build the source, run one tool
// each and reduce its answer to a string, a flag or an object map; the tests chain them: write a
// source, encrypt or decrypt it, then inspect the result. State passes between steps only as files
// in the test's temporary folder, so a step that later ones read from is asserted, and a path used
// for several attempts must be empty before each. Object maps are compared by object number, which
// ties a rewrite to the source's numbering.
const QByteArray kText = "Tessivo secret text";
// Like the text and the attachment body, this is looked for in the raw bytes of the encrypted
// file. Such a search tells encrypted from clear only while the source stores its streams without
// compression.
const QByteArray kXmpMarker = "tessivo-xmp-marker";
const QByteArray kAttachment = "attached note body";

// One page with text, an XMP packet, an Info string and an embedded file.
QByteArray sourcePdf(bool xrefStream = false)
{
    const QByteArray xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>" +
                           kXmpMarker + "</x:xmpmeta><?xpacket end='w'?>";
    // Objects are numbered by their place in this list, starting at 1, and the references rely on
    // it: 4 is the page content, 6 the XMP packet, 7 the file specification and 8 the attachment.
    // An object inserted in the middle shifts every reference after it.
    return BuildPdf({"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R /Names << /EmbeddedFiles << /Names [(note.txt) 7 0 R] >> >> >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >>",
                     StreamObject("BT /F1 18 Tf 72 700 Td (" + kText + ") Tj ET"),
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                     StreamObject(xmp, "/Type /Metadata /Subtype /XML"),
                     "<< /Type /Filespec /F (note.txt) /UF (note.txt) /EF << /F 8 0 R >> >>",
                     StreamObject(kAttachment, "/Type /EmbeddedFile")},
                    xrefStream);
}

QString path(const QString& name) { return testTempDir() + QLatin1Char('/') + name; }

// Returns the path even when the write fails. A gtest ASSERT needs a void function, so the failure
// is only recorded here and the caller goes on.
QString writeSource(const QString& name, const QByteArray& bytes)
{
    const QString p = path(name);
    EXPECT_TRUE(writeFileBytes(p, bytes));
    return p;
}

// The exit codes tell the outcomes apart, and the tests depend on them: 0 is done, 1 a refused,
// cancelled or failed write, 2 an input that is not a PDF, 3 a password that does not give enough
// rights.
ProcessResult security(const QStringList& args) { return runProbe(QStringList{QStringLiteral("security")} + args); }

// Takes the first JSON line the probe prints. Without output the object is empty, and then every
// number reads as 0 and every flag as false, the same values a plain file gives.
QJsonObject readSecurity(const QString& file)
{
    const ProcessResult r = security({QStringLiteral("read"), file});
    const auto lines = probeJsonLines(r.out);
    return lines.empty() ? QJsonObject() : lines.front();
}

// Trimming drops the line end and form feed that pdftotext puts after a page, so the result can
// equal kText exactly. A file that does not open gives an empty array, which callers compare
// against to prove a refusal.
QByteArray pdftotext(const QString& file, const QStringList& extra = {})
{
    const ProcessResult r = runProcess(QStringLiteral("pdftotext"), extra + QStringList{file, QStringLiteral("-")});
    return r.exitCode == 0 ? r.out.trimmed() : QByteArray();
}

// Runs a poppler tool with a password given as the bytes it takes: the
// Windows-1252 bytes for revisions 2 to 4, UTF-8 from 6.
int popplerWithPassword(const QString& tool, const QString& option, const QString& password, bool legacy,
                        const QString& file)
{
    // Latin-1 and Windows-1252 agree on the ä and ö used here but not on characters such as €, so
    // legacy passwords given to this helper have to stay within Latin-1.
    const QByteArray bytes = legacy ? password.toLatin1() : password.toUtf8();
    QString escaped;
    // Each byte becomes a backslash, a zero and three octal digits for printf's %b. An ä is \0344
    // in the legacy form and \0303\0244 in UTF-8. The cast to an unsigned byte keeps values above
    // 127 from turning into negative numbers.
    for (const char c : bytes)
        escaped += QStringLiteral("\\0%1").arg(uint8_t(c), 3, 8, QLatin1Char('0'));
    // The shell rebuilds the password because a lone byte such as E4 is not valid UTF-8 and would
    // not survive as an ordinary string argument. The second "sh" fills $0, so the escaped
    // password arrives as $1 and the file as $2. With exec the tool replaces the shell and its
    // exit code comes back directly.
    const ProcessResult r =
        runProcess(QStringLiteral("sh"),
                   {QStringLiteral("-c"), QStringLiteral("exec %1 %2 \"$(printf '%b' \"$1\")\" \"$2\" >/dev/null").arg(tool, option),
                    QStringLiteral("sh"), escaped, file});
    return r.exitCode;
}

QString qpdfShowEncryption(const QString& file, const QString& password)
{
    // The exit code is dropped: when qpdf refuses the password, the lines the callers search for
    // are simply missing from the text.
    return QString::fromUtf8(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"),
                                                               QStringLiteral("--password=") + password, file})
                                 .out);
}

bool qpdfCheckPasses(const QString& file, const QString& password)
{
    const ProcessResult r = runProcess(
        QStringLiteral("qpdf"), {QStringLiteral("--check"), QStringLiteral("--password=") + password, file});
    // Both conditions are needed. qpdf ends with a code other than 0 for warnings as well as for
    // errors, and the sentence shows that the check ran through to the streams.
    return r.exitCode == 0 && r.out.contains("No syntax or stream encoding errors");
}

// Every object qpdf reads (decrypted), by key, without the /Encrypt
// dictionary and cross-reference streams, which a rewrite makes anew.
std::map<QString, QJsonValue> qpdfObjects(const QString& file, const QString& password)
{
    // Stream data is put inline and left undecoded, so the comparison covers the stored bytes
    // after decryption and not merely the dictionaries. A rewrite that recompressed a stream would
    // show up as a difference.
    const ProcessResult r = runProcess(
        QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                                 QStringLiteral("--json-stream-data=inline"), QStringLiteral("--decode-level=none"),
                                 QStringLiteral("--password=") + password, file});
    std::map<QString, QJsonValue> out;
    const QJsonArray q = QJsonDocument::fromJson(r.out).object()[QStringLiteral("qpdf")].toArray();
    // The second element of the array holds the objects. If qpdf could not read the file the array
    // is missing, and the empty map then makes every object of the other side appear as absent.
    if (q.size() < 2)
        return out;
    const QJsonObject objects = q[1].toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        // Leaves out the trailer, which sits among the objects under its own key and changes with
        // each rewrite.
        if (!it.key().startsWith(QLatin1String("obj:")))
            continue;
        const QJsonObject o = it.value().toObject();
        // An object carries either a stream with a dictionary or a plain value. A value that is no
        // dictionary, such as an array or a number, gives an empty one here, passes the test below
        // and is compared like the rest.
        const QJsonObject dict = o.contains(QStringLiteral("stream"))
                                     ? o[QStringLiteral("stream")].toObject()[QStringLiteral("dict")].toObject()
                                     : o[QStringLiteral("value")].toObject();
        if (dict[QStringLiteral("/Type")].toString() == QLatin1String("/XRef") || dict.contains(QStringLiteral("/CF")) ||
            dict[QStringLiteral("/Filter")].toString() == QLatin1String("/Standard"))
            continue;
        // A crypt filter that names how an embedded file is encrypted is
        // no part of its content.
        QJsonObject o2 = o;
        if (o.contains(QStringLiteral("stream"))) {
            QJsonObject stream = o[QStringLiteral("stream")].toObject();
            QJsonObject d = stream[QStringLiteral("dict")].toObject();
            const QJsonValue filter = d[QStringLiteral("/Filter")];
            // /Filter may be one name or a list, so both forms are tested. Only a /Crypt in first
            // place counts, and asking an empty list for its first element yields an undefined
            // value, not an error.
            if (filter.toString() == QLatin1String("/Crypt") ||
                filter.toArray().first().toString() == QLatin1String("/Crypt")) {
                // Takes the crypt filter and its parameters off the front. For example /Filter
                // [/Crypt /FlateDecode] with /DecodeParms [<<...>> null] becomes /Filter
                // /FlateDecode without /DecodeParms. A lone /Crypt name converts to an empty list,
                // so both keys disappear.
                QJsonArray filters = filter.toArray(), parms = d[QStringLiteral("/DecodeParms")].toArray();
                if (!filters.isEmpty())
                    filters.removeFirst();
                if (!parms.isEmpty())
                    parms.removeFirst();
                d.remove(QStringLiteral("/Filter"));
                d.remove(QStringLiteral("/DecodeParms"));
                // A single remaining filter goes back as a bare name, not a list of one, since the
                // two forms would compare as different.
                if (!filters.isEmpty())
                    d[QStringLiteral("/Filter")] = filters.size() == 1 ? filters.first() : QJsonValue(filters);
                // A null entry stands for a filter without parameters, so a list that now begins
                // with null is not written back.
                if (!parms.isEmpty() && !parms.first().isNull())
                    d[QStringLiteral("/DecodeParms")] = parms.size() == 1 ? parms.first() : QJsonValue(parms);
                stream[QStringLiteral("dict")] = d;
                o2[QStringLiteral("stream")] = stream;
            }
        }
        // The key contains object and generation number, so two files match only if the rewrite
        // left the numbering alone.
        out[it.key()] = o2;
    }
    return out;
}

// The objects two maps hold differently, for a failure's message.
std::string differences(const std::map<QString, QJsonValue>& a, const std::map<QString, QJsonValue>& b)
{
    // Two passes are needed: the first finds keys of a that are missing or different in b, the
    // second the keys that only b has.
    std::string text;
    const auto show = [](const QJsonValue& v) {
        // QJsonDocument takes only an array or an object at its top, so the value is wrapped in an
        // array. The cut at 400 bytes keeps inline stream data from flooding the message.
        return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).left(400).toStdString();
    };
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end() || it->second != value)
            text += key.toStdString() + ": " + show(value) + " / " + (it == b.end() ? "absent" : show(it->second)) + "\n";
    }
    for (const auto& [key, value] : b)
        if (!a.count(key))
            text += key.toStdString() + ": absent / " + show(value) + "\n";
    return text;
}

// A macro, so that a failure is reported at the line of the test that used it. Each argument is
// evaluated once, which matters because it runs qpdf, and the loop makes the whole a single
// statement. The differences are built only when the comparison fails.
#define EXPECT_SAME_OBJECTS(a, b)                                                                        \
    do {                                                                                                 \
        const auto a_ = (a);                                                                             \
        const auto b_ = (b);                                                                             \
        EXPECT_TRUE(a_ == b_) << differences(a_, b_);                                                    \
    } while (0)

// ---- Every method and scope, with and without an open password ---------------

struct MatrixCase {
    // As the checks below show: 1 is RC4 with the short key, 2 RC4 with 128 bits, 3 AES with 128
    // bits, 4 AES-256. Method 0, which takes security off, is tested apart from the matrix.
    int method;
    // 0 encrypts everything, 1 leaves the XMP metadata readable, 2 encrypts attachments only.
    int scope;
    // Whether a user password is set. The owner password is set in every case.
    bool openPassword;
};

class EncryptMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(EncryptMatrix, OpensWithTheRightPasswordsAndKeepsTheText)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    const MatrixCase c = GetParam();
    const bool modern = c.method == 4;
    // Only method 4 takes characters from all of Unicode. The older methods get letters that fit
    // in one byte, as a password outside their code page is refused.
    const QString user = c.openPassword ? (modern ? QStringLiteral("pä€ 😀") : QStringLiteral("pä")) : QString();
    const QString owner = modern ? QStringLiteral("öw€ 😀") : QStringLiteral("öwn");
    // Gives each case file names of its own: method 3, scope 1 with an open password becomes
    // m3s1u1.
    const QString tag = QStringLiteral("m%1s%2u%3").arg(c.method).arg(c.scope).arg(int(c.openPassword));
    const QString in = writeSource(tag + QStringLiteral("-in.pdf"), sourcePdf());
    const QString out = path(tag + QStringLiteral("-out.pdf"));
    const ProcessResult r = security({QStringLiteral("write"), in, out, QStringLiteral("--method"),
                                      QString::number(c.method), QStringLiteral("--scope"), QString::number(c.scope),
                                      QStringLiteral("--user"), user, QStringLiteral("--owner"), owner,
                                      QStringLiteral("--permissions"), QStringLiteral("-3904")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Passwords never appear in what the probe prints.
    EXPECT_FALSE(r.out.contains(owner.toUtf8()));
    EXPECT_FALSE(r.err.contains(owner.toUtf8()));
    const QJsonArray warnings = probeJsonLines(r.out).front()[QStringLiteral("warnings")].toArray();
    // The two RC4 methods bring exactly one warning, the AES methods none.
    EXPECT_EQ(warnings.size(), c.method <= 2 ? 1 : 0);

    // Treating metadata or attachments apart needs crypt filters, which begin with revision 4, so
    // the scope can raise the revision. Method 1 gives 2 with scope 0 but 4 with scope 1; method 2
    // with scope 0 gives 3; method 4 gives 6 whatever the scope.
    const int expectedR = modern ? 6 : (c.scope != 0 || c.method == 3) ? 4 : c.method == 1 ? 2 : 3;
    const QString shown = qpdfShowEncryption(out, owner);
    EXPECT_TRUE(shown.contains(QStringLiteral("R = %1\n").arg(expectedR))) << shown.toStdString();
    // The requested permissions have to come back unchanged, except with scope 2, where the
    // written value is -1028 whatever was asked for.
    EXPECT_TRUE(shown.contains(QStringLiteral("P = %1\n").arg(c.scope == 2 ? -1028 : -3904))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Supplied password is owner password"))) << shown.toStdString();
    if (expectedR >= 4) {
        const QString cipher = modern ? QStringLiteral("AESv3") : c.method == 3 ? QStringLiteral("AESv2") : QStringLiteral("RC4");
        // With attachments-only security the default for streams and strings is no encryption, and
        // only the embedded file method names the cipher.
        const QString data = c.scope == 2 ? QStringLiteral("none") : cipher;
        EXPECT_TRUE(shown.contains(QStringLiteral("stream encryption method: ") + data)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("string encryption method: ") + data)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("file encryption method: ") + cipher)) << shown.toStdString();
    }
    EXPECT_TRUE(qpdfCheckPasses(out, owner));
    // The header states at least the version the method needs.
    const QByteArray header = readFileBytes(out).left(8);
    // Ten times the PDF version, so 15 stands for 1.5, and subtracting 10 gives the digit after
    // the point. Method 1 with scope 2 has revision 4, so its header must say 1.5 or more. A
    // higher version passes, as the source may already state one.
    const int least = modern ? 17 : c.method == 3 ? 16 : expectedR == 4 ? 15 : c.method == 2 ? 14 : 13;
    EXPECT_TRUE(header.startsWith("%PDF-1.") && header.mid(7, 1).toInt() >= least - 10) << header.toStdString();
    // An RC4 key under crypt filters is 128 bits: method 1 reads back as 2 there.
    EXPECT_EQ(readSecurity(out)[QStringLiteral("method")].toInt(), c.method == 1 && c.scope != 0 ? 2 : c.method);
    EXPECT_EQ(readSecurity(out)[QStringLiteral("scope")].toInt(), c.scope);
    // Attachments-only security allows everything: only a file that opens
    // without a password has a permissions password to ask for there.
    EXPECT_EQ(readSecurity(out)[QStringLiteral("ownerPassword")].toBool(), c.scope != 2 || !c.openPassword);

    // Passwords as the other readers take them.
    if (c.scope != 2) {
        EXPECT_EQ(popplerWithPassword(QStringLiteral("pdfinfo"), QStringLiteral("-opw"), owner, !modern, out), 0);
        if (c.openPassword) {
            EXPECT_EQ(popplerWithPassword(QStringLiteral("pdfinfo"), QStringLiteral("-upw"), user, !modern, out), 0);
            EXPECT_NE(popplerWithPassword(QStringLiteral("pdfinfo"), QStringLiteral("-upw"), QStringLiteral("wrong"),
                                          !modern, out),
                      0);
            EXPECT_NE(runProcess(QStringLiteral("pdfinfo"), {out}).exitCode, 0);
        }
        EXPECT_EQ(runProcess(QStringLiteral("mutool"), {QStringLiteral("info"), QStringLiteral("-p"),
                                                        c.openPassword ? user : owner, out})
                      .exitCode,
                  0);
        // One assertion with two meanings. With an open password a wrong one must fail, so the
        // code may not be 0. Without one the file opens whatever is supplied, so the code may not
        // be 1.
        EXPECT_NE(runProcess(QStringLiteral("mutool"),
                             {QStringLiteral("info"), QStringLiteral("-p"), QStringLiteral("wrong"), out})
                      .exitCode,
                  c.openPassword ? 0 : 1);
    }
    // Scope 0 hides all three known strings, scope 1 leaves the XMP marker, scope 2 leaves the
    // marker and the page text. The attachment body may not appear under any scope.
    const QByteArray raw = readFileBytes(out);
    // What stays readable in the file itself.
    EXPECT_EQ(raw.contains(kXmpMarker), c.scope != 0);
    EXPECT_EQ(raw.contains(kText), c.scope == 2);
    EXPECT_FALSE(raw.contains(kAttachment));
    if (c.scope == 2) {
        // Pages open freely; the attachment needs the password.
        EXPECT_EQ(pdftotext(out), kText);
        const ProcessResult shownFile = runProcess(
            QStringLiteral("qpdf"), {QStringLiteral("--password=") + (c.openPassword ? user : owner),
                                     QStringLiteral("--show-attachment=note.txt"), out});
        EXPECT_EQ(shownFile.out, kAttachment);
        // Checked only when an open password exists, because otherwise qpdf can reach the
        // attachment without being given one.
        if (c.openPassword) {
            EXPECT_NE(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=note.txt"), out}).out,
                      kAttachment);
        }
    } else if (c.openPassword) {
        EXPECT_EQ(pdftotext(out), QByteArray());
    }

    // Decrypted by qpdf: the source's text and every object as it was.
    const QString decrypted = path(tag + QStringLiteral("-dec.pdf"));
    ASSERT_EQ(runProcess(QStringLiteral("qpdf"),
                         {QStringLiteral("--password=") + owner, QStringLiteral("--decrypt"), out, decrypted})
                  .exitCode,
              0);
    EXPECT_EQ(pdftotext(decrypted), kText);
    // Reads the encrypted output itself through its owner password, not the copy qpdf decrypted,
    // so what is compared is what the probe wrote. Scope 2 relies on qpdfObjects to remove the
    // crypt filter from the attachment.
    EXPECT_SAME_OBJECTS(qpdfObjects(out, owner), qpdfObjects(in, QString()));
}

std::vector<MatrixCase> matrixCases()
{
    std::vector<MatrixCase> cases;
    // Four methods, three scopes and both password settings make 24 cases.
    for (int m = 1; m <= 4; ++m)
        for (int s = 0; s <= 2; ++s)
            for (bool open : {true, false})
                cases.push_back({m, s, open});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MethodScopePassword, EncryptMatrix, ::testing::ValuesIn(matrixCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& i) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs each to be unique, as in Method3Scope1Open.
                             return "Method" + std::to_string(i.param.method) + "Scope" +
                                    std::to_string(i.param.scope) + (i.param.openPassword ? "Open" : "Free");
                         });

// ---- Sources of every structure and revision -------------------------------------

struct SourceCase {
    // Also used to form the file names of the case.
    const char* name;
    QStringList qpdfArgs; // made from the plain source by qpdf; empty: the plain source
    const char* user;
    const char* owner;
};

TEST(EncryptSources, EncryptedSourcesDecryptWithTheOwnerPasswordOnly)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString plain = writeSource(QStringLiteral("plain.pdf"), sourcePdf());
    // qpdf refuses to write RC4 without this option, so it goes with the three RC4 sources.
    const QStringList weak{QStringLiteral("--allow-weak-crypto")};
    // Each source forbids printing, which makes its owner password necessary for a change. The
    // 40-bit form takes only y or n for printing, the later ones take none.
    const std::vector<SourceCase> cases = {
        {"r2", weak + QStringList{"--encrypt", "u2", "o2", "40", "--print=n", "--"}, "u2", "o2"},
        {"r3", weak + QStringList{"--encrypt", "u3", "o3", "128", "--use-aes=n", "--print=none", "--"}, "u3", "o3"},
        {"r4rc4", weak + QStringList{"--encrypt", "u4", "o4", "128", "--force-V4", "--use-aes=n", "--print=none", "--"}, "u4", "o4"},
        {"r4aes", QStringList{"--encrypt", "u5", "o5", "128", "--use-aes=y", "--print=none", "--"}, "u5", "o5"},
        {"r5", QStringList{"--encrypt", "u6", "o6", "256", "--force-R5", "--print=none", "--"}, "u6", "o6"},
        {"r6", QStringList{"--encrypt", "u7", "o7", "256", "--print=none", "--"}, "u7", "o7"},
        {"r6free", QStringList{"--encrypt", "", "o8", "256", "--print=none", "--"}, "", "o8"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path(QStringLiteral("%1.pdf").arg(c.name));
        ASSERT_EQ(runProcess(QStringLiteral("qpdf"), c.qpdfArgs + QStringList{plain, in}).exitCode, 0);
        EXPECT_TRUE(readSecurity(in)[QStringLiteral("ownerPassword")].toBool());
        EXPECT_EQ(readSecurity(in)[QStringLiteral("userPassword")].toBool(), QByteArray(c.user).size() > 0);
        // The open password of a restricted file changes nothing.
        const QString refused = path(QStringLiteral("%1-refused.pdf").arg(c.name));
        const ProcessResult asUser = security({QStringLiteral("write"), in, refused, QStringLiteral("--method"),
                                               QStringLiteral("0"), QStringLiteral("--password"), c.user});
        // A valid open password and a wrong one both end with 3. The message is what shows that
        // the first was recognised but lacks the rights.
        EXPECT_EQ(asUser.exitCode, 3) << asUser.err.toStdString();
        EXPECT_TRUE(asUser.err.contains("permissions password is needed"));
        EXPECT_FALSE(QFileInfo::exists(refused));
        // A wrong password neither.
        const ProcessResult wrong = security({QStringLiteral("write"), in, refused, QStringLiteral("--method"),
                                              QStringLiteral("0"), QStringLiteral("--password"), QStringLiteral("nope")});
        EXPECT_EQ(wrong.exitCode, 3) << wrong.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(refused));
        // The owner password takes the security off.
        const QString out = path(QStringLiteral("%1-clear.pdf").arg(c.name));
        const ProcessResult r = security({QStringLiteral("write"), in, out, QStringLiteral("--method"),
                                          QStringLiteral("0"), QStringLiteral("--password"), c.owner});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readSecurity(out)[QStringLiteral("method")].toInt(), 0);
        EXPECT_TRUE(qpdfShowEncryption(out, QString()).contains(QStringLiteral("File is not encrypted")));
        EXPECT_TRUE(qpdfCheckPasses(out, QString()));
        EXPECT_EQ(pdftotext(out), kText);
        // Each side is read with the password it needs, so the decrypted contents are compared,
        // not the stored bytes.
        EXPECT_SAME_OBJECTS(qpdfObjects(out, QString()), qpdfObjects(in, QString::fromLatin1(c.owner)));
    }
}

TEST(EncryptSources, EveryStructureKeepsEveryObjectThroughAes256AndBack)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString classic = writeSource(QStringLiteral("classic.pdf"), sourcePdf());
    const QString stream = writeSource(QStringLiteral("xrefstream.pdf"), sourcePdf(true));
    const QString objstm = path(QStringLiteral("objstm.pdf"));
    ASSERT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), classic, objstm}).exitCode, 0);
    // An updated file: open options appended to the classic source.
    const QString updated = path(QStringLiteral("updated.pdf"));
    // This file has to exist before the loop, which would otherwise report its absence as an
    // encryption failure.
    ASSERT_EQ(runProbe({QStringLiteral("openoptions"), QStringLiteral("write"), classic, updated, QStringLiteral("--set"),
                        QStringLiteral("{\"PageMode\":1}"), QStringLiteral("--mode")})
                  .exitCode,
              0);
    for (const QString& in : {classic, stream, objstm, updated}) {
        SCOPED_TRACE(in.toStdString());
        const QString enc = in + QStringLiteral(".enc.pdf"), back = in + QStringLiteral(".back.pdf");
        ASSERT_EQ(security({QStringLiteral("write"), in, enc, QStringLiteral("--method"), QStringLiteral("4"),
                            QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--owner"), QStringLiteral("o")})
                      .exitCode,
                  0);
        EXPECT_TRUE(qpdfCheckPasses(enc, QStringLiteral("u")));
        EXPECT_EQ(pdftotext(enc, {QStringLiteral("-upw"), QStringLiteral("u")}), kText);
        // Both the encrypted file and the one decrypted again are compared with the source, not
        // with each other, so a failure tells which of the two writes changed an object.
        EXPECT_SAME_OBJECTS(qpdfObjects(enc, QStringLiteral("o")), qpdfObjects(in, QString()));
        ASSERT_EQ(security({QStringLiteral("write"), enc, back, QStringLiteral("--method"), QStringLiteral("0"),
                            QStringLiteral("--password"), QStringLiteral("o")})
                      .exitCode,
                  0);
        EXPECT_TRUE(qpdfCheckPasses(back, QString()));
        EXPECT_SAME_OBJECTS(qpdfObjects(back, QString()), qpdfObjects(in, QString()));
        EXPECT_TRUE(readSecurity(enc)[QStringLiteral("version")].toInt() >= 17);
    }
}

TEST(EncryptSources, MethodZeroOnAPlainFileCopiesItByteForByte)
{
    const QString in = writeSource(QStringLiteral("same.pdf"), sourcePdf());
    const QString out = path(QStringLiteral("same-out.pdf"));
    ASSERT_EQ(security({QStringLiteral("write"), in, out, QStringLiteral("--method"), QStringLiteral("0")}).exitCode, 0);
    // Stricter than comparing objects: a rewrite that kept every object but moved its offset would
    // fail here.
    EXPECT_EQ(readFileBytes(out), readFileBytes(in));
}

// Revision 6 passwords are prepared before hashing (other spaces become the
// space, combining marks compose), so the file opens in qpdf with the plain
// form; a file whose writer hashed the password as typed still opens with it.
TEST(EncryptSources, Revision6PasswordsArePreparedAndTheTypedFormStillOpens)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QString plain = writeSource(QStringLiteral("prep-plain.pdf"), sourcePdf());
    // Prepared, this becomes "p ä1": the no-break space turns into a space, the a and the
    // diaeresis compose to one letter, and the soft hyphen is dropped. The escape takes exactly
    // four hex digits, so the final 1 is a character of its own.
    const QString typedUser = QStringLiteral("p\u00A0a\u0308\u00AD1"); // no-break space, a + combining diaeresis, soft hyphen
    const QString typedOwner = QStringLiteral("O\u2003wn\uFB01");          // em space, the "fi" ligature
    const QString ours = path(QStringLiteral("prep-ours.pdf"));
    const ProcessResult written = security({QStringLiteral("write"), plain, ours, QStringLiteral("--method"),
                                            QStringLiteral("4"), QStringLiteral("--user"), typedUser,
                                            QStringLiteral("--owner"), typedOwner});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_TRUE(qpdfCheckPasses(ours, QStringLiteral("p \u00E41")));
    // Given the prepared owner password, in which the em space is a space and the ligature has
    // become the letters f and i. The revision is printed only if qpdf accepts it.
    EXPECT_TRUE(qpdfShowEncryption(ours, QStringLiteral("O wnfi")).contains(QStringLiteral("R = 6")));
    // Shows that the diaeresis was composed into the letter and not thrown away.
    EXPECT_FALSE(qpdfCheckPasses(ours, QStringLiteral("p a1")));
    // Either form opens it here.
    for (const QString& owner : {typedOwner, QStringLiteral("O wnfi")}) {
        const QString clear = path(QStringLiteral("prep-clear.pdf"));
        // Without this the second pass could be judged by the file the first one left.
        QFile::remove(clear);
        const ProcessResult r = security({QStringLiteral("write"), ours, clear, QStringLiteral("--method"),
                                          QStringLiteral("0"), QStringLiteral("--password"), owner});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(pdftotext(clear), kText);
    }

    // qpdf hashes the bytes it is given; the typed form opens that file.
    const QString theirs = path(QStringLiteral("prep-theirs.pdf"));
    ASSERT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("u\u00A0x"),
                                                  QStringLiteral("o\u00A0y"), QStringLiteral("256"),
                                                  QStringLiteral("--print=none"), QStringLiteral("--"), plain, theirs})
                  .exitCode,
              0);
    const QString clear = path(QStringLiteral("prep-theirs-clear.pdf"));
    // The prepared form, with an ordinary space, does not match what qpdf hashed, so this succeeds
    // only if the password is also tried as typed.
    const ProcessResult r = security({QStringLiteral("write"), theirs, clear, QStringLiteral("--method"),
                                      QStringLiteral("0"), QStringLiteral("--password"), QStringLiteral("o\u00A0y")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(pdftotext(clear), kText);
}

// ---- Refusals, cancel and failures -------------------------------------------------

TEST(EncryptFailures, RefusedWritesLeaveNoTarget)
{
    // A folder of its own, so that the listing further down shows nothing but what this test put
    // or left there.
    QDir().mkpath(path(QStringLiteral("fail")));
    const QString in = writeSource(QStringLiteral("fail/fail.pdf"), sourcePdf());
    const QByteArray before = readFileBytes(in);
    struct Case {
        const char* what;
        QStringList extra;
        int exitCode;
    };
    // A plain file with two uses: as the parent folder of a target, which makes that path
    // impossible, and as an input that is no PDF.
    const QString blocker = writeSource(QStringLiteral("fail/not-a-folder"), "x");
    // The € exists in Windows-1252 but the emoji does not, and the Cyrillic letter does not
    // either. One case tests the user password, the other the owner password. The cancelled write
    // has valid arguments, so it ends only because of the cancel.
    const std::vector<Case> cases = {
        // R2-R4 passwords outside Windows-1252 are refused, never squashed.
        {"legacy password", {"--method", "3", "--user", "p€😀"}, 1},
        {"legacy owner", {"--method", "2", "--owner", "ж"}, 1},
        {"cancelled", {"--method", "4", "--user", "u", "--cancel-after", "3"}, 1},
        {"unknown method", {"--method", "7"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = path(QStringLiteral("fail/fail-out.pdf"));
        const ProcessResult r = security(QStringList{QStringLiteral("write"), in, out} + c.extra);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_EQ(readFileBytes(in), before);
    }
    // No temporary file stays in the target's folder.
    const QStringList left = QDir(path(QStringLiteral("fail"))).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : left)
        EXPECT_TRUE(name == QLatin1String("fail.pdf") || name == QLatin1String("not-a-folder")) << name.toStdString();
    // A target whose folder cannot be made.
    const ProcessResult r = security({QStringLiteral("write"), in, blocker + QStringLiteral("/out.pdf"),
                                      QStringLiteral("--method"), QStringLiteral("4")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFileBytes(in), before);
    // Not a PDF.
    EXPECT_EQ(security({QStringLiteral("write"), blocker, path(QStringLiteral("x.pdf")), QStringLiteral("--method"),
                        QStringLiteral("4")})
                  .exitCode,
              2);
    EXPECT_EQ(security({QStringLiteral("read"), blocker}).exitCode, 2);
}

TEST(EncryptFailures, SignedSourceIsRewrittenOnlyWhenConfirmedAndKeepsItsSignatureBytes)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString in = qpdfCorpusDir() + QStringLiteral("/digitally-signed.pdf");
    if (!QFileInfo::exists(in))
        GTEST_SKIP() << "digitally-signed.pdf is not in the corpus";
    const QString out = path(QStringLiteral("signed-out.pdf"));
    const QStringList args{QStringLiteral("write"), in, out, QStringLiteral("--method"), QStringLiteral("4"),
                           QStringLiteral("--owner"), QStringLiteral("o")};
    const ProcessResult refused = security(args);
    // Refused with 1 and not 3, because what is lacking is the confirmation, not a password.
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("signed"));
    EXPECT_FALSE(QFileInfo::exists(out));
    const ProcessResult done = security(args + QStringList{QStringLiteral("--confirm-signed")});
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_TRUE(done.out.contains("no longer verify"));
    EXPECT_TRUE(qpdfCheckPasses(out, QStringLiteral("o")));
    // The signature's /Contents stands in the output as in the source, clear.
    const QRegularExpression contents(QStringLiteral("/Contents\\s*<([0-9A-Fa-f]{64,})>"));
    // Latin-1 maps every byte to one character and back, so the binary parts of the file pass
    // through the string unchanged and the captured digits can be searched for as bytes.
    const auto m = contents.match(QString::fromLatin1(readFileBytes(in)));
    ASSERT_TRUE(m.hasMatch());
    // PDF leaves the signature's /Contents out of string encryption. The comparison is on the
    // digits as written, so even a change between upper and lower case would fail.
    EXPECT_TRUE(readFileBytes(out).contains(m.captured(1).toLatin1()));
}

// ---- Reading the protection --------------------------------------------------------

TEST(EncryptRead, ReadsMethodScopeAndMarkers)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = writeSource(QStringLiteral("read-plain.pdf"), sourcePdf());
    struct Case {
        const char* name;
        QStringList qpdfArgs;
        int method, scope, R, V, permissions;
        bool user, owner;
    };
    // The last flag tells whether the owner password is still needed. It is true where printing is
    // forbidden or no open password is set, and false where the open password already allows
    // everything. Revisions 5 and 6 both read back as method 4.
    const std::vector<Case> cases = {
        {"plain", {}, 0, 0, 0, 0, 0, false, false},
        {"r2", {"--allow-weak-crypto", "--encrypt", "u", "o", "40", "--"}, 1, 0, 2, 1, -4, true, false},
        {"r3restricted", {"--allow-weak-crypto", "--encrypt", "", "o", "128", "--use-aes=n", "--print=none", "--"}, 2, 0, 3, 2, -2056, false, true},
        {"r4aesfree", {"--encrypt", "", "o", "128", "--use-aes=y", "--"}, 3, 0, 4, 4, -4, false, true},
        {"r4clearmeta", {"--encrypt", "u", "o", "128", "--use-aes=y", "--cleartext-metadata", "--"}, 3, 1, 4, 4, -4, true, false},
        {"r5", {"--encrypt", "u", "o", "256", "--force-R5", "--"}, 4, 0, 5, 5, -4, true, false},
        {"r6", {"--encrypt", "u", "o", "256", "--"}, 4, 0, 6, 5, -4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString file = plain;
        // The plain case has no qpdf arguments and is read straight from the source.
        if (!c.qpdfArgs.isEmpty()) {
            file = path(QStringLiteral("read-%1.pdf").arg(c.name));
            ASSERT_EQ(runProcess(QStringLiteral("qpdf"), c.qpdfArgs + QStringList{plain, file}).exitCode, 0);
        }
        const QJsonObject o = readSecurity(file);
        EXPECT_EQ(o[QStringLiteral("method")].toInt(), c.method);
        EXPECT_EQ(o[QStringLiteral("scope")].toInt(), c.scope);
        EXPECT_EQ(o[QStringLiteral("R")].toInt(), c.R);
        EXPECT_EQ(o[QStringLiteral("V")].toInt(), c.V);
        // Permissions belong to the encryption dictionary, so the plain case has none to compare.
        if (c.method != 0) {
            EXPECT_EQ(o[QStringLiteral("permissions")].toInt(), c.permissions);
        }
        EXPECT_EQ(o[QStringLiteral("userPassword")].toBool(), c.user);
        EXPECT_EQ(o[QStringLiteral("ownerPassword")].toBool(), c.owner);
        if (c.method == 4) {
            EXPECT_GE(o[QStringLiteral("version")].toInt(), 17);
        }
    }
}

} // namespace
