/*
 * Gives scripts the pages of a file object: a collection, its pages, and rectangles for their
 * boxes. Reads go to the file object's document, text extractor or renderer, and most failures
 * there come back as null, false, zero or empty text instead of an error. Puts touch no file; they
 * stay in the page object, which enters itself in the collection's list of changed pages.
 * CommitChanges then writes that list in one update and closes the file object if its own file was
 * the target. A page holds a reference on its collection, while the collection holds plain
 * pointers to changed pages, so a page has to leave the list before it dies.
 */
#include "scripting/model/ScriptPages.h"

#include "core/files/SafeOutput.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "pdf/content/textextract/TextExtractor.h"
#include "pdf/content/textextract/TextLines.h"
#include "pdf/engine/docsettings/PdfPageSettings.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "scripting/model/MemberArgs.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/runtime/ScriptRuntime.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace tessivo::scripting {

using platform::com::ComPtr;
using namespace memberargs;
namespace engine = tessivo::pdf::engine;

// ---- Type library tables

const TTypeInterface& PDFPagesInterface()
{
    // A local static, so the table is built on the first call and the returned reference stays
    // valid for later callers.
    static const TTypeInterface t{
        "IPDFPages", mytypes::IID_IPDFPages, "The collection of the pages of a document.",
        {
            {"Count", TMemberKind::Get, 214, "", "32-bit", "Returns the number of IPDFPage items in the collection"},
            {"Item", TMemberKind::Get, DISPID_VALUE, "Index (32-bit)", "IPDFPage",
             "Exposes a specified IPDFPage item from the collection."},
            {"_NewEnum", TMemberKind::Get, DISPID_NEWENUM, "", "enumerator", ""},
            {"CommitChanges", TMemberKind::Method, 213,
             "Filename (text, optional); CreateBackup (boolean, optional, default false)", "boolean",
             "Save changes to the file."},
        }};
    return t;
}

const TTypeInterface& PDFPageInterface()
{
    // Five boxes are offered here although a page has six slots; the last one, PrintBox, can be
    // set from C++ through SetBox but has no script member.
    static const TTypeInterface t{
        "IPDFPage", mytypes::IID_IPDFPage, "A page of a document.",
        {
            {"MediaBox", TMemberKind::GetPut, 203, "value (IFloatRect)", "IFloatRect",
             "Sets or returns the page MediaBox rectangle"},
            {"CropBox", TMemberKind::GetPut, 204, "value (IFloatRect)", "IFloatRect",
             "Sets or returns the page CropBox rectangle"},
            {"BleedBox", TMemberKind::GetPut, 205, "value (IFloatRect)", "IFloatRect",
             "Sets or returns the page BleedBox rectangle"},
            {"TrimBox", TMemberKind::GetPut, 206, "value (IFloatRect)", "IFloatRect",
             "Sets or returns the page TrimBox rectangle"},
            {"ArtBox", TMemberKind::GetPut, 207, "value (IFloatRect)", "IFloatRect",
             "Sets or returns the page ArtBox rectangle"},
            {"Width", TMemberKind::Get, 201, "", "single", "Gets the page width"},
            {"Height", TMemberKind::Get, 202, "", "single", "Gets the page height"},
            {"Rotation", TMemberKind::GetPut, 208, "value (32-bit)", "32-bit", "Sets or returns the page rotation angle"},
            {"Text", TMemberKind::Get, 209, "", "text", "Gets the page text content."},
            {"TextEx", TMemberKind::Get, 210, "", "object", ""},
            {"RenderToImage", TMemberKind::Method, 211,
             "DPIs (32-bit); BKColor (32-bit, default -1); Flags (32-bit, default 0)", "object", ""},
            {"RenderToFile", TMemberKind::Method, 212,
             "Filename (text); DPIs (32-bit); BKColor (32-bit unsigned, default all bits set); Flags (32-bit "
             "unsigned, default 0)",
             "boolean", ""},
        }};
    return t;
}

const TTypeInterface& FloatRectInterface()
{
    static const TTypeInterface t{"IFloatRect",
                                  mytypes::IID_IFloatRect,
                                  "A rectangle.",
                                  {
                                      {"Left", TMemberKind::GetPut, 201, "value (single)", "single", ""},
                                      {"Bottom", TMemberKind::GetPut, 202, "value (single)", "single", ""},
                                      {"Right", TMemberKind::GetPut, 203, "value (single)", "single", ""},
                                      {"Top", TMemberKind::GetPut, 204, "value (single)", "single", ""},
                                  }};
    return t;
}

