#pragma once
// Targeted readers for callers that need only part of a document: the path
// to the document information (cross-reference streams read only until the
// Info, catalog, page tree root, metadata and /Encrypt are located) and the
// page-tree walk into a flat page list with inherited values.

#include "pdf/reader/parser/PdfSecurity.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace tessivo::pdf {

struct TPDFPageEntry {
    int32_t ObjectNumber = 0;
    int32_t MediaBoxIndex = 0;
    int32_t ResourcesOwner = 0;
    int32_t Rotation = 0;
};

struct TPagesInfo {
    std::vector<TPDFPageEntry> Items;
    std::vector<TPDFDoubleRect> Boxes;
    // Page leaves the walk found (may differ from the /Count the tree states).
    int32_t Found = 0;
    // Why the walk stopped before the end (a page that cannot be read, the
    // limits); empty when it went through.
    QString Error;
};

struct TPDFCatalog {
    int32_t PageCount = 0;
    TPagesInfo PagesInfo;
};

bool ReadXrefForInfo(TPDFStruct& document, QByteArray& infoText, QByteArray& rootText,
                     const TPDFPasswordCallback& passwordCallback, int64_t& infoOnlyUpdatePrev, bool& isClassic,
                     QByteArray& trailerText, QByteArray& pagesText);
bool IsInRange(int64_t value, int64_t low, int64_t high);
// The page tree root (/Pages) and the metadata stream (/Metadata) the
// catalog's text refers to, taken into document.
void TakeCatalogReferences(TPDFStruct& document, const QByteArray& rootText);
bool ReadPageTree(TPDFStruct& document, TPDFCatalog& catalog);

// Values a page inherits from its ancestors while the walk descends.
struct TPageInheritance {
    int32_t MediaBoxIndex = 0;
    int32_t Rotation = 0;
    int32_t ResourcesOwner = 0;
};
// Told of every node the walk takes, in walk order: its reference, the id the
// visitor gave its parent, and whether it is an intermediate node (with
// /Kids) or a page. The answer is the node's own id, handed to its kids. A
// kid given in place comes with the number DirectKidNumber gave it.
using TPageTreeVisitor = std::function<int32_t(const TPDFObjectRef& node, int32_t parentId, bool isNode)>;
// How a walk of the page tree ended. Not Ok: a kid could not be read (not
// where the cross-reference data leads, nor anywhere else in the file), a
// page is named twice, kids were passed over and no page found, or the tree
// goes past the depth or page limits; Error says which, naming the page or
// kid, and the pages listed so far are not the document's. Not Complete:
// the walk passed over kids as the rules say (a kid that is no reference or
// neither page nor node ends its level, a node met again adds nothing).
struct TPageTreeWalkResult {
    bool Ok = true;
    bool Complete = true;
    QString Error;
    int32_t Pages = 0;
    // Where the walk first passed over a kid ("kid 3 of object 2 0 R (at
    // page 3) is no reference"); empty when Complete.
    QString PassedOver;
    // The same for the first kid passed over that may hold pages the list
    // then lacks: one that ends its level early (the kids after it are not
    // visited), or a node named again under another parent (viewers show
    // its pages again). A node that leads back to one above it adds no page
    // and is not counted here. Empty when the list holds every page.
    QString PagesLeftOut;
};
// Walks the /Kids of the tree root (the root itself is not reported; its
// kids get rootId as parent) by the same rules as ReadPageTree. The one
// walk of the tree: every reader and writer lists pages through it.
TPageTreeWalkResult WalkPageTree(TPDFStruct& document, const TPDFObjectRef& root, int32_t rootId,
                                 const TPageTreeVisitor& visitor);
void WalkPageTreeKids(TPDFStruct& document, const QByteArray& kidsText, int32_t& index, TPagesInfo& pagesInfo,
                      TPageInheritance inherited = {});

} // namespace tessivo::pdf
