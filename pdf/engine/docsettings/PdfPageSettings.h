#pragma once
// Page boxes and rotation of chosen pages, changed as one incremental
// update that stays open across calls: BeginUpdate, SetPageSettings once per
// page, EndUpdate. Destroying the object with an update open discards it.

#include "pdf/engine/newdoc/PdfPageCfg.h"
#include "pdf/engine/update/PdfUpdateDoc.h"

#include <map>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

// A rotation as a page states it: a multiple of 90 from 0 to 270 (100 gives
// 90, 450 gives 90, -90 gives 270, -45 gives 0).
int32_t NormalizedPageRotation(int32_t degrees);

class TPDFSetPageSettings : public TPDFCustomUpdateDoc {
public:
    explicit TPDFSetPageSettings(const TDocOpenParams& params);
    ~TPDFSetPageSettings() override;

    bool BeginUpdate(const QString& fileName);
    // False without an open update, with a page index outside the document,
    // without cfg, or with a box number that is not finite; true otherwise,
    // also when nothing changed. A box equal to the page's (as a rectangle,
    // whatever corners its array names) is not written.
    bool SetPageSettings(int32_t pageIndex, const TPDFPageCfg* cfg);
    // Commits the pages changed: an empty target or the source's own name
    // appends to the source (through a copy; createBackup keeps the old
    // file), another name writes a new file. Nothing changed and the source
    // as target: the file stays as it is.
    bool EndUpdate(const QString& targetFileName, bool createBackup, bool keepFileTimes);

    // The pages (from 0) the last EndUpdate wrote.
    std::vector<int32_t> WrittenPages;

private:
    std::map<int32_t, std::unique_ptr<TPDFObject>> changed_;
};

} // namespace tessivo::pdf::engine