namespace {

constexpr double kMillimetresPerPoint = 25.4 / 72.0;
// Renderer flag the pages always render with: annotations drawn.
constexpr int kRenderAnnotations = 256;

// Indexed by TScriptBoxSlot, so the order must stay that of the enum. Each name serves twice: as
// the script's member name and, with a slash in front, as the key looked up in the page tree.
const char* const kBoxNames[] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox", "PrintBox"};

// The braces fill TFloatRectValues by position, so a change to the order of its fields would
// silently swap edges here.
TFloatRectValues valuesOf(const engine::TPDFRectRec& r)
{
    return {float(r.Left), float(r.Bottom), float(r.Right), float(r.Top)};
}

engine::TPDFRectRec recOf(const TFloatRectValues& v) { return {v.Left, v.Bottom, v.Right, v.Top}; }

// One positioned run of the page's text, copied from the extractor.
struct TTextRun {
    // Holds values and no pointers into the extractor, so a script can keep a run after the
    // extractor has gone. TextEx fills this struct by position too, with Top taken from the
    // element's Y.
    QString Text;
    double Left = 0, Top = 0, FontSize = 0;
    QString FontName;
};

ComPtr<IDispatch> textElementObject(const TTextRun& run)
{
    // Each getter captures its own copy of the value, so the finished object no longer depends on
    // the run it was made from.
    auto text = [](const char* name, QString value) {
        return getter(name, [value](MemberCall& c) {
            *c.result = Variant::fromString(value);
            return S_OK;
        });
    };
    auto number = [](const char* name, double value) {
        return getter(name, [value](MemberCall& c) {
            *c.result = Variant::fromDouble(value);
            return S_OK;
        });
    };
    return DispatchObject::create(QStringLiteral("TAutomationPageTextElement"),
                                  {text("Text", run.Text), number("Left", run.Left), number("Top", run.Top),
                                   number("FontSize", run.FontSize), text("FontName", run.FontName)});
}

// Both members share ownership of the run vector, which keeps the list answering after the page is
// released. The element objects are made per Item call, so asking twice for the same index gives
// two objects.
ComPtr<IDispatch> textElementsList(std::shared_ptr<const std::vector<TTextRun>> runs)
{
    DispatchMember count = getter("count", [runs](MemberCall& c) {
        *c.result = Variant::fromInt(std::int32_t(runs->size()));
        return S_OK;
    });
    DispatchMember item = method("Item", [runs](MemberCall& c) {
        std::int64_t index = 0;
        if (const HRESULT hr = intArg(c, 0, 0, &index); FAILED(hr))
            return hr;
        // Indices start at 0: with three runs, 0 to 2 answer and 3 raises the error. The
        // comparison is done in 64 bits, before the index is narrowed for the vector.
        if (index < 0 || index >= std::int64_t(runs->size()))
            return c.raise(QStringLiteral("Item: index %1 is out of range (0 to %2)")
                               .arg(index)
                               .arg(std::int64_t(runs->size()) - 1));
        *c.result = Variant::fromDispatch(textElementObject((*runs)[std::size_t(index)]).get());
        return S_OK;
    });
    return DispatchObject::create(QStringLiteral("TAutomationPageTextElementsList"), {count, item});
}

// A DPI of a script, or 0 when it is none a page renders at.
int renderDPI(MemberCall& c, std::size_t i)
{
    // Zero can stand for a refused value because MinRenderDPI is 1. The range is checked on the
    // 64-bit number, so the later cast to int cannot lose anything: 2400 passes, 2401 gives 0.
    std::int64_t dpi = 0;
    if (FAILED(intArg(c, i, 0, &dpi)) || dpi < MinRenderDPI || dpi > MaxRenderDPI)
        return 0;
    return int(dpi);
}

bool isImageFileExtension(const QString& fileName)
{
    // Only the part after the last dot counts, in any case: "page.1.PNG" is accepted as png, and a
    // name without a dot is refused.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    static const QStringList known = {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "gif"};
    return known.contains(ext);
}

} // namespace

// ---- TPDFRect

