/*
 * Keeps a list of stamps, reads and writes it as a versioned binary model, and supplies what the
 * stamps need when they go into a PDF: placement matrices, annotations and resource names.
 * Factories registered by kind create the objects, and the list owns them while each points back
 * to it. Loading peeks at a kind byte, creates that object and lets it read its own fields, so
 * saving and loading have to follow the same field order. During output the objects share the
 * list's resource table, which maps a key to the number of an object already written. That table
 * has to be emptied between outputs, and an annotation needs the placement and the action object
 * to be done first.
 */
#include "pdf/engine/stamp/StampObject.h"

#include "core/base/Messages.h"
#include "core/entry/ProgramEntry.h"
#include "core/files/SafeLeafName.h"
#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"
#include "pdf/engine/stamp/StampStream.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <mutex>

namespace tessivo::pdf::engine {

namespace {

QByteArray numText(int64_t v) { return QByteArray::number(qlonglong(v)); }

// A function-local static is created on first use, so kinds can be registered from static
// initialisers in other source files without depending on their order.
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

// Callers hold registryLock() while they use the returned reference; the array itself has no
// protection.
std::array<TStampObjectFactory, kStampObjectKindCount>& registry()
{
    static std::array<TStampObjectFactory, kStampObjectKindCount> factories;
    return factories;
}

// Returns a copy of the factory, so the lock is released before the factory runs. A kind out of
// range and a kind without a registration both give an empty function.
TStampObjectFactory factoryOf(uint8_t kind)
{
    std::lock_guard<std::mutex> lock(registryLock());
    return kind < kStampObjectKindCount ? registry()[kind] : TStampObjectFactory();
}

// Offsets of version 0 models were stored in another unit; the factor and
// the rounding (half to even) are those of the format.
int32_t scaledVersion0Offset(int32_t value)
{
    // With the default rounding mode ties go to the even neighbour: an offset of 1 gives 8.5 and
    // becomes 8, while 3 gives 25.5 and becomes 26.
    const double x = std::nearbyint(double(value) * 8.5);
    // Large stored offsets leave the 32-bit range once multiplied, and converting such a double to
    // int32_t is undefined, so the value is clamped first.
    return int32_t(std::clamp(x, double(std::numeric_limits<int32_t>::min()),
                              double(std::numeric_limits<int32_t>::max())));
}

// Smallest object in a model stream: the common fields of version 0.
constexpr int64_t kMinObjectSize = 1 + 1 + 4 + 4 + 4 + 16 + 1 + 4;

} // namespace

// The typed text wins over the configured number only when all of it is a decimal 32-bit integer.
// " 0042 " gives 42, while "12a", blanks alone or a number too large fall back to BatesStartNum.
int32_t EffectiveBatesStart(const TDynamicTextStampObjectsCfg& cfg, const QString& startText)
{
    if (startText.isEmpty())
        return cfg.BatesStartNum;
    bool ok = false;
    const int32_t v = startText.trimmed().toInt(&ok, 10);
    return ok ? v : cfg.BatesStartNum;
}

// ExtApps is owned through a pointer, so its strings are copied into a list belonging to the
// destination; the two configurations can then change independently.
void CopyDynamicTextCfg(const TDynamicTextStampObjectsCfg& source, TDynamicTextStampObjectsCfg& destination)
{
    destination.TimeFormat = source.TimeFormat;
    destination.DateFormat = source.DateFormat;
    destination.BatesStartNum = source.BatesStartNum;
    destination.BatesNumDigits = source.BatesNumDigits;
    destination.BatesExpression = source.BatesExpression;
    destination.BatesLogToFile = source.BatesLogToFile;
    if (source.ExtApps) {
        if (!destination.ExtApps)
            destination.ExtApps = std::make_unique<QStringList>();
        *destination.ExtApps = *source.ExtApps;
    } else {
        // A source without a list removes the destination's list too, so no old entries survive
        // the copy.
        destination.ExtApps.reset();
    }
}

// ---- Registry ------------------------------------------------------------------

bool RegisterStampObjectKind(uint8_t kind, TStampObjectFactory factory)
{
    // The kind is an index into a fixed array, so values beyond it are refused before the array is
    // touched.
    if (kind >= kStampObjectKindCount)
        return false;
    std::lock_guard<std::mutex> lock(registryLock());
    // A second registration of the same kind replaces the first, and an empty factory makes the
    // kind unregistered again. Objects already created are unaffected.
    registry()[kind] = std::move(factory);
    return true;
}

bool IsStampObjectKindRegistered(uint8_t kind) { return bool(factoryOf(kind)); }

// ---- TStampObject -------------------------------------------------------------------

TStampObject::TStampObject(TStampObjectList* owner, int32_t modelVersion)
    : Preview(0, 0, QImage::Format_RGB888), ModelVersion(modelVersion), Owner(owner)
{
}

TStampObject::~TStampObject() = default;

// The list is created on first use, so objects that never unpack an embedded file carry none.
// ReadEmbeddedFileData adds the files it is asked to keep here.
TTemporaryFilesList& TStampObject::TempFileList()
{
    if (!TempFiles)
        TempFiles = std::make_unique<TTemporaryFilesList>();
    return *TempFiles;
}

// Copies the common fields and clones the actions. Owner is copied as a plain pointer: this does
// not insert the object into that list, which is done by TStampObjectList::Add.
void TStampObject::Assign(const TStampObject& source)
{
    Anchor = source.Anchor;
    Rotation = source.Rotation;
    OffsetX = source.OffsetX;
    OffsetY = source.OffsetY;
    DesignRect = source.DesignRect;
    // QImage shares its pixels between copies; copy() gives this object pixels of its own at once.
    Preview = source.Preview.copy();
    Layer = source.Layer;
    Opacity = source.Opacity;
    ModelVersion = source.ModelVersion;
    Owner = source.Owner;
    // The actions and how they are attached (link or button) go together.
    AnnotationKind = source.AnnotationKind;
    OnClickActions.Assign(source.OnClickActions);
    InstanceName = source.InstanceName;
    Changed = 1;
}

// True means the key was already known and out is the number to refer to; false means the caller
// has to write the object under its own number. If a key is first offered with 12, the result is
// false and 12; offered again with 20, it is true and 12. Without an owner nothing is remembered,
// so the answer is false each time.
bool TStampObject::FindOrAddResource(const QByteArray& key, int32_t number, int32_t& out)
{
    out = number;
    if (!Owner)
        return false;
    return Owner->FindOrAddResource(key, out);
}

// Calculates where the stamp lands in box and opens its graphics state in the content stream. It
// writes "q" but no matching "Q", so the caller has to close the state after drawing.
bool TStampObject::WritePlacement(const TPDFRectRec& box, QIODevice* content, double width, double height,
                                  double scaleX, double scaleY)
{
    // Anchor and Rotation can come straight from a model stream. An anchor beyond the last
    // enumerator falls back to top left, and an infinite or NaN angle counts as 0, which keeps
    // invalid numbers out of the matrix.
    const TRectPosition anchor = Anchor <= recPBottomRight ? TRectPosition(Anchor) : recPTopLeft;
    const double angle = std::isfinite(Rotation) ? double(Rotation) : 0.0;
    TPDFMatrixRec m;
    CalcObjectPlacement(anchor, box, PlacedBox, width, height, scaleX, scaleY, double(OffsetX), double(OffsetY), angle,
                        m);
    // Without a content stream the call still calculates PlacedBox, which AnnotationRect uses
    // later.
    if (!content)
        return true;
    QByteArray text = "q " + FormatPDFReal(m.a) + ' ' + FormatPDFReal(m.b) + ' ' + FormatPDFReal(m.c) + ' ' +
                      FormatPDFReal(m.d) + ' ' + FormatPDFReal(m.e) + ' ' + FormatPDFReal(m.f) + " cm ";
    // Full opacity needs no graphics state. For other values GStateName has to be set by
    // AssignResourceNames beforehand, and the page's resources have to define that name.
    if (Opacity != 100)
        text += "/" + GStateName + " gs ";
    return content->write(text) == text.size();
}

// Maps PlacedBox through the page matrix and returns upright bounds. All four corners are needed
// because a rotation changes which ones are outermost: turning the box (0,0)-(10,20) by 90 degrees
// counterclockwise gives Left -20, Bottom 0, Right 0, Top 10.
TPDFRectRec TStampObject::AnnotationRect(const TPDFMatrixRec& pageMatrix) const
{
    // Whatever the placement turns the box into, /Rect is the box around
    // its four corners.
    const TPDFPoint corners[4] = {PDFPoint(PlacedBox.Left, PlacedBox.Bottom), PDFPoint(PlacedBox.Right, PlacedBox.Bottom),
                                  PDFPoint(PlacedBox.Right, PlacedBox.Top), PDFPoint(PlacedBox.Left, PlacedBox.Top)};
    TPDFRectRec rect;
    for (int i = 0; i < 4; ++i) {
        TPDFPoint p;
        TransformPoint(corners[i], pageMatrix, p);
        if (i == 0) {
            rect = PDFRect(p.x, p.y, p.x, p.y);
        } else {
            rect.Left = std::min(rect.Left, p.x);
            rect.Right = std::max(rect.Right, p.x);
            rect.Bottom = std::min(rect.Bottom, p.y);
            rect.Top = std::max(rect.Top, p.y);
        }
    }
    return rect;
}

// Writes the clickable area as an object of its own. A false result has two meanings: with Failed
// clear there was nothing to write, with Failed set the output or the string encoding went wrong.
// ActionObjectNumber has to be set first, as WriteStampActions does.
bool TStampObject::WriteAnnotation(const TPDFObject* page, const TPDFMatrixRec& pageMatrix, int32_t& counter,
                                   TPDFXrefObj* xref, TPasswordPDFSecurity* handler, QIODevice* output)
{
    Failed = false;
    if (ActionObjectNumber == 0 || !output)
        return false;
    // The number is taken only after the early exit, so a stamp without actions uses none. The
    // caller finds this annotation's number as the counter's value before the call.
    const int32_t n = counter++;
    const TPDFRectRec rect = AnnotationRect(pageMatrix);
    QByteArray text = numText(n) + " 0 obj\r\n<</Type/Annot/Subtype/" + (AnnotationKind == 1 ? "Widget" : "Link") +
                      "/Rect[" + FormatPDFReal(rect.Left) + ' ' + FormatPDFReal(rect.Bottom) + ' ' +
                      FormatPDFReal(rect.Right) + ' ' + FormatPDFReal(rect.Top) + "]/Border[0 0 0]";
    if (AnnotationKind == 1) {
        // A field name of its own in the file: the object number is.
        const QByteArray name = InstanceName.isEmpty() ? "Buttom" + numText(n) : InstanceName;
        QByteArray encoded;
        // The object number goes into the encoding because PDF string encryption can depend on the
        // object that holds the string; another number here would make the name unreadable.
        if (!EncodeStringForOutput(name, handler, n, encoded, 0)) {
            Failed = true;
            return false;
        }
        // In PDF, /F 4 makes the annotation print and field flag 65536 (bit 17) makes the button a
        // push button. A widget refers to a dictionary of actions by trigger through /AA, a link
        // to a single action chain through /A, so AnnotationKind must not change between writing
        // the actions and this call.
        text += "/T(" + encoded + ")/F 4/FT/Btn/Ff 65536/AA ";
    } else {
        text += "/A ";
    }
    text += numText(ActionObjectNumber) + " 0 R>>\nendobj\r\n";
    // The cross-reference entry needs the offset of the object's first byte, so the position is
    // taken before the write moves it.
    const int64_t at = output->pos();
    if (output->write(text) != text.size()) {
        Failed = true;
        return false;
    }
    if (xref)
        xref->AddEntry(n, 0, xtInUse, at);
    return true;
}

// Writes the layout that LoadFromStream reads for version 6 and later, whatever version this
// object was loaded from. A field added or moved here needs the same step there, under a version
// check.
void TStampObject::SaveToStream(QIODevice& stream, bool embed)
{
    StampWriteByte(stream, Kind);
    StampWriteByte(stream, Anchor);
    StampWriteSingle(stream, Rotation);
    StampWriteInt32(stream, OffsetX);
    StampWriteInt32(stream, OffsetY);
    for (int32_t v : DesignRect)
        StampWriteInt32(stream, v);
    StampWriteByte(stream, Layer);
    StampWriteInt32(stream, Opacity);
    StampWriteByte(stream, AnnotationKind);
    SaveOnClickActions(OnClickActions, stream, embed, this);
}

// Reads the fields in stream order, with the layout chosen by ModelVersion. A short or damaged
// stream throws part way and leaves the object half filled; the list's loader then discards
// everything.
void TStampObject::LoadFromStream(QIODevice& stream)
{
    // The kind byte chose this object; it is read again here.
    StampReadByte(stream, "Kind");
    Anchor = StampReadByte(stream, "Anchor");
    // Before version 4 the angle was a 32-bit integer. It occupies the same four bytes as the
    // later single, so reading it the wrong way would raise no error, only give a wrong angle.
    if (ModelVersion < 4)
        Rotation = float(StampReadInt32(stream, "Rotation"));
    else
        Rotation = StampReadSingle(stream, "Rotation");
    OffsetX = StampReadInt32(stream, "OffsetX");
    OffsetY = StampReadInt32(stream, "OffsetY");
    if (ModelVersion == 0) {
        OffsetX = scaledVersion0Offset(OffsetX);
        OffsetY = scaledVersion0Offset(OffsetY);
    }
    for (int32_t& v : DesignRect)
        v = StampReadInt32(stream, "DesignRect");
    Layer = StampReadByte(stream, "Layer");
    Opacity = StampReadInt32(stream, "Opacity");
    OnClickActions.Clear();
    // Versions 1 to 5 hold one URI string in place of an action list. A non-empty one becomes a
    // URI action with the default mouse-up trigger; an empty one means no action. Version 0 has
    // neither form, so nothing is read for it.
    if (ModelVersion >= 1 && ModelVersion <= 5) {
        const QByteArray uri = StampReadString(stream, "URI");
        if (!uri.isEmpty()) {
            auto action = std::make_unique<TStampObjectURIOnClickAction>();
            action->URI = CodePageToWideStr(uri, kAnsiCodePage);
            OnClickActions.Add(std::move(action));
        }
    } else if (ModelVersion >= 6) {
        AnnotationKind = StampReadByte(stream, "AnnotationKind");
        LoadOnClickActions(OnClickActions, stream, this);
    }
}

// ---- Designer painter -----------------------------------------------------------

TStampDesignerPainter::TStampDesignerPainter(int32_t width, int32_t height, double a, double b)
{
    // Starts with a page of 595 by 842 points, which is A4, until SetSize is called with the real
    // page.
    SetSize(width, height, a, b, 595, 842);
}

void TStampDesignerPainter::SetSize(int32_t width, int32_t height, double a, double b, double pageWidth,
                                    double pageHeight)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Opaque colour a 32-bit word a pixel: the previews blend onto it many
    // times faster than onto packed three-byte pixels.
    Bitmap = QImage(width, height, QImage::Format_RGB32);
    Bitmap.fill(Qt::white);
    // Two pixels in each direction are left for the one-pixel frame lines on either side of the
    // page. A bitmap 597 wide leaves 595 for drawing, so a page 595 points wide gets a ScaleX of
    // 1.
    DrawWidth = std::max(width - 2, 0);
    DrawHeight = std::max(height - 2, 0);
    // A zero divisor or an empty page size gives a factor of 1, so later drawing never divides by
    // zero or scales by infinity.
    PointsPerPixel = b != 0 ? a / b : 1;
    ScaleX = pageWidth > 0 ? DrawWidth / pageWidth : 1;
    ScaleY = pageHeight > 0 ? DrawHeight / pageHeight : 1;
}

