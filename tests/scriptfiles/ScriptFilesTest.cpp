// The scripts' file objects: values against pdfinfo and the file system,
// the edit and its commit judged by pdfinfo, exiftool, qpdf and pdfsig,
// hostile numbers and long values, special files, links, the dynamic
// custom-field members and the field definitions.

#include "docinfo/DocInfoFixtures.h"
#include "docinfo/WriteSupport.h"

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "TestSupport.h"
#include "scriptroot/DispatchCalls.h"

#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/reader/text/PdfDates.h"
#include "core/text/Encodings.h"
#include "scripting/host/ActiveScriptSite.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/ScriptFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::test;
using namespace docinfo_test;
using tessivo::platform::com::ComPtr;
using tessivo::scripting::test::call;
using tessivo::scripting::test::get;

// GoogleTest finds this printer by argument-dependent lookup in the global namespace, where
// QString lives, so it stays outside the anonymous namespace below. Failed comparisons then show
// the text in quotes, which makes an empty value visible.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The value goes last, after the index arguments: put(meta, "Custom", "42", nullptr, {2}) sends 2
// and then "42". The HRESULT is returned without a check, because many tests expect a refusal. The
// index list is taken by value, so a caller can use its own copy again to read the same slot back.
HRESULT put(IDispatch* object, const QString& name, const Variant& value, QString* error = nullptr,
            std::vector<Variant> index = {})
{
    index.push_back(value);
    Variant ignored;
    return invokeDispatch(object, dispIdOf(object, name), DISPATCH_PROPERTYPUT, index, &ignored, error);
}

// The result is a plain pointer without a reference of its own, and the Variant it came from is
// gone on return. It is usable while something else, here the file object, keeps the metadata
// alive; after a file object is moved to another file, the tests ask again.
IDispatch* metadataOf(IDispatch* file) { return get(file, "Metadata").dispatchValue(); }

// Sixteen custom fields: typed ones first, then plain text ones; all in
// the pdfx namespace, so they are Info entries pdfinfo shows.
QByteArray customDefinitions()
{
    // The order of the lines decides the index a script uses. Custom counts from 1, so Project is
    // Custom(1), Pieces 2, Due 3, Ratio 4 and Flag 5. Inserting a line in the middle would shift
    // the indexes used throughout the tests below.
    QByteArrayList lines;
    auto def = [&](const char* name, int type) {
        lines << QByteArray(name) + "=<pn>" + name + "</pn><nsp>pdfx</nsp><dt>" + QByteArray::number(type)
                     + "</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns>";
    };
    // The numbers choose how a put is checked, as the edge cases below show: 0 takes plain text, 1
    // an integer, 2 a date, 3 a floating point value and 4 a boolean.
    def("Project", 0);
    def("Pieces", 1);
    def("Due", 2);
    def("Ratio", 3);
    def("Flag", 4);
    // Numbering starts at 6 so that the name carries the field's Custom index: Extra6 is Custom(6)
    // and Extra16 is Custom(16), the last of 5 + 11 = 16.
    for (int i = 6; i <= 16; ++i)
        def(("Extra" + QByteArray::number(i)).constData(), 0);
    return lines.join("\r\n");
}

// The definitions go to the settings the root object reloads them from.
void defineCustomFields()
{
    // The standard fields go in first, so the custom ones take the positions after them. The field
    // table is shared by the whole process and one test below changes a type in it, so a test that
    // depends on these fields calls this before it creates its objects.
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    list.LoadDefinitions(customDefinitions());
    SaveCustomFieldsDef(list, false);
    LoadMetadataFieldsFromSettings(false);
}

// Only a null info selects the default entries; an empty but non-null byte array is passed on as
// it is. The default carries values for two of the custom fields, Project and Pieces, and leaves
// the other fourteen without one.
QString fixture(const QString& name, const QByteArray& info = {})
{
    Fixture f;
    f.info = info.isNull() ? QByteArray("/Title (Old title) /Author (Ann) /Producer (Maker 1.0) "
                                        "/CreationDate (D:20200102030405Z) /ModDate (D:20210304050607+02'00') "
                                        "/Project (P-1) /Pieces (7)")
                           : info;
    return writeFixture(name, f.bytes());
}

// Holds the root object alive for a test. Most pointers taken from it below are plain ones, so the
// Root has to stay in scope for as long as they are used.
struct Root {
    ComPtr<TQuorObject> root;
    explicit Root(const QStringList& files = {})
    {
        // The batch entries carry just a path and a null pointer. None of the files is checked
        // here, so a pipe, a folder or a missing file can be put in a batch as well.
        TBatchFileArray batch;
        for (const QString& f : files)
            batch.push_back(TBatchFile{f, nullptr});
        root = ComPtr<TQuorObject>::adopt(new TQuorObject(batch));
    }
    IDispatch* selected() const { return get(root.get(), "SelectedFiles").dispatchValue(); }
    // Positions in the batch count from 0, unlike Custom, which counts from 1.
    Variant file(int i) const { return get(selected(), "Item", {Variant::fromInt(i)}); }
    // Reaches a file that need not be in the batch. An empty pointer is the normal answer for
    // something that cannot be opened as a PDF, so callers test the result before using it. The
    // ComPtr is made in the same expression as the call, before the Variant with the result is
    // destroyed.
    ComPtr<IDispatch> open(const QString& name) const
    {
        return ComPtr<IDispatch>(call(root.get(), "CreateFileObject", DISPATCH_METHOD, {Variant::fromString(name)})
                                     .dispatchValue());
    }
};

QString text(IDispatch* object, const char* name) { return get(object, QString::fromLatin1(name)).toText(); }

