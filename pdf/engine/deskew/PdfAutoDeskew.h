#pragma once
// Straightens scanned pages: each page is drawn in grey levels, Leptonica
// measures its skew, and a page measured with enough confidence gets a
// rotation ("cm") in front of its content, written as an incremental
// update. The page either grows to hold the turned content or keeps its
// size with the content fitted into it. Nothing before the update changes.

#include "pdf/engine/update/PdfUpdateDoc.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace tessivo::imaging {
class TpdfiumPageRender;
}

namespace tessivo::pdf::engine {

// What the measuring of one page gave, and what became of the page.
struct TDeskewPageResult {
    int32_t Page = 0;       // from 0
    bool Measured = false;  // Leptonica found a skew
    float Angle = 0;        // degrees, as Leptonica gives it
    float Confidence = 0;
    bool Corrected = false; // the page got its turn
    QString Note;           // why a page measured with confidence was left as it was
};

// One page's measurement: Rendered false (with Why) when the page could not
// be drawn, which fails the run; Measured false when Leptonica found no skew.
struct TDeskewMeasure {
    bool Rendered = false;
    bool Measured = false;
    float Angle = 0;
    float Confidence = 0;
    QString Why;
};

// Draws page (from 0) of render as the deskew does and measures its skew
// (Leptonica must be loaded).
TDeskewMeasure MeasurePageSkew(imaging::TpdfiumPageRender& render, int32_t page);

class TPDFAutoDeskew : public TPDFCustomUpdateDoc {
public:
    // How pages are drawn for measuring: grey levels, no anti-aliasing of
    // text, images and paths, a limited image cache; white behind; at 120
    // pixels per inch.
    static constexpr int RenderFlags = 29448;
    static constexpr uint32_t RenderColor = 0xFFFFFFFFu;
    static constexpr int RenderResolution = 120;
    // A page is turned only when measured with more confidence than this.
    static constexpr float MinConfidence = 2.0f;

    explicit TPDFAutoDeskew(const TDocOpenParams& params);

    // Measures the pages (indexes from 0; empty: every page) in order and
    // turns those measured with enough confidence, in page order. True when
    // done, also when nothing needed a turn (the file then stays as it
    // was). False, with LastError, when the file cannot be opened or drawn,
    // a page cannot be drawn, the run is cancelled, or the update cannot be
    // written or committed; the file then stays as it was.
    bool DeskewFile(const QString& fileName, const std::vector<int32_t>& pages, bool keepPageSize);

    // Each measured page of the last run, in the order measured.
    std::vector<TDeskewPageResult> Results;
    // The last run changed the file.
    bool Changed = false;
    // A changed file keeps its modification time.
    bool KeepFileTime = false;
    // The last run failed because the file could not be opened (missing,
    // not a PDF, its password not given or wrong).
    bool CannotOpen = false;

protected:
    // MeasurePageSkew; tests put other measurements in its place.
    virtual TDeskewMeasure MeasurePage(imaging::TpdfiumPageRender& render, int32_t page);

private:
    bool fail(const QString& why);
};

} // namespace tessivo::pdf::engine