void CallStampObjectDrawEvent(TStampObject& object, TStampDesignerPainter& painter, bool selected)
{
    if (object.OnDraw)
        object.OnDraw(object, painter, selected);
}

// ---- TStampObjectList -------------------------------------------------------------

TStampObjectList::TStampObjectList(QObject* ownerForm) : OwnerForm(ownerForm)
{
    // The process formats stand for the user's locale: the program fixes
    // them at start-up.
    DynamicText.TimeFormat = ProcessFormats().LongTimeFormat.toLatin1();
    DynamicText.DateFormat = ProcessFormats().ShortDateFormat.toLatin1();
    DynamicText.BatesExpression = TranslateText(QStringLiteral("Prefix-%1-Suffix")).toUtf8();
    resetOptions();
}

// Destroys the objects while the list's other members still exist, since each object holds a
// pointer back to the list.
TStampObjectList::~TStampObjectList() { items_.clear(); }

// Shared by the constructor and Clear so that both leave the same defaults. The dynamic text
// settings are not among them and survive a Clear.
void TStampObjectList::resetOptions()
{
    ExtraOptions = TStampJobExtraOptions();
    Margins = {};
    MarginUnit = 0;
    MarginMode = 0;
}

// Takes ownership and makes this list the object's owner, whatever it was before. The returned
// pointer stays valid as the list grows, because only the owning pointers move, and ends when the
// object is deleted.
TStampObject* TStampObjectList::Add(std::unique_ptr<TStampObject> object)
{
    if (!object)
        return nullptr;
    object->Owner = this;
    items_.push_back(std::move(object));
    return items_.back().get();
}

