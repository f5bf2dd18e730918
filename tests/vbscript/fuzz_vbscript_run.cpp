// Fuzz entry of the VBScript interpreter: whatever the text, a parsed block
// runs to its end, stops at the statement budget, or fails with one error of
// the language's text at a place inside the text; a small heap bounds
// strings and arrays, and the call depth bounds recursion.

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/vbscript/VbsInterpreter.h"
#include "scripting/vbscript/VbsParser.h"

#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;
using namespace tessivo::scripting::vbs;

namespace {

// Builds a small scriptable object, parses the input and runs the resulting tree with that object
// as a named item. Text that does not parse ends the case early. The statement hook and the
// interpreter share one atomic stop flag: the hook raises it, and the interpreter holds its
// address. A failure's place is checked against the lines of the input, while a bad error report
// is only noted in the callback and judged after the interpreter is closed.
tessivo::platform::com::ComPtr<IDispatch> makeHost()
{
    std::vector<DispatchMember> members;
    members.push_back({"Echo", {}, {}, [](MemberCall&) { return S_OK; }});
    members.push_back({"Bump", {}, {}, [](MemberCall& c) {
                           if (c.argCount() != 1)
                               return DISP_E_BADPARAMCOUNT;
                           std::int32_t n = 0;
                           // INT32_MAX is refused because n + 1 would overflow a signed integer;
                           // 41 is written back through deref() as 42.
                           if (FAILED(c.args[0]->deref().toInt32(&n)) || n == INT32_MAX)
                               return DISP_E_TYPEMISMATCH;
                           c.args[0]->deref() = Variant::fromInt(n + 1);
                           return S_OK;
                       }});
    DispatchMember items;
    items.name = QStringLiteral("Items");
    items.get = [](MemberCall& c) {
        *c.result = VariantEnumerator::create({Variant::fromInt(1), Variant::fromString("b")});
        return S_OK;
    };
    items.isNewEnum = true;
    members.push_back(items);
    return DispatchObject::create("FuzzHost", std::move(members));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The CRLF alternative comes first so that the pair counts as one break: "a\r\nb" gives two
    // lines, not three.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    VbsParseOptions options;
    options.memoryLimit = std::size_t(16) << 20;
    VbsSyntaxError syntax;
    auto tree = VbsParse(text, options, syntax);
    if (!tree)
        return 0;
    // The flag and the host are declared before the interpreter, which refers to both, so they
    // outlive it.
    std::atomic<int> stop{0};
    auto host = makeHost();
    VbsInterpreter::Host h;
    h.itemObject = [&host](const QString& name) {
        return name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0 ? host
                                                                              : tessivo::platform::com::ComPtr<IDispatch>();
    };
    h.stopFlag = &stop;
    h.heapLimit = std::size_t(1) << 20;
    bool reportedBad = false;
    h.reportError = [&](const VbsRunFailure& f) { reportedBad = reportedBad || f.error.description.isEmpty(); };
    VbsInterpreter interpreter(std::move(h));
    interpreter.addNamedItem(QStringLiteral("host"), true);
    long budget = 20000;
    interpreter.setStatementHook([&](unsigned, int, int, int depth) {
        // The count drops before the test, so the 20000th call raises the flag.
        if (--budget <= 0 || depth > kVbsMaxCallDepth)
            stop.store(1);
    });
    VbsRunFailure failure;
    if (!interpreter.run(std::move(tree), 0, &failure) && !failure.aborted) {
        if (!failure.error.failed() || failure.error.description.isEmpty())
            std::abort();
        // A column equal to the line's length is allowed, as an error may lie just past the last
        // character.
        if (failure.line < 0 || failure.line >= lines.size() || failure.column < 0 ||
            failure.column > lines[failure.line].size())
            std::abort();
    }
    interpreter.close();
    if (reportedBad)
        std::abort();
    return 0;
}
