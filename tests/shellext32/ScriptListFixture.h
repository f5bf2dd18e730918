#pragma once
// Script and tool lists written into the user data folder, as the menu
// tests of both shell libraries set them up.

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

namespace tessivo::test {

struct ScriptDef {
    QString Name;
    QString Extensions;
    bool InToolsMenu = true;
    QColor Icon = QColor(); // none when invalid
};

// Writes file ("MyScripts.dat", ...) with scripts; removes it for none.
inline void writeList(const QString& file, const QList<ScriptDef>& scripts)
{
    const QString path = GetUserDataFolder() + file;
    QFile::remove(path);
    if (scripts.isEmpty())
        return;
    TActiveScriptsList list;
    for (const ScriptDef& s : scripts) {
        TActiveScript* script = list.GetScript(list.AddScript(s.Name, "JScript", "1;"));
        script->ShowInToolsMenu = s.InToolsMenu;
        script->AvailableToFileExtenssions = s.Extensions;
        if (s.Icon.isValid()) {
            QImage icon(16, 16, QImage::Format_ARGB32);
            icon.fill(s.Icon);
            script->SetIcon(icon);
        }
    }
    ASSERT_TRUE(list.SaveToFile(path)) << path.toStdString();
}

} // namespace tessivo::test