void TStampObjectList::Delete(int index)
{
    if (index >= 0 && index < Count())
        items_.erase(items_.begin() + index);
}

// The target is the index the object has afterwards. With A, B, C, D, moving 0 to 2 first leaves
// B, C, D and then gives B, C, A, D. Indices out of range are ignored.
void TStampObjectList::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    auto object = std::move(items_[size_t(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(object));
}

void TStampObjectList::Remove(TStampObject* object)
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == object) {
            items_.erase(items_.begin() + ptrdiff_t(i));
            return;
        }
}

// Resets the margins and extra options along with the objects, so a model loaded next cannot
// inherit settings its version does not store.
void TStampObjectList::Clear()
{
    items_.clear();
    resetOptions();
}

TStampObject* TStampObjectList::AddNewObject(uint8_t kind, int32_t version)
{
    // The top bit of the kind is ignored when choosing the factory: 0x81 creates the same class as
    // 0x01. Null is returned for a kind nobody registered.
    const TStampObjectFactory factory = factoryOf(kind & 0x7F);
    if (!factory)
        return nullptr;
    std::unique_ptr<TStampObject> object = factory(this, version);
    if (!object)
        return nullptr;
    if (TDynamicTextStampObjectsCfg* cfg = object->DynamicTextCfg())
        CopyDynamicTextCfg(DynamicText, *cfg);
    // The handler is copied as it is now, so OnDrawObject has to be set before objects are created
    // or loaded; a later change does not reach them.
    object->OnDraw = OnDrawObject;
    return Add(std::move(object));
}