TPDFRect::TPDFRect(TFloatRectValues values, std::function<void(const TFloatRectValues&)> onChange)
    : m_values(values), m_onChange(std::move(onChange))
{
    // The pointer to a field lets one pair of lambdas serve all four edges.
    auto member = [this](const char* name, float TFloatRectValues::*field) {
        return getter(
            name,
            [this, field](MemberCall& c) {
                *c.result = Variant::fromR4(m_values.*field);
                return S_OK;
            },
            [this, field, name](MemberCall& c) {
                double d = 0;
                const Variant& v = c.value.deref();
                // The limit just below the largest float keeps the cast further down from
                // overflowing to infinity: 1e39 is finite as a double but is refused here.
                if (v.isArray() || FAILED(v.toDouble(&d)))
                    return DISP_E_TYPEMISMATCH;
                // A rectangle that is no number could never be written.
                if (!std::isfinite(d) || std::fabs(d) > 3.4e38)
                    return c.raiseNumber(5, QStringLiteral("%1: %2 is not a finite number").arg(QLatin1String(name), v.toText()));
                // The field is stored before the handler runs, so the handler sees the new value
                // with the three others. Putting Left = 10 on the box 0, 0, 612, 792 passes on 10,
                // 0, 612, 792.
                m_values.*field = float(d);
                if (m_onChange)
                    m_onChange(m_values);
                return S_OK;
            });
    };
    SetMembers(FloatRectInterface(), {member("Left", &TFloatRectValues::Left), member("Bottom", &TFloatRectValues::Bottom),
                                      member("Right", &TFloatRectValues::Right), member("Top", &TFloatRectValues::Top)});
}

// ---- TPDFPages

TPDFPages::TPDFPages(TVeskAutomationFile* file) : m_file(file)
{
    std::vector<DispatchMember> m;
    m.push_back(CountMember("Count"));
    m.push_back(ItemMember());
    m.push_back(NewEnumMember());
    m.push_back(method("CommitChanges", [this](MemberCall& c) {
        // Asked before anything is written, so a script that is being stopped does not start an
        // update.
        if (scriptAbortRequested())
            return E_ABORT;
        // The type library's default name "\" is no name: the file itself.
        const bool given = c.has(0) && !isMissingArgument(c.arg(0)) && textArg(c, 0) != QLatin1String("\\");
        QString error;
        *c.result = Variant::fromBool(Commit(given ? textArg(c, 0) : QString(), given, boolArg(c, 1), &error));
        return S_OK;
    }));
    SetMembers(PDFPagesInterface(), std::move(m));
}

// Defined here because releasing m_file needs the complete TVeskAutomationFile, which the header
// only declares.
TPDFPages::~TPDFPages() = default;

int TPDFPages::ItemCount() const
{
    // A file without an InfoObj counts as having no pages, and a negative page count is raised to
    // 0, so ItemAt can rely on the bound.
    const TBatchFile& entry = m_file->Entry();
    return entry.InfoObj ? std::max(0, int(entry.InfoObj->GetPageCount())) : 0;
}

Variant TPDFPages::ItemAt(int index) const
{
    // An index out of range gives a null object and no error.
    if (index < 0 || index >= ItemCount())
        return Variant::fromDispatch(nullptr);
    // A page with pending changes must come back as the same object, since the changes live in
    // that object alone; a second one would show the old values. Unchanged pages get a new object
    // per call.
    for (TPDFPage* page : m_changed)
        if (page->PageIndex() == index)
            return Variant::fromDispatch(page);
    // The const is cast away because the page later calls RegisterChanged and Forget on its
    // collection.
    auto page = ComPtr<TPDFPage>::adopt(new TPDFPage(const_cast<TPDFPages*>(this), index));
    return Variant::fromDispatch(page.get());
}

void TPDFPages::RegisterChanged(TPDFPage* page)
{
    // Called on each put, so the search keeps a page from being listed, and written, twice:
    // setting two boxes and the rotation of one page leaves one entry.
    if (std::find(m_changed.begin(), m_changed.end(), page) == m_changed.end())
        m_changed.push_back(page);
}

// Harmless for a page that was never listed, which is the usual case when a page is released.
// Pending changes of a listed page go with it, so a script has to hold the page until it commits.
void TPDFPages::Forget(TPDFPage* page) { m_changed.erase(std::remove(m_changed.begin(), m_changed.end(), page), m_changed.end()); }

