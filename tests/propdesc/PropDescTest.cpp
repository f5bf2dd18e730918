// The property schema the manager writes: a table of cases against golden
// files, each output also read by xmllint and recorded by the probe's
// `propsys register` in a settings store of its own, where every custom
// field's canonical name resolves to propID 105 + i. Then the reader, which
// hands each field the settings its node holds.

#include "manager/propdesc/PropDesc.h"

#include "core/base/Messages.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::manager;
using namespace tessivo::test;

namespace {

QString goldenPath(const QString& name)
{
    return QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/propdesc/golden/" + name;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Custom fields made from definitions, owned by the case.
struct Fields {
    std::vector<std::unique_ptr<TPDFMetadataField>> owned;
    std::vector<TPDFMetadataField*> list() const
    {
        std::vector<TPDFMetadataField*> out;
        for (const auto& f : owned)
            out.push_back(f.get());
        return out;
    }
};

Fields fieldsOf(const QList<QByteArray>& definitions)
{
    Fields f;
    for (const QByteArray& d : definitions)
        f.owned.push_back(TPDFMetadataField::CreateFromDefinition(d, 0, false));
    return f;
}

const QByteArray kProject = "Project Code=<pn>ProjectCode</pn><nsp>pdfx</nsp><dt>0</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>0</vf>";
const QByteArray kReview = "Reviewed=<pn>ReviewDate</pn><nsp>pdfx</nsp><dt>2</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>0</vf>";
const QByteArray kFlag = "Archived=<pn>Archived</pn><nsp>pdfx</nsp><dt>7</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>0</vf>";
const QByteArray kCount = "Sheets=<pn>Sheets</pn><nsp>pdfx</nsp><dt>1</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>0</vf>";

// A language whose captions leave ASCII.
QString german(const QString& text)
{
    static const QHash<QString, QString> t{{"PDF Creator", QString::fromUtf8("PDF-Ersteller")},
                                           {"PDF Producer", QString::fromUtf8("PDF-Hersteller")},
                                           {"PDF Creation Date", QString::fromUtf8("PDF-Erstelldatum")},
                                           {"PDF Modification Date", QString::fromUtf8("PDF-Änderungsdatum")},
                                           {"PDF Security", QString::fromUtf8("PDF-Sicherheit")},
                                           {"Add new data", QString::fromUtf8("Neue Daten hinzufügen")}};
    return t.value(text, text);
}

class PropDescWriter : public ::testing::Test {
protected:
    void TearDown() override { SetTranslateHandler({}); }

    // Writes the schema into folder as the program folder's file.
    QByteArray write(const QString& folder, const Fields& fields, const QStringList& map = {})
    {
        TPropDescContext c;
        c.ProgramFolder = folder;
        c.Fields = fields.list();
        c.PropertiesMap = map;
        QString path, why;
        EXPECT_TRUE(WritePropertyDescriptionFile(c, true, path, &why)) << why.toStdString();
        EXPECT_EQ(path, folder + "/PDFTessivo.propdesc");
        return readAll(path);
    }

    // The output against its golden file (written afresh with
    // TESSIVO_WRITE_GOLDEN=1), read by xmllint and recorded by the probe;
    // each custom field resolves to its propID.
    void judge(const QString& name, const QString& file, const Fields& fields)
    {
        const QByteArray bytes = readAll(file);
        if (qEnvironmentVariableIsSet("TESSIVO_WRITE_GOLDEN"))
            ASSERT_TRUE(writeAll(goldenPath(name), bytes));
        const QByteArray golden = readAll(goldenPath(name));
        ASSERT_FALSE(golden.isEmpty()) << name.toStdString();
        EXPECT_EQ(bytes, golden) << name.toStdString() << "\n" << bytes.toStdString();
        const auto lint = runProcess("xmllint", {"--noout", file});
        EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
        const QStringList env{"TESSIVO_CONFIG_ROOT=" + QFileInfo(file).absolutePath() + "/config"};
        const auto reg = runProcess(probePath(), {"propsys", "register", file}, 120000, {}, env);
        ASSERT_EQ(reg.exitCode, 0) << name.toStdString() << reg.out.toStdString() << reg.err.toStdString();
        for (size_t i = 0; i < fields.owned.size(); ++i) {
            const QString canonical = "PDFTessivo.PDF." + QString::fromUtf8(fields.owned[i]->GetPropertyName());
            const auto key = runProcess(probePath(), {"propsys", "key", canonical}, 120000, {}, env);
            EXPECT_EQ(key.out.trimmed(), QByteArray(PropertyFormatId) + " " + QByteArray::number(105 + int(i)))
                << canonical.toStdString();
        }
    }

    QString folder(const QString& name)
    {
        const QString f = testTempDir() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(f));
        return f;
    }
};

TEST(PropDescTypes, CustomFieldTypeNames)
{
    const std::pair<int, const char*> table[] = {{0, "String"}, {1, "Int32"},   {2, "DateTime"}, {3, "Double"},
                                                 {4, "Boolean"}, {7, "Boolean"}, {-1, "Boolean"}};
    for (const auto& [code, name] : table)
        EXPECT_STREQ(CustomFieldTypeName(code), name) << code;
}

TEST_F(PropDescWriter, ATemplateHoldsTheTableRowsWithTheirTypeCodes)
{
    // Type codes 0, 2 and 7 in the template: String, DateTime, Boolean.
    Fields fields = fieldsOf({kProject, kReview, kFlag});
    // A code outside the table (definitions clamp it, so it is set here).
    fields.owned[2]->ValueType = 7;
    const QString dir = folder("template");
    TPropDescContext c;
    c.ProgramFolder = dir;
    c.Fields = fields.list();
    QString path;
    ASSERT_TRUE(WritePropertyDescriptionTemplate(c, true, path));
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                           | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther);
    judge("template-types.propdesc", path, fields);
    // A temporary template lands in the private folder, the user's alone.
    c.TemporaryFolder = folder("template-private");
    ASSERT_TRUE(WritePropertyDescriptionTemplate(c, false, path));
    EXPECT_TRUE(path.startsWith(c.TemporaryFolder + "/")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".tmp"));
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                           | QFile::WriteUser);
}

