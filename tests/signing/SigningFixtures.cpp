/*
 * Builds small PDFs in memory, makes signing identities through the probe or openssl, and checks a
 * signed file from its raw bytes and with outside tools. The fixtures hand BuildPdf a list of
 * object bodies whose places in the list are their object numbers, so a reference such as 5 0 R
 * depends on the order of the list. JudgeSigned ties the rest together: ReadLastSignature cuts the
 * DER message and the signed bytes out of the file, both go through the test's temporary folder to
 * openssl, and the signer found there is compared with the certificate of the SigningId. The Qpdf
 * functions read the file's structure for tests that check fields and pages themselves.
 */
#include "SigningFixtures.h"

#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tessivo::test::signing {

namespace {

QByteArray num(qint64 v) { return QByteArray::number(v); }

// Has to be the fourth body in a fixture's list, because pageObject refers to the font F1 as 4 0
// R.
const QByteArray kFont = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";

// The text goes into a PDF literal string unescaped, so it must hold no backslash or unbalanced
// parenthesis. x and y are points from the page's lower left corner.
QByteArray textContent(const QByteArray& text, int x = 100, int y = 400)
{
    return "BT /F1 14 Tf " + num(x) + ' ' + num(y) + " Td (" + text + ") Tj ET";
}

// contents is the object number of the page's stream, and extra is spliced in before the closing
// brackets for entries such as /Annots. The parent is fixed as object 2.
QByteArray pageObject(int contents, const QByteArray& extra = {})
{
    return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + num(contents) +
           " 0 R/Resources<</Font<</F1 4 0 R>>>>" + extra + ">>";
}

} // namespace

// The crop box is 500 by 700 points and off centre in the media box, so a position worked out from
// the wrong box shows up in the coordinates.
QByteArray OnePagePdf()
{
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                     pageObject(5, "/CropBox[50 60 550 760]"), kFont, StreamObject(textContent("Hello"))});
}

// Pages are objects 3, 6 and 7 with their streams in 5, 8 and 9. Page numbers and object numbers
// therefore differ, and a test has to map one to the other with QpdfPageObjects.
QByteArray ThreePagesWithTotalPdf()
{
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 6 0 R 7 0 R]/Count 3>>",
                     pageObject(5), kFont, StreamObject(textContent("First page")), pageObject(8),
                     pageObject(9), StreamObject(textContent("Grand Total due", 200, 300)),
                     StreamObject(textContent("Third page"))});
}

// Field and widget are one dictionary, object 6, listed both in the form's /Fields and in the
// page's /Annots. It has no /V, which is what makes the field empty.
QByteArray EmptyFieldPdf(bool xrefStream)
{
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[6 0 R]>>>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                     pageObject(5, "/Annots[6 0 R]"), kFont, StreamObject(textContent("Please sign")),
                     "<</FT/Sig/Type/Annot/Subtype/Widget/T(Approval)/TU(Boss)/Rect[300 100 500 160]/P 3 0 R/F 4>>"},
                    xrefStream);
}

// Field 6 hangs under parent 7, and the two /T values join to Form.Kid. The form (9) and its field
// list (11) are indirect objects, so signing has to follow references to reach them. Both pages
// share content stream 5.
QByteArray KidWidgetFieldPdf()
{
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R/AcroForm 9 0 R>>", "<</Type/Pages/Kids[3 0 R 8 0 R]/Count 2>>",
                     pageObject(5), kFont, StreamObject(textContent("Page one")),
                     "<</FT/Sig/T(Kid)/Parent 7 0 R/Kids[10 0 R]>>", "<</T(Form)/Kids[6 0 R]>>",
                     pageObject(5, "/Annots[10 0 R]"), "<</Fields 11 0 R>>",
                     "<</Type/Annot/Subtype/Widget/Parent 6 0 R/Rect[420 220 120 160]/P 8 0 R/F 4>>", "[7 0 R]"});
}

// The certification is found by way of the catalog's /Perms and /DocMDP to the signature
// dictionary 6, whose transform parameters hold /P 1, the level that permits no changes.
QByteArray CertifiedNoChangesPdf()
{
    return BuildPdf(
        {"<</Type/Catalog/Pages 2 0 R/Perms<</DocMDP 6 0 R>>>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>", pageObject(5),
         kFont, StreamObject(textContent("Certified")),
         "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/Reference[<</Type/SigRef"
         "/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P 1/V/1.2>>>>]/ByteRange[0 0 0 0]"
         "/Contents<00>>>"});
}

// Returns an empty object when qpdf fails or prints no JSON, so the caller's own expectations have
// to notice that. In this JSON layout a stream object has a "stream" member in place of "value",
// so stream dictionaries cannot be read through this map.
QJsonObject QpdfObjects(const QString& file, const QString& password)
{
    QStringList args{"--json=2", "--json-key=qpdf"};
    // A null password means the option is left out, while an empty one that is not null is still
    // passed on.
    if (!password.isNull())
        args << "--password=" + password;
    const ProcessResult r = runProcess("qpdf", args << file);
    const QJsonObject all = QJsonDocument::fromJson(r.out).object();
    QJsonObject objects;
    for (const QJsonValue& entry : all["qpdf"].toArray()) {
        const QJsonObject o = entry.toObject();
        // The "qpdf" array holds a header and then the map of objects. The prefix test picks the
        // objects out of both and skips the trailer.
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it.key().startsWith("obj:"))
                objects[it.key()] = it.value().toObject()["value"];
    }
    return objects;
}

