// Fuzz entry of the reader's outline model: the input is a whole PDF file.
// Its outline is read whole through the model (titles, properties, every
// action of every chain with its link and hint), then the first item is
// renamed and its chain committed with one action more.

#include "../imaging/FuzzMemoryInput.h"
#include "reader/pdf/PdfOutline.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::reader;

namespace {

// Items read at most, so that a huge outline ends in good time.
constexpr int kMaxItems = 20000;

void readChain(TPDFiumAction* action, int depth)
{
    if (!action || depth > 64)
        return;
    TPDFLink link;
    action->ReadLink(link);
    action->IsModified();
    GetActionDisplayText(*action);
    const int count = action->GetSubActionCount();
    for (int i = 0; i < count && i < 64; ++i)
        readChain(action->GetSubAction(i), depth + 1);
}

void readItems(TBookmark& parent, int& items)
{
    TBookmarks* children = parent.GetChildren();
    for (int i = 0; i < children->Count() && items < kMaxItems; ++i, ++items) {
        TBookmark& item = *children->Items(i);
        item.GetTitle();
        item.HasChildren();
        readChain(item.GetAction(), 0);
        readItems(item, items);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessivo::fuzz::WithDocument(data, size, [](FPDF_DOCUMENT doc) {
        TPDFiumBookmark root(doc, nullptr, nullptr);
        int items = 0;
        readItems(root, items);
        TBookmarks* top = root.GetChildren();
        if (top->Count() > 0) {
            auto& first = static_cast<TPDFiumBookmark&>(*top->Items(0));
            first.SetTitle(QStringLiteral("Renamed \u00e9"));
            TPDFiumBookmarkEditHelper helper;
            helper.BeginEdit(&first);
            TPDFiumAction* last = helper.Actions.empty() ? nullptr : helper.Actions.back().get();
            auto added = TPDFiumAction::Create(doc, last, nullptr, false);
            added->Type = 7;
            added->Link.Kind = 3;
            added->Link.Text = QStringLiteral("http://example.org/");
            added->LinkLoaded = true;
            helper.AddAction(added);
            QStringList errors;
            if (helper.IsModified())
                helper.Commit(errors);
            helper.Clear();
            readItems(root, items);
        }
    });
    return 0;
}
