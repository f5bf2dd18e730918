/*
 * Supplies the paper and transition tables and turns creator pages into what a writer needs: page
 * boxes, transition text and resource lists. An element's WriteResources looks its graphics state
 * up by text in the document's shared map, writes an object when the text is new, and lists it
 * under a name of the page; ResourcesText renders those lists afterwards. The map holds bare
 * pointers to elements that the pages own, so ResetResources has to run before registered elements
 * are destroyed and before another output starts numbering.
 */
#include "pdf/engine/creator/PdfCreator.h"

#include "core/graphics/GraphicsUtils.h"
#include "pdf/engine/geometry/PdfGeometry.h"

#include <QFile>
#include <algorithm>

namespace tessivo::pdf::engine {

// ---- Tables ------------------------------------------------------------------------

const std::array<TPDFPaperSize, 21>& PDFPaperSizes()
{
    // A page stores its paper as a position in this table, so moving or inserting a row changes
    // the size of pages that already hold an index.
    static const std::array<TPDFPaperSize, 21> sizes = {{
        {"Content size", 0, 0}, {"A4", 210, 297},     {"A3", 297, 420},       {"A2", 420, 594},
        {"A1", 594, 841},       {"A0", 841, 1189},    {"Letter", 216, 279},   {"Legal", 216, 356},
        {"Executive", 184, 267}, {"Junior Legal", 127, 203}, {"Tabloid", 279, 432}, {"ANSI C", 432, 559},
        {"ANSI D", 559, 864},   {"ANSI E", 864, 1118}, {"ANSI F", 711, 1016}, {"Arch A", 229, 305},
        {"Arch B", 305, 457},   {"Arch C", 457, 610}, {"Arch D", 610, 914},   {"Arch E", 914, 1219},
        {"Arch E1", 762, 1067},
    }};
    return sizes;
}

bool GetPaperSizePoints(int index, int& width, int& height)
{
    width = height = 0;
    const auto& sizes = PDFPaperSizes();
    // Negative values are turned away before the cast to size_t. The sides are already zero here,
    // so a caller that ignores the result sees no paper.
    if (index <= 0 || size_t(index) >= sizes.size())
        return false;
    // Millimetres over 25.4 times 72: the 210 mm width of A4 comes to about 595 points.
    width = MMToDots(sizes[size_t(index)].WidthMM, 72);
    height = MMToDots(sizes[size_t(index)].HeightMM, 72);
    return true;
}

const std::array<TPDFTransitionStyle, 17>& PDFTransitionStyles()
{
    static const std::array<TPDFTransitionStyle, 17> styles = {{
        {"", 0, tdNone, false, false},
        {"/Blinds", 13, tdNone, true, false},
        {"/Box", 13, tdNone, false, true},
        {"/Comb", 17, tdNone, true, false},
        {"/Cover", 15, tdA, false, false},
        {"/Dissolve", 13, tdNone, false, false},
        {"/Fade", 15, tdNone, false, false},
        {"/Fly", 15, tdB, false, true},
        {"/Glitter", 13, tdC, false, false},
        {"/Push", 15, tdA, false, false},
        {"/Random", 17, tdNone, false, false},
        {"/R", 13, tdNone, false, false},
        {"/Split", 13, tdNone, true, true},
        {"/Uncover", 15, tdA, false, false},
        {"/Wipe", 13, tdA, false, false},
        {"/ZoomIn", 17, tdA, false, false},
        {"/ZoomOut", 17, tdA, false, false},
    }};
    return styles;
}

// The position in a list is what the options store, so the order matters: 0 degrees is index 4 in
// table A, 2 in B and 1 in C.
std::vector<int> PDFTransitionAngles(uint8_t directions)
{
    switch (directions) {
    case tdA: return {270, 180, 225, 135, 0, 315, 45, 90};
    case tdB: return {270, 180, 0, 90};
    case tdC: return {270, 0, 315};
    default: return {};
    }
}

QByteArray TPageTransitionOpt::TransitionText(int32_t* minVersion) const
{
    if (minVersion)
        *minVersion = 0;
    const auto& styles = PDFTransitionStyles();
    if (Style == 0 || Style >= styles.size())
        return {};
    const TPDFTransitionStyle& s = styles[Style];
    QByteArray text = QByteArray("/Trans<</S") + s.Name;
    // The value 1 is left out because it is the PDF default for /D.
    if (TransitionDuration != 1.0f)
        text += "/D " + FormatPDFReal(TransitionDuration);
    // The style's own flags decide, so a Dimension or Motion left over from another style has no
    // effect.
    if (s.Dimension && Dimension == 1)
        text += "/Dm/V";
    if (s.Motion && Motion == 1)
        text += "/M/O";
    // Each direction table has its own field. A tdNone style falls through to Direction, but its
    // angle list is empty and the bound below then drops /Di.
    const uint8_t index = s.Directions == tdB ? FlyDirection : s.Directions == tdC ? GlitterDirection : Direction;
    const std::vector<int> angles = PDFTransitionAngles(s.Directions);
    // Style 7 with FlyDirection 1 and the other defaults gives "/Trans<</S/Fly/Di 180>>";
    // FlyDirection 4 is past table B and gives no angle.
    if (index < angles.size())
        text += "/Di " + QByteArray::number(angles[index]);
    text += ">>";
    if (minVersion)
        *minVersion = s.MinVersion;
    return text;
}

// ---- Resources -------------------------------------------------------------------------

QByteArray TPDFPageResources::ResourcesText() const
{
    // Must stay in the order of TPDFResourceKind, since k indexes both the names and Kinds.
    static const char* const names[] = {"ExtGState", "ColorSpace", "Pattern", "Shading",
                                        "XObject",   "Font",       "ProcSet", "Properties"};
    QByteArray text;
    for (size_t k = 0; k < Kinds.size(); ++k) {
        if (Kinds[k].empty())
            continue;
        text += QByteArray("/") + names[k] + "<<";
        for (const TResObjRef& r : Kinds[k])
            text += "/" + r.Name + ' ' + QByteArray::number(r.Number) + " 0 R";
        text += ">>";
    }
    return text;
}

// ---- Elements ----------------------------------------------------------------------------

void TPDFCreatorPageCustomElement::Assign(const TPDFCreatorPageCustomElement& source)
{
    // GState stays out because its name and number belong to the page and output where the source
    // was written; a copy gets its own in WriteResources.
    Left = source.Left;
    Bottom = source.Bottom;
    Width = source.Width;
    Height = source.Height;
    ScaleX = source.ScaleX;
    ScaleY = source.ScaleY;
    StrokeOpacity = source.StrokeOpacity;
    FillOpacity = source.FillOpacity;
}

// TPDFCreatorPage::Assign clones through this, so a derived element has to override it or its
// copies become plain base elements.
std::unique_ptr<TPDFCreatorPageCustomElement> TPDFCreatorPageCustomElement::Create(TPDFCreatorPage* page) const
{
    return std::make_unique<TPDFCreatorPageCustomElement>(page);
}

bool TPDFCreatorPageCustomElement::WriteResources(int32_t& counter, std::unique_ptr<TPDFPageResources>& resources,
                                                  TPDFCreatorWriter& writer)
{
    // A fully opaque element on a page without resources needs no state. Once the page has
    // resources, an opaque element gets a state of 1.0 as well.
    if (StrokeOpacity == 100 && FillOpacity == 100 && !resources)
        return true;
    // One decimal, whatever the locale.
    const QByteArray text = "<</CA " + FormatFixed(StrokeOpacity / 100.0, 1) + "/ca " +
                            FormatFixed(FillOpacity / 100.0, 1) + ">>";
    // The text is the sharing key: opacities of 50 and 52 percent both format as 0.5 and so share
    // one object.
    TPDFCreatorDocument* document = Page ? Page->GetDocument() : nullptr;
    TPDFCreatorPageCustomElement* earlier = document ? document->FindResource(text) : nullptr;
    // The same state on the same page: name and number are taken over and the page's list gets no
    // second entry.
    if (earlier && earlier != this && earlier->Page == Page && earlier->GState.Number > 0) {
        GState = earlier->GState;
        return true;
    }
    // A state first written for another page lends its object number, but this page still needs a
    // name of its own for it. An element that finds itself registered writes a new object.
    int32_t number = 0;
    if (earlier && earlier != this && earlier->GState.Number > 0) {
        number = earlier->GState.Number;
    } else {
        number = ++counter;
        if (!writer.WriteCreatorObject(number, text))
            return false;
        // Registered after the write succeeded, so a failed object cannot be found by later
        // elements. The number they look for is stored in GState below.
        if (document)
            document->FindOrAddResource(text, this);
    }
    if (!resources)
        resources = std::make_unique<TPDFPageResources>();
    // Named by the count before the entry is added, so a page's states run a0, a1, a2.
    GState.Name = "a" + QByteArray::number(resources->Count(rkExtGState));
    GState.Number = number;
    resources->Kinds[rkExtGState].push_back(GState);
    return true;
}

bool TPDFCreatorPageCustomElement::WriteContent(TPDFCreatorPageContents&) { return true; }

bool TPDFCreatorPageCustomElement::WriteAnnotations(int32_t&, QByteArray&, TPDFCreatorWriter&) { return true; }

TPDFRectRec TPDFCreatorPageCustomElement::GetBox(bool unscaled) const
{
    // Widened to double before adding, so that large offsets do not lose the fraction of a small
    // width.
    TPDFRectRec r{Left, Bottom, double(Left) + Width, double(Bottom) + Height};
    if (!unscaled) {
        // A scale of 0 leaves its axis undivided. Left 10, Width 100 and ScaleX 2 give 5 to 55.
        if (ScaleX != 0) {
            r.Left /= ScaleX;
            r.Right /= ScaleX;
        }
        if (ScaleY != 0) {
            r.Bottom /= ScaleY;
            r.Top /= ScaleY;
        }
    }
    return r;
}

// ---- Pages -----------------------------------------------------------------------------

void TPDFCreatorPage::Assign(const TPDFCreatorPage& source)
{
    // Clearing the elements below would destroy the source when a page is assigned to itself.
    if (&source == this)
        return;
    PageSize = source.PageSize;
    Orientation = source.Orientation;
    RotationCode = source.RotationCode;
    RotationAngle = source.RotationAngle;
    Transition.Assign(source.Transition);
    Elements.Clear();
    for (int32_t i = 0; i < source.Elements.Count(); ++i) {
        const TPDFCreatorPageCustomElement* e = source.Elements.Item(i);
        auto clone = e->Create(this);
        clone->Assign(*e);
        Elements.Add(std::move(clone));
    }
    PageFlag = source.PageFlag;
}

TPDFRectRec TPDFCreatorPage::GetPageBox(bool sizeOnly, bool unscaled) const
{
    TPDFRectRec box{};
    int w = 0, h = 0;
    if (GetPaperSizePoints(PageSize, w, h)) {
        // Automatic takes the paper's own shape, so the test below never exchanges its sides. For
        // A4 in landscape the wish is true and w > h is false, hence the swap.
        const bool landscape = Orientation == poLandscape || (Orientation == poAutomatic && w > h);
        if (landscape != (w > h))
            std::swap(w, h);
        box = TPDFRectRec{0, 0, double(w), double(h)};
    }
    if (sizeOnly)
        return box;
    // Negated comparisons make a box with a NaN side count as empty too.
    auto empty = [](const TPDFRectRec& r) { return !(r.Right > r.Left) || !(r.Top > r.Bottom); };
    std::vector<const TPDFCreatorPageElements*> lists{&Elements};
    // The list grows while it is walked, so groups are visited level by level and by index, which
    // survives reallocation. The cap ends the walk when a group contains itself.
    for (size_t l = 0; l < lists.size() && l < 100000; ++l) {
        for (int32_t i = 0; i < lists[l]->Count(); ++i) {
            TPDFCreatorPageCustomElement* e = lists[l]->Item(i);
            const TPDFRectRec r = e->GetBox(unscaled);
            // An empty box is replaced, not united, so that the origin does not stretch the box of
            // a page without paper.
            if (empty(box)) {
                box = r;
            } else {
                box.Left = std::min(box.Left, r.Left);
                box.Bottom = std::min(box.Bottom, r.Bottom);
                box.Right = std::max(box.Right, r.Right);
                box.Top = std::max(box.Top, r.Top);
            }
            if (const TPDFCreatorPageElements* kids = e->GetChildren())
                lists.push_back(kids);
        }
    }
    return empty(box) ? TPDFRectRec{} : box;
}

int32_t TPDFCreatorPage::Index() const { return collection_ ? collection_->IndexOf(this) : -1; }

// The sum is not reduced to one turn: code 3 with 100 further degrees gives 370.
double TPDFCreatorPage::RequestedAngle() const { return PageRotationToDegrees(RotationCode) + double(RotationAngle); }

// ---- The document ------------------------------------------------------------------------

TPDFCreatorPage* TPDFCreatorDocument::Add()
{
    // Pages are held by pointer, so the address returned stays valid when the vector grows.
    pages_.push_back(std::make_unique<TPDFCreatorPage>(this));
    return pages_.back().get();
}

int32_t TPDFCreatorDocument::IndexOf(const TPDFCreatorPage* page) const
{
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].get() == page)
            return int32_t(i);
    return -1;
}

TPDFCreatorPageCustomElement* TPDFCreatorDocument::FindResource(const QByteArray& text) const
{
    const auto found = SharedResources.find(text);
    return found == SharedResources.end() ? nullptr : found->second;
}

bool TPDFCreatorDocument::FindOrAddResource(const QByteArray& text, TPDFCreatorPageCustomElement* element,
                                            TPDFCreatorPageCustomElement** earlier)
{
    // emplace leaves an existing entry alone, so the first element registered for a text remains
    // its owner.
    const auto [it, inserted] = SharedResources.emplace(text, element);
    if (earlier)
        *earlier = inserted ? nullptr : it->second;
    return !inserted;
}

// ---- Source files --------------------------------------------------------------------------

TElementSrcFilename::~TElementSrcFilename()
{
    // Removes the name held at this moment, which SetFileName may have changed since construction.
    // A failed removal is ignored.
    if (DeleteFile && !FileName.isEmpty())
        QFile::remove(FileName);
}

} // namespace tessivo::pdf::engine
