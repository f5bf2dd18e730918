#pragma once
// The stamp model: stamp objects (texts, images, shapes, pages of another
// PDF, multimedia) placed on pages, with page margins, job options and
// dynamic-text defaults, stored as the stamp model stream (which is also the
// stamp template file). The kinds themselves live above the engine and join
// through a registry; until a kind is registered its objects cannot be made
// or read.

#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/names/PdfCatalogNames.h"
#include "pdf/engine/objects/PdfObject.h"
#include "pdf/engine/stamp/StampActions.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tessivo {
class TTemporaryFilesList;
}

namespace tessivo::pdf::engine {

class TStampObject;
class TStampObjectList;
class TStampDesignerPainter;

inline constexpr char kStampModelSignature[] = "Quor15st";
inline constexpr int32_t kStampModelVersion = 9;

// The stamp kinds.
enum TStampObjectKind : uint8_t { skText = 0, skImage = 1, skShape = 2, skPDFPage = 3, skMultimedia = 4 };
inline constexpr int kStampObjectKindCount = 5;

// Values dynamic stamp content reads for the page being written.
struct TDynamicStampVars {
    QString FileName;
    int32_t FileIndex = 0;
    int32_t PageNumber = 0; // 1-based
    int32_t PageCount = 0;
    double StartTime = 0;
    QString UserName;
    int32_t BatesCounter = 0;
};

// Job options saved with the model.
struct TStampJobExtraOptions {
    uint8_t EmbedExternalResources = 0;
    uint8_t StampModeOverride = 0;
    uint8_t FitToPage = 1;
    uint8_t MaintainAspectRatio = 1;
    uint8_t FileSaveMode = 0;
    QByteArray StampPagesRange;
};

// Dynamic-text defaults of a model; every text object holds a copy.
struct TDynamicTextStampObjectsCfg {
    QByteArray TimeFormat;
    QByteArray DateFormat;
    int32_t BatesStartNum = 1;
    int32_t BatesNumDigits = 6;
    QByteArray BatesExpression;
    uint8_t BatesLogToFile = 0;
    QByteArray BatesLogToFileFolder;
    uint8_t BatesLogToFileAppend = 0;
    int32_t BatesCounter = -1;
    std::unique_ptr<QStringList> ExtApps;
};
// Formats, Bates start, digits, expression, log flag and the external
// applications (a list made or freed to match the source); the log folder,
// append flag and counter stay.
void CopyDynamicTextCfg(const TDynamicTextStampObjectsCfg& source, TDynamicTextStampObjectsCfg& destination);
// The number the first Bates number counts from: the job's start text
// (given on the command line) when it is an integer, else the object's
// BatesStartNum.
int32_t EffectiveBatesStart(const TDynamicTextStampObjectsCfg& cfg, const QString& startText);

// Something a model owns for the length of one output.
class TStampOwnedObject {
public:
    virtual ~TStampOwnedObject() = default;
};

using TStampObjectDrawEvent = std::function<void(TStampObject& object, TStampDesignerPainter& painter, bool selected)>;
using TStampPaintEvent = std::function<void(TStampDesignerPainter& painter)>;

class TStampObject {
public:
    // The virtual constructor's work: owner, version, layer 1, opacity
    // 100, an empty preview and no actions.
    TStampObject(TStampObjectList* owner, int32_t modelVersion);
    virtual ~TStampObject();
    TStampObject(const TStampObject&) = delete;
    TStampObject& operator=(const TStampObject&) = delete;

