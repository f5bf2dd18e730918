#pragma once
// Dynamic stamp text: placeholders in square brackets ("[D]", "[p:-1]",
// "[B]", "[Xn]", "[<name>](argument)" ...) parsed into an element list and
// evaluated for each stamped page. Outside programs and script functions
// are reached through the evaluation's callbacks (the model's processor,
// DynTextProcessor.h), so that the parser and the plain placeholders stay
// free of processes and script engines.

#include "pdf/engine/stamp/StampObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessivo::stamps {

using pdf::engine::TDynamicStampVars;
using pdf::engine::TDynamicTextStampObjectsCfg;

enum TDynTextKind : uint8_t {
    dtLiteral = 0,
    dtDate = 1,
    dtTime = 2,
    dtBates = 3,
    dtPageNumber = 4,
    dtPageCount = 5,
    dtUserName = 6,
    dtFileName = 7,
    dtFilePath = 8,
    dtExternalApp = 9,
    dtScript = 10,
    dtCustomText = 11,
};

struct TDynTextElement {
    int32_t Index = 0;     // script, application or custom text (0-based)
    int32_t Offset = 0;    // page offset of "[p:n]"
    int32_t SourcePos = 0; // in the object's text
    int32_t SourceLen = 0;
    int32_t ArgCount = 0;  // script calls: elements of the argument that follow
    QByteArray Literal;    // literal text (Windows-1252)
    uint8_t Kind = dtLiteral;
};
using TDynTextElements = std::vector<TDynTextElement>;

// What the parser looks names up in; either list may be absent.
struct TDynTextLists {
    const QStringList* FunctionScripts = nullptr; // names of the function scripts
    const QStringList* ExternalApps = nullptr;    // tagged application entries
};

// Appends the elements of text (positions counted from basePos) to list and
// returns how many were appended.
int ParseDynTextElements(const QByteArray& text, int32_t basePos, TDynTextElements& list, const TDynTextLists& lists);

// True when an element changes from page to page: a Bates number, a page
// number, a script call, or an application whose parameters hold "$PageNum".
bool DynTextVariesPerPage(const TDynTextElements& list, const QStringList* externalApps);

// What an evaluation uses beyond the page's values; every member may be
// left empty.
struct TDynTextEvalContext {
    const QStringList* CustomTexts = nullptr;  // the job's "[Cn]" texts
    QString BatesStartText;                    // the job's Bates start (EffectiveBatesStart)
    const QStringList* ExternalApps = nullptr; // the object's entries, by "[Xn]" index
    const QByteArray* SourceText = nullptr;    // what an element not evaluated shows
    // Output of one entry for the page; false with error set fails the
    // output. Absent: the placeholder stays as written (a preview).
    std::function<bool(const QString& entry, const TDynamicStampVars& vars, QString& output, QString& error)> RunApp;
    // Result of script index for the page, with the evaluated argument
    // (null: the call has none); false: the call adds nothing. Absent: the
    // placeholder stays as written.
    std::function<bool(int index, const QString* argument, const TDynamicStampVars& vars, QString& result)> CallScript;
    // The first problem that fails the output (a program that failed, a
    // Bates number too long for its digits); evaluation stops there.
    QString Error;
};

// Evaluates count elements from first. A Bates number sets
// cfg.BatesCounter (the last counter produced) to vars.BatesCounter.
QString EvaluateDynTextElements(const TDynTextElements& list, int first, int count, const TDynamicStampVars& vars,
                                TDynamicTextStampObjectsCfg& cfg, TDynTextEvalContext& context);
// The same with custom texts only: programs and scripts stay as written.
QString EvaluateDynTextElements(const TDynTextElements& list, int first, int count, const TDynamicStampVars& vars,
                                TDynamicTextStampObjectsCfg& cfg, const QStringList* customTexts = nullptr);

// The Bates number of counter with cfg's pattern and digits counting from
// start; false (number empty) when it has more digits than BatesNumDigits,
// which would repeat earlier numbers.
bool FormatBatesNumber(const TDynamicTextStampObjectsCfg& cfg, int64_t start, int64_t counter, QString& number);

} // namespace tessivo::stamps