std::vector<int> QpdfPageObjects(const QString& file)
{
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=pages", file});
    std::vector<int> pages;
    // Each page's "object" is a reference such as "6 0 R"; the part before the first space gives
    // 6.
    for (const QJsonValue& page : QJsonDocument::fromJson(r.out).object()["pages"].toArray())
        pages.push_back(page.toObject()["object"].toString().section(' ', 0, 0).toInt());
    return pages;
}

QJsonObject QpdfFieldNamed(const QJsonObject& objects, const QString& name, QString* key)
{
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject();
        // qpdf writes text strings with the prefix "u:". The comparison is with the field's own
        // /T, so a full name such as Form.Kid finds nothing here. The first match ends the search,
        // and key is left as it was when there is none.
        if (dict["/T"].toString() == "u:" + name) {
            if (key)
                *key = it.key();
            return dict;
        }
    }
    return {};
}

std::array<double, 4> JsonRect(const QJsonObject& dict)
{
    std::array<double, 4> r{};
    const QJsonArray a = dict["/Rect"].toArray();
    for (int i = 0; i < 4 && i < a.size(); ++i)
        r[size_t(i)] = a[i].toDouble();
    return r;
}

std::optional<SigningId> RsaIdFromProbe(const QString& dir, QString* why)
{
    QDir().mkpath(dir);
    const ProcessResult r = runProbe({"cert", "create", "--store", dir + "/store", "--subject", "CN=Probe Signer",
                                      "--key", "2048", "--sigalg", "1", "--usage", "0", "--password", "pw"});
    const auto lines = probeJsonLines(r.out);
    if (r.exitCode != 0 || lines.empty()) {
        *why = QString::fromUtf8(r.err);
        return std::nullopt;
    }
    SigningId id;
    id.Pfx = lines.front()["pfx"].toString();
    // The probe may print a path relative to the store's folder; it is made absolute because
    // openssl is run on it later.
    if (QFileInfo(id.Pfx).isRelative())
        id.Pfx = QDir(dir).absoluteFilePath(id.Pfx);
    id.Certificate = dir + "/rsa.pem";
    // Exports the signer's own certificate without the private key, as PEM, for the comparison in
    // JudgeSigned.
    const ProcessResult pem = runProcess("openssl", {"pkcs12", "-in", id.Pfx, "-passin", "pass:pw", "-nokeys",
                                                     "-clcerts", "-out", id.Certificate});
    if (pem.exitCode != 0) {
        *why = QString::fromUtf8(pem.err);
        return std::nullopt;
    }
    return id;
}

std::optional<SigningId> EcIdFromOpenssl(const QString& dir, QString* why)
{
    QDir().mkpath(dir);
    SigningId id;
    id.Pfx = dir + "/ec.pfx";
    id.Certificate = dir + "/ec.pem";
    const QString key = dir + "/ec.key";
    // The key is written unencrypted so that the export below can read it without a prompt. Both
    // commands run before either exit code is looked at, and their error output is joined in why.
    const ProcessResult req = runProcess(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
                    "-out", id.Certificate, "-days", "30", "-subj", "/CN=EC Signer", "-addext",
                    "keyUsage=critical,digitalSignature,nonRepudiation"});
    const ProcessResult p12 = runProcess("openssl", {"pkcs12", "-export", "-inkey", key, "-in", id.Certificate,
                                                     "-out", id.Pfx, "-passout", "pass:pw"});
    if (req.exitCode != 0 || p12.exitCode != 0) {
        *why = QString::fromUtf8(req.err + p12.err);
        return std::nullopt;
    }
    return id;
}