    // Anchor, rotation, offsets, design rectangle, a copy of the preview,
    // layer, opacity, version, owner, the annotation kind with clones of
    // the actions, and the instance name; sets Changed.
    virtual void Assign(const TStampObject& source);
    // The kind's drawing operators for the page (content null: only the
    // placement and annotation rectangle are computed).
    virtual void WriteContent(const TDynamicStampVars* page, const TPDFRectRec& placement, QIODevice* content) {}
    virtual void WritePageResources(int32_t pageIndex, int32_t& counter, QIODevice* content,
                                    TPasswordPDFSecurity* handler, TPDFXrefObj* xref)
    {
    }
    virtual void WriteResources(int32_t& counter, TPDFXrefObj* xref, QIODevice* output, TPasswordPDFSecurity* handler)
    {
    }
    // The annotation that carries the actions: a link (/A) or a push-button
    // widget (/AA), its /Rect the bounding box of PlacedBox's corners under
    // pageMatrix. False (nothing written) without an action object, or when
    // the output failed (Failed set).
    virtual bool WriteAnnotation(const TPDFObject* page, const TPDFMatrixRec& pageMatrix, int32_t& counter,
                                 TPDFXrefObj* xref, TPasswordPDFSecurity* handler, QIODevice* output);
    virtual void ResetForDocument() {}
    // The common fields (version 8), then the kind's own. Throws
    // EStampStreamError when the stream cannot be written.
    virtual void SaveToStream(QIODevice& stream, bool embed);
    // The common fields by the object's ModelVersion. Throws
    // EStampStreamError on damage.
    virtual void LoadFromStream(QIODevice& stream);
    virtual bool VariesPerPage() const { return false; }
    virtual QString GetDescription() const { return {}; }
    // The name the designer's object list shows.
    virtual QString GetDisplayName() const { return {}; }
    // The text kind's own copy of the model's dynamic-text defaults; null
    // for other kinds.
    virtual TDynamicTextStampObjectsCfg* DynamicTextCfg() { return nullptr; }
    // Why this build cannot stamp the object (a feature it lacks); empty
    // when it can. Asked before anything of an output is written.
    virtual QString UnavailableReason() { return {}; }
    // Why the object cannot be written with what it names (a picture that
    // does not load, a source PDF that does not open, a page sequence that
    // does not parse), naming the file or rule; empty when it can. Asked
    // with UnavailableReason.
    virtual QString OutputProblem() { return {}; }

    // Places the object in the box ("q ... cm ", then "/GS gs " when not
    // opaque) and sets PlacedBox. Offsets are taken as points.
    bool WritePlacement(const TPDFRectRec& box, QIODevice* content, double width, double height, double scaleX = 1,
                        double scaleY = 1);
    // The page-space box around PlacedBox's corners under pageMatrix: an
    // annotation's /Rect.
    TPDFRectRec AnnotationRect(const TPDFMatrixRec& pageMatrix) const;
    // True and the stored number when the key was written to this output;
    // else the number is registered under the key and false returned.
    bool FindOrAddResource(const QByteArray& key, int32_t number, int32_t& out);
    // The files extracted for the object, made on first use.
    TTemporaryFilesList& TempFileList();

    std::unique_ptr<TTemporaryFilesList> TempFiles;
    uint8_t Kind = 0;
    uint8_t Anchor = recPTopLeft;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    float Rotation = 0;
    std::array<int32_t, 4> DesignRect{}; // left, top, right, bottom
    TPDFRectRec PlacedBox;
    int32_t ActionObjectNumber = 0;
    QImage Preview;
    // Why the last rebuild of Preview failed (the object is then drawn as
    // nothing); empty when it did not.
    QString PreviewProblem;
    uint8_t Changed = 1;
    uint8_t Layer = 1;
    int32_t Opacity = 100;
    int32_t ModelVersion = kStampModelVersion;
    TStampObjectList* Owner = nullptr;
    QByteArray ResourceName;
    // The font or XObject that ResourceName stands for in the page's
    // resources (set by WriteResources); 0 when none was written.
    int32_t ResourceObject = 0;
    QByteArray GStateName;
    TStampObjectOnClickActionList OnClickActions;
    QByteArray InstanceName;
    uint8_t AnnotationKind = 0; // 0 link, 1 widget
    TStampObjectDrawEvent OnDraw;
    // The last WriteAnnotation or WriteStampActions could not write.
    bool Failed = false;
    // What the last WriteContent warns of; the engine takes them into the
    // run log.
    QStringList Warnings;
};

using TStampObjectFactory = std::function<std::unique_ptr<TStampObject>(TStampObjectList* owner, int32_t version)>;
// Registers the factory of kind 0 to 4 (an empty factory removes it);
// false for other kinds.
bool RegisterStampObjectKind(uint8_t kind, TStampObjectFactory factory);
bool IsStampObjectKindRegistered(uint8_t kind);

class TStampDesignerPainter {
public:
    // A page of 595 by 842 points; pointsPerPixel = a / b (callers pass 72
    // and the screen's pixels per inch).
    TStampDesignerPainter(int32_t width, int32_t height, double a, double b);
    void SetSize(int32_t width, int32_t height, double a, double b, double pageWidth, double pageHeight);

