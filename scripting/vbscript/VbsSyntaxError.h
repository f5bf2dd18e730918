#pragma once
// The errors a VBScript text is refused with before anything runs: the
// language's numbers and texts, and where in the text each was found.

#include <QString>

namespace tessivo::scripting::vbs {

// The numbers the parser gives.
enum VbsErrorNumber : int {
    vbsOutOfMemory = 7,
    vbsOutOfStackSpace = 28,
    vbsSyntaxError = 1002,
    vbsExpectedColon = 1003,
    vbsExpectedLParen = 1005,
    vbsExpectedRParen = 1006,
    vbsExpectedRBracket = 1007,
    vbsExpectedIdentifier = 1010,
    vbsExpectedEquals = 1011,
    vbsExpectedIf = 1012,
    vbsExpectedTo = 1013,
    vbsExpectedEnd = 1014,
    vbsExpectedFunction = 1015,
    vbsExpectedSub = 1016,
    vbsExpectedThen = 1017,
    vbsExpectedWend = 1018,
    vbsExpectedLoop = 1019,
    vbsExpectedNext = 1020,
    vbsExpectedCase = 1021,
    vbsExpectedSelect = 1022,
    vbsExpectedExpression = 1023,
    vbsExpectedStatement = 1024,
    vbsExpectedEndOfStatement = 1025,
    vbsExpectedIntegerConstant = 1026,
    vbsExpectedWhileOrUntil = 1027,
    vbsExpectedWhileUntilOrEnd = 1028,
    vbsExpectedWith = 1029,
    vbsIdentifierTooLong = 1030,
    vbsInvalidNumber = 1031,
    vbsInvalidCharacter = 1032,
    vbsUnterminatedString = 1033,
    vbsInvalidMe = 1037,
    vbsLoopWithoutDo = 1038,
    vbsInvalidExit = 1039,
    vbsInvalidForVariable = 1040,
    vbsNameRedefined = 1041,
    vbsMustBeFirstStatement = 1042,
    vbsParenthesesOnSubCall = 1044,
    vbsExpectedLiteral = 1045,
    vbsExpectedIn = 1046,
    vbsExpectedClass = 1047,
    vbsMustBeInsideClass = 1048,
    vbsExpectedLetSetGet = 1049,
    vbsExpectedProperty = 1050,
    vbsInconsistentPropertyArguments = 1051,
    vbsMultipleDefault = 1052,
    vbsInitializeWithArguments = 1053,
    vbsPropertyLetWithoutArgument = 1054,
    vbsUnexpectedNext = 1055,
    vbsDefaultNotOnPropertyGet = 1056,
    vbsDefaultWithoutPublic = 1057,
    vbsDefaultOnlyOnPropertyGet = 1058,
};

struct VbsSyntaxError {
    int number = 0; // 0: none
    int line = 0;   // zero-based
    int column = 0; // zero-based, in UTF-16 units
    QString description;

    bool failed() const { return number != 0; }
};

// The language's text of an error number (of the parser or of a running
// script); "Syntax error" for one it does not know.
QString VbsErrorText(int number);

VbsSyntaxError MakeVbsError(int number, int line, int column);

} // namespace tessivo::scripting::vbs
