#pragma once
// Pages made or reshaped by the writers of new documents: a page's paper
// size, orientation, rotation and transition (TPDFCreatorPage), a
// collection of such pages that is a page source of its own
// (TPDFCreatorDocument) with the resources its elements share, and the base
// of the elements that draw on a page. The paper-size and transition tables
// live here once; the new-document writer reads them.

#include "pdf/engine/newdoc/PdfPageCfg.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

// ---- Tables ------------------------------------------------------------------------

struct TPDFPaperSize {
    const char* Name;
    double WidthMM; // portrait: width below height
    double HeightMM;
};
// Index 0 "Content size" (no paper), 1 "A4" ... 20 "Arch E1".
const std::array<TPDFPaperSize, 21>& PDFPaperSizes();
// The paper's sides in points (millimetres at 72 dpi, whole points); false
// for 0 and for an index outside the table (no paper).
bool GetPaperSizePoints(int index, int& width, int& height);

enum TPageOrientation : uint8_t { poPortrait = 0, poLandscape = 1, poAutomatic = 2 };

// Which direction table a transition style reads.
enum TTransitionDirections : uint8_t { tdNone, tdA, tdB, tdC };

struct TPDFTransitionStyle {
    const char* Name; // with its slash; empty for style 0
    int32_t MinVersion;   // times ten
    uint8_t Directions;   // TTransitionDirections
    bool Dimension;       // writes "/Dm/V" when asked
    bool Motion;          // writes "/M/O" when asked
};
// Style 0 none, 1 "/Blinds" ... 16 "/ZoomOut".
const std::array<TPDFTransitionStyle, 17>& PDFTransitionStyles();
// Angles of direction tables A (8), B (4) and C (3); empty for tdNone.
std::vector<int> PDFTransitionAngles(uint8_t directions);

// ---- Transition ----------------------------------------------------------------------

class TPageTransitionOpt {
public:
    float Duration = -1;          // display time, /Dur; negative: none
    float TransitionDuration = 1; // /D of /Trans, written when not 1
    uint8_t Dimension = 0;        // 1: "/Dm/V" (Blinds, Comb, Split)
    uint8_t Motion = 0;           // 1: "/M/O" (Box, Fly, Split)
    uint8_t Style = 0;            // index into PDFTransitionStyles
    uint8_t Direction = 0;        // table A: Cover, Push, Uncover, Wipe, ZoomIn, ZoomOut
    uint8_t FlyDirection = 0;     // table B: Fly
    uint8_t GlitterDirection = 0; // table C: Glitter

    void Assign(const TPageTransitionOpt& source) { *this = source; }
    // "/Trans<</S/Name" + "/D n" + options + ">>", empty for style 0 and a
    // style outside the table; minVersion (times ten) gets the style's
    // minimum, 0 without a transition. A direction outside its table writes
    // no "/Di".
    QByteArray TransitionText(int32_t* minVersion = nullptr) const;
};

// ---- Elements ------------------------------------------------------------------------

// A resource as a page lists it: its name there and its object number.
struct TResObjRef {
    QByteArray Name;
    int32_t Number = 0;
};

enum TPDFResourceKind : int {
    rkExtGState,
    rkColorSpace,
    rkPattern,
    rkShading,
    rkXObject,
    rkFont,
    rkProcSet,
    rkProperties,
};

// The resources a creator page's elements wrote, by kind.
class TPDFPageResources {
public:
    std::array<std::vector<TResObjRef>, 8> Kinds;

    int32_t Count(TPDFResourceKind kind) const { return int32_t(Kinds[size_t(kind)].size()); }
    // "/ExtGState<</a0 5 0 R>>" and so on, in kind order, kinds without
    // entries left out.
    QByteArray ResourcesText() const;
};

// Where elements write their objects: the new-document writer.
class TPDFCreatorWriter {
public:
    virtual ~TPDFCreatorWriter() = default;
    // Writes text as a new object under number, with its cross-reference
    // entry, its strings encrypted for it when the output is encrypted.
    virtual bool WriteCreatorObject(int32_t number, const QByteArray& text) = 0;
};

// The content stream of a creator page while its elements draw on it.
class TPDFCreatorPageContents {
public:
    explicit TPDFCreatorPageContents(QIODevice* stream) : Stream(stream) {}
    QIODevice* Stream = nullptr; // not owned
    float Scale = 1.0f;
};

class TPDFCreatorPage;
class TPDFCreatorPageElements;

class TPDFCreatorPageCustomElement {
public:
    explicit TPDFCreatorPageCustomElement(TPDFCreatorPage* page) : Page(page) {}
    virtual ~TPDFCreatorPageCustomElement() = default;
    TPDFCreatorPageCustomElement(const TPDFCreatorPageCustomElement&) = delete;
    TPDFCreatorPageCustomElement& operator=(const TPDFCreatorPageCustomElement&) = delete;

