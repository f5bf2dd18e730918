#pragma once
// The language's function library and constants: one table of names with
// their argument counts and handlers. The functions of values (strings,
// conversions, math, dates, arrays and types) need only the call context;
// those that run code or reach the user (Eval, Execute, GetRef, MsgBox,
// InputBox, CreateObject) go through the context's host, which a plain
// expression evaluation may leave out.

#include "scripting/vbscript/VbsOps.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace tessivo::scripting::vbs {

// Rnd's generator: the language's 24-bit linear congruential sequence, so
// that Rnd(-1) followed by Randomize n repeats its numbers.
struct VbsRandom {
    std::uint32_t seed = 0x50000;
    float last = 0;
};

// What the code and host functions reach beyond values.
class VbsLibraryHost {
public:
    virtual ~VbsLibraryHost() = default;
    // An expression in the caller's scope.
    virtual VbsError evalText(const QString& text, Variant* out) = 0;
    // Statements in the caller's scope, or the global one.
    virtual VbsError executeText(const QString& text, bool global) = 0;
    // An object whose default member calls the named procedure.
    virtual VbsError procedureReference(const QString& name, Variant* out) = 0;
    // One of the classes the host makes by name; 429 naming it for another.
    virtual VbsError createObject(const QString& progId, Variant* out) = 0;
    // The button the user chose, or 0 when nobody answered.
    virtual int messageBox(const QString& text, const QString& caption, std::uint32_t flags) = 0;
    // The text entered; cancelled true for Cancel; answered false when
    // nobody could answer.
    virtual bool inputBox(const QString& prompt, const QString& title, const QString& defaultText, QString* out) = 0;
};

struct VbsLibraryContext {
    VbsLocale* locale = nullptr; // SetLocale replaces it in place
    std::size_t maxStringLength = std::size_t(1) << 29;
    VbsRandom* random = nullptr;
    VbsLibraryHost* host = nullptr;
};

// A missing argument (f(a, , b) or left off at the end) is this value.
Variant VbsMissingArgument();
bool VbsIsMissing(const Variant& value);

using VbsLibraryHandler = VbsError (*)(VbsLibraryContext& context, std::vector<Variant>& args, Variant* out);

struct VbsLibraryFunction {
    const char* name;
    std::uint8_t minArgs;
    std::uint8_t maxArgs; // 255: any number
    VbsLibraryHandler handler;
};

// The function of a name in any case, or null.
const VbsLibraryFunction* VbsFindLibraryFunction(QStringView name);
// Calls a function with its argument count checked (450 otherwise).
VbsError VbsCallLibrary(const VbsLibraryFunction& function, VbsLibraryContext& context, std::vector<Variant>& args,
                        Variant* out);

// The value of a constant of the language (vbCrLf, vbTextCompare...).
bool VbsLibraryConstant(QStringView name, Variant* out);

// The button a message box answers when nobody is there: its default
// button of its set (never 0).
int VbsMessageBoxDefault(std::uint32_t flags);

// The locale identifiers SetLocale knows: 0 for an unknown one; the POSIX
// name of one.
int VbsLocaleIdOf(const VbsLocale& locale);
QString VbsLocaleNameOf(int lcid);

// Timer's seconds since the local midnight, and Now's day number, from the
// wall clock in the process's time zone.
double VbsNowSerial();

} // namespace tessivo::scripting::vbs
