#pragma once
// How a viewer presents a document when it opens it: viewer preferences,
// page layout, page mode, and the page and magnification shown first (the
// catalog's /OpenAction). Read from the catalog, and written as an
// incremental update of the catalog alone.

#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QByteArray>
#include <array>
#include <cstdint>

namespace tessivo::pdf::engine {

// Magnification of the first view.
enum TZoomKind : int32_t { zkDefault = 0, zkFitPage = 1, zkFitVisibleWidth = 2, zkFitWidth = 3, zkFitHeight = 4,
                           zkPercent = 5 };

struct TOpenZoom {
    int32_t ZoomKind = zkDefault;
    // zkPercent: digits followed by "%" ("150%").
    QByteArray ZoomText;
};

struct TOpenOptions {
    bool HideToolbar = false;
    bool HideMenubar = false;
    bool HideWindowUI = false;
    bool FitWindow = false;
    bool CenterWindow = false;
    bool DisplayDocTitle = false;
    uint8_t NonFullScreenPageMode = 0; // index in NonFullScreenPageModeNames()
    bool DirectionR2L = false;
    uint8_t PageLayout = 0; // index in PageLayoutNames()
    uint8_t PageMode = 0;   // index in PageModeNames()
    int32_t OpenPage = 1;   // from 1
    TOpenZoom Zoom;
};

// The names of the three settings with their slash, by index; index 0 of
// the page layouts is empty (none).
const std::array<QByteArray, 4>& NonFullScreenPageModeNames();
const std::array<QByteArray, 7>& PageLayoutNames();
const std::array<QByteArray, 6>& PageModeNames();

class TPDFOpenOptions : public TPDFCustomUpdateDoc {
public:
    explicit TPDFOpenOptions(const TDocOpenParams& params);

    // The groups WriteOptions writes.
    bool ChangeViewerPref = false;
    bool ChangePageLayout = false;
    bool ChangePageMode = false;
    bool ChangeOpenAction = false;

    bool ReadOptions(const QString& fileName, TOpenOptions& options);
    // Writes the chosen groups as an update of sourceName committed under
    // targetName (the source itself, or a copy for a preview). Viewer
    // preferences this record does not hold are kept.
    bool WriteOptions(const QString& sourceName, const QString& targetName, TOpenOptions& options,
                      bool createBackup, bool keepFileTimes);
};

} // namespace tessivo::pdf::engine
