#pragma once
// Small PDF files for the document-information tests, written by the tests
// themselves: a classic file with a page tree, an Info dictionary, a
// catalog packet and optionally an /Encrypt dictionary; the same content as
// a cross-reference-stream file made by qpdf; files encrypted by qpdf.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

namespace docinfo_test {

using tessivo::test::PdfBuilder;

// Display dates and dates without a zone are local time: the tests read
// them in UTC, set before any zone is looked up.
inline const bool kUtcZone = [] {
    qputenv("TZ", "UTC");
    ::tzset();
    return true;
}();

inline const QByteArray kDefaultId = "[<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>]";

// An XMP packet whose one description holds inner.
inline QByteArray xmpPacket(const QByteArray& inner)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\">" +
           inner + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Objects: 1 catalog, 2 page tree root, 3 page, 4 packet, 5 Info, 6 /Encrypt,
// extras from 10 on.
struct Fixture {
    QByteArray header = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
    QByteArray info;      // inside of the Info dictionary
    bool hasInfo = true;
    QByteArray packet;    // the catalog's packet; empty: no /Metadata
    QByteArray encrypt;   // inside of the /Encrypt dictionary; empty: not encrypted
    bool encryptObject = true; // false: the trailer names object 6, which is not written
    bool encryptDirect = false; // the trailer holds the dictionary itself; object 6 is not written
    QByteArray id = kDefaultId;
    QByteArray count = "1";
    std::map<int, QByteArray> extra;

    QByteArray build(PdfBuilder& b, int& xrefAt) const
    {
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R" + QByteArray(packet.isEmpty() ? "" : " /Metadata 4 0 R") + " >>");
        b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count " + count + " >>");
        b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
        if (!packet.isEmpty())
            b.stream(4, "/Type /Metadata /Subtype /XML", packet);
        if (hasInfo)
            b.obj(5, "<<" + info + ">>");
        if (!encrypt.isEmpty() && encryptObject && !encryptDirect)
            b.obj(6, "<<" + encrypt + ">>");
        int size = 7;
        for (const auto& [n, body] : extra) {
            b.obj(n, body);
            size = std::max(size, n + 1);
        }
        QByteArray trailer = "/Size " + QByteArray::number(size) + " /Root 1 0 R";
        if (hasInfo)
            trailer += " /Info 5 0 R";
        if (!encrypt.isEmpty())
            trailer += encryptDirect ? " /Encrypt <<" + encrypt + ">>" : QByteArray(" /Encrypt 6 0 R");
        if (!id.isEmpty())
            trailer += " /ID " + id;
        xrefAt = b.classic(b.allInUse(size), trailer);
        return b.bytes();
    }
    QByteArray bytes() const
    {
        PdfBuilder b(header);
        int at = 0;
        return build(b, at);
    }
};

inline QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = tessivo::test::testTempDir() + "/" + name;
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, bytes));
    return path;
}

// The cross-reference-stream copy qpdf makes (object streams generated);
// empty when qpdf cannot make it.
inline QString xrefStreamCopy(const QString& classic)
{
    const QString out = classic + ".xrefstm.pdf";
    const auto r = tessivo::test::runProcess("qpdf", {"--object-streams=generate", classic, out});
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    return out;
}

// qpdf --encrypt USER OWNER BITS [encryption options] -- [extra options] of a file.
inline QString encryptedCopy(const QString& source, const QString& suffix, const QStringList& encryptArgs,
                             const QStringList& extra = {})
{
    const QString out = source + suffix;
    // RC4 and 128-bit keys are what older files hold; qpdf writes them on request.
    QStringList args = {"--allow-weak-crypto", "--encrypt"};
    args << encryptArgs << "--" << extra << source << out;
    const auto r = tessivo::test::runProcess("qpdf", {args});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    return out;
}

// A field list: the standard fields and the given custom definitions.
inline std::unique_ptr<tessivo::TPDFMetadataFieldsList> fieldList(const QByteArrayList& definitions = {})
{
    auto list = std::make_unique<tessivo::TPDFMetadataFieldsList>();
    list->AddStandardFields();
    for (const QByteArray& d : definitions)
        list->LoadDefinitions(d);
    list->PrepareXMPMappings();
    return list;
}

struct Reading {
    bool result = false;
    int lastError = 0;
    tessivo::TInfoDic info;
    QString text(int entry) const { return info.Data[size_t(entry - 1)].toString(); }
    QByteArray bytes(int entry) const { return info.Data[size_t(entry - 1)].bytes; }
    bool present(int entry) const { return info.Present[size_t(entry - 1)] != 0; }
};

struct ReadOptions {
    QString password;
    bool localeDates = false;
    bool customDatesAsDisplay = false;
    const tessivo::TPDFMetadataFieldsList* fields = nullptr;
};

inline Reading readInfo(const QString& path, const ReadOptions& o = {})
{
    static const auto standard = fieldList();
    const tessivo::TPDFMetadataFieldsList& fields = o.fields ? *o.fields : *standard;
    tessivo::TPDFInfo reader;
    reader.promptForPassword = false;
    reader.Password = o.password;
    Reading r;
    // Every field of the list (9 alone when there is no custom one).
    r.result = reader.GetInfoEx(path, r.info, fields, fields.CustomFieldCount() > 0 ? fields.CustomFieldCount() : -1,
                                o.localeDates, o.customDatesAsDisplay);
    r.lastError = reader.LastError;
    return r;
}

// 100-ns ticks of a UTC date and time.
inline tessivo::FILETIME utcFileTime(int y, int mo, int d, int h, int mi, int s)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return tessivo::FILETIME(dt.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

} // namespace docinfo_test