// pdfinfo's plain listing (pages, encryption): "Key" -> value.
std::map<QString, QString> pdfinfoPlain(const QString& path)
{
    // A failing pdfinfo gives an empty map, which the corpus test takes as the sign that there is
    // nothing to compare with.
    const auto r = runProcess("pdfinfo", {"-enc", "UTF-8", path});
    std::map<QString, QString> info;
    if (r.exitCode != 0)
        return info;
    for (const QString& line : QString::fromUtf8(r.out).split('\n')) {
        // The line is cut at its first colon, so a time in the value stays whole: "ModDate: Thu
        // 05:06:07" gives the key "ModDate" and the value "Thu 05:06:07". Lines without a colon
        // (-1) or starting with one (0) are dropped.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            info[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return info;
}

// Nanoseconds rather than the milliseconds QFileInfo gives, so that a rewrite right after the
// first reading is still noticed. When stat fails, the zeroed structure makes the result 0.
std::int64_t mtimeNs(const QString& path)
{
    struct stat st {};
    ::stat(path.toUtf8().constData(), &st);
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

// ---- Values read

TEST(ScriptFileValues, EqualPdfinfoOnAFixture)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    defineCustomFields();
    // The title is a hex string in UTF-16 with its byte order mark: 00EF is "ï" and 20AC is "€".
    // The second lies outside Latin-1, so a reader that took the bytes one by one would be found
    // out.
    const QString path = fixture("values.pdf", "/Title <FEFF00EF20AC> /Subject (S) /Keywords (k1; k2) /Author (Ann) "
                                               "/Creator (Writer) /Producer (Maker) /CreationDate (D:20200102030405Z) "
                                               "/ModDate (D:20210304050607+02'00') /Project (P-1) /Pieces (7)");
    Root r({path});
    IDispatch* file = r.file(0).dispatchValue();
    ASSERT_TRUE(file);
    IDispatch* meta = metadataOf(file);
    auto info = pdfinfoValues(path);
    // Both sides are looked up by the same name. A key missing from the map reads as empty text,
    // so this loop alone would accept two empty answers; the literal check of the title below
    // closes that gap for one field.
    for (const char* key : {"Title", "Subject", "Keywords", "Author", "Creator", "Producer"})
        EXPECT_EQ(info[key], text(meta, key)) << key;
    EXPECT_EQ(QString::fromUtf8("ï€"), text(meta, "Title"));
    EXPECT_EQ(info["Project"], get(meta, "Custom", {Variant::fromInt(1)}).toText());
    EXPECT_EQ(info["Pieces"], get(meta, "Custom", {Variant::fromInt(2)}).toText());
    EXPECT_EQ(pdfinfoPlain(path)["Pages"].toInt(), get(file, "NumPages").intValue());
    EXPECT_EQ(QFileInfo(path).size(), get(file, "FileSize").intValue());
    EXPECT_EQ(path, text(file, "Filename"));
    // pdfinfo -isodates gives the instants with their zones.
    const auto instant = [](const QString& iso) { return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch(); };
    // Both sides become milliseconds since the epoch, so a different notation of the zone does not
    // matter. The modification date 05:06:07+02'00' has to be the instant 03:06:07 UTC; a reader
    // that ignored the offset would be two hours out.
    EXPECT_EQ(instant(info["CreationDate"]), msecsFromOaDate(get(meta, "CreationDate").doubleValue()));
    EXPECT_EQ(instant(info["ModDate"]), msecsFromOaDate(get(meta, "ModificationDate").doubleValue()));
    EXPECT_EQ("1.6", text(meta, "Version"));
    EXPECT_EQ(0, get(meta, "EncryptLevel").intValue());
    // The file's time, to the two seconds a DOS date holds.
    const double modified = msecsFromOaDate(get(file, "DateLastModified").doubleValue()) / 1000.0;
    EXPECT_NEAR(double(QFileInfo(path).lastModified().toSecsSinceEpoch()), modified, 2.0);
    // Item gives the same values by position; Count the standard ten and the custom fields.
    EXPECT_EQ(26, get(meta, "Count").intValue());
    EXPECT_EQ(text(meta, "Author"), get(meta, "Item", {Variant::fromInt(2)}).toText());
    EXPECT_EQ("1.6", get(meta, "Item", {Variant::fromInt(8)}).toText());
    EXPECT_EQ("P-1", get(meta, "Item", {Variant::fromInt(10)}).toText());
    EXPECT_TRUE(get(meta, "Item", {Variant::fromInt(-1)}).isEmpty());
}

TEST(ScriptFileValues, EqualPdfinfoOnTheCorpus)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    int compared = 0, refused = 0;
    for (const QString& path : corpusSweepPaths()) {
        if (popplerNeverEnds(QFileInfo(path).fileName())) {
            // pdfinfo would run until its time-out: the object still opens
            // the file and gives its size, which needs no oracle.
            Root root;
            // A file that does not open is passed over silently here, since no other tool can say
            // whether the refusal is right. Such files count neither as compared nor as refused.
            if (ComPtr<IDispatch> file = root.open(path))
                EXPECT_EQ(QFileInfo(path).size(), get(file.get(), "FileSize").intValue()) << path.toStdString();
            continue;
        }
        const std::map<QString, QString> info = pdfinfoPlain(path);
        if (info.empty())
            continue; // pdfinfo cannot read it (a password): nothing to compare with
        if (info.at("Encrypted").startsWith("yes"))
            continue; // the object opens files with stored passwords only
        Root root;
        ComPtr<IDispatch> file = root.open(path);
        if (!file) {
            // A file the information reader refuses (damaged beyond its
            // repair) gives no file object; counted, so few may be refused.
            EXPECT_FALSE(TPDFInfoObj(path, true).ReadOK) << path.toStdString();
            // The check before this makes sure that the information reader refuses the file too; a
            // file it can read but the object does not open fails the test. The count is weighed
            // against the compared files after the loop.
            ++refused;
            continue;
        }
        IDispatch* meta = metadataOf(file.get());
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(QFileInfo(path).size(), get(file.get(), "FileSize").intValue());
        EXPECT_EQ(info.at("Pages").toInt(), get(file.get(), "NumPages").intValue());
        // Fields pdfinfo does not list are skipped, and so are values with the replacement
        // character U+FFFD: there pdfinfo could not show the original text, so a difference would
        // prove nothing.
        for (const char* key : {"Title", "Author"})
            if (info.count(key) && !info.at(key).contains(QChar(0xFFFD))) {
                // The listing holds a value on one line and pdfinfoPlain has trimmed it. The
                // object's value therefore gets its outer blanks removed and its inner runs of
                // white space folded into single blanks before the two are compared.
                EXPECT_EQ(info.at(key), text(meta, key).simplified()) << key;
            }
        ++compared;
    }
    // Many files leave the loop early through a continue. Without a lower bound, a corpus in which
    // nothing could be compared would pass.
    EXPECT_GT(compared, corpusSweepFloor(300, 60));
    // Fewer than one refusal for ten compared files: with 300 compared, 29 refusals pass and 30
    // fail.
    EXPECT_LT(refused * 10, compared) << refused << " refused";
}

// ---- Commit

