#pragma once
// Rename expressions: one line of literal text and bracketed tags ("[Title] -
// [Author]", "[F]_[Counter:1|1|3|A]", "[SetCase:C]([Subject])") parsed once
// into a flat list of elements and then evaluated per file (ReplaceWithMetadata.h).
// Parsing never fails: whatever is no known tag is literal text.
//
// The renamer, the split-and-merge tool's bookmark titles, the stamp tool's
// output names and computed metadata values all use this language.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo {

class TActiveScriptsListsEx;
class TPDFMetadataFieldsList;

enum TRenameExpKind : uint8_t {
    ekLiteral = 0,
    ekNamedValue = 1,
    ekField = 2,
    ekScript = 3,
    ekCounter = 4,
    ekReplaceText = 5,
    ekReplacePositions = 6,
    ekDate = 7,
    ekSubstring = 8,
    ekSetCase = 9,
    ekSplit = 10,
};

// Rows of the standard caption table (Index of a field element); 0 is the
// file itself ("[F]", "[FP]", "[NP]").
enum TRenameFieldRow : int32_t {
    frFile = 0,
    frTitle = 1,
    frSubject = 2,
    frAuthor = 3,
    frKeywords = 4,
    frCreator = 5,
    frProducer = 6,
    frCreationDate = 7,
    frModificationDate = 8,
    frPages = 9,
    frAttachmentsList = 10,
    frSecuritySummary = 11,
    frVersion = 12,
};
inline constexpr int RenameCaptionCount = 12;
// "Title", ..., "Version", as matched between brackets.
extern const char* const RenameFieldCaptions[RenameCaptionCount];

// Deeper parenthesized arguments are not parsed: their text is one literal.
inline constexpr int MaxRenameArgumentDepth = 64;

class TRenameExpElement {
public:
    // Kind 1: position in the named values. Kind 2: field row (0 the file,
    // 1..12 the caption table) or, for a custom field, its field-list
    // position + 1 (which rows 10..12 share with the first three custom
    // fields: CustomField tells them apart). Kind 3: combined index of the
    // script in the function-script lists. Kind 7: -1 batch time, 7
    // creation date, 8 modification date.
    int32_t Index = 0;
    // Kind 3: the script's object, cached by the script processor after its
    // first successful call; dropped after a call was aborted.
    std::shared_ptr<void> ScriptDispatch;
    // Offset and length of the element's source in the whole expression:
    // a tag with both brackets (not its argument), or the literal run.
    int32_t SourcePos = 0;
    int32_t SourceLen = 0;
    // Elements of the parenthesized argument, nested ones included; they
    // follow this element directly.
    int32_t ArgCount = 0;
    // Kind 0 literal, 3 script argument, 5 search text, 6 insertion, 7 date
    // picture, 10 separator.
    QString Text1;
    // Kind 5 replacement, 7 time picture.
    QString Text2;
    // Kind 2: "[FP]". Kind 5: case-sensitive.
    uint8_t Flag1 = 0;
    // Kind 2: "[NP]". Kind 5: whole words only.
    uint8_t Flag2 = 0;
    uint8_t Kind = ekLiteral;
    // Kind 4: start and running value. Kind 8: first character (1-based).
    // Kind 10: part index (0-based).
    int64_t Num1 = 0;
    // Kind 4: step.
    int64_t Num2 = 0;
    // Kind 4: minimum width. Kind 8: number of characters.
    int32_t Num3 = 0;
    // Kind 4: 0 decimal, 1 Roman, 2 hexadecimal, 3 binary.
    uint8_t Representation = 0;
    // Kind 9: 0 none, 1 upper, 2 lower, 3 sentence, 4 capitalised words.
    uint8_t CaseMode = 0;
    // Kind 6, in this order.
    int32_t FirstN = 0;
    int32_t LastN = 0;
    int32_t FromPos = 0;
    int32_t ToPos = 0;
    // Kind 2: the custom field's own number (0-based, its field-list
    // position - 9); -1 for every other element.
    int32_t CustomField = -1;
};

using TRenameExpElements = std::vector<std::unique_ptr<TRenameExpElement>>;

// Clears elements and parses text into them; returns the number of elements
// added. needsMetadata becomes true when a caption, a custom field, "[CD:"
// or "[MD:" was recognised: the caller reads each file's document
// information before evaluating. scriptLists and namedValues ("name=value"
// lines) may be null.
int ParseRenameExpression(const QString& text, const TActiveScriptsListsEx* scriptLists,
                          TRenameExpElements& elements, bool& needsMetadata, const TPDFMetadataFieldsList& fields,
                          const QStringList* namedValues);

// The name a result gives for the file oldName: with keepAsIs the result as
// it is; else characters no file name should hold become blanks, the result
// is placed in oldName's folder unless expression begins with '/' (or with
// "[FP]", the file's own folder), and oldName's extension is appended when
// the result does not already end in it.
QString MakeValidTargetFileName(const QString& oldName, const QString& resultText, bool keepAsIs,
                                const QString& expression);

// The name with the blanks at either end of its leaf removed; the leaf's
// extension (the last one) stays where it is, so " Title .pdf" becomes
// "Title.pdf". Names an empty value left, as " - [Author]" or "[Title] ",
// get no leading or trailing blank.
QString TrimLeafBlanks(const QString& fileName);
// True when the leaf of fileName, less its extension, holds nothing but
// blanks and separators (punctuation, dashes, brackets, mathematical
// signs), or nothing at all: what "[Title] - [Author]" gives a file with
// neither value. Letters, digits and other signs (currency, pictographs)
// are content.
bool NameHoldsOnlySeparators(const QString& fileName);

// The expression as kept in a settings text: "<rf>" + the expression with
// '&' and '<' as "&amp;" and "&lt;" + "</rf>".
QString StoreRenameExpression(const QString& expression);
// The expression of a settings text; empty when it has none.
QString ReadStoredRenameExpression(const QString& settingsText);

} // namespace tessivo