// Replaces the whole content. The old objects are dropped before the first byte is read, so a
// failed load leaves an empty list with default options and the reason in LastError.
bool TStampObjectList::LoadFromStream(QIODevice& stream)
{
    Clear();
    LastError.clear();
    try {
        // Eight bytes of signature and one version character. The signature is tested before the
        // version, so a foreign file is reported as such and not as a newer model.
        const QByteArray head = StampReadBytes(stream, 9, "signature");
        const char last = head.at(8);
        // Versions count on past '9' (':' is 10): those are newer, not 0.
        const int32_t version = last >= '1' && uint8_t(last) <= 0x7F ? last - '0' : 0;
        if (!head.startsWith(kStampModelSignature))
            throw EStampStreamError(0, "not a stamp model (signature)");
        if (version > kStampModelVersion)
            throw EStampStreamError(8, "stamp model of version " + std::to_string(version) +
                                           ", newer than this program reads");
        // An object takes at least 35 bytes, so a count of 1000 is refused at once when fewer than
        // 35000 bytes remain. The product is formed in 64 bits because a large count would
        // overflow 32.
        const int32_t count = StampReadInt32(stream, "object count");
        // Every object takes bytes, so a count is bounded by what remains; a
        // sequential device is bounded by what arrives.
        if (count < 0 || (!stream.isSequential() && int64_t(count) * kMinObjectSize > StampStreamRemaining(stream)))
            throw EStampStreamError(stream.pos() - 4, "object count " + std::to_string(count) +
                                                          " beyond the end of the stream");
        for (int32_t i = 0; i < count; ++i) {
            const qint64 at = stream.pos();
            char kind = 0;
            // The kind is peeked, not read, because the object's own LoadFromStream starts with
            // that byte; consuming it here would shift every later field.
            if (stream.peek(&kind, 1) != 1)
                throw EStampStreamError(at, "stream ends while reading Kind");
            TStampObject* object = AddNewObject(uint8_t(kind), version);
            if (!object)
                throw EStampStreamError(at, "unknown stamp kind " + std::to_string(uint8_t(kind)));
            object->LoadFromStream(stream);
        }
        // Fields are read only from the version that introduced them. For older models they keep
        // the defaults set by Clear above.
        if (version >= 1) {
            for (float& m : Margins)
                m = StampReadSingle(stream, "Margins");
            MarginUnit = StampReadByte(stream, "MarginUnit");
            MarginMode = StampReadByte(stream, "MarginMode");
        }
        if (version >= 5) {
            ExtraOptions.EmbedExternalResources = StampReadByte(stream, "EmbedExternalResources");
            ExtraOptions.StampModeOverride = StampReadByte(stream, "StampModeOverride");
            ExtraOptions.FitToPage = StampReadByte(stream, "FitToPage");
            ExtraOptions.MaintainAspectRatio = StampReadByte(stream, "MaintainAspectRatio");
            ExtraOptions.FileSaveMode = StampReadByte(stream, "FileSaveMode");
            ExtraOptions.StampPagesRange = StampReadString(stream, "StampPagesRange");
        }
        return true;
    } catch (const EStampStreamError& e) {
        // The object being read was already added to the list, so clearing removes it together
        // with those completed before it.
        Clear();
        LastError = QStringLiteral("offset %1: %2").arg(e.Offset).arg(QString::fromStdString(e.what()));
        return false;
    } catch (const std::bad_alloc&) {
        Clear();
        LastError = QStringLiteral("out of memory while reading the stamp model");
        return false;
    }
}