TEST(ScriptFileCommit, WrittenValuesReadBackThroughEveryOracle)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("exiftool");
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    defineCustomFields();
    const QString path = fixture("commit.pdf");
    // Taken before the first put, because the written file is later compared with it byte by byte.
    const QByteArray before = readFileBytes(path);
    Root r({path});
    IDispatch* meta = metadataOf(r.file(0).dispatchValue());
    // The puts below change a copy in memory and the file stays as it is until CommitChanges.
    // ASSERT is used because the checks after the commit mean nothing if one of these values was
    // refused.
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString(QString::fromUtf8("ï€"))));
    ASSERT_EQ(S_OK, put(meta, "Author", Variant::fromString("Bob")));
    // The blanks around the number are accepted for an integer field and do not reach the file,
    // where pdfinfo finds "42".
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString(" 42 "), nullptr, {Variant::fromInt(2)}));
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString("2024-01-02 03:04:05"), nullptr, {Variant::fromInt(3)}));
    // Given as a number and not as text, so the object itself has to turn it into text. Under the
    // locale required above, an ordinary conversion for the user would give "2,5", which is no PDF
    // number.
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromDouble(2.5), nullptr, {Variant::fromInt(4)}));
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString("yes-no?") , nullptr, {Variant::fromInt(1)}));
    // The last two of the sixteen fields, to show that the end of the list is written like its
    // beginning.
    for (int i : {15, 16})
        ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString(QStringLiteral("v%1").arg(i)), nullptr,
                            {Variant::fromInt(i)}));
    ASSERT_EQ(S_OK, put(meta, "CreationDate", Variant::fromString("2023-06-07T08:09:10")));
    // The edit is seen before it is written.
    EXPECT_EQ("Bob", text(meta, "Author"));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());

    // The bytes are read again from the disk and not asked from the object, which would show its
    // own edit even if nothing had been written.
    const QByteArray after = readFileBytes(path);
    // The update begins right after the last "%%EOF", in place of its line end.
    const QByteArray kept = before.left(before.lastIndexOf("%%EOF") + 5);
    // The commit appends to the file and does not rewrite it. Every offset in the old part stays
    // valid, and what a signature covers is not touched, which the test with the signed file
    // relies on.
    EXPECT_TRUE(after.startsWith(kept)) << "the original bytes stay the new file's prefix";
    EXPECT_GT(after.size(), before.size());
    EXPECT_TRUE(qpdfClean(path));
    auto info = pdfinfoValues(path);
    EXPECT_EQ(QString::fromUtf8("ï€"), info["Title"]);
    EXPECT_EQ("Bob", info["Author"]);
    EXPECT_EQ("42", info["Pieces"]);
    EXPECT_EQ("2.5", info["Ratio"]) << "numbers never take the locale's decimal comma";
    EXPECT_EQ("yes-no?", info["Project"]);
    EXPECT_EQ("v15", info["Extra15"]);
    EXPECT_EQ("v16", info["Extra16"]);
    EXPECT_EQ("D:20240102030405Z", info["Due"]) << "a PDF date with the local offset (UTC here)";
    EXPECT_EQ("2023-06-07T08:09:10Z", info["CreationDate"]);
    EXPECT_EQ("Maker 1.0", info["Producer"]) << "fields not edited are kept";
    const QString exif = exiftoolText(path);
    // The pattern asks for exiftool's PDF group. A title it found in another place, such as the
    // XMP packet, would be listed under another group and could not stand in for the Info entry.
    EXPECT_TRUE(exif.contains(QRegularExpression(QString::fromUtf8("\\[PDF\\]\\s+Title\\s*: ï€")))) << exif.toStdString();
    EXPECT_TRUE(exif.contains(QRegularExpression("\\[PDF\\]\\s+Extra16\\s*: v16"))) << exif.toStdString();
    // The entry reads the written values; the size is the new one.
    EXPECT_EQ(QFileInfo(path).size(), get(r.file(0).dispatchValue(), "FileSize").intValue());
    // The field's text depends on the user's locale, so it is turned back into a date and
    // formatted in a fixed way. The comparison then holds whatever order of day and month the
    // locale uses.
    EXPECT_EQ("2024-01-02 03:04:05", [&] {
        TDateTime dt = 0;
        ScriptTextToDate(get(meta, "Custom", {Variant::fromInt(3)}).toText(), dt);
        return QDateTime::fromMSecsSinceEpoch(msecsFromOaDate(dt)).toString("yyyy-MM-dd HH:mm:ss");
    }());
}

// A date custom field reads the user's locale and ISO 8601 alike, and is
// written as the same PDF date.
TEST(ScriptFileCommit, DatesInTheUsersLocaleAndInIso8601)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); // de_DE: dates as 02.01.2024
    defineCustomFields();
    const QString path = fixture("dates.pdf");
    Root r({path});
    IDispatch* meta = metadataOf(r.file(0).dispatchValue());
    // Four spellings of the same second, 2 January 2024 at 03:04:05. A reader that took the dotted
    // form as month first would write 20240201 instead of 20240102, and the last one also needs
    // the year 24 to become 2024.
    for (const char* date : {"02.01.2024 03:04:05", "2024-01-02T03:04:05", "2024-01-02 03:04:05", "02.01.24 03:04:05"}) {
        // An empty value first, so every date is a change that gets written.
        ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString(""), nullptr, {Variant::fromInt(3)}));
        ASSERT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
        QString error;
        ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString(date), &error, {Variant::fromInt(3)})) << date << error.toStdString();
        ASSERT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue()) << date;
        EXPECT_EQ("D:20240102030405Z", pdfinfoValues(path)["Due"]) << date;
    }
}

// One put and its outcome. A text in error stands for DISP_E_EXCEPTION with exactly that message;
// for an indexed put it also means that the slot keeps its former value.
struct EdgeCase {
    const char* name;
    const char* member;
    Variant index; // for Custom; Empty for a plain property
    Variant value;
    const char* error; // "" when the put succeeds
};