    // Every field but GState (and the owner page).
    virtual void Assign(const TPDFCreatorPageCustomElement& source);
    // A new element of this one's own class on page.
    virtual std::unique_ptr<TPDFCreatorPageCustomElement> Create(TPDFCreatorPage* page) const;
    // The element's graphics state (opacities) and, in element kinds, what
    // they draw with; numbers come from counter. False when an object could
    // not be written.
    virtual bool WriteResources(int32_t& counter, std::unique_ptr<TPDFPageResources>& resources,
                                TPDFCreatorWriter& writer);
    // Drawing operators; none in the base.
    virtual bool WriteContent(TPDFCreatorPageContents& contents);
    // Annotation objects of the element, each "N 0 R " appended to annots;
    // none in the base.
    virtual bool WriteAnnotations(int32_t& counter, QByteArray& annots, TPDFCreatorWriter& writer);
    // (Left, Bottom, Left + Width, Bottom + Height), each divided by its
    // scale unless unscaled.
    virtual TPDFRectRec GetBox(bool unscaled) const;
    // The elements of a group element, drawn after it; none in the base.
    virtual TPDFCreatorPageElements* GetChildren() { return nullptr; }

    TPDFCreatorPage* Page = nullptr;
    TResObjRef GState;
    float Left = 0, Bottom = 0, Width = 0, Height = 0;
    float ScaleX = 1.0f, ScaleY = 1.0f;
    int32_t StrokeOpacity = 100; // percent
    int32_t FillOpacity = 100;
};

// An owning list of elements in drawing order.
class TPDFCreatorPageElements {
public:
    int32_t Count() const { return int32_t(items_.size()); }
    TPDFCreatorPageCustomElement* Item(int32_t index) const
    {
        return index >= 0 && index < Count() ? items_[size_t(index)].get() : nullptr;
    }
    TPDFCreatorPageCustomElement* Add(std::unique_ptr<TPDFCreatorPageCustomElement> element)
    {
        items_.push_back(std::move(element));
        return items_.back().get();
    }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TPDFCreatorPageCustomElement>> items_;
};

// ---- Pages and their document ----------------------------------------------------------

class TPDFCreatorDocument;

class TPDFCreatorPage : public TPDFPageCfg {
public:
    explicit TPDFCreatorPage(TPDFCreatorDocument* collection = nullptr) : collection_(collection) {}

    // Paper size, orientation, rotation, the transition, clones of the
    // elements and PageFlag.
    void Assign(const TPDFCreatorPage& source);
    // With a paper size, the paper in points (sides exchanged for
    // landscape; automatic keeps the paper's own); with sizeOnly that is
    // all, else every element's box is united with it. Empty: (0, 0, 0, 0).
    TPDFRectRec GetPageBox(bool sizeOnly, bool unscaled) const;
    TPDFCreatorDocument* GetDocument() const { return collection_; }
    // The page's place in its document; -1 without one.
    int32_t Index() const;
    // Rotation in degrees: the code's angle and RotationAngle.
    double RequestedAngle() const;

    uint8_t PageSize = 0;    // PDFPaperSizes index; 0: the content's size
    uint8_t Orientation = poAutomatic;
    uint8_t RotationCode = 0; // 0, 1, 2, 3: 0, 90, 180, 270 degrees
    float RotationAngle = 0;  // further degrees
    TPDFCreatorPageElements Elements;
    TPageTransitionOpt Transition;
    uint8_t PageFlag = 1;

private:
    TPDFCreatorDocument* collection_ = nullptr;
};

// Pages built from elements, a page source of its own.
class TPDFCreatorDocument : public TCustomDocument {
public:
    TPDFCreatorPage* Add();
    int32_t Count() const { return int32_t(pages_.size()); }
    TPDFCreatorPage* Page(int32_t index) const
    {
        return index >= 0 && index < Count() ? pages_[size_t(index)].get() : nullptr;
    }
    int32_t IndexOf(const TPDFCreatorPage* page) const;
    int32_t GetPageCount() override { return Count(); }

    // The element that first wrote a resource of this text, or null.
    TPDFCreatorPageCustomElement* FindResource(const QByteArray& text) const;
    // Registers element for text when the text is new; true (earlier set)
    // when an element wrote it before.
    bool FindOrAddResource(const QByteArray& text, TPDFCreatorPageCustomElement* element,
                           TPDFCreatorPageCustomElement** earlier = nullptr);
    // Forgets the shared resources: their numbers belong to one output.
    void ResetResources() { SharedResources.clear(); }

    uint8_t AttachMedia = 0; // the first page gets a background sound
    QString MediaFileName;
    std::map<QByteArray, TPDFCreatorPageCustomElement*> SharedResources;

private:
    std::vector<std::unique_ptr<TPDFCreatorPage>> pages_;
};

// ---- Source files of elements ------------------------------------------------------------

class IElementSrcFilename {
public:
    virtual ~IElementSrcFilename() = default;
    virtual QString GetFileName() const = 0;
    virtual void SetFileName(const QString& fileName) = 0;
};

// A file an element reads, deleted with the last reference when asked
// (a temporary copy); shared through std::shared_ptr.
class TElementSrcFilename : public IElementSrcFilename {
public:
    TElementSrcFilename(const QString& fileName, bool deleteFile) : FileName(fileName), DeleteFile(deleteFile) {}
    ~TElementSrcFilename() override;
    TElementSrcFilename(const TElementSrcFilename&) = delete;
    TElementSrcFilename& operator=(const TElementSrcFilename&) = delete;

    QString GetFileName() const override { return FileName; }
    void SetFileName(const QString& fileName) override { FileName = fileName; }

    QString FileName;
    bool DeleteFile = false;
};

} // namespace tessivo::pdf::engine
