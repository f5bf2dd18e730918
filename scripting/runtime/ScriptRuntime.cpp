#include "scripting/runtime/ScriptRuntime.h"

#include <mutex>

namespace tessivo::scripting::runtime {

void registerScriptRuntimeClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerScriptClass(QStringLiteral("Scripting.Dictionary"), createDictionary);
        registerScriptClass(QStringLiteral("VBScript.RegExp"), createRegExp);
        registerScriptClass(QStringLiteral("Scripting.FileSystemObject"), createFileSystemObject);
    });
}

QString runtimeErrorText(int number)
{
    switch (number) {
    case rtInvalidCall: return QStringLiteral("Invalid procedure call or argument");
    case rtOutOfMemory: return QStringLiteral("Out of memory");
    case rtOutOfStack: return QStringLiteral("Out of stack space");
    case rtFileNotFound: return QStringLiteral("File not found");
    case rtBadFileMode: return QStringLiteral("Bad file mode");
    case rtFileExists: return QStringLiteral("File already exists");
    case rtInputPastEnd: return QStringLiteral("Input past end of file");
    case rtPermissionDenied: return QStringLiteral("Permission denied");
    case rtPathNotFound: return QStringLiteral("Path not found");
    case rtKeyExists: return QStringLiteral("This key is already associated with an element of this collection");
    case rtRegexSyntax: return QStringLiteral("Syntax error in regular expression");
    case rtRegexQuantifier: return QStringLiteral("Unexpected quantifier");
    case rtRegexBracket: return QStringLiteral("Expected ']' in regular expression");
    case rtRegexParen: return QStringLiteral("Expected ')' in regular expression");
    case rtRegexRange: return QStringLiteral("Invalid range in character set");
    case rtElementNotFound: return QStringLiteral("Element not found");
    default: return QStringLiteral("Unknown runtime error");
    }
}

} // namespace tessivo::scripting::runtime
