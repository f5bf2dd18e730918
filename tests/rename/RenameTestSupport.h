#pragma once
// A PDF made by the tests for rename expressions (UTF-16 title, hostile
// values, custom keys, a creation date and no modification date), the
// process's custom fields "Project" and "Due Date", and function-script
// lists in the per-user data folder.

#include "TestSupport.h"
#include "docinfo/DocInfoFixtures.h"

#include "core/config/ProgramPaths.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QStringList>
#include <memory>

namespace rename_test {

inline const QString kTitle = QString::fromUtf8("Ünïcode € Title");

// "<FEFF...>" of a text.
inline QByteArray utf16Hex(const QString& text)
{
    QByteArray hex = "<FEFF";
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode() | 0x10000, 16).mid(1).toUpper();
    return hex + ">";
}

// The process's field list: the standard fields, custom field 0 "Project"
// (key /Project) and custom field 1 "Due Date" (key /Due).
inline void useCustomFields()
{
    tessivo::TPDFMetadataFieldsList& list = tessivo::MetadataFields();
    list.ClearCustomFields();
    list.LoadDefinitions("Project\r\nDue Date=Due");
    list.PrepareXMPMappings();
    tessivo::CustomMetadataFieldsCount() = list.CustomFieldCount();
}

inline QByteArray fixtureBytes()
{
    docinfo_test::Fixture f;
    f.info = "/Title " + utf16Hex(kTitle) +
             " /Author (Jane) /Subject (../../x) /Keywords (..) /Creator (/etc/x) /Producer (a\\\\b)"
             " /CreationDate (D:20210513143000Z) /Project (Apollo) /Due (soon)";
    return f.bytes();
}

// The fixture as NAME in the test's folder.
inline QString writeFixture(const QString& name = QStringLiteral("fixture.pdf"))
{
    return docinfo_test::writeFixture(name, fixtureBytes());
}

// Function scripts of the user's list, found by LoadFunctionScriptsLists.
inline void writeFunctionScripts(const QStringList& names)
{
    tessivo::TActiveScriptsList list(tessivo::ScriptsAllFolders);
    for (const QString& n : names)
        list.AddScript(n, "JScript", "function " + n + "() { return 1; }");
    ASSERT_TRUE(list.SaveToFile(tessivo::GetUserDataFolder() + tessivo::FunctScriptsFile));
}

// Function scripts with their code: name, code pairs.
inline void writeFunctionScriptCode(const std::vector<std::pair<QString, QString>>& scripts)
{
    tessivo::TActiveScriptsList list(tessivo::ScriptsAllFolders);
    for (const auto& [name, code] : scripts)
        list.AddScript(name, "JScript", code);
    ASSERT_TRUE(list.SaveToFile(tessivo::GetUserDataFolder() + tessivo::FunctScriptsFile));
}

} // namespace rename_test
