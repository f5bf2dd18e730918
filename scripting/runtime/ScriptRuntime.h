#pragma once
// The library objects of the script languages: Scripting.Dictionary,
// VBScript.RegExp and a subset of Scripting.FileSystemObject, made by
// CreateObject, ActiveXObject and VBScript's New RegExp. File access runs
// with the process's own rights and never changes modes or owners.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/DispatchObject.h"

#include <QByteArray>
#include <cstddef>
#include <functional>
#include <vector>

namespace tessivo::scripting::runtime {

// Registers the three classes (once; later calls do nothing).
void registerScriptRuntimeClasses();

platform::com::ComPtr<IDispatch> createDictionary();
platform::com::ComPtr<IDispatch> createRegExp();
platform::com::ComPtr<IDispatch> createFileSystemObject();
// A picture held as the bytes of a BMP file (ImageFile): its size,
// resolution and depth, the bytes as FileData.BinaryData, SaveFile.
// It is not a class a script can create by name.
platform::com::ComPtr<IDispatch> createImageFile(QByteArray bmp);
// The format identifier ImageFile gives for BMP.
inline constexpr const char* ImageFileBmpFormatID = "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}";

// The script languages' error numbers the runtime objects raise.
enum RuntimeError : int {
    rtInvalidCall = 5,
    rtOutOfMemory = 7,
    rtOutOfStack = 28,
    rtFileNotFound = 53,
    rtBadFileMode = 54,
    rtFileExists = 58,
    rtInputPastEnd = 62,
    rtPermissionDenied = 70,
    rtPathNotFound = 76,
    rtKeyExists = 457,
    rtRegexSyntax = 5017,
    rtRegexQuantifier = 5018,
    rtRegexBracket = 5019,
    rtRegexParen = 5020,
    rtRegexRange = 5021,
    rtElementNotFound = 32811,
};

// The language's text of one of these numbers.
QString runtimeErrorText(int number);

// Members the objects share: a default property (identifier 0), a Count
// and a _NewEnum over a snapshot of items.
DispatchMember defaultMember(const QString& name, MemberHandler get, MemberHandler put = {}, UINT getParams = 0);
DispatchMember countMember(std::function<std::size_t()> count);
DispatchMember newEnumMember(std::function<std::vector<Variant>()> items);

} // namespace tessivo::scripting::runtime