TEST(ScriptFileCommit, EdgeCases)
{
    defineCustomFields();
    const QString path = fixture("edges.pdf");
    // Bytes and time are both taken before the object exists. Equal bytes alone would not reveal
    // that the file had been written again with the same content.
    const QByteArray before = readFileBytes(path);
    const std::int64_t mtime = mtimeNs(path);
    Root r({path});
    IDispatch* file = r.file(0).dispatchValue();
    IDispatch* meta = metadataOf(file);

    // Reading alone and committing writes nothing, not even the file's time.
    EXPECT_EQ("Old title", text(meta, "Title"));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    EXPECT_EQ(before, readFileBytes(path));
    EXPECT_EQ(mtime, mtimeNs(path));

    // The cases run in order on the same metadata object, but just the last one is accepted, so
    // the others leave nothing behind for their successors. The date 2958466 is one day past the
    // upper end: 2958465 is 31 December 9999 when days are counted from 30 December 1899. "1,5" is
    // refused because a real number takes a decimal point.
    const EdgeCase cases[] = {
        {"not an integer", "Custom", Variant::fromInt(2), Variant::fromString("4x"), "'4x' is not a valid integer value"},
        {"not a real", "Custom", Variant::fromInt(4), Variant::fromString("1,5"), "'1,5' is not a valid floating point value"},
        {"not a boolean", "Custom", Variant::fromInt(5), Variant::fromString("maybe"), "'maybe' is not a valid boolean value"},
        {"not a date", "Custom", Variant::fromInt(3), Variant::fromString("someday"), "'someday' is not a valid date"},
        {"custom index 0", "Custom", Variant::fromInt(0), Variant::fromString("x"), "Custom: index 0 is out of range (1 to 16)"},
        {"custom index 17", "Custom", Variant::fromInt(17), Variant::fromString("x"), "Custom: index 17 is out of range (1 to 16)"},
        {"NaN date", "CreationDate", Variant(), Variant::fromDouble(std::nan("")), "'nan' is not a valid date"},
        {"date before 1601", "CreationDate", Variant(), Variant::fromString("1500-01-01"), "'1500-01-01' is not a valid date"},
        {"date after 9999", "ModificationDate", Variant(), Variant::fromDouble(2958466.0), "'2958466' is not a valid date"},
        {"a boolean number", "Custom", Variant::fromInt(5), Variant::fromString("0"), ""},
    };
    for (const EdgeCase& c : cases) {
        QString error;
        std::vector<Variant> index;
        if (!c.index.isEmpty())
            index.push_back(c.index);
        // Read before the put, so that a refusal can be checked against the value the slot held,
        // whatever that was. Plain properties have no such check.
        const QString previous = c.index.isEmpty() ? QString() : get(meta, c.member, index).toText();
        const HRESULT hr = put(meta, c.member, c.value, &error, index);
        // Tests the first character of the message, so "" counts as no error expected.
        if (*c.error) {
            EXPECT_EQ(DISP_E_EXCEPTION, hr) << c.name;
            EXPECT_EQ(QString::fromUtf8(c.error), error) << c.name;
            if (!c.index.isEmpty()) {
                EXPECT_EQ(previous, get(meta, c.member, index).toText()) << c.name << ": the copy keeps its value";
            }
        } else {
            EXPECT_EQ(S_OK, hr) << c.name << ": " << error.toStdString();
        }
    }
    // The effect of the last case above: "0" was taken for the boolean field and reads back as the
    // word "False", not as the text that was put.
    EXPECT_EQ("False", get(meta, "Custom", {Variant::fromInt(5)}).toText());
    // Custom reads any slot up to 100 and nothing beyond; Calculated is always empty.
    EXPECT_EQ("", get(meta, "Custom", {Variant::fromInt(100)}).toText());
    EXPECT_EQ("", get(meta, "Custom", {Variant::fromInt(101)}).toText());
    EXPECT_EQ("", get(meta, "Calculated", {Variant::fromInt(1)}).toText());

    // The same Item twice is one object and sees the same edits; Item(Count) is nothing.
    IDispatch* selected = r.selected();
    // The pointers are compared, not the values. Two separate objects for one entry could hold two
    // different edits, and which of them a commit wrote would depend on how the script had reached
    // the file.
    EXPECT_EQ(get(selected, "Item", {Variant::fromInt(0)}).dispatchValue(), file);
    EXPECT_EQ("False", get(metadataOf(get(selected, "Item", {Variant::fromInt(0)}).dispatchValue()), "Custom",
                           {Variant::fromInt(5)}).toText());
    EXPECT_EQ(1, get(selected, "Count").intValue());
    EXPECT_EQ(nullptr, get(selected, "Item", {Variant::fromInt(1)}).dispatchValue());
    EXPECT_EQ(nullptr, get(selected, "Item", {Variant::fromInt(-1)}).dispatchValue());

    // Version and level change the entry in memory only.
    const struct {
        const char* text;
        int version;
    } versions[] = {{"1.7", 17}, {"abc", 0}, {"2.0.1", 0}, {"", 0}};
    // The version is kept as a number, major times ten plus minor, so "1.7" becomes 17. Text that
    // is not of this form, such as "abc", "2.0.1" or nothing at all, is accepted and stored as 0;
    // it is not an error.
    for (const auto& v : versions) {
        ASSERT_EQ(S_OK, put(meta, "Version", Variant::fromString(v.text)));
        EXPECT_EQ(FormatPDFVersion(v.version), text(meta, "Version")) << v.text;
    }
    // 0x85 is 128 + 5. The read gives 5, so the high bit is not part of the level a script sees.
    ASSERT_EQ(S_OK, put(meta, "EncryptLevel", Variant::fromInt(0x85)));
    EXPECT_EQ(5, get(meta, "EncryptLevel").intValue());
    ASSERT_EQ(S_OK, put(file, "NumPages", Variant::fromInt(9)));
    EXPECT_EQ(9, get(file, "NumPages").intValue());
    // Version, level and page count were changed and a boolean was put, yet nothing was committed
    // since, so the file still has its first bytes.
    EXPECT_EQ(before, readFileBytes(path));
    EXPECT_FALSE(get(file, "Locked").boolValue());
}

TEST(ScriptFileCommit, HostileNumbersAreErrors)
{
    defineCustomFields();
    const QString path = fixture("hostile.pdf");
    Root r({path});
    IDispatch* file = r.file(0).dispatchValue();
    IDispatch* meta = metadataOf(file);
    const double inf = std::numeric_limits<double>::infinity();
    // Two kinds of refusal: NaN and a fraction are no whole number and give a type mismatch;
    // infinity and numbers beyond 32 bits give an overflow. 2^32 is there because cut to 32 bits
    // it would become 0 and quietly select the first file; 2^31 is one more than the largest int,
    // 2147483647.
    const struct {
        const char* name;
        IDispatch* object;
        const char* member;
        WORD flags;
        std::vector<Variant> args;
        HRESULT expected;
    } cases[] = {
        {"Item NaN", meta, "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(std::nan(""))}, DISP_E_TYPEMISMATCH},
        {"Item infinity", meta, "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(inf)}, DISP_E_OVERFLOW},
        {"Item 1e300", meta, "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(1e300)}, DISP_E_OVERFLOW},
        {"Item 2.5", meta, "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(2.5)}, DISP_E_TYPEMISMATCH},
        {"Custom -infinity", meta, "Custom", DISPATCH_PROPERTYGET, {Variant::fromDouble(-inf)}, DISP_E_OVERFLOW},
        {"files Item 1e300", r.selected(), "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(1e300)}, DISP_E_OVERFLOW},
        {"files Item 2^32", r.selected(), "Item", DISPATCH_PROPERTYGET, {Variant::fromDouble(4294967296.0)},
         DISP_E_OVERFLOW},
        {"EncryptLevel NaN", meta, "EncryptLevel", DISPATCH_PROPERTYPUT, {Variant::fromDouble(std::nan(""))},
         DISP_E_TYPEMISMATCH},
        {"NumPages 2^31", file, "NumPages", DISPATCH_PROPERTYPUT, {Variant::fromDouble(2147483648.0)}, DISP_E_OVERFLOW},
        {"NumPages 1e300", file, "NumPages", DISPATCH_PROPERTYPUT, {Variant::fromDouble(1e300)}, DISP_E_OVERFLOW},
    };
    for (const auto& c : cases) {
        Variant result;
        EXPECT_EQ(c.expected, invokeDispatch(c.object, dispIdOf(c.object, c.member), c.flags, c.args, &result))
            << c.name;
    }
    // Two puts of the page count were refused above. It still has the value read from the file and
    // not part of a number that was cut short.
    EXPECT_EQ(1, get(file, "NumPages").intValue()) << "a refused put changes nothing";
    EXPECT_FALSE(metadataOf(file) == nullptr);
}

TEST(ScriptFileCommit, AllCustomFieldsAndTheDateThatNoLongerParses)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    defineCustomFields();
    const QString path = fixture("nolonger.pdf");
    Root r({path});
    IDispatch* meta = metadataOf(r.file(0).dispatchValue());
    // Set while the field was text; it became a date before the commit.
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString("next week"), nullptr, {Variant::fromInt(6)}));
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString("never written")));
    // The table counts from 0 and starts with the standard fields, so 5 places after them is the
    // sixth custom field, Extra6, the same slot as Custom(6). Changing the type here makes a value
    // that was accepted as text invalid at the commit.
    MetadataFields().GetField(StandardInfoKeyCount + 5)->ValueType = mvtDate;
    const QByteArray before = readFileBytes(path);
    HRESULT hr = S_OK;
    QString error;
    // A commit covers several fields, so its message starts with the name of the field at fault.
    // The title was valid, yet it is not written either: one bad field stops the whole commit
    // before the file is touched.
    call(meta, "CommitChanges", DISPATCH_METHOD, {}, &hr, &error);
    EXPECT_EQ(DISP_E_EXCEPTION, hr);
    EXPECT_EQ("Extra6: 'next week' is not a valid date", error);
    EXPECT_EQ(before, readFileBytes(path)) << "nothing is written";
    EXPECT_EQ("never written", text(meta, "Title")) << "the edit stays open";
    // Mended: the script corrects it and commits again.
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString("2025-05-06 07:08:09"), nullptr, {Variant::fromInt(6)}));
    // The same object commits after the correction, and the title set before the failure goes out
    // with it. A failed commit must therefore not drop the edits.
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    auto info = pdfinfoValues(path);
    EXPECT_EQ("never written", info["Title"]);
    EXPECT_EQ("D:20250506070809Z", info["Extra6"]);
}