bool TPDFPages::Commit(const QString& target, bool targetGiven, bool createBackup, QString* error)
{
    // Nothing pending counts as success: no file is opened and the file object is not closed.
    if (m_changed.empty())
        return true;
    const QString source = m_file->Entry().FileName;
    // No name, an empty name and the source's own path under another spelling known to IsSameFile
    // all mean an update in place. This decides three things below: the name passed to EndUpdate,
    // whether a backup may be made, and whether the file object is closed.
    const bool toItself = !targetGiven || target.isEmpty() || IsSameFile(target, source);
    engine::TDocOpenParams params;
    params.NoPrompt = 1;
    engine::TPDFSetPageSettings writer(params);
    try {
        if (!writer.BeginUpdate(source))
            return false;
        // A page that fails ends the commit before EndUpdate is reached, and the list stays as it
        // was, so the script can call CommitChanges again.
        for (TPDFPage* page : m_changed) {
            engine::TPDFPageCfg cfg;
            cfg.PageRotate = page->NewRotation();
            // Covers all six slots, including the one scripts cannot reach. Slots without a new
            // box keep the default of the fresh cfg.
            for (int slot = 0; slot < 6; ++slot)
                if (const auto& box = page->NewBoxes()[std::size_t(slot)])
                    cfg.Boxes[std::size_t(slot)] = recOf(*box);
            if (!writer.SetPageSettings(page->PageIndex(), &cfg)) {
                if (error)
                    *error = writer.LastError;
                return false;
            }
        }
        if (!writer.EndUpdate(toItself ? QString() : target, createBackup && toItself, false)) {
            if (error)
                *error = writer.LastError;
            return false;
        }
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
    // Reached only after EndUpdate succeeded. The pages keep their new values and go on answering
    // with them, so a later change to one of them lists it again and writes the earlier values
    // along with the new one.
    m_changed.clear();
    // What the file object has loaded predates the update of its own file, hence the close. With
    // another file as target the source is untouched and stays open.
    if (toItself)
        m_file->Close();
    return true;
}

// ---- TPDFPage

TPDFPage::TPDFPage(TPDFPages* pages, int pageIndex) : m_pages(pages), m_pageIndex(pageIndex)
{
    std::vector<DispatchMember> m;
    // The slot and the name are captured by value, as both loop variables are gone when a script
    // calls; the name itself points to a string literal and stays valid.
    for (int slot = 0; slot < 5; ++slot) {
        const char* name = kBoxNames[slot];
        m.push_back(getter(
            name,
            [this, slot](MemberCall& c) {
                const std::optional<TFloatRectValues> box = Box(slot);
                if (!box) {
                    *c.result = Variant::fromDispatch(nullptr);
                    return S_OK;
                }
                // The rectangle keeps its page, so a change reaches it.
                ComPtr<TPDFPage> self(this);
                // Each read makes a separate rectangle with its own copy of the values. A put on
                // it hands over that whole copy, so of two rectangles read from one box the later
                // put decides all four edges. The page holds no reference back to the rectangle,
                // so no cycle arises.
                auto rect = ComPtr<TPDFRect>::adopt(
                    new TPDFRect(*box, [self, slot](const TFloatRectValues& v) { self->SetBox(slot, v); }));
                *c.result = Variant::fromDispatch(rect.get());
                return S_OK;
            },
            [this, slot, name](MemberCall& c) {
                const Variant& v = c.value.deref();
                // Accepts the model's own rectangle class only; another object with the same four
                // members, or a null one, ends as a null pointer and raises the error.
                auto* rect = v.type() == VarType::Dispatch ? dynamic_cast<TPDFRect*>(v.dispatchValue()) : nullptr;
                if (!rect)
                    return c.raiseNumber(13, QStringLiteral("%1: the value is not a rectangle").arg(QLatin1String(name)));
                // Copies the values and does not rebind the rectangle. After assigning page 1's
                // MediaBox to page 2, further puts on that rectangle still change page 1.
                SetBox(slot, rect->Values());
                return S_OK;
            }));
    }
    m.push_back(getter("Width", [this](MemberCall& c) {
        // The size is worked out on first use; if that fails, the script reads 0.
        computeSize();
        *c.result = Variant::fromR4(m_width);
        return S_OK;
    }));
    m.push_back(getter("Height", [this](MemberCall& c) {
        computeSize();
        *c.result = Variant::fromR4(m_height);
        return S_OK;
    }));
    m.push_back(getter(
        "Rotation",
        [this](MemberCall& c) {
            *c.result = Variant::fromInt(Rotation());
            return S_OK;
        },
        [this](MemberCall& c) {
            // The value of a put arrives in c.value and not among the arguments, so it is wrapped
            // as argument 0 of a helper call to reuse the conversion of int32Arg.
            MemberCall one;
            one.args.push_back(&c.value);
            std::int32_t degrees = 0;
            if (const HRESULT hr = int32Arg(one, 0, 0, &degrees); FAILED(hr))
                return hr;
            if (degrees % 90 != 0)
                return c.raiseNumber(5, QStringLiteral("Rotation: %1 is not a multiple of 90").arg(degrees));
            // The remainder keeps the sign of the dividend in C++, so 360 is added before the
            // second one: -450 gives -90, then 270. A put of 0 is stored as a set value as well
            // and is not the same as no change.
            m_newRotation = ((degrees % 360) + 360) % 360;
            m_pages->RegisterChanged(this);
            return S_OK;
        }));
    m.push_back(getter("Text", [this](MemberCall& c) {
        QString text;
        if (auto extractor = File()->GetTextExtractor()) {
            try {
                // Text gathered before a failure is dropped, so the script gets the whole page or
                // empty text.
                if (!extractor->GetPageText(m_pageIndex, text, 1.0, true))
                    text.clear();
            } catch (const std::exception&) {
                text.clear();
            }
        }
        *c.result = Variant::fromString(text);
        return S_OK;
    }));
    m.push_back(getter("TextEx", [this](MemberCall& c) {
        auto runs = std::make_shared<std::vector<TTextRun>>();
        if (auto extractor = File()->GetTextExtractor()) {
            std::vector<const pdf::textextract::TPDFTextElement*> list;
            try {
                if (extractor->GetPageTextElements(m_pageIndex, list))
                    for (const pdf::textextract::TPDFTextElement* e : list) {
                        // The list holds pointers to the extractor's elements; their values are
                        // copied out here while the extractor is still held. An element without a
                        // font gives an empty FontName.
                        if (!e)
                            continue;
                        TTextRun run{e->Text, e->X0, e->Y, e->FontSize, QString()};
                        if (e->Font)
                            run.FontName = QString::fromUtf8(e->Font->BaseFont);
                        runs->push_back(std::move(run));
                    }
            } catch (const std::exception&) {
                // Drops the runs copied so far, so a failure yields an empty list and not part of
                // a page.
                runs->clear();
            }
        }
        *c.result = Variant::fromDispatch(textElementsList(std::move(runs)).get());
        return S_OK;
    }));
    m.push_back(method("RenderToImage", [this](MemberCall& c) {
        *c.result = Variant::fromDispatch(nullptr);
        // The result is already null at this point, so each early return below reports a refused
        // argument or a failed step as null with S_OK.
        const int dpi = renderDPI(c, 0);
        std::int64_t back = -1, flags = 0;
        if (!dpi || FAILED(intArg(c, 1, -1, &back)) || FAILED(intArg(c, 2, 0, &flags)))
            return S_OK;
        auto renderer = File()->GetRenderer();
        // Width and height are not used afterwards; the call only finds out whether the page has a
        // pixel size at this resolution before rendering starts.
        int w = 0, h = 0;
        if (!renderer || !renderer->GetPagePixelSize(m_pageIndex, dpi, w, h))
            return S_OK;
        QVariant data;
        // The colour was read as 64 bits, so the signed -1 and the unsigned 4294967295 both end as
        // 0xFFFFFFFF after the cast. The annotation flag is added to whatever the script passes,
        // so a script cannot switch it off.
        if (!renderer->RenderPageToBMPVariant(m_pageIndex, dpi, std::uint32_t(back), int(flags) | kRenderAnnotations, data)
            || data.typeId() != QMetaType::QByteArray)
            return S_OK;
        *c.result = Variant::fromDispatch(runtime::createImageFile(data.toByteArray()).get());
        return S_OK;
    }));
    m.push_back(method("RenderToFile", [this](MemberCall& c) {
        *c.result = Variant::fromBool(false);
        const QString fileName = textArg(c, 0);
        const int dpi = renderDPI(c, 1);
        std::uint32_t back = 0xFFFFFFFFu, flags = 0;
        // An omitted colour has to skip the conversion, since uint32Arg is given no default here
        // and the preset with all bits set must survive.
        if (c.has(2) && !isMissingArgument(c.arg(2)) && FAILED(uint32Arg(c, 2, &back)))
            return S_OK;
        if (FAILED(uint32Arg(c, 3, &flags)))
            return S_OK;
        // An empty name, a refused resolution or an unknown extension ends here, before a renderer
        // is asked for; the result stays false.
        if (fileName.isEmpty() || !dpi || !isImageFileExtension(fileName))
            return S_OK;
        auto renderer = File()->GetRenderer();
        int w = 0, h = 0;
        if (!renderer || !renderer->GetPagePixelSize(m_pageIndex, dpi, w, h))
            return S_OK;
        *c.result = Variant::fromBool(
            renderer->SavePageAsImage(m_pageIndex, fileName, dpi, back, int(flags) | kRenderAnnotations));
        return S_OK;
    }));
    SetMembers(PDFPageInterface(), std::move(m));
}

// The collection has only a plain pointer to this page, so it must be removed now. m_pages is
// still valid in the destructor body, as members are destroyed after it.
TPDFPage::~TPDFPage() { m_pages->Forget(this); }

std::optional<TFloatRectValues> TPDFPage::Box(int slot) const
{
    // A pending box wins and needs no document.
    if (m_newBoxes[std::size_t(slot)])
        return m_newBoxes[std::size_t(slot)];
    auto document = File()->GetDocument();
    if (!document || m_pageIndex >= document->PagesTree.Count)
        return std::nullopt;
    engine::TPDFRectRec rect;
    try {
        const engine::TPDFPagesTree& tree = document->PagesTree;
        // The first key found wins: a page without its own TrimBox answers with its CropBox, and
        // without that with its MediaBox. An exception ends the search, and the box is then empty.
        for (const char* key : {kBoxNames[slot], "CropBox", "MediaBox"})
            if (tree.GetPageBox(m_pageIndex, QByteArray("/") + key, rect))
                return valuesOf(rect);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void TPDFPage::SetBox(int slot, const TFloatRectValues& values)
{
    // The slot is not checked and must be 0 to 5. The page is registered even when the new values
    // equal the old ones.
    m_newBoxes[std::size_t(slot)] = values;
    m_pages->RegisterChanged(this);
}

std::int32_t TPDFPage::Rotation() const
{
    if (m_newRotation)
        return *m_newRotation;
    auto document = File()->GetDocument();
    std::int32_t degrees = 0;
    if (!document || m_pageIndex >= document->PagesTree.Count)
        return 0;
    try {
        if (!engine::GetPagesTreePageRotate(document->PagesTree, m_pageIndex, degrees))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    // -90 and 450 turn the page as 270 and 90 do.
    return engine::NormalizedPageRotation(degrees);
}

bool TPDFPage::Changed() const
{
    return m_newRotation || std::any_of(m_newBoxes.begin(), m_newBoxes.end(), [](const auto& b) { return b.has_value(); });
}

void TPDFPage::computeSize()
{
    // The first success is kept for the life of the page; a failure is not, so the next read tries
    // again.
    if (m_sizeKnown)
        return;
    auto document = File()->GetDocument();
    if (!document || m_pageIndex >= document->PagesTree.Count)
        return;
    engine::TPDFRectRec rect;
    try {
        if (!document->PagesTree.GetPageCropBox(m_pageIndex, rect))
            return;
    } catch (const std::exception&) {
        return;
    }
    // A PDF rectangle may name its corners in either order, hence the absolute values.
    double w = std::fabs(rect.Right - rect.Left), h = std::fabs(rect.Top - rect.Bottom);
    const std::int32_t rotation = Rotation();
    // Width and Height describe the page as it is displayed. A crop box of 612 by 792 points gives
    // 215.9 by 279.4 mm, and with a rotation of 90 it gives 279.4 by 215.9.
    if (rotation == 90 || rotation == 270)
        std::swap(w, h);
    m_width = float(w * kMillimetresPerPoint);
    m_height = float(h * kMillimetresPerPoint);
    m_sizeKnown = true;
}

TPDFPage* AsScriptPage(const Variant& value)
{
    const Variant& v = value.deref();
    if (v.type() != VarType::Dispatch)
        return nullptr;
    // The returned pointer carries no reference of its own, so it is good only while something
    // else, such as the value, holds the page.
    return dynamic_cast<TPDFPage*>(v.dispatchValue());
}

} // namespace tessivo::scripting
