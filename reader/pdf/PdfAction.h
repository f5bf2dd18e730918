#pragma once
// TPDFiumAction: what a link or an outline item does, read from the engine
// once so that it outlives the engine's handles: its type, the page it goes
// to, its URI, file or name. GetActionDisplayText gives its hint.

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/framework/DocumentRecords.h"

#include <QMetaType>
#include <QString>

namespace tessivo::reader {

struct TPDFiumAction {
    // 0 unknown, 1 GoTo, 2 GoToR, 5 Launch, 7 URI, 11 Named.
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
};

// The action's description, and for a page or a target its detail on a
// second line.
QString GetActionDisplayText(const TPDFiumAction& action, int pageCount);
// The hint of a link under the pointer: the destination's words when the
// action resolves to one, else its description.
QString GetLinkHintText(const TPDFiumAction& action, int pageCount);

} // namespace tessivo::reader

Q_DECLARE_METATYPE(tessivo::reader::TPDFiumAction)