TEST(ScriptFileCommit, LongValues)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    defineCustomFields();
    const QString path = fixture("long.pdf");
    Root r({path});
    IDispatch* meta = metadataOf(r.file(0).dispatchValue());
    // The last character differs from the rest, so a value cut off anywhere, even by one
    // character, no longer compares equal.
    const QString hundredThousand = QString(100000, QChar('a')) + QString::fromUtf8("€");
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString(hundredThousand)));
    ASSERT_EQ(S_OK, put(meta, "Custom", Variant::fromString(hundredThousand), nullptr, {Variant::fromInt(1)}));
    QString error;
    // Two million characters exceed the limit of 1048576, which is 2^20. The refusal comes from
    // the put itself and not from the later commit, and the author keeps its old value.
    EXPECT_EQ(DISP_E_EXCEPTION, put(meta, "Author", Variant::fromString(QString(2000000, QChar('b'))), &error));
    EXPECT_EQ("Author: value too long (more than 1048576 characters)", error);
    EXPECT_EQ(DISP_E_EXCEPTION,
              put(meta, "Custom", Variant::fromString(QString(2000000, QChar('b'))), &error, {Variant::fromInt(16)}));
    EXPECT_EQ("Extra16: value too long (more than 1048576 characters)", error);
    EXPECT_EQ("Ann", text(meta, "Author"));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    EXPECT_TRUE(qpdfClean(path));
    // A new reader takes the values from the disk, so the comparison does not depend on what the
    // script object remembers. It counts custom fields from 0: its field 0 is the one written as
    // Custom(1).
    TPDFInfoObj again(path, true);
    EXPECT_EQ(hundredThousand, PDFTextStringToWide(again.GetStandardField(1)));
    EXPECT_EQ(hundredThousand, PDFTextStringToWide(again.GetCustomField(0)));
}

// ---- Special files

TEST(ScriptFileSpecial, FifosFoldersAndMissingFilesGiveNothing)
{
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does so
    // here. The kind of the file must be found out before it is opened, or the test would hang.
    const QString fifo = testTempDir() + "/pipe.pdf";
    ASSERT_EQ(0, ::mkfifo(fifo.toUtf8().constData(), 0600));
    const QString folder = testTempDir() + "/folder.pdf";
    QDir().mkpath(folder);
    const QString notPdf = testTempDir() + "/plain.pdf";
    writeFileBytes(notPdf, "hello");
    Root r({fifo, folder});
    QElapsedTimer clock;
    clock.start();
    // The null name at the end stands for a script that passes no text. All of these must give no
    // object, whereas the same pipe and folder in a batch do give one below.
    for (const QString& name : {fifo, folder, notPdf, testTempDir() + "/missing.pdf", QString()})
        EXPECT_FALSE(r.open(name)) << name.toStdString();
    // A batch entry of that kind gives no values but errors naming it, without
    // waiting on the pipe.
    const struct {
        QString name, why;
    } entries[] = {{fifo, "it is not a regular file"}, {folder, "Is a directory"}};
    // The entries stand in the order of the batch given to the Root, so one index serves for both.
    for (int i : {0, 1}) {
        IDispatch* file = r.file(i).dispatchValue();
        ASSERT_TRUE(file);
        const QString cannot = entries[i].name + " cannot be read: " + entries[i].why;
        // One member of the metadata and one of the file object itself, since both have to report
        // the reason. The pair carries the object on which the member is called.
        for (const auto& [object, member] : {std::pair{metadataOf(file), "Title"}, std::pair{file, "NumPages"}}) {
            HRESULT hr = S_OK;
            QString error;
            call(object, member, DISPATCH_PROPERTYGET, {}, &hr, &error);
            EXPECT_EQ(DISP_E_EXCEPTION, hr) << member;
            EXPECT_EQ(QString::fromLatin1(member) + ": " + cannot, error);
        }
    }
    EXPECT_LT(clock.elapsed(), 60000) << "nothing waited for a writer of the pipe";
}

