#pragma once
// Digital signatures added to a PDF file as an incremental update: a
// signature dictionary whose /Contents holds a detached CMS signature over
// the whole file but that value, in an empty signature field of the form or
// in a new one placed on a page (at a point, on a 3 x 3 grid of the page or
// beside a word), optionally drawn by an image or PDF-page stamp and
// optionally time-stamped. The update is appended, so every earlier
// signature keeps covering the bytes it signed.
//
// Failures are results: SignFile returns false with LastError, and the
// source is never touched unless the signed update was committed.

#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf {
class TCertSignData;
class TTimeStampClient;
}

namespace tessivo::pdf::engine {

class TStampObject;

// One unsigned signature field.
struct TSigFieldInfo {
    // The parents' /T values and its own, joined with ".".
    QString FullName;
    // What a list shows: the full name, then " (" /TU ")" when it has one.
    QString Text;
    // The page of the field from 0; -1 when unknown.
    int32_t PageIndex = -1;
    // x1, y1, x2, y2 of its /Rect (or of its first widget's), x1 <= x2 and
    // y1 <= y2.
    std::array<float, 4> Rect{};
    // Set when the field was searched by name: the field dictionary, and
    // the widget that draws it (the field itself when the two are merged).
    std::unique_ptr<TPDFObject> FieldObject;
    std::unique_ptr<TPDFObject> WidgetObject;
};

// Where a new visible signature goes.
struct TSignPosition {
    float SignatureWidth = 0;
    float SignatureHeight = 0;
    // Page of a new field from 1; the page where the keyword was found
    // replaces it.
    int32_t SignPosPageIndex = 1;
    // Page rule of the pages searched for the keyword.
    QByteArray SignPosPagesList = {};
    QString RelativeKeyword = {};
    // 0 absolute, 1 relative (to the page or to the keyword).
    uint8_t SignPositionType = 0;
    // 0..8: a 3 x 3 grid row by row from the top left.
    uint8_t RelativeMainPosition = 0;
    // Absolute x and y, or the offsets in the relative modes.
    float SignatureX = 0;
    float SignatureY = 0;
    bool RelativeToKeywordPosition = false;
};

struct TSignDocumentOptions {
    QString SignersName;
    QString SignersLocation;
    QString SignersReason;
    QString SignersContactInfo;
    // Certificate, key and hash, ready to sign (BeginSigning done): its
    // estimate sizes the placeholder. Not owned.
    TCertSignData* SignData = nullptr;
    // Null: no time stamp. Not owned.
    TTimeStampClient* TimeStampClient = nullptr;
    TSignPosition Position;
    // Draws the visible signature (its first image or PDF-page object);
    // null for an invisible one. Not owned.
    TStampObject* Appearance = nullptr;
    // Full name of an existing empty signature field; empty for a new one.
    QString SignatureFieldName;
};

// What the last SignFile wrote.
struct TSignResult {
    QString FieldName;
    int32_t PageIndex = -1; // from 0; -1 for an existing field of no known page
    std::array<double, 4> Rect{};
    std::array<int64_t, 4> ByteRange{};
    // Bytes of DER the placeholder holds, and those the signature took.
    int32_t Reserved = 0;
    int32_t Used = 0;
};

class TPDFSignDocument : public TPDFCustomUpdateDoc {
public:
    explicit TPDFSignDocument(const TDocOpenParams& params);

    // Every unsigned signature field (fieldName empty), or the one of that
    // full name. Uses the open document, else opens fileName and closes it
    // afterwards (0 when it cannot be opened, LastError saying why).
    int32_t GetEmptySignatureFields(const QString& fileName, std::vector<std::unique_ptr<TSigFieldInfo>>& list,
                                    const QString& fieldName);

    // Signs sourceFileName into targetFileName (empty: the source itself),
    // keeping the source as a backup when asked. False with LastError on
    // every failure; nothing is written then.
    bool SignFile(const QString& sourceFileName, const QString& targetFileName, const TSignDocumentOptions& options,
                  bool createBackup);

    TSignResult Result;
    // Bytes of DER the placeholder holds in place of the signer's
    // estimate; 0 takes the estimate. For tests of a signature that does
    // not fit.
    int32_t ReservedOverride = 0;

    static constexpr char kKeywordNotFound[] = "Positioning keyword not found";

protected:
    bool BeforeCommit(QIODevice& update) override;

private:
    bool fail(const QString& why);
    bool findKeyword(const QString& fileName, const TSignPosition& position, int32_t& page,
                     std::array<float, 4>& found);
    bool writeAppearance(TStampObject& stamp, const std::array<double, 4>& rect, int32_t pageIndex,
                         int32_t& counter, int32_t& form);

    // Of the signature being written, for BeforeCommit.
    const TSignDocumentOptions* options_ = nullptr;
    QString sourceName_;
    int64_t contentsAt_ = 0;     // the "<" in the update
    int64_t placeholderSize_ = 0; // hexadecimal digits between "<" and ">"
    int64_t rangeDigitsAt_ = 0;  // the last /ByteRange value's digits in the update
    int32_t rangeDigits_ = 0;
};

} // namespace tessivo::pdf::engine
