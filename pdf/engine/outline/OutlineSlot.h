#pragma once
// What the outline library keeps per document, in the document's
// OutlineSlot (internal to the library).

#include "pdf/engine/outline/PdfDestinations.h"

#include <unordered_map>
#include <vector>

namespace tessivo::pdf::engine {

class TPDFBookmark;

// One indirect node of the destinations name tree as read once: its limits
// and kids, and whether its names are in the cache yet.
struct TNameTreeNode {
    enum : uint8_t { LimitsNone, LimitsRange, LimitsUnusable };
    uint8_t Limits = LimitsNone;
    QString Low, High;
    // Kids as listed: a reference, or a direct dictionary.
    struct Kid {
        TPDFObjectRef Ref;
        std::unique_ptr<TPDFObject> Direct;
    };
    std::vector<Kid> Kids;
    // The node, kept until its names are in the cache.
    std::unique_ptr<TPDFObject> Object;
    bool NamesRead = false;
};

class TOutlineSlot : public TPDFDocumentSlot {
public:
    ~TOutlineSlot() override;

    std::unique_ptr<TPDFBookmark> Root;
    // Names met in the name tree and in the /Dests dictionary, each with its
    // value as listed (a reference unread).
    TPDFNamesTreelist TreeNames{true};
    TPDFNamesTreelist DictNames{true};
    bool DictRead = false;
    std::unordered_map<int32_t, TNameTreeNode> TreeNodes;
    // Object number of each page to its index (the first index where a page
    // object is listed twice).
    bool PagesMapped = false;
    std::unordered_map<int32_t, int32_t> PageOfNumber;
};

// The document's slot, made on first use.
TOutlineSlot& OutlineSlotOf(TPDFDocument& document);

} // namespace tessivo::pdf::engine
