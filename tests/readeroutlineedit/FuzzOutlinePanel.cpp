// Fuzz entry of the outline editor's document work: the input is a whole
// PDF file, and its last 16 bytes choose a run of the editor's steps on its
// outline (rename, move above, onto or below another item, delete, style,
// colour, and action chains added to, reordered and committed), each made
// through the same model and engine calls the panel makes. The document is
// then saved as a new file and as an appended update, and each result is
// opened again and its outline read whole.

#include "../imaging/FuzzMemoryInput.h"
#include "reader/pdf/PdfOutline.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace tessivo::reader;
using tessivo::imaging::Pdfium;

namespace {

// Runs sixteen edit steps on the outline of a PDF built from the fuzz input, keeping the engine's
// document and the bookmark tree in step, then saves the result in two ways and reads each copy
// back. Each step gathers the items afresh, picks two of them from its byte and makes one edit.
// The item limit bounds each walk of the tree, both in length and in recursion depth, since an
// item is added before its children are visited.
constexpr int kMaxItems = 5000;

// Lists items depth first, a parent before its children. The pointers are borrowed from the tree,
// so they go stale once an item is removed.
void collect(TBookmark& parent, std::vector<TPDFiumBookmark*>& out)
{
    TBookmarks* kids = parent.GetChildren();
    for (int i = 0; i < kids->Count() && int(out.size()) < kMaxItems; ++i) {
        auto* item = static_cast<TPDFiumBookmark*>(kids->Items(i));
        out.push_back(item);
        collect(*item, out);
    }
}

// Climbs the parent links from the item itself, so an item counts as within itself. A move of an
// item relative to itself is thereby refused too.
bool within(const TBookmark* item, const TBookmark* ancestor)
{
    for (const TBookmark* b = item; b; b = b->Parent)
        if (b == ancestor)
            return true;
    return false;
}

int writeBlock(FPDF_FILEWRITE* write, const void* data, unsigned long size);

struct Sink : FPDF_FILEWRITE {
    QByteArray bytes;
};

int writeBlock(FPDF_FILEWRITE* write, const void* data, unsigned long size)
{
    // The cast back is valid because Sink derives from the structure PDFium hands to the callback.
    // A nonzero return tells PDFium the block was written.
    static_cast<Sink*>(write)->bytes.append(static_cast<const char*>(data), qsizetype(size));
    return 1;
}

void readBack(const QByteArray& bytes)
{
    tessivo::fuzz::WithDocument(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()),
                                [](FPDF_DOCUMENT doc) {
                                    TPDFiumBookmark root(doc, nullptr, nullptr);
                                    std::vector<TPDFiumBookmark*> items;
                                    collect(root, items);
                                    for (TPDFiumBookmark* item : items)
                                        ReadActionChain(item->GetAction());
                                });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 32)
        return 0;
    // These bytes are also part of the PDF, as the whole input is opened as the document.
    const uint8_t* steps = data + size - 16;
    tessivo::fuzz::WithDocument(data, size, [&](FPDF_DOCUMENT doc) {
        TPDFiumBookmark root(doc, nullptr, nullptr);
        for (int s = 0; s < 16; ++s) {
            // The list must be rebuilt on each pass, as a move or delete in the step before
            // changes order and may leave old pointers dangling.
            std::vector<TPDFiumBookmark*> items;
            collect(root, items);
            if (items.empty())
                break;
            // The low three bits choose the edit and the upper five the item. With ten items, byte
            // 138 in step 0 gives edit 2 (onto), item 17 % 10 = 7 and other item 966 % 10 = 6.
            const uint8_t step = steps[s];
            TPDFiumBookmark* item = items[size_t(step >> 3) % items.size()];
            TPDFiumBookmark* other = items[size_t(step * 7 + s) % items.size()];
            switch (step & 7) {
            case 0:
                item->SetTitle(QStringLiteral("Step %1 \u00e9").arg(s));
                break;
            case 1:
            case 2:
            case 3: {
                // Above, onto or below another item, never inside itself.
                if (within(other, item))
                    break;
                const int mode = (step & 7) - 1;
                auto* parent = static_cast<TPDFiumBookmark*>(mode == 1 ? other : other->Parent);
                // Onto appends after the last child. Above takes the other item's index and below
                // the one after it, as mode / 2 is 0 or 1.
                int index = mode == 1 ? parent->GetChildren()->Count() : parent->GetChildren()->IndexOf(other) + mode / 2;
                // Taking the item out shifts later siblings down by one. Moving A below C in A B C
                // D first gives 3, then 2, and the result is B C A D.
                if (item->Parent == parent && parent->GetChildren()->IndexOf(item) < index)
                    --index;
                // The engine moves first; if it refuses, the tree is left alone and the two still
                // agree.
                if (!Pdfium.FPDFBookmark_Move(item->Handle, doc, parent->Handle, index))
                    break;
                auto* from = static_cast<TPDFiumBookmark*>(item->Parent);
                std::unique_ptr<TBookmark> held = from->GetChildren()->Extract(item);
                parent->InsertChild(index, std::move(held));
                if (parent->Handle)
                    parent->Load();
                break;
            }
            case 4:
                if (Pdfium.FPDFBookmark_Delete(doc, item->Handle))
                    item->Parent->RemoveChild(item);
                break;
            case 5:
                // Bit 0x40 is also the low bit of the style, so styles 1 and 3 come with the
                // colour and 0 and 2 with zero.
                item->SetStyle(step >> 6);
                item->SetColor((step & 0x40) ? 0x00FF00u : 0u);
                break;
            default: {
                TPDFiumBookmarkEditHelper helper;
                helper.BeginEdit(item);
                auto added = std::make_shared<TPDFiumAction>();
                added->Document = doc;
                added->Type = (step & 1) ? 7 : 15;
                added->Link.Kind = (step & 1) ? 3 : 0;
                added->Link.Text = QStringLiteral("http://example.org/%1").arg(s);
                added->LinkLoaded = true;
                // Read before the action is added, so back() is still the previous last action of
                // the chain.
                added->Parent = helper.Actions.empty() ? nullptr : helper.Actions.back().get();
                helper.AddAction(added);
                if (helper.Actions.size() > 1)
                    helper.MoveActionUp(added.get());
                // With a single action in the chain, the front is the one just added; the local
                // shared pointer still keeps it alive.
                if (step & 0x80)
                    helper.DeleteAction(helper.Actions.front().get());
                QStringList errors;
                if (helper.IsModified())
                    helper.Commit(errors);
                helper.Clear();
                break;
            }
            }
        }
        // Both saves start from the same edited document, and a fresh sink for each keeps their
        // bytes apart. A save that fails is not read back.
        for (FPDF_DWORD flags : {FPDF_DWORD(FPDF_NO_INCREMENTAL), FPDF_DWORD(FPDF_INCREMENTAL)}) {
            Sink sink;
            sink.version = 1;
            sink.WriteBlock = &writeBlock;
            if (Pdfium.FPDF_SaveAsCopy(doc, &sink, flags))
                readBack(sink.bytes);
        }
    });
    return 0;
}
