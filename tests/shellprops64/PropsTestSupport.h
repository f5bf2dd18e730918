#pragma once
// Shared by the property-store and infotip tests: small documents with a
// page of text, the property schema that names the custom fields, a store
// over a file and its values as text, and the oracles' readings.

#include "TestSupport.h"
#include "docinfo/WriteSupport.h"
#include "pdfreader/PdfBuilder.h"

#include "core/config/ConfigurationMan.h"
#include "shell/props/MetadataPropertyStore.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace props_test {

using namespace tessivo;
using tessivo::test::PdfBuilder;

inline constexpr TFeatureSet kAllFeatures = (1u << FeatureCount) - 1;

// Objects: 1 catalog, 2 pages, 3 page, 4 packet, 5 Info, 6 content, 7 font.
// catalogExtra: further catalog entries.
inline QByteArray document(const QByteArray& info, const QByteArray& packet = {}, bool hasInfo = true,
                           const QByteArray& catalogExtra = {})
{
    PdfBuilder b("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R" + QByteArray(packet.isEmpty() ? "" : " /Metadata 4 0 R") +
                 catalogExtra + " >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 6 0 R "
             "/Resources << /Font << /F1 7 0 R >> >> >>");
    if (!packet.isEmpty())
        b.stream(4, "/Type /Metadata /Subtype /XML", packet);
    if (hasInfo)
        b.obj(5, "<<" + info + ">>");
    b.stream(6, "", "BT /F1 14 Tf 20 100 Td (Quarterly figures stay as they were) Tj ET");
    b.obj(7, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.classic(b.allInUse(8), "/Size 8 /Root 1 0 R" + QByteArray(hasInfo ? " /Info 5 0 R" : "") +
                                 " /ID " + docinfo_test::kDefaultId);
    return b.bytes();
}

inline const QByteArray kEveryField =
    "/Title (Quarterly report) /Subject (Numbers of the quarter) /Author (Ann;Bob) /Keywords (sales;2024) "
    "/Creator (Report Writer) /Producer (Maker 1.0) /CreationDate (D:20240102030405+01'00') "
    "/ModDate (D:20240506070809Z)";

inline QString writeDoc(const QString& name, const QByteArray& bytes)
{
    return docinfo_test::writeFixture(name, bytes);
}

struct Attached {
    QString name;
    QString description;
};

// A copy of source with the files attached by qpdf, under keys that sort in
// the order given.
inline QString attachedCopy(const QString& source, const QString& suffix, const std::vector<Attached>& files)
{
    const QString data = tessivo::test::testTempDir() + "/attached-data.txt";
    QFile f(data);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("attached text\n");
    f.close();
    QStringList args = {source, source + suffix};
    int i = 0;
    for (const Attached& a : files) {
        args << "--add-attachment" << data << QStringLiteral("--key=k%1").arg(i++) << "--filename=" + a.name;
        if (!a.description.isEmpty())
            args << "--description=" + a.description;
        args << "--";
    }
    const auto r = tessivo::test::runProcess("qpdf", args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return source + suffix;
}

// A kind of document the readers must get right, and what it holds.
struct ReadCase {
    const char* what;
    QByteArray bytes;
    QStringList encrypt;     // qpdf --encrypt arguments; empty: as made
    QString userPassword;    // the user password the copy gets
    uint8_t security;
    QStringList customNames; // custom values the file holds
};

// No Info, every field, both text encodings, a packet alone, custom fields,
// each standard security handler revision and a user password.
inline std::vector<ReadCase> readCases()
{
    const QByteArray utf16Title = "<FEFF03A9006D0065006700610020003A00200DE4>"; // "Ωmega : ෤"
    const QByteArray packet = docinfo_test::xmpPacket(
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title from the packet</rdf:li></rdf:Alt></dc:title>"
        "<pdf:Producer>Packet Producer 2</pdf:Producer><xmp:CreateDate>2023-01-02T03:04:05Z</xmp:CreateDate>");
    return {
        {"no Info", document({}, {}, false), {}, {}, 0, {}},
        {"every field", document(kEveryField), {}, {}, 0, {}},
        {"UTF-16 and PDFDocEncoding", document("/Title " + utf16Title + " /Author (Jos\\351 \\200 M\\374ller)"),
         {}, {}, 0, {}},
        {"XMP only", document({}, packet, false), {}, {}, 0, {}},
        {"custom fields", document("/Title (T) /Project (Apollo 11) /Due (D:20250101120000Z) /Approved (True)"),
         {}, {}, 0, {"Project", "Due", "Approved"}},
        {"R2", document(kEveryField), {"", "owner", "40"}, {}, 1, {}},
        {"R3", document(kEveryField), {"", "owner", "128", "--use-aes=n"}, {}, 1, {}},
        {"R4", document(kEveryField), {"", "owner", "128", "--use-aes=y"}, {}, 1, {}},
        {"R6", document(kEveryField), {"", "owner", "256"}, {}, 1, {}},
        {"user password", document(kEveryField), {"secret", "owner", "256"}, "secret", 2, {}},
    };
}

// The case's document written (and encrypted by qpdf) as the i-th file.
inline QString readCasePath(const ReadCase& c, int i)
{
    QString path = writeDoc(QStringLiteral("read%1.pdf").arg(i), c.bytes);
    if (!c.encrypt.isEmpty())
        path = docinfo_test::encryptedCopy(path, ".enc.pdf", c.encrypt);
    return path;
}

// The custom fields the tests use: a text, a date and a boolean field.
inline std::unique_ptr<TPDFMetadataFieldsList> customFields()
{
    return docinfo_test::fieldList(
        {"Project=<pn>Project</pn>", "Due=<pn>Due</pn><dt>2</dt>", "Approved=<pn>Approved</pn><dt>4</dt>"});
}

// Records a schema that names PDFTessivo.PDF.Project, .Due and .Approved
// (Unlisted stays unnamed) in this process's settings root.
inline void registerCustomSchema()
{
    const auto description = [](const char* name, int id, const char* type) {
        return QByteArray("<propertyDescription name=\"PDFTessivo.PDF.") + name +
               "\" formatID=\"{E09F9154-B6DC-4880-933B-C965A848B489}\" propID=\"" + QByteArray::number(id) +
               "\">\r\n<searchInfo inInvertedIndex=\"true\" isColumn=\"true\" columnIndexType=\"OnDisk\"/>\r\n"
               "<typeInfo type=\"" + type + "\" isViewable=\"true\" isQueryable=\"true\"/>\r\n"
               "<labelInfo label=\"" + name + "\"/>\r\n</propertyDescription>\r\n";
    };
    const QByteArray text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<schema "
        "xmlns=\"http://schemas.microsoft.com/windows/2006/propertydescription\" schemaVersion=\"1.0\">\r\n"
        "<propertyDescriptionList publisher=\"QMX Software\" product=\"PDF-Tessivo\">\r\n" +
        description("Project", 120, "String") + description("Due", 121, "DateTime") +
        description("Approved", 122, "Boolean") + "</propertyDescriptionList>\r\n</schema>";
    const QString path = tessivo::test::testTempDir() + "/PDFTessivo.propdesc";
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, text));
    ASSERT_EQ(PSRegisterPropertySchema(path.toStdU16String().c_str()), S_OK);
}

