#pragma once
// The outline (bookmarks) of a document as a tree of TPDFBookmark, each item
// with its title, colour, style and its destination resolved to a page index
// and view.
//
// The tree is read whole, depth first in /First, /Next order, when the root
// is first asked for, so that which items it holds never depends on what a
// caller opened first: an item met again (a /Next or /First chain leading
// back, an item under two parents) is left out with what hangs below it, and
// items deeper than the document's TPDFLimits::MaxNesting are not read.

#include "pdf/engine/outline/PdfDestinations.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

// 0x00RRGGBB, or TPDFBookmark::DefaultColor.
using TPDFColor = uint32_t;

class TPDFBookmark;

// The children of one bookmark, in /First, /Next order.
class TPDFBookmarks {
public:
    int32_t Count() const { return int32_t(items_.size()); }
    // Null outside 0..Count-1.
    TPDFBookmark* GetItem(int32_t index) const;
    void Add(std::unique_ptr<TPDFBookmark> bookmark) { items_.push_back(std::move(bookmark)); }

private:
    std::vector<std::unique_ptr<TPDFBookmark>> items_;
};

class TPDFBookmark {
public:
    // The window-text colour, which widgets take from their palette: for
    // black, an absent /C and a /C that is not three numbers. No 0x00RRGGBB
    // value takes it.
    static constexpr TPDFColor DefaultColor = 0xFF000000u;
    enum : uint8_t { StyleBold = 1, StyleItalic = 2 };

    TPDFBookmark(TPDFDocument* document, TPDFBookmark* parent, std::unique_ptr<TPDFObject> item);
    ~TPDFBookmark();
    TPDFBookmark(const TPDFBookmark&) = delete;
    TPDFBookmark& operator=(const TPDFBookmark&) = delete;

    TPDFBookmarks* GetChildren() { return &Children; }
    // /Title as a PDF text string; empty for the root.
    QString GetTitle() const;
    int32_t GetPageIndex();
    const TPDFDestination& GetDestinationInfo();
    // A new object of the destination page; null when there is none or it
    // cannot be read.
    std::unique_ptr<TPDFObject> GetPageObject();
    // The item's destination value: /Dest, else the /D of a GoTo action /A;
    // a string or name looked up as a named destination (a dictionary found
    // gives its /D); a name not found stays. Null when the item has none.
    std::unique_ptr<TPDFObject> GetDestination() const;
    // Reads the destination into Destination once (sets Resolved).
    void ResolveDestination();

    TPDFDocument* Document = nullptr; // not owned
    TPDFBookmark* Parent = nullptr;   // null for the root
    std::unique_ptr<TPDFObject> Item; // the root's: /Outlines, or null
    TPDFBookmarks Children;
    uint8_t HasChildren = 0;          // Children holds at least one item
    uint8_t Open = 0;                 // /Count above 0
    TPDFColor Color = DefaultColor;
    uint8_t Style = 0;                // StyleBold, StyleItalic
    TPDFDestination Destination;
    uint8_t Resolved = 0;
};

// The root bookmark (its Item the catalog's /Outlines, null when absent),
// read on the first call and kept by the document.
TPDFBookmark* GetDocumentOutlineRoot(TPDFDocument& document);

// The colour of a /C value (null when absent): three numbers, each clamped
// to 0..1 and scaled to 0..255 (a half to the even one); black and any other
// value give TPDFBookmark::DefaultColor.
TPDFColor OutlineItemColor(TPDFObject* c);

} // namespace tessivo::pdf::engine