LastSignature ReadLastSignature(const QByteArray& file)
{
    LastSignature s;
    // An incremental update is appended, so the last /ByteRange in the raw bytes belongs to the
    // newest signature.
    const int at = file.lastIndexOf("/ByteRange");
    static const QRegularExpression range(R"(^/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
    const auto m = range.match(QString::fromLatin1(file.mid(at, 120)));
    if (at < 0 || !m.hasMatch()) {
        s.Error = "no /ByteRange";
        return s;
    }
    for (int i = 0; i < 4; ++i)
        s.Range[size_t(i)] = m.captured(i + 1).toLongLong();
    const qint64 a = s.Range[0], b = s.Range[1], c = s.Range[2], d = s.Range[3];
    // The order of the tests guards the indexing: c + d equals the file size and d is not
    // negative, so c is within the file, and b < c is known before file[b] is read. For a file of
    // 1000 bytes the range 0 600 800 200 passes if byte 600 is '<' and byte 799 is '>'.
    if (a != 0 || c + d != file.size() || b >= c || file[b] != '<' || file[c - 1] != '>') {
        s.Error = QString("the byte range %1 %2 %3 %4 does not cover the file of %5 bytes but its value")
                      .arg(a).arg(b).arg(c).arg(d).arg(file.size());
        return s;
    }
    // Leaves out both angle brackets: with b = 600 and c = 800 this takes the 198 digits from 601
    // to 798.
    const QByteArray hex = file.mid(b + 1, c - b - 2);
    static const QRegularExpression hexDigits("^[0-9A-Fa-f]*$");
    // fromHex skips characters that are not hexadecimal, so a damaged value would otherwise decode
    // to something shorter without any error.
    if (!hexDigits.match(QString::fromLatin1(hex)).hasMatch()) {
        s.Error = "the signature value is not all hexadecimal digits";
        return s;
    }
    // Two length forms are handled below, with two and with three length bytes. A message starting
    // 30 82 0A 10 has 2576 bytes of content after 4 of header and is cut to 2580.
    QByteArray der = QByteArray::fromHex(hex);
    // The DER message's own length: the zeros after it are padding.
    if (der.size() >= 4 && uchar(der[0]) == 0x30 && uchar(der[1]) == 0x82)
        der.truncate(4 + ((uchar(der[2]) << 8) | uchar(der[3])));
    else if (der.size() >= 5 && uchar(der[0]) == 0x30 && uchar(der[1]) == 0x83)
        der.truncate(5 + ((uchar(der[2]) << 16) | (uchar(der[3]) << 8) | uchar(der[4])));
    s.Der = der;
    s.Covered = file.left(b) + file.mid(c);
    return s;
}

// Returns at the first check that fails, cheapest first. count is the number of signatures in the
// whole file, those already in the source included.
QString JudgeSigned(const QString& signedFile, const QByteArray& source, int count, const SigningId& id,
                    bool popplerAndMutool, const QString& password)
{
    const QByteArray bytes = readFileBytes(signedFile);
    if (!bytes.startsWith(source))
        return "the source is not a prefix of the signed file";
    QStringList qpdfArgs{"--check"};
    if (!password.isNull())
        qpdfArgs << "--password=" + password;
    const ProcessResult check = runProcess("qpdf", qpdfArgs << signedFile);
    // qpdf ends with 3 for mere warnings, so these fail the judgement too.
    if (check.exitCode != 0)
        return "qpdf --check: " + QString::fromUtf8(check.out + check.err);

    const LastSignature last = ReadLastSignature(bytes);
    if (!last.Error.isEmpty())
        return last.Error;
    const QString dir = testTempDir();
    const QString der = dir + "/last.der", covered = dir + "/covered.bin", signer = dir + "/signer.pem";
    writeFileBytes(der, last.Der);
    writeFileBytes(covered, last.Covered);
    // The message is detached, so the covered bytes are passed as -content, and -binary keeps
    // their line ends from being converted. -noverify leaves the certificate chain unchecked;
    // digest and signature are still verified.
    const ProcessResult cms = runProcess("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in", der,
                                                     "-content", covered, "-noverify", "-signer", signer, "-out",
                                                     "/dev/null"});
    if (cms.exitCode != 0 || !cms.err.contains("Verification successful"))
        return "openssl cms -verify: " + QString::fromUtf8(cms.err);
    const ProcessResult a = runProcess("openssl", {"x509", "-in", signer, "-outform", "DER"});
    const ProcessResult b = runProcess("openssl", {"x509", "-in", id.Certificate, "-outform", "DER"});
    // Both certificates are converted to DER first, so differences in the PEM text do not count.
    // The test for empty output keeps two failed conversions from passing as equal.
    if (a.out.isEmpty() || a.out != b.out)
        return "the signer's certificate is not the ID's";
    if (!popplerAndMutool)
        return {};

    QStringList pdfsigArgs;
    if (!password.isEmpty())
        pdfsigArgs << "-upw" << password;
    const ProcessResult sig = runProcess("pdfsig", pdfsigArgs << signedFile);
    const QString text = QString::fromUtf8(sig.out);
    if (text.count("Signature is Valid.") != count || text.count("Signature #") != count)
        return "pdfsig: " + text;
    // With count 3, pdfsig must report one signature over the total document and two that are not.
    // The capital T in the search keeps "Not total" from matching, and its place after the last
    // "Signature #" ties the full coverage to the newest signature.
    if (text.count("- Total document signed") != 1 || text.count("Not total document signed") != count - 1 ||
        text.lastIndexOf("Total document signed") < text.lastIndexOf("Signature #"))
        return "pdfsig, the parts signed: " + text;
    QStringList mutoolArgs{"sign", "-v"};
    if (!password.isNull())
        mutoolArgs << "-p" << password;
    const ProcessResult mu = runProcess("mutool", mutoolArgs << signedFile);
    const QString muText = QString::fromUtf8(mu.out + mu.err);
    // For mutool too, one signature sees the file unchanged and the count - 1 older ones see later
    // edits, which are the signatures added after them.
    if (muText.count("Verifying signature") != count || muText.count("The document is unchanged since signing.") != 1 ||
        muText.count("The signature is valid but there have been edits since signing.") != count - 1)
        return "mutool sign -v: " + muText;
    return {};
}

} // namespace tessivo::test::signing
