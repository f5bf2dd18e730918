// Custom-field definitions and the property-name map in the settings store:
// which root is read, the older keys, the temporary names, the backup infix,
// repeated loads and the cap. Every test process has its own settings root.

#include "MetadataTestUtil.h"

#include "core/base/Registry.h"
#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"

#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// Every registry helper below puts this prefix before the key, so the tests name keys relative to
// it and a backup key is the same relative name with "Backup\\" in front.
const QString kRoot = "\\Software\\PDFTessivo\\";

// OpenKey gets true so that a missing key is created in the fresh settings root. A failed
// ASSERT_TRUE returns from this helper only; the calling test goes on and shows the failure in its
// own checks as well.
void writeBinary(RootKey root, const QString& key, const QString& name, const QByteArray& data)
{
    TRegistry reg(true);
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kRoot + key, true));
    reg.WriteBinaryData(name, data);
}

void writeString(RootKey root, const QString& key, const QString& name, const QString& text)
{
    TRegistry reg(true);
    reg.SetRootKey(root);
    ASSERT_TRUE(reg.OpenKey(kRoot + key, true));
    reg.WriteString(name, text);
}

// Opens the key read-only, so looking at a value does not create its key, and gives nullopt when
// the key is not there. The type comes back with the data, which lets a test tell a binary value
// from a string.
std::optional<platform::RegValue> readValue(RootKey root, const QString& key, const QString& name)
{
    TRegistry reg(false);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(kRoot + key))
        return std::nullopt;
    return reg.ReadValue(name);
}

// Comparing this list in one step checks the number, the order and the text of the fields
// together.
QByteArrayList captions(const TPDFMetadataFieldsList& list)
{
    QByteArrayList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list.GetField(i)->Caption;
    return out;
}

// The roots are not merged: once the machine root has definitions, "U1" is not added behind them.
// The second argument is true in the tests whose list holds no standard fields and false where
// they were added first.
TEST(CustomFieldsSettings, MachineRootFirstThenUser)
{
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "M1\r\nM2");
    writeBinary(RootKey::CurrentUser, "Options\\CustomFields", "FieldsDef", "U1");
    TPDFMetadataFieldsList list;
    EXPECT_TRUE(LoadCustomFieldsDef(list, true, false));
    EXPECT_EQ(captions(list), QByteArrayList({"M1", "M2"}));
}

TEST(CustomFieldsSettings, UserRootUnlessMachineOnly)
{
    // The line break at the end must not produce a third, empty definition.
    writeBinary(RootKey::CurrentUser, "Options\\CustomFields", "FieldsDef", "U1\r\nU2\r\n");
    TPDFMetadataFieldsList list;
    EXPECT_TRUE(LoadCustomFieldsDef(list, true, false));
    EXPECT_EQ(captions(list), QByteArrayList({"U1", "U2"}));
    // With the machine root alone there is nothing to load. The call reports false and also drops
    // "U1" and "U2" from the load before, so a failed load leaves no stale custom fields.
    EXPECT_FALSE(LoadCustomFieldsDef(list, true, true));
    EXPECT_EQ(list.Count(), 0);
}

TEST(CustomFieldsSettings, OlderColumnHandlerKeyWithValueTypes)
{
    // The older key keeps names and value types apart: the text has one definition per line, the
    // binary value one byte per definition in the same order. Behind the nine standard fields,
    // "Due" lands at index 9 with byte 2, "Count" at 10 with byte 1 and "Name" at 11 with byte 9.
    writeString(RootKey::LocalMachine, "Options\\ColumnHandler", "InfoFields", "Due=DueDate\r\nCount=N\r\nName=Nm");
    writeBinary(RootKey::LocalMachine, "Options\\ColumnHandler", "InfoFieldsDT", QByteArray("\x02\x01\x09", 3));
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    EXPECT_TRUE(LoadCustomFieldsDef(list, false, true));
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(list.GetField(9)->PropertyName, "DueDate");
    EXPECT_EQ(list.GetField(9)->ValueType, mvtDate);
    EXPECT_EQ(list.GetField(9)->PropertyType, 13);
    EXPECT_EQ(list.GetField(10)->ValueType, mvtInteger);
    EXPECT_EQ(list.GetField(10)->DisplayType, 1);
    EXPECT_EQ(list.GetField(11)->ValueType, mvtText); // no such type: text
}