// Writes the current version whatever was loaded, in the order LoadFromStream expects. A failure
// sets LastError but leaves the bytes already written in the stream, so the caller has to discard
// them.
bool TStampObjectList::SaveToStream(QIODevice& stream)
{
    LastError.clear();
    try {
        StampWriteBytes(stream, QByteArray(kStampModelSignature) + char('0' + kStampModelVersion));
        StampWriteInt32(stream, Count());
        for (const auto& object : items_)
            object->SaveToStream(stream, ExtraOptions.EmbedExternalResources != 0);
        for (float m : Margins)
            StampWriteSingle(stream, m);
        StampWriteByte(stream, MarginUnit);
        StampWriteByte(stream, MarginMode);
        StampWriteByte(stream, ExtraOptions.EmbedExternalResources);
        StampWriteByte(stream, ExtraOptions.StampModeOverride);
        StampWriteByte(stream, ExtraOptions.FitToPage);
        StampWriteByte(stream, ExtraOptions.MaintainAspectRatio);
        StampWriteByte(stream, ExtraOptions.FileSaveMode);
        StampWriteString(stream, ExtraOptions.StampPagesRange);
        return true;
    } catch (const EStampStreamError& e) {
        LastError = QStringLiteral("offset %1: %2").arg(e.Offset).arg(QString::fromStdString(e.what()));
        return false;
    }
}

