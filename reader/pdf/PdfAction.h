#pragma once
// TPDFiumAction: what a link or an outline item does. A link's action is
// read from the engine once so that it outlives the engine's handles: its
// type, the page it goes to, its URI, file or name. An outline item's action
// keeps its engine handle, reads its /Next chain on demand and is what the
// outline editor changes (PdfOutline.h). GetActionDisplayText gives its hint.

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/framework/DocumentRecords.h"

#include <QMetaType>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace tessivo::reader {

struct TPDFiumAction {
    // The index of the action's /S name in ActionTypeNames (0 unknown,
    // 1 GoTo, 2 GoToR, 5 Launch, 7 URI, 11 Named, 15 JavaScript, ...).
    int Type = 0;
    // 0-based page of a GoTo or GoToR destination; -1 when it has none.
    int PageIndex = -1;
    QString Uri, File, Name;

    // Reads the action (or, without one, the destination) of a link; the
    // engine lock is held by the caller. Type 0 when it has neither.
    static TPDFiumAction FromLink(FPDF_DOCUMENT document, int pageCount, FPDF_LINK link);
    // The destination record the action resolves to; false when it resolves
    // to none (a page outside the document among them).
    bool ToLink(int pageCount, TPDFLink& link) const;

    // ---- An action of an outline item, over the engine's objects ----
    FPDF_DOCUMENT Document = nullptr;
    // The action whose /Next this one is; null for the first action.
    TPDFiumAction* Parent = nullptr;
    // The bookmark or parent action it hangs from.
    void* OwnerHandle = nullptr;
    // The engine's action (or destination) object; null while the action
    // is not in the document yet.
    void* Handle = nullptr;
    // The item has a bare /Dest and no action; it counts as a GoTo.
    bool IsDestination = false;
    // The /Next actions, sized on first request, made on demand.
    std::vector<std::shared_ptr<TPDFiumAction>> SubActions;
    bool SubActionsSized = false;
    // The action's data as edited, and whether it was filled.
    TPDFLink Link;
    bool LinkLoaded = false;
    // The position in the edit helper's list when the edit began.
    int ListIndex = -1;

    // An action of the document (or, with isDestination, a bare
    // destination); its type is read at once. Engine lock taken.
    static std::shared_ptr<TPDFiumAction> Create(FPDF_DOCUMENT document, TPDFiumAction* parent, void* handle,
                                                 bool isDestination);
    int GetSubActionCount();
    // Null outside 0..count-1 and for a /Next that loops back into the chain.
    TPDFiumAction* GetSubAction(int index);
    std::shared_ptr<TPDFiumAction> SubActionPtr(TPDFiumAction* action) const;
    // Inserts at index (-1 appends) and makes this the action's parent.
    void InsertSubAction(const std::shared_ptr<TPDFiumAction>& action, int index);
    bool ExtractSubAction(TPDFiumAction* action);
    // The action's data as the document holds it; an action not yet in the
    // document leaves link as it is and succeeds. Engine lock taken.
    bool ReadLink(TPDFLink& link) const;
    bool IsModified();
    // The link's change-detection text.
    QByteArray LinkText(const TPDFLink& link) const;
};

// An action and its /Next actions as the links they resolve to, in the
// order they run (depth first, each action before its next ones). A chain
// that comes back to an action it passed, or goes deeper than
// kMaxFollowDepth, ends there: Warning then says so.
struct TLinkChain {
    std::vector<TPDFLink> Links;
    QString Warning;
};
inline constexpr int kMaxFollowDepth = 64;
// first is an engine action (or, with isDestination, a bare destination) of
// document; the engine lock is taken.
TLinkChain ReadActionChain(FPDF_DOCUMENT document, void* first, bool isDestination);
// The chain of a link annotation: its action, else its destination.
TLinkChain ReadLinkChain(FPDF_DOCUMENT document, FPDF_LINK link);
// The link annotations of a page in reading order (the first point of
// each met from the top left, in steps of 2 page units), at most limit; the
// engine lock is taken. A page too large for maxPoints points in such steps
// is asked in wider ones.
std::vector<FPDF_LINK> PageLinks(FPDF_DOCUMENT document, FPDF_PAGE page, int pageIndex, int limit = 1000,
                                 int maxPoints = 250000);
// The same for an outline item's action, whose chain may hold edits.
TLinkChain ReadActionChain(TPDFiumAction* first);

// A UTF-16LE text with its 2-byte terminator that the engine sizes first
// (read called with no buffer answers the bytes needed).
QString ReadEngineText(const std::function<unsigned long(void*, unsigned long)>& read);

// The /S names by action type, "" for 0; 21 of them.
extern const char* const ActionTypeNames[21];
// The type of a /S name, 0 for an unknown one.
int ActionTypeOfName(const QByteArray& name);

// The action's description, and for a page or a target its detail on a
// second line.
QString GetActionDisplayText(const TPDFiumAction& action, int pageCount);
// The same for an outline item's action: its link is read when needed.
QString GetActionDisplayText(TPDFiumAction& action);
// The hint of a link under the pointer: the destination's words when the
// action resolves to one, else its description.
QString GetLinkHintText(const TPDFiumAction& action, int pageCount);

} // namespace tessivo::reader

Q_DECLARE_METATYPE(tessivo::reader::TPDFiumAction)
Q_DECLARE_METATYPE(tessivo::reader::TLinkChain)