inline std::unique_ptr<TMetadataPropertyStore> makeStore(std::unique_ptr<TPDFMetadataFieldsList> fields = {},
                                                         TFeatureSet features = kAllFeatures,
                                                         bool keepModifiedDate = false)
{
    TPropertyHandlerOpt settings;
    settings.KeepModifiedDate = keepModifiedDate;
    if (!fields)
        fields = docinfo_test::fieldList();
    return std::make_unique<TMetadataPropertyStore>(std::move(fields), features, settings, true);
}

inline PROPERTYKEY keyOf(const QString& name)
{
    PROPERTYKEY k{};
    EXPECT_EQ(PSGetPropertyKeyFromName(reinterpret_cast<LPCWSTR>(name.utf16()), &k), S_OK) << name.toStdString();
    return k;
}

// One offered property: its canonical name, type and value.
struct Prop {
    VARTYPE vt = VT_EMPTY;
    QString text;    // VT_LPWSTR, VT_UI1 as a number
    QDateTime time;  // VT_FILETIME, UTC
};

inline Prop valueOf(const TMetadataPropertyStore& store, const PROPERTYKEY& key, HRESULT* result = nullptr)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    const HRESULT hr = store.GetValue(key, &v);
    if (result)
        *result = hr;
    Prop p;
    p.vt = v.vt;
    if (v.vt == VT_LPWSTR)
        p.text = platform::fromWide(v.pwszVal);
    else if (v.vt == VT_UI1)
        p.text = QString::number(v.bVal);
    else if (v.vt == VT_FILETIME)
        p.time = QDateTime::fromMSecsSinceEpoch(
            qint64((platform::fileTimeTicks(v.filetime) - 116444736000000000ULL) / 10000), QTimeZone::utc());
    PropVariantClear(&v);
    return p;
}

