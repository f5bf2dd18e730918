#pragma once
// Dynamic stamp text: placeholders in square brackets ("[D]", "[p:-1]",
// "[B]" ...) parsed into an element list and evaluated for each stamped
// page. Application output ("[Xn]") and script functions ("[<name>]") are
// parsed but this build cannot evaluate them: a text that holds one is
// refused before anything is stamped (DynTextUnavailablePlaceholder).

#include "pdf/engine/stamp/StampObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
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

// The source text of the first element this build cannot evaluate
// (application output, script call); empty when there is none.
QByteArray DynTextUnavailablePlaceholder(const TDynTextElements& list, const QByteArray& text);

// Evaluates count elements from first. A Bates number sets
// cfg.BatesCounter (the last counter produced) to vars.BatesCounter.
// customTexts: the job's custom texts (null: none).
QString EvaluateDynTextElements(const TDynTextElements& list, int first, int count, const TDynamicStampVars& vars,
                                TDynamicTextStampObjectsCfg& cfg, const QStringList* customTexts = nullptr);

} // namespace tessivo::stamps
