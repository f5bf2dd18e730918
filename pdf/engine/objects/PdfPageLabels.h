#pragma once
// Page labels: the catalog's /PageLabels number tree read into a chain of
// ranges, each with a prefix, a numbering style and a first number, and the
// label text of a page formatted from its range.
//
// The tree is read in order, /Nums before /Kids, depth first; the reading
// ends at the first pair that is no key (0 to 2^31 - 1) with a dictionary,
// at a node met before and below the nesting limit. Numbers are 64-bit, so
// a large /St never wraps; a Roman number from 4000 on and a letter label
// longer than 100 letters give an empty number.

#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::pdf::engine {

class TPDFPagesTree;

enum TPageLabelStyle : uint8_t {
    plsNone = 0,       // the prefix alone
    plsDecimal = 1,    // /S /D
    plsUpperRoman = 2, // /S /R
    plsLowerRoman = 3, // /S /r
    plsUpperLetters = 4, // /S /A
    plsLowerLetters = 5, // /S /a
};

class TPageLabelEntry {
public:
    int32_t FirstPage = 0; // zero-based, inclusive
    int32_t LastPage = 0;
    QString Prefix;
    uint8_t Style = plsNone;
    int64_t Start = 1; // at least 1
    std::unique_ptr<TPageLabelEntry> Next;
};

class TPDFPagesLabels {
public:
    // Reads the labels of tree's document (its catalog's /PageLabels).
    explicit TPDFPagesLabels(TPDFPagesTree* tree);
    ~TPDFPagesLabels();
    TPDFPagesLabels(const TPDFPagesLabels&) = delete;
    TPDFPagesLabels& operator=(const TPDFPagesLabels&) = delete;

    // The label of page index (from 0): its range's prefix and number; the
    // page number when no range covers it (no labels at all).
    QString GetLabel(int32_t index) const;
    // The range that labels page index; null when the document has no
    // labels (or none covers the page).
    const TPageLabelEntry* RangeOf(int32_t index) const;

    TPDFPagesTree* Tree = nullptr;
    std::unique_ptr<TPageLabelEntry> First;
};

// The number part of a label: decimal, Roman (1 to 3999; else empty) or
// letters (A to Z, then AA to ZZ...; more than 100 letters: empty), n >= 1.
QString FormatPageLabelNumber(uint8_t style, int64_t n);

} // namespace tessivo::pdf::engine