// Names come from the position in the list: an image at index 2 gets PDFTVIMG2 and PDFTVGS2.
// Adding, moving or deleting objects changes positions, so names have to be assigned again before
// the next output.
void TStampObjectList::AssignResourceNames()
{
    for (int i = 0; i < Count(); ++i) {
        TStampObject* o = GetItem(i);
        const QByteArray n = numText(i);
        switch (o->Kind & 0x7F) {
        case skText: o->ResourceName = "PDFTVF" + n; break;
        case skImage: o->ResourceName = "PDFTVIMG" + n; break;
        case skShape: o->ResourceName = "PDFTVSHP" + n; break;
        case skPDFPage: o->ResourceName = "PDFTVPDFP" + n; break;
        default: break;
        }
        o->GStateName = "PDFTVGS" + n;
    }
}

// Numbers in the resource table are valid for one output only. Kept for the next, they would make
// FindOrAddResource refer to objects that file does not contain.
void TStampObjectList::ResetOutputState()
{
    Resources.clear();
    OutputObjects.clear();
    if (!CatalogNames)
        CatalogNames = std::make_unique<TPDFCatalogNames>();
    CatalogNames->ClearLists(false);
    DynTextProcessor.reset();
}

void TStampObjectList::SetObjectsChanged(bool flag)
{
    for (const auto& o : items_)
        o->Changed = flag ? 1 : 0;
}

bool TStampObjectList::FindResource(const QByteArray& key, int32_t& number) const
{
    const auto it = Resources.find(key);
    if (it == Resources.end())
        return false;
    number = it->second;
    return true;
}