TEST_F(PropDescWriter, NewFilesAgainstTheirGoldenFiles)
{
    const struct {
        const char* golden;
        QList<QByteArray> fields;
        QStringList map;
    } cases[] = {
        // The five PDF properties, Security neither indexed nor a column.
        {"standard.propdesc", {}, {}},
        // Each field writes its own settings into the template's node.
        {"fields.propdesc", {kProject, kReview, kCount}, {}},
        // PDF Creator shown as another property: its node is gone.
        {"mapped.propdesc", {kProject}, {"PDFTessivo.PDF.Creator=System.ApplicationName"}},
    };
    for (const auto& c : cases) {
        const QString dir = folder(QString::fromLatin1(c.golden));
        const Fields fields = fieldsOf(c.fields);
        write(dir, fields, c.map);
        judge(QString::fromLatin1(c.golden), dir + "/PDFTessivo.propdesc", fields);
    }
}

TEST_F(PropDescWriter, AnInstalledFileIsRewrittenInPlace)
{
    // A field removed from the middle: its node goes, the next field moves
    // down one propID with a new node.
    {
        const QString dir = folder("removed");
        write(dir, fieldsOf({kProject, kReview, kCount}));
        const Fields two = fieldsOf({kProject, kCount});
        write(dir, two);
        judge("removed-middle.propdesc", dir + "/PDFTessivo.propdesc", two);
    }
    // Settings of a field's node that the field does not write survive.
    {
        const QString dir = folder("kept");
        const Fields one = fieldsOf({kProject});
        QByteArray first = write(dir, one);
        const QByteArray marker = "<typeInfo";
        const qsizetype at = first.indexOf(marker, first.indexOf("PDFTessivo.PDF.ProjectCode"));
        ASSERT_GT(at, 0);
        first.insert(at, "<aliasInfo sortByAlias=\"System.Title\"/>\n");
        ASSERT_TRUE(writeAll(dir + "/PDFTessivo.propdesc", first));
        write(dir, one);
        judge("kept-settings.propdesc", dir + "/PDFTessivo.propdesc", one);
    }
    // Another language: every standard label and description anew, UTF-8.
    {
        const QString dir = folder("language");
        const Fields one = fieldsOf({kProject});
        write(dir, one);
        SetTranslateHandler(german);
        write(dir, one);
        SetTranslateHandler({});
        judge("language.propdesc", dir + "/PDFTessivo.propdesc", one);
    }
}

