#pragma once
// The parser of VBScript code blocks: one syntax tree a block, or the first
// syntax error with its line, column and the language's text. Nesting is
// bounded (deeper than kVbsMaxNesting: "Out of stack space") and so is the
// memory a parse may take ("Out of memory"); the checks the language makes
// before running (Sub calls in parentheses, Exit outside its block, names
// defined twice, Default rules, Me outside a class...) are made here.

#include "scripting/vbscript/VbsAst.h"
#include "scripting/vbscript/VbsSyntaxError.h"

#include <QString>
#include <cstddef>
#include <memory>

namespace tessivo::scripting::vbs {

inline constexpr int kVbsMaxNesting = 256;

struct VbsParseOptions {
    // The block is one expression (an evaluation), not statements.
    bool expression = false;
    // Most bytes the tokens and the tree may take; 0: no bound.
    std::size_t memoryLimit = 0;
};

// The tree of text, or null with error.
std::unique_ptr<VbsNode> VbsParse(const QString& text, const VbsParseOptions& options, VbsSyntaxError& error);

} // namespace tessivo::scripting::vbs
