// The metadata columns of both libraries through tessivo-host: one provider
// per run asked for several files, the same table in the 32-bit and the
// 64-bit view, values against pdfinfo, and the ids nobody offered.

#include "../shellext32/MenuHostFixture.h"
#include "../infoedit/InfoEditFixtures.h"

#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

using namespace tessivo;
using namespace tessivo::test;

namespace {

const QString kSummary = QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9} ");
const QString kOwn = QStringLiteral("{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F} ");

// A column's date ("2024/01/02:02:04:05.000", UTC) as a point in time.
QDateTime columnDate(const QJsonValue& v)
{
    QDateTime t = QDateTime::fromString(v.toString(), QStringLiteral("yyyy/MM/dd:HH:mm:ss.zzz"));
    t.setTimeZone(QTimeZone(QByteArrayLiteral("UTC")));
    return t;
}

class Columns64Host : public ShellMenuHost {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        ShellMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        library64 = inst + "/libPDFTessivo64.so";
        ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo64.so"), library64));
        ASSERT_EQ(in(64, {"--register", library64}).exitCode, 0);
        auto fields = std::make_unique<TPDFMetadataFieldsList>();
        fields->AddStandardFields();
        fields->LoadDefinitions("Project=<pn>Project</pn>");
        fields->LoadDefinitions("Count=<pn>Count</pn><dt>1</dt>");
        fields->LoadDefinitions("Due=<pn>Due</pn><dt>2</dt>");
        fields->PrepareXMPMappings();
        SaveCustomFieldsDef(*fields, false);
    }
    void TearDown() override
    {
        SaveCustomFieldsDef(TPDFMetadataFieldsList(), false);
        in(64, {"--unregister", library64});
        ShellMenuHost::TearDown();
    }
    static ProcessResult in(int view, const QStringList& args)
    {
        return runProcess(hostProgramPath(), QStringList{"--json", "--view", QString::number(view)} + args, 120000);
    }
    // The "files" of one run: per file its columns.
    static QJsonArray columnsOf(int view, const QStringList& args)
    {
        const ProcessResult r = in(view, QStringList{"--columns"} + args);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        return jsonOf(r).value("handlers").toArray().at(0).toObject().value("files").toArray();
    }
    static QJsonObject byKey(const QJsonValue& file)
    {
        QJsonObject out;
        for (const QJsonValue& c : file.toObject().value("columns").toArray())
            out[c.toObject().value("key").toString()] = c;
        return out;
    }
    QString library64;
};

TEST_F(Columns64Host, BothViewsAnswerTheSameTypedTable)
{
    const QString every = docs + "/every.pdf", cjk = docs + "/cjk.pdf", damaged = docs + "/damaged.pdf",
                  folder = docs + "/x.pdf";
    ASSERT_TRUE(writeFileBytes(every, pdfWithInfo("/Title (Quarterly report)/Subject (Numbers)/Author (Ann)"
                                                  "/Keywords (sales)/Creator (Writer)/Producer (Maker 1.0)"
                                                  "/CreationDate (D:20240102030405+01'00')/ModDate (D:20240506070809Z)"
                                                  "/Project (Apollo)/Count (42)/Due (D:20240301120000Z)")));
    // UTF-16BE "漢字 title".
    ASSERT_TRUE(writeFileBytes(cjk, pdfWithInfo("/Title <FEFF6F225B570020007400690074006C0065>")));
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.4\nnothing\n"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList files = {every, cjk, damaged, folder};
    const QJsonArray v32 = columnsOf(32, files), v64 = columnsOf(64, files);
    ASSERT_EQ(v64.size(), 4);
    EXPECT_EQ(v32, v64);

    const QJsonObject e = byKey(v64[0]);
    ASSERT_EQ(e.size(), 14);
    const auto facts = pdfinfoOf(every);
    struct Text {
        QString key, fact;
    };
    for (const Text& t : {Text{kSummary + "2", "Title"}, Text{kSummary + "3", "Subject"}, Text{kSummary + "4", "Author"},
                          Text{kSummary + "5", "Keywords"}, Text{kSummary + "18", "Creator"},
                          Text{kOwn + "21", "Producer"}, Text{kSummary + "14", "Pages"}}) {
        SCOPED_TRACE(t.key.toStdString());
        EXPECT_EQ(e.value(t.key).toObject().value("value").toString(), facts.at(t.fact));
    }
    EXPECT_EQ(e.value("{0CEF7D53-FA64-11D1-A203-0000F81FEDEE} 4").toObject().value("value").toString(), "1.7");
    EXPECT_EQ(columnDate(e.value(kOwn + "22").toObject().value("value")),
              QDateTime::fromString(facts.at("CreationDate"), Qt::ISODate).toUTC());
    EXPECT_EQ(columnDate(e.value(kOwn + "23").toObject().value("value")),
              QDateTime::fromString(facts.at("ModDate"), Qt::ISODate).toUTC());
    // Types as declared and as answered; widths from the titles.
    struct Typed {
        QString key, type, value, align;
        int chars;
    };
    for (const Typed& t : {Typed{kSummary + "14", "VT_I4", "1", "right", 90},
                           Typed{kOwn + "20", "VT_I4", "0", "right", 12},
                           Typed{kOwn + "100", "VT_LPWSTR", "Apollo", "left", 7},
                           Typed{kOwn + "101", "VT_I4", "42", "right", 5},
                           Typed{kOwn + "102", "VT_FILETIME", "2024/03/01:12:00:00.000", "right", 3},
                           Typed{kSummary + "2", "VT_LPWSTR", "Quarterly report", "left", 90}}) {
        SCOPED_TRACE(t.key.toStdString());
        const QJsonObject c = e.value(t.key).toObject();
        EXPECT_EQ(c.value("type").toString(), t.type);
        EXPECT_EQ(c.value("vt").toString(), t.type);
        EXPECT_EQ(c.value("value").toString(), t.value);
        EXPECT_EQ(c.value("align").toString(), t.align);
        EXPECT_EQ(c.value("chars").toInt(), t.chars);
    }
    EXPECT_EQ(byKey(v64[1]).value(kSummary + "2").toObject().value("value").toString(), "漢字 title");
    // The damaged file and the folder named like a PDF have no values.
    for (int i : {2, 3})
        for (const QJsonValue& c : v64[i].toObject().value("columns").toArray())
            EXPECT_TRUE(c.toObject().value("value").isNull()) << i << c.toObject().value("key").toString().toStdString();
}

TEST_F(Columns64Host, IdsNotOfferedAnswerNothingAndUpdateItemReadsAgain)
{
    const QString f = docs + "/t.pdf";
    ASSERT_TRUE(writeFileBytes(f, pdfWithInfo("/Title (Only a title)")));
    struct Case {
        QString key;
        QJsonValue value;
    };
    for (const Case& c : {Case{"{F29F85E0-4FF9-1068-AB91-08002B27B3D9},2", "Only a title"},
                          Case{"{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F},2", QJsonValue::Null},
                          Case{"{00000000-0000-0000-0000-000000000001},2", QJsonValue::Null}}) {
        SCOPED_TRACE(c.key.toStdString());
        for (int view : {32, 64}) {
            const QJsonArray files = columnsOf(view, {f, "--key", c.key});
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files[0].toObject().value("asked").toObject().value("value"), c.value) << view;
        }
    }
    // The same file twice, the second time with the update flag: the same values.
    const QJsonArray plain = columnsOf(64, {f, f}), updated = columnsOf(64, {f, f, "--update-item"});
    EXPECT_EQ(plain[1], updated[1]);
    EXPECT_EQ(plain[0], plain[1]);
}

} // namespace
