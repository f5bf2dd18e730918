#pragma once
// Fonts of a page's resources as text extraction needs them: per character
// code the Unicode value shown and the advance width. Simple fonts (Type 1,
// Type 1C, Type 3, TrueType) are read whole; a composite (Type 0) font is
// recorded by its type alone, and its strings show no characters.

#include "pdf/engine/objects/PdfObject.h"

#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::textextract {

enum TPDFFontType : uint8_t {
    ftType1 = 0,
    ftType1C = 1,
    ftType3 = 2,
    ftTrueType = 3,
    ftType0 = 4,
    ftOther = 8,
};

struct TPDFFontStruct {
    uint8_t FontType = ftOther;
    QByteArray ResName;
    QByteArray BaseFont; // as written
    int32_t ObjectKey = 0;
    std::array<double, 256> Widths{}; // text-space units
    std::array<double, 6> FontMatrix{1, 0, 0, 1, 0, 0};
    uint8_t EncodingIndex = 0;
    std::array<uint8_t, 256> AnsiCodes{};
    std::array<uint16_t, 256> Unicodes{};
    // Read from a font dictionary (false for the empty record of a name the
    // resources do not hold).
    bool Loaded = false;
};
// Runs and the text state share one record per font, never a copy each.
using TPDFFontRef = std::shared_ptr<const TPDFFontStruct>;

class TPDFFontsManager {
public:
    // Loads or reuses the font of fontObject (its dictionary; key: its
    // object number, or a negative key unique in the document for a font
    // given directly), and lists it among the current resources' fonts
    // under resName.
    void LoadFont(const QByteArray& resName, const engine::TPDFObject& fontObject, int32_t key);
    // The font the current resources list under resName; null when none.
    TPDFFontRef FindFont(const QByteArray& resName) const;
    void ResetUsed() { used_.clear(); }
    void Clear();
    int32_t Count() const { return int32_t(items_.size()); }
    // A unique key for a font given directly in the resources.
    int32_t NextDirectKey() { return --directKey_; }

    // The resources whose fonts are listed (an object number, 0 for none).
    int32_t ResourcesKey = 0;

private:
    std::vector<std::shared_ptr<TPDFFontStruct>> items_;
    std::vector<std::pair<QByteArray, std::shared_ptr<TPDFFontStruct>>> used_;
    int32_t directKey_ = 0;
};

// The record of one simple font dictionary (exposed for the tests).
std::shared_ptr<TPDFFontStruct> ReadSimpleFont(const engine::TPDFObject& fontObject);

} // namespace tessivo::pdf::textextract
