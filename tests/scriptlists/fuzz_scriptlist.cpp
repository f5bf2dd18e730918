// A script-list file as every reader takes it: the whole list under each kind
// of folder prefix (version 100 and 101 bodies), then saved again, and the
// same bytes as a single-script file.

#include "scripting/lists/ActiveScripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* prefix : {"#all#", "", "A"}) {
        tessivo::TActiveScriptsList list{QString::fromLatin1(prefix)};
        list.LoadFromBytes(bytes);
        for (int i = 0; i < list.Count(); ++i) {
            list.GetScript(i)->ContentSignature();
            list.GetScript(i)->GetIcon();
        }
        tessivo::TActiveScriptsList again{QString::fromLatin1(prefix)};
        again.LoadFromBytes(list.SaveToBytes());
    }
    static QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/one.scr");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(QByteArray("MyScrip1.0.1") + bytes.mid(12));
        f.close();
        tessivo::TActiveScript script;
        script.LoadFromScriptFile(file);
    }
    return 0;
}