TEST(CustomFieldsSettings, CurrentKeyWinsOverTheOlderOne)
{
    // Both keys are filled in the same root, so a loader that merged them would return two
    // captions.
    writeString(RootKey::LocalMachine, "Options\\ColumnHandler", "InfoFields", "Old");
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "New");
    TPDFMetadataFieldsList list;
    EXPECT_TRUE(LoadCustomFieldsDef(list, true, true));
    EXPECT_EQ(captions(list), QByteArrayList({"New"}));
}

TEST(CustomFieldsSettings, AValueOfTheWrongTypeFailsThatRootOnly)
{
    writeString(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "Wrong");
    writeBinary(RootKey::CurrentUser, "Options\\CustomFields", "FieldsDef", "U1");
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    // The string in the machine root is rejected, but the user root is still tried and decides the
    // result: nine standard fields plus "U1" make 10.
    EXPECT_TRUE(LoadCustomFieldsDef(list, false, false));
    EXPECT_EQ(list.Count(), 10);
    EXPECT_EQ(list.GetField(9)->Caption, "U1");
    EXPECT_FALSE(LoadCustomFieldsDef(list, false, true));
    EXPECT_EQ(list.Count(), 9); // the standard fields stay
}

TEST(CustomFieldsSettings, SaveWritesCustomDefinitionsToTheMachineRoot)
{
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    // One definition is in the tagged form and one is plain, so that saving and loading are
    // checked for both.
    list.LoadDefinitions("Project=<pn>Project</pn><nsp>my</nsp><dt>1</dt><ns>http://e.com/</ns><vf>2</vf>\r\nA = B");
    SaveCustomFieldsDef(list, false);
    const auto v = readValue(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, platform::RegType::Binary);
    // Only the custom fields are stored, from index 9 on, joined by a line break with none after
    // the last.
    EXPECT_EQ(v->bytes, list.GetField(9)->GetDefinition(false) + "\r\n" + list.GetField(10)->GetDefinition(false));
    EXPECT_FALSE(readValue(RootKey::CurrentUser, "Options\\CustomFields", "FieldsDef").has_value());
    // The key of a plain definition is taken without the blanks around it.
    EXPECT_EQ(list.GetField(10)->PropertyName, "B");

    TPDFMetadataFieldsList back;
    back.AddStandardFields();
    EXPECT_TRUE(LoadCustomFieldsDef(back, false, true));
    ASSERT_EQ(back.Count(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(back.GetField(i)->GetDefinition(true), list.GetField(i)->GetDefinition(true)) << i;
}

// The two writers mark temporary data differently: the definitions get another value name in the
// same key, while the map gets another key and keeps its value names.
TEST(CustomFieldsSettings, TemporaryNamesLeaveTheCurrentValuesAlone)
{
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "Kept");
    writeString(RootKey::LocalMachine, "Options\\PropertiesMap", "System.Title", "Kept.Title");
    TPDFMetadataFieldsList list;
    list.LoadDefinitions("Temp");
    SaveCustomFieldsDef(list, true);
    SavePropertiesMap({"System.Title=Temp.Title"}, true);
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef")->bytes, "Kept");
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDefTmp")->bytes,
              list.GetField(0)->GetDefinition(false));
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Options\\PropertiesMap", "System.Title")->text, "Kept.Title");
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Options\\PropertiesMapTmp", "System.Title")->text, "Temp.Title");
}

TEST(CustomFieldsSettings, ReadersUseTheBackupInfixWritersNever)
{
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "Live");
    writeBinary(RootKey::LocalMachine, "Backup\\Options\\CustomFields", "FieldsDef", "Restored");
    writeString(RootKey::LocalMachine, "Backup\\Options\\PropertiesMap", "System.Title", "Backup.Title");
    // The infix is state shared by the whole process. The helpers of this file build their paths
    // without it, so they still reach the live and the backup key by their full names.
    SettingsKeyInfix() = "Backup\\";
    TPDFMetadataFieldsList list;
    EXPECT_TRUE(LoadCustomFieldsDef(list, true, true));
    EXPECT_EQ(captions(list), QByteArrayList({"Restored"}));
    QStringList map;
    LoadPropertiesMap(map, list, 0, true);
    EXPECT_EQ(map[0], "System.Title=Backup.Title");
    // Saved while the infix is still set: the list loaded from the backup must replace "Live" in
    // the normal key and leave the backup as it was.
    SaveCustomFieldsDef(list, false);
    SettingsKeyInfix().clear();
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef")->bytes,
              list.GetField(0)->GetDefinition(false));
    EXPECT_EQ(readValue(RootKey::LocalMachine, "Backup\\Options\\CustomFields", "FieldsDef")->bytes, "Restored");
}

