/*
 * Collects changed pages in memory and writes them together when the update ends. The pages wait
 * in a map keyed by page index, so one that is set twice builds on its earlier change and is
 * written once. Values a page already has are skipped, which lets an update without real changes
 * leave its source alone.
 */
#include "pdf/engine/docsettings/PdfPageSettings.h"

#include "core/files/SafeOutput.h"
#include "pdf/engine/geometry/PdfGeometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessivo::pdf::engine {

namespace {

// The rectangle with its corners in order, at the precision a page box is
// compared with.
std::array<float, 4> normalized(const TPDFRectRec& r)
{
    // [0 0 595 842] and [595 842 0 0] both give {0, 0, 595, 842}.
    return {float(std::min(r.Left, r.Right)), float(std::min(r.Bottom, r.Top)), float(std::max(r.Left, r.Right)),
            float(std::max(r.Bottom, r.Top))};
}

bool finite(const TPDFRectRec& r)
{
    return std::isfinite(r.Left) && std::isfinite(r.Bottom) && std::isfinite(r.Right) && std::isfinite(r.Top);
}

} // namespace

int32_t NormalizedPageRotation(int32_t degrees)
{
    // Division truncates toward zero, so the sign is mended last: -100 becomes -90 and then 270,
    // while -45 becomes 0 and needs no mending.
    int32_t r = degrees % 360;
    r = (r / 90) * 90;
    return r < 0 ? r + 360 : r;
}

TPDFSetPageSettings::TPDFSetPageSettings(const TDocOpenParams& params) : TPDFCustomUpdateDoc(params) {}

TPDFSetPageSettings::~TPDFSetPageSettings()
{
    changed_.clear();
    CancelUpdate();
}

bool TPDFSetPageSettings::BeginUpdate(const QString& fileName)
{
    changed_.clear();
    WrittenPages.clear();
    if (!OpenDocument(fileName))
        return false;
    // The class name is needed because the BeginUpdate of this class hides the inherited one.
    if (!TPDFCustomUpdateDoc::BeginUpdate()) {
        CloseDocument();
        return false;
    }
    return true;
}

bool TPDFSetPageSettings::SetPageSettings(int32_t pageIndex, const TPDFPageCfg* cfg)
{
    TPDFDocument* doc = Document();
    if (!UpdateActive() || !doc || !cfg || pageIndex < 0 || pageIndex >= doc->PagesTree.Count)
        return false;
    // All boxes are checked before one is set, so a refused cfg leaves no page half changed.
    for (const auto& box : cfg->Boxes)
        if (box && !finite(*box)) {
            LastError = QStringLiteral("a box number is not finite");
            return false;
        }
    // A page changed earlier in this update is changed further.
    std::unique_ptr<TPDFObject> fresh;
    // Does not own the page: it points into changed_ or to fresh.
    TPDFObject* page = nullptr;
    if (auto it = changed_.find(pageIndex); it != changed_.end())
        page = it->second.get();
    else {
        try {
            fresh = doc->PagesTree.GetPage(pageIndex);
        } catch (const std::out_of_range&) {
            return false;
        }
        if (!fresh || fresh->Kind != vtDictionary)
            return false;
        page = fresh.get();
    }
    bool changed = false;
    for (size_t i = 0; i < cfg->Boxes.size(); ++i) {
        if (!cfg->Boxes[i])
            continue;
        const TPDFRectRec& given = *cfg->Boxes[i];
        const QByteArray key = PDFPageBoxKeys()[i];
        TPDFRectRec current;
        // The comparison includes inherited boxes, so a box equal to the one from the page tree is
        // not copied onto the page.
        if (GetInheritedRect(key, *page, current) && normalized(current) == normalized(given))
            continue;
        page->SetValue(key, "[" + FormatPDFReal(given.Left) + ' ' + FormatPDFReal(given.Bottom) + ' ' +
                                FormatPDFReal(given.Right) + ' ' + FormatPDFReal(given.Top) + "]");
        changed = true;
    }
    if (cfg->PageRotate) {
        const int32_t r = NormalizedPageRotation(*cfg->PageRotate);
        int32_t current = 0;
        // A page whose rotation cannot be read gets the key even for 0.
        if (!GetObjectRotate(*page, current) || NormalizedPageRotation(current) != r) {
            page->SetValue("/Rotate", " " + QByteArray::number(r));
            changed = true;
        }
    }
    // fresh is empty for a page already in changed_, which was altered in place; an unaltered new
    // page is dropped here.
    if (changed && fresh)
        changed_[pageIndex] = std::move(fresh);
    return true;
}

bool TPDFSetPageSettings::EndUpdate(const QString& targetFileName, bool createBackup, bool keepFileTimes)
{
    WrittenPages.clear();
    TPDFDocument* doc = Document();
    if (!UpdateActive() || !doc) {
        LastError = QStringLiteral("no update is open");
        return false;
    }
    const QString sourceName = doc->FileName;
    // Nothing changed: the source stays as it is, and an update with no
    // object is not appended to it.
    if (changed_.empty() && (targetFileName.isEmpty() || IsSameFile(sourceName, targetFileName))) {
        CancelUpdate();
        CloseDocument();
        LastError.clear();
        return true;
    }
    // The map runs in page order, so WrittenPages ends up ascending. Without changed pages the
    // loop does nothing, and FinishUpdate still runs for another target.
    for (auto& [index, page] : changed_) {
        if (!WriteObject(*page)) {
            LastError = QStringLiteral("page %1 cannot be written").arg(index + 1);
            changed_.clear();
            CancelUpdate();
            CloseDocument();
            return false;
        }
        WrittenPages.push_back(index);
    }
    changed_.clear();
    const bool done = FinishUpdate(sourceName, targetFileName, createBackup, keepFileTimes, 0);
    // Pages handed to a commit that failed do not count as written.
    if (!done)
        WrittenPages.clear();
    return done;
}

} // namespace tessivo::pdf::engine