// Files that cannot be read, asked for their values by a script: every value
// the file cannot give is a script error naming the member, the file and
// why; what is known of such a file (its size, the header's version, the
// encryption level, a page count readable before the password) still reads.
TEST(ScriptFileSpecial, UnreadableFilesAreScriptErrors)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString dir = testTempDir() + "/unreadable/";
    QDir().mkpath(dir);
    const QString good = fixture("unreadable-good.pdf", "/Title (Good) /Author (Ann) /CreationDate (D:20200102030405Z)");
    const QString damaged = dir + "damaged.pdf";
    // A header followed by an object that breaks off in the middle. The version in the header can
    // still be read and gives "1.4", while everything that needs the document's objects fails.
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.4\n1 0 obj\n<< /Type /Catal"));
    const QString notPdf = dir + "letter.pdf";
    ASSERT_TRUE(writeFileBytes(notPdf, "Dear reader,\nthis is no PDF.\n"));
    const QString missing = dir + "missing.pdf";
    // Behind a user password: the page tree of the first in plain objects
    // (its count readable), of the second inside an encrypted object stream.
    const QString plainTree = encryptedCopy(fixture("unreadable-locked.pdf", "/Title (Locked)"), ".aes.pdf",
                                            {"user", "owner", "256"}, {"--object-streams=disable"});
    const QString packedTree = encryptedCopy(fixture("unreadable-packed.pdf", "/Title (Packed)"), ".rc4.pdf",
                                             {"user", "owner", "128", "--use-aes=n"}, {"--object-streams=generate"});
    // Takes the three characters after "%PDF-", so "%PDF-1.6" gives "1.6". The expected version
    // comes from the bytes of the encrypted copy because qpdf may raise it when it encrypts.
    auto version = [](const QString& path) { return QString::fromLatin1(readFileBytes(path).mid(5, 3)); };
    auto size = [](const QString& path) { return QString::number(QFileInfo(path).size()); };

    // What each read gives: a value, or "!" and the error.
    const QStringList members = {"NumPages", "Title", "CreationDate", "Item(2)", "Custom(1)", "first of the enumeration",
                                 "Version", "EncryptLevel", "FileSize", "DateLastModified"};
    const QString reads = "[function (f) { return f.NumPages; }, function (f) { return f.Metadata.Title; },"
                          " function (f) { return f.Metadata.CreationDate == null ? 'none' : 'set'; },"
                          " function (f) { return f.Metadata.Item(2); }, function (f) { return f.Metadata.Custom(1); },"
                          " function (f) { return new Enumerator(f.Metadata).item(); },"
                          " function (f) { return f.Metadata.Version; }, function (f) { return f.Metadata.EncryptLevel; },"
                          " function (f) { return f.FileSize; }, function (f) { return f.DateLastModified == null ? 'none' : 'set'; }]";
    // Builds what the script below records for a failed read: the "!" is put in front by its
    // catch, and the rest is the message of the error. A real value could not be mistaken for it
    // here.
    const auto err = [](const QString& member, const QString& path, const QString& why) {
        return "!" + member + ": " + path + " cannot be read: " + why;
    };
    const QString notRead = "it is not a PDF document or it is damaged";
    const QString locked = "it needs a password";
    const QString gone = "No such file or directory";
    // The expected row for one file. EncryptLevel is 0 for the plain file and 2 for the two that
    // need a password, and it reads without that password; the two locked files differ in whether
    // the page count can be had as well.
    const struct Case {
        QString path;
        QStringList values;
    } cases[] = {
        {good, {"1", "Good", "set", "Ann", "", "Good", "1.6", "0", size(good), "set"}},
        {damaged,
         {err("NumPages", damaged, notRead), err("Title", damaged, notRead), err("CreationDate", damaged, notRead),
          err("Item", damaged, notRead), err("Custom", damaged, notRead), err("Enumerator: _NewEnum", damaged, notRead), "1.4",
          err("EncryptLevel", damaged, notRead), size(damaged), "set"}},
        {notPdf,
         {err("NumPages", notPdf, notRead), err("Title", notPdf, notRead), err("CreationDate", notPdf, notRead),
          err("Item", notPdf, notRead), err("Custom", notPdf, notRead), err("Enumerator: _NewEnum", notPdf, notRead),
          err("Version", notPdf, notRead), err("EncryptLevel", notPdf, notRead), size(notPdf), "set"}},
        {missing,
         {err("NumPages", missing, gone), err("Title", missing, gone), err("CreationDate", missing, gone),
          err("Item", missing, gone), err("Custom", missing, gone), err("Enumerator: _NewEnum", missing, gone),
          err("Version", missing, gone), err("EncryptLevel", missing, gone), err("FileSize", missing, gone),
          err("DateLastModified", missing, gone)}},
        {plainTree,
         {"1", err("Title", plainTree, locked), err("CreationDate", plainTree, locked), err("Item", plainTree, locked),
          err("Custom", plainTree, locked), err("Enumerator: _NewEnum", plainTree, locked), version(plainTree), "2",
          size(plainTree), "set"}},
        {packedTree,
         {err("NumPages", packedTree, locked), err("Title", packedTree, locked), err("CreationDate", packedTree, locked),
          err("Item", packedTree, locked), err("Custom", packedTree, locked), err("Enumerator: _NewEnum", packedTree, locked),
          version(packedTree), "2", size(packedTree), "set"}},
    };
    // The batch follows the order of the cases, so row i of the script's result belongs to case i.
    TBatchFileArray batch;
    for (const Case& c : cases)
        batch.push_back(TBatchFile{c.path, nullptr});
    TvrtActiveScriptSite site;
    QStringList errors;
    // Collects what the script does not catch. The failed reads are caught inside the script and
    // end up in the rows, so this list has to stay empty.
    site.OnError = [&](TvrtActiveScriptSite*, int, int, const QString&, const QString& d, DWORD) { errors << d; };
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject(batch));
    root->Site = &site;
    site.AddNamedObject("quor", root.get(), false);
    // Each read has its own try, so one failure does not hide the reads after it, and String makes
    // numbers comparable with the expected text. The rows go into the script variable out, which
    // the evaluation below fetches.
    site.Execute("var reads = " + reads + "; var out = [];"
                 "for (var e = new Enumerator(quor.SelectedFiles); !e.atEnd(); e.moveNext()) {"
                 "  var f = e.item(), row = [];"
                 "  for (var i = 0; i < reads.length; i++) {"
                 "    try { row.push(String(reads[i](f))); } catch (x) { row.push('!' + x.message); } }"
                 "  out.push(row); }",
                 0);
    Variant v;
    // Handed over as JSON because the messages contain paths, colons and spaces, which would make
    // a simple separator unreliable.
    site.EvaluateExpression("JSON.stringify(out)", 0, v);
    // The root points at the local site, so the pointer is cleared once the scripts are done and
    // before either of them goes out of scope.
    root->Site = nullptr;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(v.deref().toText().toUtf8()).array();
    // The missing and the damaged files must have rows too: the enumeration has to go on past a
    // file that cannot be read. ASSERT guards the indexing in the loop below.
    ASSERT_EQ(rows.size(), int(std::size(cases))) << v.deref().toText().toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QJsonArray got = rows[int(i)].toArray();
        ASSERT_EQ(got.size(), members.size()) << cases[i].path.toStdString();
        for (int m = 0; m < members.size(); ++m)
            EXPECT_EQ(got[m].toString(), cases[i].values[m])
                << cases[i].path.toStdString() << ": " << members[m].toStdString();
    }
}

TEST(ScriptFileSpecial, ALinkInTheBatchStaysALink)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    defineCustomFields();
    const QString target = fixture("target.pdf");
    const QString link = testTempDir() + "/link.pdf";
    ASSERT_TRUE(QFile::link(target, link));
    Root r({link});
    IDispatch* meta = metadataOf(r.file(0).dispatchValue());
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString("through the link")));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    // Writing a new file and renaming it over the link's own name would leave a regular file here
    // and an unchanged target. The commit has to follow the link and write to what it points at.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ("through the link", pdfinfoValues(target)["Title"]);
}

