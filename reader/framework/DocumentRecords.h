#pragma once
// The records the reader keeps about documents: a link or destination, the
// page view's state of a tab, a document chosen but not loaded yet, and an
// entry of a tab's view history.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

namespace tessivo::reader {

class TDocumentRenderHandler;

// A link or destination of the reader.
struct TPDFLink {
    // 0 none, 1 a place in this document, 2 a place in another document,
    // 3 URI, 4 launch a file, 5 named action.
    std::uint8_t Kind = 0;
    std::int32_t PageIndex = 0;  // zero-based
    // 0 none, 1 XYZ, 2 Fit, 3 FitH, 4 FitV, 5 FitR, 6 FitB, 7 FitBH, 8 FitBV.
    std::int32_t ViewKind = 0;
    std::array<bool, 4> HasParam{};
    std::array<float, 4> Params{};  // in the order of the destination array
    QString Text;
    bool NewWindow = false;
    TDocumentRenderHandler* Owner = nullptr;
};

// The page view's state when its tab was left.
struct TDocReaderState {
    float Zoom = 1.0f;
    float ZoomPercent = 100.0f;
    std::int32_t ScrollX = 0, ScrollY = 0, ScrollMaxX = 0, ScrollMaxY = 0;
    std::uint8_t FitMode = 3, ScrollMode = 0, ScrollOrientation = 0;
    std::int32_t FirstVisiblePage = -1;
    bool ZoomFixed = false;
};

// A document chosen but not loaded yet (a tab's object until it is shown).
// The stream's size is whole: a stream of 4 GB or more keeps its size.
struct TDocumentToLoadInfoObj {
    QString FileName;
    platform::com::ComPtr<IStream> Stream;
    std::uint64_t StreamSize = 0;
    TPDFLink Destination;
    bool DeleteOnClose = false;
};

// An entry of a tab's back and forward history: a view of the same document
// (Document null) or of another one. Owns both.
struct TDocumentHistoryItem {
    std::unique_ptr<TDocReaderState> State;
    std::unique_ptr<TDocumentToLoadInfoObj> Document;
};

} // namespace tessivo::reader

// Carried by the handlers' notifications (kind 4).
Q_DECLARE_METATYPE(tessivo::reader::TPDFLink)
