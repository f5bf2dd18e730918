// Fuzz entry of the engine's document: the input is a whole file, opened as
// an engine document (empty password, no prompt); its page list with the
// inherited boxes, rotation and labels is read, every object in use is read
// with its keys and written to a null device, and its pages (up to 300) are
// copied into a new file that is then finished: outline, named
// destinations, layers and form merged by options the input's size picks.

#include "pdf/engine/newdoc/NewPDFDocument.h"
#include "pdf/engine/objects/PdfDocument.h"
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
    QString label;
    for (int32_t i = 0; i < doc.GetPageCount() && i < 1000; ++i) {
        doc.PagesTree.GetPageLabel(i, label);
        TPDFRectRec box;
        int32_t rotate = 0;
        doc.PagesTree.GetPageBox(i, "/MediaBox", box);
        doc.PagesTree.GetPageCropBox(i, box);
        GetPagesTreePageRotate(doc.PagesTree, i, rotate);
        const auto page = doc.PagesTree.GetPage(i);
        (void)GetInheritedResourcesEntry(*page);
        (void)GetPageXObjectRefs(*page);
    }
    tessivo::test::fuzz::NullDevice sink;
    sink.open(QIODevice::WriteOnly);
    const size_t count = std::min<size_t>(doc.Doc().Xref.size(), 5000);
    for (size_t n = 1; n < count; ++n) {
        if (doc.Doc().Xref[n].First == 0)
            continue;
        auto object = TPDFObject::CreateFromNumber(doc.State, int32_t(n));
        const int32_t items = object->ItemCount();
        for (int32_t k = 0; k + 1 < items && k < 200; k += 2) {
            const QByteArray key = object->Items->Items[size_t(k)];
            if (!key.startsWith('/'))
                continue;
            (void)object->GetValueType(key);
            (void)object->GetString(key, false);
            auto value = object->GetKeyObject(key);
            if (value)
                (void)value->AsString();
        }
        object->WriteTo(&sink, doc.Security(), nullptr, 0, false);
    }

    TNewPDFDocument w;
    w.Options.RenameFields = 1;
    w.Options.IncludeLayers = 1;
    w.Options.GroupLayers = size & 1;
    w.Options.IncludeBookmarks = (size & 2) ? 1 : 0;
    w.Options.GroupBookmarks = (size & 4) ? 1 : 0;
    w.Options.BookmarkAll = (size & 8) ? 1 : 0;
    if (!w.BeginFileOn(&sink, 17, doc.Security() != nullptr))
        return 0;
    w.BeginSource(&doc, nullptr);
    // Every other page when the input asks for a partial copy.
    const int32_t step = (size & 16) ? 2 : 1;
    const int32_t pages = std::min(doc.GetPageCount(), 300);
    for (int32_t i = 0; i < pages; i += step)
        w.CopyPage(i, nullptr);
    TTrailer trailer;
    w.FinishDocument(trailer, 17, step > 1, nullptr, (size & 32) != 0);
    return 0;
}