TEST(ScriptFileSpecial, SizeOfAFileAbove2GiB)
{
    // Header, a 3 GiB hole, then the objects: sparse, so it costs no disk.
    const qint64 gap = 3LL << 30;
    const QString path = testTempDir() + "/huge.pdf";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
    ASSERT_TRUE(f.seek(gap));
    QByteArray body;
    std::vector<qint64> offsets;
    // The offset is noted before the object is appended and includes the hole, since the table
    // needs positions in the file and not in body. The object's number is the count after the
    // push, so the first is 1, as the references in the texts below expect.
    auto obj = [&](const QByteArray& text) {
        offsets.push_back(gap + body.size());
        body += QByteArray::number(qlonglong(offsets.size())) + " 0 obj\n" + text + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
    obj("<< /Title (Huge) >>");
    // Taken before the table is appended, because startxref has to name the table's first byte.
    const qint64 xref = gap + body.size();
    body += "xref\n0 5\n0000000000 65535 f \n";
    // An entry has a fixed length of 20 bytes: ten digits, a blank, five digits, a blank, the
    // letter, a blank and the line end. Offsets just above 3221225472 still fill exactly ten
    // digits. With the free entry 0 and four objects this makes the five entries announced in "0
    // 5".
    for (qint64 o : offsets)
        body += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    body += "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    f.write(body);
    f.close();
    Root r;
    ComPtr<IDispatch> file = r.open(path);
    ASSERT_TRUE(file);
    // The size does not fit an int, so it is read as a double, which holds whole numbers of this
    // magnitude exactly.
    const Variant size = get(file.get(), "FileSize");
    double d = 0;
    ASSERT_TRUE(SUCCEEDED(size.toDouble(&d)));
    EXPECT_EQ(double(gap + body.size()), d);
    // The title lies behind the hole, so reading it proves that offsets above 2 GiB are followed
    // as well and not just reported.
    EXPECT_EQ("Huge", text(metadataOf(file.get()), "Title"));
}

TEST(ScriptFileSpecial, ASignedFileKeepsItsSignature)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfsig");
    const QString path = testTempDir() + "/signed.pdf";
    ASSERT_TRUE(QFile::copy(qpdfCorpusDir() + "/digitally-signed.pdf", path));
    // QFile::copy also copies the permissions, and a write-protected corpus file would make the
    // commit fail for a reason this test is not about.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray before = readFileBytes(path);
    Root r;
    ComPtr<IDispatch> file = r.open(path);
    ASSERT_TRUE(file);
    IDispatch* meta = metadataOf(file.get());
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString("signed and titled")));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    // The signature covers ranges of the original bytes. The whole old file, up to its last byte,
    // therefore has to stay the beginning of the new one; the title goes into an appended update.
    EXPECT_TRUE(readFileBytes(path).startsWith(before));
    EXPECT_EQ("signed and titled", pdfinfoValues(path)["Title"]);
    const auto sig = runProcess("pdfsig", {path});
    EXPECT_TRUE(sig.out.contains("Signature is Valid")) << sig.out.toStdString();
}

TEST(ScriptFileSpecial, AnAes256FileWithAnEmptyUserPassword)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // With an empty user password the file opens without asking for one, so its values can be read
    // and written although it is encrypted. Its level is 1, while the files that need a password
    // in the test above give 2.
    const QString path = encryptedCopy(fixture("plain-aes.pdf"), ".aes.pdf", {"", "owner", "256"});
    Root r;
    ComPtr<IDispatch> file = r.open(path);
    ASSERT_TRUE(file);
    IDispatch* meta = metadataOf(file.get());
    EXPECT_EQ("Old title", text(meta, "Title"));
    EXPECT_EQ(1, get(meta, "EncryptLevel").intValue());
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString(QString::fromUtf8("verschlüsselt"))));
    EXPECT_TRUE(call(meta, "CommitChanges", DISPATCH_METHOD).boolValue());
    EXPECT_TRUE(qpdfClean(path));
    // pdfinfo reads the title back through the file's encryption. The new string must therefore
    // have been written encrypted like the rest, or it would come out garbled.
    EXPECT_EQ(QString::fromUtf8("verschlüsselt"), pdfinfoValues(path)["Title"]);
}

// ---- Moving, selecting, dynamic members, definitions

TEST(ScriptFileObject, SetBatchFileDropsTheEditAndReadsTheNewFile)
{
    defineCustomFields();
    const QString first = fixture("first.pdf");
    const QString second = fixture("second.pdf", "/Title (Second) /Author (Zed)");
    const QByteArray firstBytes = readFileBytes(first);
    // Created directly and not through the root object, because SetBatchFile and GetMetadataObject
    // are called on the class itself and not through IDispatch.
    auto file = ComPtr<TVeskAutomationFile>::adopt(new TVeskAutomationFile(TBatchFile{first, nullptr}, true));
    IDispatch* meta = metadataOf(file.get());
    ASSERT_EQ(S_OK, put(meta, "Title", Variant::fromString("edited")));
    EXPECT_TRUE(file->GetMetadataObject()->EditStarted());
    // Moves the existing object to another file. The open edit belongs to the first file and is
    // dropped; kept, it would be written into the second file by the next commit.
    file->SetBatchFile(TBatchFile{second, nullptr});
    EXPECT_FALSE(file->GetMetadataObject()->EditStarted());
    EXPECT_EQ("Second", text(metadataOf(file.get()), "Title"));
    EXPECT_EQ(second, text(file.get(), "Filename"));
    // There is no edit to write now, and that counts as success, as with a commit after mere
    // reading.
    EXPECT_TRUE(call(metadataOf(file.get()), "CommitChanges", DISPATCH_METHOD).boolValue());
    EXPECT_EQ(firstBytes, readFileBytes(first)) << "the dropped edit never reaches the first file";
}

TEST(ScriptFileObject, SelectedIsTheEntrysSelectionBit)
{
    const QString path = fixture("select.pdf");
    TBatchFileArray batch{TBatchFile{path, nullptr}};
    // The information objects are attached before the list is made, because the selection is kept
    // in them. That is how a put through the list becomes visible in this batch's entry below.
    AttachInfoObjects(batch);
    auto list = ComPtr<TBatchFilesList>::adopt(new TBatchFilesList(batch, TBatchFilesList::TItemClass::Selectable));
    IDispatch* file = get(list.get(), "Item", {Variant::fromInt(0)}).dispatchValue();
    ASSERT_TRUE(file);
    // Looked up in lower case and used with a capital letter below: names are found without regard
    // to case. The member is not part of the interface and gets the first of the dynamic ids.
    EXPECT_EQ(FirstDynamicDispId, dispIdOf(file, "selected"));
    EXPECT_FALSE(get(file, "Selected").boolValue());
    ASSERT_EQ(S_OK, put(file, "Selected", Variant::fromBool(true)));
    // The whole field is compared, so setting the selection must not turn on another bit.
    EXPECT_EQ(TVeskAutomationFileSelectable::SelectedFlag, batch[0].InfoObj->FileFlags);
    // A get with arguments and a put without the put argument are refused.
    Variant out;
    DISPPARAMS one;
    Variant arg = Variant::fromInt(1);
    one.rgvarg = &arg;
    one.cArgs = 1;
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, file->Invoke(FirstDynamicDispId, 0, DISPATCH_PROPERTYGET, &one, &out, nullptr, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, file->Invoke(FirstDynamicDispId, 0, DISPATCH_PROPERTYPUT, &one, &out, nullptr, nullptr));
    // The interface's members stay reachable.
    EXPECT_EQ("Old title", text(metadataOf(file), "Title"));
}

