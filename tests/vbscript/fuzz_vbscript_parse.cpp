// Fuzz entry of the VBScript parser: whatever the text, the parse ends with
// a tree or one error of the language's, and every position it names lies
// inside the text.

#include "scripting/vbscript/VbsParser.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting::vbs;

namespace {

void checkPlace(const QStringList& lines, int line, int column)
{
    if (line < 0 || line >= lines.size() || column < 0 || column > lines[line].size())
        std::abort();
}

void checkTree(const VbsNode& n, const QStringList& lines)
{
    checkPlace(lines, n.line, n.column);
    for (const auto& c : n.children)
        checkTree(*c, lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const bool expression : {false, true}) {
        VbsParseOptions options;
        options.expression = expression;
        options.memoryLimit = std::size_t(64) << 20;
        VbsSyntaxError error;
        const auto tree = VbsParse(text, options, error);
        if (tree) {
            if (error.failed())
                std::abort();
            checkTree(*tree, lines);
            if (VbsTreeText(*tree).isEmpty())
                std::abort();
        } else {
            if (!error.failed() || error.description.isEmpty() || VbsErrorText(error.number) != error.description)
                std::abort();
            checkPlace(lines, error.line, error.column);
        }
    }
    return 0;
}
