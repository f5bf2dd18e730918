// Fuzz entry of the command help: any bytes read as a help document, every
// command formatted in both forms at a few widths, its parameter names
// taken; the rule of the width stands below the titles.

#include "manager/usertools/CommandHelp.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    TCommandHelp help;
    QString error;
    if (!help.LoadFromBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), error))
        return 0;
    for (const QString& command : help.CommandNames()) {
        QStringList names;
        GetCommandParameterNames(help.DefaultCommands(), command, names);
        for (int width : {1, 7, 80}) {
            for (bool compact : {false, true}) {
                QString text;
                FormatCommandHelp(help.DefaultCommands(), help.LanguageCommands(QStringLiteral("German")), command,
                                  text, compact, width);
                if (!text.split(QLatin1Char('\n')).contains(QString(width, QLatin1Char('-'))))
                    std::abort();
            }
        }
    }
    return 0;
}