TEST(ScriptFileObject, ScriptsReachCustomFieldsByName)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    defineCustomFields();
    const QString path = fixture("script.pdf");
    TvrtActiveScriptSite site;
    QStringList errors;
    site.OnError = [&](TvrtActiveScriptSite*, int, int, const QString&, const QString& d, DWORD) { errors << d; };
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject({TBatchFile{path, nullptr}}));
    root->Site = &site;
    site.AddNamedObject("quor", root.get(), false);
    // A field is reached by its own name, m.Pieces, and by its index, Custom(2), and both have to
    // show the same edit. The refused 'eight' leaves the 8 that was put just before. The field
    // list counts from 0, so Item(10) is the first custom field and Item(Count) is already
    // outside.
    site.Execute("var out = []; var e = new Enumerator(quor.SelectedFiles);"
                 "for (; !e.atEnd(); e.moveNext()) { var m = e.item().Metadata;"
                 "  var n = 0, first; for (var k = new Enumerator(m); !k.atEnd(); k.moveNext()) { if (!n) first = k.item(); n++; }"
                 "  out.push(n, first, m.Project, m.Pieces); m.Project = 'P-7'; m.Pieces = '8';"
                 "  try { m.Pieces = 'eight'; } catch (x) { out.push(x.message); }"
                 "  out.push(m.Project, m.Custom(2), m.CommitChanges()); }"
                 "var f = quor.MetadataFieldsInfo; out.push(f.Count, f.Item(10).PropertyName, f.Item(10).Caption,"
                 "  f.Item(9).PropertyName, f.Item(7).Caption);"
                 "try { f.Item(f.Count); } catch (x) { out.push(x.message); }",
                 0);
    Variant v;
    site.EvaluateExpression("out.join('|')", 0, v);
    root->Site = nullptr;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ("26|Old title|P-1|7|'eight' is not a valid integer value|P-7|8|true|26|Project|Project|EncryptLevel|"
              "Modification Date|Item: index 26 is out of range (0 to 25)",
              v.deref().toText());
    // The script committed after the refused put, so the file must hold the last accepted values.
    auto info = pdfinfoValues(path);
    EXPECT_EQ("P-7", info["Project"]);
    EXPECT_EQ("8", info["Pieces"]);
}

TEST(ScriptFileObject, EveryMemberAnswers)
{
    Root r;
    ComPtr<IDispatch> file = r.open(fixture("pages.pdf"));
    ASSERT_TRUE(file);
    // The error text is checked besides the result code, so that a member that merely reports it
    // is not available does not count as an answer.
    for (const char* name : {"Pages", "BookmarkRoot", "AttachmentRoot", "EmbeddedFiles", "Annotations"}) {
        HRESULT hr = S_OK;
        QString error;
        call(file.get(), name, DISPATCH_PROPERTYGET, {}, &hr, &error);
        EXPECT_EQ(S_OK, hr) << name;
        EXPECT_FALSE(error.contains("not available in this build")) << name;
    }
    HRESULT merged = S_OK;
    EXPECT_TRUE(call(r.root.get(), "CreateDocumentMerger", DISPATCH_METHOD, {}, &merged).dispatchValue());
    EXPECT_EQ(S_OK, merged);
    // Goes through the interface's own table, so a member added there is checked here without a
    // change to this test. Each name has to lead to the id the table gives it.
    for (const TTypeMember& m : FileObjectInterface().members)
        EXPECT_EQ(m.dispId, dispIdOf(file.get(), QString::fromLatin1(m.name))) << m.name;
    HRESULT hr = S_OK;
    call(file.get(), "Close", DISPATCH_METHOD, {}, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("Old title", text(metadataOf(file.get()), "Title")) << "Close leaves the values readable";
}

// ---- In a run thread

namespace {

// EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot be
// used in a function with a result. The file is named after the script, so two lists in one test
// need different names.
QString writeScriptList(const QString& name, const QString& code)
{
    TActiveScriptsList list;
    list.AddScript(name, QStringLiteral("JScript"), code);
    const QString path = testTempDir() + "/" + name + ".dat";
    QString error;
    EXPECT_TRUE(list.SaveToFile(path, false, &error)) << error.toStdString();
    return path;
}

// The probe prints one JSON object per line, and those with code 4 carry the text of an Echo. A
// line that is no JSON gives an empty object with code 0 and is left out like the other codes.
QStringList echoes(const QByteArray& out)
{
    QStringList texts;
    for (const QByteArray& line : out.split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("code").toInt() == 4)
            texts << o.value("text").toString();
    return texts;
}

} // namespace

TEST(ScriptFileRun, TheBatchIsSelectedFilesAndTheOpenDialogAnswers)
{
    const QString one = fixture("run-one.pdf", "/Title (One)");
    const QString two = fixture("run-two.pdf", "/Title (Two)");
    const QString picked = fixture("run-picked.pdf", "/Title (Picked)");
    // The folder is cut off the name so that the expected text does not depend on the temporary
    // directory. The last part of the second echo asks for a file that does not exist and has to
    // get null, not an error.
    const QString list = writeScriptList(
        "Walk", "var e = new Enumerator(SelectedFiles);"
                "for (; !e.atEnd(); e.moveNext()) Echo(e.item().Filename.replace(/.*\\//, '') + '=' + e.item().Metadata.Title);"
                "var d = OpenDialog; if (d.Execute()) { var f = CreateFileObject(d.FileName);"
                "  Echo(f.Metadata.Title + '/' + f.NumPages + '/' + (CreateFileObject(d.FileName + '.none') === null)); }"
                "else Echo('cancelled');");
    ProcessResult r = runProbe({"script", "thread", list, "0", "--file", one, "--file", two, "--reply-open", picked});
    ASSERT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ(QStringList({"run-one.pdf=One", "run-two.pdf=Two", "Picked/1/true"}), echoes(r.out)) << r.out.constData();
    // Without an answer nobody confirms the dialog.
    r = runProbe({"script", "thread", list, "0"});
    EXPECT_EQ(QStringList({"cancelled"}), echoes(r.out)) << r.out.constData();
}

TEST(ScriptFileRun, AStopInALoopOfCommitsLeavesAWholeFile)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString path = fixture("loop.pdf");
    // The loop has no end of its own. It echoes once, after the third commit, so the stop arrives
    // when the file has already been written several times and further commits are under way.
    const QString list = writeScriptList(
        "Loop", "var m = SelectedFiles(0).Metadata; var i = 0;"
                "while (true) { m.Title = (i % 2) ? 'two' : 'one'; m.CommitChanges(); if (++i == 3) Echo('going'); }");
    const ProcessResult r = runProbe({"script", "thread", list, "0", "--file", path, "--stop-on", "4"});
    ASSERT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ(QStringList({"going"}), echoes(r.out));
    EXPECT_TRUE(qpdfClean(path));
    const QString title = pdfinfoValues(path)["Title"];
    // The stop can fall between any two commits, so either title is right. What must not appear is
    // the old title or a file that qpdf finds broken, the sign of an update written halfway.
    EXPECT_TRUE(title == "one" || title == "two") << title.toStdString();
}
