/*
 * Maps VBScript error numbers to the language's English texts and bundles a number, a place and
 * its text into one value. The lookup is a plain switch with no state, so a number gives the same
 * text to the parser and to a running script. MakeVbsError takes its description from that switch,
 * and so do the errors built in VbsValue.cpp, which means a changed wording shows up in both. A
 * number without a case falls back to the general syntax error text.
 */
#include "scripting/vbscript/VbsSyntaxError.h"

namespace tessivo::scripting::vbs {

// Takes an int and not the enum, since numbers such as 11 or 13 belong to running scripts and have
// no enumerator in VbsErrorNumber. Every path returns a text, so a caller can append to the result
// without a test, as VbsError::about does.
QString VbsErrorText(int number)
{
    // Two cases of equal value do not compile, so a number that has an enumerator can't be listed
    // again as a literal: a case 7 beside vbsOutOfMemory would be refused.
    switch (number) {
    case 5: return QStringLiteral("Invalid procedure call or argument");
    case 6: return QStringLiteral("Overflow");
    case vbsOutOfMemory: return QStringLiteral("Out of memory");
    case 9: return QStringLiteral("Subscript out of range");
    case 10: return QStringLiteral("This array is fixed or temporarily locked");
    case 11: return QStringLiteral("Division by zero");
    case 13: return QStringLiteral("Type mismatch");
    case 14: return QStringLiteral("Out of string space");
    case 94: return QStringLiteral("Invalid use of Null");
    case 424: return QStringLiteral("Object required");
    case 500: return QStringLiteral("Variable is undefined");
    case 506: return QStringLiteral("Class not defined");
    case vbsOutOfStackSpace: return QStringLiteral("Out of stack space");
    // Shares its text with vbsOutOfMemory (7) but keeps a number of its own, so tell the two apart
    // by number and not by text.
    case 1001: return QStringLiteral("Out of memory");
    case vbsSyntaxError: return QStringLiteral("Syntax error");
    case vbsExpectedColon: return QStringLiteral("Expected ':'");
    case vbsExpectedLParen: return QStringLiteral("Expected '('");
    case vbsExpectedRParen: return QStringLiteral("Expected ')'");
    case vbsExpectedRBracket: return QStringLiteral("Expected ']'");
    case vbsExpectedIdentifier: return QStringLiteral("Expected identifier");
    case vbsExpectedEquals: return QStringLiteral("Expected '='");
    case vbsExpectedIf: return QStringLiteral("Expected 'If'");
    case vbsExpectedTo: return QStringLiteral("Expected 'To'");
    case vbsExpectedEnd: return QStringLiteral("Expected 'End'");
    case vbsExpectedFunction: return QStringLiteral("Expected 'Function'");
    case vbsExpectedSub: return QStringLiteral("Expected 'Sub'");
    case vbsExpectedThen: return QStringLiteral("Expected 'Then'");
    case vbsExpectedWend: return QStringLiteral("Expected 'Wend'");
    case vbsExpectedLoop: return QStringLiteral("Expected 'Loop'");
    case vbsExpectedNext: return QStringLiteral("Expected 'Next'");
    case vbsExpectedCase: return QStringLiteral("Expected 'Case'");
    case vbsExpectedSelect: return QStringLiteral("Expected 'Select'");
    case vbsExpectedExpression: return QStringLiteral("Expected expression");
    case vbsExpectedStatement: return QStringLiteral("Expected statement");
    case vbsExpectedEndOfStatement: return QStringLiteral("Expected end of statement");
    case vbsExpectedIntegerConstant: return QStringLiteral("Expected integer constant");
    case vbsExpectedWhileOrUntil: return QStringLiteral("Expected 'While' or 'Until'");
    case vbsExpectedWhileUntilOrEnd: return QStringLiteral("Expected 'While', 'Until' or end of statement");
    case vbsExpectedWith: return QStringLiteral("Expected 'With'");
    case vbsIdentifierTooLong: return QStringLiteral("Identifier too long");
    case vbsInvalidNumber: return QStringLiteral("Invalid number");
    case vbsInvalidCharacter: return QStringLiteral("Invalid character");
    case vbsUnterminatedString: return QStringLiteral("Unterminated string constant");
    case 1034: return QStringLiteral("Unterminated comment");
    case vbsInvalidMe: return QStringLiteral("Invalid use of 'Me' keyword");
    case vbsLoopWithoutDo: return QStringLiteral("'loop' without 'do'");
    case vbsInvalidExit: return QStringLiteral("Invalid 'exit' statement");
    case vbsInvalidForVariable: return QStringLiteral("Invalid 'for' loop control variable");
    case vbsNameRedefined: return QStringLiteral("Name redefined");
    case vbsMustBeFirstStatement: return QStringLiteral("Must be first statement on the line");
    case 1043: return QStringLiteral("Cannot assign to non-ByVal argument");
    case vbsParenthesesOnSubCall: return QStringLiteral("Cannot use parentheses when calling a Sub");
    case vbsExpectedLiteral: return QStringLiteral("Expected literal constant");
    case vbsExpectedIn: return QStringLiteral("Expected 'In'");
    case vbsExpectedClass: return QStringLiteral("Expected 'Class'");
    case vbsMustBeInsideClass: return QStringLiteral("Must be defined inside a Class");
    case vbsExpectedLetSetGet: return QStringLiteral("Expected Let or Set or Get in property declaration");
    case vbsExpectedProperty: return QStringLiteral("Expected 'Property'");
    case vbsInconsistentPropertyArguments:
        return QStringLiteral("Number of arguments must be consistent across a property's Get, Let and Set");
    case vbsMultipleDefault: return QStringLiteral("Cannot have multiple default property/method in a Class");
    case vbsInitializeWithArguments: return QStringLiteral("Class initialize or terminate do not have arguments");
    case vbsPropertyLetWithoutArgument: return QStringLiteral("Property set or let must have at least one argument");
    case vbsUnexpectedNext: return QStringLiteral("Unexpected 'Next'");
    case vbsDefaultNotOnPropertyGet: return QStringLiteral("'Default' can be specified only on 'Property Get'");
    case vbsDefaultWithoutPublic: return QStringLiteral("'Default' must be declared together with 'Public'");
    case vbsDefaultOnlyOnPropertyGet: return QStringLiteral("'Default' can only be declared on Property Get");
    // Zero lands here too: it gets "Syntax error" although number 0 stands for no error in
    // VbsSyntaxError, so test failed() before showing a text.
    default: return QStringLiteral("Syntax error");
    }
}

// Line and column are stored as given, so they must already be zero-based, the column in UTF-16
// units. MakeVbsError(1006, 2, 7) describes "Expected ')'" at the eighth unit of the third line.
VbsSyntaxError MakeVbsError(int number, int line, int column)
{
    // The values follow the order in which the struct declares its members. Three of them are
    // ints, so swapping those in the struct would mix them up without a compile error.
    return VbsSyntaxError{number, line, column, VbsErrorText(number)};
}

} // namespace tessivo::scripting::vbs