// On entry number is the caller's proposal, on return the number to use. This relies on
// FindResource leaving number alone when the key is missing.
bool TStampObjectList::FindOrAddResource(const QByteArray& key, int32_t& number)
{
    if (FindResource(key, number))
        return true;
    Resources[key] = number;
    return false;
}

// ---- Embedded files -------------------------------------------------------------

bool WriteEmbeddedFileData(TStampObject* object, const QString& fileName, QIODevice& stream)
{
    QFile f(fileName);
    if (fileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    const int64_t size = f.size();
    // The length is stored as a signed 32-bit integer, so larger files are refused. A false result
    // up to this point means nothing was written to the stream.
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        return false;
    StampWriteInt32(stream, int32_t(size));
    constexpr int64_t kChunk = 1 << 20;
    for (int64_t left = size; left > 0;) {
        const QByteArray part = f.read(std::min(kChunk, left));
        // The length is already in the stream, so a file that turns out shorter cannot end with a
        // plain false: the reader would take the following fields for file data.
        if (part.isEmpty())
            throw EStampStreamError(stream.pos(), "the embedded file changed while it was read");
        StampWriteBytes(stream, part);
        left -= part.size();
    }
    return true;
}

bool ReadEmbeddedFileDataW(TStampObject* object, QString& fileName, QIODevice& stream)
{
    QByteArray name = fileName.toUtf8();
    const bool ok = ReadEmbeddedFileData(object, name, stream, true);
    fileName = QString::fromUtf8(name);
    return ok;
}

// Unpacks an embedded file into a new temporary file and puts its path in fileName. If the file
// cannot be created or written, the result is false and fileName keeps the stored name; damage in
// the stream throws.
bool ReadEmbeddedFileData(TStampObject* object, QByteArray& fileName, QIODevice& stream, bool keep)
{
    const int32_t count = StampReadInt32(stream, "embedded file size");
    if (count < 0)
        throw EStampStreamError(stream.pos() - 4, "negative embedded file size");
    if (!stream.isSequential() && count > StampStreamRemaining(stream))
        throw EStampStreamError(stream.pos() - 4, "embedded file of " + std::to_string(count) +
                                                      " bytes beyond the end of the stream");
    // Only the leaf of the stored name is used: a stored path never
    // decides where the file goes.
    const QString leaf = SafeLeafName(QString::fromUtf8(fileName));
    // The last dot separates the extension, which the temporary file keeps: "ding.wav" gives the
    // prefix "ding_" and ".wav", while ".wav" alone gives no prefix.
    const int dot = leaf.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? leaf.left(dot) : (dot == 0 ? QString() : leaf);
    const QString extension = dot >= 0 ? leaf.mid(dot) : QString();
    QString target;
    const QString folder = GetTempFolder();
    if (!folder.isEmpty()) {
        try {
            target = GetUniqueTempFileName(folder, extension, base.isEmpty() ? QString() : base + "_");
        } catch (const ETempFileNameError&) {
            target.clear();
        }
    }
    QFile out(target);
    bool writing = !target.isEmpty() && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    constexpr int64_t kChunk = 1 << 20;
    try {
        // The data is read to its end even when no file can be written. Stopping early would leave
        // the stream inside the file, and the fields after it would be misread.
        for (int64_t left = count; left > 0;) {
            const QByteArray part = StampReadBytes(stream, std::min<int64_t>(kChunk, left), "embedded file");
            if (writing && out.write(part) != part.size())
                writing = false;
            left -= part.size();
        }
    } catch (...) {
        // A stream that ends inside the file leaves no part of it behind.
        out.close();
        if (!target.isEmpty())
            QFile::remove(target);
        throw;
    }
    // Buffered data may reach the disk only now, so a full disk can show up here after every write
    // succeeded.
    if (writing && !out.flush())
        writing = false;
    out.close();
    if (!writing) {
        if (!target.isEmpty())
            QFile::remove(target);
        return false;
    }
    // Only a complete file is recorded with the object. Without keep or without an object, the
    // returned path is the only trace of it and the caller has to look after the file.
    if (keep && object)
        object->TempFileList().Add(target);
    fileName = target.toUtf8();
    return true;
}

} // namespace tessivo::pdf::engine