    double PointsPerPixel = 1;
    double ScaleX = 1; // drawing pixels per point
    double ScaleY = 1;
    int32_t DrawWidth = 0;
    int32_t DrawHeight = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    QImage Bitmap; // opaque RGB, 32 bits a pixel
    // What dynamic text shows in the preview: the file, its index and the
    // time; the page number is PageNumber's.
    TDynamicStampVars DynamicVars;
    int32_t PageNumber = 1; // the page shown, from 1
    // Pixels added to where text objects are placed.
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
};

void CallStampObjectDrawEvent(TStampObject& object, TStampDesignerPainter& painter, bool selected);

// Colours of the designer canvas.
inline constexpr QRgb kCheckerboardLight = 0xFFFFFFFF;
inline constexpr QRgb kCheckerboardDark = 0xFFC0C0C0;
inline constexpr QRgb kMarginGuideColor = 0xFF09C0FF;
// Dashes of the margin guides: pixels drawn, then pixels left.
inline constexpr int kGuideDash = 18;
inline constexpr int kGuideGap = 6;

class TStampObjectList {
public:
    explicit TStampObjectList(QObject* ownerForm = nullptr);
    ~TStampObjectList();
    TStampObjectList(const TStampObjectList&) = delete;
    TStampObjectList& operator=(const TStampObjectList&) = delete;

    int Count() const { return int(items_.size()); }
    TStampObject* GetItem(int index) const { return items_.at(size_t(index)).get(); }
    // Appends and takes the object, which then belongs to this model.
    TStampObject* Add(std::unique_ptr<TStampObject> object);
    void Delete(int index);
    void Move(int from, int to);
    // Takes the object out and frees it.
    void Remove(TStampObject* object);
    // Frees every object; options back to their defaults.
    void Clear();

    // The registered kind of the low seven bits of kind; null when none. A
    // text object gets a copy of DynamicText; every object gets
    // OnDrawObject.
    TStampObject* AddNewObject(uint8_t kind, int32_t version);

    // False (list empty, LastError saying what and where) for another
    // signature, a newer version, an unknown kind and any damage.
    bool LoadFromStream(QIODevice& stream);
    // Version 8; each object with EmbedExternalResources as its embed flag.
    // False when the stream cannot be written.
    bool SaveToStream(QIODevice& stream);
    QString LastError;

    void AssignResourceNames();
    void ResetOutputState();
    void SetObjectsChanged(bool flag);
    void PaintDesigner(int selectedIndex, TStampDesignerPainter& painter);

    void AddResource(const QByteArray& key, int32_t number) { Resources[key] = number; }
    bool FindResource(const QByteArray& key, int32_t& number) const;
    // True and the stored number when known; else number is registered.
    bool FindOrAddResource(const QByteArray& key, int32_t& number);

    QObject* OwnerForm = nullptr;
    uint8_t FitToPage = 1;
    uint8_t MaintainAspectRatio = 1;
    std::map<QByteArray, int32_t> Resources;
    TStampObjectDrawEvent OnDrawObject;
    QImage Checkerboard;
    uint8_t UseCheckerboard = 0;
    std::vector<std::unique_ptr<TStampOwnedObject>> OutputObjects;
    uint8_t UsesRichMedia = 0;
    std::unique_ptr<TPDFCatalogNames> CatalogNames;
    TStampPaintEvent OnPaintPage;
    TStampPaintEvent OnBeforePaint;
    std::array<float, 4> Margins{}; // left, top, right, bottom
    uint8_t MarginUnit = 0; // Tunits
    uint8_t MarginMode = 0;
    TStampJobExtraOptions ExtraOptions;
    TDynamicTextStampObjectsCfg DynamicText;
    // How the job lets dynamic text run programs and scripts; unlike the
    // processor (which uses it, so it is made first and freed last) it
    // lasts from output to output.
    std::unique_ptr<TStampOwnedObject> DynTextJob;
    std::unique_ptr<TStampOwnedObject> DynTextProcessor;
    // Of the job, never saved: the Bates start given on the command line
    // and the custom texts "[Cn]" shows.
    QString BatesStartText;
    QStringList CustomTexts;

private:
    void resetOptions();
    std::vector<std::unique_ptr<TStampObject>> items_;
};

// ---- Files carried inside a model stream --------------------------------------

// The file's size (int32) and bytes; false with nothing written when the
// file cannot be opened or holds 2 GiB or more.
bool WriteEmbeddedFileData(TStampObject* object, const QString& fileName, QIODevice& stream);
// Reads the int32 count and that many bytes into a new file in the user's
// temporary folder named after the leaf of the stored name (its base name
// and "_" as prefix, its extension kept), and returns the new name in
// fileName (UTF-8). With keep the file is deleted with the object. When the
// file cannot be made the bytes are passed over and false returned (the
// name stays). A count beyond the stream throws EStampStreamError.
bool ReadEmbeddedFileData(TStampObject* object, QByteArray& fileName, QIODevice& stream, bool keep);
bool ReadEmbeddedFileDataW(TStampObject* object, QString& fileName, QIODevice& stream);

} // namespace tessivo::pdf::engine
