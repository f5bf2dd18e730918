// Fuzz entry of the outline, destination and annotation walks: the input is
// a whole file, opened as an engine document (empty password, no prompt);
// every bookmark is read with its title and destination, named destinations
// are looked up, and the annotations of every page are read with each of
// their values, unfiltered and through a filter.

#include "pdf/engine/outline/PdfAnnotations.h"
#include "pdf/engine/outline/PdfOutline.h"
#include "tests/support/FuzzEngineDocument.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    using namespace tessivo::pdf::engine;
    TPDFDocument doc;
    if (!tessivo::test::fuzz::openEngineDocument(doc, data, size))
        return 0;

    std::vector<TPDFBookmark*> pending{GetDocumentOutlineRoot(doc)};
    int visited = 0;
    while (!pending.empty() && visited < 20000) {
        TPDFBookmark* b = pending.back();
        pending.pop_back();
        ++visited;
        (void)b->GetTitle();
        (void)b->GetDestinationInfo();
        (void)b->GetPageObject();
        for (int32_t i = b->GetChildren()->Count() - 1; i >= 0; --i)
            pending.push_back(b->GetChildren()->GetItem(i));
    }
    for (const char* name : {"A", "Z", "chapter", "01 one", ""}) {
        const auto found = FindNamedDestination(doc, QString::fromLatin1(name));
        (void)ReadPDFDestination(doc, found.get());
        (void)FindNamedDestination(doc, QString::fromLatin1(name), true);
    }
    const int32_t pages = std::min(doc.GetPageCount(), 1000);
    for (int32_t p = 0; p < pages; ++p) {
        const auto list = GetDocumentAnnotations(doc, p, QString());
        for (int32_t i = 0; i < list->Count() && i < 1000; ++i) {
            const TPDFCustomAnnotation* a = list->GetItem(i);
            (void)a->GetSubtype();
            (void)a->GetContents();
            (void)a->GetName();
            (void)a->GetAuthor();
            (void)a->GetModDate();
            (void)a->GetRect();
        }
    }
    if (doc.GetPageCount() <= 1000)
        (void)GetDocumentAnnotations(doc, -1, QStringLiteral("link,Widget"));
    return 0;
}
