// Fuzz entry of the VBScript colouring: whatever the text, the tokens cover
// it byte for byte, none empty, each with a style the lexer has; a comment
// or a string never runs past its line.

#include "scripting/editor/ScriptEditor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tessivo::scripting;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    int at = 0;
    for (const TVBScriptToken& t : VBScriptTokens(text)) {
        if (t.length <= 0 || t.style < TVBScriptLexer::Default || t.style > TVBScriptLexer::Symbol)
            std::abort();
        if (t.style == TVBScriptLexer::Comment || t.style == TVBScriptLexer::String)
            for (int i = at; i < at + t.length; ++i)
                if (text[i] == '\n' || text[i] == '\r')
                    std::abort();
        at += t.length;
    }
    if (at != text.size())
        std::abort();
    return 0;
}