// The offered properties by canonical name, in the store's order.
inline std::vector<std::pair<QString, Prop>> offered(const TMetadataPropertyStore& store)
{
    std::vector<std::pair<QString, Prop>> out;
    DWORD count = 0;
    EXPECT_EQ(store.GetCount(&count), S_OK);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        EXPECT_EQ(store.GetAt(i, &key), S_OK);
        const int index = store.IndexOfKey(key);
        EXPECT_GE(index, 0);
        HRESULT hr = E_FAIL;
        const Prop p = valueOf(store, key, &hr);
        EXPECT_EQ(hr, S_OK);
        out.emplace_back(store.PropertyName(index), p);
    }
    return out;
}

inline QStringList namesOf(const std::vector<std::pair<QString, Prop>>& props)
{
    QStringList names;
    for (const auto& [name, p] : props)
        names << name;
    return names;
}

// "D:YYYYMMDDHHmmSS" with Z or an offset, as a UTC date.
inline QDateTime pdfDate(const QString& text)
{
    if (!text.startsWith(QLatin1String("D:")))
        return QDateTime::fromString(text, Qt::ISODate).toUTC();
    static const QRegularExpression re(
        QStringLiteral("^D:(\\d{4})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(\\d{2})(?:Z|([+-])(\\d{2})'?(\\d{2})'?)?"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    QDateTime t(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()), QTimeZone::utc());
    if (!m.captured(7).isEmpty()) {
        const int off = m.captured(8).toInt() * 3600 + m.captured(9).toInt() * 60;
        t = t.addSecs(m.captured(7) == QLatin1String("+") ? -off : off);
    }
    return t;
}

// pdfinfo's ISO dates ("2024-01-02T03:04:05+01:00") as UTC.
inline QDateTime isoDate(const QString& text) { return QDateTime::fromString(text, Qt::ISODate).toUTC(); }

// exiftool -a -G1 -s text as "[Group] Tag" -> value.
inline std::map<QString, QString> exiftoolValues(const QString& path, const QString& password = {})
{
    std::map<QString, QString> out;
    for (const QString& line : docinfo_test::exiftoolText(path, password).split('\n')) {
        const qsizetype colon = line.indexOf(QLatin1String(" : "));
        if (colon < 0)
            continue;
        out[line.left(colon).simplified().replace(QLatin1String("] "), QLatin1String("]"))] = line.mid(colon + 3).trimmed();
    }
    return out;
}

// pdfinfo -isodates without -custom: the page count, version and encryption.
inline std::map<QString, QString> pdfinfoFacts(const QString& path, const QString& password = {})
{
    QStringList args = {"-isodates"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << path;
    std::map<QString, QString> out;
    for (const QString& line : QString::fromUtf8(tessivo::test::runProcess("pdfinfo", args).out).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return out;
}

// A reading's value, or a text that names what is missing.
inline QString get(const std::map<QString, QString>& m, const QString& key)
{
    const auto it = m.find(key);
    return it == m.end() ? QStringLiteral("<no %1>").arg(key) : it->second;
}

inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString pageText(const QString& path)
{
    return QString::fromUtf8(tessivo::test::runProcess("pdftotext", {"-layout", path, "-"}).out);
}

inline int64_t mtimeNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets the file's modification time to a fixed day in the past.
inline void ageFile(const QString& path)
{
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The bytes up to and including the line end of the last "%%EOF".
inline QByteArray revisionBytes(const QByteArray& bytes)
{
    const qsizetype at = bytes.lastIndexOf("%%EOF");
    return at < 0 ? bytes : bytes.left(at + 5);
}

} // namespace props_test
