// Fuzz entry of the new-document writer: the input is a whole file, opened
// as an engine document (empty password, no prompt); every page (up to 300)
// is copied into a new file on a device that keeps nothing, page 1 once more
// (and once on a paper of its own, turned), and the file is finished with
// the sources' outlines grouped and their named destinations and layers.

#include "pdf/engine/newdoc/NewPDFDocument.h"
#include "tests/support/FuzzEngineDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    using namespace tessivo::pdf::engine;
    TPDFDocument doc;
    if (!tessivo::test::fuzz::openEngineDocument(doc, data, size))
        return 0;
    tessivo::test::fuzz::NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    TNewPDFDocument w;
    w.Options.RenameFields = 1;
    w.Options.IncludeLayers = 1;
    w.Options.IncludeBookmarks = 1;
    w.Options.GroupBookmarks = 1;
    if (!w.BeginFileOn(&sink, 17, doc.Security() != nullptr))
        return 0;
    w.BeginSource(&doc, nullptr);
    const int32_t pages = std::min(doc.GetPageCount(), 300);
    for (int32_t i = 0; i < pages; ++i)
        w.CopyPage(i, nullptr);
    if (pages > 0) {
        w.CopyPage(0, nullptr);
        TPDFCreatorPage placed;
        placed.PageSize = 1;
        placed.Orientation = 1;
        placed.RotationAngle = 30;
        placed.Transition.Style = 7;
        w.CopyPage(0, &placed);
    }
    TTrailer trailer;
    w.FinishDocument(trailer, 17, false, nullptr, true);
    return 0;
}