TEST(CustomFieldsSettings, LoadingTwiceReplacesTheCustomFields)
{
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", "C1\r\nC2\r\nC3");
    // The second load must first remove what the first one added: 9 standard and 3 custom fields
    // give 12, not 15.
    EXPECT_TRUE(LoadMetadataFieldsFromSettings());
    EXPECT_TRUE(LoadMetadataFieldsFromSettings());
    EXPECT_EQ(MetadataFields().Count(), 12);
    EXPECT_EQ(CustomMetadataFieldsCount(), 3);
    EXPECT_EQ(MetadataFields().GetField(0)->Caption, "Title");
    EXPECT_EQ(MetadataFields().GetField(11)->Caption, "C3");
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    LoadCustomFieldsDef(list, false, false);
    LoadCustomFieldsDef(list, false, false);
    EXPECT_EQ(list.Count(), 12);
}

TEST(CustomFieldsSettings, MoreThanOneHundredDefinitionsAreCut)
{
    QByteArray text;
    // Of F0 to F119 only 100 are kept, which with the nine standard fields gives 109.
    for (int i = 0; i < 120; ++i)
        text += "F" + QByteArray::number(i) + "\r\n";
    writeBinary(RootKey::LocalMachine, "Options\\CustomFields", "FieldsDef", text);
    metadata_test::CapturedMessages messages;
    EXPECT_TRUE(LoadMetadataFieldsFromSettings());
    EXPECT_EQ(MetadataFields().Count(), 109);
    EXPECT_EQ(CustomMetadataFieldsCount(), 100);
    EXPECT_EQ(InfoFieldCount(0), 109);
    // Counted before the second load, so this covers the message of the first load only.
    EXPECT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(LoadMetadataFieldsFromSettings());
    EXPECT_EQ(MetadataFields().Count(), 109);
}

TEST(CustomFieldsSettings, PropertiesMapDefaultsAndOverrides)
{
    TPDFMetadataFieldsList list;
    list.AddStandardFields();
    list.LoadDefinitions("Two Words=Two Words\r\nProj=<pn>Project</pn>");
    QStringList map;
    // The 9 is the number of standard fields at the head of the list; the backup test passes 0 for
    // a list without them. The map has two more fixed rows after the standard ones, so custom
    // field 9 is found in row 11: 9 + 2 + 2 = 13.
    LoadPropertiesMap(map, list, 9, false);
    ASSERT_EQ(map.size(), 13);
    EXPECT_EQ(map[0], "System.Title=System.Title");
    EXPECT_EQ(map[4], "PDFTessivo.PDF.Creator=PDFTessivo.PDF.Creator");
    EXPECT_EQ(map[10], "System.FileVersion=System.FileVersion");
    // The blank in the property name becomes an underscore, and the next row is built from the
    // name in the tag, not from the caption "Proj".
    EXPECT_EQ(map[11], "PDFTessivo.PDF.Two_Words=PDFTessivo.PDF.Two_Words");
    EXPECT_EQ(map[12], "PDFTessivo.PDF.Project=PDFTessivo.PDF.Project");

    // HKCU only while HKLM has no map, and never when machine only.
    writeString(RootKey::CurrentUser, "Options\\PropertiesMap", "System.Title", "User.Title");
    LoadPropertiesMap(map, list, 9, false);
    EXPECT_EQ(map[0], "System.Title=User.Title");
    LoadPropertiesMap(map, list, 9, true);
    EXPECT_EQ(map[0], "System.Title=System.Title");

    // A stored map may be partial: rows it does not name, such as "System.Subject", keep their
    // defaults.
    SavePropertiesMap({"System.Title=Machine.Title", "PDFTessivo.PDF.Project=My.Project"}, false);
    LoadPropertiesMap(map, list, 9, false);
    EXPECT_EQ(map[0], "System.Title=Machine.Title");
    EXPECT_EQ(map[12], "PDFTessivo.PDF.Project=My.Project");
    EXPECT_EQ(map[1], "System.Subject=System.Subject");

    // Saving replaces the whole key.
    SavePropertiesMap({"System.Subject=Machine.Subject"}, false);
    LoadPropertiesMap(map, list, 9, false);
    // The user root still holds "User.Title", yet the default comes back: a machine map hides the
    // user's map as a whole, even for rows it lacks.
    EXPECT_EQ(map[0], "System.Title=System.Title");
    EXPECT_EQ(map[1], "System.Subject=Machine.Subject");
}

} // namespace