TEST_F(PropDescWriter, ADamagedInstalledFileCountsAsAbsent)
{
    for (const QByteArray& damaged : {QByteArray("<schema><propertyDescriptionList><propertyDescription name="),
                                      QByteArray("<other/>"), QByteArray("\xff\xfe\x00")}) {
        const QString dir = folder("damaged" + QString::number(qHash(damaged)));
        ASSERT_TRUE(writeAll(dir + "/PDFTessivo.propdesc", damaged));
        write(dir, {});
        EXPECT_EQ(readAll(dir + "/PDFTessivo.propdesc"), readAll(goldenPath("standard.propdesc")));
    }
}

TEST_F(PropDescWriter, AFailedWriteReportsAnEmptyPathAndLeavesNothing)
{
    // The target's name taken by a folder (which stops root as well), and a
    // folder this user may not write.
    const QString blocked = folder("blocked");
    ASSERT_TRUE(QDir().mkpath(blocked + "/PDFTessivo.propdesc"));
    const QString readOnly = folder("readonly");
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
    for (const QString& dir : {blocked, readOnly}) {
        if (dir == readOnly && ::geteuid() == 0)
            continue;
        TPropDescContext c;
        c.ProgramFolder = dir;
        QString path = "x", why;
        EXPECT_FALSE(WritePropertyDescriptionFile(c, true, path, &why)) << dir.toStdString();
        EXPECT_TRUE(path.isEmpty());
        EXPECT_TRUE(why.contains(dir)) << why.toStdString();
        const QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, dir == blocked ? QStringList{"PDFTessivo.propdesc"} : QStringList{}) << left.join(' ').toStdString();
    }
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(PropDescWriter, ATemporarySchemaIsRegisteredForDeletion)
{
    TPropDescContext c;
    c.ProgramFolder = folder("tmp-program");
    c.TemporaryFolder = folder("tmp-private");
    QStringList added;
    c.AddTemporaryFile = [&](const QString& n) { added << n; };
    QString path;
    ASSERT_TRUE(WritePropertyDescriptionFile(c, false, path));
    EXPECT_EQ(added, QStringList{path});
    EXPECT_EQ(readAll(path), readAll(goldenPath("standard.propdesc")));
    EXPECT_FALSE(QFile::exists(c.ProgramFolder + "/PDFTessivo.propdesc"));
}

TEST(PropDescReader, FieldsTakeTheSettingsTheirNodesHold)
{
    const QString dir = testTempDir() + "/reader";
    ASSERT_TRUE(QDir().mkpath(dir));
    Fields written = fieldsOf({kProject, kCount});
    written.owned[0]->DefaultColumnWidth = 33;
    written.owned[0]->EnumList = "A=Alpha\r\nB=Beta";
    written.owned[1]->IsColumn = false;
    written.owned[1]->Caption = QByteArray("Blätter");
    TPropDescContext c;
    c.ProgramFolder = dir;
    c.Fields = written.list();
    QString path;
    ASSERT_TRUE(WritePropertyDescriptionFile(c, true, path));

    Fields read = fieldsOf({kProject, kCount, kReview});
    ReadPropertyDescriptions(read.list(), path);
    EXPECT_EQ(read.owned[0]->DefaultColumnWidth, 33);
    EXPECT_EQ(read.owned[0]->EnumList, "A=Alpha\r\nB=Beta");
    EXPECT_FALSE(read.owned[1]->IsColumn);
    EXPECT_EQ(read.owned[1]->Caption, QByteArray("Blätter"));
    // A field the file does not describe keeps what it had.
    EXPECT_EQ(read.owned[2]->GetDefinition(true), fieldsOf({kReview}).owned[0]->GetDefinition(true));
    // A file that does not read changes nothing.
    ASSERT_TRUE(writeAll(dir + "/bad.propdesc", "<schema><propertyDescriptionList><propertyDescription name=\"PDFTessivo.PDF.ProjectCode\"><displayInfo defaultColumnWidth=\"5\""));
    ReadPropertyDescriptions(read.list(), dir + "/bad.propdesc");
    EXPECT_EQ(read.owned[0]->DefaultColumnWidth, 33);
}

} // namespace
