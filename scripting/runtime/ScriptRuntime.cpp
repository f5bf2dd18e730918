/*
 * Registers the classes that scripts create by name and supplies what those objects share: error
 * texts and ready-made dispatch members. The member builders wrap a caller's function in a handler
 * that writes its answer to the call's result and returns S_OK. They fetch nothing while building,
 * so each read of a member sees the object as it is then.
 */
#include "scripting/runtime/ScriptRuntime.h"

#include <mutex>

namespace tessivo::scripting::runtime {

void registerScriptRuntimeClasses()
{
    static std::once_flag once;
    // Threads that arrive during the first run wait here until the classes are registered. If the
    // lambda throws, the flag stays unset and the next call tries again.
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
    // Numbers without a case still get a text, so callers need not check for an empty one.
    default: return QStringLiteral("Unknown runtime error");
    }
}

DispatchMember defaultMember(const QString& name, MemberHandler get, MemberHandler put, UINT getParams)
{
    DispatchMember m{name, std::move(get), std::move(put), {}};
    m.isDefault = true;
    m.getParams = getParams;
    // DISPID_VALUE is 0, the identifier Automation callers use when a script names the object
    // without a member.
    m.dispId = DISPID_VALUE;
    return m;
}

DispatchMember countMember(std::function<std::size_t()> count)
{
    // The lambda keeps its own copy of count, so whatever that function refers to must live as
    // long as the member.
    return {QStringLiteral("Count"), [count](MemberCall& c) -> HRESULT {
                *c.result = Variant::fromInt(static_cast<std::int32_t>(count()));
                return S_OK;
            }};
}

DispatchMember newEnumMember(std::function<std::vector<Variant>()> items)
{
    // items runs once per enumeration, so two loops over the same object each get a list of their
    // own.
    DispatchMember m{QStringLiteral("_NewEnum"), [items](MemberCall& c) -> HRESULT {
                         *c.result = VariantEnumerator::create(items());
                         return S_OK;
                     }};
    m.isNewEnum = true;
    m.dispId = DISPID_NEWENUM;
    return m;
}

} // namespace tessivo::scripting::runtime
